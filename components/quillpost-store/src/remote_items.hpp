#pragma once
// Small rules used when server state is applied and rows are read: whether a shared-resource change set removes
// a local item, the errors for unreadable staged items, and digest columns.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

// True when the local item with `remote_id` is to be deleted: the server reported it deleted, or the change set is
// complete and does not list it. Identifiers compare byte for byte.
bool remote_item_removed(std::span<const std::string> removed_ids, bool complete,
                         const std::set<std::string, std::less<>>& listed_ids, std::string_view remote_id);

StoreError remote_task_unreadable();
StoreError remote_contact_unreadable();
// A stored task that the task reader refuses: Invalid "Invalid canonical task", whatever the reader said.
StoreError canonical_task_unreadable();
template <class ReaderError>
StoreError canonical_task_parse_error(ReaderError&&) {
    return canonical_task_unreadable();
}

// Two references name one server object when account and identifier match byte for byte; revisions differ
// between versions of the same object and are not compared.
bool same_remote_object(const contracts::RemoteRef& a, const contracts::RemoteRef& b) noexcept;
// The text of a JSON string; none for every other kind of value.
std::optional<std::string> json_text_value(contracts::JsonValue value);
// False exactly when both texts have the same length and match once A-Z are lowered; other bytes compare exactly.
bool differs_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// A stored digest column as a Fingerprint: exactly 32 bytes, else the invalid-query failure.
[[nodiscard]] std::expected<contracts::Fingerprint, SqlError> fingerprint_from_column(
    std::span<const std::uint8_t> bytes);

}  // namespace quillpost::store
