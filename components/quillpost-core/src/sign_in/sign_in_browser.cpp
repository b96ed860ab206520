/*
 * Opens the sign-in page in the user's browser and waits for the redirect that ends the sign-in.
 * The launch runs on a blocking pool beside the loopback listener's wait, and the first of the two
 * to finish decides the result. A failed launch ends the wait with an error, while a successful
 * one leaves the result to the listener.
 */
#include "quillpost/core/sign_in_browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "sign_in/browser_callback.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core {
namespace {

class XdgUrlLauncher final : public UrlLauncher {
  public:
    bool open(std::string_view url) override {
        std::string program = "xdg-open";
        // An argv entry must be writable and end in a null byte, and a string_view promises
        // neither, hence the copy.
        std::string argument(url);
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t child = 0;
        if (contracts::launch_program(child, program.c_str(), argv) != 0) return false;
        int status = 0;
        // Reaps the child so that no zombie stays behind, and blocks until it exits. A signal that
        // interrupts the wait (EINTR) only repeats it.
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

}  // namespace

std::shared_ptr<UrlLauncher> xdg_url_launcher() {
    return std::make_shared<XdgUrlLauncher>();
}

std::expected<void, contracts::CoreError> open_sign_in_in_browser(UrlLauncher& launcher, std::string_view url,
                                                                  SignInVariant variant) {
    bool opened = false;
    try {
        opened = launcher.open(url);
    } catch (...) {
        // A launcher that throws counts as one that returned false, so the caller gets the
        // variant's error instead of an exception.
        opened = false;
    }
    if (opened) return {};
    switch (variant) {
        case SignInVariant::Google:
            return std::unexpected(contracts::protocol_core_error(sign_in_texts::kGoogleBrowserFailed));
        case SignInVariant::Microsoft:
            return std::unexpected(contracts::protocol_core_error(sign_in_texts::kMicrosoftBrowserFailed));
        case SignInVariant::Drive:
            break;
    }
    return std::unexpected(contracts::protocol_core_error(sign_in_texts::kDriveBrowserFailed));
}

namespace sign_in {
namespace {

namespace rt = contracts::runtime;

rt::Awaitable<void> serve_callback_into(LoopbackListener& listener, CallbackRules rules, rt::Timers& timers,
                                        std::optional<BrowserCallback>& out) {
    auto waiting = listener.wait_for_callback(std::move(rules), timers);
    auto outcome = co_await std::move(waiting);
    // The outcome is wrapped even when the listener gave none, so `out` is filled whenever this
    // coroutine returns.
    out = BrowserCallback(std::move(outcome));
}

// Completes only when the launcher fails; a launcher that succeeds leaves the wait to the callback.
rt::Awaitable<void> until_launch_fails(BrowserLaunch launch, std::optional<BrowserCallback>& out) {
    // The lambda captures its own copies, so the blocking work does not refer to this coroutine's
    // frame.
    auto running = rt::run_blocking(launch.pool, [launcher = launch.launcher, url = launch.url, variant = launch.variant] {
        return open_sign_in_in_browser(*launcher, url, variant);
    });
    auto launched = co_await std::move(running);
    // Two layers can fail: here the pool gave no result and the prepared `stopped` error is used;
    // below, the launch ran and brought its own error.
    if (!launched) {
        out = std::unexpected(std::move(launch.stopped));
        co_return;
    }
    if (!*launched) {
        out = std::unexpected(std::move(launched->error()));
        co_return;
    }
    // Returning here would win the race with `out` still empty and end the wait before the user
    // had signed in.
    co_await rt::never();
}

}  // namespace

rt::Awaitable<void> open_and_wait_for_callback(LoopbackListener& listener, CallbackRules rules, rt::Timers& timers,
                                               BrowserLaunch launch, std::optional<BrowserCallback>& out) {
    // Each branch writes to its own slot, so the loser cannot overwrite the winner's result. Both
    // are declared before the awaitables that refer to them.
    std::optional<BrowserCallback> callback;
    std::optional<BrowserCallback> failed;
    auto waiting = serve_callback_into(listener, std::move(rules), timers, callback);
    auto launching = until_launch_fails(std::move(launch), failed);
    const auto winner = co_await rt::first_of(std::move(waiting), std::move(launching));
    // The index follows the argument order of first_of: 0 is the listener, 1 the failed launch.
    // Swapping the arguments means swapping this test.
    out = winner == 0 ? std::move(callback) : std::move(failed);
}

}  // namespace sign_in
}  // namespace quillpost::core
