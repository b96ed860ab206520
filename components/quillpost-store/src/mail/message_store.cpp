#include "quillpost/store/mail/message_store.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "json_columns.hpp"
#include "mail/message_rows.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/store/messages.hpp"
#include "records/message_records.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

using records::MessageSidecar;
using records::SearchDocument;

using contracts::LocalId;

std::string normalize_thread_subject(std::string_view subject) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(subject.data(), static_cast<int32_t>(subject.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::expected<LocalId, StoreError> insert_message(sqlite3& db, LocalId folder_id, LocalId account_id,
                                                  const MessageProjection& projection, const MessageEnvelope& envelope,
                                                  const SearchDocument& document, std::optional<LocalId> explicit_id,
                                                  std::optional<std::string_view> remote_id) {
    const std::int64_t received_seconds = projection.received_at.unix_seconds();
    auto thread = run_statement(db, "INSERT INTO threads(account_id,subject_norm,newest_at) VALUES(?1,?2,?3)",
                                {account_id, normalize_thread_subject(envelope.subject), received_seconds});
    if (!thread) return std::unexpected(StoreError(std::move(thread.error())));
    auto thread_id = query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
    if (!thread_id) return std::unexpected(StoreError(std::move(thread_id.error())));

    const std::string from = encode_json_column(envelope.from);
    const std::string to = encode_json_column(envelope.to);
    const std::string cc = encode_json_column(envelope.cc);
    const std::string bcc = encode_json_column(envelope.bcc);
    const std::string reply_to = encode_json_column(envelope.reply_to);
    const std::string keywords = encode_json_column(projection.keywords);
    const std::string attachments = encode_json_column(envelope.attachments);
    std::optional<std::int64_t> sent_at;
    if (envelope.sent_at) sent_at = envelope.sent_at->unix_seconds();
    const contracts::Flags& flags = projection.flags;

    auto inserted = run_statement(
        db,
        "INSERT INTO messages(account_id,folder_id,fingerprint,message_id,thread_id,blob_hash,size,received_at,"
        "sent_at,from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,seen,flagged,answered,forwarded,"
        "draft,deleted,junk,importance,keywords_json,has_attachments,attachments_json,body_cached,id) VALUES(?1,?2,"
        "?3,?4,?5,?3,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,1,?27)",
        {account_id,
         folder_id,
         projection.fingerprint,
         envelope.message_id,
         *thread_id,
         static_cast<std::int64_t>(projection.raw.size()),
         received_seconds,
         sent_at,
         from,
         to,
         cc,
         bcc,
         reply_to,
         envelope.subject,
         envelope.snippet,
         flags.seen,
         flags.flagged,
         flags.answered,
         flags.forwarded,
         flags.draft,
         flags.deleted,
         flags.junk,
         contracts::importance_to_column(envelope.importance),
         keywords,
         envelope.has_attachments,
         attachments,
         explicit_id});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    auto new_id = query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
    if (!new_id) return std::unexpected(StoreError(std::move(new_id.error())));
    if (*new_id < 1) return std::unexpected(StoreError::invalid(messages::kPositiveRowId));
    const LocalId id(*new_id);

    const std::string remote = remote_id ? std::string(*remote_id) : id.to_string();
    const std::string sidecar =
        records::serialize_message_sidecar(MessageSidecar{projection.received_at, document, {}, {}, {}});
    auto updated =
        run_statement(db, "UPDATE messages SET remote_id=?1,sidecar_json=?3 WHERE id=?2", {remote, id, sidecar});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    if (auto indexed = insert_search_document(db, id, document); !indexed) return std::unexpected(indexed.error());
    return id;
}

std::expected<void, StoreError> insert_search_document(sqlite3& db, LocalId message_id,
                                                       const SearchDocument& document) {
    auto inserted = run_statement(
        db, "INSERT INTO messages_fts(rowid,subject,from_text,to_text,body,attachment_names) VALUES(?1,?2,?3,?4,?5,?6)",
        {message_id, document.subject, document.from_text, document.to_text, document.body, document.attachment_names});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    auto mapped = run_statement(db, "INSERT INTO messages_fts_map(message_id,fts_rowid) VALUES(?1,?1)", {message_id});
    if (!mapped) return std::unexpected(StoreError(std::move(mapped.error())));
    return {};
}

std::expected<void, StoreError> remove_search_document(sqlite3& db, LocalId message_id,
                                                       const SearchDocument& document) {
    auto removed = run_statement(
        db,
        "INSERT INTO messages_fts(messages_fts,rowid,subject,from_text,to_text,body,"
        "attachment_names) VALUES('delete',?1,?2,?3,?4,?5,?6)",
        {message_id, document.subject, document.from_text, document.to_text, document.body, document.attachment_names});
    if (!removed) return std::unexpected(StoreError(std::move(removed.error())));
    auto unmapped = run_statement(db, "DELETE FROM messages_fts_map WHERE message_id=?1", {message_id});
    if (!unmapped) return std::unexpected(StoreError(std::move(unmapped.error())));
    return {};
}

std::expected<contracts::Message, SqlError> map_message_record_row(const Row& row) {
    auto projected = map_message_row(row);
    if (!projected) return std::unexpected(std::move(projected.error()));
    auto thread = read_local_id(row, "thread_id");
    if (!thread) return std::unexpected(std::move(thread.error()));
    auto blob = read_fingerprint(row, "blob_hash");
    if (!blob) return std::unexpected(std::move(blob.error()));
    auto bcc = records::read_address_list_column(row, "bcc_json");
    if (!bcc) return std::unexpected(std::move(bcc.error()));
    auto reply_to = records::read_address_list_column(row, "reply_to_json");
    if (!reply_to) return std::unexpected(std::move(reply_to.error()));
    auto attachments = read_json_column<std::vector<contracts::AttachmentMeta>>(row, "attachments_json");
    if (!attachments) return std::unexpected(std::move(attachments.error()));
    auto os_state = read_optional_store_enum<contracts::OsIndexState>(row, "os_index_state");
    if (!os_state) return std::unexpected(std::move(os_state.error()));
    auto os_at = read_optional_instant(row, "os_index_at");
    if (!os_at) return std::unexpected(std::move(os_at.error()));

    contracts::MessageRow& p = *projected;
    contracts::Message message;
    message.id = p.id;
    message.account_id = p.account_id;
    message.folder_id = p.folder_id;
    message.remote = std::move(p.remote);
    message.fingerprint = *blob;
    message.message_id = std::move(p.message_id);
    message.thread_id = *thread;
    message.blob_ref = *blob;
    message.size = p.size;
    message.received_at = p.received_at;
    message.sent_at = p.sent_at;
    message.from = std::move(p.from);
    message.to = std::move(p.to);
    message.cc = std::move(p.cc);
    message.bcc = std::move(*bcc);
    message.reply_to = std::move(*reply_to);
    message.subject = std::move(p.subject);
    message.snippet = std::move(p.snippet);
    message.flags = p.flags;
    message.keywords = std::move(p.keywords);
    message.importance = p.importance;
    message.has_attachments = p.has_attachments;
    message.attachments = std::move(*attachments);
    message.body_cached = p.body_cached;
    message.os_index_state = *os_state;
    message.os_index_at = *os_at;
    return message;
}

std::expected<MessageSidecar, StoreError> read_message_sidecar(sqlite3& db, LocalId message_id) {
    auto text =
        query_value<std::optional<std::string>>(db, "SELECT sidecar_json FROM messages WHERE id=?1", {message_id});
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    if (!*text) return MessageSidecar{};
    return records::deserialize_message_sidecar(std::string_view(**text));
}

namespace {

// Decodes one UTF-8 character; none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    text.remove_prefix(length);
    return value;
}

}  // namespace

std::expected<void, StoreError> check_remote_ref(const contracts::RemoteRef& ref, LocalId account_id) {
    const auto refused = std::unexpected(StoreError::invalid(messages::kRemoteRefInvalid));
    if (ref.account_id != account_id) return refused;
    if (ref.remote_id.empty() || ref.remote_id.size() > 4096) return refused;
    std::string_view rest = ref.remote_id;
    while (!rest.empty()) {
        auto code = next_code_point(rest);
        if (!code || *code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) return refused;
    }
    return {};
}

}  // namespace quillpost::store
