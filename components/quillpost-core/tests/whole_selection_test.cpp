// A mail action on a whole selection of thousands of messages is one call, which stores every job or deletion of it
// in one transaction before it answers: after the answer all of it is queued, in jobs of 256 that know their place
// among the action's, and a refusal met part-way through stores nothing at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mail_fixtures.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core::testing {
namespace whole_selection_test {

using contracts::AccountKind;
using contracts::FolderRole;

// Must not be a multiple of 256: the last job's expected size is computed as kCount % 256, which
// would come out as 0 for a multiple although that job would be full.
constexpr int kCount = 3000;
// Division rounded up: 3255 / 256 gives 12, which is eleven full jobs holding 2816 messages and a
// last one holding the remaining 184.
constexpr int kJobs = (kCount + 255) / 256;

// Every test gets a fresh store with all messages in Junk. The members are public because the
// lambdas built by cases() work on the fixture from outside the class.
class WholeSelectionTest : public ::testing::Test {
  public:
    void SetUp() override {
        core_ = &f_.started();
        account_ = add_account(store(), AccountKind::Ruzuvir, "bob@ruzuvir.example");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no
        // action runs on a half-built account.
        ASSERT_TRUE(store::record_account_capabilities(store(), account_, capabilities, {}));
        folders_ = apply_folders(store(), account_,
                                 {remote_folder(account_, "INBOX", FolderRole::Inbox),
                                  remote_folder(account_, "Trash", FolderRole::Trash),
                                  remote_folder(account_, "Junk", FolderRole::Junk),
                                  remote_folder(account_, "Archive", FolderRole::Archive)});
        contracts::Flags junk;
        junk.junk = true;
        for (int i = 0; i < kCount; ++i) {
            // Ids are kept in delivery order, so a position in ids_ also tells which job the
            // message falls into.
            ids_.push_back(deliver(store(), f_.clock, folder(FolderRole::Junk), "j" + std::to_string(i),
                                   simple_message("Offer " + std::to_string(i), "x", i + 1), false, junk));
        }
        // Takes the wakes recorded during setup and drops them, so that the first case counts only
        // its own.
        f_.sync->taken_wakes();
    }
    store::Store& store() { return f_.store(); }
    const contracts::Folder& folder(FolderRole role) { return folder_with_role(folders_, role); }
    std::int64_t count(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        return read_number(store(), sql, params);
    }

