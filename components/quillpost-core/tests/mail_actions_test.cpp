#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "fakes/fake_provider.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/texts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace mail_actions_test {

using contracts::AccountKind;
using contracts::FolderRole;
using Wake = RecordingSync::Wake;
namespace rt = contracts::runtime;

const CoreError kPermissionDenied{"Auth", "Permission denied", false};

class MailActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = &f_.started();
        auto local = f_.await(list_folders(*core_, core_->local_account_id()));
        ASSERT_TRUE(local);
        local_folders_ = *local;
    }
    store::Store& store() { return f_.store(); }
    // A fake server connection of `kind` for `account`, which the sync of the Core then takes as the live one.
    std::shared_ptr<contracts::fakes::FakeProvider> connect_live(LocalId account, AccountKind kind) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = kind;
        auto live = std::make_shared<contracts::fakes::FakeProvider>(options);
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers[account] = live;
        return live;
    }

    // An account with an Inbox, a Trash, a read-only "Archive" and a shared mailbox of Carol with its own Trash.
    std::vector<contracts::Folder> server_account(AccountKind kind, std::string_view email) {
        const LocalId account = add_account(store(), kind, email);
        // What a signed-in mail account reports: mail, and messages can be added to its folders.
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, {}));
        auto locked = remote_folder(account, "Archive", std::nullopt);
        locked.can_mark_keywords = false;
        locked.can_remove_items = false;
        auto shared_inbox = remote_folder(account, "Shared/carol/INBOX", std::nullopt);
        shared_inbox.is_shared = true;
        shared_inbox.owner = "carol@example.net";
        shared_inbox.shared_role = FolderRole::Inbox;
        auto shared_trash = remote_folder(account, "Shared/carol/Trash", std::nullopt);
        shared_trash.is_shared = true;
        shared_trash.owner = "carol@example.net";
        shared_trash.shared_role = FolderRole::Trash;
        return apply_folders(store(), account,
                             {remote_folder(account, "INBOX", FolderRole::Inbox),
                              remote_folder(account, "Trash", FolderRole::Trash), locked, shared_inbox, shared_trash});
    }
    // A writable JMAP account with an Inbox, a Trash and a Junk.
    std::vector<contracts::Folder> jmap_account() {
        const LocalId account = add_account(store(), AccountKind::Ruzuvir, "bob@ruzuvir.example");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, {}));
        return apply_folders(store(), account,
                             {remote_folder(account, "INBOX", FolderRole::Inbox),
                              remote_folder(account, "Trash", FolderRole::Trash),
                              remote_folder(account, "Junk", FolderRole::Junk)});
    }
    const contracts::Folder& named(const std::vector<contracts::Folder>& folders, std::string_view id) {
        for (const auto& folder : folders)
            if (folder.remote.remote_id == id) return folder;
        std::abort();
    }
    const contracts::Folder& local(FolderRole role) { return folder_with_role(local_folders_, role); }
    std::int64_t count(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        return read_number(store(), sql, params);
    }
    std::vector<LocalId> listed(const contracts::Folder& folder) {
        contracts::MessageQuery query;
        query.folder_id = folder.id;
        query.limit = 100;
        auto page = f_.await(list_messages(*core_, query));
        EXPECT_TRUE(page);
        std::vector<LocalId> ids;
        if (page)
            for (const auto& row : page->rows) ids.push_back(row.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    CoreFixture f_;
    Core* core_ = nullptr;
    std::vector<contracts::Folder> local_folders_;
};

TEST_F(MailActionsTest, OfflineFlagChangeIsVisibleAtOnceAndQueued) {
    auto folders = server_account(AccountKind::Imap, "bob@example.net");
    const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
    const LocalId a = deliver(store(), f_.clock, inbox, "1", simple_message("One", "x", 1), false);
    const LocalId b = deliver(store(), f_.clock, inbox, "2", simple_message("Two", "y", 2), false);
    f_.sync->taken_wakes();

    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {a, b}, patch)));
    contracts::MessageQuery flagged;
    flagged.virtual_view = "flagged";
    flagged.limit = 10;
    flagged.filters = contracts::MessageFilters{false, std::nullopt, std::nullopt};
    EXPECT_EQ(f_.await(list_messages(*core_, flagged))->total, 2u);
    EXPECT_EQ(
        count("SELECT count(*) FROM local_ops WHERE account_id=?1 AND state='pending'", {inbox.account_id.value()}), 1);
    EXPECT_EQ(f_.sync->taken_wakes(), (std::vector<Wake>{{inbox.account_id, false}}));

    // The same patch again changes nothing: no operation, no wake-up.
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {a, b}, patch)));
    EXPECT_EQ(count("SELECT count(*) FROM local_ops"), 1);
    EXPECT_TRUE(f_.sync->taken_wakes().empty());
}

TEST_F(MailActionsTest, FlagChangesFollowRightsAndAccountKinds) {
    auto imap = server_account(AccountKind::Imap, "bob@example.net");
    const LocalId archived =
        deliver(store(), f_.clock, named(imap, "Archive"), "1", simple_message("A", "x", 1), false);
    auto pop = server_account(AccountKind::Pop3, "pop@example.net");
    const LocalId popped =
        deliver(store(), f_.clock, folder_with_role(pop, FolderRole::Inbox), "p1", simple_message("P", "x", 2), false);
    const LocalId kept = import_local(store(), local(FolderRole::Inbox), simple_message("L", "x", 3));
    f_.sync->taken_wakes();

    contracts::FlagsPatch seen;
    seen.seen = true;
    contracts::FlagsPatch junk;
    junk.junk = true;
    EXPECT_TRUE(f_.await(queue_flag_changes(*core_, {archived}, seen)));  // seen needs only can_mark_seen
    EXPECT_EQ(f_.await(queue_flag_changes(*core_, {archived}, junk)).error(), kPermissionDenied);
    // A POP3 server keeps no flags: the store keeps them, nothing is queued for the server and no round is woken.
    f_.sync->taken_wakes();
    const auto ops_before_pop = count("SELECT count(*) FROM local_ops");
    contracts::FlagsPatch read_and_flagged;
    read_and_flagged.seen = true;
    read_and_flagged.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {popped}, read_and_flagged)));
    EXPECT_EQ(count("SELECT seen+flagged FROM messages WHERE id=?1", {popped.value()}), 2);
    EXPECT_EQ(count("SELECT unread_count FROM folders WHERE id=(SELECT folder_id FROM messages WHERE id=?1)",
                    {popped.value()}),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM local_ops"), ops_before_pop);
    EXPECT_TRUE(f_.sync->taken_wakes().empty());
    // Microsoft 365 takes the read and flagged states, which Graph keeps, and nothing Graph has no place for.
    auto graph = server_account(AccountKind::MicrosoftGraph, "adele@contoso.example");
    const LocalId graphed = deliver(store(), f_.clock, folder_with_role(graph, FolderRole::Inbox), "g1",
                                    simple_message("G", "x", 4), false);
    contracts::FlagsPatch flagged;
    flagged.seen = true;
    flagged.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {graphed}, flagged)));
    EXPECT_EQ(count("SELECT flagged FROM messages WHERE id=?1", {graphed.value()}), 1);
    contracts::FlagsPatch answered;
    answered.answered = true;
    EXPECT_EQ(f_.await(queue_flag_changes(*core_, {graphed}, answered)).error(),
              (CoreError{"Protocol", "Flag changes are not supported for this provider yet", false}));
    std::vector<LocalId> too_many(kMaxFlagChangeMessages + 1, kept);
    EXPECT_EQ(f_.await(queue_flag_changes(*core_, too_many, seen)).error(),
              (CoreError{"Protocol", "Select between 1 and 100000 messages", false}));

    // Local Folders: changed in the store, nothing queued, nobody woken.
    f_.sync->taken_wakes();
    const auto ops = count("SELECT count(*) FROM local_ops");
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {kept}, seen)));
    EXPECT_EQ(count("SELECT seen FROM messages WHERE id=?1", {kept.value()}), 1);
    EXPECT_EQ(count("SELECT count(*) FROM local_ops"), ops);
    EXPECT_TRUE(f_.sync->taken_wakes().empty());

    // The folder tree says as much, so that the window offers the flag controls the change takes: a POP3 account's
    // folders keep the rights the account was given; so do the other accounts' folders.
    auto tree = f_.await(folder_tree(*core_, std::nullopt));
    ASSERT_TRUE(tree) << tree.error().message;
    std::map<LocalId, std::pair<bool, bool>> rights;  // by account: every folder's seen and keyword rights, and-ed
    auto walk = [&](auto& self, const std::vector<contracts::FolderNode>& nodes) -> void {
        for (const auto& node : nodes) {
            auto [at, added] = rights.try_emplace(node.folder.account_id, true, true);
            at->second.first = at->second.first && node.folder.can_mark_seen;
            at->second.second = at->second.second && node.folder.can_mark_keywords;
            self(self, node.children);
        }
    };
    walk(walk, *tree);
    EXPECT_TRUE(rights.at(pop.front().account_id).first);
    EXPECT_TRUE(rights.at(imap.front().account_id).first);
    EXPECT_TRUE(rights.at(graph.front().account_id).first);
}

