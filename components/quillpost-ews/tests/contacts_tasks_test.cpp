// Exchange contacts and tasks against the fake: folders listed, cards with several phones and addresses and tasks
// with dates and completion written, read back and synchronised, updates sent as field and dictionary-entry
// changes, and the items Exchange keeps in those folders that are not contacts or tasks passed over.

#include <gtest/gtest.h>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#include "quillpost/ical/task.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::ews {
namespace contacts_tasks_test {

using contracts::ProviderErrorKind;
using testing::FakeAuth;
using testing::FakeEwsServer;

const contracts::LocalId kAccount{7};

std::string error_text(const contracts::ProviderError& error) {
    return contracts::provider_error_message(error);
}

std::string card(std::string_view lines, std::string_view uid = "card-1@contoso.example") {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + std::string(uid) + "\r\nFN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\n" +
           std::string(lines) + "END:VCARD\r\n";
}

std::string vtodo(std::string_view lines, std::string_view uid = "task-1@contoso.example") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VTODO\r\nUID:" + std::string(uid) +
           "\r\nDTSTAMP:20240101T000000Z\r\n" + std::string(lines) + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

bool has_line(std::string_view text, std::string_view line) {
    return text.find("\r\n" + std::string(line) + "\r\n") != std::string_view::npos;
}

class EwsContactsTasks : public ::testing::Test {
  protected:
    EwsContactsTasks() : server_(FakeAuth::Basic, "alice", "pw") {
        provider_ = testing::signed_in_provider(server_, kAccount, {}, "#336699");
        contacts_ = {kAccount, server_.folder_id("contacts"), std::nullopt};
        tasks_ = {kAccount, server_.folder_id("tasks"), std::nullopt};
    }
    ~EwsContactsTasks() override { EXPECT_TRUE(server_.violations().empty()) << server_.violations().front(); }

