/*
 * Saves, lists and deletes contacts through the store, then checks the rows, the queued server
 * operations and the reference counts of the stored card texts. A save takes the parsed card and
 * its raw text together with a target: an empty target creates, while one with an id and a
 * fingerprint updates the contact only if that fingerprint is of the text stored now. The uid acts
 * as the creation token, so the tests reuse it on purpose to repeat or contradict an earlier
 * creation.
 */
#include "quillpost/store/contacts/contact_records.hpp"

#include <gtest/gtest.h>

#include "../mail/mail_support.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace contact_records_test {

using contacts::ContactSaveTarget;

class ContactRecordsTest : public StoreFixture {
  protected:
    // The remote id is derived from the account, so two books of one account would share it; the
    // tests give each book an account of its own.
    std::int64_t add_addressbook(std::int64_t account, bool can_write = true) {
        run("INSERT INTO addressbooks(account_id,name,remote_id,can_write) VALUES(?1,'Contacts',?2,?3)",
            {account, "book-" + std::to_string(account), can_write});
        return last_id();
    }
    // Nothing ties this card to the text from body(), so callers pass the same uid and name to
    // both. The address exists only here, as body() writes none.
    static vcard::ParsedVCard card(const std::string& uid, const std::string& name, const std::string& email) {
        vcard::ParsedVCard parsed;
        parsed.uid = uid;
        parsed.display_name = name;
        parsed.emails = {contracts::Labelled{"work", email}};
        return parsed;
    }
    // Equal arguments give equal bytes and so the same fingerprint, which is what the repeated
    // saves and the reference counts rely on.
    static std::string body(const std::string& uid, const std::string& name) {
        return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEND:VCARD\r\n";
    }
    // Gives 0 both for a text without a blob row and for a row counted down to 0, so an expected 0
    // does not tell whether the row is still there.
    std::int64_t refcount(const std::string& text) {
        auto count = query_optional_row(query_value<std::int64_t>(db(), "SELECT refcount FROM blobs WHERE hash=?1",
                                                                  {contracts::Fingerprint::of(text)}));
        EXPECT_TRUE(count.has_value());
        return count->value_or(0);
    }
};

TEST_F(ContactRecordsTest, SearchMatchesAddressesNotTheirJsonText) {
    const auto book = add_addressbook(add_account("local"));
    ASSERT_TRUE(contacts::save_contact(store(), LocalId(book), card("u1", "Ann", "ann@Example.org"), body("u1", "Ann"),
                                       ContactSaveTarget{}));
    ASSERT_TRUE(contacts::save_contact(store(), LocalId(book), card("u2", "Bert", "bert@other.net"),
                                       body("u2", "Bert"), ContactSaveTarget{}));
    // The addresses match whatever their case. "value", "label", the quote and the colon would hit
    // both contacts if the stored JSON were searched as text, and "work" is the label each card
    // carries, which is not searched either.
    const struct {
        const char* search;
        std::size_t found;
    } cases[] = {{"", 2}, {"EXAMPLE.ORG", 1}, {"bert@", 1}, {"value", 0}, {"label", 0}, {"\"", 0}, {":", 0},
                 {"work", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        auto found = contacts::list_contact_records(store(), std::nullopt, c.search, 0, 500);
        ASSERT_TRUE(found) << to_string(found.error());
        EXPECT_EQ(found->size(), c.found);
    }
    // A limit of 1 cuts the two contacts of the book to one, and its address comes back with the
    // capital it was saved with.
    auto page = contacts::list_contact_records(store(), std::vector{LocalId(book)}, "", 0, 1);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ(page->front().display_name, "Ann");
    EXPECT_EQ(page->front().emails.at(0).value, "ann@Example.org");
}

TEST_F(ContactRecordsTest, CreationIsIdempotentAndUpdatesCheckTheRevision) {
    const auto book = add_addressbook(add_account("local"));
    const std::string first = body("u1", "Ann");
    auto id = contacts::save_contact(store(), LocalId(book), card("u1", "Ann", "a@x.org"), first, ContactSaveTarget{});
    ASSERT_TRUE(id) << to_string(id.error());
    // The same uid with the same text answers with the first contact's id and takes no second
    // reference.
    auto again = contacts::save_contact(store(), LocalId(book), card("u1", "Ann", "a@x.org"), first, ContactSaveTarget{});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(refcount(first), 1);
    auto other = contacts::save_contact(store(), LocalId(book), card("u1", "Ann B", "a@x.org"), body("u1", "Ann B"),
                                        ContactSaveTarget{});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "Creation token already used with different contact content");

    // The refused save names the fingerprint of the new text, the accepted one that of the text
    // stored now. The fingerprint is thus what the caller last read, not what it is about to
    // write.
    const std::string second = body("u1", "Ann C");
    auto stale = contacts::save_contact(store(), LocalId(book), card("u1", "Ann C", "a@x.org"), second,
                                        ContactSaveTarget{*id, contracts::Fingerprint::of(second)});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "Contact changed; reload before saving");
    auto updated = contacts::save_contact(store(), LocalId(book), card("u1", "Ann C", "a@x.org"), second,
                                          ContactSaveTarget{*id, contracts::Fingerprint::of(first)});
    ASSERT_TRUE(updated) << to_string(updated.error());
    // The update moves the reference from the old text to the new one; a count of 1 also shows
    // that the refused save before it kept none.
    EXPECT_EQ(refcount(first), 0);
    EXPECT_EQ(refcount(second), 1);
    auto stored = contacts::get_contact_record(store(), *id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->display_name, "Ann C");
    // In a local account the contact's own id serves as its remote id.
    EXPECT_EQ(stored->remote.remote_id, id->to_string());

    ASSERT_TRUE(contacts::delete_contact(store(), *id, contracts::Fingerprint::of(second)));
    EXPECT_EQ(refcount(second), 0);
    // The token stays used after the deletion, so even the very content that first created the
    // contact is refused.
    auto recreated =
        contacts::save_contact(store(), LocalId(book), card("u1", "Ann", "a@x.org"), first, ContactSaveTarget{});
    ASSERT_FALSE(recreated);
    EXPECT_EQ(recreated.error().text(), "The created contact was deleted; start a new contact");
    EXPECT_EQ(refcount(first), 0);
}

