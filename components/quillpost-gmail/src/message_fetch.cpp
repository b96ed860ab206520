#include "message_fetch.hpp"

#include <algorithm>

#include "labels.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

using contracts::ProviderError;
using contracts::ProviderResult;

std::optional<std::string> gmail_decode_base64url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    auto bytes = contracts::text::decode_base64(standard, contracts::text::Base64Form::Lenient);
    if (bytes && bytes->empty() && !text.empty()) return std::nullopt;
    return bytes;
}

std::string gmail_encode_base64url(std::string_view bytes) {
    std::string text = contracts::text::encode_base64(bytes, contracts::text::Base64Form::Unpadded);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

ProviderResult<contracts::MessageBytes> GmailProvider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                         const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, message); !checked) return std::unexpected(checked.error());
    auto resource = gmail_get_message(*this, message.remote_id, "raw", cancel);
    if (!resource) return std::unexpected(std::move(resource.error()));
    const auto* raw = resource->find("raw");
    if (raw == nullptr || raw->if_string() == nullptr || raw->if_string()->empty()) {
        return std::unexpected(ProviderError::Protocol{texts::kIncompleteResponse});
    }
    auto bytes = gmail_decode_base64url(*raw->if_string());
    if (!bytes) return std::unexpected(ProviderError::Protocol{texts::kInvalidMimeEncoding});
    return contracts::MessageBytes(std::move(*bytes));
}

ProviderResult<std::vector<contracts::SourceStanding>> GmailProvider::check_sources_unchanged(
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken&) {
    for (const auto& message : messages)
        if (auto checked = check_google_ref(*this, message); !checked) return std::unexpected(checked.error());
    return std::vector<contracts::SourceStanding>(messages.size(), contracts::SourceStanding::Unchanged);
}

ProviderResult<contracts::MessageBytes> GmailProvider::fetch_partial_message(const contracts::RemoteRef& message,
                                                                             std::string_view part_id,
                                                                             const contracts::CancelToken& cancel) {
    auto raw = fetch_raw_message(message, cancel);
    if (!raw) return std::unexpected(std::move(raw.error()));
    const std::string selected[] = {std::string(part_id)};
    auto parts = mime::list_mime_attachments(raw->bytes(), selected, kGmailMaxMessageSize);
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->empty()) return std::unexpected(ProviderError::NotFound{});
    return contracts::MessageBytes(std::move(parts->front().bytes));
}

ProviderResult<std::optional<contracts::RemoteRef>> gmail_find_existing_copy(GmailProvider& provider,
                                                                             const contracts::MessageBytes& raw,
                                                                             const contracts::RemoteRef& folder,
                                                                             const contracts::CancelToken& cancel) {
    contracts::MessageState state;
    state.received_at = contracts::DateTime::from_unix(gmail_unix_now(provider));
    auto parsed = mime::parse_mime_message(raw.bytes(), folder, state);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::optional<std::string> extra;
    if (const auto& id = parsed->summary.message_id; id && !id->empty() &&
                                                     std::all_of(id->begin(), id->end(), [](char c) {
                                                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                                (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                                                                c == '.' || c == '@' || c == '_';
                                                     })) {
        extra = "rfc822msgid:" + *id;
    }
    auto ids = gmail_list_message_ids(provider, folder, extra, contracts::SyncWindowAll{}, cancel);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (const auto& id : *ids) {
        const auto candidate = gmail_remote_ref(provider, id);
        auto bytes = provider.fetch_raw_message(candidate, cancel);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (mime::is_gmail_api_received_header(raw.bytes(), bytes->bytes())) return std::optional(candidate);
    }
    return std::optional<contracts::RemoteRef>{};
}

}  // namespace quillpost::gmail
