/*
 * Fills a store with messages in folders of different roles and checks the numbers two commands
 * report for them, for all accounts and for single profiles. Messages are inserted and counted in
 * one transaction, then the commands run through the same kind of dispatcher the application
 * builds from its registry. The last test leaves the core out and expects the error about missing
 * state.
 */
#include <gtest/gtest.h>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::ipc {
namespace unified_count_commands_test {

using testing::rejected_text;

struct CountsFixture : testing::CoreFixture {
    CountsFixture() {
        states->manage(std::make_shared<core::Core>(*core));
        CommandRegistry registry;
        // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor cannot
        // do that.
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, runtime.io.get_executor()));
    }

    // A message of the Local Folders account in its folder of the given role, counted in the totals as the writers
    // count the messages they store.
    void add_message(std::string_view role, bool seen) {
        auto done = store::write_transaction(
            store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                // The folder is found by its role, so the account must already have a folder of
                // that role: without one the SELECT yields nothing, no row is inserted, and the id
                // read next would belong to an earlier insert.
                auto ran = store::run_statement(
                    db,
                    "INSERT INTO messages(account_id,folder_id,received_at,from_json,seen) SELECT ?1,id,1000,'[]',?2 "
                    "FROM folders WHERE account_id=?1 AND role=?3",
                    {core->local_account_id(), seen ? 1 : 0, role});
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                // SQLite keeps this id per connection, so it must be asked of the same `db`,
                // before another insert.
                auto id = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
                if (!id) return std::unexpected(store::StoreError(std::move(id.error())));
                return store::count_stored_message(db, contracts::LocalId(*id));
            });
        ASSERT_TRUE(done) << role;
    }

    Answer call(std::string name, std::string_view args) {
        auto pending = std::make_shared<testing::PendingCall>();
        dispatch_or_refuse(*dispatcher, testing::make_invoke(std::move(name), args, pending));
        // The answer may arrive after the dispatch has returned, so the event loop is run until it
        // is there. If it never comes, the empty answer below makes the comparison fail instead of
        // reading a missing value.
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; }));
        return testing::words_only(pending->first().value_or(Answer{}));
    }

    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    // Optional because it can only be built in the constructor body, once the registry is filled
    // and the core is managed.
    std::optional<Dispatcher> dispatcher;
};

// The inbox number counts unread mail; drafts, sent and trash count every message of their views (the store's one
// rule for these counters).
TEST(UnifiedCountCommands, CountTheUnreadInboxAndTheDraftsSentAndTrashViews) {
    CountsFixture f;
    f.add_message("inbox", false);
    f.add_message("inbox", false);
    f.add_message("inbox", true);
    f.add_message("drafts", true);
    f.add_message("sent", true);
    f.add_message("sent", false);
    f.add_message("trash", true);
    // Profile 5 has no member and must count nothing; profile 6 holds the local account, the owner
    // of every message here, so its numbers equal those without a profile.
    f.execute("INSERT INTO account_profiles(id,name,icon,colour) VALUES(5,'Empty','i','#000000')");
    f.execute("INSERT INTO account_profiles(id,name,icon,colour) VALUES(6,'Local','i','#000000')");
    f.execute("INSERT INTO account_profile_members(profile_id,account_id) VALUES(6,?1)", {f.core->local_account_id()});

    const Answer all{true, R"({"inbox":2,"drafts":1,"sent":2,"trash":1})"};
    const Answer none{true, R"({"inbox":0,"drafts":0,"sent":0,"trash":0})"};
    const Answer not_found{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"};
    struct Case {
        std::string args;
        Answer unread;
        Answer folders;
    };
    // Of three inbox messages two are unread, hence 2. The draft and the trashed message are read
    // and still count. An existing but empty profile answers zeros, whereas the unknown 77 is an
    // error.
    const Case cases[] = {
        {"{}", {true, "2"}, all},
        {R"({"profileId":null})", {true, "2"}, all},
        {R"({"profileId":"6"})", {true, "2"}, all},
        {R"({"profileId":"5"})", {true, "0"}, none},
        {R"({"profileId":"77"})", not_found, not_found},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.call("messages.unread_count", c.args), c.unread) << c.args;
        EXPECT_EQ(f.call("messages.folder_counts", c.args), c.folders) << c.args;
    }
    for (std::string name : {"messages.unread_count", "messages.folder_counts"}) {
        EXPECT_EQ(f.call(name, R"({"profileId":"five"})"),
                  rejected_text("invalid args `profileId` for command `\\\"" + name +
                                "\\\"`: ID must contain decimal digits"));
    }
}

// The commands are registered but no core is managed, so the call must be answered with an
// explanation rather than a count.
TEST(UnifiedCountCommands, AnswerTheStateErrorWithoutACore) {
    CommandRegistry registry;
    ASSERT_TRUE(register_all_commands(registry));
    testing::Bridge bridge(std::move(registry));
    EXPECT_EQ(bridge.call("messages.unread_count", "{}"),
              rejected_text("state not managed for field `core` on command `\\\"messages.unread_count\\\"`. You must "
                            "call `.manage()` before using this command"));
}

}  // namespace unified_count_commands_test
}  // namespace quillpost::ipc
