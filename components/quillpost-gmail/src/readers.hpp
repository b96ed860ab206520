#pragma once
// Gmail resources read into the provider contract's records (a label into a folder, a "metadata" message into a
// summary), and the small JSON helpers the Gmail and Google operations share.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gmail_provider.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

[[nodiscard]] contracts::ProviderResult<contracts::RemoteFolder> gmail_read_label(const GmailProvider& provider,
                                                                                  const contracts::JsonValue& label);
// The summary of a message fetched in the "metadata" format, as listed in `folder`.
[[nodiscard]] contracts::ProviderResult<contracts::MessageSummary> gmail_read_message(
    const GmailProvider& provider, const contracts::JsonValue& message, const contracts::RemoteRef& folder);

// The folders of the labels in order; UNREAD, CHAT and the CATEGORY_ labels give none.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteFolder>> gmail_label_folders(
    const GmailProvider& provider, const std::vector<contracts::JsonValue>& labels);
// One summary per folder (in the order given) whose label the message carries.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::MessageSummary>> gmail_summaries_in_folders(
    const GmailProvider& provider, const contracts::JsonValue& message, std::span<const contracts::RemoteRef> folders);

// Whether the message belongs to the folder by its labels: any message for "quillpost:any"; for "quillpost:all"
// one in neither Trash nor Spam; for SPAM and TRASH one with that label; else one with the label and in neither.
[[nodiscard]] bool gmail_message_has_label(const contracts::JsonValue& message, std::string_view folder);
[[nodiscard]] contracts::Flags gmail_flags_from_labels(const contracts::JsonValue& message);
// What a message's "labelIds" make of it for the store: its flags (the answered and forwarded marks from their two
// labels) and its keywords (the names of its user labels the label cache knows).
struct GmailLabelState {
    contracts::Flags flags;
    std::vector<std::string> keywords;
};
[[nodiscard]] contracts::ProviderResult<GmailLabelState> gmail_label_state(const GmailProvider& provider,
                                                                           const contracts::JsonValue& message);
[[nodiscard]] bool gmail_has_attachment_part(const contracts::JsonValue& part);

// A copy of the member's text, or empty text.
[[nodiscard]] std::string json_str_field(const contracts::JsonValue& value, std::string_view member);
// The "id" of each item, in order; `Protocol` "Incomplete Google response" for an item without one.
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> json_item_ids(
    std::span<const contracts::JsonValue> items);
// The same over the first `count` items at most.
[[nodiscard]] contracts::ProviderResult<std::vector<std::string>> json_take_item_ids(
    std::span<const contracts::JsonValue> items, std::size_t count);

// ["first","second"] as compact JSON.
[[nodiscard]] std::string json_string_pair(std::string_view first, std::string_view second);
// A VCALENDAR around one component of the given content lines.
[[nodiscard]] std::string wrap_in_vcalendar(std::span<const std::string> lines, std::string_view component);
// False only for the program's own People client-data entries.
[[nodiscard]] bool is_foreign_client_data(const contracts::JsonValue& entry);

// The items of an array member, or none.
[[nodiscard]] std::span<const contracts::JsonValue> json_array_member(const contracts::JsonValue& value,
                                                                      std::string_view member);

}  // namespace quillpost::gmail
