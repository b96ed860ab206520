/*
 * Runs a batch of message downloads through jmap_run_in_flight and hands each result to the
 * caller. A transfer leaves its outcome in a slot of its own, and the take step then decides
 * whether that outcome is delivered or ends the batch.
 */
#include "blob_downloads.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "requests_in_flight.hpp"

namespace quillpost::jmap {
namespace {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;

[[nodiscard]] bool message_failure(const ProviderError& error) {
    return error.kind() == ProviderErrorKind::NotFound || error.kind() == ProviderErrorKind::TooLarge;
}

}  // namespace

std::size_t jmap_parallel_downloads(const JmapSession& session) { return jmap_requests_in_flight(session); }

ProviderResult<void> jmap_download_blobs(const JmapConnection& connection, std::span<const BlobDownload> downloads,
                                         std::size_t parallel,
                                         const std::function<void(std::size_t, ProviderResult<std::string>)>& deliver,
                                         const contracts::CancelToken& cancel) {
    // Each transfer writes only its own slot; the calling thread takes it out when the transfer is in.
    std::vector<std::optional<ProviderResult<std::string>>> received(downloads.size());
    // Returns success even when the download failed: the error stays in the slot, so that take
    // alone tells a message's failure from the batch's. That is why take ignores its second
    // argument.
    auto transfer = [&](std::size_t i, const contracts::CancelToken& token) -> ProviderResult<void> {
        const auto& download = downloads[i];
        received[i] = jmap_download_message(connection, download.account_id, download.blob_id, download.size, token);
        return {};
    };
    auto take = [&](std::size_t i, ProviderResult<void>) -> ProviderResult<void> {
        ProviderResult<std::string> bytes = std::move(*received[i]);
        // Moving out leaves the optional engaged; the reset empties it.
        received[i].reset();
        if (!bytes && !message_failure(bytes.error())) return std::unexpected(std::move(bytes.error()));
        // Passes on the caller's position, not i: if downloads[0].index is 7, the first download
        // is delivered as 7.
        deliver(downloads[i].index, std::move(bytes));
        return {};
    };
    return jmap_run_in_flight(downloads.size(), parallel, transfer, take, cancel);
}

}  // namespace quillpost::jmap
