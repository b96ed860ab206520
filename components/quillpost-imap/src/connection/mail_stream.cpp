/*
 * Turns Asio's asynchronous socket and TLS operations into blocking calls with a deadline and a
 * cancellation token. A connection is made first: the host is resolved on a helper thread, the
 * addresses are filtered, and they are tried in order. TLS can then be laid over the connected
 * socket, and from that moment reads and writes go through tls_ instead of the bare socket.
 * Connect, handshake, read and write all wait in run, which drives io_ and closes the stream on a
 * time-out or a stop. Closing raises broken_, which makes later reads and writes fail at once.
 */
#include "connection/mail_stream.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace asio = boost::asio;
using asio::ip::tcp;
using contracts::ProviderError;

namespace {

// TLS 1.2 suites: ECDHE key exchange with AES-GCM or ChaCha20, for ECDSA and RSA server keys. TLS 1.3 keeps the
// library's three defaults.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// The post-quantum hybrid group is not in this OpenSSL; the classical groups keep their order.
constexpr const char* kGroups = "X25519:P-256:P-384";

// Keep-alive probes find a half-open connection within about two minutes of silence.
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 15;
// A silent peer is given up after 60 s idle plus 4 probes 15 s apart: 60 + 4 × 15 = 120 s.
constexpr int kKeepAliveProbes = 4;

ProviderError network(contracts::Text text) {
    return ProviderError::Network{text};
}

// Best effort: errors are ignored, since a socket that refuses these options can still carry the
// session. The idle time, interval and count are set on the native handle, separately from the
// switch that turns keep-alive on.
void enable_keep_alive(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

// Underscore passes besides letters, digits and hyphen. Bytes outside ASCII fail, so an
// internationalised name must arrive in its ASCII form.
bool is_dns_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_ip_address(std::string_view host) {
    // The error_code overload reports a host name as a plain "no"; the other overload would throw.
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    return !ec;
}

bool is_valid_tls_server_name(std::string_view host) {
    if (is_ip_address(host)) return true;
    // One trailing dot marks a fully qualified name and is not counted in the length. With two
    // dots at the end, one remains and leaves an empty last label, which is refused below.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    // The test is <= so that an empty label after a final dot is still looked at: for "a." the
    // second round starts at 2, equal to the size, and fails. After a normal last label, start is
    // size + 1 and the loop ends.
    while (start <= host.size()) {
        auto end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const auto label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!is_dns_label_char(c)) return false;
        }
        start = end + 1;
    }
    return true;
}

MailStream::MailStream(const contracts::CancelToken& cancel, const contracts::Clock& clock)
    : socket_(io_), cancel_(cancel), clock_(clock) {}

MailStream::~MailStream() { close(); }

// May be called repeatedly, and also on a stream that never connected. It leaves tls_ in place, so
// broken_ and not is_tls tells whether the stream is usable.
void MailStream::close() noexcept {
    boost::system::error_code ignored;
    socket_.close(ignored);
    broken_ = true;
}

// The callers' completion handlers write to locals of the calling method by reference. This method
// therefore must not return while such a handler could still run, which is what the draining at
// its end ensures.
MailStream::Wait MailStream::run(const std::function<void(std::function<void()>)>& start, Deadline deadline) {
    // read_some and write_all pass on their caller's deadline as it is, so the cap has to be
    // applied here as well as in deadline_in.
    deadline = std::min(deadline, cap_);
    // A stop that is already requested starts no operation, yet still closes the stream, just as a
    // stop during the wait does.
    if (cancel_.stop_requested()) {
        close();
        return Wait::Cancelled;
    }
    bool done = false;
    // An io_context that ran out of work in the previous call stays stopped until it is restarted;
    // without this, run_one_for would return at once.
    io_.restart();
    // Runs on the thread that asks for the stop; it only posts, and the posted work touches members alone, since
    // it may run during a later wait.
    std::stop_callback on_stop(cancel_, [this] {
        // A socket may not be used from two threads at once, so the cancel is posted to the thread
        // that runs io_. The post also wakes a sleeping run_one_for, so a stop is noticed before
        // the slice ends.
        asio::post(io_, [this] {
            boost::system::error_code ignored;
            socket_.cancel(ignored);
        });
    });
    start([&done] { done = true; });
    for (auto now = clock_.steady_now(); !done && !cancel_.stop_requested() && now < deadline;
         now = clock_.steady_now()) {
        // In slices, so that a far deadline never overflows the io_context's own clock arithmetic.
        io_.run_one_for(std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::seconds(1)));
        // With no work left, no handler can set done any more; without the break the loop would
        // spin until the deadline.
        if (io_.stopped()) break;
    }
    // Completion beats the deadline: an operation that finishes in the last slice counts even if
    // the time has just passed. A stop beats completion: the result is dropped and the stream
    // closed.
    if (done && !cancel_.stop_requested()) return Wait::Done;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
    io_.restart();
    // Runs the aborted handlers to their end while the locals and buffers they refer to still
    // exist. The cancel and close above make pending operations complete with an error, so this
    // does not wait for the peer.
    io_.run();
    close();
    return cancel_.stop_requested() ? Wait::Cancelled : Wait::TimedOut;
}

