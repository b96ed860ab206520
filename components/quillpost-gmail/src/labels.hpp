#pragma once
// The Gmail label and message requests the operations share: label listing (which refreshes the label-name cache),
// the guarded read of one label, label names to ids, batch label changes, one message, and a folder's message ids.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gmail_provider.hpp"
#include "quillpost/contracts/model/sync_window.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kGmailMaxLabelNames = 100;
inline constexpr std::size_t kGmailMaxLabelNameBytes = 225;
inline constexpr std::size_t kGmailBatchModifyChunk = 1000;

// Every label, in response order; the label-name cache holds them afterwards.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> gmail_list_labels(
    const GmailProvider& provider, const contracts::CancelToken& cancel);
// With `for_change`, only a user label is answered (All Mail and system labels are refused as Unsupported).
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> gmail_get_label(const GmailProvider& provider,
                                                                             const contracts::RemoteRef& folder,
                                                                             bool for_change,
                                                                             const contracts::CancelToken& cancel);
// The ids of the user labels named (by name or id), in order; missing ones are created with `create_missing`, else
// left out.
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> gmail_label_ids_for_names(
    const GmailProvider& provider, std::span<const std::string> names, bool create_missing,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<void> check_gmail_label_name(std::string_view name);
[[nodiscard]] contracts::ProviderResult<void> gmail_batch_modify(const GmailProvider& provider,
                                                                 std::span<const contracts::RemoteRef> messages,
                                                                 std::span<const std::string> add,
                                                                 std::span<const std::string> remove,
                                                                 const contracts::CancelToken& cancel);
// The message resource in the format "metadata" (with the headers the reader needs) or "raw".
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> gmail_get_message(const GmailProvider& provider,
                                                                               std::string_view id,
                                                                               std::string_view format,
                                                                               const contracts::CancelToken& cancel);
// The "metadata" resource, taken from those the provider kept under the mailbox history id `history` (read by the
// caller's step before it) where it holds one; a resource read here is kept under it.
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue> gmail_get_metadata_under(
    const GmailProvider& provider, const std::string& history, const std::string& id,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> gmail_list_message_ids(
    const GmailProvider& provider, const contracts::RemoteRef& folder, std::optional<std::string_view> extra_query,
    const contracts::SyncWindow& window, const contracts::CancelToken& cancel);

// The current Unix time in whole seconds, from the provider's clock.
[[nodiscard]] std::int64_t gmail_unix_now(const GmailProvider& provider);

}  // namespace quillpost::gmail
