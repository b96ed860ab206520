#pragma once
// The web process's sandbox: WebKit starts each web process through bubblewrap in namespaces of its own, with a
// read-only view of the system's files, none of the user's, and the session bus only through a filtering proxy
// (the keyring is out of its reach). The page is served by this process over its own scheme, so the web process is
// granted no path of ours. Where bubblewrap cannot make its namespaces (a kernel or container without unprivileged
// user namespaces), the web process would fail to start: the program then runs without the sandbox and says so
// once in its log.

#include <filesystem>
#include <string_view>

namespace quillpost::desktop {

// Where WebKit runs bubblewrap from.
inline constexpr std::string_view kBubblewrap = "/usr/bin/bwrap";

// Whether bubblewrap at `bwrap` can start a process with every namespace unshared and the root file system bound
// read-only, as the web process's sandbox needs: false when it is missing or refused.
[[nodiscard]] bool web_sandbox_runs(const std::filesystem::path& bwrap = std::filesystem::path(kBubblewrap));

// The program log's line for a sandbox that `runs` or not: once per process, the first time it is called with
// false (a second window's web context, should there be one, says nothing again). Nothing when it runs.
void log_web_sandbox(bool runs);

}  // namespace quillpost::desktop
