#pragma once
// The calendars of the store as the calendar views, the agent tools and calendar synchronisation read them, and
// the two preferences the user sets per calendar: whether it is shown, and its colour (an override of the colour
// the account or the server gives it, from the fixed palette).

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::calendar {

// Every calendar of every account not being removed, with whether it is shown: accounts in account order with the
// local accounts last, each account's calendars by id.
[[nodiscard]] std::expected<std::vector<std::pair<contracts::Calendar, bool>>, StoreError> list_calendar_records(
    Store& store);

// The account's calendars by id, also while the account is being removed.
[[nodiscard]] std::expected<std::vector<contracts::Calendar>, StoreError> list_account_calendar_records(
    Store& store, contracts::LocalId account_id);

// The colour the user chose for each calendar that has one.
[[nodiscard]] std::expected<std::map<contracts::LocalId, std::string>, StoreError> list_calendar_colour_overrides(
    Store& store);

// The calendar takes the colour as its override; the account's colour stays. Invalid for a colour outside the
// palette, NotFound without the calendar.
[[nodiscard]] std::expected<void, StoreError> set_calendar_colour(Store& store, contracts::LocalId calendar_id,
                                                                  std::string_view colour);

// NotFound without the calendar; setting the flag it already has writes and announces nothing.
[[nodiscard]] std::expected<void, StoreError> set_calendar_visibility(Store& store, contracts::LocalId calendar_id,
                                                                      bool visible);

}  // namespace quillpost::store::calendar
