#include "quillpost/store/mail/search_documents.hpp"

#include <utility>

namespace quillpost::store {

using records::SearchDocument;

std::string join_addresses_for_search(std::span<const contracts::Address> addresses) {
    std::string text;
    bool first = true;
    for (const auto& address : addresses) {
        if (!first) text += ' ';
        first = false;
        text += address.name.value_or("");
        text += ' ';
        text += address.email;
    }
    return text;
}

SearchDocument build_search_document(const MessageEnvelope& envelope, std::string body) {
    SearchDocument document;
    document.subject = envelope.subject;
    document.from_text = join_addresses_for_search(envelope.from);
    document.to_text = join_addresses_for_search(envelope.to);
    document.body = std::move(body);
    for (const auto& attachment : envelope.attachments) {
        if (!attachment.filename) continue;
        if (!document.attachment_names.empty()) document.attachment_names += ' ';
        document.attachment_names += *attachment.filename;
    }
    return document;
}

MessageEnvelope envelope_headers(const contracts::MessageSummary& summary) {
    MessageEnvelope envelope;
    envelope.from = summary.from;
    envelope.to = summary.to;
    envelope.cc = summary.cc;
    envelope.bcc = summary.bcc;
    envelope.reply_to = summary.reply_to;
    envelope.subject = summary.subject;
    envelope.snippet = summary.snippet;
    envelope.attachments = summary.attachments;
    envelope.message_id = summary.message_id;
    envelope.sent_at = summary.sent_at;
    envelope.has_attachments = summary.has_attachments;
    envelope.importance = summary.importance;
    return envelope;
}

}  // namespace quillpost::store
