// Against a real Core and journal: what an agent reaches of the mail store, its sends under both policies, the
// daily limit, the digests that pin a decision, and the owner approving a pending send.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <thread>

#include "fakes/test_runtime.hpp"
#include "quillpost/agents/approvals.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/journal.hpp"
#include "access/search_preparation.hpp"
#include "access/handler.hpp"
#include "access/sending.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "core_journal_fixture.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace sending_test {

using contracts::CoreError;
using contracts::Draft;
using contracts::FolderRole;
using contracts::JsonValue;
using contracts::LocalId;

// Midnight UTC at the start of 2026-03-01, the day the sends of these tests are counted under
// until the clock is moved on.
constexpr auto kDay = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};

// Fixture with two IMAP accounts in a real Core and a journal beside it. Most tests call the
// sending functions directly with a Grant built here. The journal needs that grant's row too once
// an approval is reviewed or a token is looked up, so those tests store it first.
class SendingTest : public testing::CoreJournalTest {
  protected:
    void SetUp() override {
        // One minute before midnight UTC, so that advancing the clock by a single minute reaches
        // the next day of the send limit.
        clock_.set_wall(kDay + std::chrono::hours(23) + std::chrono::minutes(59));
        // A fatal assertion inside a helper returns from that helper alone. The wrapper ends SetUp
        // as well, so no account is added to a Core that did not start.
        ASSERT_NO_FATAL_FAILURE(start_agent_access(std::make_shared<contracts::InMemoryCredentialStore>()));
        account_ = add_account("bob@example.net", {{"INBOX", FolderRole::Inbox},
                                                   {"Drafts", FolderRole::Drafts},
                                                   {"Sent", FolderRole::Sent},
                                                   {"Archive", FolderRole::Archive}});
        // The second account stands outside the default grant and serves the refusals.
        other_ = add_account("bob@example.org", {{"INBOX", FolderRole::Inbox}, {"Drafts", FolderRole::Drafts}});
    }

    // Runs the work on Core's storage and waits for it. A failure is recorded against the test and
    // a default T comes back, so T must be default constructible and callers go on with an empty
    // value.
    template <class T>
    T storage(auto work) {
        auto done =
            run(core_->run_storage([work](store::Store& store) -> std::expected<T, CoreError> { return work(store); }));
        EXPECT_TRUE(done);
        return done.value_or(T{});
    }

    LocalId add_account(std::string email, std::vector<std::pair<std::string, std::optional<FolderRole>>> names) {
        return storage<LocalId>([email, names](store::Store& store) {
            contracts::AccountSettings settings;
            settings.kind = contracts::AccountKind::Imap;
            settings.email = email;
            settings.display_name = email;
            settings.colour = "#0078d4";
            auto account = store::create_account(store, settings, std::nullopt);
            EXPECT_TRUE(account);
            contracts::CapabilitySet caps;
            caps.mail = true;
            caps.drafts_on_server = true;
            caps.sent_on_server = true;
            // The default identity carries the account's own address, which the approval later
            // shows as its sender.
            contracts::Identity identity;
            identity.name = "Bob";
            identity.email = email;
            identity.is_default = true;
            // The span views the one local identity, which outlives the call.
            EXPECT_TRUE(store::record_account_capabilities(store, account->id, caps, std::span(&identity, 1)));
            std::vector<contracts::RemoteFolder> remote;
            for (const auto& [name, role] : names) {
                contracts::RemoteFolder folder;
                folder.remote = {account->id, name, std::nullopt};
                folder.name = name;
                folder.full_path = name;
                folder.role = role;
                remote.push_back(folder);
            }
            // With no names given an empty tree is applied, and the account is left without a
            // Drafts folder. The authorization test depends on that.
            EXPECT_TRUE(store::apply_remote_folder_tree(store, account->id, remote));
            return account->id;
        });
    }
    // Returns the first folder listed with the role. When there is none the test is marked as
    // failed and gets an empty id.
    LocalId folder_of(LocalId account, FolderRole role) {
        auto listed = run(core::list_folders(*core_, account));
        EXPECT_TRUE(listed);
        for (const auto& folder : *listed) {
            if (folder.role == role) return folder.id;
        }
        ADD_FAILURE() << "no folder with the role";
        return LocalId();
    }

