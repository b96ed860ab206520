/*
 * Sends an HTTPS request over a fresh TLS connection of its own and reads one whole answer, with
 * libcurl's error codes and defaults but its own sockets and OpenSSL. A caller first asks
 * fits_one_answer_connection and ready(), then calls perform. That turns the URL into a request
 * line, finds the host's addresses, builds the full request text and hands it all to an Exchange,
 * which connects, shakes hands, sends and parses in that order. The TLS context and a short-lived
 * cache of resolved names are shared between requests, while an Exchange belongs to a single one.
 */
#include "one_answer_connections.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/file_descriptor.hpp"
#include "quillpost/contracts/http/curl_guard.hpp"
#include "quillpost/contracts/net/address_reach.hpp"
#include "quillpost/contracts/net/public_servers.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::contracts::http {
// Named, so that nothing here meets a helper of the same name where the sources are built together.
namespace one_answer {
namespace {

namespace beast_http = boost::beast::http;
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The connections' limits are waits in real time (poll), as libcurl's are, and the names they keep live as long as
// libcurl's do: both read the system's clock, never one a test holds still, which would make a wait endless.
TimePoint real_now() {
    return system_clock().steady_now();
}

// This is given to the parser as the limit of the whole head, 102,400 bytes, not of a single line.
constexpr std::size_t kMaxHeadBytes = 100 * 1024;  // libcurl's own limit on a header line
// The longest single poll, so a cancelled request is noticed within about a tenth of a second even
// when the server is silent.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);
constexpr auto kDefaultConnectLimit = std::chrono::milliseconds(300'000);

// A variable set to the empty string counts as not set.
bool named_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

HttpFailure failure(CURLcode code, int status = 0) {
    return transfer_failure(code, status);
}

// A BIO over a non-blocking socket whose writes never raise SIGPIPE (a server that closed first).
int socket_write(BIO* bio, const char* data, int size) {
    // The BIO's data pointer holds the descriptor number itself, put there by Exchange::run, and
    // must never be dereferenced.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t written = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE. Without it a full
    // send buffer would look like a broken connection, and wait_after would report a failure
    // instead of waiting.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(written);
}

int socket_read(BIO* bio, char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    const ssize_t read = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    // As with writing, the flag turns "nothing there yet" into SSL_ERROR_WANT_READ. A read of 0
    // bytes sets no flag, because it means the server has closed, which Exchange::closed sorts
    // out.
    if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(read);
}

long socket_control(BIO*, int command, long, void*) {
    // OpenSSL flushes its BIO during the handshake and takes a result of 0 as failure. Nothing is
    // buffered here, so a flush has always succeeded; other commands are answered with 0, as not
    // supported.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised. There is
    // no matching destroy callback: the descriptor belongs to the FileDescriptor in Exchange::run,
    // and freeing the BIO leaves it open.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    // Built once, on first use, and kept for the life of the process; the language makes that
    // first use thread-safe. A failed allocation is kept too, as null, which the
    // OneAnswerConnections constructor checks before it lets the context stand.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillpost socket");
        if (made == nullptr) return made;
        BIO_meth_set_write(made, socket_write);
        BIO_meth_set_read(made, socket_read);
        BIO_meth_set_ctrl(made, socket_control);
        BIO_meth_set_create(made, socket_create);
        return made;
    }();
    return method;
}

// Waits until the socket is ready for `events`, looking at the request's cancellation meanwhile.
CURLcode wait_for(int fd, short events, TimePoint until, const std::atomic<bool>* cancelled) {
    for (;;) {
        // Cancellation is looked at before the time, so a request that is both cancelled and late
        // ends as cancelled. The flag guards no other data, so a relaxed load is enough. A null
        // pointer means the wait cannot be cancelled.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return CURLE_ABORTED_BY_CALLBACK;
        const auto now = real_now();
        if (now >= until) return CURLE_OPERATION_TIMEDOUT;
        // The slice is rounded up to whole milliseconds for poll. With 0.4 ms left it waits 1 ms;
        // rounding down would give 0 and spin until the limit had passed.
        const auto slice = std::min<Duration>(until - now, kCancelCheck);
        pollfd watched{fd, events, 0};
        const int ready =
            ::poll(&watched, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        // Also reached when poll reports an error or a hang-up on the socket. The caller's next
        // call on the socket finds out which it was, so OK means "try again", not "it worked".
        if (ready > 0) return CURLE_OK;
        if (ready < 0 && errno != EINTR) return CURLE_RECV_ERROR;
    }
}

// One address in two forms made from the same literal: `storage` is what connect uses, `text` is
// what the address checks read. They must keep naming the same address, or the checks would pass
// one address and the socket go to another.
struct Address {
    sockaddr_storage storage{};
    socklen_t size = 0;
    std::string text;
};

std::optional<Address> literal_address(std::string_view literal, std::uint16_t port) {
    // inet_pton does not take the brackets a URL puts round an IPv6 address, so "[::1]" is read as
    // "::1".
    const std::string text(unbracketed(literal));
    Address address;
    address.text = text;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    // Both pointers look at the same zeroed storage, so the family is set only in the branch whose
    // parse succeeded. Text that is neither kind of address, such as a host name, gives nullopt,
    // which addresses_of takes as the sign to look it up.
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.size = sizeof(sockaddr_in);
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.size = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

// The addresses of a name by the system's resolver, as literals; none when it does not resolve.
std::optional<std::vector<std::string>> system_addresses(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list each address once per type, and connect_to
    // would try the same one several times.
    hints.ai_socktype = SOCK_STREAM;
    // The port is already a number, so no service name is looked up. It does not appear in the
    // result; addresses_of adds it again to each literal.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return std::nullopt;
    std::vector<std::string> found;
    for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
        const void* raw = nullptr;
        if (at->ai_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr;
        if (at->ai_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr;
        std::array<char, INET6_ADDRSTRLEN> text{};
        // Entries of other families leave `raw` null and are passed over. The resolver's order is
        // kept, and it is the order in which connect_to tries the addresses.
        if (raw != nullptr && ::inet_ntop(at->ai_family, raw, text.data(), text.size()) != nullptr)
            found.emplace_back(text.data());
    }
    ::freeaddrinfo(list);
    if (found.empty()) return std::nullopt;
    return found;
}

// The addresses of the connection's host: itself when it is an address, else those `lookup` gives.
[[nodiscard]] std::expected<std::vector<Address>, HttpFailure> addresses_of(
    const ConnectTarget& target, const std::function<std::optional<std::vector<std::string>>()>& lookup) {
    const int port = std::atoi(target.port.c_str());
    // Checked before the casts to 16 bits below: 70000 would otherwise wrap to port 4464. Text
    // that is no number gives 0 from atoi and is refused here too.
    if (port <= 0 || port > 65535) return std::unexpected(failure(CURLE_URL_MALFORMAT));
    if (auto literal = literal_address(target.host, static_cast<std::uint16_t>(port)))
        return std::vector<Address>{std::move(*literal)};
    std::vector<Address> found;
    // Reached only for a name, so `lookup` is never asked about a literal address. Answers that
    // are not literal addresses are dropped, and if none remain the host counts as unresolved.
    if (const auto answered = lookup()) {
        for (const auto& text : *answered) {
            if (auto address = literal_address(text, static_cast<std::uint16_t>(port)))
                found.push_back(std::move(*address));
        }
    }
    if (found.empty()) return std::unexpected(failure(CURLE_COULDNT_RESOLVE_HOST));
    return found;
}

// A connected socket to the first address that takes one within the connect limit. Each address passes the
// socket guard libcurl's connections pass: never a link-local one, and for a named server only one its checks
// allow. The socket is close-on-exec from the start.
[[nodiscard]] std::expected<FileDescriptor, HttpFailure> connect_to(const std::vector<Address>& addresses,
                                                                    const std::string& checked_host,
                                                                    TimePoint until,
                                                                    const std::atomic<bool>* cancelled) {
    // Stays the answer when the addresses were all skipped by the checks or refused the
    // connection. Only a failed wait replaces it, so a timeout or a cancellation is reported as
    // such.
    CURLcode last = CURLE_COULDNT_CONNECT;
    for (const auto& address : addresses) {
        if (net::address_reach(address.text) == net::AddressReach::LinkLocal) continue;
        if (!checked_host.empty() && !net::may_connect(checked_host, address.text)) continue;
        FileDescriptor socket(
            ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
        if (socket.get() < 0) continue;
        const int on = 1;
        (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
            if (errno != EINPROGRESS) continue;
            const CURLcode waited = wait_for(socket.get(), POLLOUT, until, cancelled);
            if (waited != CURLE_OK) {
                last = waited;
                // `until` is shared by all the addresses, not given to each anew. Once it has
                // passed, or the request is cancelled, further addresses would end the same way,
                // so the loop stops.
                if (waited == CURLE_ABORTED_BY_CALLBACK || waited == CURLE_OPERATION_TIMEDOUT) break;
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            // A socket becomes writable when its connect fails as well as when it succeeds.
            // SO_ERROR tells the two apart; a refused connection shows here and the next address
            // is tried.
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) continue;
        }
        return socket;
    }
    return std::unexpected(failure(last));
}

std::string request_text(const HttpRequest& request, const HttpClientOptions& options, const std::string& target,
                         const std::string& host_header, std::string_view body) {
    std::string text;
    text.reserve(256 + body.size());
    text.append(request.method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host_header);
    text.append("\r\n");
    // Compares names without regard to case and looks at the name alone. A caller's "Accept" with
    // an empty value therefore holds back the default Accept line, and is then itself skipped in
    // the loop below, so no such line is sent.
    auto given = [&](std::string_view name) {
        return std::ranges::any_of(request.headers,
                                   [&](const Header& header) { return text::iequals_ascii(header.first, name); });
    };
    if (options.auth == HttpAuthScheme::Basic && !given("authorization")) {
        text.append("Authorization: Basic ")
            .append(text::encode_base64(options.user + ":" + options.password))
            .append("\r\n");
    }
    if (!options.user_agent.empty() && !given("user-agent"))
        text.append("User-Agent: ").append(options.user_agent).append("\r\n");
    if (!given("accept")) text.append("Accept: */*\r\n");
    // A header given without a value is one the caller wants left out, as libcurl reads it.
    for (const auto& [name, value] : request.headers) {
        if (trim(value).empty()) continue;
        text.append(name).append(": ").append(value).append("\r\n");
    }
    // An empty body gets neither Content-Type nor Content-Length. The form type is libcurl's
    // default for a body whose type the caller did not name.
    if (!body.empty()) {
        if (!given("content-type")) text.append("Content-Type: application/x-www-form-urlencoded\r\n");
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    text.append("\r\n");
    text.append(body);
    return text;
}

// The request's target ("/path?query") and the Host header's value, as libcurl writes them.
struct RequestLine {
    std::string target;
    std::string host;
};

std::optional<RequestLine> request_line(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned int flags = 0) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
        // The string belongs to libcurl, so it is copied before curl_free releases it.
        std::string out(value);
        curl_free(value);
        return out;
    };
    RequestLine line;
    const auto host = part(CURLUPART_HOST);
    if (!host) return std::nullopt;
    line.host = *host;
    // The scheme's own port is left out, also where the URL names it.
    if (const auto port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) line.host.append(":").append(*port);
    line.target = part(CURLUPART_PATH).value_or("/");
    if (line.target.empty()) line.target = "/";
    if (const auto query = part(CURLUPART_QUERY)) line.target.append("?").append(*query);
    return line;
}

// One exchange on one connection: the handshake, the request, the answer read to its end.
class Exchange {
  public:
    Exchange(const HttpRequest& request, std::atomic<std::uint64_t>& received)
        : request_(request), received_(received), start_(real_now()), last_progress_(start_) {
        if (request.limits.total.count() > 0) total_end_ = start_ + request.limits.total;
    }

    [[nodiscard]] std::expected<OneAnswer, HttpFailure> run(SSL_CTX* context, const OneAnswerRoute& route,
                                                            const std::vector<Address>& addresses,
                                                            const std::string& request_text) {
        // No connect limit is libcurl's default one.
        const auto connect = request_.limits.connect.count() > 0 ? request_.limits.connect : kDefaultConnectLimit;
        // The earlier limit wins. With a total of 10 s and no connect limit, connecting and the
        // handshake must end by 10 s; with neither, by 300 s.
        const auto connect_end = std::min(total_end_, start_ + connect);
        auto socket = connect_to(addresses, *route.checked_host, connect_end, request_.cancelled);
        if (!socket) return std::unexpected(std::move(socket.error()));
        fd_ = socket->get();

        // Declared after `socket`, so it is destroyed first, on each way out, while the descriptor
        // its BIO names is still open.
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), &SSL_free);
        BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
        if (bio == nullptr) return std::unexpected(failure(CURLE_OUT_OF_MEMORY));
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)));
        SSL_set_bio(ssl.get(), bio, bio);  // the connection owns it from here
        // Must come before the handshake, which is where OpenSSL compares the certificate with the
        // expected host.
        if (!verify_server(ssl.get(), unbracketed(route.named->host)))
            return std::unexpected(failure(CURLE_SSL_CONNECT_ERROR));
        route.tickets->follow(ssl.get());
        // latest() hands over a reference of its own, so it is released here whether or not the
        // session was accepted. Without a session to resume, the handshake is simply a full one.
        if (SSL_SESSION* latest = route.tickets->latest()) {
            (void)SSL_set_session(ssl.get(), latest);  // takes its own reference
            SSL_SESSION_free(latest);
        }
        SSL_set_connect_state(ssl.get());
        ssl_ = ssl.get();

