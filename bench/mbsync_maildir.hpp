#pragma once
// mbsync (Debian's isync), the tool a user would run instead of our synchronisation, pulling one folder of an IMAP
// server into a maildir of its own, in a new directory removed with it: its configuration, the command that runs it
// (for bench/peer_rounds.hpp), the messages its maildir holds and what it logged. A first run into a new
// MbsyncMaildir is a first synchronisation; later runs into the same one are its resyncs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillpost::bench {

struct MbsyncSettings {
    int port = 0;
    std::string user;      // the login
    std::string ca_file;   // the server's certificate authority
    std::string tls = "IMAPS";  // or STARTTLS
    std::string folder;    // the server's folder, and the maildir folder it goes into
    // Off: each message is not flushed to storage on its own (a user's choice; the default is on).
    bool fsync = true;
    // Messages over this many bytes come as a placeholder of their header alone (mbsync's MaxSize): with a size
    // below every message's, the headers-only first synchronisation.
    std::optional<std::size_t> max_size;
    bool expunge_near = false;  // messages the server no longer holds leave the maildir too
};

inline bool mbsync_installed(benchmark::State& state) {
    if (std::system("command -v mbsync >/dev/null 2>&1") == 0) return true;
    state.SkipWithError("mbsync is not installed (Debian package isync)");
    return false;
}

class MbsyncMaildir {
  public:
    explicit MbsyncMaildir(const MbsyncSettings& settings) : folder_(settings.folder) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-mbsync-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = pattern;
        const auto maildir = dir_ / "maildir";
        std::filesystem::create_directories(maildir);
        std::ofstream config(dir_ / "mbsyncrc");
        if (!settings.fsync) config << "FSync no\n\n";
        config << "IMAPAccount bench\nHost localhost\nPort " << settings.port << "\nUser " << settings.user
               << "\nPass secret\nSSLType " << settings.tls << "\nCertificateFile " << settings.ca_file
               << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string() << "/\nInbox "
               << (maildir / "INBOX").string() << "\n\nChannel bench\nFar :remote:" << settings.folder
               << "\nNear :local:" << settings.folder << "\nCreate Near\nSync Pull\n";
        if (settings.max_size) config << "MaxSize " << *settings.max_size << "\n";
        if (settings.expunge_near) config << "Expunge Near\n";
        config << "SyncState *\n";
        if (!config) throw std::runtime_error("the mbsync configuration was not written");
    }
    ~MbsyncMaildir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    MbsyncMaildir(const MbsyncMaildir&) = delete;
    MbsyncMaildir& operator=(const MbsyncMaildir&) = delete;

    std::string command() const {
        return "mbsync -q -c " + (dir_ / "mbsyncrc").string() + " bench >" + (dir_ / "log").string() + " 2>&1";
    }
    // The messages of its maildir folder.
    std::size_t held() const {
        std::size_t count = 0;
        for (const char* part : {"cur", "new"}) {
            std::error_code ignored;
            for (auto it = std::filesystem::directory_iterator(dir_ / "maildir" / folder_ / part, ignored);
                 it != std::filesystem::directory_iterator(); ++it) {
                ++count;
            }
        }
        return count;
    }
    // What its last run wrote.
    std::string log() const {
        std::ifstream in(dir_ / "log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One message file of its maildir folder, none when it holds none.
    std::optional<std::filesystem::path> any_message() const {
        for (const char* part : {"cur", "new"}) {
            std::error_code ignored;
            for (auto it = std::filesystem::directory_iterator(dir_ / "maildir" / folder_ / part, ignored);
                 it != std::filesystem::directory_iterator(); ++it) {
                return it->path();
            }
        }
        return std::nullopt;
    }

  private:
    std::string folder_;
    std::filesystem::path dir_;
};

// The peer's count for a round of mbsync into `maildir`: the messages it holds, with its log printed when they are
// not `expected`.
inline std::size_t mbsync_fetched(const MbsyncMaildir& maildir, std::size_t expected) {
    const std::size_t fetched = maildir.held();
    if (fetched != expected) std::fprintf(stderr, "mbsync: %zu messages\n%s", fetched, maildir.log().c_str());
    return fetched;
}

}  // namespace quillpost::bench
