/*
 * Checks that a prepared message and its envelope agree, adds the recipients the message does not
 * show as a Bcc header, and submits the result to Gmail. The checks parse the message with the
 * same parser used elsewhere and compare addresses in ASCII lower case. All of them run before the
 * draft record is looked up and before any request is made, so a refused message causes no
 * traffic. The lookup must use the prepared bytes, while the request carries the extended ones.
 */
#include "send.hpp"

#include <algorithm>

#include "drafts.hpp"
#include "message_fetch.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// The parser only needs a reference and a server state to fill its summary; none of them is read back here, so
// the state keeps its default arrival time rather than reading the clock.
[[nodiscard]] ProviderResult<contracts::MessageSummary> send_parse_addresses(std::string_view bytes,
                                                                             contracts::LocalId account) {
    const contracts::MessageState state;
    auto parsed =
        mime::parse_mime_message(mime::as_raw(bytes), contracts::RemoteRef{account, "DRAFT", std::nullopt}, state);
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(parsed->summary);
}

// Lets through the bytes 0x20 to 0x7E only. Spaces, commas and brackets still pass; the round trip
// in send_check_recipient deals with those.
bool send_recipient_is_plain(std::string_view recipient) {
    if (recipient.size() > kGmailMaxRecipientBytes) return false;
    return std::ranges::none_of(recipient, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || byte >= 0x80;
    });
}

// The recipient must read back as exactly itself when written between angle brackets in a header: anything the
// header grammar would split, quote or reinterpret is refused rather than sent somewhere unintended.
[[nodiscard]] ProviderResult<void> send_check_recipient(const std::string& recipient, contracts::LocalId account) {
    // Comes first because the recipient is next written into a header line, where a line break
    // would end the line early.
    if (!send_recipient_is_plain(recipient))
        return std::unexpected(contracts::protocol_error(texts::kInvalidRecipient));
    auto parsed = send_parse_addresses("Bcc: <" + recipient + ">\r\n\r\n", account);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->bcc.size() != 1 || parsed->bcc.front().email != recipient) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidRecipient));
    }
    return {};
}

}  // namespace

std::set<std::string> gmail_visible_recipients(const contracts::MessageSummary& summary) {
    std::set<std::string> visible;
    for (const auto* list : {&summary.to, &summary.cc}) {
        for (const auto& address : *list) visible.insert(contracts::text::to_ascii_lower(address.email));
    }
    return visible;
}

std::set<std::string> gmail_envelope_recipients(std::span<const std::string> to) {
    std::set<std::string> recipients;
    for (const auto& address : to) recipients.insert(contracts::text::to_ascii_lower(address));
    return recipients;
}

ProviderResult<std::string> gmail_submission_bytes(const contracts::MessageBytes& prepared,
                                                   const contracts::SmtpEnvelope& envelope,
                                                   contracts::LocalId account) {
    if (envelope.request_delivery_receipt) {
        return std::unexpected(contracts::unsupported(texts::kDeliveryReceiptRequests));
    }
    auto summary = send_parse_addresses(prepared.view(), account);
    if (!summary) return std::unexpected(summary.error());
    // Exactly one From address is required, and it must equal the envelope's sender apart from
    // ASCII case.
    const bool sender_matches =
        summary->from.size() == 1 && contracts::text::iequals_ascii(summary->from.front().email, envelope.from);
    // A Bcc already in the message is refused, since the header added below must be the only one
    // and must follow the envelope.
    if (!sender_matches || !summary->bcc.empty() || envelope.to.empty()) {
        return std::unexpected(contracts::protocol_error(texts::kSubmissionEnvelopeMismatch));
    }
    const auto visible = gmail_visible_recipients(*summary);
    const auto recipients = gmail_envelope_recipients(envelope.to);
    if (!std::ranges::includes(recipients, visible)) {
        return std::unexpected(contracts::protocol_error(texts::kSubmissionRecipientsMismatch));
    }
    std::vector<std::string> blind;
    // Runs over the envelope's own list, not the lower-cased set, so each blind recipient keeps
    // the spelling it was given.
    for (const auto& recipient : envelope.to) {
        if (auto checked = send_check_recipient(recipient, account); !checked) return std::unexpected(checked.error());
        if (!visible.contains(contracts::text::to_ascii_lower(recipient))) blind.push_back("<" + recipient + ">");
    }
    std::string bytes;
    if (!blind.empty()) {
        bytes = "Bcc: ";
        for (std::size_t i = 0; i < blind.size(); ++i) {
            // Folds the header after each comma; the leading space marks the next line as a
            // continuation, so a long list does not make one long line.
            if (i > 0) bytes += ",\r\n ";
            bytes += blind[i];
        }
        bytes += "\r\n";
    }
    // The Bcc line goes in front of the message's first header and thus joins its header section;
    // the prepared bytes themselves stay unchanged.
    bytes += prepared.view();
    // Measured with the Bcc line included, so a message just under the limit can exceed it through
    // its blind recipients.
    if (bytes.size() > kGmailMaxMessageSize) return std::unexpected(ProviderError::TooLarge{kGmailMaxMessageSize});
    return bytes;
}

ProviderResult<contracts::SendReceipt> gmail_send_message(GmailProvider& provider,
                                                          const contracts::MessageBytes& prepared,
                                                          const contracts::SmtpEnvelope& envelope,
                                                          const contracts::CancelToken& cancel) {
    using contracts::JsonValue;
    auto bytes = gmail_submission_bytes(prepared, envelope, provider.account_id());
    if (!bytes) return std::unexpected(bytes.error());
    auto raw = gmail_encode_base64url(*bytes);
    // The encoded copy is all that is needed from here on, so the plain one is given up before the
    // request.
    bytes->clear();
    bytes->shrink_to_fit();
    // The record is named by the bytes as composed: the draft was saved without the blind recipients.
    auto record = provider.state().load_state(gmail_draft_key(prepared.view()));
    if (!record) return std::unexpected(record.error());
    const auto* draft_id = *record ? (*record)->find("draft_id") : nullptr;
    GoogleRequest request;
    request.method = "POST";
    // The draft is sent with the new bytes as its message, because the saved one lacks the Bcc
    // line. With no record, or one without a text id, the message is sent as new.
    if (draft_id != nullptr && draft_id->if_string() != nullptr) {
        request.path = {"drafts", "send"};
        request.body = JsonValue(
            JsonValue::Object{{"id", *draft_id->if_string()}, {"message", JsonValue::Object{{"raw", std::move(raw)}}}});
    } else {
        request.path = {"messages", "send"};
        request.body = JsonValue(JsonValue::Object{{"raw", std::move(raw)}});
    }
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(answer.error());
    const auto* id = answer->find("id");
    // This error comes after the request was answered, so it does not mean that nothing was sent.
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    return contracts::SendReceipt{std::nullopt, gmail_remote_ref(provider, *id->if_string())};
}

}  // namespace quillpost::gmail
