/*
 * Lists the calendars of an account, turns their events into iCalendar series, and works out what
 * a sync has to deliver or remove. A sync runs from google_sync_events through google_list_events,
 * which pages in the raw JSON, to google_series_objects, which groups occurrences under their
 * masters and renders them; google_fetch_event takes the same path narrowed to one UID. Listing
 * calendars stores their default reminders in the provider state and building series reads them
 * back, so the listing should come first. Errors end the call, except that a series which cannot
 * be converted is collected as skipped.
 */
#include "google_calendars.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "google_events.hpp"
#include "google_task_lists.hpp"
#include "paging.hpp"
#include "provider_state.hpp"
#include "quillpost/ical/event.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError calendar_incomplete() {
    return contracts::protocol_error(texts::kIncompleteResponse);
}

// A member that is a string, else nothing.
const std::string* calendar_text(const JsonValue& value, std::string_view member) {
    const auto* found = value.find(member);
    return found != nullptr ? found->if_string() : nullptr;
}

// Space and the bytes 9 to 13 (tab to carriage return) count as blank. Null and empty text give
// false, so a caller may dereference the pointer once this returns true.
bool calendar_has_visible_text(const std::string* text) {
    return text != nullptr &&
           std::any_of(text->begin(), text->end(), [](unsigned char c) { return c != ' ' && (c < 9 || c > 13); });
}

// A missing member and one that is not an array both give an empty list, so malformed reminders
// are treated as none rather than as an error.
std::vector<JsonValue> calendar_array_copy(const JsonValue* value) {
    const auto* array = value != nullptr ? value->if_array() : nullptr;
    return array != nullptr ? *array : std::vector<JsonValue>{};
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteCalendar>> google_list_calendars(GmailProvider& provider,
                                                                             const contracts::CancelToken& cancel) {
    auto entries = google_list_all(provider.transport(), GoogleApi::Calendar, {"users", "me", "calendarList"},
                                   {{"maxResults", "250"}, {"showHidden", "true"}}, "items", cancel);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<contracts::RemoteCalendar> calendars;
    for (const auto& entry : *entries) {
        const auto* role = calendar_text(entry, "accessRole");
        // Other roles, such as free/busy access, and entries with no role are left out. This comes
        // before the id check, so an entry that is not wanted cannot fail the listing.
        if (role == nullptr ||
            (*role != "owner" && *role != "writer" && *role != "reader" && *role != "writerWithoutPrivateAccess")) {
            continue;
        }
        if (const auto* deleted = entry.find("deleted");
            deleted != nullptr && deleted->if_bool() != nullptr && *deleted->if_bool()) {
            continue;
        }
        const auto* id = calendar_text(entry, "id");
        // One wanted entry without an id fails the whole listing; reminders already stored for
        // earlier entries stay stored.
        if (id == nullptr || id->empty()) return std::unexpected(calendar_incomplete());

        contracts::RemoteCalendar calendar;
        const auto* etag = calendar_text(entry, "etag");
        calendar.remote = remote_ref_new(provider.account_id(), *id, etag != nullptr ? *etag : std::string());
        const auto* override_name = calendar_text(entry, "summaryOverride");
        const auto* summary = calendar_text(entry, "summary");
        // The user's own name for the calendar wins, then the shared one, then the id, so the name
        // is not blank while the id has visible text. With an override of "  " and a summary of
        // "Work" the result is "Work".
        calendar.name = calendar_has_visible_text(override_name) ? *override_name
                        : calendar_has_visible_text(summary)     ? *summary
                                                                 : *id;
        const auto* colour = calendar_text(entry, "backgroundColor");
        // As the server gives it; a calendar with none takes a default where it is drawn.
        calendar.colour = colour != nullptr ? *colour : std::string();
        const auto* primary = entry.find("primary");
        calendar.is_default = primary != nullptr && primary->if_bool() != nullptr && *primary->if_bool();
        // Writable and shared are independent: "writer" gives both, "owner" is writable and not
        // shared, and "writerWithoutPrivateAccess" is listed as shared but read-only.
        calendar.can_write = *role == "owner" || *role == "writer";
        calendar.is_shared = *role != "owner";
        const auto* owner = calendar_text(entry, "dataOwner");
        calendar.owner = owner != nullptr ? *owner : *id;

        // Stored even when the calendar has no reminders, as an empty array, so that defaults
        // removed at Google do not linger from an earlier listing.
        auto stored = provider.state().save_state("calendar-defaults:" + *id,
                                                  JsonValue(calendar_array_copy(entry.find("defaultReminders"))));
        if (!stored) return std::unexpected(std::move(stored.error()));
        calendars.push_back(std::move(calendar));
    }
    return calendars;
}

ProviderResult<GoogleEventListing> google_list_events(GmailProvider& provider, std::string_view calendar_id,
                                                      const std::optional<std::string>& uid,
                                                      const contracts::CancelToken& cancel) {
    GoogleListing listing;
    listing.api = GoogleApi::Calendar;
    listing.path = {"calendars", std::string(calendar_id), "events"};
    // With singleEvents off, Google returns each recurring master plus its changed occurrences
    // instead of every expanded instance, which is the shape google_series_from_defaults groups.
    // showDeleted brings in the cancelled occurrences, without which a series would still show
    // them.
    listing.query = {{"maxResults", "2500"}, {"singleEvents", "false"}, {"showDeleted", "true"}};
    if (uid) listing.query.emplace_back("iCalUID", *uid);
    listing.items_key = "items";
    listing.context_key = "timeZone";
    auto pages = google_paginate(provider.transport(), listing, cancel);
    if (!pages) return std::unexpected(std::move(pages.error()));
    GoogleEventListing result;
    result.events = std::move(pages->items);
    // A listing without a zone is accepted and leaves time_zone unset; a zone that is not a string
    // is a protocol error.
    if (pages->context) {
        const auto* zone = pages->context->if_string();
        if (zone == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCalendarTimezone));
        result.time_zone = *zone;
    }
    return result;
}

