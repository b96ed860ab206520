#pragma once
// A set of row ids held in memory for the length of one statement, which SQL fills and tests through two functions
// of every store connection: quillpost_mark_id(set, id) adds the id (and is true), quillpost_has_id(set, id) tells
// whether the id is in it. The set is bound as a pointer parameter, so that it belongs to the statement's caller
// alone. A count of the intersection of two large sets of rows (the matches of a frequent word and a folder's
// messages) then reads each side once in its own order, where a join looks each row of one side up in the other.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/store/query.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class IdSet {
  public:
    // Ids from 0 to `largest`; others are never in the set.
    explicit IdSet(std::int64_t largest) : words_(static_cast<std::size_t>(largest / 64 + 1), 0), largest_(largest) {}

    void insert(std::int64_t id) noexcept {
        if (id < 0 || id > largest_) return;
        words_[static_cast<std::size_t>(id / 64)] |= std::uint64_t{1} << (id % 64);
    }
    [[nodiscard]] bool contains(std::int64_t id) const noexcept {
        if (id < 0 || id > largest_) return false;
        return (words_[static_cast<std::size_t>(id / 64)] >> (id % 64) & 1U) != 0;
    }
    [[nodiscard]] std::int64_t largest() const noexcept { return largest_; }
    [[nodiscard]] std::int64_t size() const noexcept;

  private:
    std::vector<std::uint64_t> words_;
    std::int64_t largest_;
};

// Registers quillpost_mark_id and quillpost_has_id on the connection, and the full-text function
// quillpost_mark_documents(messages_fts, set).
[[nodiscard]] std::expected<void, SqlError> register_id_set_functions(sqlite3& db);

// Puts the ids of the documents of `messages_fts` that match `match` (a text of quoted phrases joined by AND) into
// `set`, read by the full-text engine phrase by phrase with no statement step for each, and answers how many.
// None when the text holds a phrase of no words, whose meaning the engine decides.
[[nodiscard]] std::expected<std::optional<std::int64_t>, SqlError> mark_matching_documents(sqlite3& db,
                                                                                           const SqlParam& match,
                                                                                           IdSet& set);

// Runs a statement of one integer result whose parameter `set_position` (from 1) is the set; `params` holds a
// placeholder there.
[[nodiscard]] std::expected<std::int64_t, SqlError> query_count_with_set(sqlite3& db, std::string_view sql,
                                                                         SqlParams params, int set_position,
                                                                         IdSet& set);

}  // namespace quillpost::store
