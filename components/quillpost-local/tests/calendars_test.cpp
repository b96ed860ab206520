/*
 * Exercises the calendar side of the local provider over a real store: listing, window
 * synchronization, writing, importing, exporting and deleting events. The fixture's helpers write
 * an event and take one sync step, and tests pass the checkpoint of one step into the next to see
 * just the difference. References returned by a write are kept and compared later, because an
 * event must keep its reference when its text is replaced. Some tests also read the event record
 * from the store, to check fields that the provider's answers do not carry.
 */
#include <gtest/gtest.h>

#include "local_subject.hpp"
#include "texts.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::local::testing {
namespace calendars_test {

using contracts::DateRange;
using contracts::ProviderError;
using contracts::ResourceDelta;
using contracts::testing::contract_event;

// Both texts must be valid RFC 3339 times, since the parse results are dereferenced without a
// check.
DateRange range(const char* from, const char* to) {
    return DateRange{*contracts::parse_rfc3339(from), *contracts::parse_rfc3339(to)};
}

// Builds a single event whose start and end are given in the compact UTC form, such as
// 20260105T000000Z, so that tests can place it exactly on the edge of a window.
std::string event_between(std::string_view uid, std::string_view start, std::string_view end) {
    std::string e = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Planner 4.2//EN\r\nBEGIN:VEVENT\r\nUID:";
    e += uid;
    e += "\r\nDTSTAMP:20251215T080000Z\r\nDTSTART:";
    e += start;
    e += "\r\nDTEND:";
    e += end;
    e += "\r\nSUMMARY:Edge\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    return e;
}

class CalendarsTest : public LocalProviderTest {
  protected:
    RemoteRef calendar() { return subject_.calendar(); }
    // Writes to the default calendar without telling attendees, as asking for that would be
    // refused. A failure is recorded and an empty reference returned, so the test runs on; the
    // error message is built only when the check fails.
    RemoteRef write(std::string_view text, std::optional<RemoteRef> existing = std::nullopt) {
        auto written = provider().write_event(calendar(), text, existing, false, none_);
        EXPECT_TRUE(written.has_value()) << contracts::provider_error_message(written.error());
        return written.value_or(RemoteRef{});
    }
    // Takes one sync step. Without a checkpoint the window is enumerated in full and its events
    // arrive as created; with one, the answer is the difference from the snapshot that the
    // checkpoint names.
    ResourceDelta step(const DateRange& window, const std::optional<std::string>& checkpoint = std::nullopt) {
        auto delta = provider().sync_events(calendar(), checkpoint, window, none_);
        EXPECT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
        return delta.value_or(ResourceDelta{});
    }
    // Keeps the order of the changes, so comparing the result with a list also checks the order in
    // which events are reported.
    static std::vector<std::string> ids(const std::vector<contracts::ResourceChange>& changes) {
        std::vector<std::string> out;
        for (const auto& c : changes) out.push_back(c.remote.remote_id);
        return out;
    }
};

TEST_F(CalendarsTest, ListsTheDefaultCalendar) {
    const auto calendars = provider().list_calendars(none_);
    ASSERT_TRUE(calendars.has_value());
    ASSERT_EQ(calendars->size(), 1u);
    // The default calendar has a fixed word as its remote id, unlike events, whose ids are row
    // numbers.
    EXPECT_EQ((*calendars)[0].remote, ref("calendar"));
    EXPECT_EQ((*calendars)[0].name, "Calendar");
    EXPECT_TRUE((*calendars)[0].is_default);
    EXPECT_TRUE((*calendars)[0].can_write);
}

TEST_F(CalendarsTest, EnumeratesTheWindowAndEveryRecurringEvent) {
    // This event ends at the very instant the window starts and is still reported, while the next
    // one starts at the instant the window ends and is not.
    const auto ending = write(event_between("ends-at-start@example.com", "20260104T230000Z", "20260105T000000Z"));
    write(event_between("starts-at-end@example.com", "20260112T000000Z", "20260112T010000Z"));
    // A weekly series that began a year before the window; its VTIMEZONE's yearly rules are not its own.
    const auto series = write(read_fixture("weekly_standup_with_override.ics"));
    // A single event far outside the window, whose text carries a time zone with yearly rules.
    write(read_fixture("review_with_timezone.ics"));
    const auto window = range("2026-01-05T00:00:00Z", "2026-01-12T00:00:00Z");

    const auto first = step(window);
    // The series comes first although it was written after the other event, so the order is not
    // that of writing. The two events missing here are the one starting at the window's end and
    // the one far outside.
    EXPECT_EQ(ids(first.created), (std::vector<std::string>{series.remote_id, ending.remote_id}));
    EXPECT_TRUE(first.updated.empty() && first.removed.empty());
    EXPECT_EQ(first.created[0].uid, "standup-7c1f0e2a@example.com");
    EXPECT_EQ(first.created[0].body, read_fixture("weekly_standup_with_override.ics"));

    const auto quiet = step(window, first.checkpoint);
    EXPECT_TRUE(quiet.created.empty() && quiet.updated.empty() && quiet.removed.empty());
    // An unchanged calendar must give back the same checkpoint, so a caller can tell from the
    // checkpoint alone that nothing happened.
    EXPECT_EQ(quiet.checkpoint, first.checkpoint);

    // A checkpoint belongs to its window.
    const auto shifted = range("2026-01-05T00:00:01Z", "2026-01-12T00:00:00Z");
    EXPECT_EQ(provider().sync_events(calendar(), first.checkpoint, shifted, none_),
              std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_EQ(step(shifted).created.size(), 1u);  // the series only

    ASSERT_TRUE(provider().delete_event(ending, false, none_).has_value());
    // The checkpoint from the first step still works after the later steps, because taking a step
    // does not use up the checkpoint it was given.
    EXPECT_EQ(step(window, first.checkpoint).removed, std::vector<std::string>{ending.remote_id});
}

TEST_F(CalendarsTest, OneObjectIsOneEventNamedByItsPrincipalComponent) {
    const std::string text = read_fixture("weekly_standup_with_override.ics");
    const auto series = write(text);
    // The remote id of an event is its row id as text, so it can be turned back into a key for
    // reading the store directly.
    const auto id = contracts::parse_local_id(series.remote_id);
    ASSERT_TRUE(id.has_value());
    const auto event = store::calendar::get_event_record(store(), *id);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->uid, "standup-7c1f0e2a@example.com");
    // The fixture holds a series and an override under one UID. The record must describe the
    // series: an override would carry a recurrence id.
    EXPECT_FALSE(event->recurrence_id.has_value());
    EXPECT_EQ(event->title, "Team stand-up");
    const auto exported = provider().export_event(series, none_);
    ASSERT_TRUE(exported.has_value());
    // Events come back byte for byte as they were written, unlike contacts, which are rewritten on
    // the way in.
    EXPECT_EQ(*exported, text);
    EXPECT_EQ(provider().fetch_event(series, none_), exported);

    // Written again without naming it, the same UID replaces it.
    const std::string renamed = [&] {
        std::string t = text;
        // 23 is the length of the replaced line: 8 for the property name and colon, 13 for the
        // title and 2 for the line end. A wrong length would damage the following line. Only the
        // first match changes.
        t.replace(t.find("SUMMARY:Team stand-up\r\n"), 23, "SUMMARY:Daily sync\r\n");
        return t;
    }();
    EXPECT_EQ(write(renamed), series);
    EXPECT_EQ(provider().export_event(series, none_), renamed);

    // An override alone is an event of its own.
    const std::string override_only =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example Corp//Planner 4.2//EN\r\nBEGIN:VEVENT\r\n"
        "UID:solo-override@example.com\r\nRECURRENCE-ID:20260105T090000Z\r\nDTSTAMP:20251215T080000Z\r\n"
        "DTSTART:20260105T100000Z\r\nDTEND:20260105T110000Z\r\nSUMMARY:Moved\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto solo = write(override_only);
    const auto solo_event = store::calendar::get_event_record(store(), *contracts::parse_local_id(solo.remote_id));
    ASSERT_TRUE(solo_event.has_value());
    // With no series beside it, the override becomes the principal component, so its recurrence id
    // is kept on the record.
    EXPECT_TRUE(solo_event->recurrence_id.has_value());

    const std::string two_uids =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//x//y//EN\r\n"
        "BEGIN:VEVENT\r\nUID:a@example.com\r\nDTSTAMP:20251215T080000Z\r\nDTSTART:20260105T100000Z\r\n"
        "DTEND:20260105T110000Z\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:b@example.com\r\nDTSTAMP:20251215T080000Z\r\n"
        "DTSTART:20260106T100000Z\r\nDTEND:20260106T110000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    EXPECT_EQ(provider().write_event(calendar(), two_uids, std::nullopt, false, none_),
              std::unexpected(contracts::protocol_error(kOneEventUidPerItem)));
}

