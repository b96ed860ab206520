/*
 * Turns stored messages into the summaries handed to callers and reduces a summary to a digest
 * that shows whether any of it changed. A folder sync builds a summary here and then digests that
 * same summary, so what is normalised while building also steadies the digest. The digest passes
 * through a record type private to this code, whose field list fixes the JSON that is hashed.
 * Message lookup by reference turns store errors into provider errors for the readers of message
 * content.
 */
#include "mail/message_records.hpp"

#include <algorithm>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "snapshots.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

namespace {

// The JSON form of a summary, fields in the summary's order.
struct SummaryRecord {
    contracts::RemoteRef remote;
    contracts::RemoteRef folder;
    std::optional<std::string> message_id;
    std::optional<std::string> thread_id;
    std::uint64_t size = 0;
    contracts::DateTime received_at;
    std::optional<contracts::DateTime> sent_at;
    std::vector<contracts::Address> from;
    std::vector<contracts::Address> to;
    std::vector<contracts::Address> cc;
    std::vector<contracts::Address> bcc;
    std::vector<contracts::Address> reply_to;
    std::string subject;
    std::string snippet;
    contracts::Flags flags;
    std::vector<std::string> keywords;
    contracts::Importance importance = contracts::Importance::Normal;
    bool has_attachments = false;
    std::vector<contracts::AttachmentMeta> attachments;
};
// This list decides what the digest covers. Adding, dropping or reordering a field alters the
// digests, so messages in already stored snapshots would show up as changed at the next sync.
QUILLPOST_RECORD(SummaryRecord, (remote, folder, message_id, thread_id, size, received_at, sent_at, from, to, cc, bcc,
                                 reply_to, subject, snippet, flags, keywords, importance, has_attachments, attachments))

}  // namespace

contracts::MessageSummary summary_from_message(const contracts::Message& message, const contracts::RemoteRef& folder) {
    contracts::MessageSummary summary;
    summary.remote = message.remote;
    summary.folder = folder;
    summary.message_id = message.message_id;
    summary.thread_id = message.thread_id.to_string();
    summary.size = message.size;
    summary.received_at = message.received_at;
    summary.sent_at = message.sent_at;
    summary.from = message.from;
    summary.to = message.to;
    summary.cc = message.cc;
    summary.bcc = message.bcc;
    summary.reply_to = message.reply_to;
    summary.subject = message.subject;
    summary.snippet = message.snippet;
    summary.flags = message.flags;
    summary.keywords = message.keywords;
    // Sorting keeps the digest independent of stored keyword order: "b, a" and "a, b" give the
    // same summary and therefore no change.
    std::sort(summary.keywords.begin(), summary.keywords.end());
    summary.importance = message.importance;
    summary.has_attachments = message.has_attachments;
    summary.attachments = message.attachments;
    return summary;
}

std::string summary_digest(const contracts::MessageSummary& s) {
    // The values are matched to SummaryRecord by position. Neighbours of one type, such as from,
    // to, cc and bcc, could be swapped without a compile error, so keep this order equal to the
    // declaration.
    return record_digest(SummaryRecord{s.remote, s.folder, s.message_id, s.thread_id, s.size, s.received_at, s.sent_at,
                                       s.from, s.to, s.cc, s.bcc, s.reply_to, s.subject, s.snippet, s.flags, s.keywords,
                                       s.importance, s.has_attachments, s.attachments});
}

std::expected<contracts::Message, contracts::ProviderError> find_message(store::Store& store,
                                                                         const contracts::RemoteRef& ref) {
    // Account and remote id alone select the message; a revision in the reference is not compared.
    auto message = store::get_message_by_remote_id(store, ref.account_id, ref.remote_id);
    if (!message) return store_failure(message.error());
    return std::move(*message);
}

}  // namespace quillpost::local
