#pragma once
// The provider of the Local Folders account, whose mail, calendars and address books live only in the store: the
// store is its server. It answers the provider contract so that code written against it (the background jobs that
// copy and move items between accounts) treats the local account like any other.
//
// How it is built: at start-up the core calls open_local_provider with its store handle, which creates the local
// account on first use (with its six role folders, a calendar and an address book) and keeps its id; anyone who
// already knows that id builds a LocalProvider directly, which touches nothing. The provider holds only the store
// handle, the account id and the clock: it keeps no cache and no connection, and copies of it work independently.
//
// Every operation runs synchronously on the caller's thread (the blocking pool): it refuses a reference of another
// account first, then runs the store's operations, mapping their failures (a busy database is Throttled, so
// that callers try again; other storage failures are Protocol "Local storage operation failed").
//
// Checkpoints are snapshots: a step digests every item of the collection, compares the digests with the snapshot
// the checkpoint names (kept in settings rows under "local-mail-", "local-cal-" and "local-ab-"), stores the new
// snapshot and names it by its SHA-256. The last two checkpoints of a collection stay usable; any other answers
// Conflict. A collection is read in one read transaction, so an item written meanwhile is reported once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::local {

// What the local account can do; stored in its row when it is created and answered by capabilities() and
// check_connection().
[[nodiscard]] contracts::CapabilitySet local_capabilities();

class LocalProvider final : public contracts::ProviderSkeleton<contracts::MailProvider, contracts::CalendarProvider,
                                                               contracts::ContactsProvider> {
  public:
    // For the local account `account_id` of `store`. `clock` stamps saved drafts and sets the mail window's
    // cut-off; it must outlive the provider.
    LocalProvider(std::shared_ptr<store::Store> store, contracts::LocalId account_id, const contracts::Clock& clock);

    // --- AccountProvider ---
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;

    // --- MailProvider ---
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
    bool syncs_per_folder() const override { return true; }
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::SyncWindow& window, const contracts::CancelToken& cancel) override;
    // Ids that name no message of the folder are left out.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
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
    // 1 to 256 messages, all or none; a move keeps a message's reference.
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
    // The first imports of a batch (none may exist already) in one transaction; others one by one.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ImportOutcome>> import_messages(
        const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
        const contracts::CancelToken& cancel) override;

    // --- CalendarProvider ---
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteCalendar>> list_calendars(
        const contracts::CancelToken& cancel) override;
    // Events that overlap the window and every recurring event; a checkpoint belongs to its calendar and window.
    [[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> sync_events(
        const contracts::RemoteRef& calendar, const std::optional<std::string>& checkpoint,
        const contracts::DateRange& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_event(const contracts::RemoteRef& event,
                                                                     const contracts::CancelToken& cancel) override;
    // A text whose UID (and recurrence identity) the calendar holds replaces that event.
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

    // --- ContactsProvider ---
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteAddressBook>> list_address_books(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> sync_contacts(
        const contracts::RemoteRef& address_book, const std::optional<std::string>& checkpoint,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> fetch_contacts(const contracts::RemoteRef& contact,
                                                                        const contracts::CancelToken& cancel) override;
    // A card whose UID the address book holds replaces that contact. The stored text is the card written anew.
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

  private:
    std::shared_ptr<store::Store> store_;
    const contracts::Clock* clock_;
};

// Makes sure the local account exists and builds its provider; fails only when the store does.
[[nodiscard]] std::expected<std::unique_ptr<LocalProvider>, contracts::ProviderError> open_local_provider(
    std::shared_ptr<store::Store> store, const contracts::Clock& clock);

}  // namespace quillpost::local
