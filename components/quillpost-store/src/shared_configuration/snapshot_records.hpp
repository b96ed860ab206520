#pragma once
// Reading the records of a shared configuration snapshot: the strict reader of its "records" member, which
// decode_snapshot (shared_configuration.hpp) applies to a whole document. Pure: no database, no files.

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "quillpost/store/configuration.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

// How deep objects and arrays may nest in a snapshot document, its own object counting as the first level.
inline constexpr std::size_t kMaxSnapshotDepth = 127;

// The "records" member of a snapshot: an object of record keys, each a register as an object of exactly
// "counter" (a whole number within 64 signed bits), "device" (a text) and "value" (any JSON), each once, or as the
// array of those three values; a key given twice keeps its later register. Any other shape refuses the whole
// object (Json). `records` is the member's JSON text, nested at most kMaxSnapshotDepth - 1 levels. decode_snapshot
// reads a whole document so: an object of "version" and "records" only, or the array of the two in that order, at
// most kMaxSnapshotDepth levels deep.
[[nodiscard]] std::expected<std::map<std::string, Register, std::less<>>, StoreError> parse_configuration_snapshot(
    std::string_view records);

}  // namespace quillpost::store
