#include "quillpost/sync/status.hpp"

#include <cmath>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::sync {

SyncStatus plain_status(contracts::LocalId account, std::string_view state, std::optional<std::string> detail) {
    SyncStatus status;
    status.account_id = account;
    status.state = std::string(state);
    status.detail = std::move(detail);
    return status;
}

std::string sync_status_json(const SyncStatus& status) {
    if (!status.progress || std::isfinite(*status.progress)) return contracts::json::write_json(status);
    SyncStatus copy = status;
    copy.progress.reset();
    return contracts::json::write_json(copy);
}

}  // namespace quillpost::sync
