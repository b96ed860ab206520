#include "quillpost/contracts/provider/defaults.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::contracts {

namespace {

bool same_item(const RemoteRef& a, const RemoteRef& b) {
    return a.account_id == b.account_id && a.remote_id == b.remote_id;
}

}  // namespace

ProviderError foreign_reference_error() {
    return ProviderError::Auth{AuthReason::PermissionDenied};
}

ProviderResult<MessagePlacement> default_fetch_summaries_by_ref(MailProvider& provider, const RemoteRef& message,
                                                                std::span<const RemoteRef> folders,
                                                                const CancelToken& cancel) {
    // Checked before anything is fetched, so that a foreign reference never reaches the server.
    for (const auto& folder : folders)
        if (folder.account_id != message.account_id) return std::unexpected(foreign_reference_error());

    auto state = provider.fetch_message_states(message, cancel);
    if (!state) return std::unexpected(std::move(state.error()));

    MessagePlacement placement{std::move(*state), {}};
    const std::vector<std::string> one_id{message.remote_id};
    for (const auto& folder : folders) {
        auto summaries = provider.fetch_summaries(folder, one_id, cancel);
        if (!summaries) return std::unexpected(std::move(summaries.error()));
        const bool listed = std::any_of(summaries->begin(), summaries->end(), [&](const MessageSummary& summary) {
            return same_item(summary.remote, message) && same_item(summary.folder, folder);
        });
        const bool kept = std::any_of(placement.folders.begin(), placement.folders.end(),
                                      [&](const RemoteRef& held) { return same_item(held, folder); });
        if (listed && !kept) placement.folders.push_back(folder);
    }
    return placement;
}

// --- AccountProvider --------------------------------------------------------------------------------------------

std::optional<std::string> AccountProvider::server_host(const CancelToken&) {
    return std::nullopt;
}

ProviderResult<AccountSettings> AccountProvider::verify_account(const Credentials& credentials,
                                                                const AccountSettings& settings,
                                                                const CancelToken& cancel) {
    auto check = check_connection(credentials, settings, cancel);
    if (!check) return std::unexpected(std::move(check.error()));
    return settings;
}

// --- MailProvider -----------------------------------------------------------------------------------------------

ProviderResult<std::optional<std::string>> MailProvider::source_identity(const CancelToken&) {
    return std::optional<std::string>();
}

ProviderResult<RemoteRef> MailProvider::prepare_folder_rename(const RemoteRef& folder, const CancelToken&) {
    return folder;
}

// The save or send that needed the folder is refused as it is without one.
ProviderResult<RemoteFolder> MailProvider::create_role_folder(FolderRole, std::string_view, const CancelToken&) {
    return std::unexpected(unsupported(kSynchronizeDraftsFolderFirst));
}

ProviderResult<RemoteRef> MailProvider::rename_folder_prepared(const RemoteRef&, std::string_view, const CancelToken&) {
    return std::unexpected(unsupported(kPreparedFolderRename));
}

ProviderResult<std::optional<FolderRelocation>> MailProvider::resume_folder_rename(const RemoteRef&,
                                                                                   std::span<const RemoteRef>,
                                                                                   std::span<const RemoteRef>,
                                                                                   const CancelToken&) {
    return std::optional<FolderRelocation>();
}

ProviderResult<void> MailProvider::delete_folder_permanently(const RemoteRef&, const CancelToken&) {
    return std::unexpected(unsupported(kPermanentFolderDeletion));
}

ProviderResult<void> MailProvider::empty_trash_recursive(const RemoteRef&, const CancelToken&) {
    return std::unexpected(unsupported(kRecursiveTrashEmptying));
}

ProviderResult<InventoryPage> MailProvider::migration_inventory(const RemoteRef&, const std::optional<std::string>&,
                                                                const CancelToken&) {
    return std::unexpected(unsupported(kMailMigrationInventory));
}

ProviderResult<std::vector<MessageSummary>> MailProvider::recent_inbox_preview(const RemoteRef&, std::uint32_t,
                                                                               const SyncWindow&, const CancelToken&) {
    return std::unexpected(unsupported(kRecentInboxPreview));
}

ProviderResult<MailDelta> MailProvider::sync_folder_bounded(const RemoteRef&, const std::optional<std::string>&,
                                                            const BoundedWindow&, const CancelToken&) {
    return std::unexpected(unsupported(kBoundedMailSynchronization));
}

ProviderResult<std::optional<std::vector<MessageMembership>>> MailProvider::reconcile_account(
    std::span<const RemoteRef>, std::span<const std::string>, const CancelToken&) {
    return std::optional<std::vector<MessageMembership>>();
}

std::size_t MailProvider::lookup_batch_size() const { return kDefaultLookupBatch; }

