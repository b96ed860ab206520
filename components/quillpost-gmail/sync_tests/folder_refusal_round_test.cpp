// An emptying of the Gmail Trash, or a permanent deletion of chosen messages, that Google refuses, as the account's
// actor carries it: queued as the program queues it, Google refusing its deletion of the Trash's message. The
// round's status says the server refused the action in Google's own words (in a sentence of ours where Google gave
// none to quote, or refused the permission, which the engine tells by its kind), the Trash shows its message again
// as Gmail keeps them, and the account goes on: a message delivered afterwards reaches the store, the action is not
// tried again, and no status after it is a wait to retry.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "gmail_mailbox.hpp"
#include "provider_actor.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::gmail {
namespace folder_refusal_round_test {

using namespace std::chrono_literals;
using namespace sync::testing;
using fakes::FakeGmailMessage;
using sync_testing::mailbox_raw;

constexpr const char* kWithoutFullMail =
    "https://www.googleapis.com/auth/gmail.modify https://www.googleapis.com/auth/gmail.labels";

class GmailFolderRefusalRound : public ::testing::Test {
  protected:
    void start() {
        ASSERT_TRUE(store_);
        account_ = sync_testing::add_gmail_account(*store_);
        auto provider = sync_testing::gmail_provider_on_fake(fake_, store_, account_, pacing_, false);
        ASSERT_TRUE(provider);
        provider_ = std::move(*provider);
    }
    sync::SyncActorHandle spawn() { return spawn_provider_actor(store_, runtime_, timers_, provider_, account_); }
    // Turns the loop until `holds`, letting the clock move on once the actor has been quiet for a second (it waits
    // for a pause before a request asked again, or for the next round's time): a status a round ends with stays
    // until then, long enough to be seen. False after `limit` of real time.
    template <class Pred>
    bool run_until(const sync::SyncActorHandle& actor, Pred holds, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const auto now_doing = [&] {
            return std::to_string(fake_.requests().size()) + actor.status.borrow().state +
                   actor.status.borrow().detail.value_or("");
        };
        std::string doing = now_doing();
        auto quiet_since = std::chrono::steady_clock::now();
        while (!runtime_.run_until(holds, 50ms)) {
            const auto now = std::chrono::steady_clock::now();
            if (now > end) return false;
            if (auto seen = now_doing(); seen != doing) {
                doing = std::move(seen);
                quiet_since = now;
            } else if (now - quiet_since > 1s) {
                if (!timers_.advance_to_next()) timers_.advance(1s);
                quiet_since = now;
            }
        }
        return true;
    }
    // The emptyings Gmail was asked for: each begins by listing the Trash a page of 100 at a time, which the
    // synchronisation's listings never ask for.
    std::size_t emptyings() const {
        std::size_t n = 0;
        for (const auto& request : fake_.requests())
            n += request.method == "GET" && request.target.starts_with("/gmail/v1/users/me/messages?") &&
                 request.target.find("maxResults=100") != std::string::npos;
        return n;
    }
    std::int64_t number(const std::string& sql) {
        auto count = store::read_with(*store_, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, sql, {account_});
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        return count.value_or(-1);
    }

    struct Case {
        const char* name;
        // Makes Google refuse the action.
        std::function<void(fakes::FakeGoogleApi&)> refuse;
        std::string status;  // the round's detail once refused
    };
    static std::string in_words(contracts::Text template_text, const char* said) {
        return std::string(contracts::text::fill(template_text, contracts::UserText::verbatim(said)).english());
    }
    bool arrived(const std::string& subject) {
        return number("SELECT count(*) FROM messages WHERE account_id=?1 AND subject='" + subject + "'") > 0;
    }
    // For each case once the first round is over: `queue` queues the action as the program does, hiding what
    // `shown` counts; Google refuses it. The round tells it as the case says, what it hid shows again as Gmail
    // keeps it, the action was tried once (`tries` counts its requests) and nothing waits to be sent; then the
    // account goes on: new mail arrives, no status waits to retry, and the action is not tried again.
    void expect_refusals_told(const sync::SyncActorHandle& actor, const std::vector<Case>& cases,
                              const std::function<void()>& queue, const std::function<std::size_t()>& tries,
                              const std::function<std::int64_t()>& shown) {
        ASSERT_TRUE(run_until(
            actor, [&] { return shown() == 1 && arrived("before") && actor.status.borrow().state == "idle"; }, 60s));
        int round = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.refuse(fake_);
            const auto tried = tries();
            queue();
            if (HasFatalFailure()) return;
            EXPECT_EQ(shown(), 0) << "the action hides its messages at once";
            actor.wake->notify_one();
            bool told = false;
            const auto telling = [&] {
                told = told || (tries() > tried && actor.status.borrow().detail == c.status);
                return told;
            };
            // Told once this action was tried (a detail left by the round before is not taken for it).
            ASSERT_TRUE(run_until(actor, [&] { return telling() && shown() == 1; }))
                << actor.status.borrow().state << ": " << actor.status.borrow().detail.value_or("");
            EXPECT_NE(actor.status.borrow().state, "backoff");
            EXPECT_EQ(tries(), tried + 1);
            EXPECT_EQ(shown(), 1);
            EXPECT_EQ(
                number("SELECT count(*) FROM local_ops WHERE account_id=?1 AND state<>'done' AND state<>'failed'"), 0);

            const std::string subject = "after " + std::to_string(++round);
            fake_.add_message(FakeGmailMessage{mailbox_raw(subject), {"INBOX"}});
            actor.wake->notify_one();
            bool waited = false;
            EXPECT_TRUE(run_until(
                actor, [&] {
                    waited = waited || actor.status.borrow().state == "backoff";
                    return arrived(subject) && actor.status.borrow().state == "idle";
                },
                60s));
            EXPECT_FALSE(waited);
            EXPECT_EQ(tries(), tried + 1) << "the refused action is not tried again";
            EXPECT_EQ(shown(), 1);
        }
    }
    std::int64_t in_trash() {
        return number("SELECT count(*) FROM messages WHERE account_id=?1 AND pending_purge IS NULL AND (folder_id=" +
                      kTrash + " OR id IN (SELECT message_id FROM message_folders WHERE folder_id=" + kTrash + "))");
    }
    void accept_tokens(const char* scopes = nullptr) {
        for (int n = 1; n <= 40; ++n) {
            if (scopes != nullptr) fake_.accept_token("token-" + std::to_string(n), scopes);
            else fake_.accept_token("token-" + std::to_string(n));
        }
    }

