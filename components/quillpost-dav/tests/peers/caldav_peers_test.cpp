#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "calendar_objects.hpp"
#include "error_text.hpp"
#include "peer_state.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/dav/dav_client.hpp"

namespace quillpost::dav {
namespace {

using contracts::Credentials;
using contracts::CredentialsPassword;
using contracts::RemoteRef;
using testing::outcome;
using testing::PeerState;
using testing::SecondClient;

constexpr contracts::LocalId kAccount{3};

std::string ics(std::string_view uid, std::string_view summary) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Peer tests//EN\r\nBEGIN:VEVENT\r\nUID:" +
           std::string(uid) +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\nSUMMARY:" +
           std::string(summary) +
           "\r\nDESCRIPTION:A description long enough that a server which folds its lines at seventy-five octets "
           "has to fold this one\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
        CalDavProviderOptions options;
        options.extra_ca_pem = peers.ca_pem();
        provider = make_caldav_provider(kAccount, options);
    }
    contracts::ProviderResult<contracts::ConnectionCheck> connect(const std::string& url,
                                                                  std::string password = "secret",
                                                                  std::string user = "alice") {
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = url;
        return provider->check_connection(Credentials{CredentialsPassword{std::move(user), std::move(password)}},
                                          settings, {});
    }
    contracts::CalendarProvider& calendar() { return *provider->calendar(); }
    RemoteRef ref(std::string url) const {
        RemoteRef r;
        r.account_id = kAccount;
        r.remote_id = std::move(url);
        return r;
    }
    // The one calendar of that name, after a listing.
    RemoteRef find(std::string_view name) {
        auto calendars = calendar().list_calendars({});
        EXPECT_TRUE(calendars);
        if (calendars) {
            for (const auto& c : *calendars) {
                if (c.name == name) return c.remote;
            }
        }
        ADD_FAILURE() << "no calendar " << name;
        return {};
    }

    PeerState peers;
    std::shared_ptr<contracts::AccountProvider> provider;
};

// Radicale keeps the events in its own form; discovery starts from the server's root and finds alice's calendars
// through her principal; a stranger's password is refused.
TEST_F(CalDavPeers, RadicaleDiscoversSyncsAndTakesWritesBothWays) {
    EXPECT_EQ(outcome(connect(peers.radicale() + "/", "wrong")), "Sign in required");
    ASSERT_EQ(outcome(connect(peers.radicale() + "/")), "ok");
    auto calendars = calendar().list_calendars({});
    ASSERT_TRUE(calendars) << testing::error_text(calendars.error());
    ASSERT_EQ(calendars->size(), 1u);  // the task list is not an event calendar
    EXPECT_EQ((*calendars)[0].name, "Work");
    EXPECT_EQ((*calendars)[0].remote.remote_id, peers.radicale() + "/alice/work/");
    EXPECT_TRUE((*calendars)[0].can_write);
    const auto work = (*calendars)[0].remote;

    // Written here: Radicale re-serialises the event, which must not make the write a conflict.
    auto written = calendar().write_event(work, ics("peer-1", "Review"), std::nullopt, false, {});
    ASSERT_TRUE(written) << testing::error_text(written.error());
    auto first = calendar().sync_events(work, std::nullopt, {}, {});
    ASSERT_TRUE(first) << testing::error_text(first.error());
    // Other tests of this server may have left appointments in Work: this one's own is there once, as written.
    const auto own = [](const auto& event) { return event.uid == "peer-1"; };
    ASSERT_EQ(std::ranges::count_if(first->created, own), 1);
    EXPECT_EQ(std::ranges::find_if(first->created, own)->remote, *written);

    auto changed = calendar().write_event(work, ics("peer-1", "Review moved"), *written, false, {});
    ASSERT_TRUE(changed) << testing::error_text(changed.error());

    // A second client adds one event and then a resource this client cannot read.
    SecondClient other(peers);
    EXPECT_EQ(other.put_calendar(work.remote_id + "other.ics", ics("peer-2", "From elsewhere")), 201);
    auto later = calendar().sync_events(work, first->checkpoint, {}, {});
    ASSERT_TRUE(later) << testing::error_text(later.error());
    ASSERT_EQ(later->updated.size(), 1u);
    EXPECT_NE(later->updated[0].body.find("Review moved"), std::string::npos);
    ASSERT_EQ(later->created.size(), 1u);
    EXPECT_EQ(later->created[0].uid, "peer-2");

    // The second client deletes its event: it leaves on the next sync.
    EXPECT_EQ(other.send("DELETE", work.remote_id + "other.ics").status, 200);
    auto after_delete = calendar().sync_events(work, later->checkpoint, {}, {});
    ASSERT_TRUE(after_delete) << testing::error_text(after_delete.error());
    EXPECT_EQ(after_delete->removed, std::vector<std::string>{work.remote_id + "other.ics"});

    // Deleted here with the tag of the read-back: gone on the server, and from the next sync.
    ASSERT_EQ(outcome(calendar().delete_event(*changed, false, {})), "ok");
    EXPECT_EQ(other.send("GET", changed->remote_id).status, 404);
    auto current = calendar().sync_events(work, after_delete->checkpoint, {}, {});
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->created.empty() && current->updated.empty());
    EXPECT_EQ(current->removed, std::vector<std::string>{changed->remote_id});
}