        if (auto done = handshake(connect_end); !done) return std::unexpected(done.error());
        if (auto sent = send(request_text); !sent) return std::unexpected(sent.error());
        return read_answer();
    }

  private:
    // The server's certificate must name the URL's host: its name (sent as the server name too) or its address.
    static bool verify_server(SSL* ssl, std::string_view host) {
        const std::string name(host);
        unsigned char bytes[16];
        if (::inet_pton(AF_INET, name.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, name.c_str(), bytes) == 1)
            return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
        return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
    }

    // Worked out anew for each wait, because last_progress_ moves with each chunk sent or
    // received. An idle limit of 1500 ms counts as 2 s after the last progress, but never reaches
    // past the total limit. No idle limit leaves the total one alone.
    [[nodiscard]] TimePoint io_end() const {
        if (request_.limits.idle.count() <= 0) return total_end_;
        // libcurl counts the idle time in whole seconds, rounded up: never shorter than asked.
        const auto idle = std::chrono::ceil<std::chrono::seconds>(request_.limits.idle);
        return std::min(total_end_, last_progress_ + idle);
    }

    // What an SSL call that did not finish waits for; the failure to report when it cannot go on.
    [[nodiscard]] CURLcode wait_after(int result, TimePoint until, CURLcode otherwise) {
        switch (SSL_get_error(ssl_, result)) {
            case SSL_ERROR_WANT_READ:
                return wait_for(fd_, POLLIN, until, request_.cancelled);
            case SSL_ERROR_WANT_WRITE:
                return wait_for(fd_, POLLOUT, until, request_.cancelled);
            default:
                return otherwise;
        }
    }