namespace {

// The platform resolver blocks, so it runs on a thread of its own; a lookup that outlives its caller's deadline
// finishes there and its answer is dropped.
struct Lookup {
    contracts::Mutex mutex;
    std::condition_variable finished;
    bool done QUILLPOST_GUARDED_BY(mutex) = false;
    std::vector<tcp::endpoint> endpoints QUILLPOST_GUARDED_BY(mutex);
};

enum class LookupOutcome { Found, Failed, TimedOut, Cancelled };

std::vector<tcp::endpoint> system_lookup(const std::string& host, std::uint16_t port) {
    std::vector<tcp::endpoint> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Any resolver error leaves the list empty, which resolve reports as Failed.
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
        for (addrinfo* entry = list; entry; entry = entry->ai_next) {
            tcp::endpoint endpoint;
            if (entry->ai_addrlen <= endpoint.capacity()) {
                // The raw socket address is copied whole, so family, address and port arrive
                // together; the port is there because it was passed to getaddrinfo as the service.
                // The capacity check above keeps the copy inside the endpoint's storage.
                std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
                endpoint.resize(entry->ai_addrlen);
                found.push_back(endpoint);
            }
        }
        ::freeaddrinfo(list);
    }
    return found;
}

std::vector<tcp::endpoint> given_lookup(const contracts::HostLookup& lookup, const std::string& host,
                                        std::uint16_t port) {
    std::vector<tcp::endpoint> found;
    std::optional<std::vector<std::string>> addresses;
    try {
        addresses = lookup(host);
    } catch (...) {
        // A lookup that throws found nothing; the thread it runs on must not end the program.
    }
    if (!addresses) return found;
    for (const auto& text : *addresses) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        // An entry that is not an address literal is skipped, and the others still count.
        if (!ec) found.emplace_back(address, port);
    }
    return found;
}

