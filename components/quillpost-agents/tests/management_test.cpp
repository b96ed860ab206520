// Against a real Core, journal and an in-memory vault: the settings window's management of agent grants, their
// tokens in the vault, and the start of agent access itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/test_runtime.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/files.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/server.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "core_journal_fixture.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace management_test {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;

// A vault whose saves and removals can be made to fail, as a locked keyring does.
class SwitchableVault final : public contracts::CredentialStore {
  public:
    std::expected<void, CoreError> store(std::string_view name, std::string_view secret) override {
        // Refuses before the entries are touched, so a failed save leaves no trace in them.
        if (refuse_store) return std::unexpected(CoreError{"Protocol", "locked", false});
        return entries.store(name, secret);
    }
    // Neither switch affects loading, so a token can still be looked up while saves or removals
    // are refused.
    std::expected<std::optional<std::string>, CoreError> load(std::string_view name) override {
        return entries.load(name);
    }
    std::expected<void, CoreError> remove(std::string_view name) override {
        if (refuse_remove) return std::unexpected(CoreError{"Protocol", "locked", false});
        return entries.remove(name);
    }
    // Public so that a test can count, read, replace or remove entries directly, without passing
    // the switches.
    contracts::InMemoryCredentialStore entries;
    std::atomic<bool> refuse_store = false;
    std::atomic<bool> refuse_remove = false;
};

// The base fixture supplies the Core, the journal and a way to run a coroutine to its end. This
// class adds the vault and helpers that read JSON answers, audit rows and vault entry names.
class ManagementTest : public testing::CoreJournalTest {
  protected:
    void SetUp() override {
        // A failed ASSERT inside the helper would end only the helper. The wrapper makes SetUp
        // stop too, before core_ is used.
        ASSERT_NO_FATAL_FAILURE(start_agent_access(vault_));
        local_ = core_->local_account_id();
    }

    std::expected<JsonValue, CoreError> create(std::string_view input) {
        return run(create_agent_grant(*core_, access_, parse(input)));
    }

