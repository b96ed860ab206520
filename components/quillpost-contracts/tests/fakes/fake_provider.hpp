/*
 * Keeps one account's data in plain vectors behind one mutex and answers the provider contract
 * from them. Operations that return a ProviderResult go through begin() first, then validate their
 * arguments, then read or change the vectors. Changes to messages and items take their number from
 * the shared counter seq_, and a sync compares those numbers with the one in the caller's
 * checkpoint to tell new, changed and removed entries apart. Calendars, address books and task
 * lists share one set of private helpers, which differ by CollectionKind; mail has its own. Tests
 * fill the state through the seeding methods and read copies of it back.
 */
#pragma once
// An in-memory provider for tests: one account's folders and messages, calendars, address books, task lists,
// directory and automatic-reply settings, behind every facet of the provider contract.
//
// Header-only so that any component's tests can use it: add components/quillpost-contracts/tests to the test
// target's include folders and include "fakes/fake_provider.hpp".
//
// It behaves as strictly as a real service where the contract says how: a reference of another account is refused
// with Auth/PermissionDenied before anything is touched, unknown items answer NotFound, imports check their
// fingerprint or UID, checkpoints are its own opaque texts (a foreign one answers Protocol). Operations that have
// a default body keep it, so the fake also shows how the defaults behave; subclass it to override one.
//
// Every operation is logged by name in calls() before it does anything, and fail_next() makes the next call of
// one operation fail with a given error (after the account check). Thread-safe: one mutex guards the state, and
// no operation holds it while calling another.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/mailbox_services_provider.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::contracts::fakes {