    const std::string kTrash = "(SELECT id FROM folders WHERE account_id=?1 AND remote_id='TRASH')";

    fakes::FakeGoogleApi fake_;
    TempDir dir_;
    std::shared_ptr<store::Store> store_ = store::open_store(dir_.path()).value_or(nullptr);
    contracts::LocalId account_;
    test_support::InstantPacingClock pacing_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    Runtime runtime_;
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers_{clock_};
};

TEST_F(GmailFolderRefusalRound, ARefusedTrashEmptyingIsShownAndTheAccountGoesOn) {
    const std::vector<Case> cases{
        // The sign-in no longer holds the permission to delete for good: Gmail's 403 insufficientPermissions.
        {"without the permission", [this](fakes::FakeGoogleApi&) { accept_tokens(kWithoutFullMail); },
         std::string(sync::texts::kFolderActionRejected.english())},
        {"refused",
         [this](fakes::FakeGoogleApi& fake) {
             accept_tokens();
             fake.refuse_next("POST", "batchDelete", {400, "INVALID_ARGUMENT", "invalidArgument", "Invalid id"});
         },
         in_words(sync::texts::kFolderActionRefusedTemplate, "Invalid id")},
        {"refused without words",
         [](fakes::FakeGoogleApi& fake) {
             fake.refuse_next("POST", "batchDelete", {400, "FAILED_PRECONDITION", "failedPrecondition", ""});
         },
         std::string(sync::texts::kFolderActionRejected.english())},
    };
    accept_tokens();
    const auto binned = fake_.add_message(FakeGmailMessage{mailbox_raw("binned"), {"TRASH"}});
    fake_.add_message(FakeGmailMessage{mailbox_raw("before"), {"INBOX"}});
    start();
    auto actor = spawn();
    expect_refusals_told(
        actor, cases,
        [&] {
            auto queued = store::queue_folder_purge(
                *store_, store::FolderPurgeRequest{contracts::LocalId(number("SELECT " + kTrash)), false, false,
                                                   std::nullopt, std::nullopt});
            ASSERT_TRUE(queued) << store::to_string(queued.error());
        },
        [&] { return emptyings(); }, [&] { return in_trash(); });
    EXPECT_TRUE(fake_.message(binned)) << "Gmail deleted the message";
    actor.task.abort();
    runtime_.run_until([&] { return actor.task.finished(); });
}

// A message of the Trash chosen and deleted for good: Google's refusal of its messages.batchDelete reads in Google's
// words (a 409 too, which the provider reads for its words), in our sentence where Google gave none.
TEST_F(GmailFolderRefusalRound, ARefusedPermanentDeletionIsToldInGooglesWords) {
    const std::vector<Case> cases{
        {"refused",
         [](fakes::FakeGoogleApi& fake) {
             fake.refuse_next("POST", "batchDelete",
                              {400, "FAILED_PRECONDITION", "failedPrecondition", "Mail service not enabled"});
         },
         in_words(sync::texts::kGmailDeletionRefusedTemplate, "Mail service not enabled")},
        {"in conflict",
         [](fakes::FakeGoogleApi& fake) {
             fake.refuse_next("POST", "batchDelete", {409, "ABORTED", "aborted", "The operation was aborted."});
         },
         in_words(sync::texts::kGmailDeletionRefusedTemplate, "The operation was aborted.")},
        {"refused without words",
         [](fakes::FakeGoogleApi& fake) {
             fake.refuse_next("POST", "batchDelete", {400, "INVALID_ARGUMENT", "invalidArgument", ""});
         },
         std::string(sync::texts::kGmailDeletionRejected.english())},
        {"without the permission", [this](fakes::FakeGoogleApi&) { accept_tokens(kWithoutFullMail); },
         std::string(sync::texts::kDeletionRejected.english())},
    };
    accept_tokens();
    const auto binned = fake_.add_message(FakeGmailMessage{mailbox_raw("binned"), {"TRASH"}});
    fake_.add_message(FakeGmailMessage{mailbox_raw("before"), {"INBOX"}});
    start();
    auto actor = spawn();
    const auto deletions = [&] { return fake_.count_requests("POST", "batchDelete"); };
    expect_refusals_told(
        actor, cases,
        [&] {
            const contracts::LocalId chosen(
                number("SELECT id FROM messages WHERE account_id=?1 AND subject='binned'"));
            auto queued = store::delete_messages(*store_, std::span(&chosen, 1));
            ASSERT_TRUE(queued) << store::to_string(queued.error());
        },
        deletions, [&] { return in_trash(); });
    EXPECT_TRUE(fake_.message(binned)) << "Gmail deleted the message";
    actor.task.abort();
    runtime_.run_until([&] { return actor.task.finished(); });
}

}  // namespace folder_refusal_round_test
}  // namespace quillpost::gmail
