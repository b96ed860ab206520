#include "provider/imap_provider.hpp"

#include "folder_actions/folder_changes.hpp"
#include "folder_actions/move_plan.hpp"
#include "mail/content.hpp"
#include "mail/flag_changes.hpp"
#include "mail/folders.hpp"
#include "mail/import.hpp"
#include "mail/inventory.hpp"
#include "mail/mailbox.hpp"
#include "mail/placement.hpp"
#include "mail/server_placement.hpp"
#include "mail/search.hpp"
#include "mail/sync_round.hpp"
#include "provider/connection_check.hpp"
#include "smtp/submission.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderResult;
using contracts::unsupported;

}  // namespace

contracts::CapabilitySet imap_capabilities() {
    contracts::CapabilitySet set;
    set.mail = true;
    set.mail_import = true;
    set.server_search = true;
    set.folder_hierarchy = true;
    set.drafts_on_server = true;
    set.sent_on_server = true;
    return set;
}

std::shared_ptr<contracts::AccountProvider> make_imap_provider(contracts::LocalId account,
                                                               ImapProviderOptions options) {
    return std::make_shared<ImapProvider>(account, options);
}

ProviderResult<contracts::ConnectionCheck> ImapProvider::check_connection(const contracts::Credentials& credentials,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    return imap_check_connection(account_, credentials, settings, cancel);
}

ProviderResult<contracts::AccountSettings> ImapProvider::verify_account(const contracts::Credentials& credentials,
                                                                        const contracts::AccountSettings& settings,
                                                                        const contracts::CancelToken& cancel) {
    return imap_verify_account(account_, credentials, settings, cancel);
}

ProviderResult<std::vector<contracts::RemoteFolder>> ImapProvider::list_folders(const contracts::CancelToken& cancel) {
    return imap_list_folders(account_, cancel);
}

ProviderResult<contracts::RemoteFolder> ImapProvider::create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                                    std::string_view name,
                                                                    const contracts::CancelToken& cancel) {
    return imap_create_folder(account_, parent, name, cancel);
}

ProviderResult<contracts::RemoteFolder> ImapProvider::create_role_folder(contracts::FolderRole role,
                                                                         std::string_view name,
                                                                         const contracts::CancelToken& cancel) {
    return imap_create_role_folder(account_, role, name, cancel);
}

ProviderResult<void> ImapProvider::rename_folder(const contracts::RemoteRef& folder, std::string_view name,
                                                 const contracts::CancelToken& cancel) {
    return imap_rename_folder(account_, folder, name, cancel);
}

ProviderResult<void> ImapProvider::delete_folder(const contracts::RemoteRef& folder,
                                                 const contracts::CancelToken& cancel) {
    return imap_delete_folder(account_, folder, cancel);
}

ProviderResult<contracts::RemoteRef> ImapProvider::prepare_folder_rename(const contracts::RemoteRef& folder,
                                                                         const contracts::CancelToken& cancel) {
    return imap_plan_folder_move(account_, folder, std::nullopt, cancel);
}

ProviderResult<contracts::RemoteRef> ImapProvider::rename_folder_prepared(const contracts::RemoteRef& folder,
                                                                          std::string_view name,
                                                                          const contracts::CancelToken& cancel) {
    return imap_plan_folder_move(account_, folder, name, cancel);
}

ProviderResult<std::optional<contracts::FolderRelocation>> ImapProvider::resume_folder_rename(
    const contracts::RemoteRef& folder, std::span<const contracts::RemoteRef> folders,
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) {
    auto relocation = imap_resume_folder_rename(account_, folder, folders, messages, cancel);
    if (!relocation) return std::unexpected(relocation.error());
    return std::optional<contracts::FolderRelocation>(std::move(*relocation));
}

ProviderResult<void> ImapProvider::delete_folder_permanently(const contracts::RemoteRef& folder,
                                                             const contracts::CancelToken& cancel) {
    return imap_delete_folder_tree(account_, folder, true, cancel);
}

