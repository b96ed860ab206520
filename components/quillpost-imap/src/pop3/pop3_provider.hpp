/*
 * Fits a POP3 account into the MailProvider contract. An override hands over to a free function
 * that gets this object and reaches configuration, network, clock and limits through it, or
 * answers from local data, or refuses with an unsupported error. A configuration has to be stored
 * before mail can be read or sent; until then pop3_connect and the other users of read_config fail
 * with the sign-in error.
 */
#pragma once
// The POP3 provider object: a maildrop read into one Inbox, sending through SMTP. Every network operation opens
// its own connection and ends it; the only state shared between operations is the configuration that the last
// successful connection check stored. Operations in contract order.

#include <optional>
#include <utility>

#include "connection/mail_network.hpp"
#include "connection/trust_roots.hpp"
#include "pop3/session.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/imap/pop3_provider.hpp"

namespace quillpost::imap {

// The remote id of the one folder. list_folders hands it out, migration_inventory accepts no
// other, and it is written into migration cursors, so a new value turns earlier folder references
// into NotFound there and earlier cursors into Conflict.
inline constexpr std::string_view kPop3Inbox = "INBOX";

// The capabilities of every POP3 account.
[[nodiscard]] contracts::CapabilitySet pop3_capabilities();

// config_ is the one member replaced after construction: store_config swaps it and read_config
// copies it out. An operation therefore works to its end on the copy it took, even if another
// check stores a new configuration meanwhile.
class Pop3Provider final : public contracts::ProviderSkeleton<contracts::MailProvider> {
  public:
    // Copies the options, but a clock they point to is held by reference and must outlive the
    // provider.
    Pop3Provider(contracts::LocalId account, const Pop3ProviderOptions& options);

    [[nodiscard]] const MailNetwork& mail_network() const noexcept { return network_; }
    // These apply to POP3 sessions; sending takes options().smtp_limits instead.
    [[nodiscard]] const Pop3TimeLimits& limits() const noexcept { return options_.limits; }
    [[nodiscard]] const Pop3ProviderOptions& options() const noexcept { return options_; }
    // Wall time: the arrival date of last resort for messages whose headers give none, and the
    // base of the day cutoff in sync_folder.
    [[nodiscard]] contracts::DateTime now() const;
    // Wall time for stamps, monotonic time for every time limit of the account's connections.
    [[nodiscard]] const contracts::Clock& clock() const noexcept { return clock_; }
    // A copy of the stored configuration, taken under the read lock; Auth "Sign in required" when none is stored.
    [[nodiscard]] contracts::ProviderResult<Pop3Config> read_config() const;
    // Takes the configuration by value and moves it in, replacing the previous one as a whole.
    void store_config(Pop3Config config) { config_.store(std::move(config)); }
    // A signed-in session from the stored configuration.
    [[nodiscard]] contracts::ProviderResult<Pop3Session> pop3_connect(const contracts::CancelToken& cancel) const;

    // AccountProvider
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::AccountSettings> verify_account(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;

    // MailProvider
    [[nodiscard]] contracts::ProviderResult<std::optional<std::string>> source_identity(
        const contracts::CancelToken& cancel) override;
    // Needs neither a connection nor a stored configuration, because the single Inbox is fixed.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> list_folders(
        const contracts::CancelToken& cancel) override;
    // This and the next two refuse without looking at their arguments: a POP3 maildrop has no
    // folders to manage.
    [[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> create_folder(
        const std::optional<contracts::RemoteRef>& parent, std::string_view name,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> rename_folder(const contracts::RemoteRef& folder,
                                                                std::string_view name,
                                                                const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<void> delete_folder(const contracts::RemoteRef& folder,
                                                                const contracts::CancelToken& cancel) override;
    // Pages follow the sort order of the unique ids. A cursor fits only the listing it was made
    // from; a changed maildrop gives Conflict.
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return false; }
    // A window in days is turned into a cutoff with this provider's clock; zero days is an error.
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::SyncWindow& window, const contracts::CancelToken& cancel) override;
    // Takes days and cutoff as the caller fixed them, so repeated calls with one window keep the
    // same cutoff.
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder_bounded(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::BoundedWindow& window, const contracts::CancelToken& cancel) override;
    // Results follow the order of remote_ids, but ids that have left the maildrop are skipped, so
    // match them by id and not by position. More than kPop3SummaryPage ids in one call is an
    // error.
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    // Fails rather than return bytes whose count differs from the size in the server's listing.
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_partial_message(
        const contracts::RemoteRef& message, std::string_view part_id, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::unique_ptr<contracts::PushStream>> open_push(
        std::span<const contracts::RemoteRef> folders, const contracts::CancelToken& cancel) override;
    // Success means that the references are acceptable, not that anything was written: the patch
    // is neither stored nor sent.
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
    // Goes out through SMTP with the stored outgoing endpoint and the same password credentials as
    // reading.
    [[nodiscard]] contracts::ProviderResult<contracts::SendReceipt> send_message(
        const contracts::MessageBytes& mime, const contracts::SmtpEnvelope& envelope, bool save_to_sent,
        const contracts::CancelToken& cancel) override;
    bool send_never_began(const contracts::ProviderError& error) const override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> search_messages(
        const contracts::SearchRequest& request, const contracts::CancelToken& cancel) override;
    // Downloads the whole message, so a call costs as much as fetch_raw_message.
    [[nodiscard]] contracts::ProviderResult<contracts::MessageState> fetch_message_states(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> import_message(
        const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
        const contracts::CancelToken& cancel) override;

  private:
    Pop3ProviderOptions options_;
    // Built once from the trust anchors, lookup and connect_to of the options, then used for each
    // session that pop3_connect opens.
    MailNetwork network_;
    // Not owned: either the clock from the options or the system clock.
    contracts::Clock& clock_;
    // Holds nothing until store_config is called. It carries the credentials and both endpoints,
    // incoming for POP3 and outgoing for SMTP.
    contracts::StoredSignIn<Pop3Config> config_;
};

}  // namespace quillpost::imap
