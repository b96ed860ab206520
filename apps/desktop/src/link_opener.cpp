#include "link_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/support/external_link.hpp"
#include "texts.hpp"

extern char** environ;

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

std::optional<int> run_link_handler(const std::string& program, const std::string& link) {
    if (!is_launchable_link(link)) return std::nullopt;
    std::string program_arg = program;
    std::string link_arg = link;
    std::vector<char*> argv{program_arg.data(), link_arg.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

rt::Awaitable<std::expected<void, CoreError>> open_external_url(std::string link, LinkHandOver hand_over,
                                                                rt::Executor pool) {
    auto checked = contracts::check_external_link(link);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto running = rt::run_blocking(std::move(pool), [hand_over = std::move(hand_over), normalized = checked->href()] {
        return hand_over(normalized);
    });
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(contracts::protocol_core_error(texts::kLinkHandlerStopped));
    if (!*ran) co_return std::unexpected(contracts::protocol_core_error(texts::kLinkHandlerNotStarted));
    if (**ran != 0) co_return std::unexpected(contracts::protocol_core_error(texts::kLinkHandlerRefused));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::desktop
