/*
 * Exercises the folder operations of the core (name checks, tree building, listing, creating,
 * renaming, deleting, emptying, marking read and shared-folder sync) against a real store and fake
 * mail providers. The fixture starts a Core whose sync service is a SwitchableSync: it hands out
 * the provider a test has connected for an account and records each wake-up. A test puts folders
 * in the store, optionally connects a provider with its own folder list, awaits a core call, then
 * checks the result, the store rows, the provider's call counts and the recorded wakes. An account
 * without a connected provider counts as offline. The sync object is shared by the core, the test
 * and the label provider, so its fields are used under its mutex.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "fakes/fake_provider.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace folders_test {

using contracts::AccountKind;
using contracts::FolderRole;
using contracts::ProviderError;
using contracts::fakes::FakeProvider;
using contracts::fakes::FakeProviderOptions;

// Tests compare whole CoreError values, so code, message and the retryable flag must all match,
// not just the code.
const CoreError kPermissionDenied{"Auth", "Permission denied", false};
const CoreError kItemNotFound{"NotFound", "Item not found", false};

// The length limit counts UTF-8 bytes, not characters: 255 letters pass and 256 fail, and so do 64
// four-byte symbols, since 64 * 4 = 256. Inner spaces, inner dots and three dots are fine; only
// the exact names "." and ".." are refused.
TEST(CheckFolderName, RefusesBlankEndsSlashesControlsAndOverlongNames) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // The trailing E3 80 80 is the ideographic space, so the blank check at the ends covers
    // Unicode blanks and not just ASCII ones. C2 85 and C2 9F are control characters from the
    // U+0080 to U+009F range, and a lone FF is not valid UTF-8. Their literals are split before
    // "b" because a hex escape would otherwise swallow that letter as another digit.
    const Case cases[] = {
        {"Projects", true},
        {"a b", true},
        {"...", true},
        {"v1.2", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x81", true},
        {std::string(255, 'x'), true},
        {"", false},
        {std::string(256, 'x'), false},
        {[] {
             // Builds 256 bytes out of 64 symbols; a limit that counted characters would let this
             // one through.
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\xF0\x9F\x93\x81";
             return s;
         }(),
         false},
        {" lead", false},
        {"trail ", false},
        {"trail\xE3\x80\x80", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a\xC2\x85"
         "b",
         false},
        {"a\xC2\x9F"
         "b",
         false},
        {"bad\xFF", false},
    };
    for (const auto& c : cases) {
        auto checked = check_folder_name(c.name);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
        if (!checked) {
            // Every refused name gives the same rule text, whatever part of the rule it broke.
            EXPECT_EQ(checked.error(), contracts::protocol_core_error(texts::kFolderNameRule));
        }
    }
}

// Of the nine entries five are placed: 3 and 1 as roots, 4 and 2 under 3, and 10 under 2. The
// other four (5, 6, 8 and 9) cannot be reached from a root and are left out, and the build must
// still end despite the loops among them.
TEST(BuildFolderTree, KeepsListOrderAndDropsOrphansAndCycles) {
    // An absent parent makes a root. The name is just the id as text, so a failing check is easy
    // to read.
    auto folder = [](std::int64_t id, std::optional<std::int64_t> parent) {
        contracts::Folder f;
        f.id = LocalId(id);
        if (parent) f.parent_id = LocalId(*parent);
        f.name = std::to_string(id);
        return f;
    };
    // 5 and 6 are each other's parent; 7's parent is not listed; 8 is its own parent.
    const std::vector<contracts::Folder> list{folder(3, std::nullopt),
                                              folder(1, std::nullopt),
                                              folder(4, 3),
                                              folder(2, 3),
                                              folder(5, 6),
                                              folder(6, 5),
                                              folder(9, 7),
                                              folder(8, 8),
                                              folder(10, 2)};
    const auto tree = build_folder_tree(list, std::nullopt);
    ASSERT_EQ(tree.size(), 2u);
    // Roots and children follow the order of the list, not the ids: 3 comes before 1, and 4 before
    // 2.
    EXPECT_EQ(tree[0].folder.id, LocalId(3));
    EXPECT_EQ(tree[1].folder.id, LocalId(1));
    EXPECT_TRUE(tree[1].children.empty());
    ASSERT_EQ(tree[0].children.size(), 2u);
    EXPECT_EQ(tree[0].children[0].folder.id, LocalId(4));
    EXPECT_EQ(tree[0].children[1].folder.id, LocalId(2));
    ASSERT_EQ(tree[0].children[1].children.size(), 1u);
    EXPECT_EQ(tree[0].children[1].children[0].folder.id, LocalId(10));
    // An empty list gives an empty tree, not an error.
    EXPECT_TRUE(build_folder_tree({}, std::nullopt).empty());
}

// Wakes fail once `failing` is set: the provider sets it when its server change is done.
class SwitchableSync final : public AccountSync {
  public:
    // The account is recorded before the failure switch is looked at, so a wake that fails still
    // shows up in the list and tests can count it.
    std::expected<void, CoreError> wake_account_sync(LocalId account, bool) override {
        std::lock_guard lock(mutex);
        wakes.push_back(account);
        if (failing) return std::unexpected(CoreError{"Protocol", "Account session unavailable", false});
        return {};
    }
    // An account with no entry yields a null provider as a successful value, which is how these
    // tests express "not connected"; it is not an error result.
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex);
        auto found = providers.find(account);
        if (found == providers.end()) return nullptr;
        return found->second;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }

    // Guards the three fields below. The core, the provider and the test body all reach them, so
    // take it before touching any of them.
    std::mutex mutex;
    std::vector<LocalId> wakes;
    bool failing = false;
    // Owns the connected providers by account. Connecting an account again replaces its entry.
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers;
};

// Stands in for the Gmail server in these tests: a label deletion is followed by failing wake-ups,
// so a test can tell whether the core still reports the finished deletion as done.
class LabelProvider final : public FakeProvider {
  public:
    LabelProvider(FakeProviderOptions options, SwitchableSync& sync) : FakeProvider(std::move(options)), sync_(sync) {}
    contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                  const contracts::CancelToken& cancel) override {
        // The base deletion runs first and the switch is set afterwards, whatever the result was.
        // A refused deletion therefore also leaves wakes failing until a test resets the flag.
        auto done = FakeProvider::delete_folder(folder, cancel);
        std::lock_guard lock(sync_.mutex);
        sync_.failing = true;
        return done;
    }

  private:
    // A plain reference on purpose of ownership: the sync object already holds this provider in
    // its map, and a shared pointer back would form a cycle that is never freed.
    SwitchableSync& sync_;
};

// Plans folder moves and renames the way a server provider does: the folder's reference with the plan as its revision.
class PlanningProvider final : public FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    // Lets the base class do its checks and marks only a successful plan. The marker travels in
    // the revision field, so a test can look for "move-plan" in the payload of the queued
    // operation.
    contracts::ProviderResult<contracts::RemoteRef> prepare_folder_rename(
        const contracts::RemoteRef& folder, const contracts::CancelToken& cancel) override {
        auto planned = FakeProvider::prepare_folder_rename(folder, cancel);
        if (planned) planned->remote_rev = "move-plan";
        return planned;
    }
    // Answers without calling the base class and changes nothing in the fake folder list. The new
    // name goes into the revision, so renaming to "New" yields "rename-plan:New", which the rename
    // test searches for in the queue.
    contracts::ProviderResult<contracts::RemoteRef> rename_folder_prepared(const contracts::RemoteRef& folder,
                                                                           std::string_view name,
                                                                           const contracts::CancelToken&) override {
        contracts::RemoteRef planned = folder;
        planned.remote_rev = "rename-plan:" + std::string(name);
        return planned;
    }
};

// Shared setup: a started core with the switchable sync in place of a real one, plus the built-in
// local folders.
class FoldersTest : public ::testing::Test {
  protected:
    // The hook must be in place before started() builds the core, or the core would run with
    // another sync service. It copies the shared pointer, so the core and the tests see the same
    // object.
    void SetUp() override {
        f_.extra = [this](CoreServices& services) {
            services.make_sync = [sync = sync_](const store::StorageWorker&, const SignInContext&) { return sync; };
        };
        core_ = &f_.started();
        auto local = f_.await(list_folders(*core_, core_->local_account_id()));
        ASSERT_TRUE(local);
        // A snapshot taken before a test adds folders. It serves to look up built-in folders by
        // role and as the baseline for folder counts.
        local_ = *local;
    }
    store::Store& store() { return f_.store(); }

    // A server account whose provider lists the same folders the store has.
    std::shared_ptr<FakeProvider> connect(LocalId account, AccountKind kind, contracts::CapabilitySet caps) {
        FakeProviderOptions options;
        options.account = account;
        options.kind = kind;
        options.capabilities = caps;
        std::shared_ptr<FakeProvider> provider;
        // The kind picks the behaviour: Gmail gets the provider that breaks wakes after a
        // deletion, all other kinds get the one that plans moves and renames.
        if (kind == AccountKind::Gmail) {
            provider = std::make_shared<LabelProvider>(options, *sync_);
        } else {
            provider = std::make_shared<PlanningProvider>(options);
        }
        std::lock_guard lock(sync_->mutex);
        // From here on the account counts as connected. The map keeps the provider alive, so
        // callers may ignore the returned pointer.
        sync_->providers[account] = provider;
        return provider;
    }
    // The flags that folder changes need on an ordinary account; a test that wants a refusal
    // switches one of them off.
    static contracts::CapabilitySet folder_caps() {
        contracts::CapabilitySet caps;
        caps.mail_import = true;
        caps.folder_hierarchy = true;
        return caps;
    }
    // Takes the recorded wakes and leaves the list empty, so each check sees only what happened
    // since the last call. A bare call simply throws away earlier wakes.
    std::vector<LocalId> wakes() {
        std::lock_guard lock(sync_->mutex);
        return std::exchange(sync_->wakes, {});
    }
    // The reference points into the snapshot, so it shows the folder as it was at setup.
    const contracts::Folder& local(FolderRole role) { return folder_with_role(local_, role); }

    // Declared before the core fixture, so it is destroyed after it: members go in reverse order,
    // and the core may use the sync object until it has gone.
    std::shared_ptr<SwitchableSync> sync_ = std::make_shared<SwitchableSync>();
    CoreFixture f_;
    Core* core_ = nullptr;
    std::vector<contracts::Folder> local_;
};

TEST_F(FoldersTest, LocalFoldersAreCreatedInTheStoreUnderOrdinaryParentsOnly) {
    auto top = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Projects"));
    ASSERT_TRUE(top) << top.error().message;
    auto child = f_.await(create_mail_folder(*core_, core_->local_account_id(), top->id, "2026"));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(child->parent_id, top->id);
    // In Local Folders a second folder of the same name under the same parent is a conflict,
    // unlike on a server account, where the existing folder is returned.
    auto twice = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Projects"));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, "Conflict");

    const LocalId other = add_account(store(), AccountKind::Imap, "bob@example.net");
    auto others = apply_folders(store(), other, {remote_folder(other, "INBOX", FolderRole::Inbox)});
    auto outbox = f_.await(list_folders(*core_, core_->local_account_id()));
    ASSERT_TRUE(outbox);
    // Written straight to the table to produce an otherwise ordinary local folder that may not
    // have children.
    execute(store(), "UPDATE folders SET can_create_child=0 WHERE id=?1", {top->id});
    const CoreError ordinary = contracts::protocol_core_error(texts::kChooseOrdinaryFolder);
    // Two different reasons, one answer: the first parent belongs to another account, the second
    // is local but closed to children.
    for (LocalId parent : {others.front().id, top->id}) {
        auto refused = f_.await(create_mail_folder(*core_, core_->local_account_id(), parent, "x"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), ordinary);
    }
    // A parent that does not exist at all is reported as not found, apart from one that exists but
    // is unsuitable.
    auto missing = f_.await(create_mail_folder(*core_, core_->local_account_id(), LocalId(999'999), "x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kItemNotFound);
    // Creating folders in the store alone leaves nothing to synchronise, whether it succeeds or is
    // refused.
    EXPECT_TRUE(wakes().empty());
}

TEST_F(FoldersTest, ServerCreationNeedsAConnectionAndTheCapabilitiesAndReusesAListedFolder) {
    const LocalId account = add_account(store(), AccountKind::Imap, "bob@example.net");
    auto folders = apply_folders(store(), account, {remote_folder(account, "INBOX", FolderRole::Inbox)});

    // No provider is connected yet, so the call fails with a retryable network error: the same
    // request can succeed once the account is online.
    auto offline = f_.await(create_mail_folder(*core_, account, std::nullopt, "Projects"));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), (CoreError{"Network", texts::kConnectBeforeCreatingFolder, true}));
    // The lock file appears only when the outbound lock is taken, so its absence shows that an
    // offline account is turned away before locking.
    EXPECT_FALSE(std::filesystem::exists(store::outbound_lock_path(store().data_dir(), account)));

    // Connected, but without mail import: the refusal is now a lasting one, with the retryable
    // flag off.
    auto no_import = connect(account, AccountKind::Imap, [] {
        auto caps = folder_caps();
        caps.mail_import = false;
        return caps;
    }());
    auto refused = f_.await(create_mail_folder(*core_, account, std::nullopt, "Projects"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (CoreError{"Unsupported", "Not supported: Creating folders in this account", false}));

    // Replaces the limited provider. Its list holds "INBOX/Projects", which the store does not
    // know yet, so the reuse below can only come from the server's list.
    auto provider = connect(account, AccountKind::Imap, folder_caps());
    provider->add_folder("INBOX", "INBOX", FolderRole::Inbox);
    provider->add_folder("INBOX/Projects", "Projects", std::nullopt, "INBOX");
    // Drops the wakes so far, so that the count at the end covers just the three calls below.
    wakes();
    // The same name under the same parent is the existing folder: nothing is created on the server.
    auto existing = f_.await(create_mail_folder(*core_, account, folders.front().id, "Projects"));
    ASSERT_TRUE(existing) << existing.error().message;
    EXPECT_EQ(existing->remote.remote_id, "INBOX/Projects");
    EXPECT_EQ(existing->parent_id, folders.front().id);
    EXPECT_EQ(provider->call_count("create_folder"), 0u);
    // At the top level, and with another case, it is a new folder.
    auto top = f_.await(create_mail_folder(*core_, account, std::nullopt, "Projects"));
    auto cased = f_.await(create_mail_folder(*core_, account, folders.front().id, "projects"));
    // Reuse needs the same parent and the exact same spelling, so both calls reach the server and
    // give two creations.
    ASSERT_TRUE(top && cased);
    EXPECT_EQ(top->remote.remote_id, "Projects");
    EXPECT_EQ(cased->remote.remote_id, "INBOX/projects");
    EXPECT_EQ(provider->call_count("create_folder"), 2u);
    // Each creation wakes the account when it takes the lock and after the store has the folder.
    EXPECT_EQ(wakes(), std::vector<LocalId>(6, account));
}

TEST_F(FoldersTest, GmailWithoutHierarchyMayCreateLabels) {
    const LocalId account = add_account(store(), AccountKind::Gmail, "bob@gmail.example");
    // The hierarchy flag stays off on purpose of the case: for a Gmail account mail import alone
    // is enough to create a top-level label.
    contracts::CapabilitySet caps;
    caps.mail_import = true;
    connect(account, AccountKind::Gmail, caps);
    auto label = f_.await(create_mail_folder(*core_, account, std::nullopt, "Receipts"));
    ASSERT_TRUE(label) << label.error().message;
    EXPECT_EQ(label->name, "Receipts");
}

TEST_F(FoldersTest, CreationWaitsForABusyOutboundLockUpToThirtySeconds) {
    const LocalId account = add_account(store(), AccountKind::Imap, "bob@example.net");
    connect(account, AccountKind::Imap, folder_caps());
    // One wait on each side of the deadline: after 10 seconds the lock is released in time, while
    // 31 seconds outlast the waiting call.
    for (auto held_for : {std::chrono::seconds(10), std::chrono::seconds(31)}) {
        // The test itself holds the account's lock, so the creation below has to keep retrying.
        auto lock = store::lock_account_outbound(core_->store(), account);
        ASSERT_TRUE(lock);
        // Kept in an optional so that the lock can be released at a chosen moment with reset() and
        // not only at the end of the scope.
        std::optional<store::OutboundGuard> held(std::move(*lock));
        std::optional<std::expected<contracts::Folder, CoreError>> result;
        const std::string name = "Held" + std::to_string(held_for.count());
        // Runs beside the test body, which must be free to move the clock. The coroutine writes
        // through references to locals of this loop pass, so the pass may not end before the
        // result is there.
        f_.runtime.spawn([&]() -> rt::Awaitable<void> {
            result.emplace(co_await create_mail_folder(*core_, account, std::nullopt, name));
        });
        // The clock moves only while the lock's pause waits: a server call's time limit sleeps too while it runs.
        const auto pausing = [&] {
            // True when the next timer is due within one retry pause, which sets the lock's short
            // sleep apart from longer time limits.
            const auto next = f_.timers.next_deadline();
            return next && *next - f_.clock.steady_now() <= kOutboundLockRetryPause;
        };
        // Fake time moves by one retry pause per round, each time after the creation has gone back
        // to sleep. The loop ends early once there is a result, so in the 31-second case it stops
        // when the call gives up.
        for (auto waited = std::chrono::milliseconds(0); waited < held_for && !result;
             waited += kOutboundLockRetryPause) {
            ASSERT_TRUE(f_.runtime.run_until([&] { return pausing() || result.has_value(); }));
            f_.timers.advance(kOutboundLockRetryPause);
        }
        held.reset();
        ASSERT_TRUE(f_.runtime.run_until([&] { return result.has_value(); }));
        // Released at 10 seconds, the creation goes on and succeeds. In the other case the call
        // has already given up, and the error is marked retryable because the lock is only held
        // for a time.
        if (held_for < kOutboundLockDeadline) {
            ASSERT_TRUE(*result) << (*result).error().message;
        } else {
            ASSERT_FALSE(*result);
            EXPECT_EQ((*result).error().code, "Busy");
            EXPECT_TRUE((*result).error().retryable);
        }
    }
}

TEST_F(FoldersTest, DeletionFollowsTheAccountKind) {
    // Local Folders: permanent deletion (inside Deleted Items) purges at once; into Deleted Items only an empty
    // folder goes.
    auto doomed = f_.await(create_mail_folder(*core_, core_->local_account_id(), local(FolderRole::Trash).id, "Old"));
    auto full = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Full"));
    auto empty = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Empty"));
    ASSERT_TRUE(doomed && full && empty);
    // Both folders get a message, so the purge is shown to work on a folder with content and the
    // refusal below has a cause.
    import_local(store(), *doomed, kPlainMessage);
    import_local(store(), *full, kPlainMessage);
    auto purged = f_.await(delete_mail_folder(*core_, doomed->id, true));
    EXPECT_TRUE(purged) << purged.error().message;
    auto not_empty = f_.await(delete_mail_folder(*core_, full->id, false));
    ASSERT_FALSE(not_empty);
    EXPECT_EQ(not_empty.error(), (CoreError{"Conflict", "Folder is not empty", false}));
    EXPECT_TRUE(f_.await(delete_mail_folder(*core_, empty->id, false)));
    auto listed = f_.await(list_folders(*core_, core_->local_account_id()));
    ASSERT_TRUE(listed);
    // Of the three new folders only "Full" is left: "Old" was purged, and "Empty" was removed
    // outright and not kept inside Deleted Items.
    EXPECT_EQ(listed->size(), local_.size() + 1);
    EXPECT_TRUE(wakes().empty());

    // A folder that may not be deleted is refused before anything depends on its account.
    auto locked = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Locked"));
    ASSERT_TRUE(locked);
    // Clears the delete right directly in the table; the folder is otherwise an ordinary empty one
    // that could go.
    execute(store(), "UPDATE folders SET can_delete=0 WHERE id=?1", {locked->id});
    auto denied = f_.await(delete_mail_folder(*core_, locked->id, false));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), kPermissionDenied);
    auto missing = f_.await(delete_mail_folder(*core_, LocalId(999'999), false));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kItemNotFound);

    // IMAP into Deleted Items needs the connection to prepare the move; Exchange is only queued.
    const LocalId imap = add_account(store(), AccountKind::Imap, "bob@example.net");
    auto imap_folders =
        apply_folders(store(), imap,
                      {remote_folder(imap, "INBOX", FolderRole::Inbox), remote_folder(imap, "Trash", FolderRole::Trash),
                       remote_folder(imap, "Work", {})});
    // The tests index the returned folders in the order they were passed in, so position 2 is
    // "Work".
    const auto& work = imap_folders[2];
    auto offline = f_.await(delete_mail_folder(*core_, work.id, false));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), contracts::protocol_core_error(texts::kConnectImapBeforeMovingFolder));
    auto provider = connect(imap, AccountKind::Imap, folder_caps());
    // The move is prepared against the server's list, so the provider needs to know the folder
    // too.
    provider->add_folder("Work", "Work");
    wakes();
    auto moved = f_.await(delete_mail_folder(*core_, work.id, false));
    ASSERT_TRUE(moved) << moved.error().message;
    // The plan made by the provider has to reach the queued operation, since the move is carried
    // out later from that payload.
    EXPECT_EQ(
        read_number(store(), "SELECT COUNT(*) FROM local_ops WHERE account_id=?1 AND payload_json LIKE '%move-plan%'",
                    {imap}),
        1);
    // Two wakes for the prepared IMAP move, against one for the Exchange deletion below, which is
    // queued without a provider.
    EXPECT_EQ(wakes(), (std::vector<LocalId>{imap, imap}));
    auto after = f_.await(list_folders(*core_, imap));
    ASSERT_TRUE(after);
    // The folder leaves the listing as soon as the move is queued, before any server has carried
    // it out: Inbox and Trash remain.
    EXPECT_EQ(after->size(), 2u);

    const LocalId ews = add_account(store(), AccountKind::ExchangeEws, "bob@corp.example");
    auto ews_folders =
        apply_folders(store(), ews,
                      {remote_folder(ews, "inbox", FolderRole::Inbox),
                       remote_folder(ews, "deleteditems", FolderRole::Trash), remote_folder(ews, "projects", {})});
    {
        std::lock_guard lock(sync_->mutex);
        sync_->failing = true;  // a failed sync request after queueing is not the caller's failure
    }
    // No provider is connected for this account, and still the deletion succeeds: it only enters
    // the queue.
    EXPECT_TRUE(f_.await(delete_mail_folder(*core_, ews_folders[2].id, false)));
    // The failed request is still counted, as the fake records a wake before it fails it.
    EXPECT_EQ(wakes(), std::vector<LocalId>{ews});
}

TEST_F(FoldersTest, GmailLabelDeletionSucceedsOnceTheServerHasDeletedIt) {
    const LocalId account = add_account(store(), AccountKind::Gmail, "bob@gmail.example");
    auto inbox = remote_folder(account, "INBOX", FolderRole::Inbox);
    auto folders = apply_folders(store(), account, {inbox, remote_folder(account, "Label_7", {})});
    const auto& label = folders[1];
    auto offline = f_.await(delete_mail_folder(*core_, label.id, false));
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), contracts::protocol_core_error(texts::kConnectBeforeDeletingLabel));

    auto provider = connect(account, AccountKind::Gmail, folder_caps());
    provider->add_folder("INBOX", "INBOX", FolderRole::Inbox);
    provider->add_folder("Label_7", "Label_7");
    // A connected account and a known server folder do not help: the role marks it as built in,
    // and it is refused.
    auto builtin = f_.await(delete_mail_folder(*core_, folders[0].id, false));
    ASSERT_FALSE(builtin);
    EXPECT_EQ(builtin.error(), contracts::protocol_core_error(texts::kBuiltInFoldersCannotBeDeleted));

    // The sync request after the server deletion fails: the deletion has happened and is reported as done.
    auto deleted = f_.await(delete_mail_folder(*core_, label.id, false));
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(provider->call_count("delete_folder"), 1u);
    auto still = f_.await(list_folders(*core_, account));
    ASSERT_TRUE(still);
    // The store still lists both folders. Deleting on the server does not remove the local row
    // here, because the synchronisation that would follow could not be started.
    EXPECT_EQ(still->size(), 2u);

    // Permanent deletion is refused for a label, while the ordinary deletion of the same label
    // went through above.
    auto permanent = f_.await(delete_mail_folder(*core_, label.id, true));
    ASSERT_FALSE(permanent);
    EXPECT_EQ(permanent.error().code, "Unsupported");
}

// A folder change the server refuses in words of its own (a name it will not take, a label it will not let go) is
// refused saying so, in the server's words; the refusals that are texts of ours, or mean something to the caller,
// keep theirs. Nothing changes in the store, and the next change of the account goes through.
TEST_F(FoldersTest, AFolderChangeTheServerRefusesInItsWordsIsShownSo) {
    // An account whose store and server each hold its Inbox and one folder of the user's.
    const auto account_with = [&](AccountKind kind, std::string_view email, const std::string& inbox,
                                  const std::string& own) {
        const LocalId account = add_account(store(), kind, email);
        auto folders = apply_folders(store(), account,
                                     {remote_folder(account, inbox, FolderRole::Inbox), remote_folder(account, own, {})});
        // Store and server start with equal lists, so a refusal below comes from the injected
        // error and not from a mismatch between them.
        auto provider = connect(account, kind, folder_caps());
        provider->add_folder(inbox, inbox, FolderRole::Inbox);
        provider->add_folder(own, own);
        return std::tuple{account, folders, provider};
    };
    const auto [jmap, stored, server] = account_with(AccountKind::Ruzuvir, "bob@ruzuvir.example", "inbox", "plans");
    const auto [gmail, labels, google] = account_with(AccountKind::Gmail, "bob@gmail.example", "INBOX", "Label_7");

    // One folder change: the provider that will refuse it, the name of the provider call to fail,
    // and the core call that leads there. The operation name must match the call the core makes,
    // or the injected error would never be met.
    struct Change {
        const char* name;
        std::shared_ptr<FakeProvider> provider;
        const char* operation;
        std::function<std::expected<void, CoreError>()> run;
    };
    const std::vector<Change> changes{
        {"create", server, "create_folder",
         [&]() -> std::expected<void, CoreError> {
             // Creation returns a folder while the other changes return nothing, so the folder is
             // dropped here to give all three the same result type.
             auto created = f_.await(create_mail_folder(*core_, jmap, std::nullopt, "50% off"));
             if (!created) return std::unexpected(created.error());
             return {};
         }},
        {"rename", server, "rename_folder", [&] { return f_.await(rename_mail_folder(*core_, stored[1].id, "100%")); }},
        {"delete label", google, "delete_folder", [&] { return f_.await(delete_mail_folder(*core_, labels[1].id, false)); }},
    };
    struct Refusal {
        ProviderError error;
        CoreError shown;
    };
    // The first two are refusals of the folder change itself and get a sentence around the reason.
    // The last three must come through as the plain conversion of the provider error, with nothing
    // wrapped around them.
    const std::vector<Refusal> refusals{
        {contracts::protocol_error(contracts::UserText::verbatim("Invalid mailbox name")),
         CoreError{"Protocol", "The server refused the folder change. The server said: Invalid mailbox name", false}},
        // Named by a code alone: the sentence of ours that says what the server refused.
        {contracts::refusal_for(contracts::kServerRefusesFolderName),
         CoreError{"Protocol",
                   contracts::text::fill(texts::kFolderChangeRefusedForReasonTemplate,
                                         contracts::kServerRefusesFolderName),
                   false}},
        // A text of ours is no words of the server's.
        {contracts::protocol_error(texts::kFolderNameTaken),
         contracts::core_error_from_provider(contracts::protocol_error(texts::kFolderNameTaken))},
        {ProviderError(ProviderError::Network{texts::kServerCallStopped}),
         contracts::core_error_from_provider(ProviderError(ProviderError::Network{texts::kServerCallStopped}))},
        {ProviderError(ProviderError::Conflict{}),
         contracts::core_error_from_provider(ProviderError(ProviderError::Conflict{}))},
    };
    // Joins the folder names of both accounts in id order into one string, so an added, removed or
    // renamed row in either account changes it.
    const auto folder_names = [&] {
        return read_text(store(), "SELECT group_concat(name, ',') FROM (SELECT name FROM folders WHERE account_id IN "
                                  "(?1, ?2) ORDER BY id)",
                         {jmap, gmail});
    };
    const std::string before = folder_names();
    // The label provider fails the wake-ups after each deletion it is asked for; here they succeed.
    const auto awake = [&] {
        std::lock_guard lock(sync_->mutex);
        sync_->failing = false;
    };
    // Runs each change against each refusal, 3 * 5 = 15 cases, on the same two accounts. This
    // works only because a refusal leaves both the store and the lock as they were.
    for (const Change& change : changes) {
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(std::string(change.name) + ": " + contracts::provider_error_message(refusal.error));
            awake();
            // Arms a single failure, which the next call of that operation uses up; the last loop
            // relies on none being left.
            change.provider->fail_next(change.operation, refusal.error);
            auto refused = change.run();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), refusal.shown);
            EXPECT_EQ(folder_names(), before);
        }
    }
    // The account goes on: the lock is free and the same changes, no longer refused, are made.
    for (const Change& change : changes) {
        awake();
        auto made = change.run();
        EXPECT_TRUE(made) << change.name << ": " << made.error().message;
    }
}

TEST_F(FoldersTest, MarkReadGoesInBatchesAndEmptyingFollowsTheFolder) {
    auto bulk = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Bulk"));
    ASSERT_TRUE(bulk);
    // The remainder keeps the last argument between 1 and 28: message 27 gets 28 and message 28
    // starts again at 1.
    for (int i = 0; i < 300; ++i)
        import_local(store(), *bulk, simple_message("m" + std::to_string(i), "x", i % 28 + 1));
    // A folder without messages is a success with a count of zero, not an error.
    auto none = f_.await(mark_folder_read(*core_, local(FolderRole::Sent).id));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count, 0u);
    auto marked = f_.await(mark_folder_read(*core_, bulk->id));
    ASSERT_TRUE(marked) << marked.error().message;
    // The count is the total over all batches, not that of the last one.
    EXPECT_EQ(marked->count, 300u);
    EXPECT_EQ(read_number(store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1 AND seen=1", {bulk->id}), 300);

    // Permanent emptying is refused outside Deleted Items, and the 300 messages stay where they
    // are for the next step.
    auto refused = f_.await(empty_mail_folder(*core_, bulk->id, true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_core_error(texts::kPermanentEmptyOnlyInTrash));
    auto emptied = f_.await(empty_mail_folder(*core_, bulk->id, false));
    ASSERT_TRUE(emptied) << emptied.error().message;
    EXPECT_EQ(emptied->count, 300u);
    const LocalId trash = local(FolderRole::Trash).id;
    // Emptying an ordinary folder moves its messages into Deleted Items, so all 300 turn up there
    // and can be purged next.
    EXPECT_EQ(read_number(store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {trash}), 300);
    auto purged = f_.await(empty_mail_folder(*core_, trash, true));
    ASSERT_TRUE(purged) << purged.error().message;
    EXPECT_EQ(purged->count, 300u);
    EXPECT_EQ(read_number(store(), "SELECT COUNT(*) FROM messages WHERE folder_id=?1", {trash}), 0);

    // The own Deleted Items of an IMAP account is purged on the server; a shared one message by message.
    const LocalId imap = add_account(store(), AccountKind::Imap, "bob@example.net");
    // The folder has no role of its own, only a shared role. That keeps the lookup by role below
    // on the account's own Trash and not on the one belonging to the other mailbox.
    auto shared_trash = remote_folder(imap, "Shared/carol/Trash", std::nullopt);
    shared_trash.is_shared = true;
    shared_trash.owner = "carol@example.net";
    shared_trash.shared_role = FolderRole::Trash;
    auto folders = apply_folders(store(), imap,
                                 {remote_folder(imap, "INBOX", FolderRole::Inbox),
                                  remote_folder(imap, "Trash", FolderRole::Trash), shared_trash});
    const auto& own = folder_with_role(folders, FolderRole::Trash);
    deliver(store(), f_.clock, own, "1", simple_message("a", "b", 1), false);
    deliver(store(), f_.clock, own, "2", simple_message("c", "d", 2), false);
    wakes();
    auto server = f_.await(empty_mail_folder(*core_, own.id, true));
    ASSERT_TRUE(server) << server.error().message;
    // Counts the messages concerned even though the server has yet to purge them.
    EXPECT_EQ(server->count, 2u);
    // Its server has not purged them yet (no connection here): the answer says so, never that they are deleted.
    ASSERT_TRUE(server->pending);
    EXPECT_EQ(server->pending->accounts, std::vector<LocalId>{imap});
    EXPECT_EQ(wakes(), std::vector<LocalId>{imap});
    // One queued operation covers both messages: the purge works on the folder as a whole.
    EXPECT_EQ(read_number(store(), "SELECT COUNT(*) FROM local_ops WHERE account_id=?1", {imap}), 1);
}

TEST_F(FoldersTest, SharedMailboxSyncSwitchesTheOwnersFoldersTogether) {
    const LocalId account = add_account(store(), AccountKind::Imap, "bob@example.net");
    // Makes an unsubscribed folder of another owner. The owner is the same for each, and that is
    // what ties the folders together when sync is switched.
    auto shared = [&](std::string id, std::optional<FolderRole> role) {
        auto folder = remote_folder(account, id, std::nullopt);
        folder.is_shared = true;
        folder.owner = "Carol@example.net";
        folder.shared_role = role;
        folder.is_subscribed = false;
        return folder;
    };
    auto folders = apply_folders(store(), account,
                                 {remote_folder(account, "INBOX", FolderRole::Inbox),
                                  shared("Shared/carol/INBOX", FolderRole::Inbox), shared("Shared/carol/Notes", {})});
    wakes();
    // The account's own Inbox is not shared, so its sync cannot be switched this way.
    auto own = f_.await(set_shared_folder_sync(*core_, folders[0].id, true));
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), kPermissionDenied);
    ASSERT_TRUE(f_.await(set_shared_folder_sync(*core_, folders[1].id, true)));
    EXPECT_EQ(wakes(), std::vector<LocalId>{account});
    // Only the shared Inbox was switched on, yet both folders of that owner are now subscribed.
    EXPECT_EQ(
        read_number(store(), "SELECT COUNT(*) FROM folders WHERE account_id=?1 AND is_shared=1 AND is_subscribed=1",
                    {account}),
        2);
    ASSERT_TRUE(f_.await(set_shared_folder_sync(*core_, folders[2].id, false)));
    // Switching off leaves nothing to fetch, so the account is not woken; switching on above woke
    // it once.
    EXPECT_TRUE(wakes().empty());

    auto tree = f_.await(folder_tree(*core_, account));
    ASSERT_TRUE(tree);
    // None of the three folders names a parent, so each is a root of the tree, the shared ones
    // included.
    EXPECT_EQ(tree->size(), 3u);
}

TEST_F(FoldersTest, RenamingKeepsBuiltInFoldersAndChecksTheServersOwnList) {
    const auto rename = [&](LocalId folder, std::string name) {
        return f_.await(rename_mail_folder(*core_, folder, std::move(name)));
    };
    // Turns a result into an error that can always be compared. An unexpected success becomes the
    // "(success)" marker and fails the check legibly, where reading the error of a successful
    // result would be undefined.
    const auto failure = [](const std::expected<void, CoreError>& result) {
        return result ? CoreError{"(success)", "", false} : result.error();
    };
    const CoreError built_in = contracts::protocol_core_error(texts::kBuiltInFoldersCannotBeRenamed);

    // Local Folders: in the store only, no server, no lock, no wake-up.
    auto projects = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Projects"));
    auto plans = f_.await(create_mail_folder(*core_, core_->local_account_id(), std::nullopt, "Plans"));
    ASSERT_TRUE(projects && plans);
    ASSERT_TRUE(rename(projects->id, "Ventures"));
    EXPECT_EQ(store::get_folder_record(store(), projects->id)->name, "Ventures");
    // The sibling "Plans" already exists in the store, and for local folders the store alone
    // decides about names.
    EXPECT_EQ(failure(rename(projects->id, "Plans")).code, "Conflict");
    EXPECT_EQ(failure(rename(local(FolderRole::Inbox).id, "Post")), built_in);
    // Renaming keeps to the same name rule as check_folder_name, and the folder keeps its id
    // throughout, so the earlier handle stays usable.
    for (const std::string& bad :
         std::vector<std::string>{" Lead", "Trail ", ".", "..", "", std::string(256, 'x'), "a/b", "a\\b", "tab\there"})
        EXPECT_EQ(failure(rename(projects->id, bad)), contracts::protocol_core_error(texts::kFolderNameRule)) << bad;
    EXPECT_TRUE(rename(projects->id, std::string(255, 'x')));
    EXPECT_EQ(failure(rename(LocalId(999'999), "x")), kItemNotFound);
    EXPECT_TRUE(wakes().empty());

    // An Exchange account renames on the server at once and stores the server's new tree.
    const LocalId ews = add_account(store(), AccountKind::ExchangeEws, "bob@example.net");
    // The store and the server list set up below differ on purpose of the checks: "gone" exists
    // only here, "taken" only on the server, and "marked" has its role only there.
    auto stored =
        apply_folders(store(), ews,
                      {remote_folder(ews, "inbox", FolderRole::Inbox), remote_folder(ews, "old", std::nullopt),
                       remote_folder(ews, "gone", std::nullopt), remote_folder(ews, "marked", std::nullopt)});
    // Looks folders up by remote id so the test does not depend on their order. A missing one is
    // recorded as a failure and gives an empty id.
    const auto id_of = [&](std::string_view remote_id) {
        for (const auto& folder : stored)
            if (folder.remote.remote_id == remote_id) return folder.id;
        ADD_FAILURE() << remote_id;
        return LocalId();
    };
    const LocalId old_id = id_of("old");
    EXPECT_EQ(failure(rename(old_id, "New")), contracts::protocol_core_error(texts::kConnectBeforeRenamingFolder));
    auto server = connect(ews, AccountKind::ExchangeEws, folder_caps());
    server->add_folder("inbox", "inbox", FolderRole::Inbox);
    server->add_folder("old", "old");
    server->add_folder("taken", "Taken");
    server->add_folder("marked", "marked", FolderRole::Archive);  // a role the store has not learnt yet
    // The store has no folder called "Taken", so this refusal shows that the name is checked
    // against the server's current list.
    EXPECT_EQ(failure(rename(old_id, "Taken")), contracts::protocol_core_error(texts::kFolderNameTaken));
    EXPECT_EQ(failure(rename(id_of("gone"), "New")), contracts::protocol_core_error(texts::kFolderGoneFromServer));
    EXPECT_EQ(failure(rename(id_of("marked"), "New")), built_in);
    // All three refusals were decided from the list, before any rename request was sent.
    EXPECT_EQ(server->call_count("rename_folder"), 0u);
    // The lock is free again after every refusal.
    EXPECT_TRUE(store::lock_account_outbound(core_->store(), ews));
    // Names that differ from a sibling's only in case are the server's to judge.
    ASSERT_TRUE(rename(old_id, "taken"));
    EXPECT_EQ(server->call_count("rename_folder"), 1u);
    EXPECT_EQ(store::get_folder_record(store(), old_id)->name, "taken");
    // The name the server already has: no rename request, but the list is read and stored again.
    const auto lists = server->call_count("list_folders");
    ASSERT_TRUE(rename(old_id, "taken"));
    EXPECT_EQ(server->call_count("rename_folder"), 1u);
    EXPECT_EQ(server->call_count("list_folders"), lists + 2);
    wakes();

    // IMAP: the provider prepares the rename, the store queues it, and the synchronisation finishes it.
    const LocalId imap = add_account(store(), AccountKind::Imap, "bob@imap.example");
    auto imap_folders = apply_folders(
        store(), imap, {remote_folder(imap, "INBOX", FolderRole::Inbox), remote_folder(imap, "Old", std::nullopt)});
    auto planner = connect(imap, AccountKind::Imap, folder_caps());
    planner->add_folder("INBOX", "INBOX", FolderRole::Inbox);
    planner->add_folder("Old", "Old");
    // The iterator is checked against the end before use, since dereferencing it for a missing
    // folder would be undefined.
    const auto imap_old = std::find_if(imap_folders.begin(), imap_folders.end(),
                                       [](const auto& folder) { return folder.remote.remote_id == "Old"; });
    ASSERT_NE(imap_old, imap_folders.end());
    ASSERT_TRUE(rename(imap_old->id, "New"));
    // The plain rename call is never made here: only the prepared variant is used, and the
    // server's folder is renamed later.
    EXPECT_EQ(planner->call_count("rename_folder"), 0u);
    // The kind column holds a JSON string, so the quotation marks are part of the stored value and
    // must be in the comparison. The payload must carry the provider's plan with the new name in
    // it.
    EXPECT_EQ(read_number(store(),
                          R"(SELECT COUNT(*) FROM local_ops WHERE account_id=?1 AND kind='"RenameFolder"' AND )"
                          R"(payload_json LIKE '%rename-plan:New%')",
                          {imap}),
              1);
    // Only the last wake is checked: this account was woken after the earlier wakes had been
    // cleared.
    EXPECT_EQ(wakes().back(), imap);
}

}  // namespace folders_test
}  // namespace quillpost::core::testing