TEST_F(CalendarsTest, NamingAnEventChecksItIsTheOneTheTextDescribes) {
    const auto planning = write(contract_event("planning@example.com", "Planning"));
    const auto review = write(contract_event("review@example.com", "Review"));
    // The reference names the planning event but the text carries the review UID. Accepting it
    // would give one event the identity of another, so the answer is Conflict.
    EXPECT_EQ(
        provider().write_event(calendar(), contract_event("review@example.com", "Review 2"), planning, false, none_),
        std::unexpected(ProviderError(ProviderError::Conflict{})));
    EXPECT_EQ(write(contract_event("planning@example.com", "Planning 2"), planning), planning);

    // An import never overwrites: for a UID already held it reports the existing event, and the
    // export below shows that the text is still the old one. A plain write with the same UID would
    // replace it.
    EXPECT_EQ(provider().import_event(calendar(), contract_event("review@example.com", "Other text"),
                                      "review@example.com", none_),
              contracts::ImportOutcome(contracts::ImportExisting{review}));
    EXPECT_EQ(provider().export_event(review, none_), contract_event("review@example.com", "Review"));
    EXPECT_EQ(provider().import_event(calendar(), contract_event("new@example.com", "New"), "other@example.com", none_),
              std::unexpected(contracts::protocol_error(kEventUidMismatch)));
    EXPECT_EQ(provider().write_event(ref("no-such-calendar"), contract_event("x@example.com", "X"), std::nullopt, false,
                                     none_),
              std::unexpected(ProviderError(ProviderError::NotFound{})));

    ASSERT_TRUE(provider().delete_event(review, false, none_).has_value());
    // Deleting is not idempotent; the second call reports NotFound for the reference that has just
    // been removed.
    EXPECT_EQ(provider().delete_event(review, false, none_), std::unexpected(ProviderError(ProviderError::NotFound{})));
}

