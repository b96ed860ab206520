/*
 * Stores a list of host names for each account as a JSON array in the settings table, and reads
 * the lists of all accounts back as one. The shared key prefix connects the two: the writer
 * appends the account id to it, and the reader selects by the prefix alone.
 */
#include "quillpost/store/accounts/public_servers.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

namespace {

constexpr std::string_view kPublicServersPrefix = "internal.public_servers.v1.";

}  // namespace

std::expected<void, StoreError> write_account_public_servers(Store& store, contracts::LocalId account_id,
                                                             std::span<const std::string> hosts) {
    const std::string key = std::string(kPublicServersPrefix) + account_id.to_string();
    // An empty list removes the setting, so no empty array is left behind for the reader to parse.
    if (hosts.empty()) return remove_setting(store, key);
    const std::vector<std::string> list(hosts.begin(), hosts.end());
    return write_setting(store, key, contracts::json::write_json(list));
}

std::expected<std::vector<std::string>, StoreError> read_public_servers(Store& store) {
    auto values = read_with(store, [](sqlite3& db) -> std::expected<std::vector<std::string>, StoreError> {
        // Comparing the leading characters exactly avoids LIKE, where the underscore in the prefix
        // would match any character.
        auto rows =
            query_rows(db, "SELECT value_json FROM settings WHERE substr(key,1,length(?1))=?1",
                       {std::string(kPublicServersPrefix)}, [](const Row& row) { return row.get<std::string>(0); });
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
    if (!values) return std::unexpected(std::move(values.error()));
    std::vector<std::string> hosts;
    for (const std::string& value : *values) {
        auto list = contracts::json::read_json_text<std::vector<std::string>>(value);
        // One unreadable list fails the whole call, so callers never receive a partial result that
        // looks complete.
        if (!list) return std::unexpected(StoreError::json(list.error().message()));
        // Lists are simply appended: a host stored for two accounts appears twice, and the query
        // sets no order between accounts.
        hosts.insert(hosts.end(), list->begin(), list->end());
    }
    return hosts;
}

}  // namespace quillpost::store
