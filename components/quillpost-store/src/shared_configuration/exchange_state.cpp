#include <cstdint>
#include <utility>

#include "connections.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/account_records.hpp"
#include "row_mapping.hpp"
#include "shared_configuration/local_snapshot.hpp"

// Reads one column into `name`, or returns the failure from the enclosing reader.
#define QUILLPOST_READ(name, expression) \
    auto name = (expression);            \
    if (!name) return std::unexpected(std::move(name.error()))

namespace quillpost::store {
namespace {

using contracts::LocalId;
using Result = std::expected<void, StoreError>;

std::unexpected<StoreError> failure(SqlError error) {
    return std::unexpected(StoreError(std::move(error)));
}

// One statement in autocommit on the writer connection; whether it matched a row is not looked at.
[[nodiscard]] Result write_statement(Store& store, std::string_view sql, std::initializer_list<SqlParam> params) {
    auto connection = open_write_connection(store);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto done = run_statement(**connection, sql, params);
    if (!done) return failure(std::move(done.error()));
    return {};
}

}  // namespace

std::expected<Snapshot, StoreError> read_local_snapshot(sqlite3& db) {
    auto records = list_configuration_records(db);
    if (!records) return std::unexpected(std::move(records.error()));
    Snapshot snapshot;
    snapshot.version = 1;
    for (auto& [key, record] : *records) {
        if (key.starts_with("profile/") || key.starts_with("profile_deleted/")) snapshot.version = 2;
        snapshot.records.emplace(key, std::move(record));
    }
    return snapshot;
}

std::expected<ConfigurationMeta, StoreError> read_configuration_meta(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<ConfigurationMeta, StoreError> {
        auto meta = query_first_row(db,
                                    "SELECT device,enabled,directory,generation,state,last_exchange_at,detail FROM "
                                    "configuration_meta WHERE id=1",
                                    {}, [](const Row& row) -> std::expected<ConfigurationMeta, SqlError> {
                                        QUILLPOST_READ(device, row.get<std::string>(0));
                                        QUILLPOST_READ(enabled, row.get<bool>(1));
                                        QUILLPOST_READ(directory, row.get<std::optional<std::string>>(2));
                                        QUILLPOST_READ(generation, row.get<std::int64_t>(3));
                                        QUILLPOST_READ(state, row.get<std::string>(4));
                                        QUILLPOST_READ(last_exchange_at, row.get<std::optional<std::int64_t>>(5));
                                        QUILLPOST_READ(detail, row.get<std::optional<std::string>>(6));
                                        return ConfigurationMeta{
                                            std::move(*device), *enabled,          std::move(*directory), *generation,
                                            std::move(*state),  *last_exchange_at, std::move(*detail)};
                                    });
        if (!meta) return failure(std::move(meta.error()));
        return std::move(*meta);
    });
}

Result set_configuration_sync_enabled(Store& store, bool enabled, const std::optional<std::string>& directory) {
    return write_statement(store,
                           "UPDATE configuration_meta SET enabled=?1,directory=coalesce(?2,directory),"
                           "generation=generation+1,state=?3,detail=NULL WHERE id=1",
                           {enabled, directory, enabled ? "waiting" : "off"});
}

Result set_configuration_exchange_state(Store& store, std::int64_t generation, std::string_view state,
                                        const std::optional<std::string>& detail, bool stamp) {
    return write_statement(store,
                           "UPDATE configuration_meta SET state=?2,detail=?3,last_exchange_at=CASE WHEN ?4 THEN "
                           "unixepoch() ELSE last_exchange_at END WHERE id=1 AND enabled=1 AND generation=?1",
                           {generation, state, detail, stamp});
}

Result set_configuration_directory(Store& store, std::int64_t generation, std::string_view directory) {
    return write_statement(
        store, "UPDATE configuration_meta SET directory=?2 WHERE enabled=1 AND generation=?1 AND directory IS NULL",
        {generation, directory});
}

std::expected<Snapshot, StoreError> load_configuration_snapshot(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<Snapshot, StoreError> {
        auto snapshot = read_local_snapshot(db);
        if (!snapshot) return snapshot;
        if (auto valid = validate_shared_configuration(*snapshot); !valid)
            return std::unexpected(std::move(valid.error()));
        return snapshot;
    });
}

std::expected<std::vector<LocalId>, StoreError> list_accounts_removed_elsewhere(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<std::vector<LocalId>, StoreError> {
        auto ids = query_rows(db,
                              "SELECT account_id FROM configuration_accounts c JOIN configuration_records r ON "
                              "r.key='deleted/'||c.uuid WHERE c.account_id IS NOT NULL ORDER BY account_id",
                              {}, [](const Row& row) { return read_local_id(row, 0); });
        if (!ids) return failure(std::move(ids.error()));
        return std::move(*ids);
    });
}

std::expected<std::optional<CredentialSyncAccount>, StoreError> read_credential_sync_account(Store& store,
                                                                                             LocalId account_id) {
    struct Stored {
        std::string uuid;
        std::string settings_json;
        std::int32_t pending;
    };
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<CredentialSyncAccount>, StoreError> {
        auto row = query_optional_row(query_first_row(
            db,
            "SELECT c.uuid,a.settings_json,c.credential_sync_pending FROM configuration_accounts c JOIN accounts a ON "
            "a.id=c.account_id WHERE a.id=?1 AND NOT EXISTS(SELECT 1 FROM configuration_records r WHERE "
            "r.key='deleted/'||c.uuid)",
            {account_id}, [](const Row& r) -> std::expected<Stored, SqlError> {
                QUILLPOST_READ(uuid, r.get<std::string>(0));
                QUILLPOST_READ(settings, r.get<std::string>(1));
                QUILLPOST_READ(pending, r.get<std::int64_t>(2));
                if (*pending < INT32_MIN || *pending > INT32_MAX) return std::unexpected(r.column_type_error(2));
                return Stored{std::move(*uuid), std::move(*settings), static_cast<std::int32_t>(*pending)};
            }));
        if (!row) return failure(std::move(row.error()));
        if (!*row) return std::optional<CredentialSyncAccount>();
        auto settings = records::deserialize_account_settings((*row)->settings_json);
        if (!settings) return std::unexpected(std::move(settings.error()));
        return CredentialSyncAccount{std::move((*row)->uuid), std::move(*settings), (*row)->pending};
    });
}

Result finish_credential_sync(Store& store, LocalId account_id, std::string_view credential_ref,
                              std::int64_t generation) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> Result {
        if (auto current = ensure_configuration_generation(db, generation); !current) return current;
        auto changed =
            run_statement(db, "UPDATE accounts SET credential_ref=?2 WHERE id=?1", {account_id, credential_ref});
        if (!changed) return failure(std::move(changed.error()));
        if (*changed != 1) return std::unexpected(StoreError(store_error::NotFound{}));
        auto done = run_statement(db, "UPDATE configuration_accounts SET credential_sync_pending=0 WHERE account_id=?1",
                                  {account_id});
        if (!done) return failure(std::move(done.error()));
        return {};
    });
}

}  // namespace quillpost::store
