#pragma once
// The provider object of one Gmail account: its transport, its provider state, the operation lock its
// receipt-guarded writes share, and the label-name cache the message reader takes keywords from.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/gmail/gmail_provider.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {

// The largest message the account takes or hands out in one part (35 MiB).
inline constexpr std::uint64_t kGmailMaxMessageSize = 36700160;
inline constexpr std::string_view kGmailAllMail = "quillpost:all";
inline constexpr std::string_view kGmailAnyLabel = "quillpost:any";

// One holder at a time, waiters served in arrival order. Not re-entrant.
class GmailOperationLock {
  public:
    // A holder that releases the lock when its last copy goes; none when cancelled while waiting.
    [[nodiscard]] std::shared_ptr<void> acquire(const contracts::CancelToken& cancel);

  private:
    void release();

    contracts::Mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ticket_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::uint64_t serving_ QUILLPOST_GUARDED_BY(mutex_) = 0;
    std::set<std::uint64_t> abandoned_ QUILLPOST_GUARDED_BY(mutex_);
};

// Gmail label id -> label name, replaced whole by every label listing.
class GmailLabelCache {
  public:
    [[nodiscard]] contracts::ProviderResult<void> replace(std::map<std::string, std::string> names);
    // Runs `read` under the read lock.
    template <class Read>
    [[nodiscard]] auto read(Read&& read) const
        -> contracts::ProviderResult<decltype(read(std::declval<const std::map<std::string, std::string>&>()))>;

  private:
    mutable contracts::SharedMutex mutex_;
    std::map<std::string, std::string> names_ QUILLPOST_GUARDED_BY(mutex_);
    bool broken_ QUILLPOST_GUARDED_BY(mutex_) = false;
};

// Message resources read in the "metadata" format, each with the mailbox's history id it was read under. Gmail lists
// a message under each of its labels and All Mail, and the synchronisation reads every folder, so a message read for
// the Inbox would be read again for All Mail and each of its labels (20 quota units each time). A kept resource
// stands as it is while the history id stays the one it was read under; once the history moved, only its content
// stands (a Gmail message's headers, size and date never change), with the labels a history record gives.
// Bounded by the bytes of the resources' text: past the bound it starts again empty.
class GmailMetadataCache {
  public:
    static constexpr std::size_t kBudgetBytes = std::size_t{16} << 20U;

    // The resource as it stands under `history`, read under that same history id.
    [[nodiscard]] std::optional<contracts::JsonValue> find(const std::string& history, const std::string& id) const;
    // The resource read under any history id, its labels as they were then.
    [[nodiscard]] std::optional<contracts::JsonValue> find_content(const std::string& id) const;
    void keep(const std::string& history, const std::string& id, const contracts::JsonValue& resource);

  private:
    struct Kept {
        std::string history;
        std::string text;
    };
    [[nodiscard]] std::optional<contracts::JsonValue> parse(const std::string& text) const;

    mutable contracts::Mutex mutex_;
    std::map<std::string, Kept, std::less<>> kept_ QUILLPOST_GUARDED_BY(mutex_);
    std::size_t bytes_ QUILLPOST_GUARDED_BY(mutex_) = 0;
};

// Task UIDs the provider state does not hold yet: Google created the task, but its "task-canonical:" record could not
// be saved. Kept for the provider's life, so that the task is not read under a made-up UID in the meantime, until a
// later save of the record succeeds.
class GoogleTaskLinks {
  public:
    void remember(std::string task_remote_id, std::string uid);
    [[nodiscard]] std::optional<std::string> find(std::string_view task_remote_id) const;
    void forget(std::string_view task_remote_id);

  private:
    mutable contracts::Mutex mutex_;
    std::map<std::string, std::string, std::less<>> links_ QUILLPOST_GUARDED_BY(mutex_);
};