TEST_F(CalendarsTest, OnlyPlainRowIdsNameEventsAndContacts) {
    const auto event = write(contract_event("ids@example.com", "Ids"));
    const auto card = provider().write_contact(subject_.address_book(),
                                               "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ids-card\r\nFN:Ids\r\nEND:VCARD\r\n",
                                               std::nullopt, none_);
    ASSERT_TRUE(card.has_value());
    // Each entry breaks one rule for a row id: it must not be empty, signed, zero, followed by a
    // blank, or too large. The last has twenty digits, while the largest signed 64-bit integer has
    // nineteen.
    const std::vector<std::string> refused{"",  "+" + event.remote_id, "-" + event.remote_id,
                                           "0", event.remote_id + " ", "99999999999999999999"};
    for (const auto& bad : refused) {
        EXPECT_EQ(provider().export_event(ref(bad), none_), std::unexpected(ProviderError(ProviderError::NotFound{})))
            << bad;
        EXPECT_EQ(provider().export_contact(ref(bad), none_), std::unexpected(ProviderError(ProviderError::NotFound{})))
            << bad;
    }
    // Leading zeros are accepted because they do not change the number: with row 7, the id 007
    // still names row 7.
    EXPECT_TRUE(provider().export_event(ref("00" + event.remote_id), none_).has_value());
    EXPECT_TRUE(provider().export_contact(ref("00" + card->remote_id), none_).has_value());
    // The row id exists, so this failure comes from the account in the reference, and it is Auth
    // rather than NotFound.
    EXPECT_EQ(provider().export_event(foreign(event.remote_id), none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
}

}  // namespace calendars_test
}  // namespace quillpost::local::testing
