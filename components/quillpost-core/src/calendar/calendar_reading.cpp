/*
 * Reads calendars and events back from the store in the form callers present: the calendar list
 * with one settled colour each, and the full detail of a single event. Event content passes a size
 * limit, a UTF-8 check, parsing and a UID check before it is used; the loaders doing this also
 * serve event deletion, and one variant goes through the content cache. The public coroutines only
 * hand a callback to run_storage, where all store access takes place.
 */
#include <algorithm>
#include <cctype>
#include <utility>

#include "calendar/event_content_cache.hpp"
#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/protocol.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_queries.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace calendar {

namespace {

// Every VEVENT of stored content must carry the record's UID.
[[nodiscard]] std::expected<void, CoreError> check_stored_uids(const ical::NormalizedCalendar& parsed,
                                                               const contracts::Event& record) {
    // A recurring event and its changed occurrences share one UID, so a mismatch in any of them
    // rejects the content as a whole. Content without events passes.
    for (const auto& event : parsed.events) {
        if (event.uid != record.uid) {
            return std::unexpected(contracts::protocol_core_error(texts::kStoredCalendarUidMismatch));
        }
    }
    return {};
}

[[nodiscard]] std::expected<ical::NormalizedCalendar, CoreError> read_event_ical(store::Store& store,
                                                                                 const contracts::Event& record) {
    auto bytes = to_core(store::read_blob_limited(store, record.ical_blob_ref, kMaxStoredEventBytes));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Folding may split a character between two lines, so the check looks at the unfolded text:
    // C3, line break, space, A9 is invalid as it stands but becomes "é" once unfolded.
    if (!ical::is_utf8_after_unfolding(text))
        return std::unexpected(contracts::protocol_core_error(texts::kCalendarNotUtf8));
    auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));
    // The parser's error type differs from CoreError, so the value is moved out into a new
    // expected instead of returning parsed itself.
    return std::move(*parsed);
}

}  // namespace

// Parses on each call and gives the caller its own copy, which suits one-off work;
// load_event_ical_shared is the variant for repeated reads.
std::expected<ical::NormalizedCalendar, CoreError> load_event_ical(store::Store& store,
                                                                   const contracts::Event& record) {
    auto parsed = read_event_ical(store, record);
    if (!parsed) return parsed;
    if (auto checked = check_stored_uids(*parsed, record); !checked) return std::unexpected(checked.error());
    return parsed;
}

// A null cache is allowed and means parsing on each call. The returned pointer shares ownership,
// so the content stays valid even if the cache drops its entry later.
std::expected<std::shared_ptr<const ical::NormalizedCalendar>, CoreError> load_event_ical_shared(
    store::Store& store, const contracts::Event& record, EventContentCache* cache) {
    std::shared_ptr<const ical::NormalizedCalendar> parsed;
    if (cache) parsed = cache->find(record.ical_blob_ref);
    if (!parsed) {
        auto read = read_event_ical(store, record);
        if (!read) return std::unexpected(std::move(read.error()));
        parsed = std::make_shared<const ical::NormalizedCalendar>(std::move(*read));
        // Kept before the UID check: the check is the record's, not the content's.
        if (cache) cache->keep(record.ical_blob_ref, parsed);
    }
    // Runs on cache hits too: two records may point to the same bytes while having different UIDs,
    // and a hit only shows that the bytes were parsed before.
    if (auto checked = check_stored_uids(*parsed, record); !checked) return std::unexpected(checked.error());
    return parsed;
}

std::expected<OwnAddresses, CoreError> own_addresses_by_account(store::Store& store) {
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    OwnAddresses out;
    for (const auto& account : *accounts) {
        // The account's main address comes first, then its identities in their stored order; an
        // address present in both is listed twice.
        std::vector<std::string> addresses{account.email};
        for (const auto& identity : account.identities) addresses.push_back(identity.email);
        out[account.id] = std::move(addresses);
    }
    return out;
}

// Picks the event that stands for the whole series, the first without a recurrence id. For a
// changed occurrence followed by its master the result is 1.
std::size_t presented_event_index(const ical::NormalizedCalendar& calendar) {
    for (std::size_t i = 0; i < calendar.events.size(); ++i) {
        if (!calendar.events[i].recurrence_id) return i;
    }
    // Content made up only of single occurrences is presented by its first one. An empty list
    // gives 0 as well, so the index is usable only when there is at least one event.
    return 0;
}

}  // namespace calendar

