// The calendar synchronisation step: probe, changes, query pages, fetch, probe.
#include "calendar_sync.hpp"

#include <algorithm>
#include <set>

#include "calendar_events.hpp"
#include "calendar_wire.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "sync_tokens.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// Computes what changed in one calendar and time window since a checkpoint, and issues the next
// checkpoint. The window's current ids are compared with those remembered in the token, and only
// new or changed events are fetched. The server state is read before and after this work, and both
// readings must agree, otherwise the step ends in Conflict and no checkpoint is issued. SyncRun
// carries the connection and the resolved ids through the calls of one step, and
// jmap_calendar_sync sets their order.
const std::vector<std::string_view> kCalendarCapability{capability::kCalendars};

// Signals that the server's data moved during the step or that the change log cannot be followed
// to the probed state; the delta built so far is dropped.
[[nodiscard]] ProviderError conflict() { return ProviderError(ProviderError::Conflict{}); }

// The window bound as the query filter reads it: UTC wall time without fraction or zone ("timeZone" says UTC).
std::string query_time(const contracts::DateTime& time) {
    // Cuts at the first "." or "Z": "2024-03-01T00:00:00.500Z" and "2024-03-01T00:00:00Z" both
    // become "2024-03-01T00:00:00". A text with neither character passes unchanged.
    std::string text = contracts::format_rfc3339(time);
    const auto cut = text.find_first_of(".Z");
    return cut == std::string::npos ? text : text.substr(0, cut);
}

// Where one step stands; private to the step.
struct SyncRun {
    // `connection` and `cancel` are references, so a run must not outlive the call that made it;
    // the two ids are its own copies.
    const JmapConnection& connection;
    std::string jmap_account;
    std::string calendar_id;
    const contracts::CancelToken& cancel;

    [[nodiscard]] ProviderResult<JsonValue> call(std::string_view method, JsonValue arguments) const {
        return jmap_api_call(connection, jmap_account, method, std::move(arguments), kCalendarCapability, cancel);
    }

    // Asks for no objects at all, since a get answer carries the "state" of the type even when
    // "ids" is empty. This makes it a cheap way to see whether anything has changed.
    [[nodiscard]] ProviderResult<std::string> probe() const {
        auto answer = call("CalendarEvent/get", JsonValue(JsonValue::Object{{"ids", JsonValue(JsonValue::Array{})},
                                                                             {"properties", JsonValue(JsonValue::Array{
                                                                                                JsonValue("id")})}}));
        if (!answer) return std::unexpected(answer.error());
        const JsonValue* state = answer->find("state");
        if (state == nullptr || state->if_string() == nullptr) {
            return std::unexpected(protocol(texts::kResultFieldMissing));
        }
        return *state->if_string();
    }

    // The ids CalendarEvent/changes reports updated or created since `since`, which must end at `probe_state`.
    [[nodiscard]] ProviderResult<std::set<std::string>> changes(std::string since, const std::string& probe_state) const {
        std::set<std::string> changed;
        for (std::size_t round = 0;; ++round) {
            auto page = call("CalendarEvent/changes",
                             JsonValue(JsonValue::Object{{"sinceState", JsonValue(since)},
                                                         {"maxChanges", JsonValue(kCalendarMaxChanges)}}));
            if (!page) return std::unexpected(page.error());
            for (std::string_view member : {"updated", "created"}) {
                auto ids = json_object_field(*page, member);
                if (!ids) return std::unexpected(ids.error());
                changed.insert(ids->begin(), ids->end());
            }
            const JsonValue* new_state = page->find("newState");
            if (new_state == nullptr || new_state->if_string() == nullptr) {
                return std::unexpected(protocol(texts::kResultFieldMissing));
            }
            const JsonValue* more = page->find("hasMoreChanges");
            if (more == nullptr || more->if_bool() == nullptr) {
                return std::unexpected(protocol(texts::kCalendarChangesMarkerMissing));
            }
            // The bound is on the distinct ids gathered over all pages, so an event changed
            // repeatedly counts once.
            if (changed.size() > kMaxCalendarSyncTokenIds) return std::unexpected(conflict());
            const bool has_more = *more->if_bool();
            // More pages are promised, but the state did not advance or the last permitted call
            // has been used. Stopping here keeps the loop finite; a final page that arrives on the
            // last permitted call is still accepted.
            if (has_more && (*new_state->if_string() == since || round + 1 == kCalendarMaxChangesCalls)) {
                return std::unexpected(conflict());
            }
            since = *new_state->if_string();
            if (!has_more) {
                // The log must end exactly at the probed state. Ending anywhere else means that
                // events changed after the probe, and the gathered ids would not fit the
                // checkpoint.
                if (since != probe_state) return std::unexpected(conflict());
                return changed;
            }
        }
    }

