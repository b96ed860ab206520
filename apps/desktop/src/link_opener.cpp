/*
 * Checks a link, then starts the handler program for it. open_external_url validates and
 * normalises the link and runs the hand-over on the blocking pool; start_link_handler, which fits
 * that hand-over once its program is bound, tests the scheme again by itself and launches the
 * process.
 */
#include "link_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/support/external_link.hpp"
#include "quillpost/contracts/support/program_launch.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace rt = contracts::runtime;
using contracts::CoreError;

bool is_launchable_link(std::string_view link) noexcept {
    const auto colon = link.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(link.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme == "mailto") return true;
    return (scheme == "http" || scheme == "https") && link.substr(colon + 1).starts_with("//");
}

bool start_link_handler(const std::string& program, const std::string& link) {
    if (!is_launchable_link(link)) return false;
    // argv takes pointers to writable characters, so both strings are copied into locals that live
    // until the launch has returned.
    std::string program_arg = program;
    std::string link_arg = link;
    std::vector<char*> argv{program_arg.data(), link_arg.data(), nullptr};
    pid_t child = 0;
    if (contracts::launch_program(child, program.c_str(), argv.data()) != 0) return false;
    // The handler's end is collected on a thread of its own, not a task of the runtime: it may come only when the
    // browser it started is closed, and a thread of the blocking pool must not wait that long.
    std::thread([child] {
        int status = 0;
        // A signal may interrupt the wait with EINTR; without the retry the ended child could stay
        // behind as a zombie.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

rt::Awaitable<std::expected<void, CoreError>> open_external_url(std::string link, LinkHandOver hand_over,
                                                                rt::Executor pool) {
    auto checked = contracts::check_external_link(link);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto running = rt::run_blocking(std::move(pool), [hand_over = std::move(hand_over), normalized = checked->href()] {
        return hand_over(normalized);
    });
    auto ran = co_await std::move(running);
    // The outer result tells whether the pool's task completed, the inner bool whether the handler
    // was started.
    if (!ran) co_return std::unexpected(contracts::protocol_core_error(texts::kLinkHandlerStopped));
    if (!*ran) co_return std::unexpected(contracts::protocol_core_error(texts::kLinkHandlerNotStarted));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::desktop
