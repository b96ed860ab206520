#pragma once
// The outbound lock without its guard, for store operations that hold it only while they run (a change of an
// account's offline window) and take a Store& rather than the counted handle.

#include <expected>
#include <filesystem>
#include <memory>

#include "quillpost/store/accounts/outbound_lock.hpp"

namespace quillpost::store::detail {

[[nodiscard]] std::expected<std::unique_ptr<FileLock, FileLockRelease>, StoreError> lock_outbound_file(
    const std::filesystem::path& data_dir, contracts::LocalId account_id);

}  // namespace quillpost::store::detail
