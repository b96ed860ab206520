// The calendar facet's writing side against the fake JMAP calendar server: creates under the one creation id, a
// lost answer repeated, updates that clear what the text dropped, stale revisions, deletions, imports and stores;
// and the whole way of a recurring, zoned event with overrides, alarms and participants from one client through
// the server to a second client and back.

#include <gtest/gtest.h>

#include "calendar_fixture.hpp"
#include "calendar_wire.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace calendar_writes_test {

using namespace calendar_fixture;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;
using testing::FakeJmapCalendars;
using testing::FakeJmapServer;

constexpr LocalId kLocal{3};

std::string resource(const std::string& uid, const std::string& extra = "", const std::string& summary = "Review") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260110T090000Z\r\nDURATION:PT1H\r\nSUMMARY:" + summary + "\r\n" +
           extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalendarWritesTest : public ::testing::Test {
  protected:
    void SetUp() override { provider_ = signed_in_provider(server_, kLocal); }

    RemoteRef calendar() const { return RemoteRef{kLocal, "cal1", std::nullopt}; }
    std::vector<JsonValue> sets() const { return server_.calls_of("CalendarEvent/set"); }

    FakeJmapServer server_;
    FakeJmapCalendars calendars_{server_};
    std::shared_ptr<JmapProvider> provider_;
};

TEST_F(CalendarWritesTest, ANewEventIsCreatedOnceEvenWhenTheWriteIsRepeated) {
    auto written = provider_->write_event(calendar(), resource("new@x", "LOCATION:Room 4\r\n"), std::nullopt, true,
                                          kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    ASSERT_TRUE(written->remote_rev);
    EXPECT_TRUE(written->remote_rev->starts_with("ical-v2:"));
    ASSERT_EQ(sets().size(), 1u);
    const JsonValue create = sets()[0];
    EXPECT_EQ(create.find("ifInState"), nullptr);
    EXPECT_EQ(*create.find("sendSchedulingMessages"), JsonValue(true));
    const JsonValue* sent = create.find("create")->find("quillpost");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(*sent->find("calendarIds"), json(R"({"cal1":true})"));
    EXPECT_EQ(*sent->find("uid"), JsonValue("new@x"));
    auto stored = calendars_.event(std::string(kOwn), written->remote_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->find("title"), JsonValue("Review"));

    // The first answer was lost: the same write finds the event by its UID and sends nothing.
    auto again = provider_->write_event(calendar(), resource("new@x", "LOCATION:Room 4\r\n"), std::nullopt, true,
                                        kNoCancel);
    ASSERT_TRUE(again) << error_text(again.error());
    EXPECT_EQ(*again, *written);
    EXPECT_EQ(sets().size(), 1u);

    // Another event under a UID the calendar already holds.
    auto clash = provider_->write_event(calendar(), resource("new@x", "", "Something else"), std::nullopt, false,
                                        kNoCancel);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), ProviderErrorKind::Conflict);
    EXPECT_EQ(sets().size(), 1u);
}

TEST_F(CalendarWritesTest, AnUpdateClearsWhatTheTextDroppedAndKeepsTheServersOwnProperties) {
    auto written =
        provider_->write_event(calendar(), resource("u@x", "LOCATION:Room 4\r\n"), std::nullopt, false, kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    auto updated = provider_->write_event(calendar(), resource("u@x", "", "Review, shorter"), *written, false,
                                          kNoCancel);
    ASSERT_TRUE(updated) << error_text(updated.error());
    EXPECT_NE(updated->remote_rev, written->remote_rev);
    ASSERT_EQ(sets().size(), 2u);
    const JsonValue update = sets()[1];
    EXPECT_EQ(*update.find("ifInState"), JsonValue(calendars_.state(std::string(kOwn)) == "2" ? "1" : "?"));
    const JsonValue* patch = update.find("update")->find(written->remote_id);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(*patch->find("locations"), JsonValue(nullptr));
    EXPECT_EQ(*patch->find("title"), JsonValue("Review, shorter"));
    for (auto jmap_only : {"calendarIds", "id", "utcStart"}) EXPECT_EQ(patch->find(jmap_only), nullptr) << jmap_only;
    auto stored = calendars_.event(std::string(kOwn), written->remote_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("locations"), nullptr);
    EXPECT_EQ(*stored->find("calendarIds"), json(R"({"cal1":true})"));

    // The old revision again: the server already holds exactly this text, so nothing is sent.
    auto repeated = provider_->write_event(calendar(), resource("u@x", "", "Review, shorter"), *written, false,
                                           kNoCancel);
    ASSERT_TRUE(repeated) << error_text(repeated.error());
    EXPECT_EQ(*repeated, *updated);
    EXPECT_EQ(sets().size(), 2u);
    // With other content it is a conflict; so is an update without a revision.
    auto stale = provider_->write_event(calendar(), resource("u@x", "", "Mine"), *written, false, kNoCancel);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), ProviderErrorKind::Conflict);
    RemoteRef bare = *updated;
    bare.remote_rev.reset();
    auto unguarded = provider_->write_event(calendar(), resource("u@x", "", "Mine"), bare, false, kNoCancel);
    ASSERT_FALSE(unguarded);
    EXPECT_EQ(unguarded.error().kind(), ProviderErrorKind::Conflict);
    EXPECT_EQ(sets().size(), 2u);
}

