/*
 * Maintains the shared configuration as keyed registers in configuration_records, each holding a
 * JSON value, a counter and a device. The writers here build keys such as "account/" plus a uuid,
 * "order" or "preference/" plus a name, and pass them to next_configuration_revision, which skips
 * unchanged values and otherwise takes the next counter from the configuration_meta row with id 1.
 * That row must exist first, so init_configuration_meta inserts it before publishing anything. The
 * functions work on the caller's connection and open no transaction themselves, though several of
 * them write more than one row.
 */
#include "quillpost/store/configuration.hpp"

#include <vector>

#include "profiles/shared_profiles.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "record_readers.hpp"

namespace quillpost::store {

namespace {

using contracts::JsonValue;
using Result = std::expected<void, StoreError>;

[[nodiscard]] std::expected<JsonValue, StoreError> parse_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    return std::move(*value);
}

}  // namespace

// Builds a random (version 4) UUID in lowercase text from 16 bytes that SQLite generates.
std::expected<std::string, StoreError> new_configuration_uuid(sqlite3& db) {
    auto bytes = query_value<Bytes>(db, "SELECT randomblob(16)", {});
    if (!bytes) return std::unexpected(StoreError(std::move(bytes.error())));
    auto& b = *bytes;
    // The high four bits of byte 6 become the version and the top two bits of byte 8 the variant:
    // 0xAB turns into 0x4B, and 0xFF into 0xBF. The other bits stay random.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in
        // total.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[b[i] >> 4];
        text += digits[b[i] & 0x0F];
    }
    return text;
}

// An exclusion list: a key not named here counts as shareable, so a new preference that must stay
// on one device has to be added.
bool is_shareable_preference(std::string_view key) noexcept {
    return key != "appearance.language" && key != "layout.calendar_overview";
}

// Overwrites the record for the key without comparing counters and without touching
// configuration_meta. Callers are responsible for passing a counter that should win.
Result upsert_configuration_record(sqlite3& db, std::string_view key, const Register& record) {
    const std::string value = contracts::json::write_json(record.value);
    auto written = run_statement(db,
                                 "INSERT INTO configuration_records(key,counter,device,value_json) VALUES(?1,?2,?3,?4) "
                                 "ON CONFLICT(key) DO UPDATE SET counter=excluded.counter,device=excluded.device,"
                                 "value_json=excluded.value_json",
                                 {key, record.counter, record.device, value});
    if (!written) return std::unexpected(StoreError(std::move(written.error())));
    return {};
}

// Publishes a value under a key, but only if it differs from the stored one. Repeating a call with
// the same value succeeds without using up a counter, which lets callers republish freely.
Result next_configuration_revision(sqlite3& db, std::string_view key, const JsonValue& value) {
    auto stored = query_optional_row(
        query_value<std::string>(db, "SELECT value_json FROM configuration_records WHERE key=?1", {key}));
    if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
    if (*stored) {
        // Compares parsed values instead of text, so a difference in whitespace makes no new
        // revision. A stored value that does not parse is returned as an error and is not
        // overwritten.
        auto previous = parse_json(**stored);
        if (!previous) return std::unexpected(std::move(previous.error()));
        if (*previous == value) return {};
    }
    struct Meta {
        std::int64_t counter;
        std::string device;
    };
    auto meta = query_first_row(db, "SELECT counter,device FROM configuration_meta WHERE id=1", {},
                                [](const Row& row) -> std::expected<Meta, SqlError> {
                                    auto counter = row.get<std::int64_t>(0);
                                    if (!counter) return std::unexpected(counter.error());
                                    auto device = row.get<std::string>(1);
                                    if (!device) return std::unexpected(device.error());
                                    return Meta{*counter, std::move(*device)};
                                });
    if (!meta) return std::unexpected(StoreError(std::move(meta.error())));
    // Tested before the addition, so the counter cannot pass the limit: one below it still yields
    // a last revision, at the limit the call fails and nothing is written.
    if (meta->counter >= kMaxConfigurationCounter) {
        return std::unexpected(StoreError::invalid(texts::kConfigurationRevisionLimit));
    }
    // One counter serves all keys. If the meta row holds 7, a changed "order" record stores 8 in
    // both places, and the next key to change gets 9.
    const std::int64_t counter = meta->counter + 1;
    if (auto raised = run_statement(db, "UPDATE configuration_meta SET counter=?1 WHERE id=1", {counter}); !raised) {
        return std::unexpected(StoreError(std::move(raised.error())));
    }
    return upsert_configuration_record(db, key, Register{counter, meta->device, value});
}

// Gives a non-local account a lasting uuid and publishes its settings under it. A later call
// reuses the uuid and makes a new revision only if the settings changed. An unknown account id is
// an error.
Result ensure_configuration_account_uuid(sqlite3& db, contracts::LocalId account_id) {
    struct Account {
        std::string kind;
        std::string settings_json;
    };
    auto account = query_first_row(db, "SELECT kind,settings_json FROM accounts WHERE id=?1", {account_id},
                                   [](const Row& row) -> std::expected<Account, SqlError> {
                                       auto kind = row.get<std::string>(0);
                                       if (!kind) return std::unexpected(kind.error());
                                       auto settings = row.get<std::string>(1);
                                       if (!settings) return std::unexpected(settings.error());
                                       return Account{std::move(*kind), std::move(*settings)};
                                   });
    if (!account) return std::unexpected(StoreError(std::move(account.error())));
    if (account->kind == "local") return {};
    auto uuid = query_optional_row(
        query_value<std::string>(db, "SELECT uuid FROM configuration_accounts WHERE account_id=?1", {account_id}));
    if (!uuid) return std::unexpected(StoreError(std::move(uuid.error())));
    // The local id is kept out of the record key; the mapping row is what lets later calls find
    // the same uuid again.
    if (!*uuid) {
        auto made = new_configuration_uuid(db);
        if (!made) return std::unexpected(std::move(made.error()));
        auto inserted =
            run_statement(db, "INSERT INTO configuration_accounts(uuid,account_id) VALUES(?1,?2)", {*made, account_id});
        if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        *uuid = std::move(*made);
    }
    auto settings = parse_json(account->settings_json);
    if (!settings) return std::unexpected(std::move(settings.error()));
    return next_configuration_revision(db, "account/" + **uuid, *settings);
}