ProviderResult<void> MailProvider::fetch_raw_messages(std::span<const RemoteRef> messages,
                                                      const RawMessageSink& deliver, const CancelToken& cancel) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto raw = fetch_raw_message(messages[i], cancel);
        if (!raw && raw.error().kind() != ProviderErrorKind::NotFound &&
            raw.error().kind() != ProviderErrorKind::TooLarge) {
            return std::unexpected(std::move(raw.error()));
        }
        deliver(i, std::move(raw));
    }
    return {};
}

ProviderResult<void> MailProvider::fetch_sized_raw_messages(std::span<const RemoteRef> messages,
                                                            std::span<const std::uint64_t>,
                                                            const RawMessageSink& deliver, const CancelToken& cancel) {
    return fetch_raw_messages(messages, deliver, cancel);
}

ProviderResult<std::vector<SourceStanding>> MailProvider::check_sources_unchanged(std::span<const RemoteRef> messages,
                                                                                const CancelToken&) {
    return std::vector<SourceStanding>(messages.size(), SourceStanding::Unknown);
}

ProviderResult<void> MailProvider::move_messages_from(std::span<const RemoteRef> messages, const RemoteRef&,
                                                      const RemoteRef& target, const CancelToken& cancel) {
    return move_messages(messages, target, cancel);
}

ProviderResult<std::vector<ServerPlacement>> MailProvider::place_on_server(std::span<const ServerPlacementRequest>,
                                                                         const RemoteRef&, bool,
                                                                         std::span<const std::string>,
                                                                         const CancelToken&) {
    return std::unexpected(ProviderError(ProviderError::Unsupported{}));
}

ProviderResult<std::string> MailProvider::placement_mark(const RemoteRef&, const CancelToken&) {
    return std::unexpected(ProviderError(ProviderError::Unsupported{}));
}

bool MailProvider::marks_moves() const { return true; }

ProviderResult<void> MailProvider::set_stored_flags(std::span<const RemoteRef> messages, const FlagsPatch& patch,
                                                    const CancelToken& cancel) {
    return set_flags(messages, patch, cancel);
}

ProviderResult<void> MailProvider::prepare_flag_changes(std::span<const RemoteRef>, const CancelToken&) {
    return {};
}

void MailProvider::disown_stored_flags(std::span<const RemoteRef>) {}

ProviderResult<void> MailProvider::delete_drafts(std::span<const RemoteRef> messages, const CancelToken& cancel) {
    return delete_messages(messages, true, cancel);
}

ProviderResult<void> MailProvider::delete_source_message(const RemoteRef& message, const CancelToken& cancel) {
    return delete_messages(std::span<const RemoteRef>(&message, 1), true, cancel);
}

ProviderResult<void> MailProvider::delete_source_messages(std::span<const RemoteRef> messages,
                                                          const CancelToken& cancel) {
    return delete_messages(messages, true, cancel);
}

ProviderResult<std::vector<ImportOutcome>> MailProvider::import_messages(const RemoteRef& folder,
                                                                         std::span<const ImportRequest> requests,
                                                                         const CancelToken& cancel) {
    std::vector<ImportOutcome> outcomes;
    for (const ImportRequest& request : requests) {
        // A repeat looking for its earlier copy never takes one that this call's earlier imports answered.
        ImportRequest claiming;
        if (request.may_exist && !outcomes.empty()) {
            claiming = request;
            for (const ImportOutcome& outcome : outcomes) claiming.claimed.push_back(outcome.remote().remote_id);
        }
        auto imported = import_message(folder, request.may_exist && !outcomes.empty() ? claiming : request, cancel);
        if (!imported) {
            if (outcomes.empty()) return std::unexpected(std::move(imported.error()));
            break;
        }
        outcomes.push_back(std::move(*imported));
    }
    return outcomes;
}

bool MailProvider::send_never_began(const ProviderError&) const {
    return false;
}

ProviderResult<std::vector<RemoteRef>> MailProvider::find_by_message_id(std::string_view, const CancelToken&) {
    return std::vector<RemoteRef>{};
}

ProviderResult<std::vector<std::vector<RemoteRef>>> MailProvider::find_by_message_ids(
    std::span<const std::string> message_ids, const CancelToken& cancel) {
    std::vector<std::vector<RemoteRef>> found;
    for (const auto& message_id : message_ids) {
        auto places = find_by_message_id(message_id, cancel);
        if (!places) return std::unexpected(std::move(places.error()));
        found.push_back(std::move(*places));
    }
    return found;
}

ProviderResult<MessagePlacement> MailProvider::fetch_summaries_by_ref(const RemoteRef& message,
                                                                      std::span<const RemoteRef> folders,
                                                                      const CancelToken& cancel) {
    return default_fetch_summaries_by_ref(*this, message, folders, cancel);
}

// --- CalendarProvider -------------------------------------------------------------------------------------------

ProviderResult<std::optional<RemoteRef>> CalendarProvider::store_calendar_object(const RemoteRef&, const RemoteRef&,
                                                                                 std::string_view, const CancelToken&) {
    return std::optional<RemoteRef>();
}

}  // namespace quillpost::contracts