    static JsonValue parse(std::string_view text) {
        auto value = contracts::json::parse_json_value(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : JsonValue(nullptr);
    }

    // A missing member and one that is not a string both read as empty, so a comparison with ""
    // does not prove that the member is there.
    static std::string text_of(const JsonValue& value, std::string_view member) {
        const JsonValue* found = value.find(member);
        return found != nullptr && found->if_string() != nullptr ? *found->if_string() : std::string();
    }

    // The hash of the token is part of the name. A rotated token therefore gets an entry of its
    // own and does not overwrite the one before it.
    std::string entry_for(const std::string& grant_id, const std::string& token) {
        return agent_token_entry_name(access_.profile_key, grant_id, sha256_hex(token));
    }

    // Lists the tool names with the newest first, so the expected lists in these tests read
    // backwards in time and end with "grant.create".
    std::vector<std::string> audit_tools() {
        std::vector<std::string> tools;
        auto entries = list_agent_audit(db());
        EXPECT_TRUE(entries);
        for (const auto& entry : *entries) tools.push_back(text_of(entry, "tool"));
        return tools;
    }

    // The id of the row is made from the grant id, as in "a-" followed by it. The row is written
    // straight into the journal, so no agent has to ask for a send first.
    void add_pending_approval(const std::string& grant_id) {
        ASSERT_TRUE(store::run_statement(
            db(), "INSERT INTO approvals VALUES(?1,?2,?3)",
            {"a-" + grant_id, grant_id, R"({"status":"pending","subject":"Hi","text":"body","to":[]})"}));
    }

    static bool has_error(const std::expected<JsonValue, CoreError>& answer, std::string_view code,
                          std::string_view message) {
        return !answer && answer.error().code == code && answer.error().message == message;
    }

    std::shared_ptr<SwitchableVault> vault_ = std::make_shared<SwitchableVault>();
    LocalId local_;
};

// Follows a new token to both places: the vault must give it back in full, while the journal must
// know its hash and be able to match the token to its grant.
TEST_F(ManagementTest, CreateKeepsTheTokenInTheVaultAndOnlyItsHashInTheJournal) {
    auto created = create(R"({"name":"  Claude Desktop ","account_scope":"all"})");
    ASSERT_TRUE(created) << created.error().message;
    const std::string token = text_of(*created, "token");
    const JsonValue& grant = *created->find("grant");
    const std::string id = text_of(grant, "id");
    EXPECT_TRUE(is_hex_key(token));
    EXPECT_TRUE(is_hex_key(id));
    EXPECT_NE(token, id);
    // The name was sent with blanks on both sides and is stored without them.
    EXPECT_EQ(text_of(grant, "name"), "Claude Desktop");
    EXPECT_EQ(text_of(grant, "account_scope"), "all");
    EXPECT_EQ(access_.profile_key, sync::store_profile_key(*core_->store()));

    EXPECT_EQ(vault_->entries.load(entry_for(id, token)).value(), std::optional<std::string>(token));
    // The layout is spelled out as text on purpose: entry_for calls the same function as the code,
    // so it would follow a change that leaves tokens already in a vault out of reach.
    EXPECT_EQ(entry_for(id, token), "quillpost/profile-" + access_.profile_key + "/agent-" + id + "/token-" +
                                        sha256_hex(token));
    auto stored_hash = load_grant_token_hash(db(), id);
    ASSERT_TRUE(stored_hash);
    EXPECT_EQ(*stored_hash, sha256_hex(token));
    auto matched = match_grant_token(db(), token);
    ASSERT_TRUE(matched);
    EXPECT_EQ(matched->id, id);
    // Joins the bodies of all grants into one string, so a single search covers the whole table.
    auto journal_text = store::query_value<std::string>(db(), "SELECT group_concat(body) FROM grants", {});
    ASSERT_TRUE(journal_text);
    EXPECT_EQ(journal_text->find(token), std::string::npos);
    EXPECT_EQ(audit_tools(), std::vector<std::string>{"grant.create"});
}

// First sends input that is refused by its own content, then fills the table to its limit and
// sends bad input again, to show which of the two checks comes first.
TEST_F(ManagementTest, CreateChecksTheInputAgainstTheStoreBeforeTheLimit) {
    const std::string local = std::to_string(local_.value());
    auto folders = run(core::list_folders(*core_, local_));
    ASSERT_TRUE(folders);
    ASSERT_FALSE(folders->empty());
    // A folder that really belongs to the local account, for the grant below that must succeed.
    const std::string folder = std::to_string(folders->front().id.value());

    struct Case {
        std::string input;
        std::string code;
        std::string message;
    };
    // The last two cases name a valid account, so the refusal can be traced to the folder or to
    // the profile.
    const std::vector<Case> refused{
        {R"({"name":"   "})", "Protocol", std::string(texts::kNameAndAccounts)},
        {R"({"name":"A","unknown":1})", "Protocol", std::string(texts::kInvalidRequestFields)},
        {R"({"name":"A","account_ids":["99999"]})", "Forbidden", std::string(texts::kForbidden)},
        {R"({"name":"A","account_ids":[")" + local + R"("],"folder_ids":["99999"]})", "Forbidden",
         std::string(texts::kForbidden)},
        {R"({"name":"A","account_ids":[")" + local + R"("],"profile_id":"4242"})", "Forbidden",
         std::string(texts::kForbidden)},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(has_error(create(c.input), c.code, c.message)) << c.input;
    }
    // None of the refused requests may leave a token behind in the vault.
    EXPECT_EQ(vault_->entries.size(), 0U);

    auto scoped = create(R"({"name":"Scoped","account_ids":[")" + local + R"("],"folder_ids":[")" + folder + R"("]})");
    ASSERT_TRUE(scoped) << scoped.error().message;
    // Naming accounts without giving a scope makes the grant a selected one.
    EXPECT_EQ(text_of(*scoped->find("grant"), "account_scope"), "selected");

    // Revoked grants count towards the limit.
    for (int i = 1; i < 100; ++i) {
        // Written directly into the journal, so these grants have a token hash but no entry in the
        // vault.
        Grant filler;
        filler.id = "filler-" + std::to_string(i);
        filler.name = "F";
        filler.revoked = i % 2 == 0;
        ASSERT_TRUE(save_grant_row(db(), filler, sha256_hex(filler.id)));
    }
    // The scoped grant and 99 fillers make 100. Of the fillers, the 49 with an even number are
    // revoked, so the limit would not be reached if revoked grants were left out of the count.
    EXPECT_TRUE(has_error(create(R"({"name":"One more"})"), "Protocol", texts::kGrantLimit));
    // The table is full, yet the unknown account is what gets reported: the input is checked
    // before the number of grants.
    EXPECT_TRUE(has_error(create(R"({"name":"A","account_ids":["99999"]})"), "Forbidden", texts::kForbidden));
    // The one entry is the scoped grant's. The request that met the limit saved no token.
    EXPECT_EQ(vault_->entries.size(), 1U);
}

TEST_F(ManagementTest, AVaultThatCannotStoreLeavesNothingBehind) {
    vault_->refuse_store = true;
    // The vault's own word, "locked", is not passed on. The caller gets the catalogue's text for a
    // vault that cannot be used.
    EXPECT_TRUE(has_error(create(R"({"name":"A"})"), "Protocol", texts::kVaultUnavailable));
    // A grant whose token was never saved would be of no use to its owner, so neither the grant
    // nor an audit entry may remain.
    auto grants = list_grants(db());
    ASSERT_TRUE(grants);
    EXPECT_TRUE(grants->empty());
    EXPECT_TRUE(audit_tools().empty());
}

// Rotates twice with a working vault, checking both tokens each time, and then once with a vault
// that refuses to remove the old entry.
TEST_F(ManagementTest, RotationLeavesOnlyTheNewestTokenValid) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    std::string token = text_of(*created, "token");
    for (std::uint64_t generation = 1; generation <= 2; ++generation) {
        // The generation is appended to give each row an id of its own, which also puts a wrong
        // grant id into the row. The update that follows sets the real one; it needs no WHERE
        // because the table holds no other grant's approvals.
        add_pending_approval(id + std::to_string(generation));
        ASSERT_TRUE(store::run_statement(db(), "UPDATE approvals SET grant_id=?1", {id}));
        auto rotated = run(rotate_agent_token(*core_, access_, id));
        ASSERT_TRUE(rotated) << rotated.error().message;
        const std::string fresh = text_of(*rotated, "token");
        EXPECT_NE(fresh, token);
        EXPECT_EQ(*rotated->find("grant")->find("token_generation"), JsonValue(generation));
        EXPECT_EQ(*rotated->find("credential_cleanup_pending"), JsonValue(false));
        EXPECT_FALSE(match_grant_token(db(), token));
        EXPECT_TRUE(match_grant_token(db(), fresh));
        // The old token's entry is gone and the new one is the sole entry, so rotations do not
        // pile up secrets in the vault.
        EXPECT_EQ(vault_->entries.load(entry_for(id, token)).value(), std::nullopt);
        EXPECT_EQ(vault_->entries.size(), 1U);
        auto pending = list_pending_approvals(db());
        ASSERT_TRUE(pending);
        // An approval that was waiting when the token changed does not stay open under the new
        // one.
        EXPECT_TRUE(pending->empty());
        token = fresh;
    }

