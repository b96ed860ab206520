/*
 * Checks the calendar event commands by creating appointments through events.upsert and then
 * reading, listing, editing and deleting them with the id and revision from the answers. Small
 * helpers build the argument JSON as text, so a case can leave out or distort one member at a
 * time. A revision is carried along as raw JSON from one answer into the next request, and a stale
 * one must be refused. Changes on a server account also leave a queued operation and a wake-up in
 * the fixture's sync double, which tests empty by taking the wakes before they count new ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_provider.hpp"
#include "pim_fixture.hpp"
#include "quillpost/contracts/model/account_kind.hpp"

namespace quillpost::ipc {
namespace event_commands_test {

using contracts::AccountKind;
using contracts::LocalId;
using testing::at;
using testing::core_error;
using testing::id_text;
using testing::json_of;
using testing::kNull;
using testing::refuses_argument;
using testing::size_of;
using testing::text_at;
using testing::unsupported_error;
using testing::zero_revision;

// An appointment as the editor sends it; `extra` adds members (with a leading comma).
std::string draft(LocalId calendar, std::string_view title, std::string_view start, std::string_view end,
                  std::string_view extra = R"(,"creation_token":"token-0123456789abcdef")") {
    // The default extra is a creation token, which a new appointment must have. A caller that
    // passes its own extra replaces that token, so it has to bring another one for a creation,
    // while an edit must have none.
    return R"({"calendar_id":")" + id_text(calendar) + R"(","title":")" + std::string(title) +
           R"(","description":"","location":"","start":")" + std::string(start) + R"(","end":")" + std::string(end) +
           R"(","all_day":false,"attendees":[],"reminders":[],"status":"Confirmed","transparency":"Busy",)"
           R"("attachments":[])" +
           std::string(extra) + "}";
}

std::string upsert(const std::string& event, bool invites = false) {
    // The event is put in as it is, so it must already be a whole JSON value.
    return R"({"event":)" + event + R"(,"sendInvites":)" + (invites ? "true" : "false") + "}";
}

// An empty ids text leaves the member out altogether, whereas "[]" sends an empty list. The
// command answers these two differently, so they must not be mixed up.
std::string range(std::string_view from, std::string_view to, std::string_view ids = "") {
    std::string args = R"({"from":")" + std::string(from) + R"(","to":")" + std::string(to) + "\"";
    if (!ids.empty()) args += R"(,"calendarIds":)" + std::string(ids);
    return args + "}";
}

// The id is put in quotes here but the revision is not, because it is a JSON list. Without a
// recurrence identity the member is left out, which asks for the whole event to go.
std::string delete_args(const std::string& id, const std::string& revision, bool notify = false,
                        std::string_view recurrence_id = "") {
    std::string args =
        R"({"id":")" + id + R"(","expectedRevision":)" + revision + R"(,"notify":)" + (notify ? "true" : "false");
    if (!recurrence_id.empty()) args += R"(,"recurrenceId":")" + std::string(recurrence_id) + "\"";
    return args + "}";
}

// An appointment is created, read back, edited under its revision, listed in its range and deleted; a stale
// revision changes nothing, and the Local Folders account asks for no synchronisation.
TEST(EventCommands, CreatedEditedAndDeletedEventsReadBackRight) {
    testing::PimFixture f;
    const LocalId calendar = f.local_calendar();
    const auto created = f.value(
        "events.upsert", upsert(draft(calendar, "Planning", "2026-01-06T10:00:00+01:00", "2026-01-06T10:30:00+01:00")));
    const std::string id = text_at(created, {"event", "id"});
    EXPECT_EQ(text_at(created, {"event", "title"}), "Planning");
    // The editor sent 10:00 at an offset of one hour, and the answer gives the same moment in UTC:
    // 10:00 less one hour is 09:00.
    EXPECT_EQ(text_at(created, {"event", "start"}), "2026-01-06T09:00:00Z");
    EXPECT_EQ(text_at(created, {"event", "calendar_id"}), id_text(calendar));
    // A revision is a list of 32 entries. Shorter ones are refused as arguments further down.
    EXPECT_EQ(size_of(at(created, {"revision"})), 32u);
    // Kept as JSON text so that it can go into later requests unchanged.
    const std::string first_revision = json_of(at(created, {"revision"}));

    const auto read = f.value("events.get", R"({"id":")" + id + R"("})");
    // Reading gives the same text as the save did, revision included, so a page may edit from
    // either answer.
    EXPECT_EQ(json_of(read), json_of(created));

    // The edit quotes the revision; the answer carries a new one.
    const std::string edit = draft(calendar, "Planning (moved)", "2026-01-07T09:00:00Z", "2026-01-07T10:00:00Z",
                                   R"(,"id":")" + id + R"(","expected_revision":)" + first_revision);
    // The edit holds an id and a revision but no creation token. Its text is kept for the second
    // try below.
    const auto edited = f.value("events.upsert", upsert(edit));
    EXPECT_EQ(text_at(edited, {"event", "id"}), id);
    EXPECT_EQ(text_at(edited, {"event", "title"}), "Planning (moved)");
    // The edit must bring a new revision, or the stale requests that follow would pass as current
    // ones.
    const std::string second_revision = json_of(at(edited, {"revision"}));
    EXPECT_NE(second_revision, first_revision);
    EXPECT_EQ(json_of(f.value("events.get", R"({"id":")" + id + R"("})")), json_of(edited));

    // The same edit again is refused on its stale revision.
    const Answer stale_edit = f.call("events.upsert", upsert(edit));
    EXPECT_FALSE(stale_edit.resolved);
    EXPECT_NE(stale_edit.json.find(R"("code":"Conflict")"), std::string::npos) << stale_edit.json;

    // The range covers the new day only. The day of the original start is asked for a few lines
    // down and must be empty, so the edit moved the appointment and left no copy behind.
    auto rows = f.value("events.range", range("2026-01-07T00:00:00Z", "2026-01-08T00:00:00Z"));
    ASSERT_EQ(size_of(rows), 1u);
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "event", "id"}), id);
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "start"}), "2026-01-07T09:00:00Z");
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "end"}), "2026-01-07T10:00:00Z");
    // An appointment that does not repeat has no occurrence to name, so this is null.
    EXPECT_TRUE(at(rows, {std::size_t{0}, "recurrence_id"}).is_null());
    EXPECT_EQ(size_of(f.value("events.range", range("2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z"))), 0u);

    // The first revision was right until the edit and is now refused for deletions too.
    EXPECT_EQ(f.call("events.delete", delete_args(id, first_revision)),
              core_error("Conflict", "Event changed in another editor; reload before deleting"));
    // The revision is current here, so what stands in the way is the notification, which the local
    // account cannot send. The appointment must outlive this refusal.
    EXPECT_EQ(f.call("events.delete", delete_args(id, second_revision, true)),
              unsupported_error("Calendar cancellation notifications for this account"));
    EXPECT_EQ(f.call("events.get", R"({"id":")" + id + R"("})").resolved, true) << "refusals change nothing";
    EXPECT_EQ(f.call("events.delete", delete_args(id, second_revision)), kNull);
    EXPECT_EQ(f.call("events.get", R"({"id":")" + id + R"("})"), core_error("NotFound", "Item not found"));
    // A repeated deletion is an error, since the event can no longer be found.
    EXPECT_EQ(f.call("events.delete", delete_args(id, second_revision)), core_error("NotFound", "Item not found"));
    EXPECT_EQ(size_of(f.value("events.range", range("2026-01-07T00:00:00Z", "2026-01-08T00:00:00Z"))), 0u);
    // Looks back over the whole test: neither the creation, the edit nor the deletion asked for a
    // synchronisation.
    EXPECT_TRUE(f.sync->taken_wakes().empty());
}

// Deleting one occurrence keeps the series; deleting without a recurrence identity removes every occurrence.
TEST(EventCommands, DeletingOneOccurrenceKeepsTheSeries) {
    testing::PimFixture f;
    const LocalId calendar = f.local_calendar();
    // The rule gives three daily occurrences, on 6, 7 and 8 January at 09:00.
    const auto created =
        f.value("events.upsert",
                upsert(draft(calendar, "Stand-up", "2026-01-06T09:00:00Z", "2026-01-06T09:15:00Z",
                             R"(,"creation_token":"token-0123456789abcdef","recurrence":{"rrule":"FREQ=DAILY;COUNT=3",)"
                             R"("rdates":[],"exdates":[]})")));
    const std::string id = text_at(created, {"event", "id"});
    auto rows = f.value("events.range", range("2026-01-05T00:00:00Z", "2026-01-10T00:00:00Z"));
    ASSERT_EQ(size_of(rows), 3u);
    EXPECT_EQ(text_at(rows, {std::size_t{1}, "start"}), "2026-01-07T09:00:00Z");
    // The identity is taken from the listed row and not put together by hand, so the deletion
    // names the occurrence just as the server side wrote it.
    const std::string second = text_at(rows, {std::size_t{1}, "recurrence_id"});
    ASSERT_FALSE(second.empty());

    // The revision belongs to the series even though only one occurrence goes.
    EXPECT_EQ(f.call("events.delete", delete_args(id, json_of(at(created, {"revision"})), false, second)), kNull);
    rows = f.value("events.range", range("2026-01-05T00:00:00Z", "2026-01-10T00:00:00Z"));
    ASSERT_EQ(size_of(rows), 2u);
    // The 6th and the 8th remain and the gap is not filled: the count of three still includes the
    // deleted day.
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "start"}), "2026-01-06T09:00:00Z");
    EXPECT_EQ(text_at(rows, {std::size_t{1}, "start"}), "2026-01-08T09:00:00Z");

    // The series is read again because the deletion of the 7th came after the revision from its
    // creation. A deletion without an identity needs the current one.
    const auto series = f.value("events.get", R"({"id":")" + id + R"("})");
    EXPECT_EQ(f.call("events.delete", delete_args(id, json_of(at(series, {"revision"})))), kNull);
    EXPECT_EQ(size_of(f.value("events.range", range("2026-01-05T00:00:00Z", "2026-01-10T00:00:00Z"))), 0u);
}

// A server appointment's deletion is stored, then its account is asked to synchronise; a refused request changes
// nothing about the stored deletion.
TEST(EventCommands, DeletingAServerAppointmentWakesItsAccount) {
    // The account has to be given the calendar capability before a calendar is added under it.
    testing::PimFixture f;
    contracts::CapabilitySet capabilities;
    capabilities.calendar = true;
    const LocalId account = f.add_account(contracts::AccountKind::ExchangeEws, "me@example.org", capabilities);
    const LocalId calendar = f.add_calendar(account, "Calendar", true);
    const auto created =
        f.value("events.upsert", upsert(draft(calendar, "Review", "2026-01-06T10:00:00Z", "2026-01-06T11:00:00Z")));
    const std::string id = text_at(created, {"event", "id"});
    // The server has the appointment.
    f.execute("UPDATE local_ops SET state='done'");
    // Together with the update above, this puts the store in the state it has once the server
    // holds the appointment: no operation open, and a remote id present. The deletion then has
    // something to remove on the server.
    f.execute("UPDATE events SET remote_id='srv-1',remote_rev='r1'");
    (void)f.sync->taken_wakes();

    // An all-zero revision has the right length, so it is read without complaint and fails only in
    // the comparison with the stored one.
    EXPECT_EQ(f.call("events.delete", delete_args(id, zero_revision())),
              core_error("Conflict", "Event changed in another editor; reload before deleting"));
    EXPECT_TRUE(f.sync->taken_wakes().empty()) << "a refused deletion wakes nothing";
    // From here on the double turns down wake-ups for this account. The deletion must still be
    // answered as done, because it is stored before the wake-up is tried.
    f.sync->refuse.emplace(account, contracts::protocol_core_error("Removed on another device"));
    EXPECT_EQ(f.call("events.delete", delete_args(id, json_of(at(created, {"revision"})))), kNull);
    // The double records the request even though it refuses it, so this shows that the account was
    // asked exactly once.
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    // The server deletion waits for the account's synchronisation.
    EXPECT_EQ(f.number("SELECT count(*) FROM local_ops WHERE account_id=?1 AND state!='done'", {account}), 1);
}

TEST(EventCommands, UpsertRefusalsCarryTheirTexts) {
    testing::PimFixture f;
    const LocalId calendar = f.local_calendar();
    const std::string start = "2026-01-06T09:00:00Z";
    const std::string end = "2026-01-06T10:00:00Z";
    // Several cases share one answer, so a missing token and one of a wrong form are not told
    // apart.
    const Answer token =
        core_error("Protocol", "A new appointment requires a fresh creation token of 16 through 256 bytes");
    const Answer existing = core_error("Protocol", "Existing appointments require a revision and no creation token");
    const Answer https = core_error("Protocol", "Meeting links require HTTPS without embedded credentials");
    // One zero and 31 more make 32, the length of a real revision. The cases that use it are
    // therefore refused by the rules for new and existing appointments and not for a malformed
    // argument.
    std::string zeros = "[0";
    for (int i = 1; i < 32; ++i) zeros += ",0";
    zeros += "]";
    struct Case {
        std::string extra;
        Answer expected;
    };
    // The tokens of 15 and 257 bytes lie just outside the limits. The one with a tab has 19 bytes,
    // so its length is fine and the control character is what fails. The next cases mix the marks
    // of a new and an existing appointment, and the last ones have a link without HTTPS, with a
    // user name in it, or that is no address.
    const Case cases[] = {
        {"", token},
        {R"(,"creation_token":"fifteen-bytes!!")", token},
        {R"(,"creation_token":")" + std::string(257, 'a') + "\"", token},
        {R"(,"creation_token":"tab\there-0123456789")", token},
        {R"(,"id":"1")", existing},
        {R"(,"id":"1","expected_revision":)" + zeros + R"(,"creation_token":"token-0123456789abcdef")", existing},
        {R"(,"expected_revision":)" + zeros,
         core_error("Protocol", "Create the appointment before editing a revision or occurrence")},
        {R"(,"creation_token":"token-0123456789abcdef","recurrence_id":"20260106T090000Z")",
         core_error("Protocol", "Create the appointment before editing a revision or occurrence")},
        {R"(,"creation_token":"token-0123456789abcdef","meet":{"provider":"Other","url":"http://meet.example/x","room_id":null})",
         https},
        {R"(,"creation_token":"token-0123456789abcdef","meet":{"provider":"Other","url":"https://ann@meet.example/x","room_id":null})",
         https},
        {R"(,"creation_token":"token-0123456789abcdef","meet":{"provider":"Other","url":"no link","room_id":null})",
         core_error("Protocol", "Invalid meeting link")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call("events.upsert", upsert(draft(calendar, "T", start, end, c.extra))), c.expected) << c.extra;
    // The draft itself is valid, so only the wish to send invitations is refused.
    EXPECT_EQ(f.call("events.upsert", upsert(draft(calendar, "T", start, end), true)),
              unsupported_error("Calendar invitations for this account"));

    // 16 and 256 bytes are accepted.
    for (const std::string& accepted : {std::string(16, 'b'), std::string(256, 'c')}) {
        // Each round has its own token, so the second save makes another appointment. These are
        // the two ends of the allowed length.
        const Answer saved = f.call(
            "events.upsert", upsert(draft(calendar, "T", start, end, R"(,"creation_token":")" + accepted + "\"")));
        EXPECT_TRUE(saved.resolved) << saved.json;
    }
    // Only the two accepted drafts are stored; a refusal above that had left a row behind would
    // raise this count.
    EXPECT_EQ(f.number("SELECT count(*) FROM events"), 2);

    struct Refused {
        std::string args;
        std::string key;
    };
    // These fail while the arguments are read, and the error names the argument at fault. A fault
    // deep inside the event, such as a start without an offset or an unknown status, is reported
    // under "event" and not under the inner member.
    const Refused refused[] = {
        {R"({"sendInvites":false})", "event"},
        {R"({"event":)" + draft(calendar, "T", start, end) + "}", "sendInvites"},
        {R"({"event":{"calendar_id":"1"},"sendInvites":false})", "event"},
        {upsert(draft(calendar, "T", "2026-01-06T09:00:00", end)), "event"},
        {upsert(draft(calendar, "T", start, end, R"(,"status":"Maybe")")), "event"},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(refuses_argument(f.call("events.upsert", c.args), c.key, "events.upsert"));
}

TEST(EventCommands, RangeLimitsAndCalendarChoice) {
    testing::PimFixture f;
    const LocalId shown = f.local_calendar();
    // Belongs to the same local account as the other calendar, so only its being hidden sets it
    // apart in the ranges below.
    const LocalId hidden = f.add_calendar(f.core->local_account_id(), "Hidden", false, false);
    // "B" is saved before "A" on purpose: both start at the same time, so ordering by event id and
    // ordering by title give opposite results.
    ASSERT_TRUE(f.call("events.upsert", upsert(draft(shown, "B", "2026-01-06T09:00:00Z", "2026-01-06T10:00:00Z",
                                                     R"(,"creation_token":"token-shown-0000000001")")))
                    .resolved);
    ASSERT_TRUE(f.call("events.upsert", upsert(draft(hidden, "A", "2026-01-06T09:00:00Z", "2026-01-06T10:00:00Z",
                                                     R"(,"creation_token":"token-hidden-000000001")")))
                    .resolved);
    const Answer span = core_error("Protocol", "Select a calendar range of at most 366 days");
    // Repeats one id 257 times. The limit counts the entries of the list, so duplicates are not
    // folded together first.
    std::string many = "[";
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "\"" + id_text(shown) + "\"";
    many += "]";
    struct Case {
        std::string args;
        Answer expected;
    };
    // The second range looks an hour long but is empty, as 01:00 at one hour's offset is midnight
    // UTC. The fourth is one second over: 366 days from 1 January 2026 end on 2 January 2027 at
    // midnight. An unknown calendar is an error, while an empty list chooses none and answers with
    // no rows.
    const Case cases[] = {
        {range("2026-01-06T00:00:00Z", "2026-01-06T00:00:00Z"), span},
        {range("2026-01-06T01:00:00+01:00", "2026-01-06T00:00:00Z"), span},
        {range("2026-01-07T00:00:00Z", "2026-01-06T00:00:00Z"), span},
        {range("2026-01-01T00:00:00Z", "2027-01-02T00:00:01Z"), span},
        {range("2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", many),
         core_error("Protocol", "Select at most 256 calendars")},
        {range("2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", R"(["9999"])"),
         core_error("NotFound", "Item not found")},
        {range("2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z", "[]"), Answer{true, "[]"}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call("events.range", c.args), c.expected) << c.args;

    // Exactly 366 days pass; only visible calendars without a list; a named hidden calendar with one.
    auto rows = f.value("events.range", range("2026-01-01T00:00:00Z", "2027-01-02T00:00:00Z"));
    ASSERT_EQ(size_of(rows), 1u);
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "event", "title"}), "B");
    // With the offset taken off this is 09:00 to 10:00 UTC, the exact span of both appointments,
    // so an event that fills the range from edge to edge is listed.
    rows = f.value("events.range", range("2026-01-06T10:00:00+01:00", "2026-01-06T11:00:00+01:00",
                                         "[\"" + id_text(shown) + "\",\"" + id_text(hidden) + "\"]"));
    ASSERT_EQ(size_of(rows), 2u);
    // Same start: by event id.
    EXPECT_EQ(text_at(rows, {std::size_t{0}, "event", "title"}), "B");
    EXPECT_EQ(text_at(rows, {std::size_t{1}, "event", "title"}), "A");
    // A null list means no list, so the hidden calendar stays out and one row is left. Compare the
    // empty list above, which gives none.
    EXPECT_EQ(size_of(f.value("events.range",
                              R"({"from":"2026-01-06T00:00:00Z","to":"2026-01-07T00:00:00Z","calendarIds":null})")),
              1u);

    struct Refused {
        std::string args;
        std::string key;
    };
    // Times need an offset and must be text. One bad id, here a negative one, spoils the whole
    // list, even beside a good one.
    const Refused refused[] = {
        {R"({"to":"2026-01-07T00:00:00Z"})", "from"},
        {R"({"from":"2026-01-06T00:00:00","to":"2026-01-07T00:00:00Z"})", "from"},
        {R"({"from":"2026-01-06T00:00:00Z","to":5})", "to"},
        {range("2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z", R"(["1","-2"])"), "calendarIds"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refuses_argument(f.call("events.range", c.args), c.key, "events.range"));
    EXPECT_TRUE(refuses_argument(f.call("events.get", R"({"id":"abc"})"), "id", "events.get"));
    // Two entries are no revision. This is refused while reading the arguments, so it does not
    // turn into a conflict with a stored event.
    EXPECT_TRUE(refuses_argument(f.call("events.delete", R"({"id":"1","expectedRevision":[1,2],"notify":false})"),
                                 "expectedRevision", "events.delete"));
    // Two things are wrong here, an empty revision and no notify member. The error names the
    // revision, so changing the order in which arguments are read would change this answer.
    EXPECT_TRUE(refuses_argument(f.call("events.delete", R"({"id":"1","expectedRevision":[]})"), "expectedRevision",
                                 "events.delete"));
}

// A server account: the change is queued and its synchronisation woken; a refused wake-up does not undo it.
TEST(EventCommands, ServerAccountChangesWakeItsSynchronisation) {
    testing::PimFixture f;
    contracts::CapabilitySet capabilities;
    capabilities.calendar = true;
    const LocalId account = f.add_account(AccountKind::ExchangeEws, "me@example.org", capabilities);
    const LocalId calendar = f.add_calendar(account, "Calendar", true);
    const auto created =
        f.value("events.upsert", upsert(draft(calendar, "Review", "2026-01-06T09:00:00Z", "2026-01-06T10:00:00Z")));
    // One wake-up for the creation. Taking it also empties the record, so the later check sees the
    // deletion's wake-up alone.
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    // The server took the creation.
    f.execute("UPDATE local_ops SET state='done'");
    // The appointment gets a remote id and its creation counts as done, so the deletion is one
    // that concerns the server.
    f.execute("UPDATE events SET remote_id='srv-1',remote_rev='r1'");
    f.sync->refuse.emplace(account, contracts::protocol_core_error("Removed on another device"));
    EXPECT_EQ(
        f.call("events.delete", delete_args(text_at(created, {"event", "id"}), json_of(at(created, {"revision"})))),
        kNull);
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    // The appointment has left the range although no synchronisation has run and the wake-up was
    // refused: the page sees the deletion at once.
    EXPECT_EQ(size_of(f.value("events.range", range("2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z"))), 0u);
}

}  // namespace event_commands_test
}  // namespace quillpost::ipc
