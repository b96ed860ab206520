#include "quillpost/core/sync_statuses.hpp"

#include <set>

#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/core/errors.hpp"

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
    // The accounts another device removed, and those of them this device still lists (one being removed here is
    // already on its way out: its status goes, and nothing takes its place).
    struct Removed {
        std::vector<LocalId> all;
        std::vector<LocalId> listed;
    };
    auto read = core.run_storage([](store::Store& store) -> std::expected<Removed, CoreError> {
        auto removed = store::list_accounts_removed_elsewhere(store);
        if (!removed) return std::unexpected(storage_error_to_core(removed.error()));
        Removed out{std::move(*removed), {}};
        if (out.all.empty()) return out;
        auto accounts = store::list_account_records(store);
        if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
        std::set<LocalId> here;
        for (const auto& account : *accounts) here.insert(account.id);
        for (LocalId account : out.all)
            if (here.contains(account)) out.listed.push_back(account);
        return out;
    });
    auto removed = co_await std::move(read);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (removed->all.empty()) co_return statuses;
    // Whatever its sync actor last said, such an account shows as paused with the reason, once, at the end.
    const std::set<LocalId> gone(removed->all.begin(), removed->all.end());
    std::erase_if(statuses, [&](const sync::SyncStatus& status) { return gone.contains(status.account_id); });
    for (LocalId account : removed->listed)
        statuses.push_back(sync::plain_status(account, "error", texts::kRemovedOnAnotherDevice));
    co_return statuses;
}

}  // namespace quillpost::core
