/*
 * Writes and reads message page cursors and address-list columns through the shared JSON encoding;
 * an unusable cursor gives no value, whereas an undecodable address list gives an error.
 */
#include "records/message_records.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "json_columns.hpp"

namespace quillpost::store::records {

std::string serialize_page_cursor(const PageCursor& cursor) {
    return encode_json_column(cursor);
}

std::optional<PageCursor> accept_page_cursor(std::string_view text, std::string_view scope, bool text_sort) {
    // The size test comes first so that overlong text is never parsed.
    if (text.size() > kMaxPageCursorBytes) return std::nullopt;
    auto cursor = contracts::json::read_json_text<PageCursor>(text);
    if (!cursor || cursor->scope != scope || cursor->id < 1) return std::nullopt;
    // An Integer key for a text-sorted list is refused, and so is the reverse.
    if (std::holds_alternative<PageCursorText>(cursor->key) != text_sort) return std::nullopt;
    return std::move(*cursor);
}

std::expected<std::vector<contracts::Address>, StoreError> deserialize_address_list(std::string_view text) {
    return decode_json_column<std::vector<contracts::Address>>(text);
}

std::expected<std::vector<contracts::Address>, SqlError> read_address_list_column(const Row& row, ColumnRef column) {
    return read_json_column<std::vector<contracts::Address>>(row, column);
}

}  // namespace quillpost::store::records
