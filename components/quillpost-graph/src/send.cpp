// Submission of an uploaded draft, with its receipt.
//
// The receipt is pending from just before the send request until Graph accepted it. A pending receipt found later
// means the outcome of that send is unknown. Graph may take a send and turn the draft into its sent copy only
// later, so a draft that still looks like a draft proves nothing: the send is settled by the sent copy in Sent Items
// (found by the message's Message-ID), adopted when it is there and refused with Conflict when it is not. The send
// request is never repeated for the same message.

#include <algorithm>
#include <mutex>
#include <set>

#include "errors.hpp"
#include "graph_provider.hpp"
#include "quillpost/mime/message.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "submission.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

std::optional<bool> draft_flag(const JsonValue& state) {
    const auto* member = state.if_object() != nullptr ? state.find("isDraft") : nullptr;
    if (member == nullptr || member->if_bool() == nullptr) return std::nullopt;
    return *member->if_bool();
}

// The envelope must describe the message: its one sender, and every To and Cc address among the recipients. The
// recipients beyond those are the blind copies, in envelope order, as the envelope writes them.
[[nodiscard]] ProviderResult<JsonValue::Array> blind_copies(const mime::ParsedMessage& parsed,
                                                            const contracts::SmtpEnvelope& envelope) {
    const auto& summary = parsed.summary;
    if (summary.from.size() != 1 || lower_ascii(summary.from.front().email) != lower_ascii(envelope.from)) {
        return std::unexpected(invalid_graph_response());
    }
    if (envelope.to.empty() || has_control_character(envelope.to)) return std::unexpected(invalid_graph_response());
    std::set<std::string> visible;
    for (const auto* list : {&summary.to, &summary.cc}) {
        for (const auto& address : *list) visible.insert(lower_ascii(address.email));
    }
    std::set<std::string> recipients;
    for (const auto& address : envelope.to) recipients.insert(lower_ascii(address));
    for (const auto& address : visible) {
        if (!recipients.contains(address)) return std::unexpected(invalid_graph_response());
    }
    JsonValue::Array bcc;
    for (const auto& address : envelope.to) {
        if (visible.contains(lower_ascii(address))) continue;
        bcc.push_back(
            JsonValue(JsonValue::Object{{"emailAddress", JsonValue(JsonValue::Object{{"address", address}})}}));
    }
    return bcc;
}

}  // namespace

ProviderResult<contracts::SendReceipt> GraphProvider::send_message(const contracts::MessageBytes& mime,
                                                                   const contracts::SmtpEnvelope& envelope,
                                                                   bool save_to_sent,
                                                                   const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (!save_to_sent) return std::unexpected(contracts::unsupported(texts::kSubmissionSavesSentCopy));
    contracts::MutexLock lock(submission_lock());
    GraphStateStore* store = state_store();
    if (store == nullptr) return std::unexpected(invalid_graph_response());

    auto draft_receipt = store->get(draft_receipt_key(mime.view()));
    if (!draft_receipt) return std::unexpected(std::move(draft_receipt.error()));
    if (!*draft_receipt) return std::unexpected(invalid_graph_response());
    auto draft_id = graph_string_field(**draft_receipt, "id");
    if (!draft_id) return std::unexpected(invalid_graph_response());
    auto folder = graph_string_field(**draft_receipt, "folder");
    if (!folder) return std::unexpected(invalid_graph_response());

    const std::string submission_key = submission_receipt_key(mime.view());
    auto submission = store->get(submission_key);
    if (!submission) return std::unexpected(std::move(submission.error()));
    const auto* pending_member =
        *submission && (*submission)->if_object() != nullptr ? (*submission)->find("pending") : nullptr;
    const bool pending =
        pending_member != nullptr && pending_member->if_bool() != nullptr && *pending_member->if_bool();
    if (*submission && !pending) return std::unexpected(ProviderError::Conflict{});
    const JsonValue accepted(JsonValue::Object{{"id", *draft_id}, {"accepted", true}});

    if (pending) {
        // An earlier attempt's outcome is unknown: only its sent copy proves it went.
        auto message_id = graph_internet_message_id(mime.view());
        if (!message_id) return std::unexpected(ProviderError::Conflict{});
        auto listed = graph_messages_with_message_id(*this, "sentitems", *message_id, cancel);
        if (!listed) return std::unexpected(std::move(listed.error()));
        const auto sent_copy = std::ranges::find_if(*listed, [](const ListedCopy& c) { return !c.is_draft; });
        if (sent_copy == listed->end()) return std::unexpected(ProviderError::Conflict{});
        if (auto stored = store->put(submission_key, accepted); !stored)
            return std::unexpected(std::move(stored.error()));
        return contracts::SendReceipt{.message_id = std::string(trim_message_id_brackets(*message_id)),
                                      .remote = contracts::RemoteRef{account_id(), sent_copy->id, std::nullopt}};
    }

    auto state = graph_get_message_state(*this, *draft_id, cancel);
    if (!state) return std::unexpected(std::move(state.error()));
    if (draft_flag(*state) != true) return std::unexpected(ProviderError::Conflict{});

    // Only the addresses and the Message-ID are read from the parse; the server's view is not needed.
    const contracts::MessageState context;
    auto parsed =
        mime::parse_mime_message(mime.bytes(), contracts::RemoteRef{account_id(), *folder, std::nullopt}, context);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    contracts::SendReceipt receipt{.message_id = parsed->summary.message_id,
                                   .remote = contracts::RemoteRef{account_id(), *draft_id, std::nullopt}};

    auto bcc = blind_copies(*parsed, envelope);
    if (!bcc) return std::unexpected(std::move(bcc.error()));
    JsonValue patch(JsonValue::Object{{"bccRecipients", JsonValue(std::move(*bcc))},
                                      {"isDeliveryReceiptRequested", envelope.request_delivery_receipt}});
    auto patched = graph_send_json(*this, "PATCH", {"me", "messages", *draft_id}, patch, std::nullopt, cancel);
    if (!patched) return std::unexpected(std::move(patched.error()));

    const JsonValue pending_value(JsonValue::Object{{"id", *draft_id}, {"pending", true}});
    auto claimed = store->put_if_absent(submission_key, pending_value);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    if (!*claimed) return std::unexpected(ProviderError::Conflict{});
    auto sent =
        graph_send_json(*this, "POST", {"me", "messages", *draft_id, "send"}, std::nullopt, std::nullopt, cancel);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (auto stored = store->put(submission_key, accepted); !stored) return std::unexpected(std::move(stored.error()));
    return receipt;
}

}  // namespace quillpost::graph
