#pragma once
// Reading the first row of a look-up into a small struct: a look-up file gives the struct an `as_tuple` overload
// naming its fields in column order, and first_row fills them from columns 0.. of the first row.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillpost/store/query.hpp"

namespace quillpost::store::lookups {

template <class T>
auto columns_of() {
    return [](const Row& row) -> std::expected<T, SqlError> {
        T out{};
        std::optional<SqlError> failure;
        int position = 0;
        auto read = [&](auto& field) {
            if (failure) return;
            auto value = row.get<std::decay_t<decltype(field)>>(position++);
            if (!value) {
                failure = std::move(value.error());
                return;
            }
            field = std::move(*value);
        };
        std::apply([&](auto&... fields) { (read(fields), ...); }, as_tuple(out));
        if (failure) return std::unexpected(std::move(*failure));
        return out;
    };
}

template <class T>
[[nodiscard]] std::expected<T, SqlError> first_row(sqlite3& db, std::string_view sql,
                                                   std::initializer_list<SqlParam> params) {
    return query_first_row(db, sql, params, columns_of<T>());
}

}  // namespace quillpost::store::lookups
