/*
 * Reads calendar rows for listing and writes two per-calendar settings, the colour override and
 * the visibility flag. The listing functions run their query through read_with and turn an SQL
 * error into a StoreError. The setters run inside write_transaction: they first look up the
 * calendar's account, since the caller passes only a calendar id, then update the row and append
 * one events change for that account to the transaction's change list.
 */
#include "quillpost/store/calendar/calendar_records.hpp"

#include "change_announcements.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"

namespace quillpost::store::calendar {

namespace {

using contracts::Calendar;
using contracts::LocalId;

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

// Names the account but no event ids, because a new colour or visibility touches no single event;
// it concerns how the account's events are shown.
StoreChange events_view_change(LocalId account) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = {},
                       .account_id = account,
                       .action = ChangeAction::Changed,
                       .kind = ChangeKind::Events};
}

}  // namespace

// Accounts with a removal marker in settings are left out, calendars included. The comparison
// accounts.kind='local' yields 0 or 1, so local accounts sort after all others; within each group
// sort_order decides, and the account and calendar ids break ties, which keeps the order stable
// between calls.
std::expected<std::vector<std::pair<Calendar, bool>>, StoreError> list_calendar_records(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<std::vector<std::pair<Calendar, bool>>, StoreError> {
        auto rows = query_rows(db,
                               "SELECT calendars.* FROM calendars JOIN accounts ON accounts.id=calendars.account_id "
                               "WHERE NOT EXISTS(SELECT 1 FROM settings WHERE "
                               "key='internal.account_removal.'||accounts.id) ORDER BY "
                               "accounts.kind='local',accounts.sort_order,accounts.id,calendars.id",
                               {}, map_calendar_view_row);
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::move(*rows);
    });
}

// Unlike list_calendar_records, this does not look at the removal marker, so calendars of an
// account being removed are still returned. An account id without calendars gives an empty vector,
// not an error.
std::expected<std::vector<Calendar>, StoreError> list_account_calendar_records(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Calendar>, StoreError> {
        auto rows = query_rows(db, "SELECT * FROM calendars WHERE account_id=?1 ORDER BY id", {account_id},
                               map_calendar_row);
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::move(*rows);
    });
}

// A calendar without an override has no entry in the map, so callers must treat a missing id as
// "no colour of its own".
std::expected<std::map<LocalId, std::string>, StoreError> list_calendar_colour_overrides(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<std::map<LocalId, std::string>, StoreError> {
        auto rows = query_rows(
            db, "SELECT id,colour_override FROM calendars WHERE colour_override IS NOT NULL", {},
            [](const Row& row) -> std::expected<std::pair<LocalId, std::string>, SqlError> {
                auto id = read_local_id(row, "id");
                if (!id) return std::unexpected(std::move(id.error()));
                // Columns count from zero, so 1 is colour_override and must follow the order of
                // the SELECT list. The WHERE clause has already dropped NULLs.
                auto colour = row.get<std::string>(1);
                if (!colour) return std::unexpected(std::move(colour.error()));
                return std::pair{*id, std::move(*colour)};
            });
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::map<LocalId, std::string>(rows->begin(), rows->end());
    });
}

// The colour chosen for one calendar is that calendar's alone, its account's main calendar too: choosing it there
// once changed the account's colour, and with it every calendar of the account that had none of its own.
std::expected<void, StoreError> set_calendar_colour(Store& store, LocalId calendar_id, std::string_view colour) {
    // Checked before the transaction opens, so a colour outside the palette costs no write and
    // leaves the row as it was.
    if (!contracts::is_palette_colour(colour)) return std::unexpected(StoreError::invalid(texts::kCalendarColour));
    return write_transaction(store, [&](sqlite3& db,
                                             std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto found = query_optional_row(query_first_row(
            db, "SELECT account_id FROM calendars WHERE id=?1", {calendar_id},
            [](const Row& row) -> std::expected<LocalId, SqlError> { return read_local_id(row, "account_id"); }));
        if (!found) return std::unexpected(sql_failure(std::move(found.error())));
        // Two layers are unwrapped here: the outer one holds an SQL error, the inner one is empty
        // when no calendar has this id.
        if (!*found) return std::unexpected(StoreError(store_error::NotFound{}));
        const auto account = **found;
        auto updated = run_statement(db, "UPDATE calendars SET colour_override=?1 WHERE id=?2", {colour, calendar_id});
        if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
        changes.push_back(events_view_change(account));
        return {};
    });
}

// Setting the value already stored succeeds without an update or an announcement.
std::expected<void, StoreError> set_calendar_visibility(Store& store, LocalId calendar_id, bool visible) {
    return write_transaction(store, [&](sqlite3& db,
                                        std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto found = query_optional_row(query_first_row(
            db, "SELECT account_id,is_visible FROM calendars WHERE id=?1", {calendar_id},
            [](const Row& row) -> std::expected<std::pair<LocalId, bool>, SqlError> {
                auto account = read_local_id(row, "account_id");
                if (!account) return std::unexpected(std::move(account.error()));
                auto shown = row.get<bool>(1);
                if (!shown) return std::unexpected(std::move(shown.error()));
                return std::pair{*account, *shown};
            }));
        if (!found) return std::unexpected(sql_failure(std::move(found.error())));
        if (!*found) return std::unexpected(StoreError(store_error::NotFound{}));
        // With is_visible already true and visible true, the function returns here and changes
        // stays empty, so listeners are not told of a change that did not happen. An unknown id
        // has already ended in NotFound above.
        if ((*found)->second == visible) return {};
        auto updated = run_statement(db, "UPDATE calendars SET is_visible=?1 WHERE id=?2", {visible, calendar_id});
        if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
        changes.push_back(events_view_change((*found)->first));
        return {};
    });
}

}  // namespace quillpost::store::calendar
