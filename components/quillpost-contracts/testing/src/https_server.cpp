/*
 * Serves scripted HTTPS answers on a loopback port and signs the certificates its clients are to
 * trust. One thread accepts connections and gives each a thread of its own, which does the TLS
 * handshake, then reads a request, counts it, asks the handler and writes the answer, until either
 * side ends the connection. The counts, the live descriptors and the threads are shared under one
 * mutex, which is not held while the handler runs. Stopping needs its order: first the flag, then
 * the accepting thread, then the connections, whose sockets are shut down to wake their reads.
 */
#include "quillpost/testing/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdlib>
#include <list>
#include <stdexcept>

namespace quillpost::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Turns a failed OpenSSL step into an exception; `what` names the step, not OpenSSL's own reason.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase: the key is written unencrypted, so the server can load it
    // without a prompt.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// Adds one extension from its OpenSSL configuration text. The context gives "hash" the subject's
// public key and "keyid" the issuer's key identifier, so the key must be set on `cert`, and the
// identifier on the issuer, before those are asked for.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end for -1, so the extension made here is still freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Starts an unsigned certificate; the caller adds issuer and extensions, signs it last and frees
// it.
X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until two days from now, which leaves room for small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    return cert;
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names) {
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Quillpost Test CA", 1);
    // Subject and issuer are the same name: the CA signs itself.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this one, so it must be in
    // place before that is made.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // The signature covers everything set so far; a change to the certificate after this line
    // would make it invalid.
    check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "sign ca");

    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "127.0.0.1", 2);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    std::string san = "IP:127.0.0.1";
    for (const auto& name : dns_names) san += ",DNS:" + name;
    add_extension(cert, ca, NID_subject_alt_name, san);
    add_extension(cert, ca, NID_basic_constraints, "CA:FALSE");
    add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert, ca, NID_authority_key_identifier, "keyid");
    check(X509_sign(cert, ca_key, EVP_sha256()) > 0, "sign server");

    TestCertificates out{pem_of(ca), pem_of(cert), pem_of(key)};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return out;
}

// Status 200 with no headers and the body "ok" gives "HTTP/1.1 200 X", "Connection: close",
// "Content-Length: 2", an empty line and "ok". Unlike reply_bytes, it does not look for a length
// among the headers given, so a caller passing its own sets `add_length` to false.
std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, bool add_length) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (add_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// Compares exactly, so a name with a capital finds nothing. The view points into this request and
// must not outlive it.
std::optional<std::string_view> TestRequest::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

std::string TestRequest::path() const {
    // "/a?b=1" gives "/a"; without a "?" find answers npos and the whole target is returned.
    return target.substr(0, target.find('?'));
}

namespace {

// Puts the whole answer into one string, so that a stall can cut it at any byte, even inside the
// headers.
std::string reply_bytes(const TestReply& reply) {
    if (!reply.raw.empty()) return reply.raw;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
        std::string lower = name;
        // Header names have no case, so "Content-Length" and "content-length" both count as a
        // length already given.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-length" || lower == "transfer-encoding") has_length = true;
        out += name + ": " + value + "\r\n";
    }
    // A body continued by `more` has no known length; the client learns its end from the close of
    // the connection, announced on the next line.
    if (!has_length && !reply.more) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.close || reply.more) out += "Connection: close\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

}  // namespace

// The handler, the TLS context and the port are set before the accepting thread starts and only
// read afterwards, so they need no lock.
struct HttpsTestServer::State {
    Handler handler;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread accepting;

    // Guards the fields below, which the accepting thread, the connection threads and the test's
    // own thread use.
    mutable std::mutex mutex;
    // Keyed by the target as sent, so "/a" and "/a?b=1" are counted apart.
    std::map<std::string, std::size_t> counts;
    std::uint64_t accepted = 0;
    std::list<int> open_sockets;  // native handles of live connections, shut down when the server stops
    // A thread whose connection has ended stays here until the destructor joins it.
    std::vector<std::thread> serving;

    void accept_loop() {
        while (!stopping) {
            pollfd waiting{acceptor.native_handle(), POLLIN, 0};
            // Waits at most 50 ms at a time, so the loop sees `stopping` soon even when no client
            // comes.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            tcp::socket socket(io);
            boost::system::error_code error;
            acceptor.accept(socket, error);
            if (error) continue;
            // As servers do: a large answer is not held back by Nagle's wait for the client's delayed ACK (about
            // 40 ms an answer past one TLS record).
            socket.set_option(tcp::no_delay(true), error);
            // Number, descriptor and thread are recorded under one lock, so the new thread cannot
            // take its descriptor off the list before it is there.
            std::lock_guard lock(mutex);
            const std::uint64_t number = ++accepted;
            open_sockets.push_back(socket.native_handle());
            serving.emplace_back([this, number, s = std::move(socket)]() mutable { serve(std::move(s), number); });
        }
    }