TEST_F(MailActionsTest, MovesInsideLocalFoldersAreImmediateOthersBecomeJobs) {
    auto imap = server_account(AccountKind::Imap, "bob@example.net");
    const LocalId one = import_local(store(), local(FolderRole::Inbox), simple_message("L1", "x", 1));
    const LocalId two = import_local(store(), local(FolderRole::Inbox), simple_message("L2", "y", 2));

    auto moved = f_.await(queue_message_move(*core_, {one}, local(FolderRole::Archive).id));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_FALSE(*moved);
    EXPECT_EQ(listed(local(FolderRole::Archive)), std::vector<LocalId>{one});

    const auto& server_inbox = folder_with_role(imap, FolderRole::Inbox);
    auto job = f_.await(queue_message_move(*core_, {two}, server_inbox.id));
    ASSERT_TRUE(job) << job.error().message;
    ASSERT_TRUE(*job);
    EXPECT_EQ((*job)->kind, contracts::JobKind::MoveMessages);
    EXPECT_EQ(core_->running_jobs(), std::set<LocalId>{(*job)->id});
    EXPECT_EQ(f_.jobs->taken(), std::vector<LocalId>{(*job)->id});
    EXPECT_EQ(f_.sync->taken_wakes().back(), (Wake{server_inbox.account_id, false}));

    // A target that takes no items, and a source that lets none go.
    auto outbox =
        std::find_if(local_folders_.begin(), local_folders_.end(), [](const auto& f) { return f.is_virtual; });
    if (outbox != local_folders_.end()) {
        EXPECT_EQ(f_.await(queue_message_move(*core_, {one}, outbox->id)).error(), kPermissionDenied);
    }
    const LocalId locked = deliver(store(), f_.clock, named(imap, "Archive"), "9", simple_message("S", "x", 9), false);
    EXPECT_EQ(f_.await(queue_message_move(*core_, {locked}, server_inbox.id)).error(), kPermissionDenied);
    EXPECT_EQ(f_.await(queue_message_move(*core_, {}, local(FolderRole::Inbox).id)).error(),
              (CoreError{"Protocol", "Select between 1 and 256 messages", false}));
}

TEST_F(MailActionsTest, LocalDeletionGoesToTheTrashOrAway) {
    const LocalId one = import_local(store(), local(FolderRole::Inbox), simple_message("L1", "x", 1));
    const LocalId two = import_local(store(), local(FolderRole::Inbox), simple_message("L2", "y", 2));
    ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {one}, false)));
    EXPECT_EQ(listed(local(FolderRole::Trash)), std::vector<LocalId>{one});
    auto gone = f_.await(trash_or_delete_messages(*core_, {two}, true));
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id=?1", {two.value()}), 0);
    EXPECT_TRUE(f_.sync->taken_wakes().empty());
}

TEST_F(MailActionsTest, ServerDeletionPurgesOrMovesWithinTheMailbox) {
    auto imap = server_account(AccountKind::Imap, "bob@example.net");
    const auto& inbox = folder_with_role(imap, FolderRole::Inbox);
    const LocalId own = deliver(store(), f_.clock, inbox, "1", simple_message("Own", "x", 1), false);
    const LocalId other = deliver(store(), f_.clock, inbox, "2", simple_message("Own2", "x", 2), false);
    const LocalId shared =
        deliver(store(), f_.clock, named(imap, "Shared/carol/INBOX"), "3", simple_message("Carol", "x", 3), false);
    const LocalId locked =
        deliver(store(), f_.clock, named(imap, "Archive"), "4", simple_message("Lock", "x", 4), false);

    EXPECT_EQ(f_.await(trash_or_delete_messages(*core_, {own, shared}, false)).error(),
              (CoreError{"Protocol", "Select messages from one mailbox", false}));
    EXPECT_EQ(f_.await(trash_or_delete_messages(*core_, {locked}, true)).error(), kPermissionDenied);

    // Into the shared mailbox's own Trash, as a background move.
    ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {shared}, false)));
    auto job = store::read_with(store(), [](sqlite3& db) -> std::expected<std::string, store::StoreError> {
        auto target = store::query_value<std::string>(db, "SELECT target_json FROM jobs ORDER BY id DESC LIMIT 1", {});
        if (!target) return std::unexpected(store::StoreError(target.error()));
        return *target;
    });
    ASSERT_TRUE(job);
    EXPECT_NE(job->find(std::to_string(named(imap, "Shared/carol/Trash").id.value())), std::string::npos);

    // For good: hidden at once and queued for the server.
    f_.sync->taken_wakes();
    ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {own}, true)));
    EXPECT_EQ(listed(inbox), std::vector<LocalId>{other});
    EXPECT_EQ(
        count("SELECT count(*) FROM local_ops WHERE account_id=?1 AND state='pending'", {inbox.account_id.value()}), 1);
    EXPECT_EQ(f_.sync->taken_wakes(), (std::vector<Wake>{{inbox.account_id, false}}));
}

TEST_F(MailActionsTest, PermanentDeletionRoutesByAccountKind) {
    struct Case {
        AccountKind kind;
        std::optional<CoreError> error;
    };
    const std::vector<Case> cases = {
        {AccountKind::ExchangeEws, std::nullopt},
        {AccountKind::Gmail, CoreError{"Auth", "Sign in required", false}},
        {AccountKind::Pop3, CoreError{"Unsupported", "Not supported: Remote deletion provider", false}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        auto folders = server_account(c.kind, "user" + std::to_string(++serial) + "@example.net");
        const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
        const LocalId id =
            deliver(store(), f_.clock, inbox, "d" + std::to_string(serial), simple_message("Bye", "x", serial), false);
        f_.sync->taken_wakes();
        auto deleted = f_.await(trash_or_delete_messages(*core_, {id}, true));
        if (c.error) {
            ASSERT_FALSE(deleted);
            EXPECT_EQ(deleted.error(), *c.error);
            EXPECT_EQ(listed(inbox), std::vector<LocalId>{id});
            EXPECT_TRUE(f_.sync->taken_wakes().empty());
        } else {
            ASSERT_TRUE(deleted) << deleted.error().message;
            EXPECT_TRUE(listed(inbox).empty());
            EXPECT_EQ(f_.sync->taken_wakes(), (std::vector<Wake>{{inbox.account_id, false}}));
        }
    }
}

TEST_F(MailActionsTest, FlagChangesWakeEveryChangedAccountInOrder) {
    auto first = server_account(AccountKind::Imap, "one@example.net");
    auto second = server_account(AccountKind::ExchangeEws, "two@example.net");
    const LocalId b = deliver(store(), f_.clock, folder_with_role(second, FolderRole::Inbox), "b",
                              simple_message("B", "x", 1), false);
    const LocalId a =
        deliver(store(), f_.clock, folder_with_role(first, FolderRole::Inbox), "a", simple_message("A", "x", 2), false);
    f_.sync->taken_wakes();
    contracts::FlagsPatch patch;
    patch.flagged = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {b, a}, patch)));
    EXPECT_EQ(f_.sync->taken_wakes(),
              (std::vector<Wake>{{first.front().account_id, false}, {second.front().account_id, false}}));

    // A failed wake-up is reported, although the flags stay changed.
    const CoreError unavailable{"Protocol", "Sync scheduler unavailable", false};
    f_.sync->refuse.emplace(first.front().account_id, unavailable);
    patch.flagged = false;
    EXPECT_EQ(f_.await(queue_flag_changes(*core_, {a}, patch)).error(), unavailable);
    EXPECT_EQ(count("SELECT flagged FROM messages WHERE id=?1", {a.value()}), 0);
}

