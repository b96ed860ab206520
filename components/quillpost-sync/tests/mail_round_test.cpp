#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_provider.hpp"
#include "mailbox_state.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "mail_round_steps.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"
#include "quillpost/sync/texts.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace mail_round_test {

using namespace testing;
using contracts::FolderRole;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;

constexpr std::int64_t kNow = kRoundNow;

// A fake server whose answers a test can bend: folders hidden from the listing or shown unsubscribed, an
// account-wide look-up with scripted answers, and a hook that runs before each folder's sync.
class Server : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;

    std::vector<std::string> unsubscribed;
    // Given the batch asked about; none: the service has no account-wide look-up.
    std::function<std::optional<std::vector<contracts::MessageMembership>>(const std::vector<std::string>&)> lookup;
    std::function<void(const RemoteRef&)> before_sync;
    // Runs in a folder's read, with the read's cancellation; true answers the read as cut off there.
    std::function<bool(const RemoteRef&, const contracts::CancelToken&)> inside_sync;
    std::function<void()> on_lookup;
    std::function<contracts::ProviderResult<std::vector<contracts::MessageSummary>>(const RemoteRef&, std::uint32_t)>
        preview;
    // How many ids a look-up takes in one call, and a hook that runs before each batch read with its size.
    std::size_t lookup_batch = contracts::kDefaultLookupBatch;
    std::function<void(std::size_t)> on_probe;

    std::size_t lookup_batch_size() const override { return lookup_batch; }
    contracts::ProviderResult<void> fetch_raw_messages(std::span<const RemoteRef> messages,
                                                       const contracts::RawMessageSink& deliver,
                                                       const contracts::CancelToken& cancel) override {
        if (on_probe) on_probe(messages.size());
        return FakeProvider::fetch_raw_messages(messages, deliver, cancel);
    }

    contracts::ProviderResult<std::vector<contracts::MessageSummary>> recent_inbox_preview(
        const RemoteRef& inbox, std::uint32_t limit, const contracts::SyncWindow& window,
        const contracts::CancelToken& cancel) override {
        if (!preview) return FakeProvider::recent_inbox_preview(inbox, limit, window, cancel);
        return preview(inbox, limit);
    }

    contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override {
        auto folders = FakeProvider::list_folders(cancel);
        if (folders) {
            for (auto& f : *folders)
                f.is_subscribed = std::ranges::find(unsubscribed, f.remote.remote_id) == unsubscribed.end();
        }
        return folders;
    }
    contracts::ProviderResult<contracts::MailDelta> sync_folder(const RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const contracts::SyncWindow& window,
                                                                const contracts::CancelToken& cancel) override {
        if (before_sync) before_sync(folder);
        if (inside_sync && inside_sync(folder, cancel)) {
            return std::unexpected(ProviderError(ProviderError::Network{"connection closed"}));
        }
        return FakeProvider::sync_folder(folder, checkpoint, window, cancel);
    }
    contracts::ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> reconcile_account(
        std::span<const RemoteRef> folders, std::span<const std::string> ids,
        const contracts::CancelToken& cancel) override {
        if (on_lookup) on_lookup();
        if (!lookup) return FakeProvider::reconcile_account(folders, ids, cancel);
        return lookup(std::vector<std::string>(ids.begin(), ids.end()));
    }
};

class MailRoundTest : public RoundFixture {
  protected:
    void SetUp() override { server_ = make_server(contracts::AccountKind::Imap); }

