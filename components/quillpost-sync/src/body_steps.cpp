/*
 * Plans which message bodies to fetch, checks a message's row around a download, and puts the
 * fetched bytes into the body cache. The public functions work on an open store, run synchronously
 * and hand a store failure back as a SyncError. Single bodies go through store_message_body, and
 * the batch path builds its requests with the same helper, so both treat attachments and bytes
 * that do not parse alike. The two functions that take a semaphore permit give it back once the
 * store has answered, after a failure too.
 */
#include "quillpost/sync/body_steps.hpp"

#include <optional>
#include <variant>

#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace {

using contracts::LocalId;

// Exchange, Graph and Gmail report attachments the MIME alone describes better than their listings; IMAP and POP3
// summaries come from the message header alone, so their messages list no attachment until the body is here.
[[nodiscard]] SyncResult<bool> lists_attachments_from_mime(store::Store& store, LocalId account_id) {
    return from_store(store::read_with(store, [&](sqlite3& db) -> std::expected<bool, store::StoreError> {
        auto kind = store::query_value<bool>(
            db, "SELECT kind IN ('ews','graph','gmail','imap','pop3') FROM accounts WHERE id=?1", {account_id});
        if (!kind) return std::unexpected(store::StoreError(std::move(kind.error())));
        return *kind;
    }));
}

}  // namespace

namespace {

// What the body cache needs of one downloaded message besides its bytes, which `raw` keeps: the body's text and its
// attachments where the MIME lists them, which join the terms the message's headers were indexed with.
[[nodiscard]] store::BodyToCache body_to_cache(const contracts::MessageRow& row, std::span<const std::uint8_t> raw,
                                               bool attachments_from_mime) {
    // The same bytes seen as std::byte for the MIME reader; nothing is copied.
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(raw.data()), raw.size());
    store::BodyToCache request{.message_id = row.id, .expected_remote = row.remote, .body = raw};
    request.body_terms_only = true;
    // Bytes that are no MIME message are still the message as the server holds it: they are stored with an empty
    // search body, and the attachment list stays as the headers gave it. The headers are stored already, so only
    // the text and the attachments are read; a plain text message's without a parse.
    auto body = mime::read_message_body_text(bytes);
    if (!body) {
        request.document.body.clear();
        return request;
    }
    request.document.body = std::move(body->text);
    if (attachments_from_mime) {
        // An envelope with nothing but the attachments goes through build_search_document, so that
        // the names get the form that function gives them; the rest of its result is dropped. The
        // names have to be taken before the list is moved into the request.
        store::MessageEnvelope listed;
        listed.attachments = std::move(body->attachments);
        request.document.attachment_names = store::build_search_document(listed, {}).attachment_names;
        request.attachments = std::move(listed.attachments);
    }
    return request;
}

}  // namespace

// Looks up first whether the account's kind takes attachments from the MIME, then builds the
// request and caches it. The boolean is the cache's own answer passed through, so false is an
// answer and not a failure.
SyncResult<bool> store_message_body(store::Store& store, const contracts::MessageRow& row,
                                    std::span<const std::uint8_t> raw) {
    auto with_attachments = lists_attachments_from_mime(store, row.account_id);
    if (!with_attachments) return std::unexpected(std::move(with_attachments.error()));
    return from_store(store::cache_message_body(store, body_to_cache(row, raw, *with_attachments)));
}

// The result has two levels. An outer error means the batch as a whole failed: the account lookup,
// a row of another account, or the cache call itself. Otherwise the vector holds the cache's
// answers, each of which can be an error of its own, so a caller has to look at both levels.
SyncResult<std::vector<SyncResult<bool>>> store_message_bodies(store::Store& store,
                                                               std::span<const DownloadedBody> bodies) {
    std::vector<SyncResult<bool>> answers;
    // An empty batch ends here with no answers, because front() below needs at least one body.
    if (bodies.empty()) return answers;
    auto with_attachments = lists_attachments_from_mime(store, bodies.front().row.account_id);
    if (!with_attachments) return std::unexpected(std::move(with_attachments.error()));
    // The attachment rule was looked up once, for the first body's account, so it holds only if
    // the whole batch belongs to that account. The check runs before the cache is called: with
    // rows of accounts 4, 4 and 7, the third fails the batch and none of the three is stored.
    for (const auto& body : bodies) {
        if (body.row.account_id != bodies.front().row.account_id) {
            return std::unexpected(SyncError(store::StoreError::invalid(texts::kMessageAccountMismatch)));
        }
    }
    std::vector<store::BodyToCache> requests;
    requests.reserve(bodies.size());
    for (const auto& body : bodies) requests.push_back(body_to_cache(body.row, body.raw, *with_attachments));
    auto stored = store::cache_message_bodies(store, requests);
    if (!stored) return std::unexpected(SyncError(std::move(stored.error())));
    answers.reserve(stored->size());
    for (auto& answer : *stored) answers.push_back(from_store(std::move(answer)));
    return answers;
}

