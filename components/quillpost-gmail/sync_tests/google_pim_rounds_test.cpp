// The sync engine's calendar, contacts and tasks phases over a Google account against the fake, into a real store:
// items keep their local row from one round to the next (matched by remote id), a change on Google updates its row,
// a deletion removes it, and an item Google serves that cannot be read is reported while the rest synchronises,
// its stored copy kept, also through a complete listing. A local item whose upload lost its answer meets Google's
// copy of its UID without a second row.

#include <gtest/gtest.h>

#include <chrono>

#include "gmail_mailbox.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "readers.hpp"
#include "store_rows.hpp"
#include "support.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace pim_rounds_test {

using namespace sync::testing;
using contracts::JsonValue;

// Text that does not parse fails the test and shows the text, yet the call still returns a default
// value, so the lines after it run on.
JsonValue pim_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

// Each test builds a fresh fixture: its own fake Google, its own temporary store, and one account.
// Within a test, state_ and steps_ stay the same from round to round, so what one round left
// behind is there for the next round and for the checks.
class GooglePimRounds : public ::testing::Test {
  protected:
    // A failed ASSERT here ends the setup, and GoogleTest then skips the test body, which is why
    // the tests use store_ and provider_ without checking them.
    void SetUp() override {
        fake_.accept_token("token-1");
        ASSERT_TRUE(store_);
        account_ = sync_testing::add_gmail_account(*store_);
        auto provider = sync_testing::gmail_provider_on_fake(fake_, store_, account_, pacing_, true);
        ASSERT_TRUE(provider);
        provider_ = std::move(*provider);
    }

    enum class Phase { Calendars, Contacts, Tasks };
    // Runs one phase on its own and waits for its result. The context is built anew for each call
    // but points at the fixture's state_, which is how expect_reported can read the warnings
    // afterwards.
    sync::SyncResult<void> round(Phase phase) {
        sync::RoundContext context{worker_,  provider_,
                                   account_, publisher_,
                                   state_,   sync::ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        switch (phase) {
            case Phase::Calendars:
                return await_on(runtime_, steps_.sync_calendars(context));
            case Phase::Contacts:
                return await_on(runtime_, steps_.sync_contacts(context));
            case Phase::Tasks:
                return await_on(runtime_, steps_.sync_tasks(context));
        }
        // Every enumerator returns inside the switch; this line only gives the function a value on
        // the path after it.
        return {};
    }
    // Sends the changes queued in the store to the provider. An answer lost on the way makes the
    // result an error, which the last test relies on.
    sync::SyncResult<std::uint64_t> replay() {
        sync::RoundContext context{worker_,  provider_,
                                   account_, publisher_,
                                   state_,   sync::ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        return await_on(runtime_, steps_.outbound_replay(context, 100));
    }

    // The one value the query answers (0 or "" when none).
    std::int64_t number(const std::string& sql) {
        // The two ways to get no value stay apart: a query without a row is a success and answers
        // 0, while a failed query fails the test and answers -1, which is neither a count nor a
        // row id that a test expects.
        auto got = store::read_with(*store_, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_optional_row(store::query_value<std::int64_t>(db, sql, {}));
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return value->value_or(0);
        });
        EXPECT_TRUE(got) << sql;
        return got.value_or(-1);
    }
    // Same as number() for text: no row gives an empty string, a failed query gives "<error>" so
    // that it cannot pass for an empty column.
    std::string text(const std::string& sql) {
        auto got = store::read_with(*store_, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto value = store::query_optional_row(store::query_value<std::string>(db, sql, {}));
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return value->value_or("");
        });
        EXPECT_TRUE(got) << sql;
        return got.value_or("<error>");
    }
    // Answers 0 when no row has the uid, so two equal ids show a kept row only together with the
    // row counts checked beside them. The table and uid are pasted into the SQL as they are and
    // must hold no quote.
    std::int64_t row_of(const std::string& table, const std::string& uid) {
        return number("SELECT id FROM " + table + " WHERE uid='" + uid + "'");
    }
    // Clears the token in every row of the table, so the next round has no point to continue from
    // and must take the complete listing. The table needs a sync_token column, as calendars,
    // addressbooks and task_lists have.
    void forget_checkpoints(const std::string& table) {
        write_row(*store_, "UPDATE " + table + " SET sync_token=NULL");
    }

