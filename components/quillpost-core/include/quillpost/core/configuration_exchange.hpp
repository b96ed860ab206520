#pragma once
// One pass of the configuration exchange between the user's devices, which the configuration-file worker runs: the
// shared folder's snapshots read and merged, applied to the local accounts, preferences and profiles, accounts that
// another device removed taken out of synchronisation and marked, and this device's snapshot published; the pass
// records how it went in the exchange's state row, which the configuration status shows. Accounts that arrive from
// another device come without a sign-in (the snapshots are not authenticated and carry no secrets): they wait,
// signed out, until the user signs in here. Brings in Boost.Asio.

#include <expected>
#include <filesystem>
#include <optional>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/configuration_workers.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The pass. "Unsupported" in a build without sharing (nothing written); success at once while another pass runs;
// otherwise the outcome that the state row records ("ready", "waiting" for a "Busy" failure, "error").
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> sync_icloud_configuration(
    const Core& core);

// This platform discovers no drive folder: the user chooses it.
[[nodiscard]] std::optional<std::filesystem::path> discover_icloud_drive_folder();

// The configuration-file worker's pass: sync_icloud_configuration with its result dropped.
[[nodiscard]] ConfigurationPass configuration_exchange_pass();

}  // namespace quillpost::core
