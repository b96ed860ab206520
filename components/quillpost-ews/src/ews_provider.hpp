#pragma once
// EwsProvider: the connected state its connection check builds, and the operations of this component that run on
// it: folders and messages, the mailbox services (automatic replies), calendars, contacts and tasks.

#include <map>
#include <span>
#include <vector>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "connection.hpp"
#include "items.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/mailbox_services_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/ews/ews_provider.hpp"

namespace quillpost::ews {

[[nodiscard]] contracts::CapabilitySet ews_capabilities();

// The entries of ResolveNames resolutions: at most `limit` resolutions are looked at, those without a mailbox give
// none.
[[nodiscard]] std::vector<contracts::DirectoryEntry> ews_directory_entries(
    std::span<const EwsElement* const> resolutions, std::uint32_t limit);

class EwsProvider final
    : public contracts::ProviderSkeleton<contracts::MailProvider, contracts::MailboxServicesProvider,
                                         contracts::CalendarProvider, contracts::ContactsProvider,
                                         contracts::TasksProvider> {
  public:
    EwsProvider(contracts::LocalId account, EwsProviderOptions options);

    // The current connection, or Auth "Sign in required" before a check succeeded (and while one runs).
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<const EwsConnection>> ews_session_read() const;

    // Moves or copies the items one request at a time. An item that an earlier call of this provider already
    // moved or copied to the same destination before that call failed is not sent again: its recorded new
    // reference is taken, so that a repeated copy adds no second copy.
    [[nodiscard]] MoveCopyOutcome move_copy_items(std::span<const contracts::RemoteRef> items,
                                                  const contracts::RemoteRef& destination, bool copy,
                                                  const contracts::CancelToken& cancel);

    // AccountProvider.
    std::optional<std::string> server_host(const contracts::CancelToken& cancel) override;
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
    [[nodiscard]] contracts::ProviderResult<void> delete_folder_permanently(
        const contracts::RemoteRef& folder, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> empty_trash_recursive(const contracts::RemoteRef& folder,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return true; }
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
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    // Up to 32 messages in each GetItem of their MIME content.
    [[nodiscard]] contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::RawMessageSink& deliver,
                                                                     const contracts::CancelToken& cancel) override;
    // An item can change under its id: Unchanged while its ChangeKey is still the reference's remote_rev (read by
    // GetItem with the IdOnly shape, many to a request), Gone when the server no longer has the id, Unknown for a
    // changed one or a reference without a key.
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
    [[nodiscard]] contracts::ProviderResult<void> copy_messages(std::span<const contracts::RemoteRef> messages,
                                                                const contracts::RemoteRef& target,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_messages(std::span<const contracts::RemoteRef> messages,
                                                                  bool permanent,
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

    // MailboxServicesProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<contracts::OofSettings> get_out_of_office(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_out_of_office(const contracts::OofSettings& settings,
                                                                    const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> get_rules(const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_rules(std::string_view rules,
                                                            const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MeetLink> create_meet_link(
        std::string_view text, const contracts::DateTime& at, const contracts::CancelToken& cancel) override;

    // CalendarProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteCalendar>> list_calendars(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> sync_events(
        const contracts::RemoteRef& calendar, const std::optional<std::string>& checkpoint,
        const contracts::DateRange& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_event(const contracts::RemoteRef& event,
                                                                     const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> write_event(
        const contracts::RemoteRef& collection, std::string_view item, const std::optional<contracts::RemoteRef>& existing,
        bool send_scheduling_messages, const contracts::CancelToken& cancel) override;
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
        const contracts::RemoteRef& collection, std::string_view item, const std::optional<contracts::RemoteRef>& existing,
        const contracts::CancelToken& cancel) override;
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

    // MoveItem or CopyItem of many ids a request, each new item read back; see server_placement.cpp.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override;

    // The target's newest items by DateTimeCreated; see server_placement.cpp.
    [[nodiscard]] contracts::ProviderResult<std::string> placement_mark(const contracts::RemoteRef& target,
                                                                        const contracts::CancelToken& cancel) override;
    // A moved item keeps its creation time, so the mark tells nothing of a move: a repeat finds its sources by id.
    [[nodiscard]] bool marks_moves() const override { return false; }

  private:
    // The contact's vCard: Exchange's fields laid over the card this system stored on the item.
    [[nodiscard]] contracts::ProviderResult<std::string> read_contact(const EwsConnection& connection,
                                                                      const contracts::RemoteRef& contact,
                                                                      const contracts::CancelToken& cancel);
    // Creates the contact, or updates `existing` field by field and its three dictionaries entry by entry. Runs
    // under creation_mutex_.
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> ews_save_contact(
        const EwsConnection& connection, std::string_view text, const std::optional<contracts::RemoteRef>& existing,
        const contracts::RemoteRef& address_book, const contracts::CancelToken& cancel)
        QUILLPOST_REQUIRES(creation_mutex_);
    // The same for a task; a date the task no longer has is deleted on the item.
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> ews_save_task(
        const EwsConnection& connection, std::string_view text, const std::optional<contracts::RemoteRef>& existing,
        const contracts::RemoteRef& list, const contracts::CancelToken& cancel) QUILLPOST_REQUIRES(creation_mutex_);

    // The master's fields, then its occurrences. Runs under creation_mutex_.
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> update_event(const EwsConnection& connection,
                                                                               const contracts::RemoteRef& existing,
                                                                               std::string_view text,
                                                                               std::string_view uid, bool send,
                                                                               const contracts::CancelToken& cancel)
        QUILLPOST_REQUIRES(creation_mutex_);

    // A plain deletion moves a folder of the mail tree into Deleted Items; a permanent one removes a folder that
    // already lies there.
    [[nodiscard]] contracts::ProviderResult<void> remove_folder(const contracts::RemoteRef& folder, bool permanent,
                                                                const contracts::CancelToken& cancel);

    EwsProviderOptions options_;
    // Held by the operations that create items recognised again by a property (drafts, sends of drafts, imports,
    // appointments, contacts, tasks), so that two of them never both find nothing and both create; appointment,
    // contact and task writes hold it from their first request to their last.
    contracts::Mutex creation_mutex_;
    mutable contracts::SharedMutex connection_mutex_;
    std::shared_ptr<const EwsConnection> connection_ QUILLPOST_GUARDED_BY(connection_mutex_);
    contracts::Mutex moved_mutex_;
    // (destination id, source id, copy) -> the new reference, for items of a call that failed after them.
    std::map<std::tuple<std::string, std::string, bool>, contracts::RemoteRef> moved_
        QUILLPOST_GUARDED_BY(moved_mutex_);
    // Appointment masters this provider updated in a write whose occurrence step then failed: (item id, the
    // ChangeKey the caller held) -> the ChangeKey the update gave. The caller's retry holds the old key; the master
    // was changed by that very write, so the retry goes on from the new key instead of meeting Conflict for ever.
    std::map<std::pair<std::string, std::string>, std::string> updated_masters_ QUILLPOST_GUARDED_BY(creation_mutex_);
};

}  // namespace quillpost::ews