    // The round succeeded and left one warning that names the collection and the reason of the item it could not
    // read; the item's stored copy is the test's to check.
    void expect_reported(const sync::SyncResult<void>& done, std::string_view collection, std::string_view reason) {
        // These assertions leave only this helper: after a failure the calling test goes on with
        // its next line, and left_out keeps its entries.
        ASSERT_TRUE(done) << sync::sync_store_error_text(done.error()).english();
        // Exactly one entry also means that the items around the unreadable one raised no warning
        // of their own.
        ASSERT_EQ(state_.left_out.size(), 1u);
        const std::string warning = state_.left_out.front().english();
        EXPECT_NE(warning.find(collection), std::string::npos) << warning;
        EXPECT_NE(warning.find(reason), std::string::npos) << warning;
        // Emptied so that a second call in the same test counts the warning of its own round and
        // not this one again.
        state_.left_out.clear();
    }

    fakes::FakeGoogleApi fake_;
    TempDir dir_;
    // A store that does not open becomes null here and is caught in SetUp. The order of the
    // members matters: the directory must exist before the store opens in it, and as members are
    // destroyed in reverse, the store member goes before the directory.
    std::shared_ptr<store::Store> store_ = store::open_store(dir_.path()).value_or(nullptr);
    contracts::LocalId account_;
    test_support::InstantPacingClock pacing_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    Runtime runtime_;
    // Takes both store_ and the pool of runtime_, so it has to be declared after them.
    store::StorageWorker worker_{store_, runtime_.pool.get_executor()};
    // A fixed starting time that no test moves, so the timers built on it do not depend on how
    // long a test takes.
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
    sync::StatusSender sender_{sync::plain_status(contracts::LocalId(1), sync::texts::kStateSyncing)};
    sync::StatusPublisher publisher_{sender_};
    // Shared by all rounds of a test; its left_out list is where a round puts the warnings about
    // items it could not read.
    sync::RoundState state_;
    sync::RoundSteps steps_;
};

