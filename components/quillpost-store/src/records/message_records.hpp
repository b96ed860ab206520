#pragma once
// The small message records kept outside a message row's own columns: address-list columns and the cursor of a
// message page. Flags, flag patches, importance and transfer sources are the shared records of the same names,
// written and read by the one encoding.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/store/error.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {

struct PageCursorInteger {
    static constexpr std::string_view json_name = "Integer";
    std::int64_t value = 0;
    friend bool operator==(const PageCursorInteger&, const PageCursorInteger&) = default;
};
struct PageCursorText {
    static constexpr std::string_view json_name = "Text";
    std::string value;
    friend bool operator==(const PageCursorText&, const PageCursorText&) = default;
};
// The sort value of the last row of a page: Text for lists sorted by a text column, Integer otherwise.
struct PageCursorKey : std::variant<PageCursorInteger, PageCursorText> {
    using variant::variant;
};
QUILLPOST_NAMED(PageCursorKey)

// Opaque to the page, which hands it back unchanged with the next request.
struct PageCursor {
    std::string scope;    // identifies the list; the cursor serves only a request with the identical scope text
    std::int64_t id = 0;  // the last row of the page; a plain JSON number
    PageCursorKey key;
    friend bool operator==(const PageCursor&, const PageCursor&) = default;
};
QUILLPOST_RECORD(PageCursor, (scope, id, key))

inline constexpr std::size_t kMaxPageCursorBytes = 16384;

std::string serialize_page_cursor(const PageCursor& cursor);
// A cursor text that does not read, is longer than the limit, names another list, has no positive id, or whose
// key kind does not fit the list's sort is not honoured: none.
std::optional<PageCursor> accept_page_cursor(std::string_view text, std::string_view scope, bool text_sort);

// An address-list column (`from_json`, `to_json`, `cc_json`, `bcc_json`, `reply_to_json`): one JSON array of
// addresses, in header order.
[[nodiscard]] std::expected<std::vector<contracts::Address>, StoreError> deserialize_address_list(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<contracts::Address>, SqlError> read_address_list_column(const Row& row,
                                                                                                ColumnRef column);

}  // namespace quillpost::store::records