LookupOutcome resolve(const std::string& host, std::uint16_t port, const contracts::HostLookup& given,
                      Deadline deadline, const contracts::Clock& clock, const contracts::CancelToken& cancel,
                      std::vector<tcp::endpoint>& out) {
    // Shared ownership: the caller may return on a time-out while the thread still has to store
    // its answer, so whichever finishes last frees the state.
    auto lookup = std::make_shared<Lookup>();
    // Everything is captured by value because the detached thread can outlive this call and the
    // caller's strings.
    std::thread([lookup, host, port, given] {
        // The slow lookup runs before the mutex is taken; otherwise the waiting side could not
        // wake up to check its deadline.
        auto found = given ? given_lookup(given, host, port) : system_lookup(host, port);
        contracts::MutexLock lock(lookup->mutex);
        lookup->endpoints = std::move(found);
        lookup->done = true;
        lookup->finished.notify_all();
    }).detach();
    contracts::MutexLock lock(lookup->mutex);
    // done is tested first, so an answer that is already there wins over a stop or a deadline that
    // came at the same moment.
    while (!lookup->done) {
        if (cancel.stop_requested()) return LookupOutcome::Cancelled;
        const auto now = clock.steady_now();
        if (now >= deadline) return LookupOutcome::TimedOut;
        // A stop request does not signal this condition variable, so the wait is cut into slices
        // of at most 50 ms, which bounds how late a cancellation is noticed.
        lock.wait_for(lookup->finished,
                      std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    out = std::move(lookup->endpoints);
    return out.empty() ? LookupOutcome::Failed : LookupOutcome::Found;
}

}  // namespace

contracts::ProviderResult<void> MailStream::connect_mail_socket(std::string_view host, std::uint16_t port,
                                                                std::chrono::steady_clock::duration limit) {
    // One deadline covers the lookup and every attempt: with a limit of 10 s and a lookup of 4 s,
    // all addresses together have 6 s left.
    const Deadline deadline = deadline_in(limit);
    std::vector<tcp::endpoint> candidates;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (!ec) {
        candidates.emplace_back(address, port);
    } else {
        switch (resolve(std::string(host), port, lookup_, deadline, clock_, cancel_, candidates)) {
            case LookupOutcome::Found:
                break;
            case LookupOutcome::TimedOut:
                return std::unexpected(network(texts::kConnectTimedOut));
            case LookupOutcome::Failed:
            case LookupOutcome::Cancelled:
                return std::unexpected(network(texts::kUnreachable));
        }
    }
    // No mail server is on a link-local address (cloud metadata services among them): such an address, given or
    // resolved, is never connected to, so no password goes there. Nor is a private one for a server the set-up
    // found public: the addresses connected to are the ones resolved here, each checked.
    std::erase_if(candidates, [&](const tcp::endpoint& endpoint) {
        return !contracts::net::may_connect(host, endpoint.address().to_string());
    });
    // When the filter has removed every candidate, the loop is skipped and the result is the same
    // as for a server that refused every connection.
    for (const auto& endpoint : candidates) {
        boost::system::error_code connect_error;
        // async_connect opens a closed socket for the endpoint's own protocol. A socket left open
        // by a failed IPv4 attempt could not go on to an IPv6 address.
        if (socket_.is_open()) socket_.close(connect_error);
        broken_ = false;
        const Wait wait = run(
            [&](std::function<void()> finished) {
                socket_.async_connect(endpoint, [&, finished](const boost::system::error_code& e) {
                    connect_error = e;
                    finished();
                });
            },
            deadline);
        // The deadline is shared, so after a time-out no time remains for further addresses. Only
        // an attempt that ends with an error moves on to the next one.
        if (wait == Wait::TimedOut) return std::unexpected(network(texts::kConnectTimedOut));
        if (wait == Wait::Cancelled) return std::unexpected(network(texts::kUnreachable));
        if (!connect_error) {
            broken_ = false;
            enable_keep_alive(socket_);
            return {};
        }
    }
    close();
    return std::unexpected(network(texts::kUnreachable));
}

contracts::ProviderResult<void> MailStream::connect_through(const MailNetwork& network, std::string_view host,
                                                            std::uint16_t port,
                                                            std::chrono::steady_clock::duration limit) {
    // A lookup taken from the network stays in use for later connections of this stream; a network
    // without one leaves the current lookup as it was.
    if (network.lookup) lookup_ = network.lookup;
    // The route may name another host and port. The address filter then judges the routed host,
    // while the certificate is checked for the name given separately to start_tls.
    const MailRoute route = network.route(host, port);
    return connect_mail_socket(route.host, route.port, limit);
}

// Needs a connected socket. The context and stream stay local until the handshake succeeds, and
// each failure returned here leaves the connection closed, so a caller cannot carry on in plain
// text after a failed upgrade.
contracts::ProviderResult<void> MailStream::start_tls(std::string_view host, const TrustRoots& roots,
                                                      std::chrono::steady_clock::duration limit) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    X509_STORE* store = roots.new_store();
    const bool configured = store && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                            SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1 &&
                            SSL_CTX_set1_groups_list(ctx, kGroups) == 1;
    if (!configured) {
        // Until SSL_CTX_set_cert_store takes it over, the store's reference belongs to this method
        // and has to be released here.
        if (store) X509_STORE_free(store);
        close();
        return std::unexpected(contracts::protocol_error(texts::kTlsUnavailable));
    }
    SSL_CTX_set_cert_store(ctx, store);  // takes ownership
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

    const std::string name(host);
    if (!is_valid_tls_server_name(name)) {
        close();
        return std::unexpected(contracts::protocol_error(texts::kInvalidTlsHostname));
    }
    // The budget sits below the TLS layer and so deals with encrypted bytes, whereas the total
    // kept by read_some counts decrypted ones.
    auto stream = std::make_unique<asio::ssl::stream<BudgetedSocket>>(BudgetedSocket(socket_, budget_), *context);
    SSL* ssl = stream->native_handle();
    bool named = false;
    // Chain verification alone would accept a valid certificate issued for any other host, so the
    // expected identity is set before the handshake. An address is matched against the
    // certificate's IP entries and sent without a server name, because that extension carries DNS
    // names only.
    if (is_ip_address(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    } else {
        named = SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    }
    if (!named) {
        close();
        return std::unexpected(network(texts::kTlsFailed));
    }

    boost::system::error_code handshake_error;
    const Wait wait = run(
        [&](std::function<void()> finished) {
            stream->async_handshake(asio::ssl::stream_base::client,
                                    [&, finished](const boost::system::error_code& e) {
                                        handshake_error = e;
                                        finished();
                                    });
        },
        deadline_in(limit));
    if (wait == Wait::TimedOut) return std::unexpected(network(texts::kTlsTimedOut));
    if (wait == Wait::Cancelled) return std::unexpected(network(texts::kTlsFailed));
    if (handshake_error) {
        // Tells a refused certificate from other handshake failures. If the handshake broke off
        // before a certificate was checked, the result is still X509_V_OK and a general failure is
        // reported.
        const bool certificate_rejected = SSL_get_verify_result(ssl) != X509_V_OK;
        close();
        if (certificate_rejected) return std::unexpected(ProviderError::Tls{texts::kTlsCertificate});
        return std::unexpected(network(texts::kTlsFailed));
    }
    tls_context_ = std::move(context);
    tls_ = std::move(stream);
    return {};
}

// Returns as soon as some bytes have arrived, so callers must expect fewer than the buffer holds.
std::expected<std::size_t, IoFailure> MailStream::read_some(std::span<char> buffer, Deadline deadline) {
    if (broken_) return std::unexpected(IoFailure::Failed);
    boost::system::error_code error;
    std::size_t received = 0;
    const Wait wait = run(
        [&](std::function<void()> finished) {
            auto handler = [&, finished](const boost::system::error_code& e, std::size_t n) {
                error = e;
                received = n;
                finished();
            };
            if (tls_) {
                tls_->async_read_some(asio::buffer(buffer.data(), buffer.size()), handler);
            } else {
                // The plain path goes through the budget too, so limit_received also holds before
                // TLS.
                BudgetedSocket(socket_, budget_).async_read_some(asio::buffer(buffer.data(), buffer.size()), handler);
            }
        },
        deadline);
    if (wait == Wait::TimedOut) return std::unexpected(IoFailure::TimedOut);
    if (wait == Wait::Cancelled) return std::unexpected(IoFailure::Cancelled);
    if (error) {
        close();
        // A peer that drops the connection without the TLS closing message shows up as
        // stream_truncated. It counts as an ended connection, like a plain end of file or a reset.
        const bool ended = error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
                           error == asio::error::connection_reset;
        return std::unexpected(ended ? IoFailure::Closed : IoFailure::Failed);
    }
    // Relaxed order keeps the sum itself correct across threads but orders no other memory, so a
    // reader of the total may conclude nothing about other data.
    if (received_) received_->fetch_add(received, std::memory_order_relaxed);
    return received;
}

// async_write repeats partial writes until all bytes are handed over or an error occurs. After a
// failure it is unknown how much was sent, and closing the stream keeps anything from following a
// half-sent command.
std::expected<void, IoFailure> MailStream::write_all(std::string_view bytes, Deadline deadline) {
    if (broken_) return std::unexpected(IoFailure::Failed);
    boost::system::error_code error;
    const Wait wait = run(
        [&](std::function<void()> finished) {
            auto handler = [&, finished](const boost::system::error_code& e, std::size_t) {
                error = e;
                finished();
            };
            if (tls_) {
                asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), handler);
            } else {
                // No budget wrapper here: the limit is on received bytes only.
                asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), handler);
            }
        },
        deadline);
    if (wait == Wait::TimedOut) return std::unexpected(IoFailure::TimedOut);
    if (wait == Wait::Cancelled) return std::unexpected(IoFailure::Cancelled);
    if (error) {
        close();
        return std::unexpected(IoFailure::Failed);
    }
    return {};
}

}  // namespace quillpost::imap
