#include "quillpost/core/sync_statuses.hpp"

#include <set>

#include "quillpost/store/accounts/account_list.hpp"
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
    // The accounts another device removed that this device still lists (one being removed here is already on
    // its way out and adds nothing).
    auto read = core.run_storage([](store::Store& store) -> std::expected<std::vector<LocalId>, CoreError> {
        auto removed = store::list_accounts_removed_elsewhere(store);
        if (!removed) return std::unexpected(sync::storage_error_to_core(removed.error()));
        if (removed->empty()) return std::move(*removed);
        auto listed = store::list_account_records(store);
        if (!listed) return std::unexpected(sync::storage_error_to_core(listed.error()));
        std::set<LocalId> here;
        for (const auto& account : *listed) here.insert(account.id);
        std::erase_if(*removed, [&](LocalId account) { return !here.contains(account); });
        return std::move(*removed);
    });
    auto removed = co_await std::move(read);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (removed->empty()) co_return statuses;
    // Whatever its sync actor last said, such an account shows as paused with the reason, once, at the end.
    const std::set<LocalId> paused(removed->begin(), removed->end());
    std::erase_if(statuses, [&](const sync::SyncStatus& status) { return paused.contains(status.account_id); });
    for (LocalId account : *removed)
        statuses.push_back(sync::plain_status(account, "error", std::string(texts::kRemovedOnAnotherDevice)));
    co_return statuses;
}

}  // namespace quillpost::core
