#include "lib/provider.hpp"

#include "lib/connection_check.hpp"
#include "mail/content.hpp"
#include "mail/folders.hpp"
#include "mail/sync_round.hpp"
#include "smtp/submission.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError unsupported(std::string_view what) { return ProviderError::Unsupported{std::string(what)}; }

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

contracts::AccountKind ImapProvider::account_kind() const { return contracts::AccountKind::Imap; }

std::optional<std::uint64_t> ImapProvider::received_bytes() const { return std::nullopt; }

ProviderResult<contracts::ConnectionCheck> ImapProvider::check_connection(const contracts::Credentials& credentials,
                                                                          const contracts::AccountSettings& settings,
                                                                          const contracts::CancelToken& cancel) {
    return imap_check_connection(account_, credentials, settings, cancel);
}

ProviderResult<contracts::CapabilitySet> ImapProvider::capabilities(const contracts::CancelToken&) {
    return imap_capabilities();
}

ProviderResult<std::vector<contracts::RemoteFolder>> ImapProvider::list_folders(const contracts::CancelToken& cancel) {
    return imap_list_folders(account_, cancel);
}

ProviderResult<contracts::RemoteFolder> ImapProvider::create_folder(const std::optional<contracts::RemoteRef>& parent,
                                                                    std::string_view name,
                                                                    const contracts::CancelToken& cancel) {
    return imap_create_folder(account_, parent, name, cancel);
}

ProviderResult<void> ImapProvider::rename_folder(const contracts::RemoteRef&, std::string_view,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kFolderRename));
}

ProviderResult<void> ImapProvider::delete_folder(const contracts::RemoteRef&, const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kFolderDeletion));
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

ProviderResult<contracts::MessageBytes> ImapProvider::fetch_partial_message(const contracts::RemoteRef& message,
                                                                            std::string_view part_id,
                                                                            const contracts::CancelToken& cancel) {
    return imap_fetch_partial_message(account_, message, part_id, cancel);
}

ProviderResult<std::unique_ptr<contracts::PushStream>> ImapProvider::open_push(std::span<const contracts::RemoteRef>,
                                                                              const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kPush));
}

ProviderResult<void> ImapProvider::set_flags(std::span<const contracts::RemoteRef>, const contracts::FlagsPatch&,
                                             const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kFlagChanges));
}

ProviderResult<void> ImapProvider::set_keywords(std::span<const contracts::RemoteRef>, std::span<const std::string>,
                                                std::span<const std::string>, const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kKeywordChanges));
}

ProviderResult<void> ImapProvider::move_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kMessageMoves));
}

ProviderResult<void> ImapProvider::copy_messages(std::span<const contracts::RemoteRef>, const contracts::RemoteRef&,
                                                 const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kMessageCopies));
}

ProviderResult<void> ImapProvider::delete_messages(std::span<const contracts::RemoteRef>, bool,
                                                   const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kMessageDeletion));
}

ProviderResult<contracts::RemoteRef> ImapProvider::save_draft(const contracts::RemoteRef&,
                                                              const contracts::MessageBytes&,
                                                              const std::optional<contracts::RemoteRef>&,
                                                              const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kDraftSaving));
}

ProviderResult<contracts::SendReceipt> ImapProvider::send_message(const contracts::MessageBytes& mime,
                                                                  const contracts::SmtpEnvelope& envelope,
                                                                  bool save_to_sent,
                                                                  const contracts::CancelToken& cancel) {
    return smtp_send_message(account_, *this, mime, envelope, save_to_sent, cancel);
}

ProviderResult<std::vector<contracts::RemoteRef>> ImapProvider::search_messages(const contracts::SearchRequest&,
                                                                               const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kServerSearch));
}

ProviderResult<contracts::MessageState> ImapProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                           const contracts::CancelToken& cancel) {
    return imap_fetch_message_states(account_, message, cancel);
}

ProviderResult<contracts::ImportOutcome> ImapProvider::import_message(const contracts::RemoteRef&,
                                                                      const contracts::ImportRequest&,
                                                                      const contracts::CancelToken&) {
    return std::unexpected(unsupported(texts::kMessageImport));
}

}  // namespace quillpost::imap
