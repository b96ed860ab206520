#pragma once
// The state files of the test peers (each component's tests/peer/*.sh), named as the peer scripts name them
// (scripts/peers/run-state.sh): a CTest run starts, reads and stops peers of its own from the configured paths, so
// that two runs on one build at once never meet.

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost::testing {

// The CTest run's own file for the state file `configured`: the run's name (QUILLPOST_TEST_RUN, which every test of
// a run has) before the file's extension, "dovecot-peer.env" becoming "dovecot-peer.<run>.env". Outside CTest, and
// for a path that carries the name already, the path itself.
inline std::string run_state_path(std::string_view configured) {
    std::string path(configured);
    const char* named = std::getenv("QUILLPOST_TEST_RUN");
    if (named == nullptr || *named == '\0') return path;
    const std::string suffix = std::string(".") + named;
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // A name that starts with its only dot (".hidden") has no extension.
    if (dot == std::string::npos || dot <= name_start) dot = path.size();
    const std::string stem = path.substr(0, dot);
    if (stem.size() - name_start >= suffix.size() && stem.ends_with(suffix)) return path;
    return stem + suffix + path.substr(dot);
}

// The NAME=value lines of the run's own state file for `configured`; none when the file is missing (the peer's
// fixture did not run).
inline std::optional<std::map<std::string, std::string>> read_peer_state(std::string_view configured) {
    std::ifstream file(run_state_path(configured));
    if (!file) return std::nullopt;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace quillpost::testing