// Settings of one fake, fixed once it is built. The five facet switches act only in the accessors
// such as mail(), which return null for a facet that is off; the operations themselves do not look
// at them.
struct FakeProviderOptions {
    // begin() compares the account of the references it is given with this value, and ref() stamps
    // it on the references the fake hands out.
    LocalId account{1};
    AccountKind kind = AccountKind::Local;
    bool mail = true;
    bool calendar = true;
    bool contacts = true;
    bool tasks = true;
    bool mailbox_services = false;
    // Only reported by syncs_per_folder(); sync_folder works the same way for either value.
    bool syncs_per_folder = true;
    bool delivery_receipts = true;  // send_message honours request_delivery_receipt
    bool scheduling = false;        // write_event/delete_event honour send_scheduling_messages
    std::optional<std::uint64_t> received_bytes;
    // Capabilities and identities are returned exactly as given here. They are not derived from
    // the switches above, so a test that turns a switch must set the matching capability itself if
    // it matters.
    CapabilitySet capabilities{};
    std::vector<Identity> identities;
    // "Now" for the sync window's cut-off.
    DateTime now = DateTime::from_unix(1'767'225'600);  // 2026-01-01T00:00:00Z
};

// Texts of the fake's own refusals.
inline constexpr const char* kFakeUnreadableCheckpoint = "Unreadable checkpoint";
// Wrapped in a protocol error by import_message when the fingerprint of the bytes differs from the
// one in the request.
inline constexpr const char* kFakeFingerprintMismatch = "Message bytes do not match the fingerprint";
inline constexpr const char* kFakeNoTrash = "No Trash folder";
inline constexpr const char* kFakeCalendarUidMismatch = "Calendar UID mismatch";
inline constexpr const char* kFakeContactUidMismatch = "Contact UID mismatch";
// Covers the answers that respond_to_invitation does not record, which are those other than
// Accepted, Declined and Tentative.
inline constexpr const char* kFakeChooseAnswer = "Choose accept, tentative or decline";
inline constexpr const char* kFakeScheduling = "Fake scheduling";
inline constexpr const char* kFakeDeliveryReceipts = "Delivery status notifications";
inline constexpr const char* kFakePartialFetch = "Partial message fetch";
inline constexpr const char* kFakePush = "Push notifications";
inline constexpr const char* kFakeMeetLinks = "Meeting links";
inline constexpr const char* kFakeEmptyName = "Folder name is empty";

// One object implements the facets by inheritance, so mail(), calendar() and the others return
// this same object seen through another base. State is therefore shared: an error queued for a
// calendar operation and a message seeded for mail live in the same instance, under the same lock.
class FakeProvider : public AccountProvider,
                     public MailProvider,
                     public CalendarProvider,
                     public ContactsProvider,
                     public TasksProvider,
                     public MailboxServicesProvider {
  public:
    // Tells the three kinds of item container apart in the shared helpers. Lookups made for the
    // contract operations include the kind, so a task list passed to a calendar operation answers
    // NotFound even though its id exists.
    enum class CollectionKind { Calendar, AddressBook, TaskList };

    // A message as the fake holds it. The subject is kept separately and is not parsed from mime:
    // only add_message supplies one, while drafts, sent copies and imports are stored with an
    // empty subject.
    struct StoredMessage {
        std::string remote_id;
        std::string folder_id;
        MessageBytes mime;
        Flags flags;
        std::vector<std::string> keywords;
        DateTime received_at;
        std::string subject;
        std::vector<Address> from;
        // Number of the step that put the message into its present folder. A move renews it, so
        // that the target folder's sync reports the message as new there.
        std::uint64_t created_seq = 0;
        // Number of the latest change, equal to created_seq when the message is stored or moved
        // and higher after a change of flags, keywords or content. It also forms the revision in
        // message_ref().
        std::uint64_t changed_seq = 0;
    };

    // What one accepted send_message call was given, kept so that a test can check the bytes, the
    // envelope and the wish for a saved copy.
    struct Submission {
        MessageBytes mime;
        SmtpEnvelope envelope;
        bool save_to_sent = false;
    };

    struct InvitationAnswer {
        RemoteRef event;
        PartStat answer;
        std::optional<std::string> comment;
    };

    // The options are moved into a const member, so a test that needs another account, clock or
    // set of switches builds another fake.
    explicit FakeProvider(FakeProviderOptions options = {}) : options_(std::move(options)) {}

    // --- Seeding and inspection (not part of the contract) ---------------------------------------------------

    RemoteRef add_folder(std::string remote_id, std::string name, std::optional<FolderRole> role = std::nullopt,
                         std::optional<std::string> parent_id = std::nullopt) {
        std::lock_guard lock(mutex_);
        RemoteFolder folder;
        // Seeding does not check for a duplicate id or for a parent that exists. The id is copied
        // in here and the returned reference carries no revision.
        folder.remote = ref(remote_id);
        folder.name = name;
        // The path is built from the parent's id, not from its name or its own path: parent "Work"
        // with name "Bills" gives "Work/Bills", the same form that create_folder uses for ids.
        folder.full_path = parent_id ? *parent_id + "/" + name : name;
        if (parent_id) folder.parent = ref(*parent_id);
        folder.role = role;
        folders_.push_back(folder);
        return folder.remote;
    }

    // The folder id is taken as given, so add the folder first if sync_folder is to report the
    // message. The default date is 86400 seconds, exactly one day, before the default "now" of the
    // options, which matters when a test narrows the sync window.
    RemoteRef add_message(std::string_view folder_id, std::string mime, Flags flags = {},
                          DateTime received_at = DateTime::from_unix(1'767'139'200), std::string subject = {},
                          std::vector<std::string> keywords = {}) {
        std::lock_guard lock(mutex_);
        return store_message(std::string(folder_id), MessageBytes(std::move(mime)), flags, std::move(keywords),
                             received_at, std::move(subject));
    }

    // Another client's change of a message's content under its id, as a service whose items can change allows.
    void change_message(std::string_view remote_id, std::string mime) {
        std::lock_guard lock(mutex_);
        if (auto* m = find_message(remote_id)) {
            m->mime = MessageBytes(std::move(mime));
            // Raising only changed_seq keeps the message old but changed: a sync from an earlier
            // checkpoint lists it among the changes with a new revision, and the caller has to
            // fetch the bytes again to see them.
            m->changed_seq = ++seq_;
        }
    }

    // Adding a collection takes no sequence number, because syncs report the contents of a
    // collection and never the collection itself. The id is copied into the collection since it is
    // needed again for the returned reference.
    RemoteRef add_collection(CollectionKind kind, std::string remote_id, std::string name) {
        std::lock_guard lock(mutex_);
        collections_.push_back(Collection{kind, remote_id, std::move(name), {}, {}});
        return ref(remote_id);
    }

    // The item's UID is read from its "UID:" line.
    RemoteRef add_item(std::string_view collection_id, std::string body) {
        std::lock_guard lock(mutex_);
        // The collection must already have been added, as the result is dereferenced directly. No
        // kind is passed, so the first collection with this id is used whatever it holds.
        auto* collection = find_collection(collection_id);
        return store_item(*collection, std::move(body));
    }

    void add_directory_entry(DirectoryEntry entry) {
        std::lock_guard lock(mutex_);
        directory_.push_back(std::move(entry));
    }

    // The next sync step of any collection reports this resource as left out (a server item the provider cannot read).
    void skip_next(SkippedResource skipped) {
        std::lock_guard lock(mutex_);
        skipped_next_.push_back(std::move(skipped));
    }

    // The operation is the name that calls() records, for example "sync_events" rather than the
    // shared helper behind it. Errors queued twice for one name fail two calls, in the order
    // queued; a name that no call uses simply stays in the queue.
    void fail_next(std::string operation, ProviderError error) {
        std::lock_guard lock(mutex_);
        injected_.emplace_back(std::move(operation), std::move(error));
    }

    // Returns a copy taken under the lock, so a test can go through it while other threads still
    // call the provider.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Counts attempts, not successes: refused calls and calls that got an injected failure are
    // included, since begin() logs before it checks.
    std::size_t call_count(std::string_view operation) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), operation));
    }
    std::vector<Submission> submissions() const {
        std::lock_guard lock(mutex_);
        return submissions_;
    }
    std::vector<InvitationAnswer> invitation_answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // Returns a snapshot, so later changes in the fake do not show in it, and an empty optional
    // once the message is gone. A moved message is still found, because a move keeps its id.
    std::optional<StoredMessage> message(std::string_view remote_id) const {
        std::lock_guard lock(mutex_);
        const auto* m = find_message(remote_id);
        if (!m) return std::nullopt;
        return *m;
    }
    // Ids come in the order of messages_. A message moved into the folder keeps its old place in
    // that order instead of going to the end.
    std::vector<std::string> messages_in(std::string_view folder_id) const {
        std::lock_guard lock(mutex_);
        return ids_in(folder_id);
    }
    // Takes no lock because it reads only the const options. That is required as well as possible:
    // it is called from methods that already hold mutex_, which a thread cannot lock twice.
    RemoteRef ref(std::string remote_id, std::optional<std::string> rev = std::nullopt) const {
        return RemoteRef{options_.account, std::move(remote_id), std::move(rev)};
    }

    // --- AccountProvider --------------------------------------------------------------------------------------

    AccountKind account_kind() const override { return options_.kind; }
    std::optional<std::uint64_t> received_bytes() const override { return options_.received_bytes; }
    // Credentials and settings are ignored, so any values succeed. To test a failed sign-in, queue
    // an error for "check_connection" with fail_next().
    ProviderResult<ConnectionCheck> check_connection(const Credentials&, const AccountSettings&,
                                                     const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("check_connection")) return fail(*e);
        return ConnectionCheck{options_.capabilities, options_.identities};
    }
    ProviderResult<CapabilitySet> capabilities(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("capabilities")) return fail(*e);
        return options_.capabilities;
    }
    // Null tells the caller that the account lacks this facet. The accessors are not logged and
    // take no lock.
    MailProvider* mail() override { return options_.mail ? this : nullptr; }
    CalendarProvider* calendar() override { return options_.calendar ? this : nullptr; }
    ContactsProvider* contacts() override { return options_.contacts ? this : nullptr; }
    TasksProvider* tasks() override { return options_.tasks ? this : nullptr; }
    MailboxServicesProvider* mailbox_services() override { return options_.mailbox_services ? this : nullptr; }

    // --- MailProvider -----------------------------------------------------------------------------------------

    ProviderResult<std::vector<RemoteFolder>> list_folders(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("list_folders")) return fail(*e);
        return folders_;
    }

    // Unlike add_folder, this validates: an empty name is refused first, then an unknown parent,
    // then an id that is already taken. Nothing is stored unless all three checks pass.
    ProviderResult<RemoteFolder> create_folder(const std::optional<RemoteRef>& parent, std::string_view name,
                                               const CancelToken&) override {
        std::lock_guard lock(mutex_);
        // An optional reference becomes a span of one element or an empty span, so begin() can
        // check the account in the same way whether or not a parent was given.
        if (auto e = begin("create_folder", parent ? std::span(&*parent, 1) : std::span<const RemoteRef>()))
            return fail(*e);
        if (name.empty()) return fail(protocol_error(kFakeEmptyName));
        if (parent && !find_folder(parent->remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        // Ids are made from the path: "Bills" under the id "Work" becomes "Work/Bills", and
        // without a parent it is just "Bills". Creating the same name twice under one parent
        // therefore meets the same id and answers Conflict.
        const std::string id = parent ? parent->remote_id + "/" + std::string(name) : std::string(name);
        if (find_folder(id)) return fail(ProviderError(ProviderError::Conflict{}));
        RemoteFolder folder;
        folder.remote = ref(id);
        folder.name = std::string(name);
        folder.full_path = id;
        if (parent) folder.parent = ref(parent->remote_id);
        folders_.push_back(folder);
        return folder;
    }

    ProviderResult<void> rename_folder(const RemoteRef& folder, std::string_view name, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("rename_folder", std::span(&folder, 1))) return fail(*e);
        auto* found = find_folder(folder.remote_id);
        if (!found) return fail(ProviderError(ProviderError::NotFound{}));
        if (name.empty()) return fail(protocol_error(kFakeEmptyName));
        // The id stays as it was, so messages that point to the folder through folder_id, and
        // references that callers hold, remain valid after the rename.
        found->name = std::string(name);
        return {};
    }

    ProviderResult<void> delete_folder(const RemoteRef& folder, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("delete_folder", std::span(&folder, 1))) return fail(*e);
        if (!find_folder(folder.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        // ids_in() returns copied ids, which lets the loop erase from messages_ without disturbing
        // what it walks over. Going through remove_message leaves a tombstone for each message.
        for (const auto& id : ids_in(folder.remote_id)) remove_message(id);
        std::erase_if(folders_, [&](const RemoteFolder& f) { return f.remote.remote_id == folder.remote_id; });
        return {};
    }

    bool syncs_per_folder() const override { return options_.syncs_per_folder; }

    // Everything with a number above the checkpoint's is reported, and the new checkpoint carries
    // the current seq_. The mutex is held from start to end, so no change can fall between the
    // scan and the number written.
    ProviderResult<MailDelta> sync_folder(const RemoteRef& folder, const std::optional<std::string>& checkpoint,
                                          const SyncWindow& window, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("sync_folder", std::span(&folder, 1))) return fail(*e);
        if (!find_folder(folder.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        // The cut-off is counted from the fixed options_.now and not from the system clock, so a
        // test gives the same result on any day. An invalid window returns its own error.
        const auto window_cutoff = sync_window_cutoff(window, options_.now);
        if (!window_cutoff) return fail(window_cutoff.error());
        // The outer layer held success or error; the inner optional is empty when the window sets
        // no limit, and then no message is filtered by date.
        const std::optional<DateTime> cutoff = *window_cutoff;
        auto since = read_checkpoint("mail", checkpoint);
        // This tests whether a number was read, not whether it is zero: a missing checkpoint gives
        // 0 and passes, which makes the sync a full one.
        if (!since) return fail(protocol_error(kFakeUnreadableCheckpoint));
        MailDelta delta;
        for (const auto& m : messages_) {
            // A message received exactly at the cut-off is kept. Older ones are left out of both
            // the new messages and the changes.
            if (m.folder_id != folder.remote_id || (cutoff && m.received_at < *cutoff)) continue;
            // For a message stored at 5 and flagged at 8, a checkpoint of 4 yields the whole
            // summary with the new flags, 6 yields only a change entry, and 8 yields nothing.
            // Testing created_seq first keeps a message from being listed in both.
            if (m.created_seq > *since) {
                delta.messages.push_back(summary_of(m));
            } else if (m.changed_seq > *since) {
                delta.changes.push_back(MessageChange{message_ref(m), m.flags, m.keywords});
            }
        }
        for (const auto& [seq, folder_id, id] : mail_tombstones_)
            if (seq > *since && folder_id == folder.remote_id) delta.removed.push_back(id);
        delta.checkpoint = write_checkpoint("mail");
        return delta;
    }

    // Summaries follow the order of the ids asked. The folder itself is not looked up, so an
    // unknown folder gives an empty list and not NotFound.
    ProviderResult<std::vector<MessageSummary>> fetch_summaries(const RemoteRef& folder,
                                                                std::span<const std::string> remote_ids,
                                                                const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("fetch_summaries", std::span(&folder, 1))) return fail(*e);
        std::vector<MessageSummary> out;
        for (const auto& id : remote_ids) {
            const auto* m = find_message(id);
            // Unknown ids and messages that sit in another folder are left out without an error,
            // so the result can be shorter than the request and must be matched by reference, not
            // by position.
            if (m && m->folder_id == folder.remote_id) out.push_back(summary_of(*m));
        }
        return out;
    }

    ProviderResult<MessageBytes> fetch_raw_message(const RemoteRef& message, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("fetch_raw_message", std::span(&message, 1))) return fail(*e);
        const auto* m = find_message(message.remote_id);
        if (!m) return fail(ProviderError(ProviderError::NotFound{}));
        return m->mime;
    }

    // Ends in Unsupported even for a message that exists, but only after begin(), so a foreign
    // reference or an injected failure is answered first.
    ProviderResult<MessageBytes> fetch_partial_message(const RemoteRef& message, std::string_view,
                                                       const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("fetch_partial_message", std::span(&message, 1))) return fail(*e);
        return fail(ProviderError(ProviderError::Unsupported{kFakePartialFetch}));
    }

    ProviderResult<std::unique_ptr<PushStream>> open_push(std::span<const RemoteRef> folders,
                                                          const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("open_push", folders)) return fail(*e);
        return fail(ProviderError(ProviderError::Unsupported{kFakePush}));
    }

    ProviderResult<void> set_flags(std::span<const RemoteRef> messages, const FlagsPatch& patch,
                                   const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("set_flags", messages)) return fail(*e);
        // All references are checked before the first change, so one unknown message leaves the
        // others untouched. It also makes the dereference of find_message in the loop below valid.
        if (auto e = require_messages(messages)) return fail(*e);
        for (const auto& r : messages) {
            auto& m = *find_message(r.remote_id);
            m.flags = apply_flags_patch(patch, m.flags);
            // The number rises even if the patch leaves the flags as they were, so the next sync
            // reports the message and its revision is new.
            m.changed_seq = ++seq_;
        }
        return {};
    }

    // Changes nothing: the folders asked are kept for readied_folders().
    ProviderResult<void> prepare_flag_changes(std::span<const RemoteRef> folders, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("prepare_flag_changes", folders)) return fail(*e);
        // Folders are appended, so repeated calls build up a history and a folder asked for twice
        // appears twice.
        readied_.insert(readied_.end(), folders.begin(), folders.end());
        return {};
    }
    std::vector<RemoteRef> readied_folders() const {
        std::lock_guard lock(mutex_);
        return readied_;
    }

    ProviderResult<void> set_keywords(std::span<const RemoteRef> messages, std::span<const std::string> add,
                                      std::span<const std::string> remove, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("set_keywords", messages)) return fail(*e);
        if (auto e = require_messages(messages)) return fail(*e);
        for (const auto& r : messages) {
            auto& m = *find_message(r.remote_id);
            // Additions run before removals, so a keyword named in both lists ends up absent. One
            // the message already has is not added a second time.
            for (const auto& k : add)
                if (std::find(m.keywords.begin(), m.keywords.end(), k) == m.keywords.end()) m.keywords.push_back(k);
            for (const auto& k : remove) std::erase(m.keywords, k);
            m.changed_seq = ++seq_;
        }
        return {};
    }

    ProviderResult<void> move_messages(std::span<const RemoteRef> messages, const RemoteRef& target,
                                       const CancelToken&) override {
        std::lock_guard lock(mutex_);
        // The target goes in as a second span, so a folder of another account is refused just like
        // a foreign message.
        if (auto e = begin("move_messages", messages, std::span(&target, 1))) return fail(*e);
        if (!find_folder(target.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        // Target and messages are all verified before the first move, so a request with an unknown
        // entry moves nothing.
        if (auto e = require_messages(messages)) return fail(*e);
        for (const auto& r : messages) move_message(r.remote_id, target.remote_id);
        return {};
    }

    ProviderResult<void> copy_messages(std::span<const RemoteRef> messages, const RemoteRef& target,
                                       const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("copy_messages", messages, std::span(&target, 1))) return fail(*e);
        if (!find_folder(target.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        if (auto e = require_messages(messages)) return fail(*e);
        for (const auto& r : messages) {
            // This must be a copy and not a reference: store_message appends to messages_, and the
            // vector may reallocate and leave a reference into it dangling. The new message gets
            // its own id and counts as created in the target folder.
            const auto m = *find_message(r.remote_id);
            store_message(target.remote_id, m.mime, m.flags, m.keywords, m.received_at, m.subject);
        }
        return {};
    }

    ProviderResult<void> delete_messages(std::span<const RemoteRef> messages, bool permanent,
                                         const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("delete_messages", messages)) return fail(*e);
        if (auto e = require_messages(messages)) return fail(*e);
        // Looked up once before the loop. The pointer stays valid because deleting and moving
        // messages does not alter folders_. If several folders have the Trash role, the last one
        // is used.
        const RemoteFolder* trash = nullptr;
        for (const auto& f : folders_)
            if (f.role == FolderRole::Trash) trash = &f;
        // A missing Trash folder matters only for a deletion that is not permanent, and it is
        // refused before anything is moved.
        if (!permanent && !trash) return fail(protocol_error(kFakeNoTrash));
        for (const auto& r : messages) {
            // A message that already lies in Trash is removed for good. The permanent test comes
            // first so that trash is not dereferenced when it is null.
            if (permanent || find_message(r.remote_id)->folder_id == trash->remote.remote_id) {
                remove_message(r.remote_id);
            } else {
                move_message(r.remote_id, trash->remote.remote_id);
            }
        }
        return {};
    }

    ProviderResult<RemoteRef> save_draft(const RemoteRef& folder, const MessageBytes& mime,
                                         const std::optional<RemoteRef>& replaces, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("save_draft", std::span(&folder, 1),
                           replaces ? std::span(&*replaces, 1) : std::span<const RemoteRef>()))
            return fail(*e);
        if (!find_folder(folder.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        Flags flags;
        // The caller gives no flags for a draft, so the fake sets this one itself; the other flags
        // keep their defaults.
        flags.draft = true;
        // The draft is dated with the fake's fixed "now". It always gets a new id, even when it
        // replaces an earlier draft, so callers must go on with the returned reference.
        const auto stored = store_message(folder.remote_id, mime, flags, {}, options_.now, {});
        if (replaces && *replaces != stored) {
            if (!find_message(replaces->remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
            remove_message(replaces->remote_id);
        }
        return stored;
    }

    ProviderResult<SendReceipt> send_message(const MessageBytes& mime, const SmtpEnvelope& envelope, bool save_to_sent,
                                             const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("send_message")) return fail(*e);
        // Checked before the submission is recorded, so a refused message does not appear in
        // submissions().
        if (envelope.request_delivery_receipt && !options_.delivery_receipts)
            return fail(ProviderError(ProviderError::Unsupported{kFakeDeliveryReceipts}));
        // Recorded whether or not a copy is saved, and also when the account has no Sent folder.
        submissions_.push_back(Submission{mime, envelope, save_to_sent});
        std::optional<RemoteRef> copy;
        // The first folder with the Sent role receives one copy, marked as seen, and the break
        // stops at it. Without such a folder the send still succeeds.
        for (const auto& f : folders_)
            if (save_to_sent && f.role == FolderRole::Sent) {
                Flags seen;
                seen.seen = true;
                copy = store_message(f.remote.remote_id, mime, seen, {}, options_.now, {});
                break;
            }
        // When no copy was stored the receipt needs some reference, so it gets one numbered by the
        // submissions so far: the first is "submission-1". No stored message has that id, and
        // fetching it answers NotFound.
        return SendReceipt{std::nullopt, copy ? *copy : ref("submission-" + std::to_string(submissions_.size()))};
    }

    ProviderResult<std::vector<RemoteRef>> search_messages(const SearchRequest& request, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("search_messages")) return fail(*e);
        // An empty folder list in the request means every folder, in the order of folders_.
        std::vector<std::string> folder_ids = request.folders;
        if (folder_ids.empty())
            for (const auto& f : folders_) folder_ids.push_back(f.remote.remote_id);
        std::vector<RemoteRef> matches;
        // Results are grouped by folder in the order asked, then follow the order of messages_.
        // The query is a case-sensitive part of the stored subject; the bytes of the message are
        // not searched, and an empty query matches everything.
        for (const auto& folder_id : folder_ids)
            for (const auto& m : messages_)
                if (m.folder_id == folder_id && m.subject.find(request.query) != std::string::npos)
                    matches.push_back(ref(m.remote_id));
        // Limiting the offset to the number of matches keeps the erase in range. With 5 matches,
        // offset 3 and limit 10 return the last 2, while offset 9 skips all 5 and returns an empty
        // page.
        const auto skip = std::min<std::size_t>(request.offset, matches.size());
        matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(skip));
        if (matches.size() > request.limit) matches.resize(request.limit);
        return matches;
    }

    ProviderResult<MessageState> fetch_message_states(const RemoteRef& message, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("fetch_message_states", std::span(&message, 1))) return fail(*e);
        const auto* m = find_message(message.remote_id);
        if (!m) return fail(ProviderError(ProviderError::NotFound{}));
        // Bytes, date, flags and keywords are read under one lock, so they belong to the same
        // moment.
        return MessageState{m->mime, m->received_at, m->flags, m->keywords};
    }

    ProviderResult<ImportOutcome> import_message(const RemoteRef& folder, const ImportRequest& request,
                                                 const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("import_message", std::span(&folder, 1))) return fail(*e);
        if (!find_folder(folder.remote_id)) return fail(ProviderError(ProviderError::NotFound{}));
        // The fingerprint is computed again from the bytes received, so a request whose bytes and
        // fingerprint disagree is refused before anything is stored.
        if (Fingerprint::of(request.mime.view()) != request.fingerprint)
            return fail(protocol_error(kFakeFingerprintMismatch));
        // The same bytes in the same folder count as already imported, which makes a repeated
        // import harmless; the existing message keeps its own flags and keywords. The same bytes
        // in another folder do not count, and a new message is stored.
        for (const auto& m : messages_)
            if (m.folder_id == folder.remote_id && m.mime == request.mime)
                return ImportOutcome(ImportExisting{ref(m.remote_id)});
        return ImportOutcome(ImportStored{
            store_message(folder.remote_id, request.mime, request.flags, request.keywords, request.received_at, {})});
    }

    // --- CalendarProvider -------------------------------------------------------------------------------------

    ProviderResult<std::vector<RemoteCalendar>> list_calendars(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("list_calendars")) return fail(*e);
        // out.empty() is read while an entry is being built, so it is true for the first calendar
        // found and false for those after it.
        std::vector<RemoteCalendar> out;
        for (const auto& c : collections_)
            if (c.kind == CollectionKind::Calendar)
                out.push_back(RemoteCalendar{ref(c.remote_id), c.name, {}, out.empty(), true, false, std::nullopt});
        return out;
    }

    ProviderResult<ResourceDelta> sync_events(const RemoteRef& calendar, const std::optional<std::string>& checkpoint,
                                              const DateRange&, const CancelToken&) override {
        // The date range is not used, so events are reported whatever their dates. No lock is
        // taken here because sync_resources takes it, and locking a std::mutex twice in one thread
        // is not allowed.
        return sync_resources("sync_events", CollectionKind::Calendar, calendar, checkpoint);
    }

    ProviderResult<std::string> fetch_event(const RemoteRef& event, const CancelToken&) override {
        return fetch_item("fetch_event", CollectionKind::Calendar, event);
    }

    ProviderResult<RemoteRef> write_event(const RemoteRef& collection, std::string_view item,
                                          const std::optional<RemoteRef>& existing, bool send_scheduling_messages,
                                          const CancelToken&) override {
        return write_item("write_event", CollectionKind::Calendar, collection, item, existing,
                          send_scheduling_messages);
    }

    ProviderResult<void> delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                      const CancelToken&) override {
        return delete_item("delete_event", CollectionKind::Calendar, event, send_scheduling_messages);
    }

    ProviderResult<void> respond_to_invitation(const RemoteRef& event, PartStat answer,
                                               const std::optional<std::string>& comment, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("respond_to_invitation", std::span(&event, 1))) return fail(*e);
        // The answer is checked before the event is looked up, so an unsuitable answer to an
        // unknown event gives the protocol error and not NotFound.
        if (answer != PartStat::Accepted && answer != PartStat::Declined && answer != PartStat::Tentative)
            return fail(protocol_error(kFakeChooseAnswer));
        if (!locate_item(CollectionKind::Calendar, event.remote_id).first)
            return fail(ProviderError(ProviderError::NotFound{}));
        // Only the answer is recorded. The body of the event and its sequence number stay the
        // same, so a later sync does not report it as changed.
        answers_.push_back(InvitationAnswer{event, answer, comment});
        return {};
    }

    ProviderResult<std::vector<FreeBusy>> free_busy(std::span<const std::string> attendees, const DateRange&,
                                                    const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("free_busy")) return fail(*e);
        std::vector<FreeBusy> out;
        // Attendees come back in the order asked, each with no busy periods; stored events are not
        // consulted.
        for (const auto& a : attendees) out.push_back(FreeBusy{a, {}});
        return out;
    }

    ProviderResult<std::string> export_event(const RemoteRef& event, const CancelToken&) override {
        return fetch_item("export_event", CollectionKind::Calendar, event);
    }

    ProviderResult<ImportOutcome> import_event(const RemoteRef& collection, std::string_view item, std::string_view uid,
                                               const CancelToken&) override {
        return import_item("import_event", CollectionKind::Calendar, collection, item, uid, kFakeCalendarUidMismatch);
    }

    // --- ContactsProvider -------------------------------------------------------------------------------------

    ProviderResult<std::vector<RemoteAddressBook>> list_address_books(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("list_address_books")) return fail(*e);
        std::vector<RemoteAddressBook> out;
        for (const auto& c : collections_)
            if (c.kind == CollectionKind::AddressBook)
                out.push_back(
                    RemoteAddressBook{ref(c.remote_id), c.name, out.empty(), true, AddressBookKind::Personal});
        return out;
    }

    ProviderResult<ResourceDelta> sync_contacts(const RemoteRef& address_book,
                                                const std::optional<std::string>& checkpoint,
                                                const CancelToken&) override {
        return sync_resources("sync_contacts", CollectionKind::AddressBook, address_book, checkpoint);
    }

    ProviderResult<std::string> fetch_contacts(const RemoteRef& contact, const CancelToken&) override {
        return fetch_item("fetch_contacts", CollectionKind::AddressBook, contact);
    }

    ProviderResult<RemoteRef> write_contact(const RemoteRef& collection, std::string_view item,
                                            const std::optional<RemoteRef>& existing, const CancelToken&) override {
        // The scheduling argument keeps its default of false, so contacts and tasks never meet the
        // scheduling refusal in write_item.
        return write_item("write_contact", CollectionKind::AddressBook, collection, item, existing);
    }

    ProviderResult<void> delete_contact(const RemoteRef& contact, const CancelToken&) override {
        return delete_item("delete_contact", CollectionKind::AddressBook, contact);
    }

    ProviderResult<std::vector<DirectoryEntry>> directory_search(std::string_view query, std::uint32_t limit,
                                                                 const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("directory_search")) return fail(*e);
        std::vector<DirectoryEntry> out;
        // The limit is tested before an entry is added, so 0 returns nothing. Matching is a
        // case-sensitive search in the display name, and entries keep the order in which they were
        // added.
        for (const auto& entry : directory_)
            if (out.size() < limit && entry.display_name.find(query) != std::string::npos) out.push_back(entry);
        return out;
    }

    ProviderResult<std::string> export_contact(const RemoteRef& contact, const CancelToken&) override {
        return fetch_item("export_contact", CollectionKind::AddressBook, contact);
    }

    ProviderResult<ImportOutcome> import_contact(const RemoteRef& collection, std::string_view item,
                                                 std::string_view uid, const CancelToken&) override {
        return import_item("import_contact", CollectionKind::AddressBook, collection, item, uid,
                           kFakeContactUidMismatch);
    }

    // --- TasksProvider ----------------------------------------------------------------------------------------

    ProviderResult<std::vector<RemoteTaskList>> list_task_lists(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("list_task_lists")) return fail(*e);
        std::vector<RemoteTaskList> out;
        for (const auto& c : collections_)
            if (c.kind == CollectionKind::TaskList) out.push_back(RemoteTaskList{ref(c.remote_id), c.name, {}, true});
        return out;
    }

    ProviderResult<TaskDelta> sync_tasks(const RemoteRef& list, const std::optional<std::string>& checkpoint,
                                         const CancelToken&) override {
        // Tasks use the same sync as events and contacts and differ only in the result type. The
        // bodies are moved across below, which is possible because delta is a local result and not
        // the stored data.
        auto delta = sync_resources("sync_tasks", CollectionKind::TaskList, list, checkpoint);
        if (!delta) return std::unexpected(std::move(delta.error()));
        TaskDelta out{{}, {}, std::move(delta->removed), std::move(delta->checkpoint)};
        for (auto& c : delta->created) out.created.push_back(TaskChange{std::move(c.remote), std::move(c.body)});
        for (auto& c : delta->updated) out.updated.push_back(TaskChange{std::move(c.remote), std::move(c.body)});
        return out;
    }

    ProviderResult<std::string> fetch_tasks(const RemoteRef& task, const CancelToken&) override {
        return fetch_item("fetch_tasks", CollectionKind::TaskList, task);
    }

    ProviderResult<ImportOutcome> import_task(const RemoteRef& list, std::string_view item,
                                              const CancelToken&) override {
        // The contract passes no UID for a task, so it is read from the item itself. The local
        // string must outlive the call below, which takes it as a view. Comparing it with the item
        // again would be pointless, so the empty mismatch text turns that check off.
        const auto uid = uid_of(item);
        return import_item("import_task", CollectionKind::TaskList, list, item, uid, {});
    }

    ProviderResult<RemoteRef> write_task(const RemoteRef& list, std::string_view item,
                                         const std::optional<RemoteRef>& existing, const CancelToken&) override {
        return write_item("write_task", CollectionKind::TaskList, list, item, existing);
    }

    ProviderResult<void> delete_task(const RemoteRef& task, const CancelToken&) override {
        return delete_item("delete_task", CollectionKind::TaskList, task);
    }

    // --- MailboxServicesProvider ------------------------------------------------------------------------------

    ProviderResult<OofSettings> get_out_of_office(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("get_out_of_office")) return fail(*e);
        // Until set_out_of_office has succeeded once, this is a default-constructed OofSettings.
        return oof_;
    }
    ProviderResult<void> set_out_of_office(const OofSettings& settings, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("set_out_of_office")) return fail(*e);
        oof_ = settings;
        return {};
    }
    ProviderResult<std::string> get_rules(const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("get_rules")) return fail(*e);
        return rules_;
    }
    ProviderResult<void> set_rules(std::string_view rules, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("set_rules")) return fail(*e);
        // The text is kept as it is, without parsing, and get_rules returns the same text.
        rules_ = std::string(rules);
        return {};
    }
    ProviderResult<MeetLink> create_meet_link(std::string_view, const DateTime&, const CancelToken&) override {
        std::lock_guard lock(mutex_);
        if (auto e = begin("create_meet_link")) return fail(*e);
        return fail(ProviderError(ProviderError::Unsupported{kFakeMeetLinks}));
    }

  private:
    // One event, contact or task. The two numbers work as they do for StoredMessage: created_seq
    // marks when it was stored, changed_seq its latest write.
    struct Item {
        std::string remote_id;
        std::string uid;
        std::string body;
        std::uint64_t created_seq = 0;
        std::uint64_t changed_seq = 0;
    };
    // Remembers a removal, because an erased entry can no longer be found by a sync. The container
    // is the folder or collection the entry left; mail needs it since its tombstones share one
    // list, while a collection keeps its own.
    struct Tombstone {
        std::uint64_t seq;
        std::string container;
        std::string remote_id;
    };
    struct Collection {
        CollectionKind kind;
        std::string remote_id;
        std::string name;
        std::vector<Item> items;
        std::vector<Tombstone> tombstones;
    };

    // Wraps an error so that it converts to any ProviderResult, whatever its value type.
    static std::unexpected<ProviderError> fail(ProviderError error) { return std::unexpected(std::move(error)); }

    // Logs the call, refuses references of another account, then hands out an injected failure.
    template <class... Spans>
    std::optional<ProviderError> begin(std::string_view operation, Spans... refs) {
        // The caller must hold mutex_. Logging comes first, so even a refused call can be counted.
        calls_.emplace_back(operation);
        bool foreign = false;
        ((foreign = foreign || std::any_of(refs.begin(), refs.end(),
                                           [&](const RemoteRef& r) { return r.account_id != options_.account; })),
         ...);
        // Returning here leaves an injected failure in the queue, so it still waits for the next
        // call of that operation with references of the right account.
        if (foreign) return foreign_reference_error();
        for (auto it = injected_.begin(); it != injected_.end(); ++it) {
            if (it->first == operation) {
                // The error is moved out before its entry is erased, and only the first match is
                // used up. The iterator is invalid after the erase, which is harmless because the
                // function returns at once.
                auto error = std::move(it->second);
                injected_.erase(it);
                return error;
            }
        }
        return std::nullopt;
    }

    // A missing text means the beginning and gives 0, while an empty result means the text cannot
    // be read. For the kind "mail", "fake-mail:12" is read digit by digit as 1, then 1 * 10 + 2 =
    // 12. "fake-items:12" is refused because of its prefix, as are "fake-mail:" without digits and
    // "fake-mail:1x".
    std::optional<std::uint64_t> read_checkpoint(std::string_view kind, const std::optional<std::string>& text) const {
        if (!text) return 0;
        const std::string prefix = "fake-" + std::string(kind) + ":";
        if (!text->starts_with(prefix) || text->size() == prefix.size()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : std::string_view(*text).substr(prefix.size())) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    std::string write_checkpoint(std::string_view kind) const {
        // Mail and items share one counter, so a checkpoint can rise although nothing changed in
        // the folder or collection it was made for. The kind in the prefix keeps one from being
        // accepted for the other.
        return "fake-" + std::string(kind) + ":" + std::to_string(seq_);
    }

    // The pointer leads into folders_ and is good only until that vector is changed, and only
    // while the lock is held. The same holds for the other find helpers and their vectors.
    RemoteFolder* find_folder(std::string_view id) {
        for (auto& f : folders_)
            if (f.remote.remote_id == id) return &f;
        return nullptr;
    }
    std::vector<std::string> ids_in(std::string_view folder_id) const {
        std::vector<std::string> ids;
        for (const auto& m : messages_)
            if (m.folder_id == folder_id) ids.push_back(m.remote_id);
        return ids;
    }
    StoredMessage* find_message(std::string_view id) {
        for (auto& m : messages_)
            if (m.remote_id == id) return &m;
        return nullptr;
    }
    const StoredMessage* find_message(std::string_view id) const {
        // Uses the search of the non-const overload, which changes nothing, and hands its result
        // back as const.
        return const_cast<FakeProvider*>(this)->find_message(id);
    }
    std::optional<ProviderError> require_messages(std::span<const RemoteRef> refs) const {
        for (const auto& r : refs)
            if (!find_message(r.remote_id)) return ProviderError(ProviderError::NotFound{});
        return std::nullopt;
    }
    RemoteRef message_ref(const StoredMessage& m) const {
        // The revision follows changed_seq: a message last changed at 7 has revision "r7", so each
        // recorded change gives a new one.
        return ref(m.remote_id, "r" + std::to_string(m.changed_seq));
    }
    MessageSummary summary_of(const StoredMessage& m) const {
        MessageSummary s;
        s.remote = message_ref(m);
        s.folder = ref(m.folder_id);
        s.size = m.mime.size();
        s.received_at = m.received_at;
        s.from = m.from;
        s.subject = m.subject;
        s.flags = m.flags;
        s.keywords = m.keywords;
        return s;
    }
    // Single way into messages_, used by seeding, copies, drafts, sent copies and imports. It does
    // not check the folder, which is the caller's task, and adding to the vector can invalidate
    // pointers from find_message.
    RemoteRef store_message(std::string folder_id, MessageBytes mime, Flags flags, std::vector<std::string> keywords,
                            DateTime received_at, std::string subject) {
        StoredMessage m;
        // Messages and items draw on the same counter, so ids can run m1, i2, m3. A number is not
        // used again after a deletion, so an old reference cannot come to mean another entry.
        m.remote_id = "m" + std::to_string(++next_id_);
        m.folder_id = std::move(folder_id);
        m.mime = std::move(mime);
        m.flags = flags;
        m.keywords = std::move(keywords);
        m.received_at = received_at;
        m.subject = std::move(subject);
        // Both numbers start equal, so a sync sees a new message as created and not also as
        // changed.
        m.created_seq = m.changed_seq = ++seq_;
        messages_.push_back(std::move(m));
        return message_ref(messages_.back());
    }
    void remove_message(const std::string& id) {
        const auto* m = find_message(id);
        if (!m) return;
        // The tombstone is written before the erase because it copies the folder id through m,
        // which is no longer usable afterwards. The id must not be a string inside messages_
        // itself, since the erase below still compares with it.
        mail_tombstones_.push_back(Tombstone{++seq_, m->folder_id, id});
        std::erase_if(messages_, [&](const StoredMessage& x) { return x.remote_id == id; });
    }
    void move_message(const std::string& id, const std::string& target) {
        auto& m = *find_message(id);
        // A move to the folder the message is already in does nothing and takes no sequence
        // number, so syncs do not report it.
        if (m.folder_id == target) return;
        // The old folder gets a tombstone first, while folder_id still names it, and then the
        // message counts as newly created in the target. With seq_ at 10 the tombstone gets 11 and
        // the message 12: one folder's sync reports a removal, the other's a new message with the
        // same id.
        mail_tombstones_.push_back(Tombstone{++seq_, m.folder_id, id});
        m.folder_id = target;
        m.created_seq = m.changed_seq = ++seq_;
    }

    // Goes through the body line by line and returns what follows the first "UID:" at the start of
    // a line. In "BEGIN:VCARD\r\nUID:42\r\n" the first line ends at 12, the search goes on at 13,
    // the trailing \r is dropped, and the result is "42". Both line endings work, as does a last
    // line without one. Without such a line the result is empty.
    static std::string uid_of(std::string_view body) {
        std::size_t pos = 0;
        while (pos < body.size()) {
            auto end = body.find('\n', pos);
            if (end == std::string_view::npos) end = body.size();
            auto line = body.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.starts_with("UID:")) return std::string(line.substr(4));
            pos = end + 1;
        }
        return {};
    }
    // Without a kind any collection with the id matches, which is what seeding uses; contract
    // operations pass the kind they expect.
    Collection* find_collection(std::string_view id, std::optional<CollectionKind> kind = std::nullopt) {
        for (auto& c : collections_)
            if (c.remote_id == id && (!kind || c.kind == *kind)) return &c;
        return nullptr;
    }
    // An item's reference does not name its collection, so all collections of the kind are
    // searched. The two pointers are either both set or both null, so testing one is enough.
    std::pair<Collection*, Item*> locate_item(CollectionKind kind, std::string_view id) {
        for (auto& c : collections_)
            if (c.kind == kind)
                for (auto& i : c.items)
                    if (i.remote_id == id) return {&c, &i};
        return {nullptr, nullptr};
    }
    RemoteRef item_ref(const Item& i) const { return ref(i.remote_id, "e" + std::to_string(i.changed_seq)); }
    // A vCard without a UID is known by the digest of its text.
    static std::string item_uid(CollectionKind kind, std::string_view body) {
        auto uid = uid_of(body);
        // Events and tasks without a UID keep an empty one, and import_item never treats those as
        // duplicates.
        if (uid.empty() && kind == CollectionKind::AddressBook)
            uid = "urn:sha256:" + fingerprint_to_hex(Fingerprint::of(body));
        return uid;
    }
    RemoteRef store_item(Collection& c, std::string body) {
        // The order in the braces matters: initializers in a braced list are evaluated from left
        // to right, so the UID is read from body before body is moved into the item.
        Item item{"i" + std::to_string(++next_id_), item_uid(c.kind, body), std::move(body), 0, 0};
        item.created_seq = item.changed_seq = ++seq_;
        c.items.push_back(std::move(item));
        return item_ref(c.items.back());
    }

    ProviderResult<ResourceDelta> sync_resources(std::string_view op, CollectionKind kind, const RemoteRef& collection,
                                                 const std::optional<std::string>& checkpoint) {
        std::lock_guard lock(mutex_);
        if (auto e = begin(op, std::span(&collection, 1))) return fail(*e);
        // The kind is part of the lookup, so the id of an address book given to an event sync
        // answers NotFound.
        auto* c = find_collection(collection.remote_id, kind);
        if (!c) return fail(ProviderError(ProviderError::NotFound{}));
        auto since = read_checkpoint("items", checkpoint);
        if (!since) return fail(protocol_error(kFakeUnreadableCheckpoint));
        ResourceDelta delta;
        for (const auto& i : c->items) {
            // An item created after the checkpoint is listed only as created, with its latest
            // body, even if it was written again since. One that was already known and then
            // rewritten is listed as updated.
            if (i.created_seq > *since) {
                delta.created.push_back(ResourceChange{item_ref(i), i.uid, i.body});
            } else if (i.changed_seq > *since) {
                delta.updated.push_back(ResourceChange{item_ref(i), i.uid, i.body});
            }
        }
        for (const auto& t : c->tombstones)
            if (t.seq > *since) delta.removed.push_back(t.remote_id);
        delta.checkpoint = write_checkpoint("items");
        // The queued entries are handed over and the queue emptied in one step, so they are
        // reported once. A call that failed further up leaves them for the next sync.
        delta.skipped = std::exchange(skipped_next_, {});
        return delta;
    }

    ProviderResult<std::string> fetch_item(std::string_view op, CollectionKind kind, const RemoteRef& item) {
        std::lock_guard lock(mutex_);
        if (auto e = begin(op, std::span(&item, 1))) return fail(*e);
        auto [c, i] = locate_item(kind, item.remote_id);
        if (!i) return fail(ProviderError(ProviderError::NotFound{}));
        // The body is copied into the result while the lock is held, so the caller's text does not
        // depend on the item staying in place.
        return i->body;
    }

    // `scheduling`: the call asks for scheduling messages, which only a fake built with them sends.
    ProviderResult<RemoteRef> write_item(std::string_view op, CollectionKind kind, const RemoteRef& collection,
                                         std::string_view body, const std::optional<RemoteRef>& existing,
                                         bool scheduling = false) {
        std::lock_guard lock(mutex_);
        if (auto e = begin(op, std::span(&collection, 1),
                           existing ? std::span(&*existing, 1) : std::span<const RemoteRef>()))
            return fail(*e);
        // Refused before the collection is even looked up, so nothing is written when scheduling
        // messages cannot be sent.
        if (scheduling && !options_.scheduling)
            return fail(ProviderError(ProviderError::Unsupported{kFakeScheduling}));
        auto* c = find_collection(collection.remote_id, kind);
        if (!c) return fail(ProviderError(ProviderError::NotFound{}));
        // Without an existing reference the body becomes a new item, even if another item has the
        // same UID; only import_item looks for duplicates.
        if (!existing) return store_item(*c, std::string(body));
        // The item is replaced only if it is in the collection named by the call. An id that
        // belongs to another collection ends in NotFound below, and the revision in the existing
        // reference is not compared.
        for (auto& i : c->items)
            if (i.remote_id == existing->remote_id) {
                i.body = std::string(body);
                // The UID is worked out again with the body, so later imports compare with the
                // text now stored. The item keeps its id and gets a new revision.
                i.uid = item_uid(kind, body);
                i.changed_seq = ++seq_;
                return item_ref(i);
            }
        return fail(ProviderError(ProviderError::NotFound{}));
    }

    ProviderResult<void> delete_item(std::string_view op, CollectionKind kind, const RemoteRef& item,
                                     bool scheduling = false) {
        std::lock_guard lock(mutex_);
        if (auto e = begin(op, std::span(&item, 1))) return fail(*e);
        if (scheduling && !options_.scheduling)
            return fail(ProviderError(ProviderError::Unsupported{kFakeScheduling}));
        auto [c, i] = locate_item(kind, item.remote_id);
        if (!i) return fail(ProviderError(ProviderError::NotFound{}));
        // Written before the erase, while i still points to the item. The erase then compares with
        // the caller's id and not with i, because erasing shifts the items that i points into.
        c->tombstones.push_back(Tombstone{++seq_, c->remote_id, i->remote_id});
        std::erase_if(c->items, [&](const Item& x) { return x.remote_id == item.remote_id; });
        return {};
    }

    // Imports one item at most once for each UID in a collection. The check of the UID comes
    // before the search for duplicates, so a wrong UID is refused even if an item with it exists.
    ProviderResult<ImportOutcome> import_item(std::string_view op, CollectionKind kind, const RemoteRef& collection,
                                              std::string_view body, std::string_view uid,
                                              std::string_view mismatch_text) {
        std::lock_guard lock(mutex_);
        if (auto e = begin(op, std::span(&collection, 1))) return fail(*e);
        auto* c = find_collection(collection.remote_id, kind);
        if (!c) return fail(ProviderError(ProviderError::NotFound{}));
        // An empty text means that the caller has no separate UID to compare, as with tasks.
        if (!mismatch_text.empty() && uid_of(body) != uid) return fail(protocol_error(quillpost::contracts::UserText::verbatim(mismatch_text)));
        // A found duplicate is returned as it is, without taking over the new body. An empty UID
        // matches nothing, so items without one are stored again on each import.
        for (const auto& i : c->items)
            if (!uid.empty() && i.uid == uid) return ImportOutcome(ImportExisting{item_ref(i)});
        return ImportOutcome(ImportStored{store_item(*c, std::string(body))});
    }

    // Being const, this can be read without the lock, as the facet accessors and ref() do.
    const FakeProviderOptions options_;
    // Mutable so that const readers such as calls() and message() can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<RemoteRef> readied_;
    // Searched from the front, so failures for the same operation come out in the order queued,
    // and others may be taken from between them.
    std::deque<std::pair<std::string, ProviderError>> injected_;
    std::vector<SkippedResource> skipped_next_;
    std::vector<RemoteFolder> folders_;
    std::vector<StoredMessage> messages_;  // in the order stored
    // Never shortened, so that a sync from any earlier checkpoint still learns of the removals
    // since then.
    std::vector<Tombstone> mail_tombstones_;
    std::vector<Collection> collections_;
    std::vector<DirectoryEntry> directory_;
    std::vector<Submission> submissions_;
    std::vector<InvitationAnswer> answers_;
    OofSettings oof_;
    std::string rules_;
    // Raised before each use, so the first change gets 1 and the 0 of a missing checkpoint lies
    // below all of them. It must only grow: reusing a number would hide a change from callers
    // whose checkpoint already includes it.
    std::uint64_t seq_ = 0;
    std::uint64_t next_id_ = 0;
};

}  // namespace quillpost::contracts::fakes
