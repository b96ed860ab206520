#pragma once
// The provider object of a Microsoft Graph account (see quillpost/graph/graph_provider.hpp). Its fields never change
// after construction, so every operation may run on any thread while others run.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/graph/graph_provider.hpp"

namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::graph {

// Largest message size the account accepts, per mode.
inline constexpr std::uint64_t kFullAccessMaxMessageSize = 3000000;
inline constexpr std::uint64_t kReadOnlyMaxMessageSize = 104857600;

[[nodiscard]] contracts::CapabilitySet graph_capabilities(bool full_access);

class GraphProvider final : public contracts::ProviderSkeleton<contracts::MailProvider, contracts::CalendarProvider> {
  public:
    // Builds the HTTP client unless one is given; the invalid-response error when it or the base URL cannot be
    // built.
    [[nodiscard]] static contracts::ProviderResult<std::shared_ptr<GraphProvider>> make(
        GraphSignIn sign_in, GraphProviderOptions options, std::shared_ptr<contracts::http::HttpClient> http = nullptr);
    GraphProvider(GraphSignIn sign_in, contracts::Url base, std::shared_ptr<contracts::http::HttpClient> http,
                  GraphProviderOptions options);
    ~GraphProvider() override;

    [[nodiscard]] const contracts::Url& base_url() const noexcept { return base_; }
    [[nodiscard]] const std::string& user_id() const noexcept { return user_id_; }
    [[nodiscard]] bool full_access() const noexcept { return full_access_; }
    [[nodiscard]] OAuthTokenSource& tokens() const noexcept { return *tokens_; }
    [[nodiscard]] contracts::http::HttpClient& http() const noexcept { return *http_; }
    [[nodiscard]] const GraphProviderOptions& options() const noexcept { return options_; }
    // The account's state, present when the sign-in gave one (the full mode's receipts need it).
    [[nodiscard]] GraphStateStore* state_store() const noexcept { return state_store_.get(); }
    // Held across a draft upload or a submission: one of them at a time per provider object, so that a receipt read
    // at the start still holds when the operation writes it.
    [[nodiscard]] contracts::Mutex& submission_lock() const noexcept QUILLPOST_RETURN_CAPABILITY(submission_lock_) {
        return submission_lock_;
    }
    // Held across each $batch: Graph hands up to four requests of one $batch to the mailbox at once, which is all
    // the concurrency a mailbox takes from one application, so one $batch at a time goes to it (the download of
    // one transfer beside the removal of another's sources, say).
    [[nodiscard]] contracts::Mutex& batch_lock() const noexcept QUILLPOST_RETURN_CAPABILITY(batch_lock_) {
        return batch_lock_;
    }
    // The reference names this account and an id of 1 to 4096 bytes; otherwise the invalid-response error.
    [[nodiscard]] contracts::ProviderResult<void> check_reference(const contracts::RemoteRef& ref) const;

    // The Graph id of the default calendar as the last calendar listing found it; none before one ran.
    [[nodiscard]] std::optional<std::string> default_calendar() const;

    // AccountProvider
    // A read-only migration source hands out no calendar facet.
    contracts::CalendarProvider* calendar() override { return full_access_ ? this : nullptr; }
    [[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> check_connection(
        const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
        const contracts::CancelToken& cancel) override;

    // MailProvider, in contract order.
    [[nodiscard]] contracts::ProviderResult<std::optional<std::string>> source_identity(
        const contracts::CancelToken& cancel) override;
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
    [[nodiscard]] contracts::ProviderResult<contracts::InventoryPage> migration_inventory(
        const contracts::RemoteRef& folder, const std::optional<std::string>& cursor,
        const contracts::CancelToken& cancel) override;
    bool syncs_per_folder() const override { return true; }
    [[nodiscard]] contracts::ProviderResult<contracts::MailDelta> sync_folder(
        const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
        const contracts::SyncWindow& window, const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> fetch_summaries(
        const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> reconcile_account(
        std::span<const contracts::RemoteRef> folders, std::span<const std::string> remote_ids,
        const contracts::CancelToken& cancel) override;
    [[nodiscard]] contracts::ProviderResult<contracts::MessageBytes> fetch_raw_message(
        const contracts::RemoteRef& message, const contracts::CancelToken& cancel) override;
    // The $value of each, 20 to a $batch (Graph carries a body that is not JSON as its base64), one batch after the
    // other so that the mailbox's few concurrent requests stay Graph's to schedule. A batch whose answer passes
    // 32 MiB, and a message whose answer does not decode, is read on its own. A throttled, failing or refused step
    // ends the call with its error once the rest of its batch is delivered.
    [[nodiscard]] contracts::ProviderResult<void> fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                                     const contracts::RawMessageSink& deliver,
                                                                     const contracts::CancelToken& cancel) override;
    // A message can change under its id: Unchanged while its changeKey is still the reference's remote_rev (read
    // with $select=id,changeKey, 20 to a $batch), Gone when Graph no longer has the id, Unknown for a changed one or
    // a reference without a key.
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
    // JSON batches of moves or copies (src/placements.cpp).
    [[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> place_on_server(
        std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
        std::span<const std::string> claimed, const contracts::CancelToken& cancel) override;
    // The target's newest messages by createdDateTime, Graph's own clock (src/placements.cpp).
    [[nodiscard]] contracts::ProviderResult<std::string> placement_mark(const contracts::RemoteRef& target,
                                                                        const contracts::CancelToken& cancel) override;
    // A moved message keeps its immutable id: a repeat of a move asks where it is now, and needs no mark.
    [[nodiscard]] bool marks_moves() const override { return false; }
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

    // CalendarProvider, in contract order.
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

  private:
    std::string user_id_;
    contracts::Url base_;
    std::shared_ptr<OAuthTokenSource> tokens_;
    std::shared_ptr<contracts::http::HttpClient> http_;
    GraphProviderOptions options_;
    bool full_access_;
    std::shared_ptr<GraphStateStore> state_store_;
    mutable contracts::Mutex submission_lock_;
    mutable contracts::Mutex batch_lock_;
    mutable contracts::SharedMutex calendar_state_lock_;
    std::optional<std::string> default_calendar_ QUILLPOST_GUARDED_BY(calendar_state_lock_);
};

}  // namespace quillpost::graph