    // A saved draft of the account to the given recipients.
    Draft saved_draft(LocalId account, std::vector<contracts::Address> to, std::string subject = "Numbers") {
        // No source message is given, so the draft starts empty and takes its account from the
        // last argument.
        auto draft = run(core::create_draft(*core_, core::ComposeKind::New, std::nullopt, account));
        EXPECT_TRUE(draft) << draft.error().message;
        draft->to = std::move(to);
        draft->subject = std::move(subject);
        draft->text = "The numbers are in.\n";
        // The stored draft is what callers must go on with: its id and revision are what a send
        // names.
        auto stored = run(core::save_draft(*core_, std::move(*draft)));
        EXPECT_TRUE(stored) << stored.error().message;
        return stored.value_or(Draft{});
    }
    // Changes the text and saves again. The caller's own copy keeps the earlier revision and so
    // stands for what was seen before the edit.
    Draft resaved(Draft draft) {
        draft.text += "One more line.\n";
        auto stored = run(core::save_draft(*core_, std::move(draft)));
        EXPECT_TRUE(stored) << stored.error().message;
        return stored.value_or(Draft{});
    }

    // The default grant names one account and no folders, which leaves every folder of that
    // account in reach. It may read, draft and send but not touch attachments, and it may send
    // twice a day.
    Grant grant(std::string mode = "approval", std::vector<std::string> allowed = {}) {
        Grant g;
        g.id = std::string(64, 'a');
        g.name = "Assistant";
        g.account_scope = GrantAccountScope::Selected;
        g.account_ids = {account_};
        g.permissions.read = true;
        g.permissions.drafts = true;
        g.permissions.send = true;
        g.send_policy.mode = std::move(mode);
        g.send_policy.allowed_recipients = std::move(allowed);
        g.send_policy.daily_limit = 2;
        return g;
    }
    // The token hash is made up from the grant's id. Tests that call through the request handler
    // save their own row instead, as they need the token itself.
    void store_grant(const Grant& g) { ASSERT_TRUE(save_grant_row(db(), g, sha256_hex("token-" + g.id))); }

    // Goes straight to the sending function, past the handler, so no receipt is begun. The call
    // names the draft by id and revision; passing another revision imitates an agent that read an
    // older or newer state.
    std::expected<JsonValue, CoreError> send(const Grant& g, const Draft& draft, std::string request_id,
                                             std::optional<std::uint32_t> revision = std::nullopt,
                                             std::optional<contracts::DateTime> send_at = std::nullopt) {
        return run(agent_mail_send(*core_, g, db(), std::move(request_id), *draft.id,
                                   revision.value_or(*draft.revision), send_at));
    }
    // A send as the tool call makes it: its receipt begun, then finished with the answer.
    std::expected<JsonValue, CoreError> send_call(const Grant& g, const Draft& draft, const std::string& request_id) {
        // The digest given here is the one a later load_receipt must repeat to find the receipt.
        EXPECT_TRUE(begin_receipt(db(), g.id, request_id, "digest"));
        auto answer = send(g, draft, request_id);
        // Refusals are stored as well as results, so either kind of answer can be given again for
        // the same request id.
        EXPECT_TRUE(finish_receipt(db(), g.id, request_id,
                                   answer ? StoredOutcome(StoredResult{*answer}) : StoredOutcome(answer.error())));
        return answer;
    }
    // The owner's decision on a pending send: true approves it, false refuses it. It takes no
    // grant, so the one it checks comes from the journal.
    std::expected<JsonValue, CoreError> review(std::string id, bool approve) {
        return run(review_agent_send_approval(*core_, access_, std::move(id), approve));
    }

    // The mail store's own record of the send, apart from the journal's submissions. A lookup that
    // fails reads as no submission.
    std::optional<store::QueuedSubmission> queued(LocalId draft) {
        return storage<std::optional<store::QueuedSubmission>>(
            [draft](store::Store& store) { return store::get_queued_submission(store, draft).value_or(std::nullopt); });
    }
    // A query that fails gives -1, which cannot be mistaken for an expected count of zero.
    std::int64_t count(std::string_view sql) { return store::query_value<std::int64_t>(db(), sql, {}).value_or(-1); }

    // A missing member and one that is not a string both give an empty string.
    static std::string text_of(const JsonValue& value, std::string_view member) {
        const JsonValue* found = value.find(member);
        return found != nullptr && found->if_string() != nullptr ? *found->if_string() : std::string();
    }
    static CoreError error_of(const auto& result) {
        EXPECT_FALSE(result.has_value());
        return result ? CoreError{"(success)", "", false} : result.error();
    }
    static CoreError protocol(const contracts::UserText& message) { return contracts::protocol_core_error(message); }