// A folder marked read queues all its runs of 256 before it wakes the account, once: a round woken by the first run
// would send it alone and come back for the others.
TEST_F(MailActionsTest, AFolderMarkedReadWakesItsAccountOnceAfterEveryRunIsQueued) {
    auto imap = server_account(AccountKind::Imap, "bob@example.net");
    const auto& inbox = folder_with_role(imap, FolderRole::Inbox);
    for (int i = 0; i < 600; ++i) {
        deliver(store(), f_.clock, inbox, std::to_string(i + 1), simple_message("M" + std::to_string(i), "x", 1),
                false);
    }
    f_.sync->taken_wakes();
    auto marked = f_.await(mark_folder_read(*core_, inbox.id));
    ASSERT_TRUE(marked) << marked.error().message;
    EXPECT_EQ(marked->count, 600u);
    EXPECT_EQ(f_.sync->taken_wakes(), (std::vector<Wake>{{inbox.account_id, false}}));
    EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='pending'"), 3);
}

// "Mark all as read" of a folder while some of its messages are on their way out (a move's job holds them, or a
// deletion for good waits for the server) marks the others, says how many it marked, and leaves the leaving ones
// as they are: no flag change of theirs is queued, and nothing else is refused for them. On every kind that offers
// it; a kind without deletion for good has only the move.
TEST_F(MailActionsTest, AFolderMarkedReadLeavesItsMessagesOnTheirWayOutAlone) {
    struct Case {
        AccountKind kind;
        bool deletes;  // deletes for good on the server
    };
    const Case cases[] = {{AccountKind::Imap, true},           {AccountKind::Ruzuvir, true},
                          {AccountKind::ExchangeEws, true},    {AccountKind::MicrosoftGraph, false},
                          {AccountKind::Gmail, false},         {AccountKind::Local, false}};
    // Where a Local Folders message moves to: another account, so that the move is a job.
    auto elsewhere = server_account(AccountKind::Imap, "elsewhere@example.net");
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        ++serial;
        std::vector<contracts::Folder> folders =
            c.kind == AccountKind::Local ? local_folders_
                                         : server_account(c.kind, "m" + std::to_string(serial) + "@example.net");
        const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
        std::vector<LocalId> ids;
        for (int i = 0; i < 4; ++i) {
            const auto raw = simple_message("R" + std::to_string(serial) + "-" + std::to_string(i), "x", i + 1);
            ids.push_back(c.kind == AccountKind::Local
                              ? import_local(store(), inbox, raw)
                              : deliver(store(), f_.clock, inbox, "r" + std::to_string(i), raw, false));
        }
        const LocalId moving = ids[2];
        const LocalId deleted = ids[3];
        const LocalId target = c.kind == AccountKind::Local ? folder_with_role(elsewhere, FolderRole::Inbox).id
                                                            : folder_with_role(folders, FolderRole::Trash).id;
        auto moved = f_.await(queue_message_moves(*core_, {moving}, target));
        ASSERT_TRUE(moved) << moved.error().message;
        ASSERT_EQ(count("SELECT in_flight_job_id IS NOT NULL FROM messages WHERE id=?1", {moving.value()}), 1);
        std::vector<LocalId> kept{ids[0], ids[1]};
        if (c.deletes) {
            ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {deleted}, true)));
            ASSERT_EQ(count("SELECT pending_purge IS NOT NULL FROM messages WHERE id=?1", {deleted.value()}), 1);
        } else {
            kept.push_back(deleted);
        }
        const auto ops = count("SELECT count(*) FROM local_ops WHERE kind='\"SetFlags\"'");

        auto marked = f_.await(mark_folder_read(*core_, inbox.id));
        ASSERT_TRUE(marked) << marked.error().message;
        EXPECT_EQ(marked->count, kept.size());
        for (LocalId id : kept) EXPECT_EQ(count("SELECT seen FROM messages WHERE id=?1", {id.value()}), 1);
        EXPECT_EQ(count("SELECT seen FROM messages WHERE id=?1", {moving.value()}), 0);
        EXPECT_EQ(count("SELECT seen FROM messages WHERE id=?1", {deleted.value()}), c.deletes ? 0 : 1);
        EXPECT_EQ(count("SELECT in_flight_job_id IS NOT NULL FROM messages WHERE id=?1", {moving.value()}), 1);
        EXPECT_EQ(count("SELECT unread_count FROM folders WHERE id=?1", {inbox.id.value()}), 0);
        if (c.kind == AccountKind::Local) {
            EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE kind='\"SetFlags\"'"), ops);
        } else {
            // The one queued change names the kept messages alone.
            EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE kind='\"SetFlags\"'"), ops + 1);
            EXPECT_EQ(count("SELECT json_array_length(payload_json,'$.messages') FROM local_ops WHERE "
                            "kind='\"SetFlags\"' ORDER BY id DESC LIMIT 1"),
                      static_cast<std::int64_t>(kept.size()));
        }
        // Asked again, nothing is left to mark: 0, and nothing queued.
        auto again = f_.await(mark_folder_read(*core_, inbox.id));
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(again->count, 0u);
    }
}

// "Empty" while some of the folder's messages are already being moved out of it takes the others and counts them,
// and leaves the moving ones to their own job: into the Trash from Junk, and for good in a Trash deleted message by
// message.
TEST_F(MailActionsTest, AnEmptyLeavesTheMessagesAMoveIsTakingOutAlone) {
    auto folders = jmap_account();
    const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
    for (FolderRole role : {FolderRole::Junk, FolderRole::Trash}) {
        SCOPED_TRACE(static_cast<int>(role));
        const auto& folder = folder_with_role(folders, role);
        const bool permanent = role == FolderRole::Trash;
        std::vector<LocalId> ids;
        for (int i = 0; i < 3; ++i) {
            const std::string name = (permanent ? "t" : "j") + std::to_string(i);
            ids.push_back(deliver(store(), f_.clock, folder, name, simple_message(name, "x", i + 1), false));
        }
        auto moved = f_.await(queue_message_moves(*core_, {ids[0]}, inbox.id));
        ASSERT_TRUE(moved) << moved.error().message;
        ASSERT_EQ(moved->size(), 1u);
        const auto job = moved->front().id.value();

        auto emptied = f_.await(empty_mail_folder(*core_, folder.id, permanent));
        ASSERT_TRUE(emptied) << emptied.error().message;
        EXPECT_EQ(emptied->count, 2u);
        EXPECT_TRUE(listed(folder).empty());
        // The moving one is still its own job's alone, and neither deleted nor taken again.
        EXPECT_EQ(count("SELECT in_flight_job_id FROM messages WHERE id=?1", {ids[0].value()}), job);
        EXPECT_EQ(count("SELECT pending_purge IS NULL FROM messages WHERE id=?1", {ids[0].value()}), 1);
        EXPECT_EQ(count("SELECT count(*) FROM job_items WHERE local_id=?1", {ids[0].value()}), 1);
        for (std::size_t at = 1; at < ids.size(); ++at) {
            if (permanent)
                EXPECT_EQ(count("SELECT pending_purge IS NOT NULL FROM messages WHERE id=?1", {ids[at].value()}), 1);
            else
                EXPECT_EQ(count("SELECT in_flight_job_id<>?2 FROM messages WHERE id=?1", {ids[at].value(), job}), 1);
        }
    }
}

