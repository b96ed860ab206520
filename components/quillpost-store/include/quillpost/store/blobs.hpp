#pragma once
// The part of the content-addressed blob store that opening needs: where a content's file lies, and the collector
// of contents that nothing holds any more.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// "blobs/<digits 1-2>/<digits 3-4>/<all 64 digits>" under the store's data folder.
std::filesystem::path blob_file_path(const Store& store, const contracts::Fingerprint& address);

// Removes, in batches of 64, every blob whose count is 0 and that no stored row refers to, file first, under the
// store's blob lock, on the writer connection. The number of contents removed.
[[nodiscard]] std::expected<std::uint64_t, StoreError> collect_unreferenced_blobs(Store& store);

}  // namespace quillpost::store