ProviderResult<GoogleSeries> google_series_objects(GmailProvider& provider, std::string_view calendar_id,
                                                   const std::vector<JsonValue>& events,
                                                   const std::optional<std::string>& time_zone) {
    auto defaults = provider.state().load_state("calendar-defaults:" + std::string(calendar_id));
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    // No stored entry for the calendar means no default reminders; only a failed load ends the
    // call.
    return google_series_from_defaults(provider.account_id(), calendar_id, events, time_zone,
                                       *defaults ? calendar_array_copy(&**defaults) : std::vector<JsonValue>{});
}

// Works in two passes, because an occurrence may be listed before its master: the first sorts
// events into masters and exceptions, the second renders each master with the exceptions filed
// under its id. Exceptions whose master is absent or cancelled produce nothing. It touches neither
// network nor state.
ProviderResult<GoogleSeries> google_series_from_defaults(contracts::LocalId account, std::string_view calendar_id,
                                                         const std::vector<JsonValue>& events,
                                                         const std::optional<std::string>& time_zone,
                                                         const std::vector<JsonValue>& default_reminders) {
    // Pointers into `events`, which outlives both maps.
    std::map<std::string, const JsonValue*, std::less<>> masters;
    std::map<std::string, std::vector<const JsonValue*>, std::less<>> exceptions;
    for (const auto& event : events) {
        // Tested before the status, so a cancelled occurrence stays with its series. A cancelled
        // event with no recurringEventId is dropped below instead, and its series is then missing
        // from the result, which is how a sync sees it as removed.
        if (const auto* master_id = calendar_text(event, "recurringEventId")) {
            exceptions[*master_id].push_back(&event);
            continue;
        }
        if (event.if_object() == nullptr) return std::unexpected(calendar_incomplete());
        if (const auto* status = calendar_text(event, "status"); status != nullptr && *status == "cancelled") continue;
        const auto* id = calendar_text(event, "id");
        if (id == nullptr || id->empty()) return std::unexpected(calendar_incomplete());
        // If an id is listed twice, the later event replaces the earlier one.
        masters[*id] = &event;
    }

    const std::optional<std::string_view> zone = time_zone ? std::optional<std::string_view>(*time_zone) : std::nullopt;
    GoogleSeries result;
    for (const auto& [id, master] : masters) {
        const auto remote_id = json_string_pair(calendar_id, id);
        const auto* uid = calendar_text(*master, "iCalUID");
        // A missing UID means the listing itself is malformed, so it fails the call instead of
        // skipping one series.
        if (uid == nullptr || uid->empty()) return std::unexpected(calendar_incomplete());
        // One series that cannot be read (a zone the database does not know, a start in a repeated hour) is
        // reported on its own, so that the rest of the calendar still synchronises.
        auto skip = [&](ProviderError error) { result.skipped.push_back({remote_id, std::move(error)}); };
        auto lines = google_event_to_ical(*master, *uid, default_reminders, zone);
        if (!lines) {
            skip(std::move(lines.error()));
            continue;
        }
        std::string text = wrap_in_vcalendar(*lines, "VEVENT");
        bool readable = true;
        if (auto found = exceptions.find(id); found != exceptions.end()) {
            // Cuts the 15-byte closing line so that the exceptions land inside the same VCALENDAR;
            // it is put back after the loop. This relies on wrap_in_vcalendar ending its text with
            // exactly that line.
            text.resize(text.size() - std::string_view("END:VCALENDAR\r\n").size());
            for (const auto* exception : found->second) {
                // The master's UID is passed, not the exception's own, since iCalendar ties an
                // override to its series by a shared UID.
                auto exception_lines = google_event_to_ical(*exception, *uid, default_reminders, zone);
                if (!exception_lines) {
                    skip(std::move(exception_lines.error()));
                    // One unreadable exception drops the whole series, as delivering the rest
                    // would show that occurrence wrongly. The flag carries this out of the inner
                    // loop, and the break keeps the series from being reported twice.
                    readable = false;
                    break;
                }
                text += "BEGIN:VEVENT\r\n";
                for (const auto& line : *exception_lines) {
                    text += line;
                    text += "\r\n";
                }
                text += "END:VEVENT\r\n";
            }
            text += "END:VCALENDAR\r\n";
        }
        if (!readable) continue;
        // Only a check that the finished text can be read: the normalized result is discarded and
        // the text is delivered as built.
        if (auto checked = ical::normalize_event_ical(text, ical::Zone::utc()); !checked) {
            skip(std::move(checked.error()));
            continue;
        }
        const auto* etag = calendar_text(*master, "etag");
        result.series.push_back(
            {remote_ref_new(account, remote_id, etag != nullptr ? *etag : std::string()), *uid, std::move(text)});
    }
    return result;
}

