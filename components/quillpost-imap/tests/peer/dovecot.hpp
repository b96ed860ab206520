#pragma once
// The Dovecot that the CTest fixture started for this test binary (tests/peer/dovecot-peer.sh), and the small
// tools the tests use on it: LMTP delivery and doveadm.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/testing/peer_state.hpp"

#ifndef QUILLPOST_IMAP_PEER_STATE
#error "the test target defines QUILLPOST_IMAP_PEER_STATE"
#endif

namespace quillpost::imap::testing {

struct DovecotPeer {
    std::string dir;
    std::uint16_t imap_port = 0;   // STARTTLS
    std::uint16_t imaps_port = 0;  // implicit TLS
    std::uint16_t pop3_port = 0;   // STLS
    std::uint16_t pop3s_port = 0;  // implicit TLS
    std::uint16_t lmtp_port = 0;
    std::string ca_pem;            // the test CA's certificate

    // doveadm against this Dovecot; true when it succeeded.
    bool doveadm(const std::string& arguments) const {
        const std::string command = "doveadm -c " + dir + "/dovecot.conf " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // What doveadm writes to its output: the server's state as the server itself reports it.
    std::string doveadm_output(const std::string& arguments) const {
        const std::string command = "doveadm -c " + dir + "/dovecot.conf " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            ::pclose(pipe);
        }
        return out;
    }

    // Every user's mail as the peer's start left it: the folders a test made deleted, the rest (the Inbox, Drafts,
    // Sent, Trash and Junk, and bob's "Private") emptied, the shared folders left to their owners. For the tests
    // of a binary that take turns on a Dovecot of its own: each then meets none of what the tests before it
    // delivered, moved or left behind, whatever their order. False when the server still holds something else.
    [[nodiscard]] bool reset_mailboxes() const {
        const auto made_by_a_test = [](const std::string& user, const std::string& folder) {
            if (folder.starts_with("Shared Folders")) return false;
            for (std::string_view kept : {"INBOX", "Drafts", "Sent", "Trash", "Junk"})
                if (folder == kept) return false;
            return !(user == "bob@example.test" && folder == "Private");
        };
        // "user<tab>folder" lines under a line of column names.
        const auto listed = [this] {
            std::vector<std::pair<std::string, std::string>> out;
            std::istringstream lines(doveadm_output("-f tab mailbox list -A"));
            std::string line;
            std::getline(lines, line);
            while (std::getline(lines, line))
                if (const auto tab = line.find('\t'); tab != std::string::npos)
                    out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
            return out;
        };
        const auto quoted = [](const std::string& word) { return "'" + word + "'"; };
        // A folder under another one goes with it (-r), and its own delete then finds nothing.
        for (const auto& [user, folder] : listed())
            if (made_by_a_test(user, folder)) (void)doveadm("mailbox delete -s -r -u " + quoted(user) + " " + quoted(folder));
        if (!doveadm("expunge -A mailbox '*' all")) return false;
        for (const auto& [user, folder] : listed())
            if (made_by_a_test(user, folder)) return false;
        return doveadm_output("search -A mailbox '*' all").empty();
    }
};

// The NAME=value lines of the CTest run's own state file for a configured path; none when the file is missing.
using quillpost::testing::read_peer_state;

// The whole file (a test CA's PEM); empty when it cannot be read.
inline std::string read_text_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The Dovecot whose state file the fixture wrote at `path`; none when the file is missing.
inline std::optional<DovecotPeer> dovecot_peer_at(const std::string& path) {
    auto state = read_peer_state(path);
    if (!state) return std::nullopt;
    auto& values = *state;
    DovecotPeer p;
    p.dir = values["DIR"];
    p.imap_port = static_cast<std::uint16_t>(std::stoi(values["IMAP_PORT"]));
    p.imaps_port = static_cast<std::uint16_t>(std::stoi(values["IMAPS_PORT"]));
    p.pop3_port = static_cast<std::uint16_t>(std::stoi(values["POP3_PORT"]));
    p.pop3s_port = static_cast<std::uint16_t>(std::stoi(values["POP3S_PORT"]));
    p.lmtp_port = static_cast<std::uint16_t>(std::stoi(values["LMTP_PORT"]));
    p.ca_pem = read_text_file(values["CA_PEM"]);
    return p;
}

// Null when the fixture did not run (the binary was started outside CTest without a peer).
inline const DovecotPeer* dovecot_peer() {
    static const std::optional<DovecotPeer> peer = dovecot_peer_at(QUILLPOST_IMAP_PEER_STATE);
    return peer ? &*peer : nullptr;
}

#ifdef QUILLPOST_IMAP_WITHOUT_MOVE_PEER_STATE
// The second Dovecot of the fixture, which announces no MOVE after sign-in and records alice's sessions in
// dir/rawlog/alice; null when the fixture did not run.
inline const DovecotPeer* dovecot_peer_without_move() {
    static const std::optional<DovecotPeer> peer = dovecot_peer_at(QUILLPOST_IMAP_WITHOUT_MOVE_PEER_STATE);
    return peer ? &*peer : nullptr;
}
#endif

inline contracts::Credentials alice() { return contracts::CredentialsPassword{"alice@example.test", "secret"}; }

inline contracts::AccountSettings imap_account(std::string imap_url) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "alice@example.test";
    settings.display_name = "Alice";
    settings.endpoints["imap_url"] = std::move(imap_url);
    settings.endpoints["smtp_url"] = "smtps://localhost:465";
    return settings;
}

// An LMTP session to the peer: one connection for any number of messages.
class LmtpDelivery {
  public:
    explicit LmtpDelivery(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("LMTP connect failed");
        }
        expect("220");
        send("LHLO quillpost.test\r\n");
        expect("250");
    }
    ~LmtpDelivery() {
        send("QUIT\r\n");
        ::close(fd_);
    }
    LmtpDelivery(const LmtpDelivery&) = delete;
    LmtpDelivery& operator=(const LmtpDelivery&) = delete;

    // `recipient` such as "alice+Folder@example.test" delivers into the folder "Folder".
    void deliver(std::string_view recipient, std::string_view message) {
        send("MAIL FROM:<sender@example.test>\r\n");
        expect("250");
        send("RCPT TO:<" + std::string(recipient) + ">\r\n");
        expect("250");
        send("DATA\r\n");
        expect("354");
        std::string data;
        data.reserve(message.size() + 16);
        bool line_start = true;
        for (char c : message) {
            if (line_start && c == '.') data += '.';
            data += c;
            line_start = c == '\n';
        }
        if (!data.ends_with("\r\n")) data += "\r\n";
        data += ".\r\n";
        send(data);
        expect("250");
    }

  private:
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("LMTP send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads one reply (all its lines) and checks its code.
    void expect(std::string_view code) {
        for (;;) {
            std::string line = read_line();
            if (!line.starts_with(code)) throw std::runtime_error("LMTP: unexpected reply " + line);
            if (line.size() < 4 || line[3] != '-') return;
        }
    }
    std::string read_line() {
        for (;;) {
            if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("LMTP connection closed");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

// A message of a few header lines and a body.
inline std::string test_message(std::string_view subject, std::string_view body = "Hello.\r\n") {
    return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + std::string(subject) +
           "\r\nMessage-ID: <" + std::string(subject) + "@example.test>\r\nDate: Mon, 1 Apr 2024 10:00:00 +0000\r\n"
           "\r\n" + std::string(body);
}

}  // namespace quillpost::imap::testing