    // The connection the sending functions are given, so the counts read the same journal they
    // write.
    sqlite3& db() { return access_.journal->connection(); }

    LocalId account_;
    LocalId other_;
};

// The message, its folder and the draft are checked by three functions that must agree for each
// grant, since the draft lies in its account's Drafts folder.
TEST_F(SendingTest, ItemsAreReachedThroughTheirAccountAndDisplayFolder) {
    const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
    const LocalId drafts = folder_of(account_, FolderRole::Drafts);
    const LocalId inbox = folder_of(account_, FolderRole::Inbox);
    const LocalId other_inbox = folder_of(other_, FolderRole::Inbox);

    struct Case {
        const char* name;
        GrantAccountScope scope;
        std::vector<LocalId> accounts;
        std::vector<LocalId> folders;
        bool reaches_draft;
    };
    // An empty folder list means no limit on folders. The last case shows that listing a folder
    // does not bring its account into the grant: both conditions have to hold.
    const std::vector<Case> cases{
        {"all accounts, every folder", GrantAccountScope::All, {}, {}, true},
        {"its account, every folder", GrantAccountScope::Selected, {account_}, {}, true},
        {"its account, its Drafts folder", GrantAccountScope::Selected, {account_}, {drafts}, true},
        {"its account, only the inbox", GrantAccountScope::Selected, {account_}, {inbox}, false},
        {"another account", GrantAccountScope::Selected, {other_}, {}, false},
        {"a folder of an account outside the grant", GrantAccountScope::Selected, {other_}, {drafts}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Grant g = grant();
        g.account_scope = c.scope;
        g.account_ids = c.accounts;
        g.folder_ids = c.folders;
        auto message = run(load_agent_message(*core_, g, *draft.id));
        auto folder = run(load_agent_folder(*core_, g, drafts));
        auto authorized = run(authorize_agent_draft(*core_, g, draft));
        EXPECT_EQ(message.has_value(), c.reaches_draft);
        EXPECT_EQ(folder.has_value(), c.reaches_draft);
        EXPECT_EQ(authorized.has_value(), c.reaches_draft);
        if (!c.reaches_draft) {
            EXPECT_EQ(error_of(message), agent_forbidden_error());
        }
    }

    Grant g = grant();
    g.account_scope = GrantAccountScope::All;
    // A folder of another account is reached under "all"; a missing item is the store's not-found, not a refusal.
    EXPECT_TRUE(run(load_agent_folder(*core_, g, other_inbox)));
    // Kept for a second comparison below, where an attachment from the same unknown message must
    // give the same error.
    const auto missing = error_of(run(load_agent_message(*core_, g, LocalId(999'999))));
    EXPECT_NE(missing.code, "Forbidden");

    // A draft whose stored message is of another account than it claims, an attachment without the permission, and
    // an account whose Drafts folder was never synchronised.
    Draft moved = draft;
    // The grant covers all accounts at this point, so the refusal can come only from the mismatch
    // between the claimed account and the stored message.
    moved.account_id = other_;
    EXPECT_EQ(error_of(run(authorize_agent_draft(*core_, g, moved))), agent_forbidden_error());
    Draft with_attachment = draft;
    // The attachment refers to a part of the draft's own message, which is within reach. What is
    // missing is the attachments permission, and granting it is enough to let the same draft
    // through.
    with_attachment.attachments.push_back(
        contracts::DraftAttachment{*draft.id, {}, "2", "a.pdf", "application/pdf", 3});
    EXPECT_EQ(error_of(run(authorize_agent_draft(*core_, g, with_attachment))), agent_forbidden_error());
    g.permissions.attachments = true;
    EXPECT_TRUE(run(authorize_agent_draft(*core_, g, with_attachment)));
    // With the permission given, the message each attachment comes from is still looked up. The
    // first one resolves, the second does not, and its error is passed on unchanged.
    with_attachment.attachments.push_back(contracts::DraftAttachment{LocalId(999'999), {}, "2", "b.pdf", "x/y", 3});
    EXPECT_EQ(error_of(run(authorize_agent_draft(*core_, g, with_attachment))), missing);
    const LocalId bare = add_account("bob@example.com", {});
    Draft unsynchronised;
    // The draft has no id, so there is no stored message to judge it by, and its account has no
    // Drafts folder to check in its place.
    unsynchronised.account_id = bare;
    EXPECT_EQ(error_of(run(authorize_agent_draft(*core_, g, unsynchronised))),
              protocol(texts::kSynchronizeDraftsFolder));
}

// Follows one send through its states: pending in the journal, then approved and queued in the
// mail store, with the approval, receipt, audit entry and send status all reporting the same
// outcome.
TEST_F(SendingTest, ApprovalPolicyWaitsAndTheOwnersApprovalSendsOnce) {
    const Grant g = grant();
    store_grant(g);
    const Draft draft = saved_draft(account_, {{"Carol", "carol@example.com"}});

    // The refusals that write nothing: a stale revision, and no recipient at all.
    EXPECT_EQ(error_of(send(g, draft, "request-stale", *draft.revision + 1)),
              agent_conflict_error(texts::kDraftChangedReadAgain));
    const Draft empty = saved_draft(account_, {});
    EXPECT_EQ(error_of(send(g, empty, "request-empty")), protocol(texts::kRecipientRequired));
    // Both refusals came before an approval was written.
    EXPECT_EQ(count("SELECT count(*) FROM approvals"), 0);

    auto pending = send_call(g, draft, "request-one");
    ASSERT_TRUE(pending) << pending.error().message;
    ASSERT_NE(pending->if_object(), nullptr);
    // Exactly the status, the draft's id and the approval's id, so a member added to the answer
    // fails here.
    EXPECT_EQ(pending->if_object()->size(), 3U);
    EXPECT_EQ(text_of(*pending, "status"), "pending_approval");
    EXPECT_EQ(text_of(*pending, "draft_id"), draft.id->to_string());
    const std::string approval_id = text_of(*pending, "approval_id");

    auto body = load_approval(db(), approval_id);
    ASSERT_TRUE(body);
    // Counts the members of the stored approval, so this number has to change along with its
    // format.
    EXPECT_EQ(body->if_object()->size(), 19U);
    EXPECT_EQ(text_of(*body, "status"), "pending");
    EXPECT_EQ(text_of(*body, "request_id"), "request-one");
    EXPECT_EQ(text_of(*body, "from"), "bob@example.net");
    EXPECT_EQ(contracts::json::write_json(*body->find("to")), R"([{"email":"carol@example.com","name":"Carol"}])");
    EXPECT_TRUE(text_of(*body, "created_at").ends_with("+00:00"));
    // Opens the stored draft again instead of using the copy from saved_draft. The hash in the
    // approval is expected to match the draft as Core reads it back.
    auto opened = run(core::create_draft(*core_, core::ComposeKind::New, *draft.id, std::nullopt));
    ASSERT_TRUE(opened);
    EXPECT_EQ(text_of(*body, "snapshot_hash"), draft_snapshot_hash(*opened, std::nullopt).value());
    // While the approval is pending there is neither a queued send in the mail store nor a
    // submission in the journal.
    EXPECT_FALSE(queued(*draft.id));
    EXPECT_EQ(count("SELECT count(*) FROM submissions"), 0);

    auto answer = review(approval_id, true);
    ASSERT_TRUE(answer) << answer.error().message;
    auto submission = queued(*draft.id);
    ASSERT_TRUE(submission);
    EXPECT_EQ(text_of(*answer, "status"), "queued");
    EXPECT_EQ(text_of(*answer, "operation_id"), submission->operation_id.to_string());
    // Queued means accepted for sending, not delivered, and the answer says so.
    EXPECT_EQ(*answer->find("delivery_guaranteed"), JsonValue(false));
    // What is queued is the revision the owner was shown.
    EXPECT_EQ(submission->revision, *draft.revision);

    auto decided = load_approval(db(), approval_id);
    ASSERT_TRUE(decided);
    EXPECT_EQ(text_of(*decided, "status"), "queued");
    // Once decided, the approval no longer holds the text of the message.
    EXPECT_EQ(decided->find("text"), nullptr);
    // The agent repeating its call learns the outcome, not the earlier pending answer.
    auto receipt = load_receipt(db(), g.id, "request-one", "digest");
    // The first test is that the read succeeded, the second that a receipt was found.
    ASSERT_TRUE(receipt && *receipt);
    EXPECT_EQ(std::get<StoredResult>(**receipt).value, *answer);
    auto audit = list_agent_audit(db());
    ASSERT_TRUE(audit && !audit->empty());
    EXPECT_EQ(text_of(audit->front(), "tool"), "send.review");
    EXPECT_EQ(text_of(audit->front(), "status"), "queued");

    // Exactly once: a second approval changes nothing and queues nothing more.
    EXPECT_EQ(error_of(review(approval_id, true)), agent_conflict_error(texts::kNoLongerPending));
    // Both sides are checked: the journal still has one submission, and the mail store still has
    // the operation queued by the first approval.
    EXPECT_EQ(count("SELECT count(*) FROM submissions"), 1);
    EXPECT_EQ(queued(*draft.id)->operation_id, submission->operation_id);

    // The grant that sent it keeps an answer for it while its terms stand.
    auto status = run(agent_mail_send_status(*core_, g, db(), *draft.id));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, *answer);
}

TEST_F(SendingTest, ApprovalNeedsTheDraftAsShownAndAGrantThatStillSends) {
    Grant g = grant();
    store_grant(g);
    const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
    auto first = send_call(g, draft, "request-one");
    ASSERT_TRUE(first);
    const std::string approval_id = text_of(*first, "approval_id");

    // Edited after the request: the owner must not approve what they were not shown; the approval stays pending.
    const Draft edited = resaved(draft);
    // The approval holds a hash of the draft as it was requested. The added line changes the text,
    // so the hash no longer fits and a new request is needed.
    EXPECT_EQ(error_of(review(approval_id, true)), agent_conflict_error(texts::kDraftChangedRequestNew));
    EXPECT_EQ(text_of(load_approval(db(), approval_id).value(), "status"), "pending");
    EXPECT_FALSE(queued(*draft.id));

    // The edited draft is asked for under a new request id and gets an approval of its own, beside
    // the first one that is still pending.
    auto second = send_call(g, edited, "request-two");
    ASSERT_TRUE(second);
    // A grant that lost its send permission while the approval stayed pending (its withdrawal never ran) cannot
    // approve, but its owner can still refuse.
    g.permissions.send = false;
    // The review reads the grant from the journal, so changing the local copy would have no effect
    // until it is saved.
    ASSERT_TRUE(save_grant_row(db(), g, std::nullopt));
    const std::string second_id = text_of(*second, "approval_id");
    EXPECT_EQ(error_of(review(second_id, true)), agent_forbidden_error());
    // Refusing needs no send permission, so the owner can always clear this request away.
    auto refused = review(second_id, false);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(text_of(*refused, "status"), "rejected");
    EXPECT_FALSE(queued(*draft.id));
}

TEST_F(SendingTest, AutomaticPolicyKeepsToTheAllowlistAndTheDailyLimit) {
    const Grant g = grant("automatic", {"carol@Example.COM", "dan@example.org"});
    store_grant(g);

    struct Case {
        const char* name;
        std::vector<contracts::Address> to;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"domain in another letter case", {{std::nullopt, "carol@example.com"}}, true},
        {"local part in another letter case", {{std::nullopt, "Carol@example.com"}}, false},
        {"one listed and one unlisted", {{std::nullopt, "dan@example.org"}, {std::nullopt, "eve@example.org"}}, false},
    };
    // Each case has its own draft and request id, so no answer depends on an earlier one. One
    // unlisted recipient is enough to refuse the whole send.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Draft draft = saved_draft(account_, c.to);
        auto answer = send(g, draft, std::string("request-") + c.name);
        EXPECT_EQ(answer.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(error_of(answer), agent_forbidden_error());
        }
        if (c.allowed) {
            EXPECT_EQ(text_of(*answer, "status"), "queued");
        }
        EXPECT_EQ(queued(*draft.id).has_value(), c.allowed);
    }
    // The one allowed case has used the first of the day's two sends; the refused ones used none.
    EXPECT_EQ(count("SELECT count(*) FROM submissions"), 1);

    // The limit is 2 a UTC day; the same request id counts once, and the next day starts from zero.
    const Draft second = saved_draft(account_, {{std::nullopt, "dan@example.org"}});
    // The second and last send of 2026-03-01, which leaves the third draft over the limit.
    ASSERT_TRUE(send(g, second, "request-second"));
    const Draft third = saved_draft(account_, {{std::nullopt, "dan@example.org"}});
    EXPECT_EQ(error_of(send(g, third, "request-third")), protocol(texts::kDailySendLimit));
    EXPECT_FALSE(queued(*third.id));
    // Recording request-second again succeeds although the limit is reached, and the count stays
    // at 2, so a repeated request is not refused for its own earlier submission.
    EXPECT_TRUE(record_agent_submission(db(), g, "request-second", *second.id, clock_.now()));
    EXPECT_EQ(count("SELECT count(*) FROM submissions"), 2);
    // Moves the clock from 23:59 to 00:00 on 2026-03-02. The refused request-third recorded no
    // submission, so the same id can be used again and becomes the first of the new day.
    clock_.advance(std::chrono::minutes(1));
    auto next_day = send(g, third, "request-third");
    ASSERT_TRUE(next_day) << next_day.error().message;
    EXPECT_EQ(count("SELECT count(*) FROM submissions WHERE day='2026-03-02'"), 1);

    // A sent draft stays answerable to the grant that sent it, until the grant changes.
    EXPECT_TRUE(agent_submission_exists(db(), g, *third.id).value());
    // Nothing but the name differs, and that already counts as a changed grant.
    Grant renamed = g;
    renamed.name = "Renamed";
    EXPECT_FALSE(agent_submission_exists(db(), renamed, *third.id).value());
}

// Sets the state of the queued operation by hand and checks how each one is reported, from not
// queued to accepted by the server or failed.
TEST_F(SendingTest, SendStatusFollowsTheSendOperation) {
    const Grant g = grant("automatic", {"carol@example.com"});
    store_grant(g);
    const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
    // This time falls in March 2030, four years after the test's clock, so the send is scheduled
    // and not yet due.
    const auto at = contracts::DateTime::from_unix(1'900'000'000);
    auto unsent = run(agent_send_status(*core_, g, *draft.id));
    ASSERT_TRUE(unsent);
    EXPECT_EQ(contracts::json::write_json(*unsent),
              R"({"draft_id":")" + draft.id->to_string() + R"(","status":"not_queued"})");

    auto answer = send(g, draft, "request-later", std::nullopt, at);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer->find("send_at_unix"), JsonValue(std::int64_t{1'900'000'000}));
    // Each pair is a state of the operation in the mail store and the status the agent is told for
    // it.
    for (const auto& [state, text] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"inflight", "queued"}, {"done", "server_accepted"}, {"failed", "uncertain_or_failed"}}) {
        SCOPED_TRACE(text);
        const LocalId op = queued(*draft.id)->operation_id;
        ASSERT_TRUE(storage<bool>([op, state](store::Store& store) {
            bool changed = false;
            auto written = store::write_transaction(
                store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                    // Exactly one row has to change. An id that matches nothing would otherwise
                    // leave the old state in place and make the status check misleading.
                    changed = store::run_statement(db, "UPDATE local_ops SET state=?2 WHERE id=?1",
                                                   {op.value(), std::string(state)})
                                  .value_or(0) == 1;
                    // An empty success lets the transaction commit; whether the update took effect
                    // is carried out through the flag.
                    return {};
                });
            return written.has_value() && changed;
        }));
        auto status = run(agent_send_status(*core_, g, *draft.id));
        ASSERT_TRUE(status);
        EXPECT_EQ(text_of(*status, "status"), text);
    }

    // A grant no longer naming the send's account is refused.
    Grant elsewhere = g;
    // The send exists and the id is right, but the account it belongs to is no longer in the
    // grant.
    elsewhere.account_ids = {other_};
    EXPECT_EQ(error_of(run(agent_send_status(*core_, elsewhere, *draft.id))), agent_forbidden_error());
}

// Another program checkpointing the journal with TRUNCATE holds its write lock while it waits for the readers of
// the log. Meanwhile a send is a wait within the busy timeout, never the message that access is off; one that
// outlasts the wait is told to try again and leaves no receipt, so that its repeat is sent.
class HeldCheckpoint {
  public:
    // Holds the checkpoint until `release`: a reader of the log keeps it waiting.
    explicit HeldCheckpoint(std::filesystem::path file) : file_(std::move(file)) {
        // The reader has a connection and thread of its own, as its transaction must stay open
        // while the test uses the journal.
        reader_ = std::thread([this] {
            sqlite3* db = nullptr;
            sqlite3_open(file_.c_str(), &db);
            // BEGIN alone takes no lock in SQLite. The SELECT is what starts the read that the
            // checkpoint has to wait for.
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM grants;", nullptr, nullptr, nullptr);
            // Set after the read has begun. The constructor waits for it, since a checkpoint
            // started earlier could finish with no reader in its way.
            reading_ = true;
            while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        while (!reading_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        checkpoint_ = std::thread([this] {
            sqlite3* db = nullptr;
            sqlite3_open(file_.c_str(), &db);
            // With this long timeout the checkpoint goes on waiting for the reader, up to a
            // minute, instead of giving up at once.
            sqlite3_busy_timeout(db, 60000);
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        });
        // The checkpoint holds the write lock once a writer that does not wait is refused.
        sqlite3* probe = nullptr;
        sqlite3_open(file_.c_str(), &probe);
        for (;;) {
            // The probe has no busy timeout, so it is refused immediately when the lock is taken.
            // If it gets the lock itself, it rolls back and tries again 5 ms later, as keeping it
            // would block the checkpoint it is waiting for.
            if (sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY) break;
            sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sqlite3_close(probe);
    }
    // Returns at once and lets go later from another thread, so the caller can start its send in
    // the meantime. Call it at most once: assigning to a thread that is still joinable ends the
    // program.
    void release_after(std::chrono::milliseconds delay) {
        releaser_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            released_ = true;
        });
    }
    ~HeldCheckpoint() {
        // Without a planned release the destructor lets go itself. With one, joining the releaser
        // waits out the delay, so the full hold is kept even if the send ends early.
        if (!releaser_.joinable()) released_ = true;
        if (releaser_.joinable()) releaser_.join();
        // The reader must have been released by now, or this join would not return. Once it
        // commits, the checkpoint can finish, and after both joins the journal is free again.
        reader_.join();
        checkpoint_.join();
    }
    // The threads hold a pointer to this object, so it must stay where it is. Deleting the copy
    // operations also leaves it without moves.
    HeldCheckpoint(const HeldCheckpoint&) = delete;
    HeldCheckpoint& operator=(const HeldCheckpoint&) = delete;

  private:
    std::filesystem::path file_;
    // Both flags are written on one thread and polled on another, hence atomic.
    std::atomic<bool> reading_{false};
    std::atomic<bool> released_{false};
    std::thread reader_;
    std::thread checkpoint_;
    std::thread releaser_;
};

TEST_F(SendingTest, AnotherProgramsCheckpointIsAWaitNeverARefusalStoredForTheRequest) {
    // The handler is given the token itself, while the journal row holds its SHA-256.
    const std::string token(64, 'c');
    Grant g = grant("automatic", {"carol@example.com"});
    // Four sends go out on the same day here, three rounds and the repeat, which the default limit
    // of 2 would stop.
    g.send_policy.daily_limit = 20;
    ASSERT_TRUE(save_grant_row(db(), g, sha256_hex(token)));
    AgentRequestHandler handler(access_.journal, core_agent_tools(*core_), clock_);
    const auto file = folder_.path() / "agent-access" / std::string(kJournalFileName);
    // Takes the whole path of a tool call, receipt included, unlike the direct send used in the
    // rounds.
    const auto mail_send = [&](const Draft& draft, const std::string& request_id) {
        JsonValue arguments(JsonValue::Object{{"id", JsonValue(draft.id->to_string())},
                                              {"revision", JsonValue(std::int64_t{*draft.revision})},
                                              {"request_id", JsonValue(request_id)}});
        return run(handler.handle_agent_tool_call(token, "mail_send", std::move(arguments)));
    };

    // Held for a moment while the send records its submission: it waits for it and goes out.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The draft is saved before the checkpoint is held, so the send is the call that meets the
        // lock.
        const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
        HeldCheckpoint held(file);
        // The hold of 400 ms is meant to end within the busy timeout, so the send is delayed and
        // not refused.
        held.release_after(std::chrono::milliseconds(400));
        auto answer = send(g, draft, "during-checkpoint-" + std::to_string(round));
        ASSERT_TRUE(answer) << answer.error().code << ": " << answer.error().message;
        EXPECT_EQ(text_of(*answer, "status"), "queued");
        EXPECT_TRUE(queued(*draft.id));
    }

    // A tool call while it is held past the busy timeout: "try again", nothing sent and no receipt kept; the repeat
    // once it is over is sent.
    const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
    {
        // No release is planned, so the lock is held until the end of this block and the call has
        // to run out its busy timeout.
        HeldCheckpoint held(file);
        auto refused = mail_send(draft, "outlasted-checkpoint");
        const CoreError error = error_of(refused);
        EXPECT_EQ(error, journal_busy_error());
        // The error must say that a retry is worthwhile, and its text must differ from the one for
        // a journal that is unavailable.
        EXPECT_TRUE(error.retryable);
        EXPECT_NE(error.message, std::string_view(texts::kJournalUnavailable));
        EXPECT_FALSE(queued(*draft.id));
    }
    // A stored refusal would be given again for this request id, and the repeat below could then
    // not be sent.
    EXPECT_EQ(count("SELECT count(*) FROM receipts WHERE request_id='outlasted-checkpoint'"), 0);
    auto repeated = mail_send(draft, "outlasted-checkpoint");
    ASSERT_TRUE(repeated) << repeated.error().message;
    EXPECT_EQ(text_of(*repeated, "status"), "queued");
    EXPECT_TRUE(queued(*draft.id));
}

// The hash pins what an owner approves, so each change tried here, to the send time, an option or
// a blind copy, has to give another value.
TEST_F(SendingTest, SnapshotHashCoversTheSendTimeAndEveryOption) {
    const Draft draft = saved_draft(account_, {{std::nullopt, "carol@example.com"}});
    const auto plain = draft_snapshot_hash(draft, std::nullopt).value();
    EXPECT_EQ(plain.size(), 64U);
    // The same draft must hash the same every time, or an unchanged draft could not be approved.
    EXPECT_EQ(plain, draft_snapshot_hash(draft, std::nullopt).value());
    EXPECT_NE(plain, draft_snapshot_hash(draft, contracts::DateTime::from_unix(1'900'000'000)).value());
    Draft receipt = draft;
    // Flipped rather than set, so the option differs whatever its default is.
    receipt.options.request_read_receipt = !receipt.options.request_read_receipt;
    EXPECT_NE(plain, draft_snapshot_hash(receipt, std::nullopt).value());
    Draft bcc = draft;
    bcc.bcc.push_back({std::nullopt, "eve@example.org"});
    EXPECT_NE(plain, draft_snapshot_hash(bcc, std::nullopt).value());
}

TEST_F(SendingTest, SearchScopeIsTheGrantsFoldersOfTheAccount) {
    const LocalId inbox = folder_of(account_, FolderRole::Inbox);
    const LocalId drafts = folder_of(account_, FolderRole::Drafts);
    auto listed = run(core::list_folders(*core_, account_));
    ASSERT_TRUE(listed);
    std::vector<LocalId> real;
    for (const auto& folder : *listed) {
        if (!folder.is_virtual) real.push_back(folder.id);
    }
    // The scope is compared as a whole vector and is expected in ascending order of id.
    std::sort(real.begin(), real.end());
    ASSERT_EQ(real.size(), 4U);

    Grant g = grant();
    // With no folder asked for and none listed in the grant, the scope is every folder of the
    // account that is not virtual.
    EXPECT_EQ(run(check_search_scope_size(std::nullopt, *core_, g, account_)).value(), real);
    EXPECT_EQ(run(check_search_scope_size(drafts, *core_, g, account_)).value(), std::vector<LocalId>{drafts});
    EXPECT_EQ(error_of(run(check_search_scope_size(std::nullopt, *core_, g, other_))), agent_forbidden_error());
    // Once the grant lists folders, a search without a folder narrows to those, and asking for
    // another one is refused instead of being dropped from the scope.
    g.folder_ids = {inbox};
    EXPECT_EQ(run(check_search_scope_size(std::nullopt, *core_, g, account_)).value(), std::vector<LocalId>{inbox});
    EXPECT_EQ(error_of(run(check_search_scope_size(drafts, *core_, g, account_))), agent_forbidden_error());
    g.account_scope = GrantAccountScope::All;
    g.folder_ids = {};
    // The grant now reaches every account, but the folder is not one of the account being
    // searched, and that alone refuses it.
    EXPECT_EQ(error_of(run(check_search_scope_size(folder_of(other_, FolderRole::Inbox), *core_, g, account_))),
              agent_forbidden_error());

    std::vector<std::pair<std::string, std::optional<FolderRole>>> many{{"INBOX", FolderRole::Inbox}};
    // Together with the inbox this makes 501 folders, too many to search at once.
    for (int i = 0; i < 500; ++i) many.emplace_back("Folder " + std::to_string(i), std::nullopt);
    const LocalId large = add_account("bob@example.com", many);
    EXPECT_EQ(error_of(run(check_search_scope_size(std::nullopt, *core_, g, large))),
              protocol(texts::kChooseOneFolder));
    const LocalId large_inbox = folder_of(large, FolderRole::Inbox);
    // The size of the account does not matter once a single folder is chosen.
    EXPECT_EQ(run(check_search_scope_size(large_inbox, *core_, g, large)).value(), std::vector<LocalId>{large_inbox});
}

}  // namespace sending_test
}  // namespace quillpost::agents
