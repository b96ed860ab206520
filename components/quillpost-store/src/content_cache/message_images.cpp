/*
 * Stores and lists images that belong to one exact version of a message body. Callers name the
 * body by its hash, and both paths first check in their own transaction or snapshot that this body
 * is still the cached one. Storing stages the bytes in a reservation before the write transaction,
 * adopts them inside it together with the new row, and marks the reservation consumed after the
 * commit.
 */
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/content_cache/message_images.hpp"

#include <array>

#include "content_cache/cache_reservation.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

namespace {

// Matched exactly, so "image/PNG" or a type with parameters after it is refused.
constexpr std::array<std::string_view, 4> kImageTypes = {"image/png", "image/gif", "image/jpeg", "image/webp"};

struct BodyState {
    std::int64_t account_id = 0;
    std::int64_t folder_id = 0;
    std::optional<Bytes> blob_hash;
    bool body_cached = false;
};

// A NULL column equals nothing. The size has to be compared first, because std::equal walks the
// length of the column and would read past the end of a shorter address.
bool equals(const std::optional<Bytes>& column, const contracts::Fingerprint& address) {
    return column && column->size() == address.bytes.size() &&
           std::equal(column->begin(), column->end(), address.bytes.begin());
}

}  // namespace

// Takes the open database so that the check and the caller's later reads or writes see the same
// state. Returns the account id first and the folder id second.
std::expected<std::pair<LocalId, LocalId>, StoreError> check_message_body_for_images(
    sqlite3& db, LocalId message_id, const contracts::Fingerprint& body_hash) {
    auto row = query_optional_row(
        query_first_row(db, "SELECT account_id,folder_id,blob_hash,body_cached FROM messages WHERE id=?1", {message_id},
                        [](const Row& r) -> std::expected<BodyState, SqlError> {
                            auto account = r.get<std::int64_t>(0);
                            if (!account) return std::unexpected(std::move(account.error()));
                            auto folder = r.get<std::int64_t>(1);
                            if (!folder) return std::unexpected(std::move(folder.error()));
                            auto hash = r.get<std::optional<Bytes>>(2);
                            if (!hash) return std::unexpected(std::move(hash.error()));
                            auto cached = r.get<bool>(3);
                            if (!cached) return std::unexpected(std::move(cached.error()));
                            return BodyState{*account, *folder, std::move(*hash), *cached};
                        }));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    // A missing message is NotFound, whereas a body that was evicted or replaced is a conflict, so
    // callers can tell the two apart.
    if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
    if (!(*row)->body_cached || !equals((*row)->blob_hash, body_hash)) {
        return std::unexpected(StoreError::conflict(texts::kImageBodyChanged));
    }
    // The ids were read as plain integers and are checked here, before they become LocalId values.
    if ((*row)->account_id < 1 || (*row)->folder_id < 1) {
        return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    }
    return std::pair(LocalId((*row)->account_id), LocalId((*row)->folder_id));
}