// An action on a selection that the window read before an earlier action took some of it away (a move's job holds
// one, the deletion for good of another waits for the server, a third is already gone) acts on the rest, counts
// only those, and leaves the others exactly as the earlier action left them. With nothing left to act on it says
// that the messages are being transferred, and changes nothing.
TEST_F(MailActionsTest, ASelectionPartlyOnItsWayOutIsActedOnWhereItCan) {
    using Act = std::function<std::expected<std::uint32_t, CoreError>(std::vector<LocalId>, const contracts::Folder&)>;
    const auto flags = [&](contracts::FlagsPatch patch, bool until_sent) -> Act {
        return [&, patch, until_sent](std::vector<LocalId> ids, const contracts::Folder&)
                   -> std::expected<std::uint32_t, CoreError> {
            const auto size = static_cast<std::uint32_t>(ids.size());
            if (!until_sent) {
                auto done = f_.await(queue_flag_changes(*core_, std::move(ids), patch));
                if (!done) return std::unexpected(done.error());
                return size;
            }
            auto answer = f_.await(queue_flag_changes_until_sent(*core_, std::move(ids), patch));
            if (!answer) return std::unexpected(answer.error());
            return answer->count;
        };
    };
    const auto deletes = [&](bool permanent) -> Act {
        return [&, permanent](std::vector<LocalId> ids, const contracts::Folder&)
                   -> std::expected<std::uint32_t, CoreError> {
            auto done = f_.await(trash_or_delete_messages(*core_, std::move(ids), permanent));
            if (!done) return std::unexpected(done.error());
            return 0;
        };
    };
    const auto transfers = [&](bool move) -> Act {
        return [&, move](std::vector<LocalId> ids, const contracts::Folder& target)
                   -> std::expected<std::uint32_t, CoreError> {
            auto jobs = move ? f_.await(queue_message_moves(*core_, std::move(ids), target.id))
                             : f_.await(queue_mail_transfers(*core_, std::move(ids), target.id, false));
            if (!jobs) return std::unexpected(jobs.error());
            return 0;
        };
    };
    contracts::FlagsPatch read;
    read.seen = true;
    contracts::FlagsPatch flag;
    flag.flagged = true;
    struct Case {
        const char* name;
        Act act;
        // What the action does to the messages it takes, as a test of one by its id.
        const char* done;
        std::uint32_t count;  // the answer's count where it gives one
    };
    const std::vector<Case> cases = {
        {"read key", flags(read, true), "SELECT seen=1 FROM messages WHERE id=?1", 2},
        {"flag key", flags(flag, false), "SELECT flagged=1 FROM messages WHERE id=?1", 0},
        {"delete", deletes(false),
         "SELECT count(*) FROM job_items i JOIN jobs j ON j.id=i.job_id WHERE i.local_id=?1 AND j.id>?2", 0},
        {"delete for good", deletes(true), "SELECT pending_purge>?2 FROM messages WHERE id=?1", 0},
        {"move", transfers(true),
         "SELECT count(*) FROM job_items i JOIN jobs j ON j.id=i.job_id WHERE i.local_id=?1 AND j.id>?2", 0},
        {"copy", transfers(false),
         "SELECT count(*) FROM job_items i JOIN jobs j ON j.id=i.job_id WHERE i.local_id=?1 AND j.id>?2 AND "
         "j.kind='\"CopyMessages\"'",
         0},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++serial;
        const LocalId account = add_account(store(), AccountKind::Ruzuvir, "s" + std::to_string(serial) + "@x.example");
        contracts::CapabilitySet capabilities;
        capabilities.mail = true;
        capabilities.mail_import = true;
        ASSERT_TRUE(store::record_account_capabilities(store(), account, capabilities, {}));
        auto folders = apply_folders(store(), account,
                                     {remote_folder(account, "INBOX", FolderRole::Inbox),
                                      remote_folder(account, "Trash", FolderRole::Trash),
                                      remote_folder(account, "Projects", std::nullopt)});
        const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
        const auto& projects = named(folders, "Projects");
        std::vector<LocalId> ids;
        for (int i = 0; i < 5; ++i) {
            const std::string name = "s" + std::to_string(serial) + "-" + std::to_string(i);
            ids.push_back(deliver(store(), f_.clock, inbox, name, simple_message(name, "x", i + 1), false));
        }
        // The earlier actions: a move of the first, a deletion for good of the second; the fifth is gone already.
        ASSERT_TRUE(f_.await(queue_message_moves(*core_, {ids[0]}, projects.id)));
        ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {ids[1]}, true)));
        execute(store(), "DELETE FROM messages WHERE id=?1", {ids[4].value()});
        const auto state = [&](LocalId id) {
            return count("SELECT coalesce(in_flight_job_id,0)*1000000+coalesce(pending_purge,0)*100+seen*10+flagged "
                         "FROM messages WHERE id=?1",
                         {id.value()});
        };
        const auto held = std::pair{state(ids[0]), state(ids[1])};
        const auto last_job = count("SELECT coalesce(max(id),0) FROM jobs");
        const auto last_op = count("SELECT coalesce(max(id),0) FROM local_ops");
        const auto jobs = count("SELECT count(*) FROM jobs");
        const auto ops = count("SELECT count(*) FROM local_ops");

        // All of it taken already: said so, nothing done.
        auto none = c.act({ids[0], ids[1], ids[4]}, projects);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message, "Message is being transferred; cancel its job or wait for completion");
        EXPECT_EQ(count("SELECT count(*) FROM jobs"), jobs);
        EXPECT_EQ(count("SELECT count(*) FROM local_ops"), ops);

        auto done = c.act(ids, projects);
        ASSERT_TRUE(done) << done.error().message;
        if (c.count != 0) EXPECT_EQ(*done, c.count);
        for (LocalId id : {ids[2], ids[3]}) {
            const auto after = std::string_view(c.done).find("?2") != std::string_view::npos
                                   ? count(c.done, {id.value(), std::string_view(c.name) == "delete for good"
                                                                    ? last_op
                                                                    : last_job})
                                   : count(c.done, {id.value()});
            EXPECT_EQ(after, 1) << "message " << id.value();
        }
        EXPECT_EQ(std::pair(state(ids[0]), state(ids[1])), held);
        EXPECT_EQ(count("SELECT count(*) FROM job_items WHERE local_id IN (?1,?2) AND job_id>?3",
                        {ids[0].value(), ids[1].value(), last_job}),
                  0);
    }
}

// The same inside Local Folders, where a move is made at once in the store: a message a copy to a server is taking
// stays where it is, one gone is left out, and the rest move.
TEST_F(MailActionsTest, ALocalMoveOfASelectionPartlyOnItsWayOutMovesTheRest) {
    auto imap = server_account(AccountKind::Imap, "copies@example.net");
    std::vector<LocalId> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(import_local(store(), local(FolderRole::Inbox), simple_message("C" + std::to_string(i), "x", 1)));
    auto copied = f_.await(queue_mail_transfers(*core_, {ids[0]}, folder_with_role(imap, FolderRole::Inbox).id, false));
    ASSERT_TRUE(copied) << copied.error().message;
    execute(store(), "DELETE FROM messages WHERE id=?1", {ids[2].value()});
    auto moved = f_.await(queue_message_moves(*core_, ids, local(FolderRole::Trash).id));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_TRUE(moved->empty());
    EXPECT_EQ(listed(local(FolderRole::Trash)), std::vector<LocalId>{ids[1]});
    EXPECT_EQ(count("SELECT folder_id FROM messages WHERE id=?1", {ids[0].value()}), local(FolderRole::Inbox).id.value());
    EXPECT_EQ(count("SELECT in_flight_job_id FROM messages WHERE id=?1", {ids[0].value()}), copied->front().id.value());
}

// A folder marked read is answered once the account's round has sent the change: while the account is connected
// and its change waits in the queue or is under way (behind a paced account's earlier requests, say), the answer
// waits too, and the round's sending answers it.
TEST_F(MailActionsTest, AFolderMarkedReadIsAnsweredOnceTheServerHasTheChange) {
    auto gmail = server_account(AccountKind::Gmail, "ann@gmail.example");
    const auto& inbox = folder_with_role(gmail, FolderRole::Inbox);
    for (int i = 0; i < 300; ++i) {
        deliver(store(), f_.clock, inbox, "m" + std::to_string(i), simple_message("M" + std::to_string(i), "x", 1),
                false);
    }
    connect_live(inbox.account_id, AccountKind::Gmail);
    std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
    f_.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await mark_folder_read(*core_, inbox.id); });
    // Stored: queued, or claimed already for the connected account's sync.
    ASSERT_TRUE(f_.runtime.run_until(
        [&] { return count("SELECT count(*) FROM local_ops WHERE state IN ('pending','inflight')") == 2; }));
    for (const char* state : {"pending", "inflight"}) {
        execute(store(), "UPDATE local_ops SET state=?1", {std::string(state)});
        for (int i = 0; i < 20; ++i) {
            f_.timers.advance_to_next();
            f_.runtime.settle();
        }
        EXPECT_FALSE(answer) << "answered while the change is " << state;
    }
    execute(store(), "UPDATE local_ops SET state='done'");
    ASSERT_TRUE(f_.runtime.run_until([&] {
        f_.timers.advance_to_next();
        return answer.has_value();
    }));
    ASSERT_TRUE(*answer) << (*answer).error().message;
    EXPECT_EQ((*answer)->count, 300u);
    EXPECT_FALSE((*answer)->pending);
}

