#pragma once
// The text of a statement that writes several rows at once, for the batches that would otherwise run one statement
// a row.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::store {

// `head`, then `row` `rows` times separated by commas, then `tail`: "INSERT INTO t VALUES " "(?,?)" 3 "" gives
// "INSERT INTO t VALUES (?,?),(?,?),(?,?)". The rows' values bind in order.
inline std::string rows_statement(std::string_view head, std::string_view row, std::size_t rows,
                                  std::string_view tail = {}) {
    std::string sql;
    sql.reserve(head.size() + rows * (row.size() + 1) + tail.size());
    sql += head;
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ',';
        sql += row;
    }
    sql += tail;
    return sql;
}

}  // namespace quillpost::store
