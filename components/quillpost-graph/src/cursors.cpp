/*
 * Turns the three cursor records into checkpoint text and back, and decides whether a stored
 * checkpoint may be resumed. Writing and reading both bring a calendar cursor's ids into one
 * order, so equal sets give equal text. The resume functions check length, reading and binding in
 * turn, then the window for calendars and the link for the records that carry one. Their error
 * matters to the caller: Conflict marks a changed window, while a cursor of another account, user
 * or resource is an invalid answer.
 */
#include "cursors.hpp"

#include <algorithm>
#include <cstdio>

#include "errors.hpp"
#include "urls.hpp"

namespace quillpost::graph {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// Sorting comes first because `unique` drops only neighbouring duplicates: b, a, b becomes a, b, b
// and then a, b.
void normalise_ids(std::vector<std::string>& ids) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
}

// The resource is passed separately because the mail record calls it `folder` and the calendar
// records `calendar`.
template <class Record>
bool bound_to(const Record& record, std::string_view resource, const CursorBinding& binding) {
    return record.account == binding.account && record.user == binding.user && resource == binding.resource;
}

}  // namespace

std::string write_mail_cursor(const Cursor& cursor) {
    return contracts::json::write_json(cursor);
}

std::string write_delta_cursor(const DeltaCursor& cursor) {
    DeltaCursor sorted = cursor;
    normalise_ids(sorted.ids);
    return contracts::json::write_json(sorted);
}

std::string write_calendar_cursor(const CalendarCursor& cursor) {
    CalendarCursor sorted = cursor;
    normalise_ids(sorted.ids);
    return contracts::json::write_json(sorted);
}

std::expected<Cursor, contracts::json::JsonError> read_mail_cursor(std::string_view text) {
    return contracts::json::read_json_text<Cursor>(text);
}

std::expected<DeltaCursor, contracts::json::JsonError> read_delta_cursor(std::string_view text) {
    auto read = contracts::json::read_json_text<DeltaCursor>(text);
    if (read) normalise_ids(read->ids);
    return read;
}

std::expected<CalendarCursor, contracts::json::JsonError> read_calendar_cursor(std::string_view text) {
    auto read = contracts::json::read_json_text<CalendarCursor>(text);
    if (read) normalise_ids(read->ids);
    return read;
}

// The resume checks compare this text byte for byte, so a change of format would turn stored
// calendar checkpoints into conflicts.
std::string graph_window_text(const contracts::DateTime& instant) {
    const auto civil = instant.civil();
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(civil.year),
                  static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day),
                  static_cast<unsigned>(civil.hour), static_cast<unsigned>(civil.minute),
                  static_cast<unsigned>(civil.second));
    std::string out = head;
    const auto nanos = civil.nanosecond;
    if (nanos != 0) {
        char fraction[16];
        // The shortest form that loses nothing is chosen: 250000000 gives ".250", 1500000 gives
        // ".001500", and 1 gives ".000000001".
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1'000);
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
        }
        out += fraction;
    }
    out += "+00:00";
    return out;
}

ProviderResult<contracts::Url> resume_mail_cursor(std::string_view text, const CursorBinding& binding,
                                                  const contracts::Url& base, const contracts::Url& fresh) {
    // The length is checked before parsing, so an oversized text is never decoded.
    if (text.size() > kMaxMailCursorBytes) return std::unexpected(invalid_graph_response());
    auto cursor = read_mail_cursor(text);
    if (!cursor || !bound_to(*cursor, cursor->folder, binding)) return std::unexpected(invalid_graph_response());
    return graph_continuation_url(base, cursor->url, fresh);
}

ProviderResult<ResumedDelta> resume_delta_cursor(std::string_view text, const CursorBinding& binding,
                                                 std::string_view from, std::string_view to, const contracts::Url& base,
                                                 const contracts::Url& fresh) {
    if (text.size() > kMaxCalendarCursorBytes) return std::unexpected(invalid_graph_response());
    auto cursor = read_delta_cursor(text);
    // Unlike the other two cursors, a delta cursor that cannot be read answers Conflict; only a
    // wrong binding or excess length is an invalid answer here.
    if (!cursor) return std::unexpected(ProviderError::Conflict{});
    if (!bound_to(*cursor, cursor->calendar, binding)) return std::unexpected(invalid_graph_response());
    // The stored link continues the view of its own window, so it cannot serve another one.
    if (cursor->from != from || cursor->to != to) return std::unexpected(ProviderError::Conflict{});
    auto url = graph_continuation_url(base, cursor->url, fresh);
    if (!url) return std::unexpected(std::move(url.error()));
    return ResumedDelta{.url = std::move(*url),
                        .known_ids = std::set<std::string>(cursor->ids.begin(), cursor->ids.end())};
}

ProviderResult<std::set<std::string>> resume_calendar_cursor(std::string_view text, const CursorBinding& binding,
                                                             std::string_view from, std::string_view to) {
    if (text.size() > kMaxCalendarCursorBytes) return std::unexpected(invalid_graph_response());
    auto cursor = read_calendar_cursor(text);
    if (!cursor || !bound_to(*cursor, cursor->calendar, binding)) return std::unexpected(invalid_graph_response());
    // The ids describe what the old window held; against another window, events merely outside it
    // would look removed.
    if (cursor->from != from || cursor->to != to) return std::unexpected(ProviderError::Conflict{});
    return std::set<std::string>(cursor->ids.begin(), cursor->ids.end());
}

}  // namespace quillpost::graph
