#pragma once
// Messages for the mail store's tests, stored through insert_message on the side connection.

#include <string>

#include "mail_support.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store::testing {

using records::SearchDocument;

struct TestMessage {
    std::string subject = "Subject";
    std::string from_name = "Sender";
    std::string from_email = "sender@example.org";
    std::string body = "body text";
    std::int64_t received = 1'700'000'000;
    std::uint32_t nanos = 0;
    bool seen = false;
    bool flagged = false;
    bool has_attachments = false;
    std::string raw = "raw";
    std::optional<std::string> remote_id;
    std::optional<contracts::LocalId> explicit_id;
};

inline SearchDocument search_document_of(const TestMessage& m) {
    return SearchDocument{m.subject, m.from_name + " " + m.from_email, "to@example.org", m.body, ""};
}

inline std::expected<contracts::LocalId, StoreError> insert_test_message(sqlite3& db, std::int64_t account,
                                                                         std::int64_t folder, const TestMessage& m) {
    MessageProjection projection;
    projection.received_at = contracts::DateTime::from_unix(m.received, m.nanos);
    projection.flags.seen = m.seen;
    projection.flags.flagged = m.flagged;
    projection.raw.assign(m.raw.begin(), m.raw.end());
    projection.fingerprint = contracts::Fingerprint::of(std::string_view(m.raw));
    if (auto held = add_blob_reference(db, projection.fingerprint, projection.raw.size()); !held) {
        return std::unexpected(StoreError(held.error()));
    }
    MessageEnvelope envelope;
    envelope.from = {contracts::Address{m.from_name, m.from_email}};
    envelope.to = {contracts::Address{std::nullopt, "to@example.org"}};
    envelope.subject = m.subject;
    envelope.snippet = m.body.substr(0, 20);
    envelope.has_attachments = m.has_attachments;
    return insert_message(db, contracts::LocalId(folder), contracts::LocalId(account), projection, envelope,
                          search_document_of(m), m.explicit_id,
                          m.remote_id ? std::optional<std::string_view>(*m.remote_id) : std::nullopt);
}

}  // namespace quillpost::store::testing
