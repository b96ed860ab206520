// The calendar facet: calendars, their events in a window, and single events read as iCalendar. The default
// calendar follows Graph's calendar view delta, so that only changes cross the network; every other calendar is
// listed whole in each synchronisation, in slices Graph accepts.

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "cursors.hpp"
#include "errors.hpp"
#include "events.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

// The colour themes Graph names in `color` where a calendar has no `hexColor`, drawn in these hues.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kThemeColours{{
    {"lightBlue", "#4299F0"},
    {"lightGreen", "#42F051"},
    {"lightOrange", "#F09342"},
    {"lightGray", "#9A9996"},
    {"lightYellow", "#F0CD42"},
    {"lightTeal", "#42F0EA"},
    {"lightPink", "#F042C4"},
    {"lightBrown", "#986A44"},
    {"lightRed", "#F04B42"},
}};

// The calendar's own colour, else its theme's; empty text when Graph gives neither ("auto").
std::string calendar_colour(const JsonValue& element) {
    // A `hexColor` that converts to empty text does not end the search: the theme name is tried
    // next, just as when the field is missing.
    if (auto hex = graph_string_field(element, "hexColor")) {
        if (auto colour = contracts::calendar_colour_from_server(*hex); !colour.empty()) return colour;
    }
    if (auto theme = graph_string_field(element, "color")) {
        for (const auto& [name, colour] : kThemeColours) {
            if (name == *theme) return std::string(colour);
        }
    }
    return {};
}
// Longest slice of a calendar listing (1825 days) and its page size.
constexpr std::int64_t kSliceSeconds = 157680000;
// Kept as text because it goes straight into the query. The slice above is 1825 * 86400 =
// 157680000 seconds.
constexpr std::string_view kListingPageSize = "200";
// Most requests of one delta pass.
constexpr std::size_t kMaxDeltaRequests = 1000;

// Graph returns the application's UID with each event only when asked to expand that one property.
std::string uid_expansion() {
    // The id must stay the one graph_calendar_sync writes into its elements, since both paths hand
    // the property to the same graph_event_to_ical.
    return "singleValueExtendedProperties($filter=id eq '" + std::string(kCalendarUidPropertyId) + "')";
}

// Only the id and the name are required. Without either the element is an invalid answer, and
// list_calendars then fails as a whole; a missing owner or flag merely leaves its default.
[[nodiscard]] ProviderResult<contracts::RemoteCalendar> read_calendar(contracts::LocalId account,
                                                                      const JsonValue& element) {
    auto id = graph_string_field(element, "id");
    auto name = graph_string_field(element, "name");
    if (!id || !name) return std::unexpected(invalid_graph_response());
    contracts::RemoteCalendar calendar;
    calendar.remote = contracts::RemoteRef{account, std::move(*id), std::nullopt};
    calendar.name = std::move(*name);
    calendar.colour = calendar_colour(element);
    // The owner's shape is tested step by step, so that a null owner, or one without a text
    // address, leaves the field unset instead of failing the calendar.
    if (const auto* owner = element.find("owner"); owner != nullptr) {
        if (const auto* address = owner->if_object() != nullptr ? owner->find("address") : nullptr;
            address != nullptr && address->if_string() != nullptr) {
            calendar.owner = *address->if_string();
        }
    }
    // A flag that is missing or not a boolean reads as false, so a calendar counts as writable
    // only when Graph says so outright.
    const auto flag = [&](std::string_view key) {
        const auto* value = element.find(key);
        return value != nullptr && value->if_bool() != nullptr && *value->if_bool();
    };
    calendar.is_default = flag("isDefaultCalendar");
    calendar.can_write = flag("canEdit");
    return calendar;
}