    [[nodiscard]] std::expected<void, HttpFailure> handshake(TimePoint until) {
        for (;;) {
            // SSL_get_error also looks at the thread's error queue. An old error left there would
            // make a harmless "want read" look fatal, so the queue is emptied before each SSL call
            // in this class.
            ERR_clear_error();
            const int result = SSL_connect(ssl_);
            if (result == 1) return {};
            const CURLcode waited = wait_after(result, until, CURLE_SSL_CONNECT_ERROR);
            if (waited == CURLE_OK) continue;
            // A certificate that was turned down gets its own code, so that it can be told from
            // other handshake failures.
            if (waited == CURLE_SSL_CONNECT_ERROR && SSL_get_verify_result(ssl_) != X509_V_OK)
                return std::unexpected(failure(CURLE_PEER_FAILED_VERIFICATION));
            return std::unexpected(failure(waited));
        }
    }

    [[nodiscard]] std::expected<void, HttpFailure> send(std::string_view text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            // A write that has to wait must be repeated with the same data and length. `sent` does
            // not move in that case, so the next round works out the same chunk. A text of 70,000
            // bytes goes out as 65,536 and then 4,464.
            const int chunk = static_cast<int>(std::min<std::size_t>(text.size() - sent, 1u << 16));
            ERR_clear_error();
            const int result = SSL_write(ssl_, text.data() + sent, chunk);
            if (result > 0) {
                sent += static_cast<std::size_t>(result);
                last_progress_ = real_now();
                continue;
            }
            const CURLcode waited = wait_after(result, io_end(), CURLE_SEND_ERROR);
            if (waited != CURLE_OK) return std::unexpected(failure(waited));
        }
        return {};
    }

    [[nodiscard]] std::expected<OneAnswer, HttpFailure> read_answer() {
        std::optional<beast_http::response_parser<beast_http::string_body>> parser;
        auto fresh_parser = [&] {
            parser.emplace();
            // Without this the parser would stop after the head instead of going on into the body.
            // Parser settings do not carry over, so each fresh parser gets them again.
            parser->eager(true);
            parser->header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
            parser->body_limit(request_.limits.max_response_bytes);
        };
        fresh_parser();
        std::string pending;
        std::array<char, 16384> buffer{};
        // Hands the parser what came; true once the final answer is complete.
        auto take = [&]() -> std::expected<bool, HttpFailure> {
            while (!pending.empty()) {
                boost::beast::error_code error;
                const std::size_t used = parser->put(boost::asio::buffer(pending), error);
                // Only what the parser used is removed. The rest, perhaps half a header line,
                // stays in `pending` and is offered again together with the next bytes.
                pending.erase(0, used);
                if (error == beast_http::error::need_more) return false;
                if (error == beast_http::error::body_limit)
                    return std::unexpected(
                        HttpFailure{HttpFailureKind::TooLarge, "answer over the limit", CURLE_FILESIZE_EXCEEDED});
                // A head over its limit also ends here, as a reply that cannot be understood;
                // TooLarge is kept for the body.
                if (error) return std::unexpected(failure(CURLE_WEIRD_SERVER_REPLY, status_of(*parser)));
                if (!parser->is_done()) continue;
                if (parser->get().result_int() >= 200) return true;
                // One read may hold "100 Continue" and the final 200 together. The first parser
                // finishes at the blank line, and the loop goes on with a new one over what is
                // left in `pending`.
                fresh_parser();  // an interim answer: the final one follows
            }
            return false;
        };
        for (;;) {
            ERR_clear_error();
            const int result = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
            if (result > 0) {
                // Counts decrypted bytes, heads and interim answers included, as they come in. The
                // counter belongs to the caller, who may read it from another thread.
                received_.fetch_add(static_cast<std::uint64_t>(result), std::memory_order_relaxed);
                last_progress_ = real_now();
                pending.append(buffer.data(), static_cast<std::size_t>(result));
                auto done = take();
                if (!done) return std::unexpected(std::move(done.error()));
                if (*done) break;
                continue;
            }
            if (closed(result)) {
                // The server's close ends an answer whose length it did not give; any other is cut short.
                boost::beast::error_code error;
                // An answer with neither a length nor chunks is complete at this point. One that
                // promised 10 bytes and brought 4 makes the parser report an error, and ends as
                // CURLE_PARTIAL_FILE.
                parser->put_eof(error);
                if (error || !parser->is_done() || parser->get().result_int() < 200)
                    return std::unexpected(failure(CURLE_PARTIAL_FILE, status_of(*parser)));
                break;
            }
            const CURLcode waited = wait_after(result, io_end(), CURLE_RECV_ERROR);
            if (waited != CURLE_OK) return std::unexpected(failure(waited, status_of(*parser)));
        }
        auto& message = parser->get();
        OneAnswer answer;
        answer.response.status = message.result_int();
        answer.keeps_connection = message.keep_alive();
        for (const auto& field : message) {
            // Names are put in lower case so that later look-ups need not care about it. A field
            // sent twice gives two entries, in the order received.
            answer.response.headers.emplace_back(text::to_ascii_lower(field.name_string()),
                                                 std::string(trim(field.value())));
        }
        answer.response.body = std::move(message.body());
        return answer;
    }

    // The server closed the connection: with its closing alert, or (as HTTP/1.0 servers do) without one.
    [[nodiscard]] bool closed(int result) const {
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN) return true;
        // A plain end of stream leaves a result of 0 and no queued error. A negative result is a
        // real socket error, and is left to wait_after.
        if (error == SSL_ERROR_SYSCALL) return ERR_peek_error() == 0 && result == 0;
        if (error == SSL_ERROR_SSL) return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        return false;
    }

    static int status_of(const beast_http::response_parser<beast_http::string_body>& parser) {
        // 0 stands for "no status yet", while the head is incomplete, also after an interim answer
        // has been put aside.
        return parser.is_header_done() ? parser.get().result_int() : 0;
    }

    const HttpRequest& request_;
    std::atomic<std::uint64_t>& received_;
    TimePoint start_;
    TimePoint last_progress_;
    // The largest time point means no total limit, so std::min with any other limit picks that
    // one.
    TimePoint total_end_ = TimePoint::max();
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

}  // namespace
}  // namespace one_answer