    void serve(tcp::socket socket, std::uint64_t number) {
        // Read before the move below, which leaves `socket` without a descriptor.
        const int fd = socket.native_handle();
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        boost::system::error_code error;
        stream.handshake(asio::ssl::stream_base::server, error);
        // Lives as long as the connection: a read may take in the start of the next request, which
        // the next round must find here.
        beast::flat_buffer buffer;
        std::size_t on_connection = 0;
        while (!error && !stopping) {
            beast::http::request_parser<beast::http::string_body> parser;
            // Beast's default limits for a request (1 MiB of body, 8 KiB of headers) would refuse
            // large uploads; these allow 1 GiB and 1 MiB.
            parser.body_limit(1ull << 30);
            parser.header_limit(1u << 20);
            beast::http::read(stream, buffer, parser, error);
            if (error) break;
            const auto& message = parser.get();
            TestRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) {
                std::string name(field.name_string());
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                request.headers.emplace_back(std::move(name), std::string(field.value()));
            }
            request.body = message.body();
            request.connection = number;
            request.on_connection = ++on_connection;
            {
                // Counted before the handler runs, so a handler asking for the counts finds its
                // own request included. The lock ends with this block, which lets it ask without a
                // deadlock.
                std::lock_guard lock(mutex);
                ++counts[request.target];
            }
            // Runs on this connection's thread; handlers for different connections may run at once
            // and must guard what they share.
            const TestReply reply = handler(request);
            const std::string bytes = reply_bytes(reply);
            std::size_t sent = 0;
            if (reply.stall.count() > 0) {
                // Clamped to the answer's size. With 50 bytes and stall_after_bytes 10, 10 are
                // sent now and 40 after the wait; with 80, all 50 go now and none are left.
                sent = std::min(reply.stall_after_bytes, bytes.size());
                asio::write(stream, asio::buffer(bytes.data(), sent), error);
                // Sleeps in steps of 10 ms so that stopping the server cuts a long stall short; a
                // stall of 25 ms takes three steps.
                for (auto waited = std::chrono::milliseconds(0); waited < reply.stall && !stopping;
                     waited += std::chrono::milliseconds(10)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            if (!error) asio::write(stream, asio::buffer(bytes.data() + sent, bytes.size() - sent), error);
            // `more` is asked only after the last piece was written, so a slow client slows it
            // down, and a client that has gone ends it through `error`. Each call gets an empty
            // string.
            for (std::string piece; !error && !stopping && reply.more && reply.more(piece); piece.clear()) {
                asio::write(stream, asio::buffer(piece), error);
            }
            // A raw answer or one continued by `more` ends the connection, since nothing else
            // reliably marks where its body stops.
            if (error || reply.close || reply.more || !reply.raw.empty() || !message.keep_alive()) break;
        }
        boost::system::error_code ignored;
        // Sends TLS's closing notice; the client may be gone already, so the outcome does not
        // matter.
        stream.shutdown(ignored);
        std::lock_guard lock(mutex);
        // Taken off the list before the descriptor closes, because the system may give the number
        // to another file, which the destructor would then shut down.
        open_sockets.remove(fd);
        // The socket closes with the stream.
    }
};

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates, Handler handler)
    : state_(std::make_unique<State>()) {
    // A client that gives up mid-answer must not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    state_->handler = std::move(handler);
    state_->tls.use_certificate_chain(asio::buffer(certificates.server_cert_pem));
    state_->tls.use_private_key(asio::buffer(certificates.server_key_pem), asio::ssl::context::pem);
    // Port 0 lets the system choose a free port, which is read back below once bound, so servers
    // of several tests can run at once.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen(64);
    state_->port = state_->acceptor.local_endpoint().port();
    // Last, because the thread uses everything set above.
    state_->accepting = std::thread([this] { state_->accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
    state_->stopping = true;
    // Joined first: after this no connection can be added, so the list and the threads taken below
    // are complete.
    state_->accepting.join();
    std::vector<std::thread> serving;
    {
        std::lock_guard lock(state_->mutex);
        // Wakes every connection blocked in a read; its thread then ends.
        for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
        serving.swap(state_->serving);
    }
    // Joined without the lock, since each connection thread takes it once more on its way out.
    for (auto& thread : serving) thread.join();
}

std::uint16_t HttpsTestServer::port() const {
    return state_->port;
}

std::string HttpsTestServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::size_t HttpsTestServer::requests(const std::string& target) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->counts.find(target);
    // A target that was not requested counts zero and is not added to the map.
    return found == state_->counts.end() ? 0 : found->second;
}

std::size_t HttpsTestServer::total_requests() const {
    std::lock_guard lock(state_->mutex);
    std::size_t total = 0;
    for (const auto& [target, count] : state_->counts) total += count;
    return total;
}

std::size_t HttpsTestServer::connections() const {
    std::lock_guard lock(state_->mutex);
    // Counts connections accepted so far, including ended ones and those whose handshake failed.
    return static_cast<std::size_t>(state_->accepted);
}

}  // namespace quillpost::testing