// Each calendar's colour as the server keeps it (calendar-color, which Radicale serves with two digits of
// opacity when it was given them), read in the listing; a calendar without one lists no colour. Bob's calendars,
// so that alice's listing of the other tests stays as it is; deleted again at the end, for bob's own test.
TEST_F(CalDavPeers, RadicaleListsEachCalendarsOwnColour) {
    SecondClient bob(peers, "bob");
    const std::string home = peers.radicale() + "/bob/";
    bob.send("PROPFIND", home, {}, {{"Depth", "0"}});  // Radicale makes a user's home on the first request
    const auto make = [&](std::string_view name, std::string_view colour) {
        const std::string url = home + std::string(name) + "/";
        // Made once for the fixture's run: a second run finds it there (405) and sets its colour again.
        const auto made = bob.send("MKCALENDAR", url,
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:mkcalendar xmlns:d=\"DAV:\" "
                                   "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:set><d:prop><d:displayname>" +
                                       std::string(name) + "</d:displayname></d:prop></d:set></c:mkcalendar>",
                                   {{"Content-Type", "application/xml"}});
        EXPECT_TRUE(made.status == 201 || made.status == 405) << made.status;
        if (colour.empty()) return;
        const auto set = bob.send("PROPPATCH", url,
                                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propertyupdate xmlns:d=\"DAV:\" "
                                  "xmlns:i=\"http://apple.com/ns/ical/\"><d:set><d:prop><i:calendar-color>" +
                                      std::string(colour) + "</i:calendar-color></d:prop></d:set></d:propertyupdate>",
                                  {{"Content-Type", "application/xml"}});
        EXPECT_EQ(set.status, 207);
    };
    make("home", "#2E86C1FF");
    make("sport", "#C0392B");
    make("plain", "");

    ASSERT_EQ(outcome(connect(peers.radicale() + "/", "secret", "bob")), "ok");
    auto calendars = calendar().list_calendars({});
    ASSERT_TRUE(calendars) << testing::error_text(calendars.error());
    std::map<std::string, std::string> colours;
    for (const auto& listed : *calendars) colours[listed.name] = listed.colour;
    EXPECT_EQ(colours, (std::map<std::string, std::string>{{"home", "#2E86C1"}, {"plain", ""}, {"sport", "#C0392B"}}));
    for (const auto* name : {"home", "sport", "plain"}) EXPECT_EQ(bob.send("DELETE", home + name + "/").status, 200);
}

// Xandikos re-serialises what it is given (properties reordered, long lines folded): writes and imports still
// succeed, and an import of the same event again finds it. nginx in front adds TLS and Basic authorisation.
TEST_F(CalDavPeers, XandikosTakesWritesAndImportsItStoresInItsOwnForm) {
    ASSERT_EQ(outcome(connect(peers.xandikos() + "/alice/")), "ok");
    const auto work = find("calendar");
    const auto text = ics("x-1", "Imported");
    auto imported = calendar().import_event(work, text, "x-1", {});
    ASSERT_TRUE(imported) << testing::error_text(imported.error());
    EXPECT_TRUE(imported->stored());
    auto again = calendar().import_event(work, text, "x-1", {});
    ASSERT_TRUE(again) << testing::error_text(again.error());
    EXPECT_FALSE(again->stored());
    auto stored = calendar().fetch_event(imported->remote(), {});
    ASSERT_TRUE(stored);
    EXPECT_NE(*stored, text);
    EXPECT_TRUE(same_calendar_object(text, *stored));
    EXPECT_EQ(outcome(calendar().import_event(work, ics("x-1", "Different"), "x-1", {})), "Conflict");
    auto changed = calendar().write_event(work, ics("x-1", "Edited"), imported->remote(), false, {});
    ASSERT_TRUE(changed) << testing::error_text(changed.error());
    auto edited = calendar().fetch_event(*changed, {});
    ASSERT_TRUE(edited);
    EXPECT_TRUE(same_calendar_object(ics("x-1", "Edited"), *edited));
    EXPECT_EQ(outcome(calendar().delete_event(*changed, false, {})), "ok");
    EXPECT_EQ(outcome(calendar().fetch_event(ref(changed->remote_id), {})), "NotFound");
}

