#pragma once
// Showing an interactive sign-in page in the user's browser. The launch itself sits behind UrlLauncher so that
// tests put a scripted browser in its place; the desktop build uses the session's URL handler (xdg-open).

#include <expected>
#include <memory>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::core {

// Hands a URL to the system's URL handler and waits until the handler has finished. Blocking: call it on the
// blocking pool only. Implementations never log or show the URL (it carries the sign-in's state and challenge).
class UrlLauncher {
  public:
    virtual ~UrlLauncher() = default;
    // True when the handler started and reported success.
    [[nodiscard]] virtual bool open(std::string_view url) = 0;
};

// xdg-open, started without a shell with the URL as its one argument and waited for; success is exit status 0.
[[nodiscard]] std::shared_ptr<UrlLauncher> xdg_url_launcher();

// Whose sign-in is being shown: only the failure text differs.
enum class SignInVariant { Google, Microsoft, Drive };

// Runs the launcher; a launcher that fails, for whatever reason, answers the variant's "Protocol" error.
[[nodiscard]] std::expected<void, contracts::CoreError> open_sign_in_in_browser(UrlLauncher& launcher,
                                                                                std::string_view url,
                                                                                SignInVariant variant);

}  // namespace quillpost::core
