/*
 * Runs the DAV client against a local HTTPS server whose answers are set path by path, and checks
 * both the results and the requests that were sent; the URL rules and body sizes are checked
 * without a server. A test fills a ScriptedService, takes a session from it and hands that session
 * to the discovery, sync or fetch functions. Replies are replaced between calls to play a server
 * that changes. The sync tests feed the checkpoint of one run into the next, so their steps depend
 * on their order. Failures are compared as text through outcome, which gives "ok" for success.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "error_text.hpp"
#include "quillpost/dav/dav_client.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "quillpost/testing/https_server.hpp"
#include "requests.hpp"

namespace quillpost::dav {
namespace dav_client_test {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
using testing::outcome;

// The responses are pasted in as they are, so they must already be valid XML and may use the
// prefixes d, c and a declared here.
std::string multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
           "xmlns:a=\"urn:ietf:params:xml:ns:carddav\">" +
           responses + "</d:multistatus>";
}

// Puts all properties under one propstat with status 200. Nothing is escaped, which suits quoted
// entity tags because quotes are legal in element text.
std::string response(const std::string& href, const std::string& props) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// A scripted service: each path answers what the test put there; every request is recorded.
class ScriptedService {
  public:
    // The handler captures this and uses the mutex, the replies and the request list. They are
    // declared before server_, so they exist when the server starts and are destroyed after it.
    ScriptedService()
        : certificates_(quillpost::testing::make_test_certificates()),
          server_(certificates_, [this](const TestRequest& request) {
              std::lock_guard lock(mutex_);
              seen_.push_back(request);
              // The lookup is by path alone, so PROPFIND, REPORT and GET on one path get the same
              // reply. A path that was not set answers 404, which tests use for missing resources.
              auto found = replies_.find(request.path());
              if (found == replies_.end()) return TestReply{404, {}, {}};
              return found->second;
          }) {}

    // Replaces an earlier reply for the same path, which lets a test change the server halfway
    // through. The lock is shared with the handler, which reads the map while answering.
    void on(const std::string& path, TestReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void on_multistatus(const std::string& path, const std::string& responses) {
        on(path, TestReply{207, {{"Content-Type", "application/xml"}}, multistatus(responses)});
    }
    std::vector<TestRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Clears only the recorded requests; the replies stay. Call it before counting or inspecting
    // the requests of one particular step.
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

    // Builds a new HTTP client that accepts the test server's certificate through the extra CA.
    // The API URL lies on the server's own origin, because DAV URLs are held to that origin.
    DavClientSession session() {
        contracts::http::HttpClientOptions options;
        options.extra_ca_pem = certificates_.ca_pem;
        return DavClientSession{*contracts::Url::parse(server_.origin() + "/jmap/api/"),
                                contracts::Credentials{contracts::CredentialsBearer{"token-1"}},
                                std::make_shared<contracts::http::HttpClient>(std::move(options))};
    }
    std::string origin() const { return server_.origin(); }

  private:
    quillpost::testing::TestCertificates certificates_;
    std::mutex mutex_;
    std::map<std::string, TestReply> replies_;
    std::vector<TestRequest> seen_;
    quillpost::testing::HttpsTestServer server_;
};

TEST(DavClientRequests, FixedBodiesAreByteExact) {
    // The discovery test below expects 346 bytes in its PROPFIND requests and the sync test 128 in
    // its REPORT, so a change to a body must be carried through there as well.
    EXPECT_EQ(kDavClientPropfindBody.size(), 346u);
    EXPECT_EQ(kDavAddressBookReportBody.size(), 128u);
}

TEST(DavClientUrls, EverythingStaysOnTheApiOrigin) {
    const auto api = *contracts::Url::parse("https://jmap.example/jmap/api/");
    EXPECT_EQ(resolve_dav_url(api, "/dav/a/")->href(), "https://jmap.example/dav/a/");
    // Port 443 is the default for https, so naming it still means the same origin, and it
    // disappears from the resulting href.
    EXPECT_EQ(resolve_dav_url(api, "https://jmap.example:443/x/")->href(), "https://jmap.example/x/");
    // The first three differ from the API URL in host, port and scheme. The rest are refused
    // although they stay on the host: a query, an empty fragment, a user name, an encoded slash or
    // backslash, and an encoded control character.
    for (std::string_view bad :
         {"https://other.example/dav/", "https://jmap.example:8443/dav/", "http://jmap.example/dav/", "/dav/?q",
          "/dav/#", "https://u@jmap.example/dav/", "/dav/a%2Fb/", "/dav/a%5cb/", "/dav/%0D/"}) {
        EXPECT_EQ(outcome(resolve_dav_url(api, bad)), "Untrusted DAV URL") << bad;
    }
    // The unclosed IPv6 bracket keeps this from parsing as a URL at all, so it gets a different
    // message from one that parses but breaks the rules.
    EXPECT_EQ(outcome(resolve_dav_url(api, "https://[::1")), "Invalid DAV URL");
}

TEST(DavClient, DiscoveryFallsBackFollowsRedirectsAndKeepsAddressBooksAndTaskLists) {
    ScriptedService service;
    auto session = service.session();
    // CardDAV: the well-known path is missing, "/dav/" names the principal.
    service.on_multistatus("/dav/", response("/dav/",
                                             "<d:current-user-principal><d:href>/dav/p/</d:href>"
                                             "</d:current-user-principal>"));
    // One principal names both homes, so the CardDAV and the CalDAV search end at the same path
    // and then part again.
    service.on_multistatus("/dav/p/", response("/dav/p/",
                                               "<a:addressbook-home-set><d:href>/dav/ab/</d:href>"
                                               "</a:addressbook-home-set><c:calendar-home-set><d:href>"
                                               "/dav/cal/</d:href></c:calendar-home-set>"));
    // CalDAV: the well-known path redirects to the principal.
    service.on("/.well-known/caldav", TestReply{301, {{"Location", "/dav/p/"}}, {}});
    // The home lists itself first as a plain collection. Without the addressbook type it must not
    // show up in the result.
    service.on_multistatus("/dav/ab/",
                           response("/dav/ab/", "<d:resourcetype><d:collection/></d:resourcetype>") +
                               response("/dav/ab/main/",
                                        "<d:resourcetype><d:collection/><a:addressbook/></d:resourcetype>"
                                        "<d:displayname> Friends </d:displayname><d:current-user-privilege-set>"
                                        "<d:privilege><d:all/></d:privilege></d:current-user-privilege-set>"));
    service.on_multistatus(
        "/dav/cal/", response("/dav/cal/events/",
                              "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><c:supported-"
                              "calendar-component-set><c:comp name=\"VEVENT\"/></c:supported-calendar-"
                              "component-set>") +
                         response("/dav/cal/todo/",
                                  "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><c:supported-"
                                  "calendar-component-set><c:comp name=\"VTODO\"/></c:supported-calendar-"
                                  "component-set><d:current-user-privilege-set><d:privilege><d:read/>"
                                  "</d:privilege></d:current-user-privilege-set>") +
                         response("/dav/cal/bare/", "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"));
    auto found = dav_discover_collections(session, {});
    ASSERT_TRUE(found) << testing::error_text(found.error());
    ASSERT_EQ(found->size(), 2u);
    // The display name loses its surrounding spaces, and the d:all privilege makes the last flag
    // true.
    EXPECT_EQ((*found)[0], (DavCollection{service.origin() + "/dav/ab/main/", "Friends", true, false, true}));
    EXPECT_EQ((*found)[1],
              (DavCollection{service.origin() + "/dav/cal/todo/", "Unnamed collection", false, true, false}));
    // This covers the request that followed the redirect too, so the method, token and body must
    // survive a 301.
    for (const auto& request : service.seen()) {
        EXPECT_EQ(request.method, "PROPFIND");
        EXPECT_EQ(request.header("authorization"), "Bearer token-1");
        EXPECT_EQ(request.header("content-type"), "application/xml; charset=utf-8");
        EXPECT_EQ(request.body.size(), 346u);
    }

    // Unlike the 404 this path gave before, a 401 ends discovery with an error instead of leading
    // to the fallback path.
    service.on("/.well-known/carddav", TestReply{401, {}, {}});
    EXPECT_EQ(outcome(dav_discover_collections(session, {})), "Sign in required");
    // The path redirects to itself. Four requests are expected: the first one and three followed
    // redirects, after which the client gives up. Earlier requests are forgotten first so that the
    // count covers this call alone.
    service.on("/.well-known/carddav", TestReply{308, {{"Location", "/.well-known/carddav"}}, {}});
    service.forget();
    EXPECT_EQ(outcome(dav_propfind(session, "/.well-known/carddav", "0", {})), "Too many DAV discovery redirects");
    EXPECT_EQ(service.seen().size(), 4u);
    // A redirect target must pass the same origin rule as any other DAV URL.
    service.on("/dav/p/", TestReply{302, {{"Location", "https://evil.example/dav/p/"}}, {}});
    EXPECT_EQ(outcome(dav_propfind(session, "/dav/p/", "0", {})), "Untrusted DAV URL");
    service.on("/dav/p/", TestReply{302, {}, {}});
    EXPECT_EQ(outcome(dav_propfind(session, "/dav/p/", "0", {})), "DAV redirect has no destination");
}

TEST(DavClient, CollectionSyncFetchesOnlyChangesAndFollowsNoRedirect) {
    ScriptedService service;
    auto session = service.session();
    auto vcard = [](std::string_view uid) {
        return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(uid) + "\r\nFN:" + std::string(uid) +
               "\r\nEND:VCARD\r\n";
    };
    // Sets up the listing and the resources together, so that the tag in the listing equals the
    // ETag of the fetch. A name missing from a later call vanishes from the listing only; its own
    // reply stays in place.
    auto report = [&](const std::map<std::string, std::string>& etags) {
        std::string out;
        for (const auto& [name, tag] : etags) {
            out += response("/dav/ab/main/" + name, "<d:getetag>" + tag + "</d:getetag>");
            service.on("/dav/ab/main/" + name, TestReply{200, {{"ETag", tag}}, vcard(name)});
        }
        service.on_multistatus("/dav/ab/main/", out);
    };
    report({{"a.vcf", "\"1\""}, {"b.vcf", "\"2\""}});
    const std::string collection = service.origin() + "/dav/ab/main/";
    // With no checkpoint nothing is known yet, so both resources count as changed and as new.
    auto first = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, std::nullopt, {});
    ASSERT_TRUE(first) << testing::error_text(first.error());
    EXPECT_EQ(first->changed.size(), 2u);
    EXPECT_EQ(first->new_hrefs.size(), 2u);
    auto requests = service.seen();
    EXPECT_EQ(requests[0].method, "REPORT");
    EXPECT_EQ(requests[0].body.size(), 128u);
    // The fetch sends the tag from the listing as If-Match, so a resource that changed in between
    // is not taken for the listed one. The map sorts by name, so a.vcf with tag "1" is fetched
    // first.
    EXPECT_EQ(requests[1].header("if-match"), "\"1\"");

    // Against the first checkpoint a.vcf has a new tag, c.vcf is new and b.vcf is gone. That gives
    // two changed resources, one new href and one removed.
    report({{"a.vcf", "\"1b\""}, {"c.vcf", "\"3\""}});
    service.forget();
    auto second = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, first->checkpoint, {});
    ASSERT_TRUE(second) << testing::error_text(second.error());
    ASSERT_EQ(second->changed.size(), 2u);
    EXPECT_EQ(second->new_hrefs, (std::set<std::string>{collection + "c.vcf"}));
    EXPECT_EQ(second->removed, std::vector<std::string>{collection + "b.vcf"});
    // The listing is the same as before, so nothing is fetched as changed and the checkpoint comes
    // back equal to the one passed in.
    auto third = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, second->checkpoint, {});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->changed.empty());
    EXPECT_EQ(third->checkpoint, second->checkpoint);

    // A checkpoint that lacks the expected content and one taken from a different collection both
    // end in Conflict rather than in a silent full sync.
    EXPECT_EQ(outcome(dav_sync_collection(session, collection, DavCollectionKind::AddressBook, "{}", {})), "Conflict");
    EXPECT_EQ(outcome(dav_sync_collection(session, service.origin() + "/dav/ab/other/", DavCollectionKind::AddressBook,
                                          second->checkpoint, {})),
              "Conflict");
    // Discovery follows redirects, but a collection sync treats one as a refusal, even when it
    // points at the same path.
    service.on("/dav/ab/main/", TestReply{301, {{"Location", "/dav/ab/main/"}}, {}});
    EXPECT_EQ(outcome(dav_sync_collection(session, collection, DavCollectionKind::TaskList, std::nullopt, {})),
              "DAV server rejected the request");
    // A weak tag in the listing fails the whole sync. The next test shows that a weak ETag on a
    // single fetched resource costs only that resource.
    service.on_multistatus("/dav/ab/main/", response("/dav/ab/main/x.vcf", "<d:getetag>W/\"1\"</d:getetag>"));
    EXPECT_EQ(outcome(dav_sync_collection(session, collection, DavCollectionKind::AddressBook, std::nullopt, {})),
              "Missing DAV query ETag");
    // Servers may list the collection among its own members. That entry is passed over, whereas
    // the parent collection in the last case is an error.
    service.on_multistatus("/dav/ab/main/", response("/dav/ab/main/", "<d:getetag>\"1\"</d:getetag>"));
    auto itself = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, std::nullopt, {});
    ASSERT_TRUE(itself);
    EXPECT_TRUE(itself->changed.empty());
    service.on_multistatus("/dav/ab/main/", response("/dav/ab/", "<d:getetag>\"1\"</d:getetag>"));
    EXPECT_EQ(outcome(dav_sync_collection(session, collection, DavCollectionKind::AddressBook, std::nullopt, {})),
              "DAV query returned an item outside the collection");
}

// Each resource the server lists but serves in a form that cannot be taken in is that resource's alone: it is left
// out, named by its card's FN where its text gives one, and fetched again by the next sync, which takes it in once
// the server serves it readably; one deleted since the listing is gone; the good ones come through once.
TEST(DavClient, AResourceThatCannotBeTakenInIsLeftOutNamedAndFetchedAgain) {
    ScriptedService service;
    auto session = service.session();
    auto card = [](std::string_view name, std::string_view extra = "") {
        return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(name) + "\r\n" + std::string(extra) +
               "FN:" + std::string(name) + "\r\nEND:VCARD\r\n";
    };
    // The note alone fills kMaxDavAnswerBytes and stands before FN, so the name begins beyond the
    // limit. The test still expects the card to be reported as "Big Bertha".
    const std::string big_note = "NOTE:" + std::string(kMaxDavAnswerBytes, 'x') + "\r\n";
    struct Served {
        std::string file;
        TestReply reply;
        std::string skipped_as;  // empty: taken in, or gone
    };
    // The skipped resources are compared in this order, and big.vcf must stay last because its
    // error is read from the end of the list. weak.vcf and binary.vcf are expected without a name,
    // so they are known by their file names even though their bodies hold an FN.
    const std::vector<Served> served{
        {"good.vcf", {200, {{"ETag", "\"1\""}}, card("Good Gina")}, ""},
        {"gone.vcf", {404, {}, {}}, ""},
        {"weak.vcf", {200, {{"ETag", "W/\"1\""}}, card("Weak Walt")}, "weak.vcf"},
        {"binary.vcf", {200, {{"ETag", "\"1\""}}, "BEGIN:VCARD\r\nFN:Bin\xff\r\nEND:VCARD\r\n"}, "binary.vcf"},
        {"refused.vcf", {200, {{"ETag", "\"1\""}}, card("Refused Rita")}, "Refused Rita"},
        {"big.vcf", {200, {{"ETag", "\"1\""}}, card("Big Bertha", big_note)}, "Big Bertha"},
    };
    std::string listing;
    for (const auto& item : served) {
        listing += response("/dav/ab/main/" + item.file, "<d:getetag>\"1\"</d:getetag>");
        service.on("/dav/ab/main/" + item.file, item.reply);
    }
    service.on_multistatus("/dav/ab/main/", listing);
    const std::string collection = service.origin() + "/dav/ab/main/";
    // Stands in for a caller that cannot use a text. Its error applies to the one resource, which
    // was readable and so keeps its name.
    const DavResourceCheck check = [](std::string_view text) -> contracts::ProviderResult<void> {
        if (text.find("Rita") != std::string_view::npos) return std::unexpected(contracts::protocol_error("Refused"));
        return {};
    };

    auto first = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, std::nullopt, {}, check);
    ASSERT_TRUE(first) << testing::error_text(first.error());
    ASSERT_EQ(first->changed.size(), 1u);
    EXPECT_EQ(first->changed[0].href, collection + "good.vcf");
    std::vector<std::string> skipped;
    for (const auto& resource : first->skipped) {
        // The id is the full URL of the resource, so cutting off the collection URL leaves the
        // file name.
        EXPECT_TRUE(resource.remote_id.starts_with(collection)) << resource.remote_id;
        skipped.push_back(resource.name.empty() ? resource.remote_id.substr(collection.size()) : resource.name);
    }
    std::vector<std::string> expected;
    for (const auto& item : served)
        if (!item.skipped_as.empty()) expected.push_back(item.skipped_as);
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(first->skipped.back().error.kind(), contracts::ProviderErrorKind::TooLarge);

    // The next sync fetches the left-out ones again, not the good one; mended, one is taken in as new.
    service.on("/dav/ab/main/weak.vcf", TestReply{200, {{"ETag", "\"1\""}}, card("Weak Walt")});
    service.forget();
    // weak.vcf was left out of the first result, so it now counts as new although its listed tag
    // has not changed.
    auto second = dav_sync_collection(session, collection, DavCollectionKind::AddressBook, first->checkpoint, {}, check);
    ASSERT_TRUE(second) << testing::error_text(second.error());
    ASSERT_EQ(second->changed.size(), 1u);
    EXPECT_EQ(second->changed[0].href, collection + "weak.vcf");
    EXPECT_EQ(second->new_hrefs, (std::set<std::string>{collection + "weak.vcf"}));
    // Four resources were skipped at first and weak.vcf is now readable, which leaves three.
    EXPECT_EQ(second->skipped.size(), expected.size() - 1);
    // gone.vcf is still listed and still answers 404. It was not taken in before, so it must not
    // be reported as removed.
    EXPECT_TRUE(second->removed.empty());
    for (const auto& request : service.seen()) EXPECT_NE(request.path(), "/dav/ab/main/good.vcf");
}

TEST(DavClient, ResourceFetchChecksTheTagAndTheText) {
    ScriptedService service;
    auto session = service.session();
    service.on("/dav/r/weak", TestReply{200, {{"ETag", "W/\"1\""}}, "x"});
    // This reply succeeds with status 200 but carries tag "2". It is a Conflict when "1" was asked
    // for and fine when no tag was given, so the client compares the returned tag itself.
    service.on("/dav/r/other", TestReply{200, {{"ETag", "\"2\""}}, "x"});
    service.on("/dav/r/binary", TestReply{200, {{"ETag", "\"1\""}}, "\xff\xfe"});
    // Here the server does the comparing: a 412 is reported as the same Conflict.
    service.on("/dav/r/gone", TestReply{412, {}, {}});
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/weak", std::nullopt, {})), "DAV resource lacks a strong ETag");
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/other", std::string("\"1\""), {})), "Conflict");
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/other", std::nullopt, {})), "ok");
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/binary", std::nullopt, {})), "DAV resource is not UTF-8");
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/gone", std::string("\"1\""), {})), "Conflict");
    EXPECT_EQ(outcome(dav_get_resource(session, "/dav/r/missing", std::nullopt, {})), "NotFound");
}

}  // namespace dav_client_test
}  // namespace quillpost::dav