ProviderResult<contracts::ResourceDelta> google_sync_events(GmailProvider& provider,
                                                            const contracts::RemoteRef& calendar,
                                                            const std::optional<std::string>& token,
                                                            const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, calendar); !checked) return std::unexpected(checked.error());
    const std::string scope = "calendar:" + calendar.remote_id;
    auto previous = load_google_checkpoint(provider.state(), scope, token);
    if (!previous) return std::unexpected(std::move(previous.error()));
    std::set<std::string> known;
    // Without a previous checkpoint the known set stays empty, so a first sync reports no
    // removals.
    if (*previous) {
        const auto* ids = (*previous)->if_array();
        if (ids == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
        for (const auto& id : *ids) {
            if (id.if_string() == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
            known.insert(*id.if_string());
        }
    }
    // No UID filter may be given here: every known series missing from the listing is taken as
    // removed.
    auto listing = google_list_events(provider, calendar.remote_id, std::nullopt, cancel);
    if (!listing) return std::unexpected(std::move(listing.error()));
    auto built = google_series_objects(provider, calendar.remote_id, listing->events, listing->time_zone);
    if (!built) return std::unexpected(std::move(built.error()));

    std::set<std::string> seen;
    for (const auto& series : built->series) seen.insert(series.remote.remote_id);
    for (const auto& skipped : built->skipped) seen.insert(skipped.remote_id);
    contracts::ResourceDelta delta;
    // Both ranges must be sorted alike, which std::set ensures. With a, b and c known, a and d
    // built and b skipped, seen is a, b, d: only c is removed, and a, b, d become the next
    // checkpoint.
    std::set_difference(known.begin(), known.end(), seen.begin(), seen.end(), std::back_inserter(delta.removed));
    JsonValue::Array ids;
    for (const auto& id : seen) ids.emplace_back(id);
    auto saved = save_google_checkpoint(provider.state(), scope, token, JsonValue(std::move(ids)));
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Holds every series built, including those already known, since nothing here compares them
    // with the previous step.
    delta.created = std::move(built->series);
    delta.skipped = std::move(built->skipped);
    delta.checkpoint = std::move(*saved);
    return delta;
}

// Needs two requests: the first turns the event id into its UID, the second lists by that UID to
// collect the changed occurrences along with the master.
ProviderResult<std::string> google_fetch_event(GmailProvider& provider, const contracts::RemoteRef& event,
                                               const contracts::CancelToken& cancel) {
    auto ref = parse_google_ref(provider, event);
    if (!ref) return std::unexpected(std::move(ref.error()));
    GoogleRequest request;
    request.api = GoogleApi::Calendar;
    request.path = {"calendars", ref->container, "events", ref->item};
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->if_object() == nullptr) return std::unexpected(calendar_incomplete());
    if (const auto* status = calendar_text(*answer, "status"); status != nullptr && *status == "cancelled") {
        return std::unexpected(ProviderError::NotFound{});
    }
    const auto* uid = calendar_text(*answer, "iCalUID");
    if (uid == nullptr || uid->empty()) return std::unexpected(calendar_incomplete());
    auto listing = google_list_events(provider, ref->container, *uid, cancel);
    if (!listing) return std::unexpected(std::move(listing.error()));
    auto built = google_series_objects(provider, ref->container, listing->events, listing->time_zone);
    if (!built) return std::unexpected(std::move(built.error()));
    for (auto& series : built->series) {
        // Matched on the full remote id, because a listing by UID may hold more than one master.
        // The comparison is on the text, so the reference must be spelled as json_string_pair
        // writes it.
        if (series.remote.remote_id == event.remote_id) return std::move(series.body);
    }
    // Asked for by name, a series that cannot be read is that error, not an absence.
    for (auto& skipped : built->skipped) {
        if (skipped.remote_id == event.remote_id) return std::unexpected(std::move(skipped.error));
    }
    // Reached when the second listing no longer yields the master, for example if it was cancelled
    // between the two requests.
    return std::unexpected(ProviderError::NotFound{});
}

}  // namespace quillpost::gmail
