#pragma once
// The byte stream under a mail session: a TCP connection, later perhaps wrapped in TLS (implicit TLS, or after a
// STARTTLS answer), with every wait bounded by a deadline and a cancellation token.
//
// Blocking: each call runs the stream's own single-threaded io_context until its operation completes or its
// deadline passes. A stream belongs to one thread at a time; only the stop callback touches it from elsewhere,
// and that only posts into the io_context. After a time-out or a cancellation the stream is closed for good.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "connection/budgeted_socket.hpp"
#include "connection/mail_network.hpp"
#include "connection/trust_roots.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/host_lookup.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

using Deadline = std::chrono::steady_clock::time_point;

enum class IoFailure : std::uint8_t {
    TimedOut,
    Cancelled,
    Closed,  // the peer ended the connection
    Failed,
};

class MailStream {
  public:
    // Deadlines are read on `clock`'s monotonic time; the clock must outlive the stream.
    MailStream(const contracts::CancelToken& cancel, const contracts::Clock& clock);
    ~MailStream();
    MailStream(const MailStream&) = delete;
    MailStream& operator=(const MailStream&) = delete;

    // Host names are looked up here from now on instead of by the system's resolver (empty: the system's again).
    void use_host_lookup(contracts::HostLookup lookup) { lookup_ = std::move(lookup); }

    // Resolves the host (no lookup for an address literal) and connects to each address in turn until one takes
    // the connection, all within `limit`. Turns TCP keep-alive on.
    [[nodiscard]] contracts::ProviderResult<void> connect_mail_socket(std::string_view host, std::uint16_t port,
                                                                      std::chrono::steady_clock::duration limit);
    // connect_mail_socket to where `network` routes the host and port, with its name service when it has one.
    [[nodiscard]] contracts::ProviderResult<void> connect_through(const MailNetwork& network, std::string_view host,
                                                                  std::uint16_t port,
                                                                  std::chrono::steady_clock::duration limit);

    // The TLS client handshake over the connection, verified against `roots` for `host`, within `limit`.
    [[nodiscard]] contracts::ProviderResult<void> start_tls(std::string_view host, const TrustRoots& roots,
                                                            std::chrono::steady_clock::duration limit);

    [[nodiscard]] std::expected<std::size_t, IoFailure> read_some(std::span<char> buffer, Deadline deadline);
    [[nodiscard]] std::expected<void, IoFailure> write_all(std::string_view bytes, Deadline deadline);

    // No wait of this stream lasts beyond `latest` (the outer limit of a caller that tries several endpoints).
    void cap_deadlines(Deadline latest) noexcept { cap_ = latest; }
    // From now on at most `bytes` more are received, TLS records whole; a read with room after that fails.
    void limit_received(std::uint64_t bytes) noexcept { budget_ = bytes; }

    // Every byte read from now on (after TLS) is also added to `total`, which others may read at any time.
    void count_received(std::shared_ptr<std::atomic<std::uint64_t>> total) noexcept { received_ = std::move(total); }

    [[nodiscard]] bool is_tls() const noexcept { return tls_ != nullptr; }
    // False once the stream has been closed, has timed out or was cancelled: it carries nothing more.
    [[nodiscard]] bool is_open() const noexcept { return !broken_; }
    // The cancellation of the operation that uses the stream now (a kept session serves one operation after
    // another).
    void use_cancellation(const contracts::CancelToken& cancel) noexcept { cancel_ = cancel; }
    [[nodiscard]] const contracts::Clock& clock() const noexcept { return clock_; }
    // The deadline `limit` from now.
    [[nodiscard]] Deadline deadline_in(std::chrono::steady_clock::duration limit) const {
        return std::min(clock_.steady_now() + limit, cap_);
    }
    void close() noexcept;

  private:
    enum class Wait { Done, TimedOut, Cancelled };
    // Starts an operation through `start`, which receives the function to call when it completes, and runs the
    // io_context until then or until the deadline; an unfinished operation is cancelled and the stream closed.
    Wait run(const std::function<void(std::function<void()>)>& start, Deadline deadline);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<boost::asio::ssl::context> tls_context_;
    std::optional<std::uint64_t> budget_;
    std::unique_ptr<boost::asio::ssl::stream<BudgetedSocket>> tls_;
    contracts::CancelToken cancel_;
    const contracts::Clock& clock_;
    Deadline cap_ = Deadline::max();
    bool broken_ = false;
    std::shared_ptr<std::atomic<std::uint64_t>> received_;
    contracts::HostLookup lookup_;
};

// Whether the text is an IPv4 or IPv6 address literal.
[[nodiscard]] bool is_ip_address(std::string_view host);
// Whether the text can be sent as a TLS server name: an address literal or a DNS name of ASCII labels.
[[nodiscard]] bool is_valid_tls_server_name(std::string_view host);

}  // namespace quillpost::imap