class GmailProvider final : public contracts::ProviderSkeleton<contracts::MailProvider, contracts::CalendarProvider,
                                                               contracts::ContactsProvider, contracts::TasksProvider> {
  public:
    GmailProvider(contracts::LocalId account, std::shared_ptr<GoogleTransport> transport,
                  std::shared_ptr<GoogleProviderStateStore> state, bool tasks_enabled);

    [[nodiscard]] GoogleTransport& transport() const noexcept { return *transport_; }
    [[nodiscard]] GoogleProviderStateStore& state() const noexcept { return *state_; }
    [[nodiscard]] GmailLabelCache& labels() const noexcept { return labels_; }
    [[nodiscard]] GmailMetadataCache& metadata() const noexcept { return metadata_; }
    [[nodiscard]] GoogleTaskLinks& task_links() const noexcept { return task_links_; }
    [[nodiscard]] bool tasks_enabled() const noexcept { return tasks_enabled_; }
    // The operation lock, for the receipt-guarded writes; `Network` when cancelled while waiting.
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<void>> hold_operations(
        const contracts::CancelToken& cancel) const;

    // AccountProvider
    std::optional<std::uint64_t> received_bytes() const override;
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;

    // MailProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_folder(
        const std::optional<contracts::RemoteRef>& parent, std::string_view name,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> rename_folder(const contracts::RemoteRef& folder,
                                                                std::string_view name,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> empty_trash_recursive(const contracts::RemoteRef& folder,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return false; }
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> recent_inbox_preview(
        const contracts::RemoteRef& inbox, std::uint32_t limit, const contracts::SyncWindow& window,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::SyncWindow& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder_bounded(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::BoundedWindow& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> reconcile_account(
        std::span<const contracts::RemoteRef> folders, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    // A message's content never changes under its id, and the removal of a transfer's sources (the Trash label
    // added in one batchModify) passes over one already gone: each is Unchanged, and nothing is asked.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::SourceStanding>> check_sources_unchanged(
        std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_partial_message(
        const contracts::RemoteRef& message, std::string_view part_id, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> open_push(
        std::span<const contracts::RemoteRef> folders, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_flags(std::span<const contracts::RemoteRef> messages,
                                                            const contracts::FlagsPatch& patch,
                                                            const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_keywords(std::span<const contracts::RemoteRef> messages,
                                                               std::span<const std::string> add,
                                                               std::span<const std::string> remove,
                                                               const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> move_messages(std::span<const contracts::RemoteRef> messages,
                                                                const contracts::RemoteRef& target,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> move_messages_from(std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::RemoteRef& source,
                                                                     const contracts::RemoteRef& target,
                                                                     const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> copy_messages(std::span<const contracts::RemoteRef> messages,
                                                                const contracts::RemoteRef& target,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_messages(std::span<const contracts::RemoteRef> messages,
                                                                  bool permanent,
                                                                  const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_drafts(std::span<const contracts::RemoteRef> messages,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_source_message(const contracts::RemoteRef& message,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_source_messages(std::span<const contracts::RemoteRef> messages,
                                                                          const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> save_draft(
        const contracts::RemoteRef& folder, const contracts::MessageBytes& mime,
        const std::optional<contracts::RemoteRef>& replaces, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::SendReceipt> send_message(
        const contracts::MessageBytes& mime, const contracts::SmtpEnvelope& envelope, bool save_to_sent,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> search_messages(
        const contracts::SearchRequest& request, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageState> fetch_message_states(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_message(
        const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
        const contracts::CancelToken& cancel) override;

    // Tasks are served only when the account's grant covers them.
    contracts::TasksProvider* tasks() override;

    // CalendarProvider, in contract order (google_pim_facets.cpp, as are the two below).
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteCalendar>> list_calendars(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> sync_events(
        const contracts::RemoteRef& calendar, const std::optional<std::string>& checkpoint,
        const contracts::DateRange& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_event(const contracts::RemoteRef& event,
                                                                     const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> write_event(
        const contracts::RemoteRef& collection, std::string_view item,
        const std::optional<contracts::RemoteRef>& existing, bool send_scheduling_messages,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_event(const contracts::RemoteRef& event,
                                                               bool send_scheduling_messages,
                                                               const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> respond_to_invitation(const contracts::RemoteRef& event,
                                                                        contracts::PartStat answer,
                                                                        const std::optional<std::string>& comment,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::FreeBusy>> free_busy(
        std::span<const std::string> attendees, const contracts::DateRange& window,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> export_event(const contracts::RemoteRef& event,
                                                                      const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_event(
        const contracts::RemoteRef& collection, std::string_view item, std::string_view uid,
        const contracts::CancelToken& cancel) override;

    // ContactsProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteAddressBook>> list_address_books(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> sync_contacts(
        const contracts::RemoteRef& address_book, const std::optional<std::string>& checkpoint,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_contacts(const contracts::RemoteRef& contact,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> write_contact(
        const contracts::RemoteRef& collection, std::string_view item,
        const std::optional<contracts::RemoteRef>& existing, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_contact(const contracts::RemoteRef& contact,
                                                                 const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::DirectoryEntry>> directory_search(
        std::string_view query, std::uint32_t limit, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> export_contact(const contracts::RemoteRef& contact,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_contact(
        const contracts::RemoteRef& collection, std::string_view item, std::string_view uid,
        const contracts::CancelToken& cancel) override;

    // TasksProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteTaskList>> list_task_lists(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::TaskDelta> sync_tasks(
        const contracts::RemoteRef& list, const std::optional<std::string>& checkpoint,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_tasks(const contracts::RemoteRef& task,
                                                                     const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_task(
        const contracts::RemoteRef& list, std::string_view item, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> write_task(
        const contracts::RemoteRef& list, std::string_view item, const std::optional<contracts::RemoteRef>& existing,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_task(const contracts::RemoteRef& task,
                                                              const contracts::CancelToken& cancel) override;

  private:
    std::shared_ptr<GoogleTransport> transport_;
    std::shared_ptr<GoogleProviderStateStore> state_;
    mutable GmailOperationLock operations_;
    mutable GmailLabelCache labels_;
    mutable GmailMetadataCache metadata_;
    mutable GoogleTaskLinks task_links_;
    bool tasks_enabled_;
};

[[nodiscard]] contracts::CapabilitySet gmail_capabilities(bool tasks_enabled);

// {provider's account, id, no revision}.
[[nodiscard]] contracts::RemoteRef gmail_remote_ref(const GmailProvider& provider, std::string_view id);
// Of this account, with a remote id of 1 to 4096 bytes; else `Protocol` "Invalid Google resource reference".
[[nodiscard]] contracts::ProviderResult<void> check_google_ref(const GmailProvider& provider,
                                                               const contracts::RemoteRef& ref);

template <class Read>
auto GmailLabelCache::read(Read&& read) const
    -> contracts::ProviderResult<decltype(read(std::declval<const std::map<std::string, std::string>&>()))> {
    contracts::ReaderLock lock(mutex_);
    if (broken_) return std::unexpected(contracts::ProviderError::Protocol{texts::kLabelsUnavailable});
    return read(names_);
}

}  // namespace quillpost::gmail
