#pragma once
// An HTTPS server on a free loopback port for the tests' fakes, with a certificate authority the test makes in
// memory (nothing of it is written to disk). Each connection is served on a thread of its own and kept alive between
// requests, so a fake can tell requests on one connection from requests on another (NTLM's handshake, connection
// reuse). The handler answers each request; a reply may stall partway or be raw bytes, for the faults a real server
// shows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillpost::testing {

struct TestCertificates {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;
};
// A CA and a server certificate for 127.0.0.1 and the names given.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names = {});

struct TestRequest {
    std::string method;
    std::string target;                                        // path with query, as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in the order sent
    std::string body;
    std::uint64_t connection = 0;   // numbered from 1 in the order connections were accepted
    std::size_t on_connection = 0;  // 1 for the connection's first request, 2 for its second, ...

    // The first value of a header, by its lower-case name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
    std::string path() const;  // the target without its query
};

struct TestReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
    std::string body;
    // When not empty, sent exactly as is (status line, headers and body) instead of the fields above, and the
    // connection is closed after it.
    std::string raw;
    bool close = false;                  // close the connection after this reply
    std::chrono::milliseconds stall{0};  // with a stall: wait this long after `stall_after_bytes` bytes were sent
    std::size_t stall_after_bytes = 0;
    // When set, called after the reply for each further piece of its body, which it writes into its argument;
    // the pieces are sent one by one while it answers true (a body without end, at the pace the client reads),
    // and the connection closes after them. Give the reply no Content-Length.
    std::function<bool(std::string& piece)> more;
};

class HttpsTestServer {
  public:
    using Handler = std::function<TestReply(const TestRequest&)>;

    HttpsTestServer(const TestCertificates& certificates, Handler handler);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const;
    std::string origin() const;                             // "https://127.0.0.1:<port>"
    std::size_t requests(const std::string& target) const;  // requests seen for this exact target
    std::size_t total_requests() const;
    std::size_t connections() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// "HTTP/1.1 <status>" with the headers and a body, Content-Length added unless `add_length` is false, for raw replies.
std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body, bool add_length = true);

}  // namespace quillpost::testing