bool fits_one_answer_connection(const HttpRequest& request, const HttpClientOptions& options) {
    if (request.method != "GET" && request.method != "REPORT") return false;
    // The answer is gathered whole before it is returned, so a request that wants it piece by
    // piece does not fit.
    if (request.body_sink || request.head_sink) return false;
    if (options.auth != HttpAuthScheme::None && options.auth != HttpAuthScheme::Basic) return false;
    if (request.url.size() < 8 || !text::iequals_ascii(std::string_view(request.url).substr(0, 8), "https://"))
        return false;
    // A proxy the environment names is libcurl's to reach.
    if (!options.resolve && options.no_proxy != "*") {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            if (one_answer::named_in_environment(name)) return false;
        }
    }
    return true;
}

// If any required step fails, context_ ends up null and ready() answers false. The object itself
// is still made, so callers must ask.
OneAnswerConnections::OneAnswerConnections(const tls::CurlTrust& trust)
    : context_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free) {
    if (!context_) return;
    SSL_CTX* context = context_.get();
    // The system's configuration was applied by SSL_CTX_new; nothing here lowers it.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A minimum that was never set reads as 0 and is raised to TLS 1.2. A system that already
    // demands TLS 1.3 keeps its stricter setting.
    if (SSL_CTX_get_min_proto_version(context) < TLS1_2_VERSION) {
        (void)SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }
    // ALPN wants each name preceded by its length, here 8 for "http/1.1". No other protocol is
    // offered, because the answer is read by an HTTP/1 parser.
    static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    (void)SSL_CTX_set_alpn_protos(context, kHttp11, sizeof kHttp11);
    tls::ServerTickets::hand_sessions(context);
    if (one_answer::socket_method() == nullptr || !trust.prepare(context)) context_.reset();
}