    FakeEwsServer server_;
    std::shared_ptr<EwsProvider> provider_;
    contracts::RemoteRef contacts_;
    contracts::RemoteRef tasks_;
};

TEST_F(EwsContactsTasks, ListsContactAndTaskFolders) {
    const auto team = server_.add_folder(server_.folder_id("msgfolderroot"), "Team", "IPF.Contact", "ContactsFolder");
    server_.deny_delete(team);
    server_.add_folder(server_.folder_id("msgfolderroot"), "Errands", "IPF.Task", "TasksFolder");
    auto books = provider_->list_address_books({});
    ASSERT_TRUE(books.has_value()) << error_text(books.error());
    ASSERT_EQ(books->size(), 2u);
    EXPECT_EQ((*books)[0].name, "Contacts");
    EXPECT_TRUE((*books)[0].is_default);
    EXPECT_TRUE((*books)[0].can_write);
    EXPECT_EQ((*books)[1].name, "Team");
    EXPECT_FALSE((*books)[1].is_default);
    EXPECT_FALSE((*books)[1].can_write);
    for (const auto& book : *books) EXPECT_EQ(book.kind, contracts::AddressBookKind::Personal);
    auto lists = provider_->list_task_lists({});
    ASSERT_TRUE(lists.has_value()) << error_text(lists.error());
    ASSERT_EQ(lists->size(), 2u);
    EXPECT_EQ((*lists)[0].name, "Tasks");
    EXPECT_EQ((*lists)[1].name, "Errands");
    for (const auto& list : *lists) EXPECT_EQ(list.colour, "#336699");
}

// Three home numbers and a mobile go to voice keys (none becomes a fax), two addresses to their keys, and the card
// comes back from Exchange with the same numbers, types and addresses, through a fetch and through a sync.
TEST_F(EwsContactsTasks, AContactWithSeveralPhonesAndAddressesRoundTrips) {
    const std::string text = card(
        "EMAIL:ada@contoso.example\r\nEMAIL:ada@home.example\r\nTEL;TYPE=HOME:+44 20 1\r\nTEL;TYPE=HOME:+44 20 2\r\n"
        "TEL;TYPE=HOME:+44 20 3\r\nTEL;TYPE=CELL:+44 7700 1\r\nADR;TYPE=HOME:;;12 St James's Sq;London;;SW1Y 4JH;UK\r\n"
        "ADR;TYPE=WORK:;;1 Analytical Way;Cambridge;Cambs;CB1 1AA;UK\r\nNOTE:Notes & <remarks>\r\n"
        "ORG:Analytical Engines\r\nTITLE:Countess\r\nX-CUSTOM:kept\r\n");
    auto created = provider_->write_contact(contacts_, text, std::nullopt, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    const auto item = server_.item(created->remote_id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, "Contact");
    EXPECT_EQ(item->fields.at("Body"), "Notes & <remarks>");
    EXPECT_EQ(item->fields.at("CompanyName"), "Analytical Engines");
    EXPECT_EQ(item->dictionaries.at("PhoneNumbers"),
              (std::map<std::string, std::string>{{"HomePhone", "+44 20 1"},
                                                  {"HomePhone2", "+44 20 2"},
                                                  {"OtherTelephone", "+44 20 3"},
                                                  {"MobilePhone", "+44 7700 1"}}));
    EXPECT_EQ(item->dictionaries.at("EmailAddresses").at("EmailAddress2"), "ada@home.example");
    EXPECT_EQ(item->dictionaries.at("PhysicalAddresses").at("Business/State"), "Cambs");
    EXPECT_EQ(item->properties.at("Uid"), "card-1@contoso.example");

    auto sent = vcard::parse_vcard(text);
    auto fetched = provider_->fetch_contacts(*created, {});
    ASSERT_TRUE(fetched.has_value()) << error_text(fetched.error());
    auto read = vcard::parse_vcard(*fetched);
    ASSERT_TRUE(read.has_value() && sent.has_value());
    EXPECT_EQ(read->uid, sent->uid);
    EXPECT_EQ(read->emails, sent->emails);
    EXPECT_EQ(read->phones, sent->phones);
    EXPECT_EQ(read->addresses, sent->addresses);
    EXPECT_EQ(read->notes, sent->notes);
    EXPECT_NE(fetched->find("X-CUSTOM:kept"), std::string::npos);

    auto step = provider_->sync_contacts(contacts_, std::nullopt, {});
    ASSERT_TRUE(step.has_value()) << error_text(step.error());
    ASSERT_EQ(step->created.size(), 1u);
    EXPECT_EQ(step->created[0].uid, "card-1@contoso.example");
    EXPECT_EQ(step->created[0].body, *fetched);
    EXPECT_EQ(step->created[0].remote, *created);
}

// An update sends each changed dictionary entry by its index: an address dropped from the card is deleted, a part
// of a postal address the card no longer has is deleted, and another client's edit of a field survives in what is
// read before the update.
TEST_F(EwsContactsTasks, AnUpdateChangesTheDictionariesEntryByEntry) {
    auto created = provider_->write_contact(
        contacts_,
        card("EMAIL:ada@contoso.example\r\nEMAIL:ada@home.example\r\nTEL;TYPE=WORK:+44 1\r\nTEL;TYPE=WORK:+44 2\r\n"
             "ADR;TYPE=HOME:;;12 Sq;London;Greater London;SW1;UK\r\n"),
        std::nullopt, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    server_.edit_fields(created->remote_id, {{"JobTitle", "Mathematician"}});
    auto edited = provider_->fetch_contacts({kAccount, created->remote_id, std::nullopt}, {});
    ASSERT_TRUE(edited.has_value()) << error_text(edited.error());
    EXPECT_TRUE(has_line(*edited, "TITLE:Mathematician")) << *edited;

    auto updated = provider_->write_contact(
        contacts_, card("EMAIL:ada@contoso.example\r\nTEL;TYPE=WORK:+44 9\r\nADR;TYPE=HOME:;;12 Sq;London;;SW1;UK\r\n"),
        contracts::RemoteRef{kAccount, created->remote_id, std::nullopt}, {});
    ASSERT_TRUE(updated.has_value()) << error_text(updated.error());
    const auto item = server_.item(created->remote_id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->dictionaries.at("EmailAddresses"),
              (std::map<std::string, std::string>{{"EmailAddress1", "ada@contoso.example"}}));
    EXPECT_EQ(item->dictionaries.at("PhoneNumbers"), (std::map<std::string, std::string>{{"BusinessPhone", "+44 9"}}));
    EXPECT_FALSE(item->dictionaries.at("PhysicalAddresses").contains("Home/State"));
    EXPECT_EQ(item->dictionaries.at("PhysicalAddresses").at("Home/City"), "London");
    EXPECT_EQ(updated->remote_rev, item->change_key);

    // The reference the caller held is stale now.
    auto stale = provider_->write_contact(contacts_, card("EMAIL:x@contoso.example\r\n"), *created, {});
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind(), ProviderErrorKind::Conflict);
    auto renamed = provider_->write_contact(contacts_, card("", "other@contoso.example"), *updated, {});
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(error_text(renamed.error()).find("Contact UID cannot change") != std::string::npos, true)
        << error_text(renamed.error());
}

// A create whose UID is already there writes the caller's card on that item; an import of it answers that it is
// present and writes nothing; an import whose UID differs from the expected one sends nothing.
TEST_F(EwsContactsTasks, AKnownContactUidIsUpdatedOnCreateAndLeftAloneOnImport) {
    auto first = provider_->write_contact(contacts_, card("NOTE:first\r\n"), std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << error_text(first.error());
    const auto creates = server_.requests("CreateItem");
    auto again = provider_->write_contact(contacts_, card("NOTE:second\r\n"), std::nullopt, {});
    ASSERT_TRUE(again.has_value()) << error_text(again.error());
    EXPECT_EQ(again->remote_id, first->remote_id);
    EXPECT_EQ(server_.item(first->remote_id)->fields.at("Body"), "second");

    auto imported = provider_->import_contact(contacts_, card("NOTE:third\r\n"), "card-1@contoso.example", {});
    ASSERT_TRUE(imported.has_value()) << error_text(imported.error());
    ASSERT_TRUE(std::holds_alternative<contracts::ImportExisting>(*imported));
    EXPECT_EQ(server_.item(first->remote_id)->fields.at("Body"), "second");
    const auto requests = server_.total_requests();
    auto mismatch = provider_->import_contact(contacts_, card(""), "someone-else", {});
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_NE(error_text(mismatch.error()).find("Contact UID mismatch"), std::string::npos);
    EXPECT_EQ(server_.total_requests(), requests);
    EXPECT_EQ(server_.requests("CreateItem"), creates);

    auto fresh = provider_->import_contact(contacts_, card("", "card-2@contoso.example"), "card-2@contoso.example", {});
    ASSERT_TRUE(fresh.has_value()) << error_text(fresh.error());
    EXPECT_TRUE(std::holds_alternative<contracts::ImportStored>(*fresh));
}

// A distribution list in a contact folder and a message in a task folder are passed over; an item deleted on the
// server is reported removed; a contact made by another client gets a UID derived from its item id.
TEST_F(EwsContactsTasks, SyncPassesOverItemsOfAnotherKind) {
    server_.add_typed_item(contacts_.remote_id, "DistributionList", {{"DisplayName", "Team"}});
    const auto other = server_.add_typed_item(contacts_.remote_id, "Contact",
                                              {{"DisplayName", "Grace Hopper"}, {"GivenName", "Grace"}},
                                              {{"EmailAddresses", {{"EmailAddress1", "grace@navy.example"}}}});
    const auto gone = server_.add_typed_item(contacts_.remote_id, "Contact", {{"DisplayName", "Gone"}});
    auto step = provider_->sync_contacts(contacts_, std::nullopt, {});
    ASSERT_TRUE(step.has_value()) << error_text(step.error());
    ASSERT_EQ(step->created.size(), 2u);
    EXPECT_EQ(step->created[0].remote.remote_id, other);
    EXPECT_TRUE(step->created[0].uid.starts_with("urn:quillpost:ews:")) << step->created[0].uid;
    EXPECT_TRUE(has_line(step->created[0].body, "EMAIL:grace@navy.example")) << step->created[0].body;
    server_.delete_item(gone);
    auto next = provider_->sync_contacts(contacts_, step->checkpoint, {});
    ASSERT_TRUE(next.has_value()) << error_text(next.error());
    EXPECT_EQ(next->removed, std::vector<std::string>{gone});

    server_.add_item(tasks_.remote_id, "A message filed with the tasks");
    const auto task = server_.add_typed_item(tasks_.remote_id, "Task", {{"Subject", "Buy milk"}});
    auto tasks = provider_->sync_tasks(tasks_, std::nullopt, {});
    ASSERT_TRUE(tasks.has_value()) << error_text(tasks.error());
    ASSERT_EQ(tasks->created.size(), 1u);
    EXPECT_EQ(tasks->created[0].remote.remote_id, task);
    EXPECT_TRUE(has_line(tasks->created[0].body, "SUMMARY:Buy milk"));
    auto not_a_contact = provider_->fetch_contacts({kAccount, task, std::nullopt}, {});
    ASSERT_FALSE(not_a_contact.has_value());
    EXPECT_NE(error_text(not_a_contact.error()).find("Expected an Exchange contact"), std::string::npos);
}

// A task with a due date and an alarm is written, completed and read back: the date-only due stays date-only, the
// alarm and the X- property survive, completion comes back as Exchange records it, and a due date the task no
// longer has is cleared on the server.
TEST_F(EwsContactsTasks, ATaskWithADueDateAndCompletionRoundTrips) {
    const std::string alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    const std::string open = vtodo("SUMMARY:File the report\r\nDESCRIPTION:Q2 figures\r\nDUE;VALUE=DATE:20240610\r\n"
                                   "DTSTART:20240601T080000Z\r\nSTATUS:IN-PROCESS\r\nPERCENT-COMPLETE:40\r\n"
                                   "PRIORITY:2\r\nX-QUILLPOST-TEST:kept\r\n" + alarm);
    auto created = provider_->write_task(tasks_, open, std::nullopt, {});
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    auto item = server_.item(created->remote_id);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->fields.at("DueDate"), "2024-06-10T00:00:00Z");
    EXPECT_EQ(item->fields.at("StartDate"), "2024-06-01T08:00:00+00:00");
    EXPECT_EQ(item->fields.at("Importance"), "High");
    EXPECT_EQ(item->fields.at("Status"), "InProgress");
    EXPECT_EQ(item->fields.at("PercentComplete"), "40");

    auto fetched = provider_->fetch_tasks(*created, {});
    ASSERT_TRUE(fetched.has_value()) << error_text(fetched.error());
    for (std::string_view line : {"SUMMARY:File the report", "DESCRIPTION:Q2 figures", "DUE;VALUE=DATE:20240610",
                                  "DTSTART:20240601T080000Z", "STATUS:IN-PROCESS", "PRIORITY:1",
                                  "PERCENT-COMPLETE:40", "X-QUILLPOST-TEST:kept", "DESCRIPTION:Reminder"})
        EXPECT_TRUE(has_line(*fetched, line)) << line << "\n" << *fetched;
    auto parsed = ical::parse_task_ical(*fetched);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->uid, "task-1@contoso.example");

    const std::string done = vtodo("SUMMARY:File the report\r\nSTATUS:COMPLETED\r\nPERCENT-COMPLETE:40\r\n");
    auto completed = provider_->write_task(tasks_, done, *created, {});
    ASSERT_TRUE(completed.has_value()) << error_text(completed.error());
    item = server_.item(created->remote_id);
    EXPECT_EQ(item->fields.at("PercentComplete"), "100");
    EXPECT_FALSE(item->fields.contains("DueDate"));
    EXPECT_FALSE(item->fields.contains("StartDate"));
    auto reread = provider_->fetch_tasks(*completed, {});
    ASSERT_TRUE(reread.has_value()) << error_text(reread.error());
    EXPECT_TRUE(has_line(*reread, "STATUS:COMPLETED"));
    EXPECT_TRUE(has_line(*reread, "PERCENT-COMPLETE:100"));
    EXPECT_TRUE(has_line(*reread, "COMPLETED:20240502T100000Z")) << *reread;
    EXPECT_EQ(reread->find("DUE"), std::string::npos);

    auto stale = provider_->write_task(tasks_, done, *created, {});
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind(), ProviderErrorKind::Conflict);
    ASSERT_TRUE(provider_->delete_task(*completed, {}).has_value());
    EXPECT_FALSE(server_.item(created->remote_id).has_value());
}

