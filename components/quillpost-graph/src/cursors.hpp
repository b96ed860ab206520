#pragma once
// The provider's synchronisation cursors. The provider keeps no state between steps: where a folder's delta or a
// calendar's listing stands is packed into one of these records, written as the step's checkpoint text, stored by
// the sync engine and handed back unchanged. Each record is bound to its account, mailbox user and folder or
// calendar (the calendar ones also to their window) and is checked against them before it is trusted.
//
// The text is the shared JSON encoding of the record: one compact object, keys in field order, "account" as the
// string of its decimal digits, "ids" as an array of strings in ascending byte order. Reading is strict: unknown,
// repeated or missing keys fail, and so does any value of the wrong JSON type.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::graph {

// The delta of one mail folder (its delta link), or the next page of the folder's migration inventory.
struct Cursor {
    contracts::LocalId account;
    std::string user;
    std::string folder;
    std::string url;

    friend bool operator==(const Cursor&, const Cursor&) = default;
};
QUILLPOST_RECORD(Cursor, (account, user, folder, url))

// The calendar view delta of the default calendar over one window, with the event ids it has delivered.
struct DeltaCursor {
    contracts::LocalId account;
    std::string user;
    std::string calendar;
    std::string from;
    std::string to;
    std::string url;
    std::vector<std::string> ids;  // ascending, no duplicates

    friend bool operator==(const DeltaCursor&, const DeltaCursor&) = default;
};
QUILLPOST_RECORD(DeltaCursor, (account, user, calendar, from, to, url, ids))

// The complete listing of another calendar's window: the ids it returned.
struct CalendarCursor {
    contracts::LocalId account;
    std::string user;
    std::string calendar;
    std::vector<std::string> ids;  // ascending, no duplicates
    std::string from;
    std::string to;

    friend bool operator==(const CalendarCursor&, const CalendarCursor&) = default;
};
QUILLPOST_RECORD(CalendarCursor, (account, user, calendar, ids, from, to))

}  // namespace quillpost::graph

namespace quillpost::contracts::json {
template <>
struct RecordTraits<graph::Cursor> {
    static constexpr bool refuses_unknown_keys = true;
};
template <>
struct RecordTraits<graph::DeltaCursor> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 1> set_fields{"ids"};
};
template <>
struct RecordTraits<graph::CalendarCursor> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 1> set_fields{"ids"};
};
}  // namespace quillpost::contracts::json

namespace quillpost::graph {

// Longest stored checkpoint read for each record.
inline constexpr std::size_t kMaxMailCursorBytes = 40000;
inline constexpr std::size_t kMaxCalendarCursorBytes = 8388608;
// Most event ids a calendar cursor holds.
inline constexpr std::size_t kMaxCursorIds = 100000;

[[nodiscard]] std::string write_mail_cursor(const Cursor& cursor);
[[nodiscard]] std::string write_delta_cursor(const DeltaCursor& cursor);
[[nodiscard]] std::string write_calendar_cursor(const CalendarCursor& cursor);

// The reader's own error is only a signal: callers turn it into the answer of their resume check.
[[nodiscard]] std::expected<Cursor, contracts::json::JsonError> read_mail_cursor(std::string_view text);
[[nodiscard]] std::expected<DeltaCursor, contracts::json::JsonError> read_delta_cursor(std::string_view text);
[[nodiscard]] std::expected<CalendarCursor, contracts::json::JsonError> read_calendar_cursor(std::string_view text);

// A window bound in the cursor's text form: UTC, "+00:00", a fraction of 3, 6 or 9 digits only when there is one.
[[nodiscard]] std::string graph_window_text(const contracts::DateTime& instant);

// What a stored cursor must belong to.
struct CursorBinding {
    contracts::LocalId account;
    std::string_view user;
    std::string_view resource;  // the folder's or calendar's Graph id
};

// The resume checks of a mail cursor: length, reading, binding, then its link as a continuation of `fresh` (the
// request sent without a checkpoint). The answer is the link to continue from; every failure is the
// invalid-response error (the folder synchronisation answers Conflict instead, see there).
[[nodiscard]] contracts::ProviderResult<contracts::Url> resume_mail_cursor(std::string_view text,
                                                                           const CursorBinding& binding,
                                                                           const contracts::Url& base,
                                                                           const contracts::Url& fresh);

struct ResumedDelta {
    contracts::Url url;
    std::set<std::string> known_ids;
};
// The resume checks of the default calendar's delta cursor for the window [from, to] in window text.
[[nodiscard]] contracts::ProviderResult<ResumedDelta> resume_delta_cursor(std::string_view text,
                                                                          const CursorBinding& binding,
                                                                          std::string_view from, std::string_view to,
                                                                          const contracts::Url& base,
                                                                          const contracts::Url& fresh);
// The resume checks of another calendar's listing cursor; the answer is the previous ids.
[[nodiscard]] contracts::ProviderResult<std::set<std::string>> resume_calendar_cursor(std::string_view text,
                                                                                      const CursorBinding& binding,
                                                                                      std::string_view from,
                                                                                      std::string_view to);

}  // namespace quillpost::graph
