#pragma once
// A scripted user in a browser, in place of the system's URL handler: it reads the authorization URL it is given,
// lets the identity provider's fake decide where the user ends up (consent as some user, refusal), and then sends
// the redirect's GET to the loopback listener with libcurl, connecting to 127.0.0.1 with the redirect's own Host
// ("localhost:<port>"), and keeps its connection open until the answer comes. The redirect is sent from a thread
// of its own after the launch has returned, as a running browser would, or, when told so, before the launch
// returns, as when the launcher had to start the browser and waits for it (xdg-open does).

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillpost/contracts/user_text.hpp"
#include "quillpost/core/sign_in_browser.hpp"

namespace quillpost::core::fakes {

struct BrowserAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

class FakeBrowser final : public UrlLauncher {
  public:
    // Where the provider sends the user for the authorization URL: the redirect location, or none when the user
    // just closes the window. `choice` is the script's word for the user's decision (an account name, "refuse").
    using Decide = std::function<std::optional<std::string>(const std::string& url, const std::string& choice)>;
    explicit FakeBrowser(Decide decide);
    ~FakeBrowser() override;

    // The next launches take these choices in turn; without one the default choice is used.
    void script(std::string choice);
    void set_default_choice(std::string choice);
    // The launcher itself fails (the handler could not start or exited non-zero).
    void fail_launches(bool fail);
    // The launch returns only once the redirect has its answer (or its 20 s have passed).
    void follow_before_returning(bool follow);

    bool open(std::string_view url) override;

    // Waits until every redirect sent so far has its answer.
    void wait();
    std::vector<std::string> opened() const;
    std::vector<BrowserAnswer> answers() const;
    // The redirect locations followed, in order.
    std::vector<std::string> followed() const;

  private:
    void follow(std::string location);

    Decide decide_;
    mutable std::mutex mutex_;
    std::vector<std::string> script_;
    std::string default_choice_;
    bool fail_ = false;
    bool follow_before_returning_ = false;
    std::vector<std::string> followed_;
    std::vector<std::string> opened_;
    std::vector<BrowserAnswer> answers_;
    std::vector<std::thread> threads_;
};

// The port of a redirect location ("http://localhost:<port>/...").
[[nodiscard]] std::uint16_t port_of(std::string_view location);
// Whether anything accepts a connection on 127.0.0.1 at the port.
[[nodiscard]] bool accepts_connections(std::uint16_t port);
// A user who reads German: the sign-in's answers in the browser as the desktop's German table has them, any other
// text in English.
[[nodiscard]] std::string in_german(contracts::Text text);

}  // namespace quillpost::core::fakes