    std::shared_ptr<Server> make_server(contracts::AccountKind kind, bool mail = true) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account_;
        options.kind = kind;
        options.mail = mail;
        auto server = std::make_shared<Server>(options);
        server->add_folder("INBOX", "INBOX", FolderRole::Inbox);
        server->add_folder("Archive", "Archive", FolderRole::Archive);
        server->add_folder("Sent", "Sent", FolderRole::Sent);
        return server;
    }

    RemoteRef add(const std::string& folder, const std::string& subject, contracts::Flags flags = {}) {
        return server_->add_message(folder, "Subject: " + subject + "\r\n\r\nbody\r\n", flags,
                                    contracts::DateTime::from_unix(kNow - 100), subject);
    }

    SyncResult<std::vector<RemoteRef>> round(std::shared_ptr<contracts::AccountProvider> provider = nullptr) {
        auto round = context(provider ? provider : server_);
        return run(steps_.reconcile_mail(round));
    }

    // The server's side of stored_mailbox().
    MailboxState server_mailbox() {
        MailboxState state;
        for (const auto* folder : {"INBOX", "Archive", "Sent"}) {
            auto& entries = state[folder];
            for (const auto& id : server_->messages_in(folder)) {
                const auto m = server_->message(id);
                entries.push_back(message_entry(m->subject, m->flags.seen, m->flags.flagged));
            }
            if (entries.empty()) state.erase(folder);
        }
        sort_entries(state);
        return state;
    }
    MailboxState local() { return stored_mailbox(*store_.handle, account_); }
    // A server slow to send the Archive: its first read of it runs `comes_due` (a change of the user's coming due)
    // and wakes `wake`, then goes on until it is stopped, for ten seconds at most; `stopped` tells whether it was.
    void read_archive_slowly(rt::Notify& wake, bool& stopped, std::function<void()> comes_due) {
        server_->inside_sync = [&wake, &stopped, comes_due = std::move(comes_due), cut = false](
                                   const RemoteRef& folder, const contracts::CancelToken& cancel) mutable {
            if (folder.remote_id != "Archive" || cut) return false;
            cut = true;
            comes_due();
            wake.notify_one();
            for (int i = 0; i < 10'000 && !cancel.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
            stopped = cancel.stop_requested();
            return stopped;
        };
    }
    std::size_t calls_since(std::size_t mark, std::string_view operation) {
        const auto calls = server_->calls();
        return static_cast<std::size_t>(
            std::count(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end(), operation));
    }

    std::shared_ptr<Server> server_;
};

// The detail of a Protocol refusal, or a text that no test expects.
std::string protocol_detail(const SyncError& error) {
    const auto* provider = error.provider();
    const auto* protocol = provider ? provider->get_if<ProviderError::Protocol>() : nullptr;
    return protocol ? protocol->detail : "(not a protocol error)";
}

std::vector<std::string> ids_of(const std::vector<RemoteRef>& refs) {
    std::vector<std::string> ids;
    for (const auto& r : refs) ids.push_back(r.remote_id);
    return ids;
}

// New, flagged, moved and deleted messages all reach the store in one round; a round with nothing new asks only
// for the folder list and each folder's changes.
TEST_F(MailRoundTest, ConvergesWithTheServerInOneRoundAndAnIdleRoundOnlyAsks) {
    add("Archive", "old");
    const auto keep = add("INBOX", "keep");
    const auto moving = add("INBOX", "moving");
    const auto gone = add("Archive", "gone");
    auto first = round();
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    auto order = ids_of(*first);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), "INBOX");  // the Inbox first, the others as the store lists them
    std::ranges::sort(order);
    EXPECT_EQ(order, (std::vector<std::string>{"Archive", "INBOX", "Sent"}));
    EXPECT_EQ(local(), server_mailbox());

    add("INBOX", "new");
    contracts::FlagsPatch flag;
    flag.flagged = true;
    flag.seen = true;
    ASSERT_TRUE(server_->set_flags(std::array{keep}, flag, {}));
    ASSERT_TRUE(server_->move_messages(std::array{moving}, server_->ref("Archive"), {}));
    ASSERT_TRUE(server_->delete_messages(std::array{gone}, true, {}));
    const auto mark = server_->calls().size();
    auto second = round();
    ASSERT_TRUE(second) << sync_store_error_text(second.error());
    EXPECT_EQ(local(), server_mailbox());
    EXPECT_EQ(local()["Archive"], (std::vector<std::string>{"moving", "old"}));
    // The move is seen from both folders; only the deleted message is looked for and probed.
    EXPECT_EQ(calls_since(mark, "fetch_raw_message"), 1u);
    // The last write counted its two removals (the moved message leaves the Inbox, the deleted one the store).
    EXPECT_EQ(publisher_.current().detail, "Saving mail changes on this computer: 2 of 2");

    const auto idle_mark = server_->calls().size();
    auto idle = round();
    ASSERT_TRUE(idle);
    const auto calls = server_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(idle_mark), calls.end()),
              (std::vector<std::string>{"list_folders", "sync_folder", "sync_folder", "sync_folder"}));
    EXPECT_EQ(local(), server_mailbox());
}

