#pragma once
// Downloaded message bodies written into their rows, and the last use of a cached body that orders eviction.

#include <cstdint>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

struct BodyToCache {
    contracts::LocalId message_id;
    // The message's server reference as the caller saw it when the download began.
    contracts::RemoteRef expected_remote;
    std::span<const std::uint8_t> body;
    records::SearchDocument document;
    // When set, `document` gives the body's own terms alone: its text, and its attachment names when `attachments`
    // is given; the others are the terms the row's entry holds now, read in the transaction that replaces it.
    bool body_terms_only = false;
    // Replaces the row's attachment list when given.
    std::optional<std::vector<contracts::AttachmentMeta>> attachments;
    // The device mail period the messages were chosen under, when one was.
    std::optional<DeviceMailPeriod> period;
};

// Stages the body and adopts it into the row, guarded against every change the row may have undergone during the
// download (period, server reference, size except for Exchange, Graph and Gmail, a different stored body). True
// when stored now, false when this very body was already stored (then nothing changes). Every failure leaves the
// staging undone.
[[nodiscard]] std::expected<bool, StoreError> cache_message_body(Store& store, const BodyToCache& request);

// The bodies of a batch in one transaction, their files written alongside and made durable before it commits.
// One answer per request in order, as cache_message_body answers it, up to and including the first CacheLimit
// (the requests after it were not tried): a body whose row changed or went (Conflict, NotFound) is left out and
// the others are stored. Any other failure stores nothing and is the call's result.
[[nodiscard]] std::expected<std::vector<std::expected<bool, StoreError>>, StoreError> cache_message_bodies(
    Store& store, std::span<const BodyToCache> requests);

// A use recorded this recently is not recorded again.
inline constexpr std::int64_t kContentAccessGranularitySeconds = 600;

// Uses held in memory are written together once this many are held, or once the oldest is this old (less than the
// granularity, so that a held use still counts as recorded when the message is read again).
inline constexpr std::size_t kContentUsesWrittenTogether = 4096;
inline constexpr std::int64_t kContentUseHeldSeconds = 300;

// Records a use of the message's cached body now, unless one was recorded within kContentAccessGranularitySeconds; a
// message without a cached body is left alone. The use is held in memory and written with the others by
// flush_content_access (which this call runs when enough are held), by the eviction of cached bodies before it
// reads the order of use, and when the store closes: a crash loses the times held, nothing else.
[[nodiscard]] std::expected<void, StoreError> touch_content_access(Store& store, contracts::LocalId message_id);
// Writes the held uses of cached bodies in one transaction (each only while the body is still cached, never making a
// recorded time earlier), without a flush of its own. A failed write holds them again.
[[nodiscard]] std::expected<void, StoreError> flush_content_access(Store& store);

}  // namespace quillpost::store
