#include "quillpost/core/sync_statuses.hpp"

#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/sync/core_errors.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

const SyncStatusSource* sync_status_source(const Core& core) noexcept {
    return dynamic_cast<const SyncStatusSource*>(&core.account_sync());
}

rt::Awaitable<std::expected<std::vector<sync::SyncStatus>, CoreError>> account_status_snapshot(const Core& core) {
    std::vector<sync::SyncStatus> statuses;
    if (const auto* source = sync_status_source(core)) {
        auto current = source->current_statuses();
        if (!current) co_return std::unexpected(std::move(current.error()));
        statuses = std::move(*current);
    }
    auto read = core.run_storage([](store::Store& store) -> std::expected<std::vector<LocalId>, CoreError> {
        auto removed = store::list_accounts_removed_elsewhere(store);
        if (!removed) return std::unexpected(sync::storage_error_to_core(removed.error()));
        return std::move(*removed);
    });
    auto removed = co_await std::move(read);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    for (LocalId account : *removed)
        statuses.push_back(sync::plain_status(account, "error", std::string(texts::kRemovedOnAnotherDevice)));
    co_return statuses;
}

}  // namespace quillpost::core
