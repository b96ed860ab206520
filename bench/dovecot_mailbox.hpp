#pragma once
// What the benchmarks against the Dovecot peer do to a user's mailbox from outside: fill a folder by the server's
// own delivery (six LMTP sessions at once, plain messages of about a kilobyte), and count the commands the user's
// sessions sent, from the server's record of them (the peer keeps one for "tally").

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/dovecot.hpp"

namespace quillpost::bench {

// Delivers `count` messages into `user`'s `folder`, each with the Message-ID `prefix` and its number.
inline void fill_folder(const imap::testing::DovecotPeer& peer, const std::string& user, const std::string& folder,
                        std::size_t count, const std::string& prefix) {
    const std::string line(70, 'x');
    std::string body;
    for (int i = 0; i < 12; ++i) body += line + "\r\n";
    std::vector<std::thread> senders;
    constexpr std::size_t kSenders = 6;
    for (std::size_t part = 0; part < kSenders; ++part) {
        senders.emplace_back([&, part] {
            imap::testing::LmtpDelivery lmtp(peer.lmtp_port);
            for (std::size_t i = part; i < count; i += kSenders)
                lmtp.deliver(user + "+" + folder + "@example.test",
                             imap::testing::test_message(prefix + std::to_string(i), body));
        });
    }
    for (auto& sender : senders) sender.join();
}

// The commands the user's sessions sent so far: one line of the server's input record each.
inline std::size_t commands_sent(const imap::testing::DovecotPeer& peer, const std::string& user) {
    std::size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(peer.dir + "/rawlog/" + user)) {
        if (entry.path().extension() != ".in") continue;
        std::ifstream file(entry.path());
        for (std::string text; std::getline(file, text);) ++lines;
    }
    return lines;
}

}  // namespace quillpost::bench
