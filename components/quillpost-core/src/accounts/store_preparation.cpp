/*
 * Opens the store and then applies the startup policies to it in a fixed order: the mobile or
 * desktop policy, the sharing switch, and the stored public servers. The mobile path relies on a
 * marker setting to tell a first start from later ones. Any step that fails ends the startup with
 * its error, and the shared pointer then lets the store go.
 */
#include "accounts/store_preparation.hpp"

#include <optional>
#include <string>

#include "accounts/public_server_marks.hpp"
#include "core/configuration_sharing.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/content_cache/content_budget.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::core {
namespace {

using store::StoreError;

// Present once a mobile build switched sharing on; its value must be a JSON boolean, which is not consulted.
[[nodiscard]] std::expected<bool, StoreError> cloud_initialized(store::Store& store) {
    // The inner optional keeps "no such row" apart from a failed query: an absent row means not
    // initialized yet, while a query error is passed on.
    auto text = store::read_with(store, [](sqlite3& db) -> std::expected<std::optional<std::string>, StoreError> {
        auto value = store::query_optional_row(store::query_value<std::string>(
            db, "SELECT value_json FROM settings WHERE key=?1", {kCloudInitializedSetting}));
        if (!value) return std::unexpected(StoreError(std::move(value.error())));
        return std::move(*value);
    });
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return false;
    // Text that is not JSON, or is JSON of another type such as 1, is an error and not "absent",
    // so a broken marker does not switch sharing on again. A stored false counts as initialized
    // just like true.
    auto parsed = contracts::json::parse_json_value(**text);
    if (!parsed || parsed->if_bool() == nullptr)
        return std::unexpected(StoreError::json("Invalid value of " + std::string(kCloudInitializedSetting)));
    return true;
}

// Once the marker exists, this leaves the sharing switch as it is, so a user who turned sharing
// off keeps it off at the next start.
[[nodiscard]] std::expected<void, StoreError> prepare_mobile_policy(store::Store& store, const CoreOptions& options) {
    if (auto policy = store::enable_mobile_device_policy(store); !policy) return policy;
    if (!options.configuration_sync_available) return {};
    auto initialized = cloud_initialized(store);
    if (!initialized) return std::unexpected(std::move(initialized.error()));
    if (*initialized) return {};
    // Switch first, marker second: if the start stops between the two, the next one finds no
    // marker and switches sharing on again. In the reverse order, sharing could stay off for good.
    if (auto enabled = store::set_configuration_sync_enabled(store, true, std::nullopt); !enabled) return enabled;
    return mark_cloud_initialized(store);
}

[[nodiscard]] std::expected<void, StoreError> prepare_desktop_policy(store::Store& store) {
    auto mobile = store::read_device_cache_usage(store);
    if (!mobile) return std::unexpected(std::move(mobile.error()));
    // A stored device cache usage means that the mobile policy is in force here, and the desktop
    // policy must not be laid over it.
    if (*mobile) return {};
    return store::enable_desktop_content_policy(store);
}

}  // namespace

// Can be repeated without harm, since an existing row is updated instead of causing a key
// conflict. The stored text is the JSON literal true, which cloud_initialized can parse.
std::expected<void, StoreError> mark_cloud_initialized(store::Store& store) {
    return store::write_transaction(store, [](sqlite3& db, auto&) -> std::expected<void, StoreError> {
        auto done = store::run_statement(db,
                                         "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO "
                                         "UPDATE SET value_json=excluded.value_json",
                                         {kCloudInitializedSetting, std::string_view("true")});
        if (!done) return std::unexpected(StoreError(std::move(done.error())));
        return {};
    });
}

std::expected<std::shared_ptr<store::Store>, StoreError> prepare_store_at_startup(const std::filesystem::path& data_dir,
                                                                                  const CoreOptions& options) {
    auto opened = store::open_store(data_dir);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::shared_ptr<store::Store> store = std::move(*opened);
    if (options.mobile_device_policy) {
        if (auto mobile = prepare_mobile_policy(*store, options); !mobile) return std::unexpected(mobile.error());
    } else if (options.desktop_content_policy) {
        if (auto desktop = prepare_desktop_policy(*store); !desktop) return std::unexpected(desktop.error());
    }
    // Independent of the policy branch above, so it also applies when neither policy is selected.
    if (!options.configuration_sync_available) {
        if (auto sharing = switch_off_configuration_sharing(*store); !sharing)
            return std::unexpected(std::move(sharing.error()));
    }
    if (auto kept = keep_stored_public_servers(*store); !kept) return std::unexpected(std::move(kept.error()));
    return store;
}

}  // namespace quillpost::core