// "Empty" of a Trash that its server purges is answered once the account's round has sent the purge: not while the
// purge waits in the queue or is under way, nor while the account waits to try a failed round again. A purge the server refused for good (its messages shown again) is
// answered as that refusal, never as a count of messages deleted.
TEST_F(MailActionsTest, AnEmptiedTrashIsAnsweredOnceTheServerHasPurgedIt) {
    int serial = 0;
    for (const char* ended : {"done", "failed"}) {
        SCOPED_TRACE(ended);
        auto imap = server_account(AccountKind::Imap, "tom" + std::to_string(++serial) + "@example.net");
        const auto& trash = folder_with_role(imap, FolderRole::Trash);
        for (int i = 0; i < 3; ++i)
            deliver(store(), f_.clock, trash, "t" + std::to_string(i), simple_message("T" + std::to_string(i), "x", 1),
                    true);
        connect_live(trash.account_id, AccountKind::Imap);
        const auto account = trash.account_id.value();
        std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
        f_.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await empty_mail_folder(*core_, trash.id, true); });
        ASSERT_TRUE(f_.runtime.run_until([&] {
            return count("SELECT count(*) FROM local_ops WHERE state='pending' AND account_id=?1", {account}) == 1;
        }));
        for (const char* state : {"pending", "inflight"}) {
            execute(store(), "UPDATE local_ops SET state=?1 WHERE account_id=?2", {std::string(state), account});
            for (int i = 0; i < 20; ++i) {
                f_.timers.advance_to_next();
                f_.runtime.settle();
            }
            EXPECT_FALSE(answer) << "answered while the purge is " << state;
        }
        // A round that failed leaves the account between two tries, its session not live for a while: the purge
        // is still to come, and the answer waits for it.
        std::shared_ptr<contracts::AccountProvider> live;
        {
            std::lock_guard lock(f_.sync->mutex);
            live = f_.sync->providers[trash.account_id];
            f_.sync->providers.erase(trash.account_id);
        }
        for (int i = 0; i < 20; ++i) {
            f_.timers.advance_to_next();
            f_.runtime.settle();
        }
        EXPECT_FALSE(answer) << "answered while the account waits to try its round again";
        {
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->providers[trash.account_id] = live;
        }
        execute(store(), "UPDATE local_ops SET state=?1 WHERE account_id=?2", {std::string(ended), account});
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return answer.has_value();
        }));
        if (std::string_view(ended) == "done") {
            ASSERT_TRUE(*answer) << (*answer).error().message;
            EXPECT_EQ((*answer)->count, 3u);
            EXPECT_FALSE((*answer)->pending);
        } else {
            ASSERT_FALSE(*answer) << "a refused purge answered " << (*answer)->count << " deleted";
            EXPECT_EQ((*answer).error().text, store::texts::kServerRejectedFolderAction.id());
        }
    }
}

// The list's bulk flag change is answered once each connected account's round has sent it, for every kind of server
// account: not while the change waits in the queue or is under way, true once it was sent, and false when the server
// has not taken it within the limit (it stays queued for a later round). A change of an account without a live
// connection answers at once, false.
TEST_F(MailActionsTest, ABulkFlagChangeIsAnsweredOnceTheServerHasItOrAfterTheLimit) {
    int serial = 0;
    for (AccountKind kind : {AccountKind::Imap, AccountKind::Ruzuvir, AccountKind::ExchangeEws,
                             AccountKind::MicrosoftGraph, AccountKind::Gmail}) {
        for (bool server_answers : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (server_answers ? " answering" : " silent"));
            auto folders = server_account(kind, "u" + std::to_string(++serial) + "@example.net");
            const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
            std::vector<LocalId> ids;
            for (int i = 0; i < 30; ++i) {
                ids.push_back(deliver(store(), f_.clock, inbox, "m" + std::to_string(i),
                                      simple_message("M" + std::to_string(i), "x", 1), true));
            }
            connect_live(inbox.account_id, kind);
            const std::string unsent =
                "SELECT count(*) FROM local_ops WHERE account_id=?1 AND state IN ('pending','inflight')";
            const auto account = inbox.account_id.value();
            contracts::FlagsPatch patch;
            patch.flagged = true;
            std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
            f_.runtime.spawn(
                [&]() -> rt::Awaitable<void> { answer = co_await queue_flag_changes_until_sent(*core_, ids, patch); });
            ASSERT_TRUE(f_.runtime.run_until([&] { return count(unsent, {account}) > 0; }));
            EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id=?1 AND flagged=1", {inbox.id.value()}), 30)
                << "stored before the server has it";
            for (const char* state : {"pending", "inflight"}) {
                execute(store(), "UPDATE local_ops SET state=?1 WHERE account_id=?2",
                        {std::string(state), account});
                for (int i = 0; i < 20; ++i) {
                    f_.timers.advance_to_next();
                    f_.runtime.settle();
                }
                EXPECT_FALSE(answer) << "answered while the change is " << state;
            }
            if (server_answers) execute(store(), "UPDATE local_ops SET state='done' WHERE account_id=?1", {account});
            ASSERT_TRUE(f_.runtime.run_until([&] {
                f_.timers.advance_to_next();
                return answer.has_value();
            }));
            ASSERT_TRUE(*answer) << (*answer).error().message;
            EXPECT_EQ(!(*answer)->pending, server_answers);
            EXPECT_EQ((*answer)->count, 30u);
            if (!server_answers) EXPECT_GT(count(unsent, {account}), 0) << "kept for a later round";
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->providers.erase(inbox.account_id);
        }
        // Without a live connection: answered at once, saying the change waits for a later round.
        auto folders = server_account(kind, "u" + std::to_string(++serial) + "@example.net");
        const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
        std::vector<LocalId> ids;
        ids.push_back(deliver(store(), f_.clock, inbox, "offline", simple_message("Offline", "x", 1), true));
        contracts::FlagsPatch patch;
        patch.flagged = true;
        std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
        f_.runtime.spawn(
            [&]() -> rt::Awaitable<void> { answer = co_await queue_flag_changes_until_sent(*core_, ids, patch); });
        ASSERT_TRUE(f_.runtime.run_until([&] { return answer.has_value(); }));
        ASSERT_TRUE(*answer) << (*answer).error().message;
        EXPECT_TRUE((*answer)->pending) << "without a connection";
    }
}

// An action answered with its change still unsent once its wait ended (a flag change of many, an "Empty" purged on
// the server) is followed by the wait for what it named: false while the server has not taken it (at most the
// wait, connected or not), true once the server has it, and a refusal of the server as the error, never as done:
// a flag change's own reason, an emptying as the refused folder action. Only that action's changes count, not
// another of the same account queued after it.
TEST_F(MailActionsTest, AChangeStillUnsentAfterItsWaitIsFollowedUntilItsServerHasItOrRefusesIt) {
    struct Case {
        const char* name;
        bool empty_trash;
        const char* ended;
        std::string refusal;  // the error's text id, empty when it ends done
    };
    const Case cases[] = {
        {"flag change sent", false, "done", ""},
        {"flag change refused", false, "failed", std::string(store::texts::kFlagForbidden.id())},
        {"Empty purged", true, "done", ""},
        {"Empty refused", true, "failed", std::string(store::texts::kServerRejectedFolderAction.id())},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto folders = server_account(AccountKind::Imap, "w" + std::to_string(++serial) + "@example.net");
        const auto& folder = folder_with_role(folders, c.empty_trash ? FolderRole::Trash : FolderRole::Inbox);
        std::vector<LocalId> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(deliver(store(), f_.clock, folder, "w" + std::to_string(i),
                                  simple_message("W" + std::to_string(i), "x", 1), true));
        connect_live(folder.account_id, AccountKind::Imap);
        const auto account = folder.account_id.value();
        contracts::FlagsPatch patch;
        patch.flagged = true;
        std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
        f_.runtime.spawn([&]() -> rt::Awaitable<void> {
            if (c.empty_trash)
                answer = co_await empty_mail_folder(*core_, folder.id, true);
            else
                answer = co_await queue_flag_changes_until_sent(*core_, ids, patch);
        });
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return answer.has_value();
        }));
        ASSERT_TRUE(*answer) << (*answer).error().message;
        EXPECT_EQ((*answer)->count, 3u);
        ASSERT_TRUE((*answer)->pending) << "answered as sent while the server has not taken it";
        const PendingServerChanges pending = *(*answer)->pending;
        EXPECT_EQ(pending.accounts, std::vector<LocalId>{folder.account_id});
        // A later change of the same account, never sent: the wait is not for it.
        if (!c.empty_trash) {
            contracts::FlagsPatch later;
            later.seen = true;
            ASSERT_TRUE(f_.await(queue_flag_changes(*core_, {ids.front()}, later)));
        }

        std::optional<std::expected<bool, CoreError>> sent;
        const auto follow = [&] {
            sent.reset();
            f_.runtime.spawn([&]() -> rt::Awaitable<void> { sent = co_await server_changes_sent(*core_, pending); });
        };
        follow();
        for (int i = 0; i < 20; ++i) {
            f_.timers.advance_to_next();
            f_.runtime.settle();
        }
        EXPECT_FALSE(sent) << "answered while the change still waits";
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return sent.has_value();
        }));
        ASSERT_TRUE(*sent) << (*sent).error().message;
        EXPECT_FALSE(**sent) << "still unsent at the end of its wait";

        follow();
        const std::string reason = c.refusal.empty()
                                       ? std::string()
                                       : contracts::text_column(contracts::UserText(store::texts::kFlagForbidden));
        execute(store(),
                "UPDATE local_ops SET state=?1, last_error=NULLIF(?2,'') WHERE account_id=?3 AND id BETWEEN ?4 AND ?5",
                {std::string(c.ended), reason, account, pending.first.value(), pending.last.value()});
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return sent.has_value();
        }));
        if (c.refusal.empty()) {
            ASSERT_TRUE(*sent) << (*sent).error().message;
            EXPECT_TRUE(**sent);
        } else {
            ASSERT_FALSE(*sent) << "a refused change answered " << **sent;
            EXPECT_EQ((*sent).error().text, c.refusal);
        }
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers.erase(folder.account_id);
    }
}

