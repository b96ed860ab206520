// The JMAP provider's contacts and tasks as the provider factory builds it, against the DAV component's real
// servers: Xandikos behind nginx, which serves a JMAP session resource and the DAV collections on one origin, as
// the maker's service does. Two providers of two local accounts stand for two clients of one user; a third client
// writes resources our readers refuse.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/transport.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace quillpost::sync {
namespace jmap_collaboration_test {

// A default-constructed stop token has no stop source behind it, so a call given this one can
// never be asked to stop and runs to its own result or error.
const std::stop_token kNoCancel;

std::map<std::string, std::string> peer_state() {
    // When no state can be read the map is empty, so SetUp fails on its missing port with a
    // readable message instead of here.
    return quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE).value_or(std::map<std::string, std::string>{});
}

std::string error_text(const contracts::ProviderError& error) { return contracts::provider_error_message(error); }

// Unique within this run of the servers.
std::string unique(std::string_view stem) {
    // The pid separates test processes and the clock count separates calls within one, giving
    // names like "ann-4242-98765". Names made in quick succession also differ by stem, as "broken"
    // and "old" do.
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The UID also becomes the local part of the e-mail address. Both arguments go in unescaped, so a
// name with a comma, semicolon or line break has to arrive already escaped.
std::string vcard(const std::string& uid, const std::string& name) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEMAIL:" + uid +
           "@example.com\r\nEND:VCARD\r\n";
}

// `extra` lands verbatim just before END:VTODO, so it must be whole property lines, each with its
// own CRLF, such as "STATUS:COMPLETED\r\n". DTSTAMP is fixed, so equal arguments give
// byte-identical text.
std::string vtodo(const std::string& uid, const std::string& summary, const std::string& extra = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VTODO\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" + summary + "\r\n" + extra + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

class JmapCollaborationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto state = peer_state();
        // A fatal failure here skips the test body, but TearDown still runs; `left_` is empty then
        // and nothing is sent.
        ASSERT_TRUE(state.contains("XANDIKOS_PORT")) << "the dav_peers fixture did not start";
        std::ifstream ca_file(state["DAV_CA_PEM"]);
        std::stringstream ca;
        ca << ca_file.rdbuf();
        ca_ = ca.str();
        origin_ = "https://127.0.0.1:" + state["XANDIKOS_PORT"];
        // signed_in reads `ca_` and `origin_`, so both must be set first. The two local ids differ
        // while the server user is alice in both, which gives each provider its own account on the
        // same collections.
        here_ = signed_in(contracts::LocalId{1});
        there_ = signed_in(contracts::LocalId{2});
    }

    // Returns null only when the factory builds nothing; a failed connection check is recorded but
    // the provider is still returned. ASSERT macros need a void function, hence the EXPECT ones,
    // and a test must check the pointers itself before using them.
    std::shared_ptr<contracts::AccountProvider> signed_in(contracts::LocalId account) {
        ProviderFactoryOptions options;
        options.jmap.http.extra_trust_anchors_pem = {ca_};
        // The factory is a temporary that is gone after this statement, so the provider has to
        // live on without it.
        auto built = make_provider_factory(options)->build_basic_provider(account, contracts::AccountKind::Ruzuvir);
        EXPECT_TRUE(built);
        if (!built) return nullptr;
        auto settings = jmap::jmap_account_settings("alice@example.com", {{"jmap_session_url", origin_ + "/jmap/session"}});
        auto checked = (*built)->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel);
        // The streamed text is evaluated only when the expectation fails, so error() is not read
        // from a successful result.
        EXPECT_TRUE(checked) << error_text(checked.error());
        if (checked) {
            EXPECT_TRUE(checked->capabilities.contacts);
            EXPECT_TRUE(checked->capabilities.tasks);
        }
        return *built;
    }

    // The collections are shared with the DAV component's tests, which expect them empty: what a test leaves there
    // goes again.
    void TearDown() override {
        // Runs after failed tests too. The status is ignored because a test may have deleted the
        // resource already, as the contacts test does with its card.
        for (const auto& url : left_) raw("DELETE", url, "", "");
    }

    // Another client's raw request; its status.
    int raw(const std::string& method, const std::string& url, const std::string& type, const std::string& body) {
        // Each call builds its own client and goes around both providers, so neither learns of the
        // change except by syncing. A result of 0 means that no client could be built or no answer
        // came, which put_raw's range check then rejects.
        jmap::JmapHttpOptions options;
        options.extra_trust_anchors_pem = {ca_};
        auto http = jmap::build_jmap_http_client(options);
        if (!http) return 0;
        contracts::http::HttpRequest request;
        request.method = method;
        request.url = url;
        if (!type.empty()) request.headers.emplace_back("Content-Type", type);
        request.body = body;
        jmap::authorize_request(request, contracts::CredentialsPassword{"alice", "secret"});
        auto answer = jmap::jmap_send_once(**http, request, kNoCancel);
        return answer ? answer->status : 0;
    }
    void put_raw(const std::string& url, const std::string& type, const std::string& body) {
        // Noted before the request, so a resource that was stored although its answer got lost is
        // still deleted. The assertions below leave only this function; the calling test goes on.
        left_.push_back(url);
        const int status = raw("PUT", url, type, body);
        ASSERT_GE(status, 200);
        ASSERT_LT(status, 300);
    }

    std::string ca_;
    std::string origin_;
    std::shared_ptr<contracts::AccountProvider> here_;
    std::shared_ptr<contracts::AccountProvider> there_;
    // Full URLs of what a test created. The providers' remote ids are such URLs and go in
    // unchanged.
    std::vector<std::string> left_;
};