SyncResult<bool> read_download_on_open(store::Store& store, LocalId account_id) {
    auto policy = store::read_mail_download_policy(store, account_id);
    if (!policy) return std::unexpected(SyncError(std::move(policy.error())));
    return policy->download_on_open;
}

// The storage statistics are filled in whether or not there is anything to download. For an
// account that downloads on open, the plan goes back with its batch as initialised, and the store
// is not asked for the next downloads.
SyncResult<OfflineDownloadPlan> plan_offline_download(store::Store& store, LocalId account_id, std::uint32_t batch_size,
                                                      std::int64_t now_unix_seconds) {
    auto statistics = store::read_account_storage_summary(store, account_id);
    if (!statistics) return std::unexpected(SyncError(std::move(statistics.error())));
    auto on_open = read_download_on_open(store, account_id);
    if (!on_open) return std::unexpected(std::move(on_open.error()));
    OfflineDownloadPlan plan{.statistics = *statistics};
    if (*on_open) return plan;
    auto batch = store::next_body_downloads(store, account_id, batch_size, now_unix_seconds);
    if (!batch) return std::unexpected(SyncError(std::move(batch.error())));
    plan.batch = std::move(*batch);
    return plan;
}

SyncResult<std::string> read_folder_path(store::Store& store, LocalId folder_id) {
    auto folder = store::get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(SyncError(std::move(folder.error())));
    return std::move(folder->full_path);
}

// Asks for the count over a list of this one message, so 1 means it is still wanted and 0 that it
// is not. A message taken into a plan earlier can be tested again this way with the current time.
SyncResult<bool> check_offline_download(store::Store& store, LocalId account_id, LocalId message_id,
                                        std::int64_t now_unix_seconds) {
    auto wanted = store::count_wanted_body_downloads(store, account_id, std::span(&message_id, 1), now_unix_seconds);
    if (!wanted) return std::unexpected(SyncError(std::move(wanted.error())));
    return *wanted == 1;
}

// The permit is owned here and held until the body is stored or has failed, so whatever it limits
// stays taken while the bytes are still in use. Unlike store_downloaded_body, this makes no room
// in the cache first.
SyncResult<bool> store_offline_body(store::Store& store, const contracts::MessageRow& row,
                                    std::span<const std::uint8_t> raw, contracts::runtime::SemaphorePermit permit) {
    auto stored = store_message_body(store, row, raw);
    permit.release();
    return stored;
}

SyncResult<void> defer_offline_body(store::Store& store, LocalId message_id, std::uint64_t required_bytes) {
    return from_store(store::defer_message_body(store, message_id, required_bytes));
}

// Hands back the row it checked, so the caller can go on without a second lookup. A row of another
// account gives the same error as a mixed batch in store_message_bodies.
SyncResult<contracts::MessageRow> check_download_account(store::Store& store, LocalId message_id, LocalId account_id) {
    auto row = store::get_message_row(store, message_id);
    if (!row) return std::unexpected(SyncError(std::move(row.error())));
    if (row->account_id != account_id) {
        return std::unexpected(SyncError(store::StoreError::invalid(texts::kMessageAccountMismatch)));
    }
    return std::move(*row);
}

// A failed row lookup stays an error and is not reported as "not cached".
SyncResult<bool> check_body_cached(store::Store& store, LocalId message_id) {
    auto row = store::get_message_row(store, message_id);
    if (!row) return std::unexpected(SyncError(std::move(row.error())));
    return row->body_cached;
}

SyncResult<bool> store_downloaded_body(store::Store& store, const contracts::MessageRow& row,
                                       std::span<const std::uint8_t> raw, contracts::runtime::SemaphorePermit permit) {
    // Both ways out of the lambda lead to the release below, so a failure to make room gives the
    // permit back just as a finished store does.
    auto stored = [&]() -> SyncResult<bool> {
        // Room is made before the body goes in; if that fails, the body is not stored and the
        // caller gets the error.
        if (auto room = store::make_cache_room(store, raw, store::KeptMessage{row.id}); !room) {
            return std::unexpected(SyncError(std::move(room.error())));
        }
        return store_message_body(store, row, raw);
    }();
    permit.release();
    return stored;
}

}  // namespace quillpost::sync