// "Empty" of a Trash emptied message by message, as permanent deletions (a JMAP account's, a shared mailbox's), says
// its messages deleted only once the server has the deletions: answered with them when they land within the wait, as
// still unsent once the wait ended, which the follow-up then tells as done or as the server's refusal; a refusal
// within the wait is the answer's error, never a count.
TEST_F(MailActionsTest, AnEmptyOfPermanentDeletionsIsAnsweredOnceTheServerHasThem) {
    struct Case {
        const char* name;
        AccountKind kind;
        bool shared;
        bool within_wait;
        const char* ended;
    };
    const Case cases[] = {
        {"JMAP, lands within the wait", AccountKind::Ruzuvir, false, true, "done"},
        {"JMAP, refused after the wait", AccountKind::Ruzuvir, false, false, "failed"},
        {"shared Trash on Exchange, lands after the wait", AccountKind::ExchangeEws, true, false, "done"},
        {"shared Trash on IMAP, refused within the wait", AccountKind::Imap, true, true, "failed"},
    };
    const std::string refused(store::texts::kServerRejectedDeletion.id());
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto folders = server_account(c.kind, "d" + std::to_string(++serial) + "@example.net");
        const auto& trash = c.shared ? named(folders, "Shared/carol/Trash") : folder_with_role(folders, FolderRole::Trash);
        for (int i = 0; i < 3; ++i)
            deliver(store(), f_.clock, trash, "d" + std::to_string(i), simple_message("D" + std::to_string(i), "x", 1),
                    true);
        contracts::fakes::FakeProviderOptions options;
        options.account = trash.account_id;
        options.kind = c.kind;
        {
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->providers[trash.account_id] = std::make_shared<contracts::fakes::FakeProvider>(options);
        }
        const auto account = trash.account_id.value();
        const auto settle = [&] {
            execute(store(),
                    "UPDATE local_ops SET state=?1 WHERE account_id=?2 AND kind='\"Delete\"' AND "
                    "state IN('pending','inflight')",
                    {std::string(c.ended), account});
        };
        std::optional<std::expected<ServerChangeAnswer, CoreError>> answer;
        f_.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await empty_mail_folder(*core_, trash.id, true); });
        ASSERT_TRUE(f_.runtime.run_until([&] {
            return count("SELECT count(*) FROM local_ops WHERE state='pending' AND account_id=?1", {account}) > 0;
        })) << (answer ? (*answer ? "answered" : (*answer).error().message) : "none");
        for (int i = 0; i < 5; ++i) {
            f_.timers.advance_to_next();
            f_.runtime.settle();
        }
        EXPECT_FALSE(answer) << "answered while the deletions wait for the server";
        if (c.within_wait) settle();
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return answer.has_value();
        }));
        if (c.within_wait) {
            if (std::string_view(c.ended) == "done") {
                ASSERT_TRUE(*answer) << (*answer).error().message;
                EXPECT_EQ((*answer)->count, 3u);
                EXPECT_FALSE((*answer)->pending);
            } else {
                ASSERT_FALSE(*answer) << "a refused deletion answered " << (*answer)->count << " deleted";
                EXPECT_EQ((*answer).error().text, refused);
            }
        } else {
            ASSERT_TRUE(*answer) << (*answer).error().message;
            EXPECT_EQ((*answer)->count, 3u);
            ASSERT_TRUE((*answer)->pending) << "answered as deleted while the server does not have the deletions";
            const PendingServerChanges pending = *(*answer)->pending;
            EXPECT_EQ(pending.accounts, std::vector<LocalId>{trash.account_id});
            std::optional<std::expected<bool, CoreError>> sent;
            f_.runtime.spawn([&]() -> rt::Awaitable<void> { sent = co_await server_changes_sent(*core_, pending); });
            for (int i = 0; i < 5; ++i) {
                f_.timers.advance_to_next();
                f_.runtime.settle();
            }
            EXPECT_FALSE(sent) << "followed as settled while the deletions still wait";
            settle();
            ASSERT_TRUE(f_.runtime.run_until([&] {
                f_.timers.advance_to_next();
                return sent.has_value();
            }));
            if (std::string_view(c.ended) == "done") {
                ASSERT_TRUE(*sent) << (*sent).error().message;
                EXPECT_TRUE(**sent);
            } else {
                ASSERT_FALSE(*sent) << "a refused deletion followed as " << **sent;
                EXPECT_EQ((*sent).error().text, refused);
            }
        }
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers.erase(trash.account_id);
    }
}