    CoreFixture f_;
    Core* core_ = nullptr;
    LocalId account_;
    std::vector<contracts::Folder> folders_;
    std::vector<LocalId> ids_;
};

// What an action does to the selection, by the call the window's command makes.
using Action = std::function<std::expected<void, CoreError>(WholeSelectionTest&, std::vector<LocalId>)>;

// The defaults describe a move into Trash, which is why "delete into Trash" and "empty Junk" give
// nothing beyond a name and an action.
struct Case {
    std::string name;
    Action act;
    bool deletes = false;  // queued as server deletions, not as move or copy jobs
    // The inner quotes are part of the value: it is bound as it stands and compared with the kind
    // column, where the name is stored as a JSON string.
    std::string kind = "\"MoveMessages\"";
    // Read only when deletes is false, since server deletions are checked without a target folder.
    FolderRole target = FolderRole::Trash;
};

std::vector<Case> cases() {
    auto moves = [](FolderRole role) {
        // The role is captured by value because the returned lambda runs long after the call to
        // moves has ended.
        return [role](WholeSelectionTest& t, std::vector<LocalId> ids) -> std::expected<void, CoreError> {
            auto jobs = t.f_.await(queue_message_moves(*t.core_, std::move(ids), t.folder(role).id));
            if (!jobs) return std::unexpected(jobs.error());
            // EXPECT rather than ASSERT, because a fatal assertion needs a function returning
            // void. The line is reached only on success; a refusal has already gone back to the
            // test as the error.
            EXPECT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
            return {};
        };
    };
    return {
        {"delete into Trash",
         [](WholeSelectionTest& t, std::vector<LocalId> ids) {
             return t.f_.await(trash_or_delete_messages(*t.core_, std::move(ids), false));
         }},
        {"delete for good",
         [](WholeSelectionTest& t, std::vector<LocalId> ids) {
             return t.f_.await(trash_or_delete_messages(*t.core_, std::move(ids), true));
         },
         true},
        {"move", moves(FolderRole::Archive), false, "\"MoveMessages\"", FolderRole::Archive},
        {"copy",
         [](WholeSelectionTest& t, std::vector<LocalId> ids) -> std::expected<void, CoreError> {
             auto jobs = t.f_.await(queue_mail_transfers(*t.core_, std::move(ids), t.folder(FolderRole::Archive).id,
                                                         false));
             if (!jobs) return std::unexpected(jobs.error());
             EXPECT_EQ(jobs->size(), static_cast<std::size_t>(kJobs));
             return {};
         },
         false, "\"CopyMessages\"", FolderRole::Archive},
        {"not junk",
         [](WholeSelectionTest& t, std::vector<LocalId> ids) {
             return t.f_.await(mark_messages_not_junk(*t.core_, std::move(ids)));
         },
         false, "\"MoveMessages\"", FolderRole::Inbox},
        {"empty Junk",
         [](WholeSelectionTest& t, std::vector<LocalId>) -> std::expected<void, CoreError> {
             // Ignores the selection and names the folder instead. The reported count equals
             // kCount only while Junk holds exactly the messages that SetUp delivered.
             auto emptied = t.f_.await(empty_mail_folder(*t.core_, t.folder(FolderRole::Junk).id, false));
             if (!emptied) return std::unexpected(emptied.error());
             EXPECT_EQ(emptied->count, static_cast<std::uint32_t>(kCount));
             return {};
         }},
    };
}

TEST_F(WholeSelectionTest, EveryActionOfThousandsOfMessagesIsStoredWholeByOneCall) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case starts from the messages in Junk, untouched.
        ASSERT_TRUE(store::write_transaction(store(), [](sqlite3& db, std::vector<store::StoreChange>&)
                                                          -> std::expected<void, store::StoreError> {
            // Undoes what the previous case queued, clearing the messages' job ids and the job
            // items before the jobs they belong to. folder_id is not reset, so "empty Junk", which
            // runs last, relies on the earlier actions having only queued their work and left the
            // rows in Junk.
            for (const char* sql : {"UPDATE messages SET in_flight_job_id=NULL,pending_purge=NULL", "DELETE FROM job_items",
                                    "DELETE FROM jobs", "DELETE FROM local_ops"}) {
                if (auto done = store::run_statement(db, sql, {}); !done) return std::unexpected(done.error());
            }
            return {};
        }));
        // The action takes its list by value, so moving from it inside a case leaves ids_ whole
        // for the next one.
        auto done = c.act(*this, ids_);
        ASSERT_TRUE(done) << done.error().message;
        if (c.deletes) {
            // Deletions are grouped like jobs: 12 pending operations cover the 3000 messages
            // marked for purging.
            EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE kind='\"Delete\"' AND state='pending'"), kJobs);
            EXPECT_EQ(count("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), kCount);
            EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
        } else {
            // Every message once, in jobs of at most 256 whose ids follow each other, each knowing its place.
            EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind=?1", {c.kind}), kJobs);
            EXPECT_EQ(count("SELECT sum(total) FROM jobs"), kCount);
            EXPECT_EQ(count("SELECT max(total) FROM jobs"), 256);
            // 3000 distinct messages here and 3000 rows in the next check together show that no
            // message is left out and none is listed twice.
            EXPECT_EQ(count("SELECT count(DISTINCT local_id) FROM job_items"), kCount);
            EXPECT_EQ(count("SELECT count(*) FROM job_items WHERE target_folder_id=?1", {folder(c.target).id.value()}),
                      kCount);
            EXPECT_EQ(count("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), kCount);
            // The engine that runs the jobs reads each plan with its place.
            const auto first = count("SELECT min(id) FROM jobs");
            // Reads ids first to first + 11, so a gap in the numbering fails at the lookup. Places
            // count from zero: parts 0 to 10 carry 256 sources each and part 11 carries 184.
            for (int part = 0; part < kJobs; ++part) {
                auto job = store::get_job_record(store(), LocalId(first + part));
                ASSERT_TRUE(job);
                auto plan = parse_transfer_plan(job->options);
                ASSERT_TRUE(plan) << "part " << part;
                EXPECT_EQ(plan->part, static_cast<std::uint32_t>(part));
                EXPECT_EQ(plan->sources.size(), part + 1 < kJobs ? 256u : static_cast<std::size_t>(kCount % 256));
            }
        }
        // The account is woken once for the whole action, not once a job.
        auto wakes = f_.sync->taken_wakes();
        // Taking the wakes also empties the record for the next case.
        EXPECT_LE(wakes.size(), 1u);
    }
}

TEST_F(WholeSelectionTest, ARefusalPartWayThroughStoresNothing) {
    // A message far into the selection (in its eighth job) may not go: a send of it is queued.
    const LocalId queued = ids_[2000];
    // coalesce is needed because json_set on NULL yields NULL and the mark would be lost;
    // json('{}') stores an object rather than a text.
    execute(store(),
            "UPDATE messages SET sidecar_json=json_set(coalesce(sidecar_json,'{}'),'$.submission',json('{}')) WHERE id=?1",
            {queued.value()});
    // Nothing is reset between these cases, because a refused action must leave nothing behind for
    // the next one to find.
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto refused = c.act(*this, ids_);
        ASSERT_FALSE(refused);
        // The wording depends on the route: permanent deletion refuses with a different text from
        // the moves and copies.
        EXPECT_EQ(refused.error().message, c.deletes ? "Draft is queued for sending or discard and cannot be edited"
                                                     : "Finish or discard the active draft before transferring it");
        EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM job_items"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE kind='\"Delete\"'"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL OR in_flight_job_id IS NOT NULL"),
                  0);
        EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id=?1", {folder(FolderRole::Junk).id.value()}),
                  kCount);
    }
}

TEST_F(WholeSelectionTest, ASelectionBeyondTheLimitIsRefusedWithItsBound) {
    const CoreError bound{"Protocol", "Select between 1 and 100000 messages", false};
    // One id repeated is enough, as the limit applies to the number of entries passed and not to
    // distinct messages.
    std::vector<LocalId> too_many(kMaxSelectionMessages + 1, ids_.front());
    for (const auto& c : cases()) {
        // Matched by the case's name, so renaming that case in cases() means changing it here too.
        if (c.name == "empty Junk") continue;  // takes the folder, not a selection
        SCOPED_TRACE(c.name);
        // An empty selection gets the same error as an oversized one, since the text states both
        // ends of the range.
        auto none = c.act(*this, {});
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), bound);
        auto over = c.act(*this, too_many);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), bound);
    }
    EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
}

}  // namespace whole_selection_test
}  // namespace quillpost::core::testing
