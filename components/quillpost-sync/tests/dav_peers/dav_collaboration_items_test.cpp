// Contacts and tasks of an account of the maker's service that no reader here takes in, as the DAV component's real
// Xandikos (behind nginx, with the JMAP session document) keeps and serves them: each file committed into Xandikos's
// own store, as another program may leave it. The contact and task phases of a round store every good item, name
// each left-out one in the round's warnings by its title (a card's FN, a task's SUMMARY), else by its file name, and
// do not fail; they name them again in the next round, and take one in once it is mended on the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "inbound/inbound_collections.hpp"
#include "quillpost/contracts/http/http_client.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "quillpost/testing/peer_state.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync::testing {
namespace dav_collaboration_items_test {

namespace fs = std::filesystem;

struct Item {
    std::string file;   // its name in the collection
    std::string title;  // what a warning names it by; empty where it is named by its file
    std::string text;
};

std::string card(const std::string& version, const std::string& uid, const std::string& lines) {
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\nUID:" + uid + "\r\n" + lines + "END:VCARD\r\n";
}

std::string todo(const std::string& uid, const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// A property of `bytes` octets (a pasted document), its lines folded at 75 octets as clients write them.
std::string long_property(const std::string& name, std::size_t bytes) {
    std::string out = name + ":";
    for (std::size_t i = 0; i < bytes; i += 73) out += std::string(73, 'x') + "\r\n ";
    return out + "end\r\n";
}

constexpr std::size_t kFiveMegabytes = 5u << 20;

// Cards the vCard reader refuses, each for a field of its own.
std::vector<Item> unusable_cards() {
    return {
        {"old-version.vcf", "Old Version", card("2.1", "c1", "N:Version;Old\r\nFN:Old Version\r\n")},
        {"future-version.vcf", "Future Version", card("5.0", "c2", "FN:Future Version\r\n")},
        {"two-versions.vcf", "Two Versions", card("4.0", "c3", "VERSION:3.0\r\nFN:Two Versions\r\n")},
        {"printable.vcf", "Printable Pat",
         card("3.0", "c4", "FN:Printable Pat\r\nNOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n")},
        {"two-uids.vcf", "Twice Tim", card("4.0", "c5", "FN:Twice Tim\r\nUID:c5-again\r\n")},
        {"nested.vcf", "Nested Nora", card("4.0", "c6", "FN:Nested Nora\r\nBEGIN:VCARD\r\nEND:VCARD\r\n")},
        {"no-separator.vcf", "Broken Line Bo", card("4.0", "c7", "FN:Broken Line Bo\r\nTEL 555 0100\r\n")},
        // No name at all: the file names it.
        {"nameless.vcf", "", card("4.0", "c8", "EMAIL:nobody@example.test\r\n")},
        // Folded, escaped and in a group, as other programs write a name.
        {"grouped.vcf", "Dana, the Elder; of Oslo",
         card("3.0", "c9", "item1.FN:Dana\\, the Elder\\; of\r\n  Oslo\r\nTEL;ENCODING=8BIT:1\r\n")},
    };
}

// Tasks the task reader refuses, each for a field of its own.
std::vector<Item> unusable_tasks() {
    return {
        {"over-done.ics", "Over done", todo("t1", "SUMMARY:Over done\r\nPERCENT-COMPLETE:150\r\n")},
        {"top-priority.ics", "Top priority", todo("t2", "SUMMARY:Top priority\r\nPRIORITY:12\r\n")},
        // These three Xandikos's own query for tasks leaves out.
        {"due-whenever.ics", "Due whenever", todo("t4", "SUMMARY:Due whenever\r\nDUE:tomorrow\r\n")},
        {"bad-start.ics", "Bad start", todo("t6", "SUMMARY:Bad start\r\nDTSTART:20271345T090000Z\r\n")},
        {"completed-when.ics", "Completed when", todo("t7", "SUMMARY:Completed when\r\nCOMPLETED:last week\r\n")},
        {"odd-status.ics", "Odd status", todo("t3", "SUMMARY:Odd status\r\nSTATUS:SOMEDAY\r\n")},
        {"on-mars.ics", "Water the plants on Mars",
         todo("t5", "SUMMARY:Water the plants on Mars\r\nDUE;TZID=Mars/Olympus_Mons:20270105T090000\r\n")},
        {"no-uid.ics", "No identity",
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nSUMMARY:No identity\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"},
        // No title: the file names it.
        {"untitled.ics", "", todo("t9", "PRIORITY:-1\r\n")},
    };
}

// Cards and tasks whose odd fields no reader here reads: they are kept as the server has them and shown.
std::vector<Item> good_cards() {
    return {
        {"ann.vcf", "Ann Lee", card("4.0", "g1", "N:Lee;Ann;;;\r\nFN:Ann Lee\r\nEMAIL:ann@example.test\r\n")},
        {"ben.vcf", "Ben Old", card("3.0", "g2", "N:Old;Ben;;;\r\nFN:Ben Old\r\nTEL;TYPE=WORK:555 0101\r\n")},
        {"odd-birthday.vcf", "Odd Birthday", card("4.0", "g3", "FN:Odd Birthday\r\nBDAY:the first spring day\r\n")},
        {"odd-photo.vcf", "Odd Photo", card("4.0", "g4", "FN:Odd Photo\r\nPHOTO:not a picture at all\r\n")},
        {"odd-name.vcf", "Odd Name", card("4.0", "g5", "FN:Odd Name\r\nN:Only\r\n")},
    };
}

std::vector<Item> good_tasks() {
    return {
        {"report.ics", "File the report", todo("g1", "SUMMARY:File the report\r\nDUE;VALUE=DATE:20270105\r\n")},
        {"call.ics", "Call the bank", todo("g2", "SUMMARY:Call the bank\r\nSTATUS:IN-PROCESS\r\nPRIORITY:1\r\n")},
        // A rule no task here follows (Xandikos's own query for tasks leaves it out), and a due date before the start.
        {"odd-rule.ics", "Odd rule",
         todo("g3", "SUMMARY:Odd rule\r\nDTSTART:20270105T090000Z\r\nRRULE:FREQ=SOMETIMES;INTERVAL=-3\r\n")},
        {"backwards.ics", "Due before it starts",
         todo("g4", "SUMMARY:Due before it starts\r\nDTSTART:20270105T090000Z\r\nDUE:20270104T090000Z\r\n")},
    };
}

std::vector<std::string> titles_of(const std::vector<Item>& items) {
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(item.title);
    std::ranges::sort(titles);
    return titles;
}

class DavCollaborationItemsXandikos : public RoundFixture {
  protected:
    void SetUp() override {
        peers_ = quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE)
                     .value_or(std::map<std::string, std::string>{});
        ASSERT_TRUE(peers_.contains("XANDIKOS_PORT")) << "the dav_peers fixture did not start";
        std::ifstream ca(peers_["DAV_CA_PEM"]);
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
        origin_ = "https://127.0.0.1:" + peers_["XANDIKOS_PORT"];
        name_ = "items-" + std::to_string(::getpid());
        account_ = contracts::LocalId(write_row(
            *store_.handle,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ruzuvir','R',"
            "'alice@example.com','#123456','{\"kind\":\"Ruzuvir\",\"email\":\"alice@example.com\","
            "\"display_name\":\"R\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    }
    void TearDown() override {
        for (const auto& url : made_) (void)send("DELETE", url, "");
    }

    int send(const std::string& method, const std::string& url, const std::string& body) const {
        contracts::http::HttpClientOptions options;
        options.extra_ca_pem = ca_pem_;
        contracts::http::HttpClient client(options);
        contracts::http::HttpRequest request;
        request.method = method;
        request.url = url;
        request.body = body;
        request.headers.emplace_back("Authorization", "Basic " + contracts::text::encode_base64("alice:secret"));
        if (!body.empty()) request.headers.emplace_back("Content-Type", "application/xml");
        auto answer = client.perform(request);
        return answer ? answer->status : 0;
    }

    // A collection of alice's, made over HTTP, then filled as Xandikos keeps it: one committed file an item.
    void make(const std::string& home, const std::string& method, const std::string& body,
              const std::vector<Item>& items) {
        const std::string url = origin_ + "/alice/" + home + "/" + name_ + "/";
        ASSERT_EQ(send(method, url, body), 201) << url;
        made_.push_back(url);
        commit(home, items);
    }
    void commit(const std::string& home, const std::vector<Item>& items) const {
        const fs::path folder = fs::path(peers_.at("XANDIKOS_STORE")) / "alice" / home / name_;
        for (const auto& item : items) std::ofstream(folder / item.file, std::ios::binary) << item.text;
        const std::string git = "git -C " + folder.string() +
                                " -c core.autocrlf=false -c gc.auto=0 -c user.name=Tests -c user.email=tests@example.test";
        ASSERT_EQ(std::system((git + " add -A . && " + git + " commit -q -m 'Items'").c_str()), 0);
    }
    void make_address_book(const std::vector<Item>& items) {
        make("contacts", "MKCOL",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:mkcol xmlns:D=\"DAV:\" "
             "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop><D:resourcetype><D:collection/>"
             "<C:addressbook/></D:resourcetype><D:displayname>" +
                 name_ + "</D:displayname></D:prop></D:set></D:mkcol>",
             items);
    }
    // A calendar for tasks alone, or for appointments too.
    void make_task_list(const std::vector<Item>& items, bool with_events = false) {
        make("calendars", "MKCALENDAR",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:mkcalendar xmlns:D=\"DAV:\" "
             "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
                 name_ + "</D:displayname><C:supported-calendar-component-set><C:comp name=\"VTODO\"/>" +
                 (with_events ? "<C:comp name=\"VEVENT\"/>" : "") +
                 "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>",
             items);
    }

    // The account's provider as the provider factory builds it, signed in on the JMAP session document.
    std::shared_ptr<contracts::AccountProvider> sign_in() const {
        ProviderFactoryOptions options;
        options.jmap.http.extra_trust_anchors_pem = {ca_pem_};
        auto built = make_provider_factory(options)->build_basic_provider(account_, contracts::AccountKind::Ruzuvir);
        EXPECT_TRUE(built);
        if (!built) return nullptr;
        auto settings = jmap::jmap_account_settings("alice@example.com", {{"jmap_session_url", origin_ + "/jmap/session"}});
        auto checked = (*built)->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, {});
        EXPECT_TRUE(checked) << contracts::provider_error_message(checked.error());
        return *built;
    }

    // One contact or task phase of a round; the warnings of its items left out of this test's collection.
    SyncResult<std::vector<std::string>> phase(const std::shared_ptr<contracts::AccountProvider>& provider,
                                               bool contacts) {
        RoundState state;
        RoundContext round{worker_,    provider, account_,
                           publisher_, state,    ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        auto done = run(contacts ? sync_contact_collections(round) : sync_task_collections(round));
        if (!done) return std::unexpected(std::move(done.error()));
        std::vector<std::string> warnings;
        const std::string here = (contacts ? "Contacts: " : "Tasks: ") + name_ + ": ";
        for (const auto& warning : state.left_out)
            if (warning.english().starts_with(here)) warnings.push_back(warning.english().substr(here.size()));
        std::ranges::sort(warnings);
        return warnings;
    }

    // The stored titles of this test's collection, sorted.
    std::vector<std::string> stored(bool contacts) const {
        const std::string sql =
            contacts ? "SELECT c.display_name FROM contacts c JOIN addressbooks b ON b.id=c.addressbook_id "
                       "WHERE b.name=?1 ORDER BY 1"
                     : "SELECT t.title FROM tasks t JOIN task_lists l ON l.id=t.list_id WHERE l.name=?1 ORDER BY 1";
        auto read = store::read_with(
            *store_.handle, [&](sqlite3& db) -> std::expected<std::vector<std::string>, store::StoreError> {
                auto rows = store::query_rows(db, sql, {store::SqlParam(name_)},
                                              [](const store::Row& row) { return row.get<std::string>(0); });
                if (!rows) return std::unexpected(store::StoreError(std::move(rows.error())));
                return std::move(*rows);
            });
        EXPECT_TRUE(read) << sql;
        return read ? *read : std::vector<std::string>{};
    }

    // What each item left out is named by in the warning, with why, sorted.
    static std::vector<std::string> named(const std::vector<Item>& items) {
        std::vector<std::string> names;
        for (const auto& item : items) names.push_back("“" + (item.title.empty() ? item.file : item.title) + "”");
        std::ranges::sort(names);
        return names;
    }
    static std::vector<std::string> names_in(const std::vector<std::string>& warnings) {
        std::vector<std::string> names;
        for (const auto& warning : warnings) names.push_back(warning.substr(0, warning.find(" was left out: ")));
        std::ranges::sort(names);
        return names;
    }

    std::map<std::string, std::string> peers_;
    std::string ca_pem_;
    std::string origin_;
    std::string name_;
    std::vector<std::string> made_;
};

std::string error_text(const SyncError& error) { return sync_store_error_text(error).english(); }

TEST_F(DavCollaborationItemsXandikos, EachUnusableCardAndTaskIsNamedByItsTitleAndEveryGoodOneIsStored) {
    auto cards = good_cards();
    for (const auto& item : unusable_cards()) cards.push_back(item);
    auto tasks = good_tasks();
    for (const auto& item : unusable_tasks()) tasks.push_back(item);
    make_address_book(cards);
    make_task_list(tasks);
    auto provider = sign_in();
    ASSERT_TRUE(provider);

    for (const bool contacts : {true, false}) {
        const auto& unusable = contacts ? unusable_cards() : unusable_tasks();
        const auto& good = contacts ? good_cards() : good_tasks();
        // Named again every round while the server serves them so; nothing stored twice.
        for (int round = 1; round <= 2; ++round) {
            auto warnings = phase(provider, contacts);
            ASSERT_TRUE(warnings) << "round " << round << ": " << error_text(warnings.error());
            EXPECT_EQ(names_in(*warnings), named(unusable)) << "round " << round;
            EXPECT_EQ(stored(contacts), titles_of(good)) << "round " << round;
        }
    }

    // Mended on the server, each is taken in by the next round and named no more.
    commit("contacts", {{"old-version.vcf", "", card("4.0", "c1", "FN:Old Version\r\n")}});
    commit("calendars", {{"over-done.ics", "", todo("t1", "SUMMARY:Over done\r\nPERCENT-COMPLETE:50\r\n")}});
    auto contacts = phase(provider, true);
    ASSERT_TRUE(contacts) << error_text(contacts.error());
    EXPECT_EQ(std::ranges::count(names_in(*contacts), "“Old Version”"), 0);
    EXPECT_EQ(contacts->size(), unusable_cards().size() - 1);
    EXPECT_EQ(std::ranges::count(stored(true), "Old Version"), 1);
    auto tasks_mended = phase(provider, false);
    ASSERT_TRUE(tasks_mended) << error_text(tasks_mended.error());
    EXPECT_EQ(tasks_mended->size(), unusable_tasks().size() - 1);
    EXPECT_EQ(std::ranges::count(stored(false), "Over done"), 1);
}

// A card and a task of 5 MB (a pasted document in the note or description) beside good ones: the good ones are
// stored, each big one is left out and named by its title wherever the title stands, or by its file name, with its
// own kind in the reason; the address book and the task list still synchronise.
TEST_F(DavCollaborationItemsXandikos, AnItemTooLargeToTakeInIsLeftOutAndNamedByItsTitle) {
    auto cards = good_cards();
    cards.push_back({"big-early.vcf", "Hannah Huge",
                     card("4.0", "b1", "FN:Hannah Huge\r\n" + long_property("NOTE", kFiveMegabytes))});
    cards.push_back({"big-late.vcf", "Late Larry",
                     card("4.0", "b2", long_property("NOTE", kFiveMegabytes) + "FN:Late Larry\r\n")});
    auto tasks = good_tasks();
    tasks.push_back({"big-report.ics", "Read the whole report",
                     todo("b3", long_property("DESCRIPTION", kFiveMegabytes) + "SUMMARY:Read the whole report\r\n")});
    tasks.push_back({"big-untitled.ics", "", todo("b4", long_property("DESCRIPTION", kFiveMegabytes))});
    make_address_book(cards);
    make_task_list(tasks);
    auto provider = sign_in();
    ASSERT_TRUE(provider);

    auto contacts = phase(provider, true);
    ASSERT_TRUE(contacts) << error_text(contacts.error());
    EXPECT_EQ(*contacts, (std::vector<std::string>{
                             "“Hannah Huge” was left out: The contact exceeds the limit of 4194304 bytes",
                             "“Late Larry” was left out: The contact exceeds the limit of 4194304 bytes",
                         }));
    EXPECT_EQ(stored(true), titles_of(good_cards()));

    auto tasks_done = phase(provider, false);
    ASSERT_TRUE(tasks_done) << error_text(tasks_done.error());
    EXPECT_EQ(*tasks_done, (std::vector<std::string>{
                               "“Read the whole report” was left out: The task exceeds the limit of 4194304 bytes",
                               "“big-untitled.ics” was left out: The task exceeds the limit of 4194304 bytes",
                           }));
    EXPECT_EQ(stored(false), titles_of(good_tasks()));
}

// A calendar holding appointments beside its tasks: its tasks are taken in and named as ever, round after round; its
// appointments, also one the server cannot read itself, are no tasks and neither stored nor named.
TEST_F(DavCollaborationItemsXandikos, AListOfAppointmentsAndTasksGivesItsTasksAlone) {
    auto items = good_tasks();
    items.push_back(unusable_tasks().front());
    const std::string event = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VEVENT\r\n";
    items.push_back({"lunch.ics", "",
                     event + "UID:e1\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T120000Z\r\nSUMMARY:Lunch\r\n"
                             "END:VEVENT\r\nEND:VCALENDAR\r\n"});
    items.push_back({"sometimes.ics", "",
                     event + "UID:e2\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T120000Z\r\n"
                             "RRULE:FREQ=SOMETIMES;INTERVAL=-3\r\nSUMMARY:Sometimes\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"});
    make_task_list(items, true);
    auto provider = sign_in();
    ASSERT_TRUE(provider);

    // More rounds than Xandikos answers a query of a collection before it indexes the collection, after which its
    // query for the appointments fails over the files it could not index.
    for (int round = 1; round <= 8; ++round) {
        auto tasks = phase(provider, false);
        ASSERT_TRUE(tasks) << "round " << round << ": " << error_text(tasks.error());
        EXPECT_EQ(names_in(*tasks), named({unusable_tasks().front()})) << "round " << round;
        EXPECT_EQ(stored(false), titles_of(good_tasks())) << "round " << round;
    }
}

}  // namespace dav_collaboration_items_test
}  // namespace quillpost::sync::testing
