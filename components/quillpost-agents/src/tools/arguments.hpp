#pragma once
// The strict readers of tool arguments: names, identifiers, strings, page sizes, offsets, draft revisions and
// preparation bounds. Each answers its value or the one "Protocol" error its argument form deserves; none changes
// the arguments. A whole number is a non-negative JSON integer, written without fraction or exponent.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

inline constexpr std::uint32_t kDefaultPageLimit = 50;
inline constexpr std::uint32_t kMaxPageLimit = 100;
inline constexpr std::uint32_t kMaxOffset = 100'000;

// The arguments must be an object whose every member is `request_id` or one of `allowed`.
[[nodiscard]] std::expected<void, contracts::CoreError> reject_unknown_arguments(
    const contracts::JsonValue& arguments, std::span<const std::string_view> allowed);
[[nodiscard]] std::expected<void, contracts::CoreError> reject_unknown_arguments(
    const contracts::JsonValue& arguments, std::initializer_list<std::string_view> allowed);

// A required LocalId written as a decimal string (leading zeros allowed).
[[nodiscard]] std::expected<contracts::LocalId, contracts::CoreError> read_local_id_argument(
    const contracts::JsonValue& arguments, std::string_view name);
// An optional string (absent or null: none) under the byte limit of check_string_limit.
[[nodiscard]] std::expected<std::optional<std::string>, contracts::CoreError> read_string_argument(
    const contracts::JsonValue& arguments, std::string_view name, std::size_t limit);
// `limit`: 1 to 100, 50 when absent.
[[nodiscard]] std::expected<std::uint32_t, contracts::CoreError> read_limit_argument(
    const contracts::JsonValue& arguments);
// `offset`: 0 to 100000, 0 when absent.
[[nodiscard]] std::expected<std::uint32_t, contracts::CoreError> read_offset_argument(
    const contracts::JsonValue& arguments);
// `revision`: 1 to 4294967295, required.
[[nodiscard]] std::expected<std::uint32_t, contracts::CoreError> read_draft_revision(
    const contracts::JsonValue& arguments);
// A named bound of the search preparation: `fallback` when absent, then 1 to `maximum`.
[[nodiscard]] std::expected<std::uint64_t, contracts::CoreError> read_preparation_bound(
    const contracts::JsonValue& arguments, std::string_view name, std::uint64_t fallback, std::uint64_t maximum);
// True for a control character (U+0000 to U+001F, U+007F to U+009F), "/", ":" or "\".
[[nodiscard]] bool has_file_name_reserved_char(std::string_view text) noexcept;

}  // namespace quillpost::agents
