#include "quillpost/store/accounts/account_list.hpp"

#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/store.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/account_records.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {
namespace {

using contracts::Account;
using contracts::AccountKind;
using contracts::Identity;
using contracts::LocalId;

AccountKind kind_from_text(std::string_view text) {
    return contracts::json::enum_from_store_name<AccountKind>(text).value_or(AccountKind::Imap);
}

[[nodiscard]] std::expected<contracts::SyncWindow, SqlError> read_sync_window(const Row& row) {
    auto days = read_column<std::optional<std::int64_t>>(row, "sync_window_days");
    if (!days) return std::unexpected(std::move(days.error()));
    if (!*days) return contracts::SyncWindow{contracts::SyncWindowAll{}};
    if (**days < 0 || **days > std::numeric_limits<std::uint16_t>::max()) {
        auto position = ColumnRef("sync_window_days").resolve(row);
        return std::unexpected(SqlError{sql::IntegerRange{position.value_or(0), **days}});
    }
    return contracts::SyncWindow{contracts::SyncWindowDays{static_cast<std::uint16_t>(**days)}};
}

[[nodiscard]] std::expected<contracts::AccountStatus, SqlError> read_status(const Row& row) {
    auto status = read_column<std::string>(row, "status");
    if (!status) return std::unexpected(std::move(status.error()));
    auto detail = read_column<std::optional<std::string>>(row, "status_detail");
    if (!detail) return std::unexpected(std::move(detail.error()));
    auto known = contracts::account_status_from_columns(
        *status, *detail ? std::optional<std::string_view>(**detail) : std::nullopt);
    return known.value_or(contracts::AccountStatus{contracts::AccountOffline{}});
}

const std::string& account_list_statement() {
    static const std::string sql = "SELECT * FROM accounts WHERE " + std::string(kAccountNotBeingRemovedCondition) +
                                   " ORDER BY " + std::string(kAccountOrderExpression);
    return sql;
}

}  // namespace

std::expected<Account, SqlError> map_account_row(const Row& row) {
    Account account;
    auto id = read_local_id(row, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    account.id = *id;
    auto kind = read_column<std::string>(row, "kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    account.kind = kind_from_text(*kind);
    for (auto [field, name] : {std::pair{&account.display_name, "display_name"}, std::pair{&account.email, "email"},
                               std::pair{&account.colour, "colour"}}) {
        auto text = read_column<std::string>(row, name);
        if (!text) return std::unexpected(std::move(text.error()));
        *field = std::move(*text);
    }
    auto order = read_column<std::int64_t>(row, "sort_order");
    if (!order) return std::unexpected(std::move(order.error()));
    if (*order < std::numeric_limits<std::int32_t>::min() || *order > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(SqlError{sql::IntegerRange{ColumnRef("sort_order").resolve(row).value_or(0), *order}});
    }
    account.order = static_cast<std::int32_t>(*order);
    auto window = read_sync_window(row);
    if (!window) return std::unexpected(std::move(window.error()));
    account.sync_window = std::move(*window);
    auto capabilities = records::decode_capability_column(row, "capabilities_json");
    if (!capabilities) return std::unexpected(std::move(capabilities.error()));
    account.capabilities = std::move(*capabilities);
    auto credential = read_column<std::optional<std::string>>(row, "credential_ref");
    if (!credential) return std::unexpected(std::move(credential.error()));
    account.credential_ref = std::move(*credential);
    auto status = read_status(row);
    if (!status) return std::unexpected(std::move(status.error()));
    account.status = std::move(*status);
    return account;
}

std::expected<std::pair<LocalId, Identity>, SqlError> map_identity_row(const Row& row) {
    auto account_id = read_local_id(row, "account_id");
    if (!account_id) return std::unexpected(std::move(account_id.error()));
    Identity identity;
    auto name = read_column<std::optional<std::string>>(row, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    identity.name = name->value_or("");
    auto email = read_column<std::string>(row, "email");
    if (!email) return std::unexpected(std::move(email.error()));
    identity.email = std::move(*email);
    for (auto [field, column] : {std::pair{&identity.reply_to, "reply_to"},
                                 std::pair{&identity.signature_html, "signature_html"},
                                 std::pair{&identity.signature_text, "signature_text"}}) {
        auto text = read_column<std::optional<std::string>>(row, column);
        if (!text) return std::unexpected(std::move(text.error()));
        *field = std::move(*text);
    }
    auto is_default = read_column<std::int64_t>(row, "is_default");
    if (!is_default) return std::unexpected(std::move(is_default.error()));
    identity.is_default = *is_default != 0;
    return std::pair{*account_id, std::move(identity)};
}

std::expected<std::vector<Account>, StoreError> list_account_records_on(sqlite3& db) {
    auto accounts = query_rows(db, account_list_statement(), {}, map_account_row);
    if (!accounts) return std::unexpected(StoreError(std::move(accounts.error())));
    auto identities =
        query_rows(db, "SELECT * FROM identities ORDER BY account_id,is_default DESC,id", {}, map_identity_row);
    if (!identities) return std::unexpected(StoreError(std::move(identities.error())));
    std::map<std::int64_t, std::vector<Identity>> groups;
    for (auto& [account_id, identity] : *identities) groups[account_id.value()].push_back(std::move(identity));
    for (auto& account : *accounts) {
        if (auto group = groups.find(account.id.value()); group != groups.end()) {
            account.identities = std::move(group->second);
        }
    }
    return std::move(*accounts);
}

std::expected<std::vector<Account>, StoreError> list_account_records(Store& store) {
    return read_with(store, [](sqlite3& db) { return list_account_records_on(db); });
}

std::expected<Account, StoreError> read_listed_account(sqlite3& db, LocalId account_id) {
    auto accounts = list_account_records_on(db);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    for (auto& account : *accounts) {
        if (account.id == account_id) return std::move(account);
    }
    return std::unexpected(StoreError(store_error::NotFound{}));
}

std::expected<contracts::AccountSettings, StoreError> get_account_settings(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<contracts::AccountSettings, StoreError> {
        auto text = query_optional_row(query_value<std::string>(
            db, "SELECT settings_json FROM accounts WHERE id=?1 AND " + std::string(kAccountNotBeingRemovedCondition),
            {account_id}));
        if (!text) return std::unexpected(StoreError(std::move(text.error())));
        if (!*text) return std::unexpected(StoreError(store_error::NotFound{}));
        return records::deserialize_account_settings(**text);
    });
}

std::expected<void, StoreError> ensure_not_local_account(sqlite3& db, LocalId account_id) {
    auto kind = query_optional_row(query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id}));
    if (!kind) return std::unexpected(StoreError(std::move(kind.error())));
    if (!*kind) return std::unexpected(StoreError(store_error::NotFound{}));
    if (**kind == "local") return std::unexpected(StoreError::invalid(texts::kServerSyncLocalAccount));
    return {};
}

}  // namespace quillpost::store