// An account without mail first stores the Inbox's newest messages; the full read in the same round adds the rest
// without a duplicate, and an Inbox with a checkpoint is never previewed again.
TEST_F(MailRoundTest, AnEmptyAccountShowsAnInboxPreviewFirst) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(add("INBOX", "p" + std::to_string(i)).remote_id);
    std::vector<std::string> details;
    server_->preview = [&](const RemoteRef& inbox, std::uint32_t limit) {
        details.push_back(publisher_.current().detail.value_or(""));
        EXPECT_EQ(limit, kInboxPreviewSize);
        return server_->fetch_summaries(inbox, std::vector<std::string>{ids[3], ids[4]}, {});
    };
    auto first = round();
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(details, std::vector<std::string>{"Loading recent mail from INBOX\u2026"});
    EXPECT_EQ(local(), server_mailbox());

    auto second = round();
    ASSERT_TRUE(second);
    EXPECT_EQ(details.size(), 1u);
    EXPECT_EQ(local(), server_mailbox());
}

// A checkpoint the server refuses is dropped once: the folder is read in full and what the full listing lacks
// leaves the folder.
TEST_F(MailRoundTest, ARefusedCheckpointIsReadAgainInFullAndRemovalsAreInferred) {
    add("INBOX", "a");
    const auto b = add("INBOX", "b");
    ASSERT_TRUE(round());
    ASSERT_TRUE(server_->delete_messages(std::array{b}, true, {}));
    server_->fail_next("sync_folder", ProviderError(ProviderError::Conflict{}));
    const auto mark = server_->calls().size();
    auto again = round();
    ASSERT_TRUE(again) << sync_store_error_text(again.error());
    EXPECT_EQ(calls_since(mark, "sync_folder"), 4u);  // INBOX twice, then Archive and Sent
    EXPECT_EQ(local(), server_mailbox());

    // A second refusal of the same folder is the round's error.
    server_->fail_next("sync_folder", ProviderError(ProviderError::Conflict{}));
    server_->fail_next("sync_folder", ProviderError(ProviderError::Conflict{}));
    auto refused = round();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_provider(ProviderErrorKind::Conflict));
}

// A message that left every synchronised folder is looked up account-wide in batches of 50, with the progress
// before each call and after the last; what the server no longer has leaves the store at the commit.
TEST_F(MailRoundTest, VanishedMessagesAreLookedUpInBatchesAndCommitted) {
    std::vector<RemoteRef> many;
    for (int i = 0; i < 120; ++i) many.push_back(add("INBOX", "m" + std::to_string(i)));
    add("INBOX", "stays");
    ASSERT_TRUE(round());
    ASSERT_TRUE(server_->delete_messages(many, true, {}));

    std::vector<std::size_t> batches;
    std::vector<std::string> progress;
    server_->on_lookup = [&] { progress.push_back(publisher_.current().detail.value_or("")); };
    server_->lookup = [&](const std::vector<std::string>& ids) {
        batches.push_back(ids.size());
        std::vector<contracts::MessageMembership> answer;
        for (const auto& id : ids) answer.push_back({id, {}});
        return std::optional(answer);
    };
    const auto mark = server_->calls().size();
    auto done = round();
    ASSERT_TRUE(done) << sync_store_error_text(done.error());
    EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(progress, (std::vector<std::string>{"Checking moved and deleted messages: 0 of 120",
                                                  "Checking moved and deleted messages: 50 of 120",
                                                  "Checking moved and deleted messages: 100 of 120"}));
    EXPECT_EQ(calls_since(mark, "fetch_summaries"), 0u);
    EXPECT_EQ(calls_since(mark, "fetch_raw_message"), 0u);
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"stays"}}}));
}

