/*
 * An acceptor thread takes connections on a loopback port and, for each, connects to the upstream
 * port and starts a thread that copies bytes between the two sockets. The caller's thread and
 * these threads share the listener, the on/off flag, the open descriptors and the thread list, all
 * under one mutex. Switching off shuts the open sockets down, upon which the copying threads see
 * the end of the stream and close their own pair. Switching on binds the same port again, so
 * clients keep one address.
 */
#pragma once
// A loopback TCP forwarder standing in front of a real server, which a test can switch off (the server is
// unreachable: new connections are refused and open ones are cut) and on again.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quillpost::sync::testing {

class TcpSwitch {
  public:
    explicit TcpSwitch(std::uint16_t upstream) : upstream_(upstream) {
        // Port 0 lets the kernel pick a free port; getsockname then tells which one, and on()
        // binds that number later.
        listener_ = listen_on(0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        // Started last, because the thread reads the listener at once. port_ does not change after
        // this, so port() needs no lock.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~TcpSwitch() {
        stopping_ = true;
        off();
        if (acceptor_.joinable()) acceptor_.join();
        // The pumps are joined outside the lock, since each takes mutex_ on its way out. The
        // acceptor has ended by now, so no thread is added after the swap.
        std::vector<std::thread> pumps;
        {
            std::lock_guard lock(mutex_);
            pumps.swap(pumps_);
        }
        for (auto& pump : pumps) pump.join();
    }
    TcpSwitch(const TcpSwitch&) = delete;
    TcpSwitch& operator=(const TcpSwitch&) = delete;

    std::uint16_t port() const { return port_; }

    // The server is unreachable: nothing listens on the port, and every open connection is cut.
    void off() {
        std::lock_guard lock(mutex_);
        up_ = false;
        if (listener_ >= 0) {
            ::shutdown(listener_, SHUT_RDWR);
            ::close(listener_);
            listener_ = -1;
        }
        // Shutdown wakes the pumps but leaves the descriptors theirs to close; closing here would
        // let a number be reused while a pump still reads from it.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    void on() {
        std::lock_guard lock(mutex_);
        if (up_) return;
        listener_ = listen_on(port_);
        up_ = true;
    }

  private:
    static int listen_on(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static int connect_to(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void accept_loop() {
        while (!stopping_) {
            int listener = -1;
            {
                std::lock_guard lock(mutex_);
                listener = listener_;
            }
            if (listener < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            std::lock_guard lock(mutex_);
            // The poll ran without the lock so as not to hold up off(), and the switch may have
            // turned meanwhile. The lock is then kept through accept, so the listener cannot be
            // closed in between.
            if (!up_ || listener_ != listener) continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            const int server = connect_to(upstream_);
            if (server < 0) {
                ::close(client);
                continue;
            }
            open_.push_back(client);
            open_.push_back(server);
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // Copies both ways until either side closes or the switch cuts the pair.
    void pump(int a, int b) {
        char buffer[16384];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, 100) < 0) break;
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                // A write may take less than asked: of 10000 bytes read, a write of 4000 leaves
                // 6000 for the next turn.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::write(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent));
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (closed || stopping_) break;
        }
        // Erasing and closing under one lock keeps off() from shutting down a number that already
        // belongs to another socket.
        std::lock_guard lock(mutex_);
        std::erase(open_, a);
        std::erase(open_, b);
        ::close(a);
        ::close(b);
    }

    std::uint16_t upstream_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    bool up_ = true;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace quillpost::sync::testing