    // A removal that fails does not undo the rotation: the new token works, and the answer reports
    // that an old entry is still to be cleaned up.
    vault_->refuse_remove = true;
    auto kept_old = run(rotate_agent_token(*core_, access_, id));
    ASSERT_TRUE(kept_old);
    EXPECT_EQ(*kept_old->find("credential_cleanup_pending"), JsonValue(true));
    EXPECT_TRUE(match_grant_token(db(), text_of(*kept_old, "token")));
    // Two rotations in the loop and the one with the refusing vault, each recorded once.
    EXPECT_EQ(audit_tools(), (std::vector<std::string>{"grant.rotate", "grant.rotate", "grant.rotate",
                                                       "grant.create"}));
}

TEST_F(ManagementTest, UpdateKeepsCreationGenerationAndToken) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const JsonValue before = *created->find("grant");
    const std::string id = text_of(before, "id");
    // Moves the clock on before the update. Otherwise a creation time stamped anew could equal the
    // old one and the comparison below would not notice.
    clock_.advance(std::chrono::hours(1));
    add_pending_approval(id);
    auto updated = run(update_agent_grant(
        *core_, access_, id,
        parse(R"({"name":"B","permissions":{"read":true,"send":true},"send_policy":{"mode":"approval"}})")));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(text_of(*updated, "name"), "B");
    EXPECT_EQ(text_of(*updated, "created_at"), text_of(before, "created_at"));
    EXPECT_EQ(*updated->find("permissions")->find("send"), JsonValue(true));
    // The token handed out at creation goes on working; an update issues no new one.
    EXPECT_TRUE(match_grant_token(db(), text_of(*created, "token")));
    auto pending = list_pending_approvals(db());
    ASSERT_TRUE(pending);
    // The approval was waiting while the old permissions applied, and the update closes it.
    EXPECT_TRUE(pending->empty());
    EXPECT_TRUE(has_error(run(update_agent_grant(*core_, access_, "nope", parse(R"({"name":"B"})"))), "Forbidden",
                          texts::kForbidden));
}

