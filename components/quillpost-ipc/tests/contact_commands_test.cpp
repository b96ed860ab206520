/*
 * Sends the contact and address book commands as JSON and compares their answers, first on the
 * local address book, then on server accounts whose synchronisation and directory are played by
 * fakes. A revision is the JSON of a contact's vcard_blob_ref, copied unchanged from one answer
 * into the next request, so changes and deletions depend on the answer before them. The refusal
 * tests walk tables of inputs on both sides of a limit. In the server account test, SQL statements
 * take the place of a finished synchronisation.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/fake_provider.hpp"
#include "pim_fixture.hpp"
#include "quillpost/contracts/model/account_kind.hpp"

namespace quillpost::ipc {
namespace contact_commands_test {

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

// A contact as the editor sends it; `fields` replaces the default name members, `extra` adds members.
std::string contact(const std::string& book, std::string_view extra = R"(,"creation_token":"contact-token-000001")",
                    std::string_view name = "Ann Lee",
                    std::string_view emails = R"([{"label":"work","value":"ann@example.org"}])") {
    // `extra` is appended after the last fixed member, so it must bring its own leading comma. The
    // creation token lives in its default value, so passing another `extra` drops the token too.
    // Texts are inserted raw, which lets a test pass JSON escapes through `name`. The given and
    // family names stay Ann and Lee whatever `name` says.
    return R"({"contact":{"addressbook_id":")" + book + R"(","display_name":")" + std::string(name) +
           R"(","given":"Ann","family":"Lee","org":"Acme","title":"","notes":"","emails":)" + std::string(emails) +
           R"(,"phones":[],"addresses":[])" + std::string(extra) + "}}";
}

// The book is read before a test adds accounts, so the first row is the one of Local Folders. The
// id has to be kept from here, because once server accounts exist that book is listed last.
struct ContactFixture : testing::PimFixture {
    std::string book;
    ContactFixture() {
        const auto books = value("addressbooks.list", "{}");
        book = text_at(books, {std::size_t{0}, "id"});
    }
};

// A contact is created (once, however often the creation is retried), read back, found by its e-mail address,
// and deleted under its revision; the Local Folders account asks for no synchronisation.
TEST(ContactCommands, CreatedListedAndDeletedContactsReadBackRight) {
    ContactFixture f;
    const auto created = f.value("contacts.upsert", contact(f.book));
    const std::string id = text_at(created, {"id"});
    EXPECT_EQ(text_at(created, {"display_name"}), "Ann Lee");
    EXPECT_EQ(text_at(created, {"addressbook_id"}), f.book);
    EXPECT_EQ(text_at(created, {"emails", std::size_t{0}, "value"}), "ann@example.org");
    // The token is the same as in the first call, so the existing contact is answered instead of a
    // second one being made. Comparing the whole JSON also covers the id and the revision.
    EXPECT_EQ(json_of(f.value("contacts.upsert", contact(f.book))), json_of(created)) << "a retried creation";
    EXPECT_EQ(json_of(f.value("contacts.get", R"({"id":")" + id + R"("})")), json_of(created));
    const std::string revision = json_of(at(created, {"vcard_blob_ref"}));

    // A change under the revision; the old revision is stale afterwards.
    const auto changed =
        f.value("contacts.upsert",
                contact(f.book, R"(,"id":")" + id + R"(","expected_revision":)" + revision, "Ann Lee-Smith"));
    EXPECT_EQ(text_at(changed, {"id"}), id);
    EXPECT_EQ(text_at(changed, {"display_name"}), "Ann Lee-Smith");
    // The name falls back to "Ann Lee" in this request, so if it were written after all, the list
    // checks below would miss "Ann Lee-Smith".
    EXPECT_EQ(f.call("contacts.upsert", contact(f.book, R"(,"id":")" + id + R"(","expected_revision":)" + revision)),
              core_error("Conflict", "Contact changed; reload before saving"));

    ASSERT_TRUE(f.call("contacts.upsert", contact(f.book, R"(,"creation_token":"contact-token-000002")", "Bob",
                                                  R"([{"label":"","value":"bob@example.org"}])"))
                    .resolved);
    // Closes the argument object, so each query using it is an opening brace, one member and this
    // tail.
    const std::string page = R"(,"offset":0,"limit":200})";
    struct Query {
        std::string args;
        std::vector<std::string> names;
    };
    // Null and empty text both mean no filter, but an empty abIds selects no book at all. Bob also
    // has the given name Ann and the family name Lee, so the "ANN" and "Lee" rows show that the
    // search does not look at those members. "Lee" has one match, and offset 1 skips it, so the
    // offset counts matches and not all contacts.
    const Query queries[] = {
        {R"({"query":null)" + page, {"Ann Lee-Smith", "Bob"}},
        {R"({"query":"")" + page, {"Ann Lee-Smith", "Bob"}},
        {R"({"query":"ANN")" + page, {"Ann Lee-Smith"}},
        {R"({"query":"BOB@EXAMPLE")" + page, {"Bob"}},
        {R"({"query":"Lee","offset":1,"limit":1})", {}},
        {R"({"abIds":[],"offset":0,"limit":1})", {}},
        {R"({"abIds":[")" + f.book + R"("],"offset":1,"limit":1})", {"Bob"}},
    };
    for (const auto& q : queries) {
        const auto listed = f.value("contacts.list", q.args);
        // Asserted before the loop, which indexes `listed` up to the expected count.
        ASSERT_EQ(size_of(listed), q.names.size()) << q.args;
        for (std::size_t i = 0; i < q.names.size(); ++i)
            EXPECT_EQ(text_at(listed, {i, "display_name"}), q.names[i]) << q.args;
    }

    // A well-formed revision that matches nothing gets past argument reading and is refused as a
    // conflict. The same revision gives NotFound once the contact is gone, so existence is checked
    // before the revision.
    EXPECT_EQ(f.call("contacts.delete", R"({"id":")" + id + R"(","expectedRevision":)" + zero_revision() + "}"),
              core_error("Conflict", "Contact changed; reload before deleting"));
    EXPECT_EQ(f.call("contacts.delete",
                     R"({"id":")" + id + R"(","expectedRevision":)" + json_of(at(changed, {"vcard_blob_ref"})) + "}"),
              kNull);
    EXPECT_EQ(f.call("contacts.get", R"({"id":")" + id + R"("})"), core_error("NotFound", "Item not found"));
    EXPECT_EQ(f.call("contacts.delete", R"({"id":")" + id + R"(","expectedRevision":)" + zero_revision() + "}"),
              core_error("NotFound", "Item not found"));
    EXPECT_TRUE(f.sync->taken_wakes().empty());
}

TEST(ContactCommands, DraftAndQueryRefusals) {
    ContactFixture f;
    const Answer fields = core_error("Protocol", "Invalid contact fields");
    const Answer pairing = core_error("Protocol", "An existing contact requires its current revision");
    const Answer token = core_error("Protocol", "A new contact requires a fresh creation token");
    // The 51 entries have a form that is accepted on its own, so it is their number that is
    // refused.
    std::string many = "[";
    for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + R"({"label":"","value":"x@example.org"})";
    many += "]";
    struct Case {
        std::string args;
        Answer expected;
    };
    // The first name consists of a space, a tab and a no-break space, and counts as blank. 65537
    // is one byte above 64 KiB. No contact exists yet, so id "1" failing with the pairing text and
    // not NotFound shows that the draft is checked before any lookup. The last token is 19 bytes
    // once decoded, long enough, so it is the control character U+007F that gets it refused.
    const Case cases[] = {
        {contact(f.book, R"(,"creation_token":"contact-token-000001")", " \\t\u00a0"), fields},
        {contact(f.book, R"(,"creation_token":"contact-token-000001")", std::string(65537, 'n')), fields},
        {contact(f.book, R"(,"creation_token":"contact-token-000001")", "Ann", many), fields},
        {contact(f.book, R"(,"creation_token":"contact-token-000001")", "Ann",
                 R"([{"label":"home phone","value":"1"}])"),
         fields},
        {contact(f.book, R"(,"id":"1")"), pairing},
        {contact(f.book, R"(,"expected_revision":)" + zero_revision()), pairing},
        {contact(f.book,
                 R"(,"id":"1","expected_revision":)" + zero_revision() + R"(,"creation_token":"contact-token-000001")"),
         pairing},
        {contact(f.book, ""), token},
        {contact(f.book, R"(,"creation_token":"fifteen-bytes!!")"), token},
        {contact(f.book, R"(,"creation_token":"contact-token-\u007f0001")"), token},
    };
    // The texts are cut because one case alone is over 64 KiB long.
    for (const auto& c : cases) EXPECT_EQ(f.call("contacts.upsert", c.args), c.expected) << c.args.substr(0, 200);
    // Eight two-byte letters are sixteen bytes.
    EXPECT_TRUE(f.call("contacts.upsert", contact(f.book, R"(,"creation_token":"éééééééé")")).resolved);
    EXPECT_TRUE(refuses_argument(f.call("contacts.upsert", "{}"), "contact", "contacts.upsert"));
    // A member missing inside the contact is reported under the outer key, just like a missing
    // contact.
    EXPECT_TRUE(refuses_argument(f.call("contacts.upsert", R"({"contact":{"addressbook_id":"1"}})"), "contact",
                                 "contacts.upsert"));

    const Answer limits = core_error("Protocol", "Contact query exceeds its limits");
    // All 201 entries name the same existing book, so the limit applies to the list as sent, not
    // to the number of distinct books.
    std::string books = "[";
    for (int i = 0; i < 201; ++i) books += std::string(i ? "," : "") + "\"" + f.book + "\"";
    books += "]";
    // Each euro sign takes three bytes in UTF-8, so this is 1500 characters but 4500 bytes. It is
    // refused while 4096 letters pass, which shows that the query is measured in bytes.
    std::string wide;
    for (int i = 0; i < 1500; ++i) wide += "€";
    // The last offset is 2^32 - 1, the largest that fits 32 bits; it is valid and simply lies past
    // the end, so the page is empty.
    const Case queries[] = {
        {R"({"offset":0,"limit":0})", limits},
        {R"({"offset":0,"limit":201})", limits},
        {R"({"abIds":)" + books + R"(,"offset":0,"limit":10})", limits},
        {R"({"query":")" + std::string(4097, 'q') + R"(","offset":0,"limit":10})", limits},
        {R"({"query":")" + wide + R"(","offset":0,"limit":10})", limits},
        {R"({"query":")" + std::string(4096, 'q') + R"(","offset":0,"limit":10})", Answer{true, "[]"}},
        {R"({"offset":4294967295,"limit":1})", Answer{true, "[]"}},
    };
    for (const auto& c : queries) EXPECT_EQ(f.call("contacts.list", c.args), c.expected) << c.args.substr(0, 80);
    struct Refused {
        std::string name;
        std::string args;
        std::string key;
    };
    // These values cannot be read as their type, so the answer names the key; a limit of 201 above
    // reads well and fails on the query limits instead. 4294967296 is 2^32, one too many for 32
    // bits. Replacing the character after the opening bracket puts 256, one more than a byte
    // holds, into an otherwise valid revision.
    const Refused refused[] = {
        {"contacts.list", R"({"offset":0})", "limit"},
        {"contacts.list", R"({"offset":0,"limit":-1})", "limit"},
        {"contacts.list", R"({"offset":0,"limit":4294967296})", "limit"},
        {"contacts.list", R"({"abIds":["0"],"offset":0,"limit":1})", "abIds"},
        {"contacts.get", R"({"id":"0"})", "id"},
        {"contacts.get", R"({"id":"abc"})", "id"},
        {"contacts.delete", R"({"id":"1","expectedRevision":[1]})", "expectedRevision"},
        {"contacts.delete", R"({"id":"1","expectedRevision":)" + zero_revision().replace(1, 1, "256") + "}",
         "expectedRevision"},
        {"contacts.move", R"({"ids":["1"]})", "targetAbId"},
        {"contacts.copy", R"({"ids":["x"],"targetAbId":"1"})", "ids"},
        {"contacts.directory_search", R"({"q":"ab"})", "accountId"},
    };
    for (const auto& c : refused) EXPECT_TRUE(refuses_argument(f.call(c.name, c.args), c.key, c.name)) << c.args;
    // Moving and copying contacts are not carried out by this build: the one text for such a feature, which names
    // no development phase, not a text per command.
    EXPECT_EQ(f.call("contacts.move", R"({"ids":["1"],"targetAbId":"1"})"),
              unsupported_error("This feature is not available yet."));
    // An empty list of ids gets the same answer; it is not treated as a copy with nothing to do.
    EXPECT_EQ(f.call("contacts.copy", R"({"ids":[],"targetAbId":"1"})"),
              unsupported_error("This feature is not available yet."));
}

// A server account: its address books are read-only while the server offers no contacts, a change wakes its
// synchronisation (whose refusal does not undo the change), and a deletion is queued until the server has it.
TEST(ContactCommands, ServerAccountContactsAreQueuedAndWakeTheAccount) {
    ContactFixture f;
    contracts::CapabilitySet capabilities;
    capabilities.contacts = true;
    const LocalId account = f.add_account(AccountKind::ExchangeEws, "me@example.org", capabilities);
    const LocalId other = f.add_account(AccountKind::ExchangeEws, "other@example.org", contracts::CapabilitySet{});
    // Both rows have can_write set to 1, so the differing can_write values in the listing below
    // come from the accounts' capabilities, not from this column.
    f.execute("INSERT INTO addressbooks(account_id,name,remote_id,can_write) VALUES(?1,'Contacts','ab',1)", {account});
    f.execute("INSERT INTO addressbooks(account_id,name,remote_id,can_write) VALUES(?1,'Contacts','ab',1)", {other});
    const auto books = f.value("addressbooks.list", "{}");
    ASSERT_EQ(size_of(books), 3u);
    EXPECT_EQ(text_at(books, {std::size_t{0}, "account_id"}), id_text(account));
    EXPECT_EQ(*at(books, {std::size_t{0}, "can_write"}).if_bool(), true);
    EXPECT_EQ(*at(books, {std::size_t{1}, "can_write"}).if_bool(), false);
    EXPECT_EQ(text_at(books, {std::size_t{2}, "id"}), f.book) << "Local Folders last";
    EXPECT_EQ(*at(books, {std::size_t{2}, "can_write"}).if_bool(), true);
    EXPECT_EQ(text_at(books, {std::size_t{0}, "kind"}), "Personal");

    const std::string book = text_at(books, {std::size_t{0}, "id"});
    f.sync->refuse.emplace(account, contracts::protocol_core_error("Removed on another device"));
    const auto created = f.value("contacts.upsert", contact(book));
    // Reading the wakes also clears them. That is why the same one-entry list can be expected
    // again after the deletion further down, where it also shows that the refused deletion in
    // between woke nothing.
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    const std::string id = text_at(created, {"id"});
    const std::string revision = json_of(at(created, {"vcard_blob_ref"}));
    // The revision is the current one. The refusal comes from the creation, which is still waiting
    // in the queue for the server.
    EXPECT_EQ(f.call("contacts.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"),
              core_error("Conflict", "This item has a pending server change; synchronize before editing again"));

    // Together these two statements stand for a finished synchronisation: the queued operation is
    // done and the contact is known to the server. They leave the local revision alone, so
    // `revision` is still the right one for the next deletion.
    f.execute("UPDATE local_ops SET state='done'");
    f.execute("UPDATE contacts SET remote_id='srv-1',remote_rev='r1'");
    EXPECT_EQ(f.call("contacts.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"), kNull);
    EXPECT_EQ(f.sync->taken_wakes(), std::vector<LocalId>{account});
    EXPECT_EQ(f.call("contacts.list", R"({"offset":0,"limit":10})"), (Answer{true, "[]"}));
    EXPECT_TRUE(f.call("contacts.get", R"({"id":")" + id + R"("})").resolved) << "kept until the server has it";
    // The deletion is now itself the pending change, so repeating it is a conflict and not
    // NotFound; the row still exists.
    EXPECT_EQ(f.call("contacts.delete", R"({"id":")" + id + R"(","expectedRevision":)" + revision + "}"),
              core_error("Conflict", "This item has a pending server change; synchronize before editing again"));
}

TEST(ContactCommands, DirectorySearchChecksTheTextAndTheAccount) {
    ContactFixture f;
    const LocalId account = f.add_account(AccountKind::ExchangeEws, "me@example.org", contracts::CapabilitySet{});
    // Left open after the "q" key, so each call adds its text and the closing brace.
    const std::string search = R"({"accountId":")" + id_text(account) + R"(","q":)";
    EXPECT_EQ(f.call("contacts.directory_search", search + R"("ab"})"),
              core_error("Network", "Connect this account before using this server feature.", true));

    // The obstacles are removed one at a time with the same valid text "ab": no provider at all, a
    // provider without the directory capability, then one that claims the capability but has its
    // contacts switched off. Each has its own answer, and the next can be seen only when the one
    // before is gone.
    contracts::fakes::FakeProviderOptions options;
    options.account = account;
    options.kind = AccountKind::ExchangeEws;
    auto without = std::make_shared<contracts::fakes::FakeProvider>(options);
    f.sync->providers[account] = without;
    EXPECT_EQ(f.call("contacts.directory_search", search + R"("ab"})"),
              unsupported_error("This account has no server directory."));

    options.capabilities.directory_search = true;
    options.contacts = false;
    f.sync->providers[account] = std::make_shared<contracts::fakes::FakeProvider>(options);
    EXPECT_EQ(f.call("contacts.directory_search", search + R"("ab"})"), unsupported_error("Directory search"));

    options.contacts = true;
    auto directory = std::make_shared<contracts::fakes::FakeProvider>(options);
    directory->add_directory_entry({"Abby Road", {"abby@example.org"}, {"+31 20 555"}, std::string("Acme")});
    // Matches none of the texts searched for below, so an answer with Abby alone shows that
    // entries are filtered.
    directory->add_directory_entry({"Zed", {}, {}, std::nullopt});
    f.sync->providers[account] = directory;

    const Answer length = core_error("Protocol", "Enter between 2 and 256 characters to search the directory.");
    struct Case {
        std::string q;
        Answer expected;
    };
    const Answer abby{
        true, R"([{"display_name":"Abby Road","emails":["abby@example.org"],"phones":["+31 20 555"],"org":"Acme"}])"};
    // Spaces at the ends are dropped before measuring: "  a  " counts as one and is refused, " Ab
    // " still finds Abby. A tab or line break is refused even at the end, where trimming would
    // have left a valid "ab". The single letter "é" passes the minimum of 2 because it is two
    // bytes in UTF-8, and 256 bytes is the last accepted length.
    const Case cases[] = {
        {"a", length},
        {"  a  ", length},
        {"a\\tb", length},
        {"ab\\n", length},
        {std::string(257, 'b'), length},
        {"Ab", abby},
        {" Ab ", abby},
        {"é", Answer{true, "[]"}},
        {std::string(256, 'b'), Answer{true, "[]"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call("contacts.directory_search", search + "\"" + c.q + "\"}"), c.expected) << c.q;
}

}  // namespace contact_commands_test
}  // namespace quillpost::ipc
