/*
 * Counts and intersects large sets of row ids by keeping them as bits in memory, which SQL
 * statements fill and test. The set reaches SQL as a bound pointer with a type name, and each
 * function takes it back through one shared check, so a plain SQL value in its place gives an
 * error. Registration has to come first on a connection, for the statements here call the
 * functions by name. The full-text path runs one statement for one row, and inside it lets the
 * engine walk the documents of each phrase.
 */
#include "mail/id_sets.hpp"

#include <sqlite3.h>

#include <array>
#include <bit>

namespace quillpost::store {

namespace {

constexpr const char* kIdSetPointerType = "quillpost_id_set";

// Null here means that the error result is already set on the context, so a caller only has to
// return. SQLite compares the type name with the one given at binding, and any other value comes
// back as null.
IdSet* set_argument(sqlite3_context* context, sqlite3_value* value) {
    auto* set = static_cast<IdSet*>(sqlite3_value_pointer(value, kIdSetPointerType));
    if (set == nullptr) sqlite3_result_error(context, "an id set is bound by the store only", -1);
    return set;
}

void mark_id(sqlite3_context* context, int, sqlite3_value** arguments) {
    IdSet* set = set_argument(context, arguments[0]);
    if (set == nullptr) return;
    set->insert(sqlite3_value_int64(arguments[1]));
    sqlite3_result_int(context, 1);
}

void has_id(sqlite3_context* context, int, sqlite3_value** arguments) {
    IdSet* set = set_argument(context, arguments[0]);
    if (set == nullptr) return;
    sqlite3_result_int(context, set->contains(sqlite3_value_int64(arguments[1])) ? 1 : 0);
}

// One phrase's documents, kept where the phrases before it matched too.
struct PhraseDocuments {
    IdSet* into = nullptr;
    const IdSet* within = nullptr;
};

// Called by the engine for each document of one phrase. SQLITE_OK makes it go on to the next;
// another code would end the walk and come back from xQueryPhrase.
int mark_phrase_document(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
    auto* documents = static_cast<PhraseDocuments*>(data);
    const sqlite3_int64 id = api->xRowid(fts);
    if (documents->within == nullptr || documents->within->contains(id)) documents->into->insert(id);
    return SQLITE_OK;
}

void mark_documents(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                    sqlite3_value** arguments) {
    if (count != 1) {
        sqlite3_result_error(context, "quillpost_mark_documents takes an id set", -1);
        return;
    }
    IdSet* set = set_argument(context, arguments[0]);
    if (set == nullptr) return;
    const int phrases = api->xPhraseCount(fts);
    // Every phrase is measured before the first one is queried, so that the null answer leaves the
    // caller's set as it was.
    for (int phrase = 0; phrase < phrases; ++phrase) {
        if (api->xPhraseSize(fts, phrase) == 0) {
            sqlite3_result_null(context);
            return;
        }
    }
    for (int phrase = 0; phrase < phrases; ++phrase) {
        // Each phrase fills a fresh set of the same range and then replaces the caller's, so the
        // set being read is not the one being written. With phrase 0 in documents 3, 70 and 200
        // and phrase 1 in 70, 200 and 201, the set holds 3, 70, 200 and then 70, 200.
        IdSet found(set->largest());
        PhraseDocuments documents{&found, phrase == 0 ? nullptr : set};
        if (const int rc = api->xQueryPhrase(fts, phrase, &documents, &mark_phrase_document); rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        *set = std::move(found);
    }
    sqlite3_result_int64(context, set->size());
}

[[nodiscard]] std::expected<fts5_api*, SqlError> full_text_api(sqlite3& db) {
    fts5_api* api = nullptr;
    const std::array<SqlParam, 1> params{std::nullopt};
    auto statement = detail::prepare_bound(db, "SELECT fts5(?1)", params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (const int rc = sqlite3_bind_pointer(statement->get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(connection_error(db, rc));
    }
    auto stepped = detail::step(db, **statement);
    // The binding points at a local variable of this function, so it is cleared before that
    // variable goes.
    sqlite3_reset(statement->get());
    sqlite3_clear_bindings(statement->get());
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (api == nullptr) return std::unexpected(SqlError{sql::NoRow{}});
    return api;
}

}  // namespace

// Adds up the set bits of each word: ids 0, 63 and 64 set two bits in the first word and one in
// the second, which makes 3.
std::int64_t IdSet::size() const noexcept {
    std::int64_t count = 0;
    for (const std::uint64_t word : words_) count += std::popcount(word);
    return count;
}

std::expected<void, SqlError> register_id_set_functions(sqlite3& db) {
    using Function = void (*)(sqlite3_context*, int, sqlite3_value**);
    for (const auto& [name, function] : {std::pair<const char*, Function>{"quillpost_mark_id", &mark_id},
                                         std::pair<const char*, Function>{"quillpost_has_id", &has_id}}) {
        // SQLITE_DIRECTONLY keeps the functions out of triggers, views and other schema
        // expressions, so they run only in statements given directly.
        const int rc = sqlite3_create_function_v2(&db, name, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, function,
                                                  nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
    }
    auto api = full_text_api(db);
    if (!api) return std::unexpected(std::move(api.error()));
    if (const int rc = (*api)->xCreateFunction(*api, "quillpost_mark_documents", nullptr, &mark_documents, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(connection_error(db, rc));
    }
    return {};
}

std::expected<std::optional<std::int64_t>, SqlError> mark_matching_documents(sqlite3& db, const SqlParam& match,
                                                                             IdSet& set) {
    const std::array<SqlParam, 2> params{match, std::nullopt};
    // LIMIT 1 calls the function once, for the first match, and that one call marks the documents
    // of the whole table. Without the limit the marking would be repeated for every matching row.
    auto statement = detail::prepare_bound(
        db, "SELECT quillpost_mark_documents(messages_fts,?2) FROM messages_fts WHERE messages_fts MATCH ?1 LIMIT 1",
        params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite3_stmt& bound = **statement;
    if (const int rc = sqlite3_bind_pointer(&bound, 2, &set, kIdSetPointerType, nullptr); rc != SQLITE_OK) {
        return std::unexpected(connection_error(db, rc));
    }
    auto has_row = detail::step(db, bound);
    std::optional<std::int64_t> marked;
    if (has_row && !*has_row) marked = 0;  // no document matches
    // A null column is the answer for a phrase of no words and leaves `marked` empty, which
    // differs from the 0 of a search without matches. The column is read before the reset, which
    // ends the row.
    if (has_row && *has_row && sqlite3_column_type(&bound, 0) != SQLITE_NULL) marked = sqlite3_column_int64(&bound, 0);
    sqlite3_reset(&bound);
    sqlite3_clear_bindings(&bound);
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    return marked;
}

std::expected<std::int64_t, SqlError> query_count_with_set(sqlite3& db, std::string_view sql, SqlParams params,
                                                           int set_position, IdSet& set) {
    auto statement = detail::prepare_bound(db, sql, params);
    if (!statement) return std::unexpected(std::move(statement.error()));
    sqlite3_stmt& bound = **statement;
    // The pointer takes the place of the placeholder bound by prepare_bound. Clearing the bindings
    // below ends the statement's hold on the caller's set.
    if (const int rc = sqlite3_bind_pointer(&bound, set_position, &set, kIdSetPointerType, nullptr); rc != SQLITE_OK) {
        return std::unexpected(connection_error(db, rc));
    }
    auto has_row = detail::step(db, bound);
    std::int64_t value = has_row && *has_row ? sqlite3_column_int64(&bound, 0) : 0;
    sqlite3_reset(&bound);
    sqlite3_clear_bindings(&bound);
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return std::unexpected(SqlError{sql::NoRow{}});
    return value;
}

}  // namespace quillpost::store