TEST_F(ContactRecordsTest, ServerContactsQueueTheirChangesAndRefusedSavesKeepNoReference) {
    const auto book = add_addressbook(add_account("ews"));
    const std::string text = body("s1", "Sam");
    auto id = contacts::save_contact(store(), LocalId(book), card("s1", "Sam", "s@x.org"), text, ContactSaveTarget{});
    ASSERT_TRUE(id) << to_string(id.error());
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE json_extract(kind,'$')='UpsertContact'"), 1);
    // The fingerprint is right here; the deletion is refused only because the creation is still
    // queued.
    auto waiting = contacts::delete_contact(store(), *id, contracts::Fingerprint::of(text));
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().text(), "This item has a pending server change; synchronize before editing again");

    // Plays the server's part: the queued creation is done and the contact has a remote revision,
    // after which the deletion is accepted.
    run("UPDATE local_ops SET state='done'");
    run("UPDATE contacts SET remote_rev='e1'");
    ASSERT_TRUE(contacts::delete_contact(store(), *id, contracts::Fingerprint::of(text)));
    // A queued deletion keeps the row and only hides it from the listing, so the contact can come
    // back if the server refuses.
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 1);
    auto listed = contacts::list_contact_records(store(), std::nullopt, "", 0, 10);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    // A deletion the server refused shows the contact again.
    run("UPDATE local_ops SET state='failed' WHERE json_extract(kind,'$')='DeleteContact'");
    EXPECT_EQ(contacts::list_contact_records(store(), std::nullopt, "", 0, 10)->size(), 1u);

    const auto imap_book = add_addressbook(add_account("imap"));
    // A local account can hold contacts, as the tests above show, so only the missing write
    // permission can refuse this save.
    const auto read_only = add_addressbook(add_account("local"), false);
    const std::string refused = body("r1", "Rita");
    auto imap = contacts::save_contact(store(), LocalId(imap_book), card("r1", "Rita", "r@x.org"), refused,
                                       ContactSaveTarget{});
    ASSERT_FALSE(imap);
    EXPECT_EQ(imap.error().text(), "Contact provider");
    auto forbidden = contacts::save_contact(store(), LocalId(read_only), card("r1", "Rita", "r@x.org"), refused,
                                            ContactSaveTarget{});
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().kind(), StoreErrorKind::Forbidden);
    // Both refused saves used this one text, so a single count covers them both.
    EXPECT_EQ(refcount(refused), 0);
}

}  // namespace contact_records_test
}  // namespace quillpost::store::testing