std::expected<std::vector<CachedMessageImage>, StoreError> list_message_images(
    Store& store, LocalId message_id, const contracts::Fingerprint& body_hash) {
    using Images = std::vector<CachedMessageImage>;
    // The body check and the image query share one snapshot, so the body can't be replaced between
    // them. A message without images gives an empty list.
    return read_in_snapshot(store, [&](sqlite3& db) -> std::expected<Images, StoreError> {
        if (auto checked = check_message_body_for_images(db, message_id, body_hash); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        // Filtering on message_blob_hash leaves out images recorded for a different body of the
        // same message. Ordering by source_hash keeps the result order stable.
        auto rows =
            query_rows(db,
                       "SELECT source_hash,image_blob_hash,media_type FROM message_images WHERE "
                       "message_id=?1 AND message_blob_hash=?2 ORDER BY source_hash",
                       {message_id, body_hash}, [](const Row& row) -> std::expected<CachedMessageImage, SqlError> {
                           auto source = read_fingerprint(row, 0);
                           if (!source) return std::unexpected(std::move(source.error()));
                           auto image = read_fingerprint(row, 1);
                           if (!image) return std::unexpected(std::move(image.error()));
                           auto type = row.get<std::string>(2);
                           if (!type) return std::unexpected(std::move(type.error()));
                           return CachedMessageImage{*source, *image, std::move(*type)};
                       });
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
}

// Repeating a call with the same source, bytes and type succeeds without writing a row or
// announcing a change.
std::expected<void, StoreError> cache_message_image(Store& store, const ImageToCache& request) {
    // Size and type are checked before anything is staged, so refused input takes up no cache
    // space.
    if (request.image.empty() || request.image.size() > kMaxImageBytes) {
        return std::unexpected(StoreError::invalid(texts::kImageSizeLimit));
    }
    if (std::find(kImageTypes.begin(), kImageTypes.end(), request.media_type) == kImageTypes.end()) {
        return std::unexpected(StoreError::invalid(texts::kUnsupportedImageFormat));
    }
    auto reservation = reserve_cache_staging(store, request.image);
    if (!reservation) return std::unexpected(std::move(reservation.error()));

    // Tells a new row apart from a repeat, since both end in success. Only a new row uses up the
    // reservation.
    bool adopted = false;
    auto stored = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto owner = check_message_body_for_images(db, request.message_id, request.body_hash);
            if (!owner) return std::unexpected(std::move(owner.error()));
            // Looked up before the limits, so repeating an image that is already stored succeeds
            // even when the message is full. The same source with other bytes or another type is a
            // conflict, and the stored row stays as it is.
            auto existing = query_optional_row(query_first_row(
                db, "SELECT image_blob_hash,media_type FROM message_images WHERE message_id=?1 AND source_hash=?2",
                {request.message_id, request.source_hash},
                [](const Row& row) -> std::expected<std::pair<Bytes, std::string>, SqlError> {
                    auto hash = row.get<Bytes>(0);
                    if (!hash) return std::unexpected(std::move(hash.error()));
                    auto type = row.get<std::string>(1);
                    if (!type) return std::unexpected(std::move(type.error()));
                    return std::pair(std::move(*hash), std::move(*type));
                }));
            if (!existing) return std::unexpected(StoreError(std::move(existing.error())));
            if (*existing) {
                if (equals((*existing)->first, reservation->address()) && (*existing)->second == request.media_type) {
                    return {};
                }
                return std::unexpected(StoreError::conflict(texts::kImageSourceCached));
            }
            // sum() over no rows is NULL, hence the coalesce to 0 for the first image. Sizes are
            // added per image row, so one blob used by two sources counts twice: a 300-byte blob
            // under two sources makes 600.
            auto held =
                query_first_row(db,
                                "SELECT count(*),coalesce(sum(b.size),0) FROM message_images i JOIN blobs b ON "
                                "b.hash=i.image_blob_hash WHERE i.message_id=?1",
                                {request.message_id},
                                read_positional_row<std::pair<std::int64_t, std::int64_t>, std::int64_t, std::int64_t>);
            if (!held) return std::unexpected(StoreError(std::move(held.error())));
            // The count excludes the new image, hence >=: one below the maximum still has room,
            // the maximum itself doesn't. For bytes, a total exactly at the limit is accepted.
            if (held->first >= static_cast<std::int64_t>(kMaxImagesPerMessage) ||
                static_cast<std::uint64_t>(held->second) + request.image.size() > kMaxImageBytesPerMessage) {
                return std::unexpected(StoreError::invalid(texts::kImageCacheLimit));
            }
            // Consumed on the same connection and in the same transaction as the insert, so the
            // staged blob and the row pointing to it are committed or rolled back together.
            if (auto consumed = consume_cache_reservation(*reservation, db); !consumed) {
                return std::unexpected(std::move(consumed.error()));
            }
            auto inserted = run_statement(db,
                                          "INSERT INTO message_images(message_id,source_hash,message_blob_hash,"
                                          "image_blob_hash,media_type,created_at) VALUES(?1,?2,?3,?4,?5,unixepoch())",
                                          {request.message_id, request.source_hash, request.body_hash,
                                           reservation->address(), request.media_type});
            if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
            adopted = true;
            changes.push_back(StoreChange{.folder_id = owner->second,
                                          .ids = {request.message_id},
                                          .account_id = owner->first,
                                          .action = ChangeAction::Changed,
                                          .kind = ChangeKind::Messages});
            return {};
        });
    // Waits for the commit. After a rollback or a repeat, the reservation object stays unmarked,
    // because no row has taken over its bytes.
    if (stored && adopted) reservation->mark_consumed();
    return stored;
}

}  // namespace quillpost::store
