/*
 * Small helpers for comparing stored items with what a remote service reports: deciding whether an
 * item is gone, matching references, and turning raw values into typed ones or errors.
 */
#include "remote_items.hpp"

#include <algorithm>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

// An explicit removal wins even if the id is also listed. Otherwise absence counts only in a
// complete listing: with a and b listed, c is removed if `complete`, else kept. A complete but
// empty listing therefore removes everything.
bool remote_item_removed(std::span<const std::string> removed_ids, bool complete,
                         const std::set<std::string, std::less<>>& listed_ids, std::string_view remote_id) {
    if (std::find(removed_ids.begin(), removed_ids.end(), remote_id) != removed_ids.end()) return true;
    if (!complete) return false;
    return !listed_ids.contains(remote_id);
}

StoreError remote_task_unreadable() {
    return StoreError::invalid(texts::kRemoteTaskUnreadable);
}

StoreError canonical_task_unreadable() {
    return StoreError::invalid(texts::kInvalidCanonicalTask);
}

// Revisions are ignored, so two revisions of one object match.
bool same_remote_object(const contracts::RemoteRef& a, const contracts::RemoteRef& b) noexcept {
    return a.account_id == b.account_id && a.remote_id == b.remote_id;
}

std::optional<std::string> json_text_value(contracts::JsonValue value) {
    if (auto* text = std::get_if<std::string>(&value.storage())) return std::move(*text);
    return std::nullopt;
}

bool differs_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    return !contracts::text::iequals_ascii(a, b);
}

StoreError remote_contact_unreadable() {
    return StoreError::invalid(texts::kRemoteContactUnreadable);
}

std::expected<contracts::Fingerprint, SqlError> fingerprint_from_column(std::span<const std::uint8_t> bytes) {
    contracts::Fingerprint fingerprint;
    // Checked before the copy, which would overrun the fixed array with a longer column.
    if (bytes.size() != fingerprint.bytes.size()) {
        return std::unexpected(
            SqlError{sql::InvalidQuery{"digest column of " + std::to_string(bytes.size()) + " bytes, expected 32"}});
    }
    std::copy(bytes.begin(), bytes.end(), fingerprint.bytes.begin());
    return fingerprint;
}

}  // namespace quillpost::store