// A second "Empty" while the first one's removals are still on their way to the server does not take their
// messages again: it is answered with them (still unsent, or deleted once the server has them), never as 0 messages
// deleted, and deletes for good what came into the Trash since. Once the server has them, nothing is left and 0 is
// the truth. A Trash purged on the server (IMAP) and one emptied by permanent deletions (JMAP).
TEST_F(MailActionsTest, ASecondEmptyWhileTheFirstIsUnsentIsAnsweredWithIt) {
    struct Case {
        const char* name;
        AccountKind kind;
        const char* kind_text;  // the first one's operations
        const char* second;     // "unsent": the second's wait ends too; "lands": within it; "sent": before it
        bool arrival;           // a message came into the Trash between the two
    };
    const Case cases[] = {
        {"purge, still unsent", AccountKind::Imap, "EmptyTrash", "unsent", false},
        {"purge, lands during the second", AccountKind::Imap, "EmptyTrash", "lands", false},
        {"purge, still unsent, a message came in since", AccountKind::Imap, "EmptyTrash", "unsent", true},
        {"deletions, still unsent", AccountKind::Ruzuvir, "Delete", "unsent", false},
        {"deletions, lands during the second", AccountKind::Ruzuvir, "Delete", "lands", false},
        {"deletions, still unsent, a message came in since", AccountKind::Ruzuvir, "Delete", "unsent", true},
        {"deletions, sent before the second", AccountKind::Ruzuvir, "Delete", "sent", false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto folders = server_account(c.kind, "e" + std::to_string(++serial) + "@example.net");
        const auto& trash = folder_with_role(folders, FolderRole::Trash);
        for (int i = 0; i < 3; ++i)
            deliver(store(), f_.clock, trash, "e" + std::to_string(i), simple_message("E" + std::to_string(i), "x", 1),
                    true);
        connect_live(trash.account_id, c.kind);
        const auto account = trash.account_id.value();
        const auto settle = [&] {
            execute(store(), "UPDATE local_ops SET state='done' WHERE account_id=?1 AND kind IN (?2,'\"Delete\"')",
                    {account, "\"" + std::string(c.kind_text) + "\""});
        };
        std::optional<std::expected<ServerChangeAnswer, CoreError>> first;
        f_.runtime.spawn([&]() -> rt::Awaitable<void> { first = co_await empty_mail_folder(*core_, trash.id, true); });
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return first.has_value();
        }));
        ASSERT_TRUE(*first) << (*first).error().message;
        ASSERT_TRUE((*first)->pending);
        EXPECT_EQ((*first)->count, 3u);
        const auto ops = count("SELECT count(*) FROM local_ops WHERE account_id=?1", {account});
        // Sent: the server has the deletions, and their messages are gone from the store as well.
        if (std::string_view(c.second) == "sent") {
            settle();
            execute(store(), "DELETE FROM messages WHERE account_id=?1 AND pending_purge IS NOT NULL", {account});
        }
        // Came in by a move finished meanwhile; stored here as the server lists it (the store takes the server's
        // listing only between the account's queued changes, so they are set aside for it).
        if (c.arrival) {
            execute(store(), "UPDATE local_ops SET state='done' WHERE account_id=?1", {account});
            deliver(store(), f_.clock, trash, "late", simple_message("Late", "x", 1), true);
            execute(store(), "UPDATE local_ops SET state='pending' WHERE account_id=?1", {account});
        }

        std::optional<std::expected<ServerChangeAnswer, CoreError>> second;
        f_.runtime.spawn(
            [&]() -> rt::Awaitable<void> { second = co_await empty_mail_folder(*core_, trash.id, true); });
        if (std::string_view(c.second) == "lands") {
            for (int i = 0; i < 5; ++i) {
                f_.timers.advance_to_next();
                f_.runtime.settle();
            }
            EXPECT_FALSE(second) << "answered while the first one's removals wait for the server";
            settle();
        }
        ASSERT_TRUE(f_.runtime.run_until([&] {
            f_.timers.advance_to_next();
            return second.has_value();
        }));
        ASSERT_TRUE(*second) << (*second).error().message;
        EXPECT_TRUE(listed(trash).empty());
        if (c.arrival) {
            // The message that came in is deleted for good, one operation after the first one's.
            EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE account_id=?1", {account}), ops + 1);
            EXPECT_EQ((*second)->count, 4u);
            ASSERT_TRUE((*second)->pending);
            EXPECT_EQ((*second)->pending->first, (*first)->pending->first);
            EXPECT_EQ((*second)->pending->last.value(), (*first)->pending->last.value() + 1);
            // Followed until the server has both.
            settle();
            EXPECT_EQ(f_.await(server_changes_sent(*core_, *(*second)->pending)), true);
        } else {
            EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE account_id=?1", {account}), ops) << "queued anew";
            if (std::string_view(c.second) == "unsent")
                EXPECT_EQ(**second, **first);
            else if (std::string_view(c.second) == "lands")
                EXPECT_EQ(**second, (ServerChangeAnswer{3, std::nullopt}));
            else
                EXPECT_EQ(**second, ServerChangeAnswer{});
        }
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers.erase(trash.account_id);
    }
}

// While a change of many messages is stored, the account's server readies the folders they are in (the change is
// sent only once it is stored); an account without a live connection is asked nothing.
TEST_F(MailActionsTest, AFlagChangeReadiesItsFoldersOnTheServerWhileItIsStored) {
    auto folders = server_account(AccountKind::Imap, "ready@example.net");
    const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
    const auto& trash = folder_with_role(folders, FolderRole::Trash);
    std::vector<LocalId> ids;
    for (int i = 0; i < 6; ++i) {
        const auto& in = i % 2 == 0 ? inbox : trash;
        ids.push_back(deliver(store(), f_.clock, in, "r" + std::to_string(i), simple_message("R", "x", 1), true));
    }
    auto live = connect_live(inbox.account_id, AccountKind::Imap);
    contracts::FlagsPatch patch;
    patch.seen = true;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, ids, patch)));
    ASSERT_TRUE(f_.runtime.run_until([&] { return live->call_count("prepare_flag_changes") == 1; }));
    std::vector<std::string> readied;
    for (const auto& folder : live->readied_folders()) readied.push_back(folder.remote_id);
    std::ranges::sort(readied);
    EXPECT_EQ(readied, (std::vector<std::string>{"INBOX", "Trash"}));
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE seen=1 AND account_id=?1", {inbox.account_id.value()}), 6);
    {
        std::lock_guard lock(f_.sync->mutex);
        f_.sync->providers.erase(inbox.account_id);
    }
    // No live connection: nothing to ready, and the change is stored as ever.
    patch.seen = false;
    ASSERT_TRUE(f_.await(queue_flag_changes(*core_, ids, patch)));
    f_.runtime.settle();
    EXPECT_EQ(live->call_count("prepare_flag_changes"), 1U);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE seen=1 AND account_id=?1", {inbox.account_id.value()}), 0);
}

// A connected account's change is claimed by the write that stores it and handed to the account's sync, which sends
// it without a claim of its own: an IMAP account's as soon as the write has checked its rows, ahead of the commit
// (the write's end tells the sync what it claimed), another's once the write has committed its claim. While that
// change holds the account, a later one is queued for the claim behind it; a change of an account without a live
// connection is queued too.
TEST_F(MailActionsTest, AConnectedAccountsFlagChangeIsClaimedByItsWriteAndHandedToItsSync) {
    for (const AccountKind kind : {AccountKind::Imap, AccountKind::ExchangeEws}) {
        SCOPED_TRACE(kind == AccountKind::Imap ? "IMAP" : "Exchange");
        const std::string name = kind == AccountKind::Imap ? "handed@example.net" : "handed@exchange.example";
        auto folders = server_account(kind, name);
        const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
        const LocalId account = inbox.account_id;
        std::vector<LocalId> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(
                deliver(store(), f_.clock, inbox, "h" + std::to_string(i), simple_message("H", "x", 1), false));
        (void)connect_live(account, kind);
        {
            std::lock_guard lock(f_.sync->mutex);
            f_.sync->take_handed = true;
        }
        contracts::FlagsPatch flagged;
        flagged.flagged = true;
        ASSERT_TRUE(f_.await(queue_flag_changes(*core_, ids, flagged)));
        const auto first_op = count("SELECT max(id) FROM local_ops");
        {
            std::lock_guard lock(f_.sync->mutex);
            ASSERT_EQ(f_.sync->handed.size(), 1u);
            const auto& handed = f_.sync->handed.front();
            EXPECT_EQ(handed.guard.account_id(), account);
            std::optional<store::HeldOperation> held = handed.guard.held();
            if (kind == AccountKind::Imap) {
                // Handed on before the commit: the guard holds nothing until the sync learns what the write claimed.
                ASSERT_TRUE(handed.written);
                EXPECT_FALSE(held);
                const auto ending = handed.written->ending();
                ASSERT_TRUE(ending);
                EXPECT_EQ(ending->end, store::FlagWriteEnd::Claimed);
                held = ending->held;
            } else {
                EXPECT_FALSE(handed.written);
            }
            ASSERT_TRUE(held);
            EXPECT_EQ(held->operation_id.value(), first_op);
            std::vector<std::string> targets;
            for (const auto& target : handed.change.targets) targets.push_back(target.remote_id);
            EXPECT_EQ(targets, (std::vector<std::string>{"h0", "h1", "h2"}));
            EXPECT_EQ(handed.change.patch, flagged);
        }
        EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='inflight' AND attempts=1"), 1);

        contracts::FlagsPatch seen;
        seen.seen = true;
        ASSERT_TRUE(f_.await(queue_flag_changes(*core_, ids, seen)));
        {
            std::lock_guard lock(f_.sync->mutex);
            EXPECT_EQ(f_.sync->handed.size(), 1u);
            f_.sync->handed.clear();  // its sync went away unsent: the change stays in flight for the next claim
            f_.sync->providers.erase(account);
        }
        EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='pending' AND id>?1", {first_op}), 1);
        seen.seen = false;
        ASSERT_TRUE(f_.await(queue_flag_changes(*core_, ids, seen)));
        EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='pending' AND id>?1", {first_op}), 2);
        EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='inflight'"), 1);
        {
            std::lock_guard lock(f_.sync->mutex);
            EXPECT_TRUE(f_.sync->handed.empty());
        }
        execute(store(), "UPDATE local_ops SET state='done'");
    }
}