ProviderResult<void> ImapProvider::empty_trash_recursive(const contracts::RemoteRef& folder,
                                                         const contracts::CancelToken& cancel) {
    return imap_delete_folder_tree(account_, folder, false, cancel);
}

ProviderResult<contracts::InventoryPage> ImapProvider::migration_inventory(const contracts::RemoteRef& folder,
                                                                           const std::optional<std::string>& cursor,
                                                                           const contracts::CancelToken& cancel) {
    return imap_migration_inventory(account_, folder, cursor, cancel);
}

ProviderResult<contracts::MailDelta> ImapProvider::sync_folder(const contracts::RemoteRef& folder,
                                                               const std::optional<std::string>& checkpoint,
                                                               const contracts::SyncWindow& window,
                                                               const contracts::CancelToken& cancel) {
    return imap_sync_folder(account_, folder, checkpoint, window, cancel);
}

ProviderResult<contracts::MailDelta> ImapProvider::sync_folder_bounded(const contracts::RemoteRef& folder,
                                                                       const std::optional<std::string>& checkpoint,
                                                                       const contracts::BoundedWindow& window,
                                                                       const contracts::CancelToken& cancel) {
    return imap_sync_folder_round(account_, folder, checkpoint, SyncBound{window.cutoff, window.days}, cancel);
}

ProviderResult<std::vector<contracts::MessageSummary>> ImapProvider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken& cancel) {
    return imap_fetch_summaries(account_, folder, remote_ids, cancel);
}

ProviderResult<contracts::MessageBytes> ImapProvider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                        const contracts::CancelToken& cancel) {
    return imap_fetch_raw_message(account_, message, cancel);
}

ProviderResult<void> ImapProvider::fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                      const contracts::RawMessageSink& deliver,
                                                      const contracts::CancelToken& cancel) {
    return imap_fetch_raw_messages(account_, messages, deliver, cancel);
}

ProviderResult<void> ImapProvider::fetch_sized_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                            std::span<const std::uint64_t> sizes,
                                                            const contracts::RawMessageSink& deliver,
                                                            const contracts::CancelToken& cancel) {
    // A batch of known sizes is an export's, whose folders are readied while its jobs are stored.
    return imap_fetch_raw_messages(account_, messages, deliver, cancel, sizes, true);
}

ProviderResult<std::vector<contracts::SourceStanding>> ImapProvider::check_sources_unchanged(
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) {
    return imap_check_sources_unchanged(account_, messages, cancel);
}

ProviderResult<contracts::MessageBytes> ImapProvider::fetch_partial_message(const contracts::RemoteRef& message,
                                                                            std::string_view part_id,
                                                                            const contracts::CancelToken& cancel) {
    return imap_fetch_partial_message(account_, message, part_id, cancel);
}

ProviderResult<std::unique_ptr<contracts::PushStream>> ImapProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                               const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPush));
}

ProviderResult<void> ImapProvider::set_flags(std::span<const contracts::RemoteRef> messages,
                                             const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    return imap_set_flags(account_, messages, patch, false, cancel);
}

ProviderResult<void> ImapProvider::set_stored_flags(std::span<const contracts::RemoteRef> messages,
                                                    const contracts::FlagsPatch& patch,
                                                    const contracts::CancelToken& cancel) {
    return imap_set_flags(account_, messages, patch, true, cancel);
}

void ImapProvider::disown_stored_flags(std::span<const contracts::RemoteRef> messages) {
    for (const auto& message : messages) {
        if (auto ref = decode_imap_ref(message.remote_id)) account_.forget_own_flag_changes(ref->mailbox);
    }
}

ProviderResult<void> ImapProvider::prepare_flag_changes(std::span<const contracts::RemoteRef> folders,
                                                        const contracts::CancelToken& cancel) {
    return imap_prepare_flag_changes(account_, folders, cancel);
}