TEST_F(CalendarWritesTest, DeletionsAreGuardedAndAGoneEventIsAlreadyDeleted) {
    auto written = provider_->write_event(calendar(), resource("d@x"), std::nullopt, false, kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    RemoteRef bare = *written;
    bare.remote_rev.reset();
    auto unguarded = provider_->delete_event(bare, false, kNoCancel);
    ASSERT_FALSE(unguarded);
    EXPECT_EQ(unguarded.error().kind(), ProviderErrorKind::Conflict);

    ASSERT_TRUE(provider_->delete_event(*written, true, kNoCancel));
    EXPECT_FALSE(calendars_.event(std::string(kOwn), written->remote_id));
    const JsonValue destroy = sets().back();
    EXPECT_EQ(*destroy.find("destroy"), JsonValue(JsonValue::Array{JsonValue(written->remote_id)}));
    EXPECT_EQ(*destroy.find("sendSchedulingMessages"), JsonValue(true));
    ASSERT_NE(destroy.find("ifInState"), nullptr);

    const auto sent = sets().size();
    EXPECT_TRUE(provider_->delete_event(*written, false, kNoCancel));
    EXPECT_EQ(sets().size(), sent);

    // An answer that does not confirm the deletion.
    auto other = provider_->write_event(calendar(), resource("d2@x"), std::nullopt, false, kNoCancel);
    ASSERT_TRUE(other);
    server_.on_method("CalendarEvent/set", [](const JsonValue&) {
        return json(R"({"oldState":"1","newState":"1","destroyed":[]})");
    });
    auto unconfirmed = provider_->delete_event(*other, false, kNoCancel);
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(),
              ProviderError(ProviderError::Protocol{texts::kCalendarDeletionNotAcknowledged}));
}

TEST_F(CalendarWritesTest, ImportsKeepTheUidAndFindWhatIsAlreadyThere) {
    const auto before = server_.request_count();
    auto mismatch = provider_->import_event(calendar(), resource("i@x"), "other@x", kNoCancel);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), ProviderError(ProviderError::Protocol{texts::kCalendarImportUidMismatch}));
    EXPECT_EQ(server_.request_count(), before);

    auto imported = provider_->import_event(calendar(), resource("i@x"), "i@x", kNoCancel);
    ASSERT_TRUE(imported) << error_text(imported.error());
    EXPECT_TRUE(imported->stored());
    EXPECT_EQ(*sets().back().find("sendSchedulingMessages"), JsonValue(false));
    auto existing = provider_->import_event(calendar(), resource("i@x", "", "Different text"), "i@x", kNoCancel);
    ASSERT_TRUE(existing) << error_text(existing.error());
    EXPECT_FALSE(existing->stored());
    EXPECT_EQ(existing->remote(), imported->remote());
    EXPECT_EQ(sets().size(), 1u);
}

TEST_F(CalendarWritesTest, AStoreNeedsTheEventsOwnRevisionAndRecognisesAStoreThatHappened) {
    auto written = provider_->write_event(calendar(), resource("s@x"), std::nullopt, false, kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    const auto before = server_.request_count();
    RemoteRef tagged = *written;
    tagged.remote_rev = "\"3-abc\"";
    auto foreign = provider_->store_calendar_object(calendar(), tagged, resource("s@x", "", "New"), kNoCancel);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), ProviderErrorKind::Conflict);
    EXPECT_EQ(server_.request_count(), before);

    auto stored = provider_->store_calendar_object(calendar(), *written, resource("s@x", "", "New"), kNoCancel);
    ASSERT_TRUE(stored) << error_text(stored.error());
    ASSERT_TRUE(*stored);
    EXPECT_EQ(*calendars_.event(std::string(kOwn), written->remote_id)->find("title"), JsonValue("New"));
    EXPECT_EQ(*sets().back().find("sendSchedulingMessages"), JsonValue(false));
    // Its answer lost, the store is repeated with the old revision: the server holds that appointment already. The
    // server's event and the caller's text are compared as the event objects both convert to, so that what the
    // server adds or orders its own way (ids, defaults) does not count as another appointment.
    const auto sent = sets().size();
    auto repeated = provider_->store_calendar_object(calendar(), *written, resource("s@x", "", "New"), kNoCancel);
    ASSERT_TRUE(repeated) << error_text(repeated.error());
    EXPECT_EQ(**repeated, **stored);
    EXPECT_EQ(sets().size(), sent);
}

