/*
 * Makes a two-level certificate chain in memory and runs a TLS server that hands back whatever
 * bytes a handler returns. A test first builds the certificates, then passes them to the server,
 * whose constructor loads them, binds a port and starts the thread last. That thread takes one
 * connection at a time, extracts the path, counts it and sends the handler's reply. The request
 * counters are shared between this thread and the test, so a mutex guards them. The destructor
 * stops the loop through an atomic flag before it releases the socket and the TLS context.
 */
#include "https_test_server.hpp"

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

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillpost::core::testing {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// The caller owns the returned key and must free it.
EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the bytes are copied out before it is
    // freed.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// Builds the extension from its OpenSSL config text. The context supplies both certificates
// because some values are derived from them: "hash" needs the public key of cert, and "keyid"
// reads the key identifier of issuer.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate with no issuer. The caller sets the issuer name, adds
// extensions, signs it and frees it.
X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    // Version numbers start at zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour in the past tolerates small clock differences; the end lies two days ahead.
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
    X509* ca = new_cert(ca_key, "Quillpost Test Image CA", 1);
    // The CA is its own issuer, which makes it self-signed.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // This has to exist before the server certificate is built, since its authority key identifier
    // is copied from here.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // Signing comes after every extension because the signature covers them. X509_sign returns the
    // signature length, so zero means failure.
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

// Status 200 with no extra headers and body "abc" gives the status line, "Connection: close",
// "Content-Length: 3", a blank line and "abc". Without the length, the end of the connection marks
// the end of the body, or a caller can supply a length of its own in the headers.
std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, bool add_length) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (add_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates, Handler handler) : handler_(std::move(handler)) {
    // A client that gives up mid-answer must not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "ctx");
    BIO* cert_bio =
        BIO_new_mem_buf(certificates.server_cert_pem.data(), static_cast<int>(certificates.server_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio =
        BIO_new_mem_buf(certificates.server_key_pem.data(), static_cast<int>(certificates.server_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    check(cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "load");
    // The context holds its own references to both, so these can be dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
    context_ = ctx;

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the context and the listener at once. The socket is
    // already listening, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

// The join takes up to about 50 ms when idle, or until the current connection ends, stall
// included. The descriptor and the context are released only after it, as serve() uses both.
HttpsTestServer::~HttpsTestServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// The match is exact and includes the query string. A path that was never asked for gives 0 and
// adds no entry.
std::size_t HttpsTestServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
}

std::size_t HttpsTestServer::total_requests() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [path, count] : counts_) total += count;
    return total;
}

void HttpsTestServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout lets the loop notice stopping_ even when nobody connects.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
        SSL_set_fd(ssl, fd);
        // A client that rejects the certificate fails here and is not counted.
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // For "GET /a.png?x=1 HTTP/1.1" the spaces are at 3 and 14, so the path is the 10
            // characters from 4. A request without two spaces gets no reply.
            const std::size_t first_space = request.find(' ');
            const std::size_t second_space = request.find(' ', first_space + 1);
            if (first_space != std::string::npos && second_space != std::string::npos) {
                const std::string path = request.substr(first_space + 1, second_space - first_space - 1);
                {
                    // The lock ends before the handler runs, so a handler may query the counters
                    // and a stall does not block the test. Counting first means a client that has
                    // seen a reply also sees its count.
                    std::lock_guard lock(mutex_);
                    ++counts_[path];
                }
                const Reply reply = handler_(path);
                std::size_t sent = 0;
                // Sends up to an absolute offset, and sent carries over between calls. With 1000
                // bytes and a stall after 200, the first call sends bytes 0 to 199 and the one
                // after the sleep sends 200 to 999.
                auto send = [&](std::size_t upto) {
                    while (sent < upto) {
                        const int wrote = SSL_write(ssl, reply.bytes.data() + sent, static_cast<int>(upto - sent));
                        if (wrote <= 0) return false;
                        sent += static_cast<std::size_t>(wrote);
                    }
                    return true;
                };
                if (reply.stall_before.count() > 0) {
                    send(std::min(reply.stall_after_bytes, reply.bytes.size()));
                    std::this_thread::sleep_for(reply.stall_before);
                }
                send(reply.bytes.size());
            }
            SSL_shutdown(ssl);
        }
        // SSL_free leaves a descriptor attached with SSL_set_fd open, hence the separate close.
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace quillpost::core::testing