// Publishes the account order as an array of uuids, with the id breaking ties in sort_order. The
// join drops accounts that have no uuid yet, so ensure_configuration_account_uuid has to run for
// them first.
Result write_account_order_record(sqlite3& db) {
    auto ids = query_rows(db,
                          "SELECT c.uuid FROM configuration_accounts c JOIN accounts a ON a.id=c.account_id "
                          "WHERE a.kind<>'local' ORDER BY a.kind='local',a.sort_order,a.id",
                          {}, [](const Row& row) { return row.get<std::string>(0); });
    if (!ids) return std::unexpected(StoreError(std::move(ids.error())));
    // With no mapped accounts nothing is written, so an earlier "order" record stays as it was.
    if (ids->empty()) return {};
    JsonValue::Array order;
    for (auto& id : *ids) order.emplace_back(std::move(id));
    return next_configuration_revision(db, "order", JsonValue(std::move(order)));
}

// Records the deletion under the account's uuid, so it must run while the configuration_accounts
// row still exists; without that row it succeeds and writes nothing. The "account/" record is left
// in place, and a second call changes nothing because the value is already true.
Result write_account_deletion_record(sqlite3& db, contracts::LocalId account_id) {
    auto uuid = query_optional_row(
        query_value<std::string>(db, "SELECT uuid FROM configuration_accounts WHERE account_id=?1", {account_id}));
    if (!uuid) return std::unexpected(StoreError(std::move(uuid.error())));
    if (!*uuid) return {};
    return next_configuration_revision(db, "deleted/" + **uuid, JsonValue(true));
}

// Lets a caller confirm that sharing is still on and still in the generation it started with.
// Holding generation 3 when the row says 4, or finding sharing disabled, gives a conflict; a
// failed query is reported as its own error.
Result ensure_configuration_generation(sqlite3& db, std::int64_t generation) {
    auto current =
        query_value<bool>(db, "SELECT enabled=1 AND generation=?1 FROM configuration_meta WHERE id=1", {generation});
    if (!current) return std::unexpected(StoreError(std::move(current.error())));
    if (!*current) return std::unexpected(StoreError::conflict(texts::kConfigurationSharingChanged));
    return {};
}

std::expected<std::map<std::string, Register>, StoreError> list_configuration_records(sqlite3& db) {
    auto rows = query_rows(db, "SELECT key,counter,device,value_json FROM configuration_records ORDER BY key", {},
                           map_configuration_record_row);
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    std::map<std::string, Register> records;
    // The key is the table's conflict target, so it is unique and emplace drops no row.
    for (auto& [key, record] : *rows) records.emplace(std::move(key), std::move(record));
    return records;
}

// Creates the meta row with a fresh device uuid, then publishes the existing accounts, their order
// and the shareable preferences. Columns not named in the insert take their schema defaults.
Result init_configuration_meta(sqlite3& db) {
    auto device = new_configuration_uuid(db);
    if (!device) return std::unexpected(std::move(device.error()));
    if (auto inserted = run_statement(db, "INSERT INTO configuration_meta(id,device) VALUES(1,?1)", {*device});
        !inserted) {
        return std::unexpected(StoreError(std::move(inserted.error())));
    }
    auto accounts = query_rows(db, "SELECT id FROM accounts WHERE kind<>'local'", {},
                               [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!accounts) return std::unexpected(StoreError(std::move(accounts.error())));
    // Runs before the order is written, because that record lists only accounts that already have
    // a uuid.
    for (const auto id : *accounts) {
        if (auto ensured = ensure_configuration_account_uuid(db, contracts::LocalId(id)); !ensured) return ensured;
    }
    if (auto order = write_account_order_record(db); !order) return order;
    auto preferences = query_optional_row(
        query_value<std::string>(db, "SELECT value_json FROM settings WHERE key='ui.preferences'", {}));
    if (!preferences) return std::unexpected(StoreError(std::move(preferences.error())));
    // Having no stored preferences is a normal case and ends the setup successfully; stored JSON
    // that is not an object is an error.
    if (!*preferences) return {};
    auto parsed = parse_json(**preferences);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto* members = parsed->if_object();
    if (members == nullptr) return std::unexpected(StoreError::json("invalid type: expected a map"));
    for (const auto& [key, value] : *members) {
        if (!is_shareable_preference(key)) continue;
        // Each preference gets its own key and counter, so changing one later does not make a new
        // revision of the others.
        if (auto recorded = next_configuration_revision(db, "preference/" + key, value); !recorded) return recorded;
    }
    return {};
}

// Returns no ids: it passes each profile to publish_profile_record in ascending id order and stops
// at the first failure, leaving later profiles unpublished by this call.
Result list_profile_ids(sqlite3& db) {
    auto profiles = query_rows(db, "SELECT id FROM account_profiles ORDER BY id", {},
                               [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!profiles) return std::unexpected(StoreError(std::move(profiles.error())));
    for (const auto id : *profiles) {
        if (auto published = publish_profile_record(db, contracts::LocalId(id)); !published) return published;
    }
    return {};
}

}  // namespace quillpost::store
