#pragma once
// What the benchmarks against the Dovecot peer do to a user's mailbox from outside: fill a folder by the server's
// own delivery (six LMTP sessions at once, plain messages of about a kilobyte), and count the commands the user's
// sessions sent, from the server's record of them (the peer keeps one for "tally"). A large folder may be kept
// between runs of a benchmark (fill_folder_kept), as its delivery takes minutes.

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// fill_folder, or a copy of the folder an earlier run filled alike, where QUILLPOST_BENCH_KEPT_MAILBOXES names a
// folder to keep such folders in (one per folder name and count, the maildir as the server wrote it, with its UID
// list and indexes, so the copy holds the same UIDs). The folder must exist and be empty; with no such setting this
// is fill_folder.
inline void fill_folder_kept(const imap::testing::DovecotPeer& peer, const std::string& user, const std::string& folder,
                             std::size_t count, const std::string& prefix) {
    const char* kept_in = std::getenv("QUILLPOST_BENCH_KEPT_MAILBOXES");
    if (kept_in == nullptr || *kept_in == 0) {
        fill_folder(peer, user, folder, count, prefix);
        return;
    }
    namespace fs = std::filesystem;
    const fs::path live = fs::path(peer.dir) / "mail" / user / "Maildir" / ("." + folder);
    const fs::path kept = fs::path(kept_in) / (folder + "-" + prefix + std::to_string(count));
    auto run = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    };
    if (!fs::is_directory(live)) throw std::runtime_error("no maildir folder at " + live.string());
    if (fs::is_directory(kept)) {
        run("rm -rf '" + live.string() + "' && cp -a '" + kept.string() + "' '" + live.string() + "'");
        if (!peer.doveadm("force-resync -u " + user + "@example.test " + folder))
            throw std::runtime_error("force-resync failed");
        return;
    }
    fill_folder(peer, user, folder, count, prefix);
    const fs::path partial = kept.string() + ".partial";
    run("mkdir -p '" + kept.parent_path().string() + "' && rm -rf '" + partial.string() + "' && cp -a '" +
        live.string() + "' '" + partial.string() + "' && mv '" + partial.string() + "' '" + kept.string() + "'");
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