// Revokes the same grant twice and then tries each other command on it, so that both the effect
// and its finality are covered.
TEST_F(ManagementTest, RevocationCutsTheTokenOffAndRepeatsHarmlessly) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    const std::string token = text_of(*created, "token");
    add_pending_approval(id);
    auto revoked = run(revoke_agent_grant(*core_, access_, id));
    ASSERT_TRUE(revoked);
    EXPECT_EQ(*revoked, parse(R"({"credential_cleanup_pending":false,"revoked":true})"));
    // The journal stops matching the token, and the vault entry checked next is removed as well.
    // Either one alone would leave half of the access in place.
    EXPECT_FALSE(match_grant_token(db(), token));
    EXPECT_EQ(vault_->entries.size(), 0U);
    auto pending = list_pending_approvals(db());
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty());
    // A second revocation succeeds and is recorded again, which is why the audit below shows two.
    auto again = run(revoke_agent_grant(*core_, access_, id));
    ASSERT_TRUE(again);
    EXPECT_EQ(audit_tools(), (std::vector<std::string>{"grant.revoke", "grant.revoke", "grant.create"}));

    // From here on the revoked grant is answered just like the id "nope", which never existed:
    // there is no way back from a revocation.
    EXPECT_TRUE(has_error(run(update_agent_grant(*core_, access_, id, parse(R"({"name":"B"})"))), "Forbidden",
                          texts::kForbidden));
    EXPECT_TRUE(has_error(run(rotate_agent_token(*core_, access_, id)), "Forbidden", texts::kForbidden));
    EXPECT_TRUE(has_error(run(agent_connection_details(*core_, access_, id)), "Forbidden", texts::kForbidden));
    EXPECT_TRUE(has_error(run(revoke_agent_grant(*core_, access_, "nope")), "Forbidden", texts::kForbidden));
}

TEST_F(ManagementTest, OnlyARevokedGrantIsDeletedAndItFreesItsPlace) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    // Deleting a live grant is a conflict and not a refusal of access: the owner has to revoke it
    // first.
    EXPECT_TRUE(has_error(run(delete_agent_grant(*core_, access_, id)), "Conflict", texts::kGrantNotRevoked));
    ASSERT_TRUE(run(revoke_agent_grant(*core_, access_, id)));
    // Added after the revocation, which closes waiting approvals itself, so that the deletion
    // meets a grant that still has one.
    add_pending_approval(id);
    auto deleted = run(delete_agent_grant(*core_, access_, id));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, parse(R"({"deleted":true})"));
    // Unlike a revocation, a deletion cannot be repeated: the id is unknown by then.
    EXPECT_TRUE(has_error(run(delete_agent_grant(*core_, access_, id)), "Forbidden", texts::kForbidden));
    auto grants = list_grants(db());
    ASSERT_TRUE(grants);
    EXPECT_TRUE(grants->empty());
    // Four calls came after the creation but two are recorded. The deletions that were refused,
    // before the revocation and after the grant was gone, leave no entry.
    EXPECT_EQ(audit_tools(), (std::vector<std::string>{"grant.delete", "grant.revoke", "grant.create"}));
}

