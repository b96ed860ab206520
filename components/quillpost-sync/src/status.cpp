/*
 * Fills the text fields of a SyncStatus and writes it as JSON. Each text is kept both as plain
 * wording and in a form that identifies it, so status_detail can rebuild it later.
 */
#include "quillpost/sync/status.hpp"

#include <cmath>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text_value.hpp"

namespace quillpost::sync {

void set_status_detail(SyncStatus& status, std::optional<contracts::UserText> detail) {
    status.detail_text.clear();
    status.detail_args.clear();
    if (!detail) {
        status.detail.reset();
        return;
    }
    // The id and arguments must be read before the last line, which moves the text away.
    status.detail_text = detail->id();
    status.detail_args = contracts::text_args(*detail);
    status.detail = std::move(*detail).operator std::string();
}

void set_status_warnings(SyncStatus& status, const std::vector<contracts::UserText>& warnings) {
    status.warnings.reset();
    status.warning_texts.clear();
    if (warnings.empty()) return;
    // Both lists grow together, so entry 0 of one describes entry 0 of the other. Without warnings
    // the optional stays unset instead of holding an empty list.
    status.warnings.emplace();
    for (const auto& warning : warnings) {
        status.warnings->push_back(warning.english());
        status.warning_texts.push_back(contracts::text_value(warning));
    }
}

std::optional<contracts::UserText> status_detail(const SyncStatus& status) {
    if (!status.detail) return std::nullopt;
    return contracts::recorded_text(status.detail_text, *status.detail, status.detail_args);
}

SyncStatus plain_status(contracts::LocalId account, std::string_view state,
                        std::optional<contracts::UserText> detail) {
    SyncStatus status;
    status.account_id = account;
    status.state = std::string(state);
    set_status_detail(status, std::move(detail));
    return status;
}

std::string sync_status_json(const SyncStatus& status) {
    // JSON has no NaN or infinity, so such a progress is dropped from a copy and the caller's
    // status stays unchanged.
    if (!status.progress || std::isfinite(*status.progress)) return contracts::json::write_json(status);
    SyncStatus copy = status;
    copy.progress.reset();
    return contracts::json::write_json(copy);
}

}  // namespace quillpost::sync
