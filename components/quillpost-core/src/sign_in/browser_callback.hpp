#pragma once
// The sign-in page opened in the browser while the loopback listener waits for the redirect. Brings in Boost.Asio.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "sign_in/loopback_callback.hpp"

namespace quillpost::core::sign_in {

// The listener's outcome (none when accepting failed), or the launcher's failure.
using BrowserCallback = std::expected<std::optional<CallbackOutcome>, contracts::CoreError>;

struct BrowserLaunch {
    contracts::runtime::Executor pool;  // the launcher blocks
    std::shared_ptr<UrlLauncher> launcher;
    std::string url;
    SignInVariant variant = SignInVariant::Google;
    // The answer when the pool drops the launch unrun.
    contracts::CoreError stopped;
};

// Serves the callback from before the launcher runs and while it runs: a launcher may return only once the browser
// it had to start has gone (xdg-open waits for such a browser), and the browser waits for the callback's answer
// meanwhile. A launcher that fails before the callback came ends the wait with its error; one that succeeds, or
// is still running when the callback comes, leaves the callback to decide. Writes `out` when it completes.
[[nodiscard]] contracts::runtime::Awaitable<void> open_and_wait_for_callback(LoopbackListener& listener,
                                                                             CallbackRules rules,
                                                                             contracts::runtime::Timers& timers,
                                                                             BrowserLaunch launch,
                                                                             std::optional<BrowserCallback>& out);

}  // namespace quillpost::core::sign_in