// The ids of a whole folder read at once (every row chosen) ready that folder on its server for what follows; a
// Local Folders folder has no server to ask.
TEST_F(MailActionsTest, AFolderWhoseMessagesAreAllReadAtOnceIsReadiedOnItsServer) {
    auto folders = server_account(AccountKind::Imap, "chosen@example.net");
    const auto& inbox = folder_with_role(folders, FolderRole::Inbox);
    const LocalId message = deliver(store(), f_.clock, inbox, "c0", simple_message("C", "x", 1), true);
    auto live = connect_live(inbox.account_id, AccountKind::Imap);
    contracts::MessageQuery query;
    query.folder_id = inbox.id;
    query.limit = 100;
    auto ids = f_.await(list_message_ids(*core_, query));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<LocalId>{message});
    ASSERT_TRUE(f_.runtime.run_until([&] { return live->call_count("prepare_flag_changes") == 1; }));
    ASSERT_EQ(live->readied_folders().size(), 1U);
    EXPECT_EQ(live->readied_folders().front().remote_id, "INBOX");

    query.folder_id = local(FolderRole::Inbox).id;
    ASSERT_TRUE(f_.await(list_message_ids(*core_, query)));
    f_.runtime.settle();
    EXPECT_EQ(live->call_count("prepare_flag_changes"), 1U);
    std::lock_guard lock(f_.sync->mutex);
    f_.sync->providers.erase(inbox.account_id);
}

TEST_F(MailActionsTest, NotJunkOnlyForWritableJmapAccounts) {
    auto imap = server_account(AccountKind::Imap, "bob@example.net");
    const LocalId message =
        deliver(store(), f_.clock, folder_with_role(imap, FolderRole::Inbox), "1", simple_message("A", "x", 1), false);
    EXPECT_EQ(f_.await(mark_messages_not_junk(*core_, {message})).error(),
              (CoreError{"Unsupported", "Not supported: Not spam requires a writable JMAP account", false}));

    auto jmap = jmap_account();
    const auto& inbox = folder_with_role(jmap, FolderRole::Inbox);
    const LocalId ham = deliver(store(), f_.clock, inbox, "h1", simple_message("Hi", "x", 3), false);
    const auto& junk = folder_with_role(jmap, FolderRole::Junk);
    contracts::Flags flags;
    flags.junk = true;
    const LocalId spam = deliver(store(), f_.clock, junk, "s1", simple_message("Win", "x", 2), false, flags);
    ASSERT_TRUE(f_.await(mark_messages_not_junk(*core_, {spam, ham})));
    EXPECT_EQ(count("SELECT junk FROM messages WHERE id=?1", {spam.value()}), 0);
    // Only the message outside the Inbox travels.
    EXPECT_EQ(count("SELECT count(*) FROM job_items"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind='\"MoveMessages\"'"), 1);
}

// A JMAP email may sit in several mailboxes; its row belongs to whichever the sync stored first. "Not junk" of one
// the server files in Junk besides that folder takes it out of Junk, even when that folder is the Inbox: moved out
// of its own folder, or not moved at all, it stayed in Junk at the server.
TEST_F(MailActionsTest, NotJunkTakesAMessageFiledInJunkOutOfJunk) {
    auto jmap = jmap_account();
    const auto& inbox = folder_with_role(jmap, FolderRole::Inbox);
    const auto& trash = folder_with_role(jmap, FolderRole::Trash);
    const auto& junk = folder_with_role(jmap, FolderRole::Junk);
    contracts::Flags flags;
    flags.junk = true;
    const LocalId at_inbox = deliver(store(), f_.clock, inbox, "e1", simple_message("One", "x", 1), false, flags);
    const LocalId at_trash = deliver(store(), f_.clock, trash, "e2", simple_message("Two", "x", 2), false, flags);
    const LocalId in_junk = deliver(store(), f_.clock, junk, "e3", simple_message("Three", "x", 3), false, flags);
    execute(store(), "INSERT INTO message_folders(message_id,folder_id) VALUES(" + std::to_string(at_inbox.value()) +
                         "," + std::to_string(junk.id.value()) + "),(" + std::to_string(at_trash.value()) + "," +
                         std::to_string(junk.id.value()) + ")");
    ASSERT_TRUE(f_.await(mark_messages_not_junk(*core_, {at_inbox, at_trash, in_junk})));
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE junk=1"), 0);
    for (const LocalId id : {at_inbox, at_trash, in_junk}) {
        SCOPED_TRACE(id.value());
        EXPECT_EQ(count("SELECT source_folder_id FROM job_items WHERE local_id=?1", {id.value()}), junk.id.value());
        EXPECT_EQ(count("SELECT target_folder_id FROM job_items WHERE local_id=?1", {id.value()}), inbox.id.value());
    }
}

// "Empty" of Junk takes each message out of Junk, where the server may file it besides the folder its row belongs
// to: moved out of that folder, it went to the Trash and stayed in Junk at the server. Delete in the list of a folder
// the message is only filed in does the same, as does Delete in the unified Inbox for a message only filed in its
// account's Inbox.
TEST_F(MailActionsTest, EmptyingJunkTakesAMessageFiledThereOutOfJunk) {
    auto jmap = jmap_account();
    const auto& inbox = folder_with_role(jmap, FolderRole::Inbox);
    const auto& trash = folder_with_role(jmap, FolderRole::Trash);
    const auto& junk = folder_with_role(jmap, FolderRole::Junk);
    const auto filed_in = [&](const contracts::Folder& home, const contracts::Folder& also, int n) {
        const LocalId id =
            deliver(store(), f_.clock, home, "e" + std::to_string(n), simple_message("M", "x", n), false);
        execute(store(), "INSERT INTO message_folders(message_id,folder_id) VALUES(" + std::to_string(id.value()) +
                             "," + std::to_string(also.id.value()) + ")");
        return id;
    };
    const auto leaves = [&](LocalId id, const contracts::Folder& folder) {
        SCOPED_TRACE(id.value());
        EXPECT_EQ(count("SELECT source_folder_id FROM job_items WHERE local_id=?1", {id.value()}), folder.id.value());
        EXPECT_EQ(count("SELECT target_folder_id FROM job_items WHERE local_id=?1", {id.value()}), trash.id.value());
    };
    const LocalId filed = filed_in(inbox, junk, 1);
    const LocalId own = deliver(store(), f_.clock, junk, "e2", simple_message("Two", "x", 2), false);
    auto emptied = f_.await(empty_mail_folder(*core_, junk.id, false));
    ASSERT_TRUE(emptied) << emptied.error().message;
    EXPECT_EQ(emptied->count, 2u);
    leaves(filed, junk);
    leaves(own, junk);

    const LocalId from_junk = filed_in(inbox, junk, 3);
    ASSERT_TRUE(f_.await(trash_or_delete_messages(*core_, {from_junk}, false, MoveOrigin{junk.id, std::nullopt})));
    leaves(from_junk, junk);
    const LocalId from_unified = filed_in(junk, inbox, 4);
    ASSERT_TRUE(
        f_.await(trash_or_delete_messages(*core_, {from_unified}, false, MoveOrigin{std::nullopt, FolderRole::Inbox})));
    leaves(from_unified, inbox);
}

// "Not junk" is one action: when the store refuses either part (the flag change queued for the server, the move
// into the Inbox), neither is kept, so that no message reads as not junk while it stays in Junk, or travels with
// its junk flag set.
TEST_F(MailActionsTest, NotJunkIsStoredWholeOrNotAtAll) {
    auto folders = jmap_account();
    contracts::Flags flags;
    flags.junk = true;
    const auto& junk = folder_with_role(folders, FolderRole::Junk);
    const LocalId first = deliver(store(), f_.clock, junk, "s1", simple_message("Win", "x", 1), false, flags);
    const LocalId second = deliver(store(), f_.clock, junk, "s2", simple_message("Prize", "x", 2), false, flags);
    const std::vector<LocalId> both{first, second};
    const auto unchanged = [&] {
        EXPECT_EQ(count("SELECT count(*) FROM messages WHERE junk=1 AND folder_id=?1", {junk.id.value()}), 2);
        EXPECT_EQ(count("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM local_ops"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
    };
    for (const char* table : {"jobs", "job_items", "local_ops"}) {
        SCOPED_TRACE(table);
        execute(store(), std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table +
                             " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        EXPECT_FALSE(f_.await(mark_messages_not_junk(*core_, both)));
        unchanged();
        execute(store(), "DROP TRIGGER refuse");
    }
    ASSERT_TRUE(f_.await(mark_messages_not_junk(*core_, both)));
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE junk=0 AND in_flight_job_id IS NOT NULL"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM local_ops WHERE state='pending'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM job_items WHERE target_folder_id=?1",
                    {folder_with_role(folders, FolderRole::Inbox).id.value()}),
              2);
}

}  // namespace mail_actions_test
}  // namespace quillpost::core::testing
