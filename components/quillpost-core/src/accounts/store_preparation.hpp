#pragma once
// Opening the store when the Core starts, and bringing the stored content policies and the configuration sharing
// switch in line with what this build offers.

#include <expected>
#include <filesystem>
#include <memory>

#include "quillpost/core/core.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core {

// The setting that records that a mobile build switched configuration sharing on at its first start.
inline constexpr std::string_view kCloudInitializedSetting = "internal.mobile.cloud_initialized";

// Blocking. Opens the store in `data_dir`, then: with the mobile policy, ensures it and (with sharing offered)
// switches sharing on once, the first time; otherwise, with the desktop policy, ensures it unless a mobile policy
// exists; and without sharing offered, switches off a sharing found on. Each step commits on its own, so a start
// that fails half-way repeats only what is missing the next time; the store is released on failure.
[[nodiscard]] std::expected<std::shared_ptr<store::Store>, store::StoreError> prepare_store_at_startup(
    const std::filesystem::path& data_dir, const CoreOptions& options);

// Records that sharing was switched on at the first start of a mobile build.
[[nodiscard]] std::expected<void, store::StoreError> mark_cloud_initialized(store::Store& store);

}  // namespace quillpost::core
