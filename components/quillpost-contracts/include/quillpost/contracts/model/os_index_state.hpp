#pragma once
#include <array>
#include <string_view>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// Where a message or an event stands with the operating system's search index. Derived metadata only: it never
// changes the item. An absent state means the item has never been indexed.
enum class OsIndexState {
    None,
    Indexed,
    Stale,  // changed since it was handed to the index
};
QUILLPOST_ENUM(OsIndexState, None, Indexed, Stale)
QUILLPOST_MODULE(OsIndexState, "quillpost_contracts::model")
QUILLPOST_DOC(OsIndexState, " Derived metadata only; NULL/None means the item has never been indexed.")

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::EnumTraits<quillpost::contracts::OsIndexState> {
    // The same spellings in JSON and in the store's `os_index_state` column, which refuses any other text.
    static constexpr std::array<std::string_view, 3> json_names{"none", "indexed", "stale"};
    static constexpr std::array<std::string_view, 3> store_names{"none", "indexed", "stale"};
};