bool OneAnswerConnections::ready() const {
    return context_ != nullptr;
}

std::optional<std::vector<std::string>> OneAnswerConnections::system_lookup(const ConnectTarget& target) {
    const std::string key = target.host + ":" + target.port;
    const auto now = one_answer::real_now();
    {
        // The lock is held for the cache alone and not during the resolver call, so a slow name
        // does not hold up requests for others. Two threads may thus resolve the same name at
        // once; the later one to finish replaces the entry.
        MutexLock lock(names_mutex_);
        const auto kept = names_.find(key);
        if (kept != names_.end() && now < kept->second.until) return kept->second.addresses;
    }
    auto found = one_answer::system_addresses(target.host, target.port);
    // A failed lookup is not kept, so the next request asks the resolver again.
    if (!found) return found;
    MutexLock lock(names_mutex_);
    // Entries past their time are cleared out on each successful lookup, which keeps the map from
    // growing with names no longer used.
    std::erase_if(names_, [&](const auto& entry) { return entry.second.until <= now; });
    names_[key] = KeptName{*found, now + kKeptNameLife};
    return found;
}

// Needs ready() to be true and the route's target, named host, checked host and tickets to be set,
// as they are dereferenced without a check.
std::expected<OneAnswer, HttpFailure> OneAnswerConnections::perform(const HttpRequest& request,
                                                                    const HttpClientOptions& options,
                                                                    const OneAnswerRoute& route,
                                                                    std::atomic<std::uint64_t>& received) {
    const auto line = one_answer::request_line(request.url);
    if (!line) return std::unexpected(one_answer::failure(CURLE_URL_MALFORMAT));
    const ConnectTarget& target = *route.target;
    auto addresses = one_answer::addresses_of(target, [&]() -> std::optional<std::vector<std::string>> {
        // The caller's resolver goes round the cache altogether: its answers are neither stored
        // nor mixed with the system's.
        if (options.resolve) return options.resolve(target.host);
        return system_lookup(target);
    });
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    // A borrowed body takes precedence over the request's own, even when it is empty. It is only
    // viewed here; request_text copies it, so that the head and body go out as one text.
    const std::string_view body = request.borrowed_body.value_or(std::string_view(request.body));
    const std::string text = one_answer::request_text(request, options, line->target, line->host, body);
    one_answer::Exchange exchange(request, received);
    return exchange.run(context_.get(), route, *addresses, text);
}

}  // namespace quillpost::contracts::http
