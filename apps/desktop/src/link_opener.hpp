#pragma once
// Opening a link outside the application: the link is checked, and its normalised form is handed to the desktop's
// link handler program, started on the blocking pool and not waited for: the handler may run as long as the browser
// it starts (xdg-open's fallback runs the browser itself), and no thread of the pool may be held for that. Brings in
// Boost.Asio.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::desktop {

// The desktop's link handler on Linux: opens a web link in the default browser, a mailto link in the default mail
// program.
inline constexpr std::string_view kLinkHandlerProgram = "xdg-open";

// Whether the link's scheme is one the desktop may be handed: http, https or mailto (any case). The launchers ask
// this themselves, whatever checked the link before them.
[[nodiscard]] bool is_launchable_link(std::string_view link) noexcept;

// Starts `program` (looked up on PATH when it holds no slash) with the link as its one argument, without a shell,
// and does not wait for it (a thread of its own collects its end): true once it runs, false when it could not be
// started, and false, with nothing started, for a link that is not launchable.
[[nodiscard]] bool start_link_handler(const std::string& program, const std::string& link);

// Hands a checked link over: true once the handler runs.
using LinkHandOver = std::function<bool(const std::string& link)>;

// Refuses a link that check_external_link refuses (nothing is started), then hands the normalised link over on
// `pool`. A handler that could not be started and a blocking task that never completed each give their own
// "Protocol" error.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> open_external_url(
    std::string link, LinkHandOver hand_over, contracts::runtime::Executor pool);

}  // namespace quillpost::desktop