// A revoked grant's thousands of stored answers go a few dozen a turn, the journal's lock given to the agents' calls
// and the window's commands between turns, where one statement deleting them all held the lock and the runtime thread
// for seconds; the file then gives back the pages they held.
TEST_F(ManagementTest, ADeletedGrantsReceiptsGoInTurnsThatLetOtherWorkIn) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    ASSERT_TRUE(run(revoke_agent_grant(*core_, access_, id)));
    // At 8000 characters each, the answers come to 16'000'000 bytes, enough for their pages to
    // dominate the size of the file.
    constexpr std::int64_t kReceipts = 2000;
    // One transaction around the inserts, since SQLite would otherwise commit each of the 2000
    // rows on its own.
    ASSERT_TRUE(store::execute_batch(db(), "BEGIN"));
    for (std::int64_t i = 0; i < kReceipts; ++i) {
        ASSERT_TRUE(store::run_statement(db(), "INSERT INTO receipts VALUES(?1,?2,'d',?3,NULL)",
                                         {id, "request-" + std::to_string(i), std::string(8000, 'r')}));
    }
    ASSERT_TRUE(store::execute_batch(db(), "COMMIT"));
    // Taken while the receipts are still there, as the measure for how far the file shrinks.
    const auto pages_before = *store::query_value<std::int64_t>(db(), "PRAGMA page_count", {});

    // Another user of the journal, as an agent's call is: each time it has the lock it counts what is left, until
    // nothing is.
    std::vector<std::int64_t> seen;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        // Ends once a look finds nothing left. The cap of 10'000 looks keeps a deletion that never
        // finishes from holding the loop for ever, and the test for emptiness has to come before
        // back(), which needs an element.
        while (seen.size() < 10'000 && (seen.empty() || seen.back() > 0)) {
            {
                // The inner braces give the lock back before the coroutine yields. Held any
                // longer, it would keep the deletion from ever taking its next turn.
                auto held = co_await access_.journal->semaphore().acquire();
                seen.push_back(*store::query_value<std::int64_t>(
                    db(), "SELECT count(*) FROM receipts WHERE grant_id=?1", {id}));
            }
            // Goes to the back of the executor's queue, so the deletion gets to run between two
            // looks.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        }
    });
    auto deleted = run(delete_agent_grant(*core_, access_, id));
    ASSERT_TRUE(deleted) << deleted.error().message;
    // A count between 0 and 2000 can be seen only if the lock was free while the deletion was half
    // done. Deleting everything in one turn would show 2000 and then 0.
    EXPECT_TRUE(std::ranges::any_of(seen, [](std::int64_t left) { return left > 0 && left < kReceipts; }))
        << seen.size() << " looks";
    EXPECT_EQ(*store::query_value<std::int64_t>(db(), "SELECT count(*) FROM receipts", {}), 0);
    // SQLite keeps the pages of deleted rows in the file and goes on counting them, so a lower
    // page count shows that they were really given back.
    EXPECT_LT(*store::query_value<std::int64_t>(db(), "PRAGMA page_count", {}), pages_before / 4);
}

// Once the program stops its agent access, a deletion under way starts no further turn: the grant stays, revoked.
TEST_F(ManagementTest, ADeletionEndsWhenTheJournalStops) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    ASSERT_TRUE(run(revoke_agent_grant(*core_, access_, id)));
    // Interrupted before the deletion is asked for, so the deletion finds the journal already
    // stopping at its start.
    access_.journal->interrupt();
    auto deleted = run(delete_agent_grant(*core_, access_, id));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), journal_unavailable_error());
    // Read through the database directly, which still answers after the interrupt. The revocation
    // made earlier must have survived.
    auto grant = find_grant(db(), id);
    ASSERT_TRUE(grant);
    EXPECT_TRUE(grant->revoked);
}

// Shows the token three times: with its entry intact, with another value under the same name, and
// with no entry at all.
TEST_F(ManagementTest, ConnectionDetailsReadTheTokenBackFromTheVault) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    const std::string token = text_of(*created, "token");

    auto shown = run(agent_connection_details(*core_, access_, id));
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown->find("retrievable"), JsonValue(true));
    EXPECT_EQ(*shown->find("rotation_required"), JsonValue(false));
    EXPECT_EQ(text_of(*shown, "token"), token);

    // The name is right but the content is not the token whose hash the journal holds. It must be
    // reported as a mismatch and not shown to the owner as valid.
    ASSERT_TRUE(vault_->entries.store(entry_for(id, token), std::string(64, 'a')));
    EXPECT_TRUE(has_error(run(agent_connection_details(*core_, access_, id)), "Protocol", texts::kTokenMismatch));

    ASSERT_TRUE(vault_->entries.remove(entry_for(id, token)));
    // A missing entry is not an error. The answer says that the token cannot be retrieved and that
    // a rotation is needed, with null in the token's place.
    auto missing = run(agent_connection_details(*core_, access_, id));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing->find("retrievable"), JsonValue(false));
    EXPECT_EQ(*missing->find("rotation_required"), JsonValue(true));
    EXPECT_EQ(*missing->find("token"), JsonValue(nullptr));
    // Three requests leave two entries: the one that ended in the mismatch error is not recorded.
    EXPECT_EQ(audit_tools(), (std::vector<std::string>{"grant.connection", "grant.connection", "grant.create"}));
}

