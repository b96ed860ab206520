#pragma once
// The IMAP provider object: the account and mail facets over one ImapAccount. Operations in contract order.

#include "provider/account.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"

namespace quillpost::imap {

// The capabilities every IMAP account has, before and after a connection check.
[[nodiscard]] contracts::CapabilitySet imap_capabilities();

class ImapProvider final : public contracts::ProviderSkeleton<contracts::MailProvider> {
  public:
    ImapProvider(contracts::LocalId account, const ImapProviderOptions& options)
        : ProviderSkeleton(account, contracts::AccountKind::Imap, imap_capabilities()), account_(account, options) {}

    // AccountProvider
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::AccountSettings> verify_account(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;

    std::optional<std::uint64_t> received_bytes() const override { return account_.received_bytes(); }

    // MailProvider
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_folder(
        const std::optional<contracts::RemoteRef>& parent, std::string_view name,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_role_folder(
        contracts::FolderRole role, std::string_view name, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> rename_folder(const contracts::RemoteRef& folder,
                                                                std::string_view name,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> prepare_folder_rename(
        const contracts::RemoteRef& folder, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> rename_folder_prepared(
        const contracts::RemoteRef& folder, std::string_view name, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::FolderRelocation>> resume_folder_rename(
        const contracts::RemoteRef& folder, std::span<const contracts::RemoteRef> folders,
        std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_folder_permanently(
        const contracts::RemoteRef& folder, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> empty_trash_recursive(const contracts::RemoteRef& folder,
                                                                        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return true; }
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::SyncWindow& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder_bounded(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::BoundedWindow& window, const contracts::CancelToken& cancel) override;
    // A look-up by UIDs costs a command per compact set of them and per mailbox, however many are asked.
    [[nodiscard]] std::size_t lookup_batch_size() const override { return 100'000; }
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::RawMessageSink& deliver,
                                                                     const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> fetch_sized_raw_messages(
        std::span<const contracts::RemoteRef> messages, std::span<const std::uint64_t> sizes,
        const contracts::RawMessageSink& deliver, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::SourceStanding>> check_sources_unchanged(
        std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_partial_message(
        const contracts::RemoteRef& message, std::string_view part_id, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> open_push(
        std::span<const contracts::RemoteRef> folders, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_flags(std::span<const contracts::RemoteRef> messages,
                                                            const contracts::FlagsPatch& patch,
                                                            const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_stored_flags(std::span<const contracts::RemoteRef> messages,
                                                                   const contracts::FlagsPatch& patch,
                                                                   const contracts::CancelToken& cancel) override;
    void disown_stored_flags(std::span<const contracts::RemoteRef> messages) override;
    [[nodiscard]] contracts::ProviderResult<void> prepare_flag_changes(std::span<const contracts::RemoteRef> folders,
                                                                       const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> set_keywords(std::span<const contracts::RemoteRef> messages,
                                                               std::span<const std::string> add,
                                                               std::span<const std::string> remove,
                                                               const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> move_messages(std::span<const contracts::RemoteRef> messages,
                                                                const contracts::RemoteRef& target,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::string> placement_mark(const contracts::RemoteRef& target,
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
    bool send_never_began(const contracts::ProviderError& error) const override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> search_messages(
        const contracts::SearchRequest& request, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> find_by_message_id(
        std::string_view message_id, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<std::vector<contracts::RemoteRef>>> find_by_message_ids(
        std::span<const std::string> message_ids, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageState> fetch_message_states(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_message(
        const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ImportOutcome>> import_messages(
        const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
        const contracts::CancelToken& cancel) override;

  private:
    ImapAccount account_;
};

}  // namespace quillpost::imap
