#pragma once
// The provider of the maker's service (account kind Ruzuvir), spoken to over JMAP. The connection check is the
// only place that reads the session resource; it installs a new JmapConnection that every operation then takes
// through jmap_session (or jmap_writable_session when it changes server data). An operation keeps the connection
// it took to its end, even when a later check replaces it.
//
// A check keeps the previous connection in place until the new one is read: operations running meanwhile, and
// the ones after a check that failed on the network, keep working with it. A check that reaches the server and
// is refused (wrong password, unusable session) removes it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/jmap/collaboration.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

// What the account's DAV collections offer beside JMAP: an address book, a task list (a calendar taking VTODO).
struct JmapDavFindings {
    bool address_book = false;
    bool task_list = false;
};
// Looks through the account's DAV collections with the connection's client, credentials and API URL. The JMAP
// provider does not speak DAV itself: whoever builds it (the provider factory) hands it the DAV client's discovery.
// Called by the connection check, on its thread, with a connection not yet in use.
using JmapDavProbe =
    std::function<contracts::ProviderResult<JmapDavFindings>(const JmapConnection&, const contracts::CancelToken&)>;

struct JmapProviderOptions {
    JmapHttpOptions http;
    // None: contacts and tasks are reported unavailable, as when the probe fails.
    JmapDavProbe dav_probe;
    // None: the contacts and tasks operations answer Unsupported.
    std::shared_ptr<const JmapDavClient> dav_client;
};

class JmapProvider final : public contracts::ProviderSkeleton<contracts::MailProvider, contracts::CalendarProvider,
                                                               contracts::ContactsProvider, contracts::TasksProvider> {
  public:
    JmapProvider(contracts::LocalId account, JmapProviderOptions options);

    std::optional<std::string> server_host(const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::CapabilitySet> capabilities(
        const contracts::CancelToken& cancel) override;

    // The mail facet: reading, synchronisation, changes of existing messages, folder writes, drafts, sending,
    // import, search, the migration listing and push, all against the server.
    //
    // The key of this mail source: the JSON array of the session's API URL and its mail account id, the same for
    // every account of the program that reads that JMAP account at that endpoint.
    [[nodiscard]] contracts::ProviderResult<std::optional<std::string>> source_identity(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_folder(
        const std::optional<contracts::RemoteRef>& parent, std::string_view name,
        const contracts::CancelToken& cancel) override;
    // A mailbox of the user's own account with the role set (RFC 8621 allows a client to set it on create).
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_role_folder(
        contracts::FolderRole role, std::string_view name, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> rename_folder(const contracts::RemoteRef& folder,
                                                                std::string_view name,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                                const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return true; }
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
    // The batch's records in one Email/get per maxObjectsInGet, then their blobs with several downloads in flight.
    [[nodiscard]] contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::RawMessageSink& deliver,
                                                                     const contracts::CancelToken& cancel) override;
    // An email's content never changes under its id: Unchanged while the server still has the id, Gone otherwise.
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
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override;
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
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageState> fetch_message_states(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessagePlacement> fetch_summaries_by_ref(
        const contracts::RemoteRef& message, std::span<const contracts::RemoteRef> folders,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_message(
        const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
        const contracts::CancelToken& cancel) override;
    // The batch's uploads and its checks several at a time, one Email/import for as many as the server takes.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ImportOutcome>> import_messages(
        const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
        const contracts::CancelToken& cancel) override;

    // The calendar facet, for the accounts of the session that have calendars. Reads and synchronisation run
    // beside everything else; the four writes hold connect_lock() from before they take the session to their end.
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
    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::RemoteRef>> store_calendar_object(
        const contracts::RemoteRef& calendar, const contracts::RemoteRef& event, std::string_view item,
        const contracts::CancelToken& cancel) override;

    // The contacts and tasks facets, over the account's DAV collections.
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

    // The current connection; Auth SignInRequired before a check succeeded.
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<const JmapConnection>> session() const;
    // As session(), but a read-only mail account answers Auth PermissionDenied.
    [[nodiscard]] contracts::ProviderResult<std::shared_ptr<const JmapConnection>> writable_session() const;

    // Held for a whole check, and by the operations that look up and then write on the server, so that none of
    // them overlaps another on this account. Always taken before the session's own lock.
    [[nodiscard]] contracts::Mutex& connect_lock() const QUILLPOST_RETURN_CAPABILITY(connect_lock_) {
        return connect_lock_;
    }

  private:
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_locked(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) QUILLPOST_REQUIRES(connect_lock_);

    JmapProviderOptions options_;
    mutable contracts::Mutex connect_lock_;
    mutable contracts::SharedMutex session_lock_;
    std::shared_ptr<const JmapConnection> connection_ QUILLPOST_GUARDED_BY(session_lock_);
    bool contacts_available_ QUILLPOST_GUARDED_BY(session_lock_) = false;
    bool tasks_available_ QUILLPOST_GUARDED_BY(session_lock_) = false;
};

[[nodiscard]] std::shared_ptr<JmapProvider> make_jmap_provider(contracts::LocalId account,
                                                               JmapProviderOptions options = {});

}  // namespace quillpost::jmap