TEST_F(ManagementTest, StatusListsGrantsPendingApprovalsAndActivity) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    add_pending_approval(id);
    // Already decided, so it must not appear among the approvals the status lists.
    ASSERT_TRUE(store::run_statement(db(), "INSERT INTO approvals VALUES('done',?1,'{\"status\":\"rejected\"}')", {id}));

    AgentBridgeState state;
    state.running = access_;
    state.error = "x";
    auto status = run(agent_access_status(*core_, state));
    ASSERT_TRUE(status) << status.error().message;
    // The state has an open journal but no server, and "running" speaks of the server. The grants
    // and the activity are listed all the same.
    EXPECT_EQ(*status->find("running"), JsonValue(false));
    EXPECT_EQ(text_of(*status, "error"), "x");
    // Words from outside the catalogue have no id: the page shows them as they are.
    EXPECT_EQ(status->find("error_text"), nullptr);
    EXPECT_EQ(status->find("error_args"), nullptr);
    EXPECT_EQ(status->find("grants")->if_array()->size(), 1U);
    ASSERT_EQ(status->find("approvals")->if_array()->size(), 1U);
    EXPECT_EQ(text_of(status->find("approvals")->if_array()->front(), "status"), "pending");
    ASSERT_EQ(status->find("audit")->if_array()->size(), 1U);
    EXPECT_EQ(text_of(status->find("audit")->if_array()->front(), "tool"), "grant.create");
    const auto& accounts = *status->find("accounts")->if_array();
    ASSERT_FALSE(accounts.empty());
    // Looks for the local account anywhere in the list, without relying on its position.
    EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(), [&](const JsonValue& account) {
        return text_of(account, "id") == std::to_string(local_.value());
    }));

    // A state in which agent access was never opened: it carries an error and nothing else.
    AgentBridgeState never;
    never.error = contracts::UserText(texts::kJournalCouldNotOpen);
    auto empty = run(agent_access_status(*core_, never));
    ASSERT_TRUE(empty);
    // A catalogued text carries its id and the values of its places, as a failed command's error does.
    EXPECT_EQ(text_of(*empty, "error"), std::string_view(texts::kJournalCouldNotOpen));
    EXPECT_EQ(text_of(*empty, "error_text"), "agents.JournalCouldNotOpen");
    EXPECT_EQ(*empty->find("error_args"), JsonValue(JsonValue::Array{}));
    AgentBridgeState filled;
    // The value is kept apart from the text. The English reads "Invalid tool arguments: limit",
    // while the id and the argument "limit" travel beside it, so the page can word the message in
    // another language.
    filled.error = contracts::text::fill(texts::kRpcInvalidArgumentAt, "limit");
    auto with_values = run(agent_access_status(*core_, filled));
    ASSERT_TRUE(with_values);
    EXPECT_EQ(text_of(*with_values, "error"), "Invalid tool arguments: limit");
    EXPECT_EQ(text_of(*with_values, "error_text"), "agents.RpcInvalidArgumentAt");
    EXPECT_EQ(*with_values->find("error_args"), JsonValue(JsonValue::Array{JsonValue(std::string("limit"))}));
    // Without a journal the lists are still there but empty, and the connection is null, so the
    // page needs no special case for missing members.
    EXPECT_EQ(*empty->find("grants"), JsonValue(JsonValue::Array{}));
    EXPECT_EQ(*empty->find("accounts"), JsonValue(JsonValue::Array{}));
    EXPECT_EQ(*empty->find("connection"), JsonValue(nullptr));
    EXPECT_EQ(text_of(*empty->find("profiles"), "active_profile_id"), "");
    // The status can be shown without agent access, whereas commands that go through this check
    // are refused.
    auto refused = require_agent_access(never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, texts::kAccessNotRunning);
}