// Without an account-wide look-up, vanished messages are looked for in each folder and then probed, both in batches
// of the size the provider takes, the progress moving before each probe and reaching the whole at the end.
TEST_F(MailRoundTest, VanishedMessagesWithoutAnAccountLookupAreProbedInBatchesWithMovingProgress) {
    std::vector<RemoteRef> many;
    for (int i = 0; i < 120; ++i) many.push_back(add("INBOX", "m" + std::to_string(i)));
    add("INBOX", "stays");
    ASSERT_TRUE(round());
    ASSERT_TRUE(server_->delete_messages(many, true, {}));

    server_->lookup_batch = 50;
    std::vector<std::size_t> probes;
    std::vector<std::string> progress;
    server_->on_probe = [&](std::size_t size) {
        probes.push_back(size);
        progress.push_back(publisher_.current().detail.value_or(""));
    };
    const auto mark = server_->calls().size();
    auto done = round();
    ASSERT_TRUE(done) << sync_store_error_text(done.error());
    EXPECT_EQ(probes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(progress, (std::vector<std::string>{"Checking moved and deleted messages: 0 of 120",
                                                  "Checking moved and deleted messages: 50 of 120",
                                                  "Checking moved and deleted messages: 100 of 120"}));
    EXPECT_EQ(calls_since(mark, "fetch_summaries"), 3u * 3u);  // three batches in each of the three folders
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"stays"}}}));
}

// An answer that does not hold together is refused before any of it is used, and the removals of the round stay
// uncommitted; so does a message the server still returns although no listed folder shows it.
TEST_F(MailRoundTest, UntrustworthyLookupAnswersAndLiveOrphansEndTheRoundWithoutCommitting) {
    const auto a = add("INBOX", "a");
    const auto b = add("INBOX", "b");
    add("Sent", "hidden");
    ASSERT_TRUE(round());
    const auto before = local();
    ASSERT_TRUE(server_->delete_messages(std::array{a, b}, true, {}));

    struct Case {
        const char* name;
        std::function<std::vector<contracts::MessageMembership>(const std::vector<std::string>&)> answer;
        std::string_view text;
    };
    const auto located = [&](const std::string& id, const std::string& folder) {
        contracts::MessageSummary where;
        where.remote = server_->ref(id);
        where.folder = server_->ref(folder);
        return contracts::MessageMembership{id, {where}};
    };
    const Case cases[] = {
        {"one short",
         [](const auto& ids) {
             return std::vector<contracts::MessageMembership>{{ids[0], {}}};
         },
         texts::kIncompleteAccountReconciliation},
        {"twice",
         [](const auto& ids) {
             return std::vector<contracts::MessageMembership>{{ids[0], {}}, {ids[0], {}}};
         },
         texts::kInvalidAccountReconciliation},
        {"not asked",
         [](const auto& ids) {
             return std::vector<contracts::MessageMembership>{{ids[0], {}}, {"x", {}}};
         },
         texts::kInvalidAccountReconciliation},
        {"unknown folder",
         [&](const auto& ids) {
             return std::vector{located(ids[0], "Elsewhere"), located(ids[1], "INBOX")};
         },
         texts::kInvalidAccountReconciliation},
    };
    for (const auto& c : cases) {
        server_->lookup = [&](const std::vector<std::string>& ids) { return std::optional(c.answer(ids)); };
        auto refused = round();
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(protocol_detail(refused.error()), std::string(c.text)) << c.name;
        EXPECT_EQ(local(), before) << c.name;
    }

    // Moved where the round does not look (an unsubscribed folder keeps the server id here): the probe finds it.
    server_->lookup = nullptr;
    server_->add_folder("Projects", "Projects");
    server_->unsubscribed = {"Projects"};
    const auto c = add("INBOX", "c");
    ASSERT_TRUE(round());
    ASSERT_TRUE(server_->move_messages(std::array{c}, server_->ref("Projects"), {}));
    const auto with_c = local();
    auto conflict = round();
    ASSERT_FALSE(conflict);
    EXPECT_TRUE(conflict.error().is_provider(ProviderErrorKind::Conflict));
    EXPECT_EQ(local(), with_c);
}

// A folder with a role is read whatever its subscription (a server may list a new user's Inbox unsubscribed); an
// unsubscribed folder without one is left alone.
TEST_F(MailRoundTest, FoldersWithARoleAreReadEvenUnsubscribed) {
    server_->add_folder("Projects", "Projects");
    server_->unsubscribed = {"INBOX", "Sent", "Projects"};
    add("INBOX", "welcome");
    add("Sent", "reply");
    add("Projects", "plan");
    auto first = round();
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(ids_of(*first).front(), "INBOX");
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"welcome"}}, {"Sent", {"reply"}}}));
}

