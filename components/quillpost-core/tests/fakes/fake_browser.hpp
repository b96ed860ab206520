#pragma once
// A scripted user in a browser, in place of the system's URL handler: it reads the authorization URL it is given,
// lets the identity provider's fake decide where the user ends up (consent as some user, refusal), and then sends
// the redirect's GET to the loopback listener with libcurl, connecting to 127.0.0.1 with the redirect's own Host
// ("localhost:<port>"). The redirect is sent from a thread of its own, as a browser would, after the launch has
// returned.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

    bool open(std::string_view url) override;

    // Waits until every redirect sent so far has its answer.
    void wait();
    std::vector<std::string> opened() const;
    std::vector<BrowserAnswer> answers() const;

  private:
    void follow(std::string location);

    Decide decide_;
    mutable std::mutex mutex_;
    std::vector<std::string> script_;
    std::string default_choice_;
    bool fail_ = false;
    std::vector<std::string> opened_;
    std::vector<BrowserAnswer> answers_;
    std::vector<std::thread> threads_;
};

}  // namespace quillpost::core::fakes