// Grants another program wrote, far more than this one makes: the status lists the first hundred, the rest come a
// page at a time in insertion order, and a grant on a later page is found for its own commands.
TEST_F(ManagementTest, TheGrantsAreListedAPageAtATime) {
    for (int i = 0; i < 250; ++i) {
        Grant grant;
        grant.id = "elsewhere-" + std::to_string(i);
        grant.name = "Agent " + std::to_string(i);
        grant.created_at = "2026-01-01T00:00:00+00:00";
        ASSERT_TRUE(save_grant_row(db(), grant, sha256_hex(std::to_string(i))));
    }
    AgentBridgeState state;
    state.running = access_;
    auto status = run(agent_access_status(*core_, state));
    ASSERT_TRUE(status) << status.error().message;
    const auto& first = *status->find("grants")->if_array();
    // The status itself is the first page; its "grants_next" leads on to the others.
    ASSERT_EQ(first.size(), kGrantsListed);
    EXPECT_EQ(text_of(first.front(), "id"), "elsewhere-0");
    std::vector<std::string> ids;
    for (const auto& grant : first) ids.push_back(text_of(grant, "id"));
    JsonValue next = *status->find("grants_next");
    for (int pages = 0; !next.is_null(); ++pages) {
        // A bound on the number of pages, so that a cursor which does not move on fails the test
        // instead of looping for ever.
        ASSERT_LT(pages, 5);
        auto page = run(agent_grants_page(state, JsonValue(JsonValue::Object{{"after", next}})));
        ASSERT_TRUE(page) << page.error().message;
        for (const auto& grant : *page->find("grants")->if_array()) ids.push_back(text_of(grant, "id"));
        // The cursor is handed back just as it came. Null marks the last page.
        next = *page->find("next");
    }
    ASSERT_EQ(ids.size(), 250U);
    // Comparing by number shows that the order is that of insertion: sorted as text,
    // "elsewhere-10" would come before "elsewhere-2".
    for (int i = 0; i < 250; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], "elsewhere-" + std::to_string(i));
    EXPECT_EQ(find_grant(db(), "elsewhere-249")->name, "Agent 249");
    EXPECT_EQ(find_grant(db(), "elsewhere-250").error(), agent_forbidden_error());
    // In turn a cursor that is a number, a cursor of zero, a member the query does not know, and a
    // value that is not an object.
    for (const char* wrong : {R"({"after":5})", R"({"after":"0"})", R"({"before":"1"})", "[]"}) {
        auto refused = run(agent_grants_page(state, *contracts::json::parse_json_value(wrong)));
        ASSERT_FALSE(refused) << wrong;
        EXPECT_EQ(refused.error().message, texts::kManagementInput) << wrong;
    }
    AgentBridgeState never;
    // With no journal open the answer is an empty page, not an error.
    EXPECT_EQ(run(agent_grants_page(never, JsonValue(JsonValue::Object{})))->find("grants")->if_array()->size(), 0U);
}

// The activity list's pages: the whole audit a page at a time, by kind and grant; a query it does not know is refused.
TEST_F(ManagementTest, TheAuditIsReadAPageAtATime) {
    auto created = create(R"({"name":"A"})");
    ASSERT_TRUE(created);
    const std::string id = text_of(*created->find("grant"), "id");
    const Grant grant = *find_grant(db(), id);
    for (int i = 0; i < 250; ++i) {
        // Appended directly, as reads. Together with the entry for the creation, which is an
        // owner's action, the audit holds 251.
        ASSERT_TRUE(append_agent_audit(db(), grant, AuditEntry{"mail_read", "ok", std::nullopt, {}, AuditKind::Read},
                                       std::chrono::system_clock::now()));
    }
    AgentBridgeState state;
    state.running = access_;
    const auto page = [&](std::string_view query) {
        return run(agent_audit_page(state, *contracts::json::parse_json_value(query)));
    };
    // Members that are null count as not given, so this asks for the newest entries of any kind
    // and any grant.
    auto first = page(R"({"before":null,"kind":null,"grant_id":null})");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->find("entries")->if_array()->size(), 200U);
    const JsonValue next = *first->find("next");
    ASSERT_TRUE(next.if_string() != nullptr);
    // write_json puts the quotes back round the cursor, which has to arrive as a JSON string; the
    // bare number 5 is refused below.
    auto second = page(R"({"before":)" + contracts::json::write_json(next) + "}");
    ASSERT_TRUE(second);
    // 251 entries less the 200 of the first page. Nothing is lost or repeated where the pages
    // meet.
    EXPECT_EQ(second->find("entries")->if_array()->size(), 51U);
    EXPECT_TRUE(second->find("next")->is_null());
    auto owner = page(R"({"kind":"owner","grant_id":")" + id + R"("})");
    ASSERT_TRUE(owner);
    // The filter leaves out the 250 reads, although they belong to the same grant.
    ASSERT_EQ(owner->find("entries")->if_array()->size(), 1U);
    EXPECT_EQ(text_of(owner->find("entries")->if_array()->front(), "tool"), "grant.create");
    for (const char* wrong : {R"({"kind":"all"})", R"({"before":"0"})", R"({"before":5})", R"({"order":"up"})", "[]"}) {
        auto refused = page(wrong);
        ASSERT_FALSE(refused) << wrong;
        EXPECT_EQ(refused.error().message, texts::kManagementInput) << wrong;
    }
    AgentBridgeState never;
    // A query without members is valid, unlike the array refused above.
    auto empty = page("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(run(agent_audit_page(never, JsonValue(JsonValue::Object{})))->find("entries")->if_array()->size(), 0U);
}