// Local changes that fall due while a folder is fetched keep that folder's changes out of the store and end the
// round as busy (no error for the user); the folders applied before stay applied, and the next round is refused as
// busy before it asks the server anything.
TEST_F(MailRoundTest, DueLocalWorkStopsTheRoundAndKeepsWhatWasApplied) {
    add("INBOX", "first");
    add("Archive", "second");
    add("Sent", "third");
    server_->before_sync = [&](const RemoteRef& folder) {
        if (folder.remote_id == "INBOX") return;
        server_->before_sync = nullptr;
        write_row(*store_.handle,
                  "INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"SetKeywords\"','{}',0)",
                  {account_});
    };
    auto refused = round();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_store(store::StoreErrorKind::Busy)) << sync_store_error_text(refused.error());
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"first"}}}));

    const auto mark = server_->calls().size();
    auto busy = round();
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is_store(store::StoreErrorKind::Busy));
    EXPECT_EQ(server_->calls().size(), mark);
}

// A flag set while the round reads a folder could not be claimed (the round holds the account's outbound lock): its
// wake-up ends the read where it is, rather than when the server has sent the whole folder, and the round ends as
// busy with nothing of its own written, the wake-up kept for the actor. The round after it sends the change and reads
// again: nothing lost or doubled, no folder counting more than the server holds, the flag on the server.
TEST_F(MailRoundTest, AChangeOfTheUsersThatComesDueEndsTheReadInProgress) {
    const auto kept = add("INBOX", "kept");
    const auto gone = add("INBOX", "gone");
    add("Archive", "old");
    ASSERT_TRUE(round());
    ASSERT_TRUE(server_->delete_messages(std::array{gone}, true, {}));
    add("Archive", "new");
    add("Sent", "sent");
    state_.mail_enabled = true;

    rt::Notify wake;
    bool read_stopped = false;
    read_archive_slowly(wake, read_stopped, [&] {
        const LocalId message(read_number(*store_.handle, "SELECT id FROM messages WHERE subject='kept'"));
        EXPECT_TRUE(
            store::queue_message_flags(*store_.handle, std::array{message}, contracts::FlagsPatch{.flagged = true}));
    });
    auto permits = rt::FairSemaphore::create(1);
    auto gave_way = context(server_);
    auto busy = run(account_sync_driver(gave_way, steps_, *permits, kRoundLimit, &wake));
    ASSERT_TRUE(busy) << sync_store_error_text(busy.error());
    EXPECT_EQ(*busy, RoundOutcome{.change_came_due = true});
    EXPECT_TRUE(read_stopped);
    EXPECT_TRUE(wake.has_permit());
    // The Inbox's removal waited for the round's last write, which never came; Sent, read before, stays stored.
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"gone", "kept flagged"}}, {"Archive", {"old"}}, {"Sent", {"sent"}}}));

    // The round the actor runs next at once sends the change.
    rt::Notify later;
    auto next = context(server_);
    auto whole = run(account_sync_driver(next, steps_, *permits, kRoundLimit, &later));
    ASSERT_TRUE(whole) << sync_store_error_text(whole.error());
    EXPECT_TRUE(server_->message(kept.remote_id)->flags.flagged);
    EXPECT_EQ(local(), server_mailbox());
    EXPECT_EQ(local(), (MailboxState{{"INBOX", {"kept flagged"}}, {"Archive", {"new", "old"}}, {"Sent", {"sent"}}}));
    for (const auto* folder : {"INBOX", "Archive", "Sent"}) {
        EXPECT_EQ(read_number(*store_.handle, "SELECT total_count FROM folders WHERE account_id=?1 AND remote_id=?2",
                              {account_, std::string(folder)}),
                  static_cast<std::int64_t>(server_->messages_in(folder).size()))
            << folder;
    }

    // A change claimed by its write and handed to the round wakes the account too; the round's replay sends it, and
    // that wake-up ends none of the round's reads.
    const LocalId message(read_number(*store_.handle, "SELECT id FROM messages WHERE subject='kept'"));
    std::vector<store::OutboundGuard> guards;
    auto locked = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(locked);
    guards.push_back(std::move(*locked));
    auto claimed = store::queue_message_flags(*store_.handle, std::array{message},
                                              contracts::FlagsPatch{.flagged = false}, std::move(guards));
    ASSERT_TRUE(claimed && claimed->claimed.size() == 1u);
    HandedFlagChanges handed;
    ASSERT_TRUE(handed.hand(std::move(claimed->claimed.front())));
    add("Sent", "sent later");
    later.notify_one();
    auto sending = context(server_);
    sending.handed = &handed;
    auto sent = run(account_sync_driver(sending, steps_, *permits, kRoundLimit, &later));
    ASSERT_TRUE(sent) << sync_store_error_text(sent.error());
    EXPECT_FALSE(server_->message(kept.remote_id)->flags.flagged);
    EXPECT_EQ(local(), server_mailbox());
}

