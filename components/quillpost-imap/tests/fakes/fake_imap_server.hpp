#pragma once
// A scriptable IMAP server on a loopback port for what a real server will not do on request: refuse or ignore
// STARTTLS, send bytes behind its STARTTLS answer, leave out UIDVALIDITY or UIDs, change UIDVALIDITY between two
// selections, drop the connection inside a literal, announce a huge literal, fall silent.
//
// Each accepted connection runs the next script of the list on the server's thread; a script reads the client's
// command lines and writes whatever bytes it likes. Header-only, POSIX sockets and OpenSSL (for STARTTLS).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace quillpost::imap::testing {

class FakeConnection {
  public:
    FakeConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    ~FakeConnection() {
        if (ssl_) {
            SSL_free(ssl_);
            SSL_CTX_free(ctx_);
        }
        ::close(fd_);
    }

    // One line without its CRLF; empty once the client has closed.
    std::string read_line() {
        for (;;) {
            if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                lines_.push_back(line);
                return line;
            }
            if (!fill()) return {};
        }
    }
    // The next command as (tag, rest); ("", "") once the client has closed.
    std::pair<std::string, std::string> command() {
        const std::string line = read_line();
        const auto space = line.find(' ');
        if (space == std::string::npos) return {line, {}};
        return {line.substr(0, space), line.substr(space + 1)};
    }
    // False when the client has gone before all of `bytes` could be handed to it.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // `count` copies of `piece`, sent in blocks of about 64 KiB, so that a flood of gigabytes never sits in the
    // server's memory; false once the client has closed.
    bool send_copies(std::string_view piece, std::uint64_t count) {
        const std::uint64_t per_block = std::max<std::uint64_t>(1, 65536 / std::max<std::size_t>(piece.size(), 1));
        std::string block;
        for (std::uint64_t i = 0; i < per_block; ++i) block.append(piece);
        for (std::uint64_t sent = 0; sent < count; sent += per_block) {
            const std::uint64_t now = std::min(per_block, count - sent);
            if (!send(std::string_view(block).substr(0, static_cast<std::size_t>(now * piece.size())))) return false;
        }
        return true;
    }
    // Waits until the client closes the connection (or the server stops).
    void wait_for_close() {
        while (fill()) {
        }
    }
    // The server side of a TLS handshake with the given certificate and key files.
    bool start_tls(const std::string& cert_file, const std::string& key_file) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
            return false;
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }
    // Whether the client has closed (an empty line read before that was a line of its own).
    bool closed() const { return closed_; }

  private:
    bool fill() {
        closed_ = !fill_once();
        return !closed_;
    }
    bool fill_once() {
        for (;;) {
            if (stopping_) return false;
            if (!ssl_ || SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                const int ready = ::poll(&p, 1, 50);
                if (ready == 0) continue;
                if (ready < 0) return false;
            }
            char chunk[65536];
            const long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

class FakeImapServer {
  public:
    using Script = std::function<void(FakeConnection&)>;

    explicit FakeImapServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            throw std::runtime_error("fake IMAP server: no port");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeImapServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // Waits until every script has ended; a script ends when its client closes the connection.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    FakeImapServer(const FakeImapServer&) = delete;
    FakeImapServer& operator=(const FakeImapServer&) = delete;

    std::uint16_t port() const { return port_; }
    // How many connections were accepted.
    int connections() const { return accepted_; }
    // The lines that the client sent on connection `index`, once that connection's script has ended.
    std::vector<std::string> lines(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return index < lines_.size() ? lines_[index] : std::vector<std::string>{};
    }

  private:
    void serve() {
        for (auto& script : scripts_) {
            int fd = -1;
            while (!stopping_ && fd < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) fd = ::accept(listener_, nullptr, nullptr);
            }
            if (fd < 0) return;
            ++accepted_;
            FakeConnection connection(fd, stopping_);
            script(connection);
            std::lock_guard lock(mutex_);
            lines_.push_back(connection.lines());
        }
    }

    std::vector<Script> scripts_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> lines_;
    std::thread thread_;
};

// Greets and accepts the LOGIN that follows.
inline void greet_and_login(FakeConnection& c) {
    c.send("* OK fake ready\r\n");
    auto [tag, rest] = c.command();
    c.send(tag + " OK [CAPABILITY IMAP4rev1 UIDPLUS] logged in\r\n");
}

// The exchange of a successful connection check: sign-in, CAPABILITY with UIDPLUS, LOGOUT.
inline void connection_check(FakeConnection& c) {
    greet_and_login(c);
    auto [tag, rest] = c.command();
    c.send("* CAPABILITY IMAP4rev1 UIDPLUS\r\n" + tag + " OK done\r\n");
    auto [logout, ignored] = c.command();
    c.send("* BYE\r\n" + logout + " OK bye\r\n");
}

// Sign-in and a SELECT answered with the given UIDVALIDITY (none when 0).
inline void login_and_select(FakeConnection& c, std::uint32_t validity) {
    greet_and_login(c);
    auto [tag, rest] = c.command();
    if (validity != 0) c.send("* OK [UIDVALIDITY " + std::to_string(validity) + "] ok\r\n");
    c.send("* 3 EXISTS\r\n" + tag + " OK [READ-WRITE] selected\r\n");
}

}  // namespace quillpost::imap::testing