TEST_F(JmapCollaborationTest, ContactsSyncBothWaysAndAnUnreadableCardIsSkipped) {
    // Failed expectations in signed_in do not stop the test, so a null provider has to be caught
    // here before it is dereferenced.
    ASSERT_TRUE(here_ && there_);
    auto* here = here_->contacts();
    auto* there = there_->contacts();
    ASSERT_TRUE(here && there);
    auto books = here->list_address_books(kNoCancel);
    ASSERT_TRUE(books) << error_text(books.error());
    ASSERT_FALSE(books->empty());
    const auto book = books->front().remote;
    EXPECT_TRUE(books->front().can_write);
    // A reference names its local account, so the second provider needs the same collection URL
    // under account 2. It carries no revision.
    const contracts::RemoteRef there_book{contracts::LocalId{2}, book.remote_id, std::nullopt};

    // Both clients take a checkpoint before anything is written. Later steps from it report only
    // what came afterwards, which the exact counts below depend on.
    auto here_start = here->sync_contacts(book, std::nullopt, kNoCancel);
    ASSERT_TRUE(here_start) << error_text(here_start.error());
    auto there_start = there->sync_contacts(there_book, std::nullopt, kNoCancel);
    ASSERT_TRUE(there_start) << error_text(there_start.error());

    const std::string uid = unique("ann");
    // Without an existing reference this is a create; the update further down passes the one that
    // the sync returned.
    auto written = here->write_contact(book, vcard(uid, "Ann Example"), std::nullopt, kNoCancel);
    ASSERT_TRUE(written) << error_text(written.error());
    left_.push_back(written->remote_id);
    EXPECT_TRUE(written->remote_id.starts_with(book.remote_id));
    EXPECT_TRUE(written->remote_id.ends_with(".vcf"));
    // A repeated create of the same card meets If-None-Match and finds its own body; another body is a conflict.
    auto repeated = here->write_contact(book, vcard(uid, "Ann Example"), std::nullopt, kNoCancel);
    ASSERT_TRUE(repeated) << error_text(repeated.error());
    EXPECT_EQ(repeated->remote_id, written->remote_id);
    auto clash = here->write_contact(book, vcard(uid, "Someone Else"), std::nullopt, kNoCancel);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), contracts::ProviderErrorKind::Conflict);

    // The other client reads it, changes it; a third client leaves a card of a version no reader here takes.
    auto seen = there->sync_contacts(there_book, there_start->checkpoint, kNoCancel);
    ASSERT_TRUE(seen) << error_text(seen.error());
    ASSERT_EQ(seen->created.size(), 1u);
    EXPECT_EQ(seen->created[0].uid, uid);
    auto changed = there->write_contact(there_book, vcard(uid, "Ann Changed"), seen->created[0].remote, kNoCancel);
    ASSERT_TRUE(changed) << error_text(changed.error());
    const std::string broken_url = book.remote_id + unique("broken") + ".vcf";
    put_raw(broken_url, "text/vcard",
            "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:" + unique("old") + "\r\nN:Old;Card\r\nFN:Old Card\r\nEND:VCARD\r\n");

    // This checkpoint is older than both the create and the other client's change, so the card
    // comes once, as created and with its final text, rather than as updated. The client's own
    // write did not move the checkpoint.
    auto back = here->sync_contacts(book, here_start->checkpoint, kNoCancel);
    ASSERT_TRUE(back) << error_text(back.error());
    ASSERT_EQ(back->created.size(), 1u);
    EXPECT_EQ(back->created[0].uid, uid);
    EXPECT_NE(back->created[0].body.find("FN:Ann Changed"), std::string::npos);
    ASSERT_EQ(back->skipped.size(), 1u);
    EXPECT_EQ(back->skipped[0].remote_id, broken_url);
    EXPECT_EQ(back->skipped[0].error.kind(), contracts::ProviderErrorKind::Protocol);
    // A skipped card still gets a readable name: this one is its FN, where N would read
    // "Old;Card".
    EXPECT_EQ(back->skipped[0].name, "Old Card");
    // The checkpoint does not take the unreadable card in: every step names it again while the server serves it so.
    auto quiet = here->sync_contacts(book, back->checkpoint, kNoCancel);
    ASSERT_TRUE(quiet) << error_text(quiet.error());
    EXPECT_TRUE(quiet->created.empty() && quiet->updated.empty());
    ASSERT_EQ(quiet->skipped.size(), 1u);
    EXPECT_EQ(quiet->skipped[0].remote_id, broken_url);

    // Import finds the card by its UID; a card whose UID is not the expected one is refused.
    auto imported = here->import_contact(book, vcard(uid, "Ann Example"), uid, kNoCancel);
    ASSERT_TRUE(imported) << error_text(imported.error());
    EXPECT_FALSE(imported->stored());
    EXPECT_EQ(imported->remote().remote_id, written->remote_id);
    auto mismatch = here->import_contact(book, vcard(uid, "Ann"), "other", kNoCancel);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(error_text(mismatch.error()), error_text(contracts::protocol_error("Contact UID mismatch")));

    // A weak or missing tag is never sent as If-Match; deletion there shows as a removal here.
    contracts::RemoteRef weak = back->created[0].remote;
    // W/ marks a weak tag, and If-Match compares strongly, so such a tag could never match on the
    // server.
    weak.remote_rev = "W/\"1\"";
    auto refused = here->delete_contact(weak, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), contracts::ProviderErrorKind::Conflict);
    // `changed` carries the revision from the last update, while `written` still has the one from
    // before it.
    ASSERT_TRUE(there->delete_contact(*changed, kNoCancel));
    EXPECT_TRUE(there->delete_contact(*changed, kNoCancel));  // already gone
    // The card was known at this checkpoint, so its absence is reported as a removal by remote id.
    auto removed = here->sync_contacts(book, quiet->checkpoint, kNoCancel);
    ASSERT_TRUE(removed) << error_text(removed.error());
    EXPECT_EQ(removed->removed, (std::vector<std::string>{written->remote_id}));

    auto search = here->directory_search("ann", 10, kNoCancel);
    ASSERT_FALSE(search);
    EXPECT_EQ(search.error().kind(), contracts::ProviderErrorKind::Unsupported);
}