// One event of the account read with its application UID.
[[nodiscard]] ProviderResult<JsonValue> graph_get_event_with_uid(const GraphProvider& provider,
                                                                 const contracts::RemoteRef& event,
                                                                 const contracts::CancelToken& cancel) {
    // Both refusals come before the URL is built, so a call without full access or with a
    // reference that fails its check sends nothing.
    if (!provider.full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = provider.check_reference(event); !ok) return std::unexpected(std::move(ok.error()));
    auto path = graph_url(provider.base_url(), {"me", "events", event.remote_id});
    if (!path) return std::unexpected(std::move(path.error()));
    const auto expansion = uid_expansion();
    auto url = with_query(*path, {{"$expand", expansion}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto answer = graph_get_json(provider, *url, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto id = graph_string_field(*answer, "id");
    // The answer must carry the very id that was asked for; the callers convert it as that event
    // without looking at the id again.
    if (!id || *id != event.remote_id) return std::unexpected(invalid_graph_response());
    return answer;
}

// A missing or non-text type counts as no series master, so such an event goes on to conversion.
bool is_series_master(const JsonValue& event) {
    const auto* type = event.find("type");
    return type != nullptr && type->if_string() != nullptr && *type->if_string() == "seriesMaster";
}

// The full listing of a calendar's window, slice by slice; every event of the window is reported as changed.
[[nodiscard]] ProviderResult<contracts::ResourceDelta> list_calendar_window(
    const GraphProvider& provider, const contracts::RemoteRef& calendar, const std::optional<std::string>& checkpoint,
    const contracts::DateRange& window, const contracts::CancelToken& cancel) {
    // The bounds are stored in the cursor as text and compared as text on resuming, so a window
    // that differs by a fraction of a second no longer matches its checkpoint.
    const auto from = graph_window_text(window.from);
    const auto to = graph_window_text(window.to);
    const CursorBinding binding{provider.account_id(), provider.user_id(), calendar.remote_id};
    // Starts as the ids of the previous listing; each id found again is struck off below, and what
    // remains has left the window. Without a checkpoint it is empty and nothing is reported as
    // removed.
    std::set<std::string> known;
    if (checkpoint) {
        auto resumed = resume_calendar_cursor(*checkpoint, binding, from, to);
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        known = std::move(*resumed);
    }
    auto path = graph_url(provider.base_url(), {"me", "calendars", calendar.remote_id, "calendarView"});
    if (!path) return std::unexpected(std::move(path.error()));
    const auto expansion = uid_expansion();
    std::map<std::string, contracts::ResourceChange> gathered;
    // A window of 4000 days is read in slices of 1825, 1825 and 350 days. The loop relies on
    // sync_events having refused an empty window: with one it would send no request and report
    // each known id as removed.
    for (auto start = window.from; start < window.to;) {
        auto end = contracts::DateTime::from_unix(start.unix_seconds() + kSliceSeconds, start.nanosecond());
        // The last slice is cut to the window's end, which is also what ends the loop once `start`
        // takes that value.
        if (window.to < end) end = window.to;
        const auto slice_from = graph_window_text(start);
        const auto slice_to = graph_window_text(end);
        auto url = with_query(*path, {{"startDateTime", slice_from},
                                      {"endDateTime", slice_to},
                                      {"$top", kListingPageSize},
                                      {"$expand", expansion}});
        if (!url) return std::unexpected(std::move(url.error()));
        auto elements = graph_page(provider, *url, cancel);
        if (!elements) return std::unexpected(std::move(elements.error()));
        std::set<std::string> in_slice;
        for (const auto& element : *elements) {
            auto event = graph_event_to_ical(provider.account_id(), element);
            if (!event) return std::unexpected(std::move(event.error()));
            const auto& id = event->remote.remote_id;
            // An id may repeat between slices but not within one, hence a new set for each slice.
            if (!in_slice.insert(id).second) return std::unexpected(invalid_graph_response());
            // An event across a slice border comes in both slices; it must be the same event both times.
            if (auto earlier = gathered.find(id); earlier != gathered.end()) {
                // A difference in body or revision means the event changed between the two
                // requests. The listing then ends in Conflict without a new checkpoint, rather
                // than mixing two states of the calendar.
                if (earlier->second.body != event->body ||
                    earlier->second.remote.remote_rev != event->remote.remote_rev) {
                    return std::unexpected(ProviderError::Conflict{});
                }
                continue;
            }
            // Tested before the insertion, so at most kMaxCursorIds events are held and the cursor
            // written from them keeps to the same limit.
            if (gathered.size() >= kMaxCursorIds) return std::unexpected(invalid_graph_response());
            gathered.emplace(id, std::move(*event));
        }
        start = end;
    }
    contracts::ResourceDelta delta;
    // The initialiser follows the record's field order, in which the ids (empty here) stand before
    // the window's bounds.
    CalendarCursor cursor{provider.account_id(), provider.user_id(), calendar.remote_id, {}, from, to};
    cursor.ids.reserve(gathered.size());
    delta.created.reserve(gathered.size());
    for (auto& [id, event] : gathered) {
        cursor.ids.push_back(id);
        // With a, b and c known and b, c and d gathered, `created` gets b, c and d, `removed` gets
        // a, and the new cursor holds b, c and d.
        known.erase(id);
        delta.created.push_back(std::move(event));
    }
    delta.removed.assign(known.begin(), known.end());
    delta.checkpoint = write_calendar_cursor(cursor);
    return delta;
}

}  // namespace

// One delta pass of the default calendar's window: from a fresh request, or from the link of the checkpoint, to the
// next delta link. The last entry for an id within the pass decides.
ProviderResult<contracts::ResourceDelta> graph_calendar_sync(const GraphProvider& provider, const std::string& calendar,
                                                             const contracts::DateRange& window,
                                                             const std::optional<std::string>& checkpoint,
                                                             const contracts::CancelToken& cancel) {
    const auto from = graph_window_text(window.from);
    const auto to = graph_window_text(window.to);
    auto path = graph_url(provider.base_url(), {"me", "calendarView", "delta"});
    if (!path) return std::unexpected(std::move(path.error()));
    // Built even when a checkpoint is resumed, because each link, stored or received, is checked
    // as a continuation of this request.
    auto fresh = with_query(*path, {{"startDateTime", from}, {"endDateTime", to}});
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    contracts::Url request = *fresh;
    std::set<std::string> known;
    // Without a checkpoint the pass starts from the fresh request with no known ids.
    if (checkpoint) {
        const CursorBinding binding{provider.account_id(), provider.user_id(), calendar};
        auto resumed = resume_delta_cursor(*checkpoint, binding, from, to, provider.base_url(), *fresh);
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        request = std::move(resumed->url);
        known = std::move(resumed->known_ids);
    }
    // The addresses already requested in this pass. A link that leads back to one of them would go
    // round for ever, so it is an invalid answer; so is the need for a request beyond the 1000th.
    std::set<std::string> visited;
    std::map<std::string, contracts::ResourceChange> changed;
    std::set<std::string> removed;
    GraphStateStore* store = provider.state_store();
    // Each turn reads one page. Changes are returned only with the closing delta link, so an error
    // on a later page drops those of the earlier ones, and the caller's old checkpoint still
    // stands before them.
    for (;;) {
        if (!visited.insert(request.href()).second || visited.size() > kMaxDeltaRequests) {
            return std::unexpected(invalid_graph_response());
        }
        auto page = graph_get_json(provider, request, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        const auto* value = page->if_object() != nullptr ? page->find("value") : nullptr;
        if (value == nullptr || value->if_array() == nullptr) return std::unexpected(invalid_graph_response());
        for (const auto& element : *value->if_array()) {
            auto id = graph_string_field(element, "id");
            if (!id) return std::unexpected(invalid_graph_response());
            if (element.find("@removed") != nullptr) {
                // A removal cancels a change seen earlier in the pass. It is reported only for a
                // known id, so an event that was never delivered passes silently; one that first
                // appeared earlier in this pass is known by now and is reported.
                changed.erase(*id);
                if (known.erase(*id) > 0) removed.insert(*id);
                continue;
            }
            // The page's elements are read-only here, and the UID may have to be added before
            // conversion.
            JsonValue copy = element;
            // The delta request asks for no expansion, so the application's UID comes from the
            // state store, when there is one, and is put in the shape the expansion would have
            // given. An id without a stored UID is converted as it came; a failing store ends the
            // pass.
            if (store != nullptr) {
                auto uid = store->get("calendar-uid:" + *id);
                if (!uid) return std::unexpected(std::move(uid.error()));
                if (*uid) {
                    (*copy.if_object())["singleValueExtendedProperties"] = JsonValue(JsonValue::Array{
                        JsonValue(JsonValue::Object{{"id", std::string(kCalendarUidPropertyId)}, {"value", **uid}})});
                }
            }
            auto event = graph_event_to_ical(provider.account_id(), copy);
            if (!event) return std::unexpected(std::move(event.error()));
            // These three steps keep an id out of `changed` and `removed` at the same time: an
            // event removed on one page and present again on a later one ends up as changed only.
            known.insert(*id);
            removed.erase(*id);
            changed.insert_or_assign(*id, std::move(*event));
        }
        // Checked after each page, so the set cannot grow through the whole pass before the limit
        // is noticed.
        if (known.size() > kMaxCursorIds) return std::unexpected(invalid_graph_response());
        // A next link takes precedence: the delta link is looked for only on a page without one.
        if (const auto* next = page->find("@odata.nextLink"); next != nullptr) {
            if (next->if_string() == nullptr) return std::unexpected(invalid_graph_response());
            auto link = graph_continuation_url(provider.base_url(), *next->if_string(), *fresh);
            if (!link) return std::unexpected(std::move(link.error()));
            request = std::move(*link);
            continue;
        }
        const auto* delta_link = page->find("@odata.deltaLink");
        // Without a delta link there is no checkpoint to go on from, so the pass fails even though
        // its changes were read.
        if (delta_link == nullptr || delta_link->if_string() == nullptr || delta_link->if_string()->empty()) {
            return std::unexpected(invalid_graph_response());
        }
        auto link = graph_continuation_url(provider.base_url(), *delta_link->if_string(), *fresh);
        if (!link) return std::unexpected(std::move(link.error()));
        // The cursor takes all known ids, not just those of this pass; the next pass needs them to
        // recognise the removal of an event that did not change in between.
        DeltaCursor cursor{provider.account_id(),
                           provider.user_id(),
                           calendar,
                           from,
                           to,
                           link->href(),
                           std::vector<std::string>(known.begin(), known.end())};
        contracts::ResourceDelta delta;
        // New and altered events go into `created` alike; the caller has to treat an entry as an
        // insertion or a replacement.
        for (auto& [id, event] : changed) delta.created.push_back(std::move(event));
        delta.removed.assign(removed.begin(), removed.end());
        delta.checkpoint = write_delta_cursor(cursor);
        return delta;
    }
}

// Answers a copy taken under the lock, so that list_calendars may replace the id while the caller
// uses it.
std::optional<std::string> GraphProvider::default_calendar() const {
    contracts::ReaderLock lock(calendar_state_lock_);
    return default_calendar_;
}

// Besides answering the list, this records the default calendar's id, which decides how
// sync_events reads a calendar.
ProviderResult<std::vector<contracts::RemoteCalendar>> GraphProvider::list_calendars(
    const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    auto url = graph_url(base_url(), {"me", "calendars"});
    if (!url) return std::unexpected(std::move(url.error()));
    auto elements = graph_page(*this, *url, cancel);
    if (!elements) return std::unexpected(std::move(elements.error()));
    std::vector<contracts::RemoteCalendar> calendars;
    std::optional<std::string> found_default;
    for (const auto& element : *elements) {
        auto calendar = read_calendar(account_id(), element);
        // One unreadable calendar fails the call and leaves the recorded default as it was.
        if (!calendar) return std::unexpected(std::move(calendar.error()));
        // If several calendars carry the flag, the first one listed is taken.
        if (calendar->is_default && !found_default) found_default = calendar->remote.remote_id;
        calendars.push_back(std::move(*calendar));
    }
    {
        // The lock covers only the assignment, not the requests before it. A listing without a
        // default clears the recorded id.
        contracts::WriterLock lock(calendar_state_lock_);
        default_calendar_ = std::move(found_default);
    }
    return calendars;
}

ProviderResult<contracts::ResourceDelta> GraphProvider::sync_events(const contracts::RemoteRef& calendar,
                                                                    const std::optional<std::string>& checkpoint,
                                                                    const contracts::DateRange& window,
                                                                    const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(calendar); !ok) return std::unexpected(std::move(ok.error()));
    // An empty or reversed window is refused here for both ways of synchronising.
    if (!(window.from < window.to)) return std::unexpected(invalid_graph_response());
    // With no default recorded the comparison is false and the calendar is listed whole. The two
    // ways write different records, so a checkpoint does not survive a change between them: a
    // listing cursor read as a delta cursor gives Conflict, the reverse an invalid answer.
    if (default_calendar() == calendar.remote_id) {
        return graph_calendar_sync(*this, calendar.remote_id, window, checkpoint, cancel);
    }
    return list_calendar_window(*this, calendar, checkpoint, window, cancel);
}

ProviderResult<std::string> GraphProvider::fetch_event(const contracts::RemoteRef& event,
                                                       const contracts::CancelToken& cancel) {
    auto resource = graph_get_event_with_uid(*this, event, cancel);
    if (!resource) return std::unexpected(std::move(resource.error()));
    // The type is known only from the answer, so a series is refused after the request, not before
    // it.
    if (is_series_master(*resource)) return std::unexpected(contracts::unsupported(texts::kSeriesExport));
    auto converted = graph_event_to_ical(account_id(), *resource);
    if (!converted) return std::unexpected(std::move(converted.error()));
    return std::move(converted->body);
}

// Stricter than fetch_event: attachments and single occurrences of a series are refused as well as
// series masters.
ProviderResult<std::string> GraphProvider::export_event(const contracts::RemoteRef& event,
                                                        const contracts::CancelToken& cancel) {
    auto resource = graph_get_event_with_uid(*this, event, cancel);
    if (!resource) return std::unexpected(std::move(resource.error()));
    const auto* attachments = resource->find("hasAttachments");
    if ((attachments != nullptr && attachments->if_bool() != nullptr && *attachments->if_bool()) ||
        is_series_master(*resource)) {
        return std::unexpected(contracts::unsupported(texts::kAttachmentOrSeriesExport));
    }
    auto converted = graph_event_to_ical(account_id(), *resource);
    if (!converted) return std::unexpected(std::move(converted.error()));
    // An occurrence is recognised by a marker line in the converted text, so this test has to
    // follow the conversion.
    if (converted->body.find("X-QUILLPOST-GRAPH-OCCURRENCE:") != std::string::npos) {
        return std::unexpected(contracts::unsupported(texts::kExportWholeSeries));
    }
    return std::move(converted->body);
}

// Refused whatever the arguments, without a request.
ProviderResult<std::vector<contracts::FreeBusy>> GraphProvider::free_busy(std::span<const std::string>,
                                                                          const contracts::DateRange&,
                                                                          const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kFreeBusy));
}

}  // namespace quillpost::graph
