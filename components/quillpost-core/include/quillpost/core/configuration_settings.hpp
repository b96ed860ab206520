#pragma once
// What the page sees and sets of configuration sharing between the user's devices: its status, switching it on or
// off with its shared folder, and two reads others need (the credential-sharing detail, a profile's shared
// identity). Everything lives in the store; nothing is kept in memory. A build without sharing answers the
// "unsupported" status without reading the store. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::core {

inline constexpr std::string_view kCredentialSyncDetailKey = sync::kCredentialDetailKey;

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ConfigurationStatus, contracts::CoreError>>
configuration_status(const Core& core);

// Switching off without a folder touches no file. Otherwise the folder (`directory`, else the stored one) must be
// an absolute path of an existing directory, links followed; its canonical form is stored. A refused folder changes
// nothing. Blocking: run it on the storage worker.
[[nodiscard]] std::expected<void, contracts::CoreError> configure_configuration_sharing(
    store::Store& store, bool enabled, const std::optional<std::string>& directory);

// The page's switch: in a build without sharing only switching off without a folder is accepted (Unsupported
// otherwise), and it writes only when sharing was on; with sharing, `configure_configuration_sharing` on the storage
// worker. Both configuration workers are woken after a change; answers the status afterwards.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ConfigurationStatus, contracts::CoreError>>
set_configuration_sharing(const Core& core, bool enabled, std::optional<std::string> directory);

// Absent without a row or for JSON null; any other value but a JSON string is a Json error. Blocking.
[[nodiscard]] std::expected<std::optional<std::string>, store::StoreError> read_credential_sync_detail(
    store::Store& store);

// The profile's identity in the shared configuration; a profile without one is a storage failure.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>>
configuration_profile_uuid(const Core& core, std::int64_t profile_id);

}  // namespace quillpost::core
