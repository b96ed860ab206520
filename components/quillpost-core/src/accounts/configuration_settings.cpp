/*
 * Reads and changes the settings for sharing the account configuration through a folder. A change
 * is checked and stored first, then the configuration workers are woken, and the status is read
 * back from the store as the answer. The status combines the exchange row, the accounts removed
 * elsewhere and the credential sync detail. Where configuration sync is not available, sharing can
 * only be turned off and the status is a fixed one. Store access runs as jobs on the core's
 * storage, so the lambdas own the values they capture.
 */
#include "quillpost/core/configuration_settings.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {

namespace {

using contracts::ConfigurationStatus;
using contracts::CoreError;

// The detail is given twice, as English text and as the id of that text, in the same form
// configuration_status uses for stored details.
ConfigurationStatus unsupported_status() {
    ConfigurationStatus status;
    status.state = std::string(contracts::kConfigurationStateUnsupported);
    status.detail = std::string(contracts::kConfigurationUnsupportedDetail);
    status.detail_text = contracts::kConfigurationUnsupportedDetail.id();
    return status;
}

// The canonical form of the folder the user chose, or the error the page shows.
[[nodiscard]] std::expected<std::string, CoreError> canonical_sharing_folder(const std::string& folder) {
    // The path must be absolute and name an existing directory. "sync" and an empty string fail on
    // the first test without reaching stat; "/data/notes.txt" passes that test but fails as a
    // plain file. stat follows symbolic links, so a link to a directory is accepted.
    struct stat info {};
    if (!folder.starts_with('/') || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::unexpected(contracts::protocol_core_error(texts::kChooseExistingSharingFolder));
    std::error_code failed;
    // Links and dot segments are resolved so that one folder is stored under one name:
    // "/data/./sync" becomes "/data/sync". The error_code overload reports a folder that vanished
    // after stat as a value, where the other overload would throw.
    auto canonical = std::filesystem::canonical(folder, failed);
    if (failed) return std::unexpected(contracts::protocol_core_error(texts::kSharingFolderUnavailable));
    auto text = canonical.string();
    // File names on POSIX systems are bytes and need not be UTF-8. Such a path is refused here,
    // before it is stored as text.
    if (!contracts::text::is_valid_utf8(text))
        return std::unexpected(contracts::protocol_core_error(texts::kSharingFolderNotUnicode));
    return text;
}

}  // namespace

contracts::runtime::Awaitable<std::expected<ConfigurationStatus, CoreError>> configuration_status(const Core& core) {
    if (!core.configuration_sync_available()) co_return unsupported_status();
    // All parts are read in one storage job, and any failed read fails the whole status, so the
    // page never gets a half-filled one.
    auto read = [vault = core.sign_in().vault](store::Store& store) -> std::expected<ConfigurationStatus, CoreError> {
        auto meta = store::read_configuration_meta(store);
        if (!meta) return std::unexpected(storage_error_to_core(meta.error()));
        auto removed = store::list_accounts_removed_elsewhere(store);
        if (!removed) return std::unexpected(storage_error_to_core(removed.error()));
        // The vault may be null, which counts as not synchronized.
        const bool synchronized = vault != nullptr && vault->is_synchronized();
        auto detail = read_credential_sync_detail(store);
        if (!detail) return std::unexpected(storage_error_to_core(detail.error()));
        ConfigurationStatus status;
        status.configuration_sync_available = true;
        status.enabled = meta->enabled;
        status.directory = std::move(meta->directory);
        status.state = std::move(meta->state);
        status.last_exchange_at = meta->last_exchange_at;
        // The column holds the text's id together with its English, as write_state stores it
        // through text_column. It is taken apart again here so that the page can translate it with
        // its arguments.
        if (meta->detail) {
            const contracts::UserText detail_text = contracts::text_from_column(std::move(*meta->detail));
            status.detail = detail_text.english();
            status.detail_text = detail_text.id();
            status.detail_args = contracts::text_args(detail_text);
        }
        // Accounts that another device removed and that this store still lists are the removals
        // still to come.
        status.pending_removals = static_cast<std::uint32_t>(removed->size());
        status.credential_sync_available = synchronized;
        status.credential_sync_detail = std::move(*detail);
        return status;
    };
    co_return co_await core.run_storage(std::move(read));
}

// Switching off without naming a folder needs no folder at all. The other combinations do:
// enabling without one falls back to the stored folder, and a folder given while switching off is
// still checked and saved for later.
std::expected<void, CoreError> configure_configuration_sharing(store::Store& store, bool enabled,
                                                               const std::optional<std::string>& directory) {
    if (!enabled && !directory) {
        if (auto off = store::set_configuration_sync_enabled(store, false, std::nullopt); !off)
            return std::unexpected(storage_error_to_core(off.error()));
        return {};
    }
    auto meta = store::read_configuration_meta(store);
    if (!meta) return std::unexpected(storage_error_to_core(meta.error()));
    // A folder named in this call wins over the stored one. If neither exists, the user is asked
    // to choose one first.
    const auto& folder = directory ? directory : meta->directory;
    if (!folder) return std::unexpected(contracts::protocol_core_error(texts::kChooseSharingFolderFirst));
    // The stored folder is checked again as well, so enabling fails if it has been deleted or
    // unmounted since it was chosen.
    auto canonical = canonical_sharing_folder(*folder);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (auto set = store::set_configuration_sync_enabled(store, enabled, *canonical); !set)
        return std::unexpected(storage_error_to_core(set.error()));
    return {};
}

contracts::runtime::Awaitable<std::expected<contracts::ConfigurationStatus, CoreError>> set_configuration_sharing(
    const Core& core, bool enabled, std::optional<std::string> directory) {
    const bool available = core.configuration_sync_available();
    // Switching off stays possible without configuration sync, so that a setting left on in the
    // store can still be cleared. Enabling or naming a folder is refused.
    if (!available && (enabled || directory))
        co_return std::unexpected(unsupported_core_error(texts::kConfigurationSharingPlatform));
    auto configuring = core.run_storage(
        [available, enabled, directory = std::move(directory)](store::Store& store) -> std::expected<void, CoreError> {
            if (available) return configure_configuration_sharing(store, enabled, directory);
            auto meta = store::read_configuration_meta(store);
            if (!meta) return std::unexpected(storage_error_to_core(meta.error()));
            // Sharing that is already off needs no write.
            if (!meta->enabled) return {};
            if (auto off = store::set_configuration_sync_enabled(store, false, std::nullopt); !off)
                return std::unexpected(storage_error_to_core(off.error()));
            return {};
        });
    if (auto configured = co_await std::move(configuring); !configured)
        co_return std::unexpected(std::move(configured.error()));
    // The workers are woken only after the change is stored, so they read the new setting. A
    // failed change has returned before this.
    wake_configuration_workers(core);
    co_return co_await configuration_status(core);
}

// A missing setting yields an empty optional, while text that can't be parsed is an error. The
// value is stored as JSON, so a row holding "paused" with its quotes comes back as paused without
// them.
std::expected<std::optional<std::string>, store::StoreError> read_credential_sync_detail(store::Store& store) {
    return store::read_with(store, [](sqlite3& db) -> std::expected<std::optional<std::string>, store::StoreError> {
        auto text = store::query_optional_row(store::load_setting_json(db, kCredentialSyncDetailKey));
        if (!text) return std::unexpected(store::StoreError(std::move(text.error())));
        if (!*text) return std::optional<std::string>();
        auto value = contracts::json::read_json_text<std::optional<std::string>>(**text);
        if (!value) return std::unexpected(store::StoreError::json(value.error().message()));
        return std::move(*value);
    });
}

contracts::runtime::Awaitable<std::expected<std::string, CoreError>> configuration_profile_uuid(
    const Core& core, std::int64_t profile_id) {
    auto read = [profile_id](store::Store& store) -> std::expected<std::string, CoreError> {
        auto uuid = store::read_configuration_profile_uuid(store, contracts::LocalId(profile_id));
        // A profile that was never shared has no identity to hand out: that is a failure, not an absence.
        if (!uuid && uuid.error().get<store::store_error::NotFound>() != nullptr)
            return std::unexpected(contracts::protocol_core_error(contracts::kLocalStorageFailed));
        // Other store errors keep their own translation; only a missing profile is replaced by the
        // general storage message above.
        if (!uuid) return std::unexpected(storage_error_to_core(uuid.error()));
        // A profile that exists but has no identity yet gets the same answer as a missing one, so
        // the caller receives either a usable identity or an error.
        if (!*uuid) return std::unexpected(contracts::protocol_core_error(contracts::kLocalStorageFailed));
        return std::move(**uuid);
    };
    co_return co_await core.run_storage(std::move(read));
}

}  // namespace quillpost::core