namespace {

// Accepts "#1a2B3c" but not "#fff", whose size is 4. The size test comes first, so an empty string
// is never indexed, and the cast is needed because isxdigit is undefined for negative char values.
bool is_hex_colour(std::string_view colour) {
    return colour.size() == 7 && colour[0] == '#' && std::all_of(colour.begin() + 1, colour.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// Loads overrides, accounts and calendars once each and joins them in memory, so the number of
// queries does not grow with the number of calendars. A failure in any of the three fails the
// whole list.
[[nodiscard]] std::expected<std::vector<CalendarView>, CoreError> read_calendar_views(store::Store& store) {
    auto overrides = to_core(store::calendar::list_calendar_colour_overrides(store));
    if (!overrides) return std::unexpected(std::move(overrides.error()));
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::map<LocalId, std::string> account_colours;
    for (const auto& account : *accounts) account_colours[account.id] = account.colour;
    auto calendars = to_core(store::calendar::list_calendar_records(store));
    if (!calendars) return std::unexpected(std::move(calendars.error()));

    std::vector<CalendarView> views;
    views.reserve(calendars->size());
    // Bound by mutable reference because each record is moved into its view at the end of the
    // round.
    for (auto& [calendar, visible] : *calendars) {
        // The user's choice first (this calendar's own colour, then the account's where the user gave it one), then
        // the server's, then a default of the palette taken from the calendar's id, so that calendars no one gave a
        // colour are still told apart.
        std::string colour;
        const auto server = contracts::calendar_colour_from_server(calendar.colour);
        if (auto found = overrides->find(calendar.id); found != overrides->end()) {
            colour = found->second;
        } else if (auto account = account_colours.find(calendar.account_id);
                   account != account_colours.end() && is_hex_colour(account->second) &&
                   !contracts::is_starting_account_colour(account->second)) {
            colour = account->second;
        } else if (!server.empty() && !contracts::is_stand_in_calendar_colour(server)) {
            colour = server;
        } else {
            // Ids count from 1 here, so id 1 takes the first palette colour. After the last colour
            // the palette starts again, so the choice is stable for a calendar but not unique.
            const auto index = static_cast<std::uint64_t>(calendar.id.value() - 1) % contracts::kPaletteColours.size();
            colour = contracts::kPaletteColours[index];
        }
        // The calendar is moved only now, after its id, account and server colour have been read.
        views.push_back(CalendarView{std::move(calendar), visible, std::move(colour)});
    }
    return views;
}

[[nodiscard]] std::expected<contracts::EventDetail, CoreError> read_event_detail(store::Store& store, LocalId id) {
    auto record = to_core(store::calendar::get_event_record(store, id));
    if (!record) return std::unexpected(std::move(record.error()));
    auto parsed = calendar::load_event_ical(store, *record);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto own = calendar::own_addresses_by_account(store);
    if (!own) return std::unexpected(std::move(own.error()));
    const auto found = own->find(record->remote.account_id);
    // A static empty list lets the conditional below yield a reference in both cases, without a
    // copy or a temporary; it is used when the event's account is not among the listed ones.
    static const std::vector<std::string> kNone;
    auto event = ical::event_from_stored_record(parsed->events[calendar::presented_event_index(*parsed)], *record,
                                                found == own->end() ? kNone : found->second);
    if (!event) return std::unexpected(contracts::core_error_from_provider(std::move(event.error())));
    // The outer result reports a store failure, the inner optional whether the event has a move
    // target. If it has one, the detail shows that calendar instead of the one in the record.
    auto moved = to_core(store::calendar::find_moved_event_target(store, id));
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) event->calendar_id = **moved;
    // The content address goes out with the event because it doubles as its revision:
    // delete_stored compares the caller's expected revision with this same field.
    return contracts::EventDetail{std::move(*event), record->ical_blob_ref};
}

}  // namespace

rt::Awaitable<std::expected<std::vector<CalendarView>, CoreError>> list_calendars(const Core& core) {
    auto task = core.run_storage([](store::Store& store) { return read_calendar_views(store); });
    co_return co_await std::move(task);
}

rt::Awaitable<std::expected<contracts::EventDetail, CoreError>> get_event(const Core& core, LocalId id) {
    // The id is captured by value, so the callback does not depend on this coroutine's parameter.
    auto task = core.run_storage([id](store::Store& store) { return read_event_detail(store, id); });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