    // The ids of the window in the server's order, each once.
    [[nodiscard]] ProviderResult<std::vector<std::string>> query(const contracts::DateRange& window) const {
        std::vector<std::string> ids;
        std::set<std::string> known;
        std::optional<std::string> query_state;
        JsonValue::Object filter{{"inCalendar", JsonValue(calendar_id)},
                                 {"after", JsonValue(query_time(window.from))},
                                 {"before", JsonValue(query_time(window.to))}};
        while (true) {
            // "position" is the number of ids held so far, so a server may send shorter pages than
            // "limit" without leaving a gap. With "expandRecurrences" false, a recurring event is
            // listed once and not per occurrence.
            auto page = call("CalendarEvent/query",
                             JsonValue(JsonValue::Object{{"filter", JsonValue(filter)},
                                                         {"timeZone", JsonValue("Etc/UTC")},
                                                         {"expandRecurrences", JsonValue(false)},
                                                         {"position", JsonValue(ids.size())},
                                                         {"limit", JsonValue(kCalendarQueryPage)},
                                                         {"calculateTotal", JsonValue(true)}}));
            if (!page) return std::unexpected(page.error());
            const JsonValue* state = page->find("queryState");
            if (state == nullptr || state->if_string() == nullptr) {
                return std::unexpected(protocol(texts::kResultFieldMissing));
            }
            // The first page sets the query state, and later pages must repeat it. If the result
            // list shifted between pages, positions would skip or repeat events.
            if (!query_state) query_state = *state->if_string();
            if (*query_state != *state->if_string()) return std::unexpected(conflict());
            const JsonValue* total_member = page->find("total");
            const std::uint64_t* total = nullptr;
            if (total_member != nullptr && total_member->if_number() != nullptr) {
                // Only a number held as an unsigned integer counts; a negative or fractional total
                // is treated like a missing one.
                total = std::get_if<std::uint64_t>(&total_member->if_number()->storage());
            }
            if (total == nullptr) return std::unexpected(protocol(texts::kCalendarQueryTotalMissing));
            if (*total > kMaxCalendarSyncTokenIds) return std::unexpected(protocol(texts::kCalendarRangeTooLarge));
            auto page_ids = json_object_field(*page, "ids");
            if (!page_ids) return std::unexpected(page_ids.error());
            const std::size_t before = ids.size();
            for (auto& id : *page_ids) {
                // The set takes a copy before the id is moved into the list, so this order
                // matters. A repeated id is an error, because it would otherwise count towards the
                // total in place of a missing one.
                if (!known.insert(id).second) return std::unexpected(protocol(texts::kCalendarQueryRepeated));
                ids.push_back(std::move(id));
            }
            if (ids.size() > *total || ids.size() > kMaxCalendarSyncTokenIds) {
                return std::unexpected(protocol(texts::kCalendarQueryExceededTotal));
            }
            if (ids.size() == *total) return ids;
            // A page without ids although the total is not reached would be requested again at the
            // same position for ever.
            if (ids.size() == before) return std::unexpected(protocol(texts::kCalendarQueryNoProgress));
        }
    }
};

contracts::ResourceChange resource_change(JmapCalendarObject object) {
    return contracts::ResourceChange{std::move(object.remote), std::move(object.uid), std::move(object.ical)};
}

}  // namespace