// The label has to match exactly: another case, a trailing blank or an empty label is refused.
TEST_F(ManagementTest, OnlyTheSettingsWindowManages) {
    EXPECT_TRUE(require_settings_window("settings"));
    for (const std::string_view label : {"main", "Settings", "settings ", ""}) {
        auto refused = require_settings_window(label);
        ASSERT_FALSE(refused) << label;
        EXPECT_EQ(refused.error().code, "Forbidden");
        EXPECT_EQ(refused.error().message, texts::kSettingsWindowOnly);
    }
}

TEST_F(ManagementTest, TheBridgeStartsPublishesAndStops) {
    // The bridge gets a folder of its own below the fixture's temporary one, and the permissions
    // it ends up with are checked further down.
    const auto directory = folder_.path() / "profile" / "agent-access";
    auto state = start_agent_bridge(runtime_.io.get_executor(), *core_, directory, &timers_);
    ASSERT_TRUE(state->server_running()) << state->error.value_or("");
    ASSERT_TRUE(state->running);
    EXPECT_EQ(state->running->profile_key, access_.profile_key);
    EXPECT_FALSE(state->error);
    // The window is told the path of the file that clients read to find the server.
    EXPECT_EQ(text_of(state->connection, "discovery_path"), (directory / "bridge.json").string());
    auto access = require_agent_access(*state);
    ASSERT_TRUE(access);
    auto discovery = read_agent_discovery(directory / "bridge.json");
    ASSERT_TRUE(discovery);
    // The published key is that of the server now running, so a client can tell the file belongs
    // to it.
    EXPECT_EQ(discovery->server_key, state->server->server_key());
    // Owner only: the folder may be entered and the file read by no other user of the machine.
    EXPECT_EQ(testing::mode_of(directory), 0700U);
    EXPECT_EQ(testing::mode_of(directory / "bridge.json"), 0600U);

    state->stop();
    EXPECT_FALSE(state->server_running());
    // Removed on stopping, so that no client is led to a server that is gone.
    EXPECT_FALSE(std::filesystem::exists(directory / "bridge.json"));
    EXPECT_FALSE(require_agent_access(*state));

    // An ordinary file where the folder should be, so the journal cannot be opened there.
    const auto blocked = folder_.path() / "blocked";
    testing::write_file(blocked, "not a folder");
    // A failed start still returns a state, not null: no server, no access, and an error for the
    // window to show.
    auto failed = start_agent_bridge(runtime_.io.get_executor(), *core_, blocked, &timers_);
    EXPECT_FALSE(failed->server_running());
    EXPECT_FALSE(failed->running);
    // The owner is told which file stands in the way and what to do with it.
    ASSERT_TRUE(failed->error);
    // Both the id and the filled English text are compared. The id alone would not show that the
    // path of the blocking file reached the message.
    EXPECT_EQ(failed->error->id(), texts::kJournalWrongKind.id());
    EXPECT_EQ(failed->error->english(), contracts::text::fill(texts::kJournalWrongKind, blocked.string()).english());
    EXPECT_EQ(failed->connection, JsonValue(nullptr));
}

}  // namespace management_test
}  // namespace quillpost::agents