// Tasks made by another client read through the status, importance and percentage tables.
TEST_F(EwsContactsTasks, ReadsExchangeTaskFieldsThroughTheTables) {
    struct Case {
        std::map<std::string, std::string> fields;
        std::vector<std::string> lines;  // expected in the VTODO
    };
    const std::vector<Case> cases{
        {{{"Status", "Deferred"}, {"Importance", "Low"}, {"PercentComplete", "37.5"}},
         {"STATUS:CANCELLED", "PRIORITY:9", "PERCENT-COMPLETE:38"}},
        {{{"Status", "Waiting"}, {"PercentComplete", "150"}}, {"STATUS:NEEDS-ACTION", "PRIORITY:5", "PERCENT-COMPLETE:100"}},
        {{{"PercentComplete", "-5"}, {"DueDate", "2024-06-10t09:30:00.5+02:00"}},
         {"PERCENT-COMPLETE:0", "DUE:20240610T073000Z"}},
        {{{"PercentComplete", "many"}, {"StartDate", "2024-06-10 00:00:00Z"}},
         {"PERCENT-COMPLETE:0", "DTSTART:20240610T000000Z"}},
    };
    for (const auto& c : cases) {
        auto fields = c.fields;
        fields["Subject"] = "Imported";
        const auto id = server_.add_typed_item(tasks_.remote_id, "Task", fields);
        auto text = provider_->fetch_tasks({kAccount, id, std::nullopt}, {});
        ASSERT_TRUE(text.has_value()) << error_text(text.error());
        for (const auto& line : c.lines) EXPECT_TRUE(has_line(*text, line)) << line << "\n" << *text;
    }
    const auto bad = server_.add_typed_item(tasks_.remote_id, "Task", {{"StartDate", "next Tuesday"}});
    auto refused = provider_->fetch_tasks({kAccount, bad, std::nullopt}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(error_text(refused.error()).find("Invalid Exchange task date"), std::string::npos);
}

// Writing a task whose UID is already on the list writes the caller's content there; importing it again answers
// that it is present.
TEST_F(EwsContactsTasks, AKnownTaskUidIsUpdatedOnCreateAndLeftAloneOnImport) {
    auto first = provider_->write_task(tasks_, vtodo("SUMMARY:First\r\n"), std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << error_text(first.error());
    auto again = provider_->write_task(tasks_, vtodo("SUMMARY:Second\r\nPRIORITY:7\r\n"), std::nullopt, {});
    ASSERT_TRUE(again.has_value()) << error_text(again.error());
    EXPECT_EQ(again->remote_id, first->remote_id);
    EXPECT_EQ(server_.item(first->remote_id)->fields.at("Subject"), "Second");
    EXPECT_EQ(server_.item(first->remote_id)->fields.at("Importance"), "Low");
    auto imported = provider_->import_task(tasks_, vtodo("SUMMARY:Third\r\n"), {});
    ASSERT_TRUE(imported.has_value()) << error_text(imported.error());
    EXPECT_TRUE(std::holds_alternative<contracts::ImportExisting>(*imported));
    EXPECT_EQ(server_.requests("CreateItem"), 1u);
}

// ResolveNames: a blank query sends nothing, the query goes out escaped and untrimmed, no match is an empty list,
// several matches are all returned up to the limit, and a resolution without a mailbox counts towards the limit
// but gives no entry.
TEST_F(EwsContactsTasks, DirectorySearchReadsResolutions) {
    server_.add_directory_entry({"Ada Lovelace", "ada@contoso.example", {"+44 1", "+44 2"}, "Analytical Engines"});
    server_.add_directory_entry({"Ada Byron (no mail)", "", {}, "Byron"});
    server_.add_directory_entry({"Ada King", "king@contoso.example", {}, std::nullopt});
    server_.add_directory_entry({"R&D <Ada>", "rnd@contoso.example", {}, ""});

    struct Case {
        std::string query;
        std::uint32_t limit;
        std::vector<contracts::DirectoryEntry> expected;
    };
    const contracts::DirectoryEntry lovelace{"Ada Lovelace", {"ada@contoso.example"}, {"+44 1", "+44 2"},
                                             "Analytical Engines"};
    const contracts::DirectoryEntry king{"Ada King", {"king@contoso.example"}, {}, std::nullopt};
    const contracts::DirectoryEntry rnd{"R&D <Ada>", {"rnd@contoso.example"}, {}, ""};
    const std::vector<Case> cases{
        {"   ", 10, {}},
        {"nobody", 10, {}},
        {"lovelace", 10, {lovelace}},
        {"ada", 10, {lovelace, king, rnd}},
        {"ada", 3, {lovelace, king}},
        {"ada", 0, {}},
        {" <Ada> ", 10, {}},
        {" <Ada>", 10, {rnd}},
    };
    for (const auto& c : cases) {
        auto found = provider_->directory_search(c.query, c.limit, {});
        ASSERT_TRUE(found.has_value()) << c.query << ": " << error_text(found.error());
        EXPECT_EQ(*found, c.expected) << c.query << " limit " << c.limit;
    }
    EXPECT_EQ(server_.resolve_queries(),
              (std::vector<std::string>{"nobody", "lovelace", "ada", "ada", "ada", " <Ada> ", " <Ada>"}));
}

}  // namespace contacts_tasks_test
}  // namespace quillpost::ews