ProviderResult<void> ImapProvider::set_keywords(std::span<const contracts::RemoteRef> messages,
                                                std::span<const std::string> add, std::span<const std::string> remove,
                                                const contracts::CancelToken& cancel) {
    return imap_set_keywords(account_, messages, add, remove, cancel);
}

ProviderResult<void> ImapProvider::move_messages(std::span<const contracts::RemoteRef> messages,
                                                 const contracts::RemoteRef& target,
                                                 const contracts::CancelToken& cancel) {
    auto moved = imap_move_messages(account_, messages, target, cancel);
    if (!moved) return std::unexpected(moved.error());
    return {};
}

ProviderResult<std::vector<contracts::ServerPlacement>> ImapProvider::place_on_server(
    std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
    std::span<const std::string> claimed, const contracts::CancelToken& cancel) {
    return imap_place_on_server(account_, messages, target, move, claimed, cancel);
}

ProviderResult<std::string> ImapProvider::placement_mark(const contracts::RemoteRef& target,
                                                         const contracts::CancelToken& cancel) {
    return imap_placement_mark(account_, target, cancel);
}

ProviderResult<void> ImapProvider::copy_messages(std::span<const contracts::RemoteRef> messages,
                                                 const contracts::RemoteRef& target,
                                                 const contracts::CancelToken& cancel) {
    auto copies = imap_copy_messages(account_, messages, target, cancel);
    if (!copies) return std::unexpected(copies.error());
    return {};
}

ProviderResult<void> ImapProvider::delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                   const contracts::CancelToken& cancel) {
    return imap_delete_messages(account_, messages, permanent, cancel);
}

ProviderResult<contracts::RemoteRef> ImapProvider::save_draft(const contracts::RemoteRef& folder,
                                                              const contracts::MessageBytes& mime,
                                                              const std::optional<contracts::RemoteRef>& replaces,
                                                              const contracts::CancelToken& cancel) {
    return imap_save_draft(account_, folder, mime, replaces, cancel);
}

ProviderResult<contracts::SendReceipt> ImapProvider::send_message(const contracts::MessageBytes& mime,
                                                                  const contracts::SmtpEnvelope& envelope,
                                                                  bool save_to_sent,
                                                                  const contracts::CancelToken& cancel) {
    return smtp_send_message(account_, *this, mime, envelope, save_to_sent, cancel);
}

bool ImapProvider::send_never_began(const contracts::ProviderError& error) const {
    return smtp_send_never_began(error);
}

ProviderResult<std::vector<contracts::RemoteRef>> ImapProvider::search_messages(const contracts::SearchRequest& request,
                                                                                const contracts::CancelToken& cancel) {
    return imap_search_messages(account_, request, cancel);
}

ProviderResult<std::vector<contracts::RemoteRef>> ImapProvider::find_by_message_id(std::string_view message_id,
                                                                                 const contracts::CancelToken& cancel) {
    return imap_find_by_message_id(account_, message_id, cancel);
}

ProviderResult<std::vector<std::vector<contracts::RemoteRef>>> ImapProvider::find_by_message_ids(
    std::span<const std::string> message_ids, const contracts::CancelToken& cancel) {
    return imap_find_by_message_ids(account_, message_ids, cancel);
}

ProviderResult<contracts::MessageState> ImapProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                           const contracts::CancelToken& cancel) {
    return imap_fetch_message_states(account_, message, cancel);
}

ProviderResult<contracts::ImportOutcome> ImapProvider::import_message(const contracts::RemoteRef& folder,
                                                                      const contracts::ImportRequest& request,
                                                                      const contracts::CancelToken& cancel) {
    return imap_import_message(account_, folder, request, cancel);
}

ProviderResult<std::vector<contracts::ImportOutcome>> ImapProvider::import_messages(
    const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
    const contracts::CancelToken& cancel) {
    return imap_import_messages(account_, folder, requests, cancel);
}

}  // namespace quillpost::imap
