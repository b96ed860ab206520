#include "quillpost/store/calendar/calendar_records.hpp"

#include "change_announcements.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"

namespace quillpost::store::calendar {

namespace {

using contracts::Calendar;
using contracts::LocalId;

// Whether the `calendars` row in scope is its account's primary calendar. With several default calendars, each
// of them counts.
constexpr std::string_view kPrimaryCalendar =
    "calendars.is_default=1 OR calendars.id=(SELECT sibling.id FROM calendars AS sibling WHERE "
    "sibling.account_id=calendars.account_id ORDER BY sibling.is_default DESC,sibling.id LIMIT 1)";

StoreError sql_failure(SqlError error) { return StoreError(std::move(error)); }

StoreChange events_view_change(LocalId account) {
    return StoreChange{.folder_id = std::nullopt,
                       .ids = {},
                       .account_id = account,
                       .action = ChangeAction::Changed,
                       .kind = ChangeKind::Events};
}

}  // namespace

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

std::expected<std::vector<Calendar>, StoreError> list_account_calendar_records(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<Calendar>, StoreError> {
        auto rows = query_rows(db, "SELECT * FROM calendars WHERE account_id=?1 ORDER BY id", {account_id},
                               map_calendar_row);
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::move(*rows);
    });
}

std::expected<std::map<LocalId, std::string>, StoreError> list_calendar_colour_overrides(Store& store) {
    return read_with(store, [](sqlite3& db) -> std::expected<std::map<LocalId, std::string>, StoreError> {
        auto rows = query_rows(
            db,
            "SELECT id,colour_override FROM calendars WHERE colour_override IS NOT NULL AND NOT (" +
                std::string(kPrimaryCalendar) + ")",
            {}, [](const Row& row) -> std::expected<std::pair<LocalId, std::string>, SqlError> {
                auto id = read_local_id(row, "id");
                if (!id) return std::unexpected(std::move(id.error()));
                auto colour = row.get<std::string>(1);
                if (!colour) return std::unexpected(std::move(colour.error()));
                return std::pair{*id, std::move(*colour)};
            });
        if (!rows) return std::unexpected(sql_failure(std::move(rows.error())));
        return std::map<LocalId, std::string>(rows->begin(), rows->end());
    });
}

std::expected<void, StoreError> set_calendar_colour(Store& store, LocalId calendar_id, std::string_view colour) {
    if (!contracts::is_palette_colour(colour)) return std::unexpected(StoreError::invalid(texts::kCalendarColour));
    return write_transaction(store, [&](sqlite3& db,
                                             std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto found = query_optional_row(query_first_row(
            db, "SELECT account_id,(" + std::string(kPrimaryCalendar) + ") FROM calendars WHERE id=?1", {calendar_id},
            [](const Row& row) -> std::expected<std::pair<LocalId, bool>, SqlError> {
                auto account = read_local_id(row, "account_id");
                if (!account) return std::unexpected(std::move(account.error()));
                auto primary = row.get<bool>(1);
                if (!primary) return std::unexpected(std::move(primary.error()));
                return std::pair{*account, *primary};
            }));
        if (!found) return std::unexpected(sql_failure(std::move(found.error())));
        if (!*found) return std::unexpected(StoreError(store_error::NotFound{}));
        const auto [account, primary] = **found;
        if (primary) {
            auto updated = run_statement(
                db, "UPDATE accounts SET colour=?1,settings_json=json_set(settings_json,'$.colour',?1) WHERE id=?2",
                {colour, account});
            if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
            auto cleared = run_statement(db, "UPDATE calendars SET colour_override=NULL WHERE account_id=?1", {account});
            if (!cleared) return std::unexpected(sql_failure(std::move(cleared.error())));
            // The account colour is shared between devices.
            if (auto shared = ensure_configuration_account_uuid(db, account); !shared) return shared;
            changes.push_back(account_change(account));
        } else {
            auto updated =
                run_statement(db, "UPDATE calendars SET colour_override=?1 WHERE id=?2", {colour, calendar_id});
            if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
        }
        changes.push_back(events_view_change(account));
        return {};
    });
}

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
        if ((*found)->second == visible) return {};
        auto updated = run_statement(db, "UPDATE calendars SET is_visible=?1 WHERE id=?2", {visible, calendar_id});
        if (!updated) return std::unexpected(sql_failure(std::move(updated.error())));
        changes.push_back(events_view_change((*found)->first));
        return {};
    });
}

}  // namespace quillpost::store::calendar
