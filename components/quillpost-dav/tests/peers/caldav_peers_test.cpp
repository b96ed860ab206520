#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "error_text.hpp"
#include "peer_state.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/dav/caldav_provider.hpp"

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
                                                                  std::string password = "secret") {
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = url;
        return provider->check_connection(Credentials{CredentialsPassword{"alice", std::move(password)}}, settings, {});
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
    ASSERT_EQ(first->created.size(), 1u);
    EXPECT_EQ(first->created[0].uid, "peer-1");
    EXPECT_EQ(first->created[0].remote, *written);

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

    ASSERT_EQ(outcome(calendar().delete_event(*changed, false, {})), "Conflict");  // the read-back's tag moved on
    auto current = calendar().sync_events(work, after_delete->checkpoint, {}, {});
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->created.empty() && current->updated.empty());
}

// Xandikos stores what it is given; nginx in front adds TLS and Basic authorisation.
TEST_F(CalDavPeers, XandikosKeepsWrittenAndImportedEventsByteForByte) {
    ASSERT_EQ(outcome(connect(peers.xandikos() + "/alice/")), "ok");
    const auto work = find("calendar");
    const auto text = ics("x-1", "Imported");
    auto imported = calendar().import_event(work, text, "x-1", {});
    ASSERT_TRUE(imported) << testing::error_text(imported.error());
    EXPECT_TRUE(imported->stored());
    auto again = calendar().import_event(work, text, "x-1", {});
    ASSERT_TRUE(again) << testing::error_text(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(calendar().fetch_event(imported->remote(), {}), text);
    EXPECT_EQ(outcome(calendar().import_event(work, ics("x-1", "Different"), "x-1", {})), "Conflict");
    auto changed = calendar().write_event(work, ics("x-1", "Edited"), imported->remote(), false, {});
    ASSERT_TRUE(changed) << testing::error_text(changed.error());
    EXPECT_EQ(calendar().fetch_event(*changed, {}), ics("x-1", "Edited"));
    EXPECT_EQ(outcome(calendar().delete_event(*changed, false, {})), "ok");
    EXPECT_EQ(outcome(calendar().fetch_event(ref(changed->remote_id), {})), "NotFound");
}

}  // namespace
}  // namespace quillpost::dav
