#pragma once
// The Cyrus that the jmap_cyrus fixture started (tests/peer/cyrus-peer.sh), read from its state file.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quillpost/testing/peer_state.hpp"

namespace quillpost::jmap::testing {

struct CyrusPeer {
    std::uint16_t https_port = 0;
    std::uint16_t imap_port = 0;
    std::string ca_pem;
    // The relay that carries the server's outgoing mail, and its log: one JSON line per accepted message.
    std::uint16_t smtp_port = 0;
    std::string relay_log;

    // "https://localhost:<port>" + path.
    [[nodiscard]] std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(https_port) + path;
    }
};

// The peer of the CTest run's own file for `state_file`; throws when the fixture did not start it.
inline CyrusPeer read_cyrus_peer(const std::string& state_file) {
    const auto state = quillpost::testing::read_peer_state(state_file);
    if (!state) {
        throw std::runtime_error("no Cyrus state at " + quillpost::testing::run_state_path(state_file) +
                                 ": run the jmap_cyrus_start test first");
    }
    const auto& values = *state;
    CyrusPeer peer;
    peer.https_port = static_cast<std::uint16_t>(std::stoi(values.at("HTTPS_PORT")));
    peer.imap_port = static_cast<std::uint16_t>(std::stoi(values.at("IMAP_PORT")));
    peer.smtp_port = static_cast<std::uint16_t>(std::stoi(values.at("SMTP_PORT")));
    peer.relay_log = values.at("RELAY_LOG");
    std::ifstream ca(values.at("CA_PEM"));
    std::stringstream text;
    text << ca.rdbuf();
    peer.ca_pem = text.str();
    return peer;
}

// Another IMAP client of `user`'s mailboxes on the peer (the mail script `script`, cyrus_mail.py, run with
// `arguments`): its standard output, and whether it ended well.
struct CyrusMailRun {
    std::string out;
    bool ok = false;
};
inline CyrusMailRun run_cyrus_mail(const CyrusPeer& peer, const std::string& script, const std::string& user,
                                   const std::string& arguments) {
    const std::string command =
        "python3 " + script + " " + std::to_string(peer.imap_port) + " " + user + " " + arguments;
    CyrusMailRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.out.append(buffer.data(), n);
    run.ok = ::pclose(pipe) == 0;
    return run;
}

}  // namespace quillpost::jmap::testing
