#pragma once
// An in-memory CalDAV server for the provider's tests, written from RFC 4918 (PROPFIND, multistatus, conditional
// requests) and RFC 4791 (calendar home, supported component sets, calendar-query): one user with Basic
// authorisation, a principal, a calendar home and its calendars, strong entity tags that change with every write.
// A script hook answers chosen requests first, for redirects, stalls, oversized and hostile bodies.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/testing/https_server.hpp"

namespace quillpost::dav::testing {

struct FakeCollection {
    std::string display_name;
    std::vector<std::string> components{"VEVENT"};  // empty: no supported-calendar-component-set reported
    bool writable = true;
};

struct FakeResource {
    std::string body;
    std::string etag;  // as sent in ETag and getetag
};

class FakeCalDavServer {
  public:
    using Script = std::function<std::optional<quillpost::testing::TestReply>(const quillpost::testing::TestRequest&)>;

    FakeCalDavServer();

    std::string ca_pem() const { return certificates_.ca_pem; }
    std::string origin() const { return server_->origin(); }
    // The URL an account is configured with.
    std::string url(std::string_view path = "/dav/") const { return origin() + std::string(path); }

    // Collections under /dav/calendars/alice/<name>/; resources by full path.
    void add_collection(const std::string& name, FakeCollection collection);
    void put_resource(const std::string& path, std::string body, std::optional<std::string> etag = std::nullopt);
    void remove_resource(const std::string& path);
    std::optional<FakeResource> resource(const std::string& path) const;
    // Stores every PUT body in its own form (LF line ends, a PRODID and DTSTAMP of its own), as many servers do.
    void rewrite_stored_bodies(bool on);
    void set_script(Script script);

    struct Seen {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<std::string> header(std::string_view name) const;
    };
    std::vector<Seen> requests() const;
    void forget_requests();
    std::size_t count(std::string_view method) const;
    // Connections accepted so far.
    std::size_t connections() const { return server_->connections(); }

  private:
    quillpost::testing::TestReply handle(const quillpost::testing::TestRequest& request);
    quillpost::testing::TestReply propfind(const quillpost::testing::TestRequest& request);
    quillpost::testing::TestReply report(const quillpost::testing::TestRequest& request);
    std::string next_etag();

    quillpost::testing::TestCertificates certificates_;
    mutable std::mutex mutex_;
    std::map<std::string, FakeCollection> collections_;  // by path
    std::map<std::string, FakeResource> resources_;      // by path
    std::vector<Seen> seen_;
    Script script_;
    bool rewrite_ = false;
    int etag_counter_ = 0;
    std::unique_ptr<quillpost::testing::HttpsTestServer> server_;
};

}  // namespace quillpost::dav::testing