// A resource that another client stored with two different UIDs is skipped and reported; the rest arrives. It is
// not recorded as synchronised, so the next sync reports it again (and nothing else) until it is mended or removed.
TEST_F(CalDavPeers, AMalformedResourceOnTheServerIsSkippedWhileTheRestSyncs) {
    ASSERT_EQ(outcome(connect(peers.xandikos() + "/alice/")), "ok");
    const auto work = find("calendar");
    auto before = calendar().sync_events(work, std::nullopt, {}, {});
    ASSERT_TRUE(before) << testing::error_text(before.error());
    SecondClient other(peers);
    auto event_of = [](const std::string& text) {
        auto begin = text.find("BEGIN:VEVENT");
        return text.substr(begin, text.find("END:VCALENDAR") - begin);
    };
    // Contents of this run only, so that a server kept from an earlier run still sees new tags.
    const auto run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const std::string mixed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Elsewhere//EN\r\n" +
                              event_of(ics("m-1", run)) + event_of(ics("m-2", run)) + "END:VCALENDAR\r\n";
    auto stored = [](int status) { return status == 201 || status == 204; };
    EXPECT_TRUE(stored(other.put_calendar(work.remote_id + "mixed.ics", mixed)));
    EXPECT_TRUE(stored(other.put_calendar(work.remote_id + "fine.ics", ics("fine-1", run))));

    auto changes = calendar().sync_events(work, before->checkpoint, {}, {});
    ASSERT_TRUE(changes) << testing::error_text(changes.error());
    ASSERT_EQ(changes->created.size(), 1u);
    EXPECT_EQ(changes->created[0].uid, "fine-1");
    ASSERT_EQ(changes->skipped.size(), 1u);
    EXPECT_EQ(changes->skipped[0].remote_id, work.remote_id + "mixed.ics");
    EXPECT_EQ(testing::error_text(changes->skipped[0].error), "Calendar resource contains mixed UIDs");
    auto next = calendar().sync_events(work, changes->checkpoint, {}, {});
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->created.empty() && next->updated.empty());
    ASSERT_EQ(next->skipped.size(), 1u);
    EXPECT_EQ(next->skipped[0].remote_id, work.remote_id + "mixed.ics");
    EXPECT_EQ(other.send("DELETE", work.remote_id + "mixed.ics").status, 204);
    EXPECT_EQ(other.send("DELETE", work.remote_id + "fine.ics").status, 204);
}

// The DAV client of the maker's service on the one origin nginx serves: well-known discovery, then contacts and
// tasks changed by another client arrive.
TEST_F(CalDavPeers, ContactsAndTasksSyncThroughTheDavClient) {
    contracts::http::HttpClientOptions options;
    options.extra_ca_pem = peers.ca_pem();
    DavClientSession session{*contracts::Url::parse(peers.xandikos() + "/jmap/api/"),
                             Credentials{CredentialsPassword{"alice", "secret"}},
                             std::make_shared<contracts::http::HttpClient>(std::move(options))};
    auto collections = dav_discover_collections(session, {});
    ASSERT_TRUE(collections) << testing::error_text(collections.error());
    const DavCollection* book = nullptr;
    const DavCollection* tasks = nullptr;
    for (const auto& c : *collections) {
        if (c.address_book) book = &c;
        if (c.tasks) tasks = &c;
    }
    ASSERT_NE(book, nullptr);
    ASSERT_NE(tasks, nullptr);
    EXPECT_TRUE(book->writable);

    SecondClient other(peers);
    const std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann-1\r\nFN:Ann Example\r\nEND:VCARD\r\n";
    EXPECT_EQ(other.send("PUT", book->href + "ann.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
    auto contacts = dav_sync_collection(session, book->href, DavCollectionKind::AddressBook, std::nullopt, {});
    ASSERT_TRUE(contacts) << testing::error_text(contacts.error());
    ASSERT_EQ(contacts->changed.size(), 1u);
    EXPECT_NE(contacts->changed[0].body.find("UID:ann-1"), std::string::npos);
    EXPECT_EQ(contacts->new_hrefs.size(), 1u);

    const std::string todo =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Elsewhere//EN\r\nBEGIN:VTODO\r\nUID:milk-1\r\n"
        "DTSTAMP:20260101T000000Z\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    EXPECT_EQ(other.put_calendar(tasks->href + "milk.ics", todo), 201);
    auto list = dav_sync_collection(session, tasks->href, DavCollectionKind::TaskList, std::nullopt, {});
    ASSERT_TRUE(list) << testing::error_text(list.error());
    ASSERT_EQ(list->changed.size(), 1u);  // events of the same calendar are not tasks
    EXPECT_NE(list->changed[0].body.find("UID:milk-1"), std::string::npos);

    EXPECT_EQ(other.send("DELETE", book->href + "ann.vcf").status, 204);
    auto gone = dav_sync_collection(session, book->href, DavCollectionKind::AddressBook, contacts->checkpoint, {});
    ASSERT_TRUE(gone) << testing::error_text(gone.error());
    EXPECT_EQ(gone->removed, std::vector<std::string>{book->href + "ann.vcf"});
    EXPECT_EQ(other.send("DELETE", tasks->href + "milk.ics").status, 204);
}

}  // namespace
}  // namespace quillpost::dav
