#pragma once
// A JMAP server for the tests, written from RFC 8620 (session resource, request and response objects, method-level
// and request-level errors, downloads) and RFC 8621 (Mailbox and Identity objects), for what a real Cyrus will
// not do: throttling with Retry-After and rate-limit policies, templates on another origin, oversized or broken
// answers, truncated downloads and redirects. It runs on the shared loopback HTTPS server.
//
// Users sign in with Basic (user "alice", password "secret") or Bearer (token "token-1"). The session lists the
// personal account "A13824" (mail, submission) and the shared account "A97813" (mail, read-only).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"

namespace quillpost::jmap::testing {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;

class FakeJmapServer {
  public:
    // `dns_names`: further names the certificate covers (the server is always 127.0.0.1).
    explicit FakeJmapServer(std::vector<std::string> dns_names = {});

    [[nodiscard]] const std::string& ca_pem() const noexcept { return certificates_.ca_pem; }
    [[nodiscard]] std::uint16_t port() const { return server_->port(); }
    // "https://127.0.0.1:<port>"
    [[nodiscard]] std::string origin() const { return server_->origin(); }
    [[nodiscard]] std::string session_url() const { return origin() + "/.well-known/jmap"; }

    // Changes the session document before it is served (another origin in a template, other limits...).
    void edit_session(std::function<void(contracts::JsonValue&)> edit);
    // Answers requests before the server does: a reply ends the request, none lets the server answer. Runs on
    // the connection's thread.
    void intercept(std::function<std::optional<TestReply>(const TestRequest&)> hook);
    // A blob to download.
    void add_blob(const std::string& account, const std::string& blob_id, std::string content);
    void set_identities(contracts::JsonValue list);
    // Answers one method (Email/get, Email/query, ...) of either account: the arguments as sent, the answer's
    // arguments without "accountId" (added here), or an error object ({"type": ...}). Runs under the server's lock.
    using MethodHandler = std::function<contracts::JsonValue(const contracts::JsonValue& arguments)>;
    void on_method(std::string name, MethodHandler handler);
    // The arguments of every call of `name`, in order.
    [[nodiscard]] std::vector<contracts::JsonValue> calls_of(const std::string& name) const;

    // Every request seen, in order.
    [[nodiscard]] std::vector<TestRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    [[nodiscard]] std::size_t connections() const { return server_->connections(); }

  private:
    TestReply handle(const TestRequest& request);
    TestReply session(const TestRequest& request);
    contracts::JsonValue session_document() const;
    bool calendars_offered() const;
    TestReply api(const TestRequest& request);
    TestReply download(const TestRequest& request);
    contracts::JsonValue call(const std::string& name, const contracts::JsonValue& arguments,
                              const std::vector<std::string>& using_capabilities);
    bool signed_in(const TestRequest& request) const;

    quillpost::testing::TestCertificates certificates_;
    mutable std::mutex mutex_;
    std::vector<std::function<void(contracts::JsonValue&)>> session_edits_;
    std::function<std::optional<TestReply>(const TestRequest&)> hook_;
    std::map<std::string, std::string> blobs_;  // "<account>/<blob>"
    contracts::JsonValue identities_;
    std::map<std::string, MethodHandler> methods_;
    std::vector<std::pair<std::string, contracts::JsonValue>> calls_;
    std::vector<TestRequest> seen_;
    std::unique_ptr<quillpost::testing::HttpsTestServer> server_;
};

// A reply of JSON text with the JSON media type.
TestReply json_reply(int status, std::string body);
// The JMAP answer holding exactly these method responses.
TestReply method_responses(const std::string& responses_json);

}  // namespace quillpost::jmap::testing