// A weekly meeting in Berlin with an exception, a moved occurrence with its own attendee answer, an alarm and
// participants.
const std::string kSeries =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:weekly-sync@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20260105T100000\r\nDURATION:PT1H\r\nSUMMARY:Weekly sync\r\n"
    "DESCRIPTION:Agenda in the shared folder\r\nLOCATION:Room 4\r\nSEQUENCE:2\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=10\r\nEXDATE;TZID=Europe/Berlin:20260119T100000\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Ann;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bo;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:bo@example.com\r\n"
    "ATTENDEE;CN=Cy;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:cy@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Weekly sync\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:weekly-sync@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
    "RECURRENCE-ID;TZID=Europe/Berlin:20260112T100000\r\nDTSTART;TZID=Europe/Berlin:20260112T140000\r\n"
    "DURATION:PT1H30M\r\nSUMMARY:Weekly sync (afternoon)\r\nLOCATION:Room 7\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Ann;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bo;ROLE=REQ-PARTICIPANT;PARTSTAT=DECLINED:mailto:bo@example.com\r\n"
    "ATTENDEE;CN=Cy;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:cy@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT30M\r\nDESCRIPTION:Weekly sync\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

JsonValue meaning(std::string_view ical) {
    auto event = jmap_calendar_import_check(ical);
    EXPECT_TRUE(event) << error_text(event.error());
    return event.value_or(JsonValue());
}

void replace(std::string& text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(CalendarRoundTrip, ASeriesWrittenHereAndChangedByAnotherClientComesBackIntact) {
    FakeJmapServer server;
    FakeJmapCalendars calendars(server);
    auto here = signed_in_provider(server, LocalId{1});
    auto there = signed_in_provider(server, LocalId{2});
    const auto range = window("2026-01-01T00:00:00Z", "2026-04-01T00:00:00Z");
    const RemoteRef here_calendar{LocalId{1}, "cal1", std::nullopt};
    const RemoteRef there_calendar{LocalId{2}, "cal1", std::nullopt};

    auto written = here->write_event(here_calendar, kSeries, std::nullopt, false, kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    auto here_first = here->sync_events(here_calendar, std::nullopt, range, kNoCancel);
    ASSERT_TRUE(here_first) << error_text(here_first.error());
    ASSERT_EQ(here_first->created.size(), 1u);
    EXPECT_EQ(here_first->created[0].remote.remote_rev, written->remote_rev);

    // The other client reads the same appointment: every property, both occurrences' alarms and answers.
    auto there_first = there->sync_events(there_calendar, std::nullopt, range, kNoCancel);
    ASSERT_TRUE(there_first) << error_text(there_first.error());
    ASSERT_EQ(there_first->created.size(), 1u);
    const auto& seen = there_first->created[0];
    EXPECT_EQ(seen.uid, "weekly-sync@example.com");
    EXPECT_EQ(meaning(seen.body), meaning(kSeries));
    std::string unfolded = seen.body;
    for (std::size_t at; (at = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(at, 3);
    for (auto line : {"RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO", "EXDATE;TZID=Europe/Berlin:20260119T100000",
                      "RECURRENCE-ID;TZID=Europe/Berlin:20260112T100000", "TRIGGER:-PT30M", "PARTSTAT=DECLINED",
                      "mailto:cy@example.com", "DTSTART;TZID=Europe/Berlin:20260105T100000"}) {
        EXPECT_NE(unfolded.find(line), std::string::npos) << line << "\n" << seen.body;
    }

    // There, Cy accepts the moved occurrence, a fourth person joins the series and its alarm moves.
    std::string changed = seen.body;
    const auto second_vevent = changed.find("RECURRENCE-ID");
    ASSERT_NE(second_vevent, std::string::npos);
    std::string head = changed.substr(0, second_vevent);
    std::string tail = changed.substr(second_vevent);
    replace(tail, "PARTSTAT=NEEDS-ACTION", "PARTSTAT=ACCEPTED");
    replace(head, "TRIGGER:-PT15M", "TRIGGER:-PT10M");
    replace(head, "SUMMARY:Weekly sync", "SUMMARY:Weekly sync (team)");
    changed = head + tail;
    auto there_written = there->write_event(there_calendar, changed, seen.remote, false, kNoCancel);
    ASSERT_TRUE(there_written) << error_text(there_written.error());

    auto here_next = here->sync_events(here_calendar, here_first->checkpoint, range, kNoCancel);
    ASSERT_TRUE(here_next) << error_text(here_next.error());
    ASSERT_EQ(here_next->updated.size(), 1u);
    EXPECT_TRUE(here_next->created.empty() && here_next->removed.empty());
    const auto& back = here_next->updated[0];
    EXPECT_EQ(back.remote.remote_id, written->remote_id);
    EXPECT_EQ(back.remote.remote_rev, there_written->remote_rev);
    EXPECT_EQ(meaning(back.body), meaning(changed));
    EXPECT_NE(meaning(back.body), meaning(kSeries));
    EXPECT_NE(back.body.find("SUMMARY:Weekly sync (team)"), std::string::npos);
    EXPECT_NE(back.body.find("TRIGGER:-PT10M"), std::string::npos);
}

}  // namespace calendar_writes_test
}  // namespace quillpost::jmap
