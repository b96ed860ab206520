#pragma once
// A small HTTPS server on a free loopback port for the remote-image tests, with a certificate authority the test
// makes itself (nothing of it is written to disk). Each request is answered by the handler with raw response bytes;
// a handler may also stall before answering. Requests are served one after another on a thread of the server's own.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillpost::core::testing {

struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};
// A CA and a server certificate for 127.0.0.1 and the names given.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names);

class HttpsTestServer {
  public:
    struct Reply {
        std::string bytes;                          // the whole response: status line, headers, body
        std::chrono::milliseconds stall_before{0};  // waits after the headers' first byte... before sending
        std::size_t stall_after_bytes = 0;          // with a stall: bytes sent before it
    };
    // Path (with query) -> reply.
    using Handler = std::function<Reply(const std::string& path)>;

    HttpsTestServer(const TestCertificates& certificates, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t requests(const std::string& path) const;
    std::size_t total_requests() const;

  private:
    void serve();

    Handler handler_;
    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
    std::thread thread_;
};

// "HTTP/1.1 <status>" with the headers and a body, Content-Length added unless `length` says otherwise.
std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, bool add_length = true);

}  // namespace quillpost::core::testing
