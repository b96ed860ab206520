/*
 * Keeps Google-specific data per account in two tables: free-form JSON values under an account and
 * key, and the identity an account is linked to. Lookups turn a missing row into an empty optional
 * or false, so an error means that the query or the JSON parsing failed. None of the writes here
 * records a store change.
 */
#include "quillpost/store/accounts/provider_state.hpp"

#include <utility>

#include "connections.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

// Absence and a stored JSON null stay distinct: without a row the outer optional is empty, while a
// row containing the text null yields an optional that holds a JSON value.
std::expected<std::optional<contracts::JsonValue>, StoreError> read_google_provider_state(Store& store,
                                                                                        contracts::LocalId account_id,
                                                                                        std::string_view key) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<contracts::JsonValue>, StoreError> {
        auto text = query_optional_row(query_value<std::string>(
            db, "SELECT value_json FROM google_provider_state WHERE account_id=?1 AND key=?2", {account_id, key}));
        if (!text) return std::unexpected(StoreError(std::move(text.error())));
        std::optional<contracts::JsonValue> state;
        if (*text) {
            auto value = contracts::json::parse_json_value(**text);
            // Text that does not parse is reported as a JSON error, not as a missing value, so a
            // caller cannot mistake damaged state for a first run.
            if (!value) return std::unexpected(StoreError::json(value.error().message()));
            state.emplace(std::move(*value));
        }
        return state;
    });
}

// Returns whether a row was written. With insert_only, an existing value stays as it is and the
// result is false, so of several callers storing the same key only the first gets true; without
// it, the value is replaced and the result is true.
std::expected<bool, StoreError> save_google_provider_state(Store& store, contracts::LocalId account_id,
                                                           std::string_view key, const contracts::JsonValue& value,
                                                           bool insert_only) {
    const std::string text = contracts::json::write_json(value);
    // Both limits count bytes, the value's after serialization, and a size equal to its limit
    // still passes. Checking first means that oversized input never opens a write connection.
    if (key.size() > kMaxProviderStateKeyBytes || text.size() > kMaxProviderStateValueBytes) {
        return std::unexpected(StoreError::invalid(texts::kGoogleStateTooLarge));
    }
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    // A single statement decides between insert and conflict, so no other writer can slip in
    // between a lookup and the write.
    auto written = run_statement(**connection,
                                 insert_only ? "INSERT INTO google_provider_state(account_id,key,value_json) "
                                               "VALUES(?1,?2,?3) ON CONFLICT(account_id,key) DO NOTHING"
                                             : "INSERT INTO google_provider_state(account_id,key,value_json) "
                                               "VALUES(?1,?2,?3) ON CONFLICT(account_id,key) DO UPDATE SET "
                                               "value_json=excluded.value_json",
                                 {account_id, key, text});
    if (!written) return std::unexpected(StoreError(std::move(written.error())));
    return *written == 1;
}

std::expected<std::optional<GoogleAccountIdentity>, StoreError> get_google_account_identity(
    Store& store, contracts::LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<GoogleAccountIdentity>, StoreError> {
        // The columns are mapped by position, so their order in the SELECT has to match the field
        // order of GoogleAccountIdentity. All three are strings, and a swap would compile
        // unnoticed.
        auto row = query_optional_row(query_first_row(
            db, "SELECT subject,email,client_id FROM google_accounts WHERE account_id=?1", {account_id},
            [](const Row& columns) {
                return read_positional_row<GoogleAccountIdentity, std::string, std::string, std::string>(columns);
            }));
        if (!row) return std::unexpected(StoreError(std::move(row.error())));
        return std::move(*row);
    });
}

// The subject counts only together with the client id: the same subject stored under another
// client id gives false.
std::expected<bool, StoreError> google_identity_in_use(Store& store, std::string_view subject,
                                                      std::string_view client_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto row = query_optional_row(query_value<std::int64_t>(
            db, "SELECT account_id FROM google_accounts WHERE subject=?1 AND client_id=?2 LIMIT 1",
            {subject, client_id}));
        if (!row) return std::unexpected(StoreError(std::move(row.error())));
        return row->has_value();
    });
}

// Deleting an identity that does not exist succeeds as well, because the number of removed rows is
// not examined.
std::expected<void, StoreError> delete_google_account_identity(Store& store, contracts::LocalId account_id) {
    auto deleted = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto done = run_statement(db, "DELETE FROM google_accounts WHERE account_id=?1", {account_id});
        if (!done) return std::unexpected(StoreError(std::move(done.error())));
        return {};
    });
    return deleted;
}

}  // namespace quillpost::store