TEST_F(GooglePimRounds, CalendarEventsUpdateInPlaceAndOneThatCannotBeReadKeepsItsStoredCopy) {
    fake_.add_calendar("work@example.com", "Work", true, "Europe/Berlin");
    // The fake's id for the series is kept because the moved occurrence below has to name it as
    // its parent.
    const auto standup = fake_.add_event("work@example.com", pim_json(R"({
        "summary": "Standup", "iCalUID": "standup@example.com",
        "start": {"dateTime": "2024-10-07T09:00:00+02:00", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-10-07T09:15:00+02:00", "timeZone": "Europe/Berlin"},
        "recurrence": ["RRULE:FREQ=WEEKLY;BYDAY=MO"],
        "reminders": {"useDefault": false, "overrides": [{"method": "popup", "minutes": 10}]}})"));
    // One occurrence of the series, moved from 09:00 to 11:00. It is an event of its own at Google
    // but shares the series' iCalUID. The raw string is split so that the id of the series can be
    // put in.
    fake_.add_event("work@example.com", pim_json(R"({
        "summary": "Standup, later", "iCalUID": "standup@example.com", "recurringEventId": ")" +
                                                 standup + R"(",
        "originalStartTime": {"dateTime": "2024-10-14T09:00:00+02:00", "timeZone": "Europe/Berlin"},
        "start": {"dateTime": "2024-10-14T11:00:00+02:00", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-10-14T11:15:00+02:00", "timeZone": "Europe/Berlin"}})"));
    const auto lunch = fake_.add_event("work@example.com", pim_json(R"({
        "summary": "Lunch", "iCalUID": "lunch@example.com",
        "start": {"dateTime": "2024-10-08T12:00:00Z"}, "end": {"dateTime": "2024-10-08T13:00:00Z"}})"));
    // 01:30 UTC on this date is 03:30 in Berlin, at UTC+2. That local time occurs once, so the
    // first round can read and store the series.
    const auto night = fake_.add_event("work@example.com", pim_json(R"({
        "summary": "Night shift", "iCalUID": "night@example.com",
        "start": {"dateTime": "2024-10-20T01:30:00Z", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-10-20T02:30:00Z", "timeZone": "Europe/Berlin"},
        "recurrence": ["RRULE:FREQ=WEEKLY"]})"));

    // Must succeed, since every later check compares with the rows this round stored.
    ASSERT_TRUE(round(Phase::Calendars)) << "first round";
    // Four events were added but three rows are stored: the moved occurrence belongs to its series
    // and gets no row.
    EXPECT_EQ(number("SELECT count(*) FROM events"), 3);
    const auto standup_row = row_of("events", "standup@example.com");
    const auto night_row = row_of("events", "night@example.com");
    // The hash stands for the whole stored body: if it is the same after the next round, nothing
    // of the unreadable change got into the stored copy.
    const auto night_body = text("SELECT hex(ical_blob_hash) FROM events WHERE uid='night@example.com'");
    EXPECT_EQ(text("SELECT rrule FROM events WHERE uid='standup@example.com'"), "FREQ=WEEKLY;BYDAY=MO");

    // On Google: the series renamed, the lunch deleted, the night shift moved to 02:30 on the night the clocks go
    // back, in the second pass of that hour (no local time names it), and an event added.
    fake_.change_event("work@example.com", standup, pim_json(R"({"summary": "Daily standup"})"));
    // Google reports a deleted event as one with the status "cancelled", so this is how the
    // deletion shows up in a listing of changes.
    fake_.change_event("work@example.com", lunch, pim_json(R"({"status": "cancelled"})"));
    // Berlin goes from UTC+2 to UTC+1 at 01:00 UTC that night, so 00:30 UTC and 01:30 UTC both
    // read 02:30 there. The event starts at the later of the two.
    fake_.change_event("work@example.com", night, pim_json(R"({
        "start": {"dateTime": "2024-10-27T01:30:00Z", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2024-10-27T02:30:00Z", "timeZone": "Europe/Berlin"}})"));
    // A date without a time makes an all-day event. Google's end date is exclusive, so this one
    // covers the 9th only.
    fake_.add_event("work@example.com", pim_json(R"({
        "summary": "Review", "iCalUID": "review@example.com",
        "start": {"date": "2024-10-09"}, "end": {"date": "2024-10-10"}})"));

    // The round as a whole succeeds although one series was left out, and the changes around it
    // are applied.
    expect_reported(round(Phase::Calendars), "Work", "daylight-saving overlap");
    // Three rows less the lunch plus the review is three again, so the count alone would not show
    // a change; the lines below check each event by its uid.
    EXPECT_EQ(number("SELECT count(*) FROM events"), 3);
    EXPECT_EQ(row_of("events", "standup@example.com"), standup_row);
    EXPECT_EQ(text("SELECT title FROM events WHERE uid='standup@example.com'"), "Daily standup");
    EXPECT_EQ(number("SELECT count(*) FROM events WHERE uid='lunch@example.com'"), 0);
    EXPECT_EQ(row_of("events", "night@example.com"), night_row);
    EXPECT_EQ(text("SELECT hex(ical_blob_hash) FROM events WHERE uid='night@example.com'"), night_body);
    EXPECT_EQ(number("SELECT all_day FROM events WHERE uid='review@example.com'"), 1);

    // Read again in full: the unreadable series is still listed, so its stored copy stays.
    forget_checkpoints("calendars");
    // The warning comes again because the series is still unreadable. A complete listing is the
    // harder case for its row, since rows that the listing lacks are the ones to remove.
    expect_reported(round(Phase::Calendars), "Work", "daylight-saving overlap");
    EXPECT_EQ(number("SELECT count(*) FROM events"), 3);
    EXPECT_EQ(row_of("events", "night@example.com"), night_row);
    EXPECT_EQ(row_of("events", "standup@example.com"), standup_row);
}

TEST_F(GooglePimRounds, ContactsUpdateInPlaceAndOneWithoutANameKeepsItsStoredCopy) {
    const auto ann = fake_.add_person(pim_json(R"({
        "names": [{"givenName": "Ann", "familyName": "Smith"}],
        "emailAddresses": [{"value": "ann@example.com", "type": "work"}, {"value": "ann@home.example", "type": "home"}],
        "phoneNumbers": [{"value": "+1 555 0100", "type": "mobile"}]})"));
    const auto bob = fake_.add_person(pim_json(R"({"names": [{"givenName": "Bob"}]})"));
    // The phone number matters: it leaves Cy with something to be listed for once the name is
    // gone.
    const auto cy = fake_.add_person(pim_json(R"({"names": [{"givenName": "Cy"}],
        "phoneNumbers": [{"value": "+1 555 0199", "type": "home"}]})"));

    ASSERT_TRUE(round(Phase::Contacts)) << "first round";
    EXPECT_EQ(number("SELECT count(*) FROM contacts"), 3);
    // The uid in the store is the person's id at Google with "@google" added. The rows are looked
    // up by it because the names change during the test.
    const auto ann_row = row_of("contacts", ann + "@google");
    const auto cy_row = row_of("contacts", cy + "@google");
    // Compared as text, so the order of the addresses and of the keys counts as well as the
    // values.
    EXPECT_EQ(text("SELECT emails_json FROM contacts WHERE id=" + std::to_string(ann_row)),
              R"([{"label":"work","value":"ann@example.com"},{"label":"home","value":"ann@home.example"}])");

    // On Google: Ann married, Bob deleted, Cy's name removed (a contact kept for its number only), Dee added.
    fake_.change_person(ann, pim_json(R"({"names": [{"givenName": "Ann", "familyName": "Lee"}]})"));
    // Read from the fake just before the deletion, because the request has to carry the person's
    // current etag.
    const auto bob_person = fake_.person(bob);
    ASSERT_TRUE(bob_person);
    // The deletion goes straight to Google through the provider and bypasses the store, so Bob's
    // local row is still there until the next round learns of it.
    ASSERT_TRUE(provider_->contacts()->delete_contact(
        contracts::RemoteRef{account_, bob, *bob_person->find("etag")->if_string()}, {}));
    // Takes away the names and leaves the phone number: the person is still served, but a contact
    // cannot be made without a formatted name.
    fake_.change_person(cy, pim_json(R"({"names": null})"));
    fake_.add_person(pim_json(R"({"names": [{"givenName": "Dee"}]})"));

    expect_reported(round(Phase::Contacts), "Google Contacts", "Contact formatted name is required");
    // Bob goes and Dee comes, so the total stays at three.
    EXPECT_EQ(number("SELECT count(*) FROM contacts"), 3);
    EXPECT_EQ(row_of("contacts", ann + "@google"), ann_row);
    EXPECT_EQ(text("SELECT display_name FROM contacts WHERE id=" + std::to_string(ann_row)), "Ann Lee");
    EXPECT_EQ(number("SELECT count(*) FROM contacts WHERE uid='" + bob + "@google'"), 0);
    EXPECT_EQ(row_of("contacts", cy + "@google"), cy_row);
    // The old name is still there, which shows that the person without a name did not overwrite
    // the stored contact.
    EXPECT_EQ(text("SELECT display_name FROM contacts WHERE id=" + std::to_string(cy_row)), "Cy");
    EXPECT_EQ(number("SELECT count(*) FROM contacts WHERE display_name='Dee'"), 1);

    forget_checkpoints("addressbooks");
    // In the complete listing Cy is again served but unreadable, and must not be taken for a
    // deleted contact.
    expect_reported(round(Phase::Contacts), "Google Contacts", "Contact formatted name is required");
    EXPECT_EQ(number("SELECT count(*) FROM contacts"), 3);
    EXPECT_EQ(row_of("contacts", cy + "@google"), cy_row);
    EXPECT_EQ(row_of("contacts", ann + "@google"), ann_row);
}

TEST_F(GooglePimRounds, TasksUpdateInPlaceAndOneThatCannotBeReadKeepsItsStoredCopy) {
    const auto list = fake_.add_task_list("Errands");
    // Google Tasks gives the due date as a full timestamp, of which the store's due_sort keeps the
    // date alone, "2024-05-01".
    const auto milk = fake_.add_task(list, pim_json(R"({"title": "Milk", "due": "2024-05-01T00:00:00.000Z"})"));
    const auto post = fake_.add_task(list, pim_json(R"({"title": "Post", "status": "completed"})"));
    const auto call = fake_.add_task(list, pim_json(R"({"title": "Call the bank"})"));

    ASSERT_TRUE(round(Phase::Tasks)) << "first round";
    EXPECT_EQ(number("SELECT count(*) FROM tasks"), 3);
    // Titles serve to find the rows here, which works because neither of these two tasks is
    // renamed during the test.
    const auto milk_row = number("SELECT id FROM tasks WHERE title='Milk'");
    const auto call_row = number("SELECT id FROM tasks WHERE title='Call the bank'");
    EXPECT_EQ(text("SELECT due_sort FROM tasks WHERE id=" + std::to_string(milk_row)), "2024-05-01");

    // On Google: the milk done, the post deleted, the call answered with a due date that is no date, and a task
    // added.
    fake_.change_task(list, milk, pim_json(R"({"status": "completed"})"));
    const auto post_task = fake_.task(list, post);
    ASSERT_TRUE(post_task);
    // A task is addressed by its list and its own id together, so the remote id is the pair of
    // both written as JSON. As with a contact, the current etag goes with it and the store is not
    // told.
    ASSERT_TRUE(provider_->tasks()->delete_task(
        contracts::RemoteRef{account_, json_string_pair(list, post), *post_task->find("etag")->if_string()}, {}));
    fake_.change_task(list, call, pim_json(R"({"due": "some day"})"), false);
    fake_.add_task(list, pim_json(R"({"title": "Water the plants"})"));

    // One malformed date costs only its own task: the completed, deleted and added tasks of the
    // same list are checked below as applied.
    expect_reported(round(Phase::Tasks), "Errands", "Invalid Google task date");
    EXPECT_EQ(number("SELECT count(*) FROM tasks"), 3);
    EXPECT_EQ(number("SELECT id FROM tasks WHERE title='Milk'"), milk_row);
    // The column holds the status as a JSON string, so the quotes are part of the stored text.
    EXPECT_EQ(text("SELECT status FROM tasks WHERE id=" + std::to_string(milk_row)), "\"Completed\"");
    EXPECT_EQ(number("SELECT count(*) FROM tasks WHERE title='Post'"), 0);
    EXPECT_EQ(number("SELECT id FROM tasks WHERE title='Call the bank'"), call_row);
    EXPECT_EQ(number("SELECT count(*) FROM tasks WHERE title='Water the plants'"), 1);

    forget_checkpoints("task_lists");
    // The bank task is still in the complete listing, though unreadable, so its row has to survive
    // with the same id.
    expect_reported(round(Phase::Tasks), "Errands", "Invalid Google task date");
    EXPECT_EQ(number("SELECT count(*) FROM tasks"), 3);
    EXPECT_EQ(number("SELECT id FROM tasks WHERE title='Call the bank'"), call_row);
    EXPECT_EQ(number("SELECT id FROM tasks WHERE title='Milk'"), milk_row);
}

// A contact and an event made here, whose uploads reached Google but whose answers were lost, and whose changes were
// then given up: Google's copies of their UIDs are not stored as second items (nor does the contacts phase fail on
// the book holding the UID twice).
TEST_F(GooglePimRounds, AnUploadWhoseAnswerWasLostIsNotStoredTwice) {
    fake_.add_calendar("work@example.com", "Work", true, "Europe/Berlin");
    // These first rounds create the local calendar and address book that the new items are saved
    // into.
    ASSERT_TRUE(round(Phase::Calendars));
    ASSERT_TRUE(round(Phase::Contacts));
    // Neither query names a collection, so both rest on the store holding a single book and a
    // single calendar.
    const auto book = number("SELECT id FROM addressbooks");
    const auto calendar = number("SELECT id FROM calendars");

    // The UID is a local one, without the "@google" ending of contacts that came from Google. With
    // the answer lost, the store never learns the remote id either, so the UID is what the two
    // copies have in common.
    const std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:grace\r\nFN:Grace Hopper\r\nEND:VCARD\r\n";
    auto parsed = vcard::parse_vcard(card);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(store::contacts::save_contact(*store_, contracts::LocalId(book), *parsed, card, {}));
    const std::string event =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VEVENT\r\nUID:party@example.com\r\n"
        "DTSTAMP:20241001T000000Z\r\nDTSTART:20241012T180000Z\r\nDTEND:20241012T220000Z\r\nSUMMARY:Party\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // The zone given makes no difference to the times here, as they are all written in UTC.
    auto normalized = ical::normalize_event_ical(event, ical::Zone::utc());
    ASSERT_TRUE(normalized);
    ASSERT_TRUE(store::calendar::save_event(*store_, contracts::LocalId(calendar), std::nullopt,
                                            store::calendar::snapshot_of_event(normalized->events.front()), event, true,
                                            false));

    // Each upload is carried out and its answer lost; the change is then set aside (as when its attempts run out).
    fake_.fail_after_write("POST", "people:createContact", fakes::FakeGoogleAfterWrite::DroppedConnection);
    // The fake creates the person and then drops the connection, so the replay reports a failure
    // for a write that did take place.
    ASSERT_FALSE(replay());
    ASSERT_EQ(fake_.person_names().size(), 1U);
    // With the contact's change out of the queue, the next replay reaches the event instead of
    // uploading the contact a second time. The kind is stored as a JSON string, hence the inner
    // quotes.
    write_row(*store_, "UPDATE local_ops SET state='failed' WHERE kind='\"UpsertContact\"'");
    fake_.fail_after_write("POST", "/events", fakes::FakeGoogleAfterWrite::DroppedConnection);
    // This failure comes from the event's upload, which was still queued after the first replay.
    ASSERT_FALSE(replay());
    ASSERT_EQ(fake_.event_ids("work@example.com").size(), 1U);
    // Needs no filter, as the contact's change is already marked failed and the event's is the one
    // that remains.
    write_row(*store_, "UPDATE local_ops SET state='failed'");

    {
        auto done = round(Phase::Contacts);
        ASSERT_TRUE(done) << sync::sync_store_error_text(done.error());
    }
    ASSERT_TRUE(round(Phase::Calendars));
    // Counted by the UID given here, so 1 means both that the local contact is still there and
    // that Google's copy did not become a second row.
    EXPECT_EQ(number("SELECT count(*) FROM contacts WHERE uid='urn:uuid:grace'"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM events WHERE uid='party@example.com'"), 1);
}

}  // namespace pim_rounds_test
}  // namespace quillpost::gmail