TEST_F(JmapCollaborationTest, TasksSyncBothWaysAndAnUnreadableTaskIsSkipped) {
    ASSERT_TRUE(here_ && there_);
    auto* here = here_->tasks();
    auto* there = there_->tasks();
    ASSERT_TRUE(here && there);
    auto lists = here->list_task_lists(kNoCancel);
    ASSERT_TRUE(lists) << error_text(lists.error());
    ASSERT_FALSE(lists->empty());
    const auto list = lists->front().remote;
    const contracts::RemoteRef there_list{contracts::LocalId{2}, list.remote_id, std::nullopt};

    auto here_start = here->sync_tasks(list, std::nullopt, kNoCancel);
    ASSERT_TRUE(here_start) << error_text(here_start.error());
    auto there_start = there->sync_tasks(there_list, std::nullopt, kNoCancel);
    ASSERT_TRUE(there_start) << error_text(there_start.error());

    const std::string uid = unique("todo");
    // stored() tells whether the import wrote anything: true for this first one, false for the
    // repeat, which returns the same remote id.
    auto imported = here->import_task(list, vtodo(uid, "File the report"), kNoCancel);
    ASSERT_TRUE(imported) << error_text(imported.error());
    left_.push_back(imported->remote().remote_id);
    EXPECT_TRUE(imported->stored());
    auto again = here->import_task(list, vtodo(uid, "File the report"), kNoCancel);
    ASSERT_TRUE(again) << error_text(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote().remote_id, imported->remote().remote_id);

    auto seen = there->sync_tasks(there_list, there_start->checkpoint, kNoCancel);
    ASSERT_TRUE(seen) << error_text(seen.error());
    ASSERT_EQ(seen->created.size(), 1u);
    EXPECT_NE(seen->created[0].body.find("UID:" + uid), std::string::npos);
    // Passing the synced reference makes this an update of the same task, with the status line
    // added through `extra`.
    auto done = there->write_task(there_list, vtodo(uid, "File the report", "STATUS:COMPLETED\r\n"),
                                  seen->created[0].remote, kNoCancel);
    ASSERT_TRUE(done) << error_text(done.error());
    const std::string broken_url = list.remote_id + unique("broken") + ".ics";
    // PERCENT-COMPLETE runs from 0 to 100 in iCalendar, so 150 makes an otherwise well-formed task
    // unreadable.
    put_raw(broken_url, "text/calendar", vtodo(unique("odd"), "Over done", "PERCENT-COMPLETE:150\r\n"));

    auto back = here->sync_tasks(list, here_start->checkpoint, kNoCancel);
    ASSERT_TRUE(back) << error_text(back.error());
    ASSERT_EQ(back->created.size(), 1u);
    EXPECT_NE(back->created[0].body.find("STATUS:COMPLETED"), std::string::npos);
    ASSERT_EQ(back->skipped.size(), 1u);
    EXPECT_EQ(back->skipped[0].remote_id, broken_url);
    // Fetching a single task must give exactly the text that the sync step delivered for it.
    auto fetched = here->fetch_tasks(back->created[0].remote, kNoCancel);
    ASSERT_TRUE(fetched) << error_text(fetched.error());
    EXPECT_EQ(*fetched, back->created[0].body);

    // The reference comes from the last sync, so its revision covers the other client's
    // completion; the one from the import is older.
    ASSERT_TRUE(here->delete_task(back->created[0].remote, kNoCancel));
    // `seen` already held the task, so from its checkpoint the deletion shows up as a removal.
    auto gone = there->sync_tasks(there_list, seen->checkpoint, kNoCancel);
    ASSERT_TRUE(gone) << error_text(gone.error());
    EXPECT_EQ(gone->removed, (std::vector<std::string>{imported->remote().remote_id}));
}

}  // namespace jmap_collaboration_test
}  // namespace quillpost::sync