// Worked example: the token remembers a, b and c, the change log names b and x, and the window now
// lists a, b and d. Then b and d are fetched; b is reported as updated, d as created and c as
// removed. The event x is ignored because the window does not list it, and a is left alone.
ProviderResult<contracts::ResourceDelta> jmap_calendar_sync(contracts::LocalId local_account,
                                                            const JmapConnection& connection,
                                                            const contracts::RemoteRef& calendar,
                                                            const contracts::DateRange& window,
                                                            const std::optional<std::string>& checkpoint,
                                                            const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(local_account, calendar); !checked) {
        return std::unexpected(checked.error());
    }
    if (!(window.from < window.to)) return std::unexpected(protocol(texts::kCalendarRangeEmpty));
    const JmapSession& session = connection.session;
    auto name = resolve_remote_item(local_account, session, calendar);
    if (!name) return std::unexpected(name.error());
    auto token = accept_calendar_sync_token(checkpoint, session.account_id, calendar.remote_id, window.from, window.to);
    if (!token) return std::unexpected(token.error());
    const SyncRun run{connection, std::string(name->account_id), std::string(name->object_id), cancel};

    auto probe_state = run.probe();
    if (!probe_state) return std::unexpected(probe_state.error());
    std::set<std::string> changed;
    // Without a token there is nothing to compare with, so the change log is skipped and each
    // listed event counts as new.
    if (*token) {
        // The state is the one the token was written at, so nothing has changed: the same
        // checkpoint goes back with an empty delta, and neither query nor fetch is made.
        if ((*token)->state == *probe_state) {
            contracts::ResourceDelta unchanged;
            unchanged.checkpoint = *checkpoint;
            return unchanged;
        }
        auto reported = run.changes((*token)->state, *probe_state);
        if (!reported) return std::unexpected(reported.error());
        changed = std::move(*reported);
    }

    auto listed = run.query(window);
    if (!listed) return std::unexpected(listed.error());
    const std::set<std::string> known = *token ? std::set<std::string>((*token)->ids.begin(), (*token)->ids.end())
                                               : std::set<std::string>{};
    std::vector<std::string> wanted;
    // Going through a set sorts the ids for the fetch, while `listed` keeps the server's order for
    // the next token. If nothing is wanted, the read below returns without a call.
    for (const auto& id : std::set<std::string>(listed->begin(), listed->end())) {
        if (!known.contains(id) || changed.contains(id)) wanted.push_back(id);
    }
    auto events = jmap_calendar_events_by_ids(connection, run.jmap_account, wanted, cancel);
    if (!events) return std::unexpected(events.error());

    contracts::ResourceDelta delta;
    std::vector<std::string> tasks_removed;
    for (auto& event : *events) {
        // The query listed these events under this calendar, so each object must still say so. One
        // that has been moved elsewhere since then makes the step stale.
        const JsonValue* calendars = event.find("calendarIds");
        const JsonValue* member = calendars != nullptr ? calendars->find(run.calendar_id) : nullptr;
        if (member == nullptr || member->if_bool() == nullptr || !*member->if_bool()) {
            return std::unexpected(conflict());
        }
        const JsonValue* id = event.find("id");
        if (id == nullptr || id->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
        // Copied because the event itself is handed over by move further down, while the id is
        // still needed to choose between updated and created.
        const std::string event_id = *id->if_string();
        const JsonValue* type = event.find("@type");
        // Tasks are not delivered as events. One already remembered is reported as removed, and a
        // new one is passed over. Its id stays in the next token, so it is not fetched again until
        // it changes.
        if (type != nullptr && type->if_string() != nullptr && *type->if_string() == "Task") {
            if (known.contains(event_id)) tasks_removed.push_back(event_id);
            continue;
        }
        auto wire = jmap_calendar_wire(local_account, connection, run.jmap_account, std::move(event));
        if (!wire) return std::unexpected(wire.error());
        (known.contains(event_id) ? delta.updated : delta.created).push_back(resource_change(std::move(*wire)));
    }

    // Closes the bracket opened by the first probe: equal states mean that the query and the
    // fetched objects belong to one state, which the checkpoint may then name.
    auto final_state = run.probe();
    if (!final_state) return std::unexpected(final_state.error());
    if (*final_state != *probe_state) return std::unexpected(conflict());

    const std::set<std::string> in_window(listed->begin(), listed->end());
    std::vector<std::string> removed;
    // A remembered id that the window no longer lists is removed from the caller's view, whether
    // the event was deleted, moved to another calendar or shifted out of the range.
    for (const auto& id : known) {
        if (!in_window.contains(id)) removed.push_back(id);
    }
    // Cannot repeat an id: the tasks were listed in the window, while the ids gathered above were
    // not.
    removed.insert(removed.end(), tasks_removed.begin(), tasks_removed.end());
    // Removed ids must have the same form as the remote ids: bare for the session's main account,
    // qualified with the account for others.
    delta.removed = run.jmap_account == session.account_id ? std::move(removed)
                                                           : qualify_remote_ids(removed, run.jmap_account);

    CalendarSyncToken next;
    next.account = session.account_id;
    next.calendar = calendar.remote_id;
    next.from = window.from;
    next.to = window.to;
    next.state = *probe_state;
    // Moves the list away, so this must stay after its last use. The token remembers all listed
    // ids, not just the fetched ones, since the next step needs the full window to find removals.
    next.ids = std::move(*listed);
    delta.checkpoint = write_calendar_sync_token(std::move(next));
    return delta;
}

}  // namespace quillpost::jmap
