#pragma once
// Remote images of a message, downloaded on the user's request and kept as blobs of their own beside its cached
// body (never inside its MIME). They belong to one body: when it is evicted or replaced they go with it.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

inline constexpr std::size_t kMaxImageBytes = 2'097'152;
inline constexpr std::size_t kMaxImagesPerMessage = 32;
inline constexpr std::uint64_t kMaxImageBytesPerMessage = 8'388'608;

struct CachedMessageImage {
    contracts::Fingerprint source_hash;
    contracts::Fingerprint image_blob_hash;
    std::string media_type;
    friend bool operator==(const CachedMessageImage&, const CachedMessageImage&) = default;
};

// Inside the caller's transaction: the message's (account, folder) while its cached body is still the one at
// `body_hash`. NotFound for a missing message; Conflict "Message body changed during image loading" otherwise.
[[nodiscard]] std::expected<std::pair<contracts::LocalId, contracts::LocalId>, StoreError>
check_message_body_for_images(sqlite3& db, contracts::LocalId message_id, const contracts::Fingerprint& body_hash);

// The images cached for that body, by ascending source hash.
[[nodiscard]] std::expected<std::vector<CachedMessageImage>, StoreError> list_message_images(
    Store& store, contracts::LocalId message_id, const contracts::Fingerprint& body_hash);

struct ImageToCache {
    contracts::LocalId message_id;
    contracts::Fingerprint body_hash;    // the body the image reference was read from
    contracts::Fingerprint source_hash;  // the caller's identity of the image's source within the message
    std::string_view media_type;         // "image/png", "image/jpeg", "image/gif" or "image/webp"
    std::span<const std::uint8_t> image;
};

// Stores one image of 1 byte to 2 MiB for the body, at most 32 images and 8 MiB per message. The same image for
// the same source again succeeds without a change.
[[nodiscard]] std::expected<void, StoreError> cache_message_image(Store& store, const ImageToCache& request);

}  // namespace quillpost::store