// A flag change announced while the round reads a folder is not in the store yet (its write may hand it on before
// its commit, under the lock the round holds): its wake-up ends the read all the same, and the round ends as busy,
// so that the write finds the lock free once its rows are checked and the change goes out ahead of its commit; the
// round after it settles the change as the write ends.
TEST_F(MailRoundTest, AChangeAnnouncedWhileItIsWrittenEndsTheReadInProgress) {
    const auto kept = add("INBOX", "kept");
    add("Archive", "old");
    ASSERT_TRUE(round());
    add("Archive", "new");
    state_.mail_enabled = true;

    rt::Notify wake;
    HandedFlagChanges handed;
    bool read_stopped = false;
    read_archive_slowly(wake, read_stopped, [&] { handed.announce(); });
    auto permits = rt::FairSemaphore::create(1);
    auto gave_way = context(server_);
    gave_way.handed = &handed;
    auto busy = run(account_sync_driver(gave_way, steps_, *permits, kRoundLimit, &wake));
    ASSERT_TRUE(busy) << sync_store_error_text(busy.error());
    EXPECT_EQ(*busy, RoundOutcome{.change_came_due = true});
    EXPECT_TRUE(read_stopped);
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops"), 0);

    // The write that announced the change comes by the lock once its rows are checked, and hands the change on.
    const LocalId message(read_number(*store_.handle, "SELECT id FROM messages WHERE subject='kept'"));
    store::FlagChangeAhead ahead;
    ahead.handle = store_.handle;
    ahead.lock_late.push_back(account_);
    bool went_ahead = false;
    ahead.send = [&](store::ClaimedFlagChange change) {
        went_ahead = handed.hand(std::move(change));
        return went_ahead;
    };
    auto written = store::queue_message_flags(*store_.handle, std::array{message},
                                              contracts::FlagsPatch{.flagged = true}, {}, ahead);
    handed.withdraw();
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(went_ahead);
    rt::Notify later;
    auto next = context(server_);
    next.handed = &handed;
    auto whole = run(account_sync_driver(next, steps_, *permits, kRoundLimit, &later));
    ASSERT_TRUE(whole) << sync_store_error_text(whole.error());
    EXPECT_TRUE(server_->message(kept.remote_id)->flags.flagged);
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    EXPECT_EQ(local(), server_mailbox());
}

// A provider of another kind, or one without mail, is refused before any server call.
TEST_F(MailRoundTest, AProviderThatCannotServeTheAccountIsRefusedBeforeAnyServerCall) {
    auto pop = make_server(contracts::AccountKind::Pop3);
    auto refused = round(pop);
    ASSERT_FALSE(refused);
    EXPECT_EQ(protocol_detail(refused.error()), std::string(texts::kProviderAccountMismatch));
    EXPECT_TRUE(pop->calls().empty());

    auto mailless = make_server(contracts::AccountKind::Imap, false);
    auto unsupported = round(mailless);
    ASSERT_FALSE(unsupported);
    EXPECT_TRUE(unsupported.error().is_provider(ProviderErrorKind::Unsupported));
    EXPECT_TRUE(mailless->calls().empty());
}

}  // namespace mail_round_test
}  // namespace quillpost::sync
