#pragma once
// Downloading the raw messages of a batch with several transfers in flight, so that a server that spends a few
// milliseconds on each answer is kept busy on every connection instead of waiting for the client between them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

struct BlobDownload {
    std::size_t index = 0;  // the caller's position of the message
    std::string account_id;
    std::string blob_id;
    std::optional<std::uint64_t> size;
};

// Up to `parallel` transfers at once (at least one), each with jmap_download_message. Every result goes to
// `deliver` on the calling thread as soon as it is read, in no promised order. NotFound and TooLarge belong to
// their message and are delivered; any other failure ends the batch: no further transfer starts, the ones in
// flight are cancelled and waited for, and it is the result. Cancelling `cancel` ends the batch the same way.
[[nodiscard]] contracts::ProviderResult<void> jmap_download_blobs(
    const JmapConnection& connection, std::span<const BlobDownload> downloads, std::size_t parallel,
    const std::function<void(std::size_t, contracts::ProviderResult<std::string>)>& deliver,
    const contracts::CancelToken& cancel);

// The transfers the session lets one batch have in flight: jmap_requests_in_flight.
[[nodiscard]] std::size_t jmap_parallel_downloads(const JmapSession& session);

}  // namespace quillpost::jmap
