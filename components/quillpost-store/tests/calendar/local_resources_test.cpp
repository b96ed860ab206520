/*
 * Imports single events and contacts as named resources of a local account and checks the rows,
 * body references and change notices that result. The name a resource gets is its row id in
 * decimal, so the tests turn remote_id back into a number to read the record through the event and
 * contact stores. The import mode can demand a certain row or keep the one already there. Refused
 * imports must leave row and reference counts as they were. The last test covers the order and the
 * size limit of address book pages.
 */
#include "quillpost/store/local_resources.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/contacts/contact_records.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace local_resources_test {

// Opens the file in binary mode so that line endings stay as they are on disk; the same bytes
// serve as the key for the reference counts. A file that cannot be opened gives an empty string
// here, not an error.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUILLPOST_STORE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LocalResourcesTest : public CalendarFixture {
  protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        account_ = add_account("local");
        calendar_ = add_calendar(account_);
        run("INSERT INTO addressbooks(account_id,name) VALUES(?1,'Contacts')", {account_});
        // The id is read right after the insert, before another insert can take its place.
        book_ = last_id();
    }
    // This wrapper and import_contact pass a calendar or book together with the account that owns
    // it. Tests of a mismatch call the import functions directly.
    std::expected<ResourceImport, StoreError> import_event(const calendar::EventSnapshot& snapshot,
                                                           const std::string& body, ResourceImportMode mode = {}) {
        return import_event_resource(store(), LocalId(calendar_), LocalId(account_), snapshot, body, mode);
    }
    std::expected<ResourceImport, StoreError> import_contact(const vcard::ParsedVCard& card, const std::string& body,
                                                             ResourceImportMode mode = {}) {
        return import_contact_resource(store(), LocalId(book_), LocalId(account_), card, body, mode);
    }
    std::int64_t account_ = 0;
    std::int64_t calendar_ = 0;
    std::int64_t book_ = 0;
};

TEST_F(LocalResourcesTest, AMasterAndItsMovedOccurrenceAreResourcesOfTheirOwn) {
    const std::string body = fixture("google_weekly_with_moved_occurrence.ics");
    auto parsed = ical::normalize_event_ical(body, ical::Zone::utc());
    ASSERT_TRUE(parsed);
    // Both components share one UID and one body. They differ in recurrence_id, which is what
    // keeps the second import from replacing the first row.
    ASSERT_EQ(parsed->events.size(), 2u);
    const auto master = calendar::snapshot_of_event(parsed->events[0]);
    const auto moved = calendar::snapshot_of_event(parsed->events[1]);
    EXPECT_EQ(master.rrule, "FREQ=WEEKLY;BYDAY=TU");
    ASSERT_TRUE(moved.recurrence_id.has_value());
    EXPECT_FALSE(moved.rrule.has_value());  // a single occurrence is no series, whatever the expander makes of it

    // The subscription has to exist before the first import, or the two notices counted below
    // would be missed.
    auto receiver = subscribe_store_changes(store());
    auto first = import_event(master, body);
    ASSERT_TRUE(first) << to_string(first.error());
    auto second = import_event(moved, body);
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_NE(first->remote.remote_id, second->remote.remote_id);
    EXPECT_FALSE(first->kept);
    EXPECT_EQ(first->remote.account_id.value(), account_);
    EXPECT_EQ(value("SELECT count(*) FROM events"), 2);
    EXPECT_EQ(refcount(body), 2);  // one per row
    // Draining also resets the count: the check at the end of this test sees just what came after
    // this point.
    EXPECT_EQ(drain(receiver).size(), 2u);

    // The rows carry the invitation's details and split the series for editing.
    auto stored = calendar::get_event_record(store(), LocalId(std::stoll(first->remote.remote_id)));
    ASSERT_TRUE(stored) << to_string(stored.error());
    EXPECT_EQ(stored->remote.remote_id, first->remote.remote_id);
    EXPECT_EQ(stored->title, "Planning");
    ASSERT_TRUE(stored->organizer.has_value());
    EXPECT_EQ(stored->organizer->email, "mara.lind@example.com");
    EXPECT_EQ(stored->my_partstat, contracts::PartStat::NeedsAction);
    // The base is current and the master fits the body, so the refusal is about the series: its
    // moved occurrence lives in a second row that holds the same body, and rewriting one row would
    // leave the other behind.
    EXPECT_EQ(calendar::save_event(store(), LocalId(calendar_), calendar::EventBase{stored->id, stored->ical_blob_ref},
                                   master, body, true, false)
                  .error()
                  .text(),
              "Editing a series split across event records");

    // The master again replaces its row under the same name; with keep-existing nothing changes.
    auto again = import_event(master, body, {.expected_id = stored->id});
    // expected_id names the row that already has this UID, so the import replaces it in place. It
    // gives back one reference and takes one, which leaves the total at 2.
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ(again->remote, first->remote);
    EXPECT_EQ(refcount(body), 2);
    auto kept = import_event(master, body, {.keep_existing = true});
    ASSERT_TRUE(kept) << to_string(kept.error());
    EXPECT_TRUE(kept->kept);
    EXPECT_EQ(kept->remote, first->remote);
    EXPECT_EQ(refcount(body), 2);
    EXPECT_EQ(drain(receiver).size(), 1u);  // only the replacement
}

TEST_F(LocalResourcesTest, EventImportsAreRefusedWithoutWritingAnything) {
    const std::string body = vevent_body("r1");
    const auto snapshot = snapshot_of("r1");
    // No event has this UID yet, so asking for row 44 must fail and not create a new row.
    auto unknown = import_event(snapshot, body, {.expected_id = LocalId(44)});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "Event UID does not match the existing event");

    auto created = import_event(snapshot, body);
    ASSERT_TRUE(created);
    // Now the UID exists, but under another id than 44. The body differs from the stored one so
    // that a leaked reference would show up in the last check of this test.
    auto other = import_event(snapshot, vevent_body("r1", "LOCATION:x\r\n"), {.expected_id = LocalId(44)});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "Event UID does not match the existing event");

    // Another account's calendar, and a server account's calendar.
    const auto foreign = add_calendar(add_account("local"));
    // Both accounts are local, but the calendar belongs to the second one while the first is
    // named.
    EXPECT_EQ(import_event_resource(store(), LocalId(foreign), LocalId(account_), snapshot, body, {}).error().kind(),
              StoreErrorKind::Forbidden);
    const auto server_account = add_account("ews");
    const auto server = add_calendar(server_account, "cal");
    // Calendar and account match here; what refuses the import is that the account has a server.
    EXPECT_EQ(import_event_resource(store(), LocalId(server), LocalId(server_account), snapshot, body, {})
                  .error()
                  .text(),
              "Remote calendar writes require durable synchronization");
    EXPECT_EQ(value("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(refcount(body), 1);
    EXPECT_EQ(refcount(vevent_body("r1", "LOCATION:x\r\n")), 0);
}

TEST_F(LocalResourcesTest, ContactsAreStoredByUidAndDeletedOnce) {
    const std::string body = fixture("iphone_contact.vcf");
    auto card = vcard::parse_vcard(body);
    ASSERT_TRUE(card);

    auto created = import_contact(*card, body);
    ASSERT_TRUE(created) << to_string(created.error());
    const LocalId id(std::stoll(created->remote.remote_id));
    auto stored = contacts::get_contact_record(store(), id);
    ASSERT_TRUE(stored) << to_string(stored.error());
    EXPECT_EQ(stored->display_name, "Chidi Okafor");
    EXPECT_EQ(stored->emails.size(), 2u);
    EXPECT_EQ(stored->emails.at(0).value, "chidi.okafor@northwind.example");
    EXPECT_EQ(stored->remote.remote_id, id.to_string());

    // A stale server identity is overwritten by the resource name; the same body keeps one reference.
    run("UPDATE contacts SET remote_id='stale'");
    auto replaced = import_contact(*card, body, {.expected_id = id});
    ASSERT_TRUE(replaced) << to_string(replaced.error());
    EXPECT_EQ(contacts::get_contact_record(store(), id)->remote.remote_id, id.to_string());
    EXPECT_EQ(refcount(body), 1);
    // The UID leads to the row with this id, so demanding the next id is a conflict even though
    // the card itself is unchanged.
    EXPECT_EQ(import_contact(*card, body, {.expected_id = LocalId(id.value() + 1)}).error().text(),
              "Contact UID does not match the existing contact");

    // Only a local address book of the named account takes resources.
    const auto server_account = add_account("ews");
    run("INSERT INTO addressbooks(account_id,name,remote_id) VALUES(?1,'Server','b')", {server_account});
    const auto server_book = last_id();
    // The first pair is consistent but belongs to a server account; the second names a local book
    // under an account that does not own it. Each has to fail for its own reason, with the same
    // error kind.
    for (const auto& [book, account] : {std::pair{server_book, server_account}, std::pair{book_, server_account}}) {
        EXPECT_EQ(import_contact_resource(store(), LocalId(book), LocalId(account), *card, body, {}).error().kind(),
                  StoreErrorKind::Forbidden);
    }
    EXPECT_EQ(refcount(body), 1);

    ASSERT_TRUE(delete_contact_resource(store(), id));
    EXPECT_EQ(refcount(body), 0);
    // The second delete must not release the body again: the count stays at 0 and does not fall
    // below it.
    EXPECT_EQ(delete_contact_resource(store(), id).error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(refcount(body), 0);

    // The deleted contact's id is not handed out again.
    auto next = import_contact(*card, body);
    ASSERT_TRUE(next) << to_string(next.error());
    // A plain SQLite rowid would start again at 1 once the table is empty. A client still holding
    // the old resource name would then reach a different contact.
    EXPECT_GT(std::stoll(next->remote.remote_id), id.value());
}

TEST_F(LocalResourcesTest, AddressBookPagesSortByNameAndStopAtFiveHundred) {
    auto card = store_blob(store(), std::string_view("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:x\r\nEND:VCARD\r\n"));
    ASSERT_TRUE(card);
    run("INSERT INTO contacts(addressbook_id,uid,display_name,vcard_blob_hash) VALUES(?1,'b','Bea',?2),"
        "(?1,'n',NULL,?2),(?1,'a','Al',?2)",
        {book_, *card});
    // The arguments after the book are the offset and the page size. The contact without a display
    // name comes first, then Al, then Bea, whatever the order of insertion.
    auto page = contacts::page_addressbook_contacts(store(), LocalId(book_), 0, 10);
    ASSERT_TRUE(page) << to_string(page.error());
    std::vector<std::string> uids;
    for (const auto& contact : *page) uids.push_back(contact.uid);
    EXPECT_EQ(uids, (std::vector<std::string>{"n", "a", "b"}));
    // Skipping 2 of the 3 contacts leaves one, although ten were asked for.
    EXPECT_EQ(contacts::page_addressbook_contacts(store(), LocalId(book_), 2, 10)->size(), 1u);

    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) INSERT INTO "
        "contacts(addressbook_id,uid,display_name,vcard_blob_hash) SELECT ?1,'c'||i,'C'||i,?2 FROM n",
        {book_, *card});
    // The recursive query adds 600 contacts to the 3 above. Of these 603, a request for 1000 gets
    // 500.
    EXPECT_EQ(contacts::page_addressbook_contacts(store(), LocalId(book_), 0, 1000)->size(), 500u);
}

}  // namespace local_resources_test
}  // namespace quillpost::store::testing
