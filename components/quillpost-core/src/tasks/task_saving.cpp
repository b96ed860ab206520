/*
 * Turns a task draft into iCalendar text and saves it, for new tasks and for edits alike.
 * upsert_task first has check_draft refuse a bad draft, then runs store_task as one storage step
 * and asks for a sync when the task's account is not the local one. store_task renders the draft
 * with fresh_vtodo. For an edit it then lays the rendered lines over the stored text with
 * write_vtodo, so that properties and nested components the draft does not cover survive. The
 * renderer and the store step rely on check_draft having passed: they read the dates and the
 * creation token without reporting a bad one.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/tasks/task_records.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "reminders/due_tasks.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;

namespace {

// The properties a draft decides. write_vtodo drops their stored lines and puts in those of the
// fresh text, so one the fresh text leaves out, such as DUE for a draft without a due date,
// disappears from the stored task too.
constexpr std::array<std::string_view, 10> kManagedTaskProperties{
    "UID",      "DTSTAMP", "SUMMARY", "DESCRIPTION", "STATUS", "PERCENT-COMPLETE",
    "PRIORITY", "DTSTART", "DUE",     "COMPLETED"};
// One of these directly inside the stored VTODO makes write_vtodo refuse the edit.
constexpr std::array<std::string_view, 4> kRecurringTaskProperties{"RECURRENCE-ID", "EXDATE", "RRULE", "RDATE"};

// The name ends at the first parameter or at the value: "DUE;VALUE=DATE:20240510" and
// "DUE:20240510T080000Z" both give "DUE". A line with neither sign is returned whole.
std::string_view line_name(std::string_view line) {
    const std::size_t end = line.find_first_of(":;");
    return end == std::string_view::npos ? line : line.substr(0, end);
}

bool is_managed(std::string_view name) {
    return std::find(kManagedTaskProperties.begin(), kManagedTaskProperties.end(), name) !=
           kManagedTaskProperties.end();
}

std::string_view status_word(contracts::TaskStatus status) {
    switch (status) {
        case contracts::TaskStatus::NeedsAction:
            return "NEEDS-ACTION";
        case contracts::TaskStatus::InProgress:
            return "IN-PROCESS";
        case contracts::TaskStatus::Completed:
            return "COMPLETED";
        case contracts::TaskStatus::Cancelled:
            return "CANCELLED";
    }
    // Reached only by a value outside the enumerators.
    return "NEEDS-ACTION";
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Every white-space character at either end removed, not only the first one.
std::string_view trimmed(std::string_view text) {
    while (const std::size_t n = contracts::text::leading_white_space_length(text)) text.remove_prefix(n);
    while (const std::size_t n = contracts::text::trailing_white_space_length(text)) text.remove_suffix(n);
    return text;
}

// Returns the reason to refuse the draft, or nothing when it may be stored.
std::optional<CoreError> check_draft(const contracts::TaskDraft& draft) {
    // The title is trimmed only to see that something is left; its length is counted in bytes as
    // given. Completed and 100 percent imply each other: Completed at 90 is refused, and so is
    // InProgress at 100.
    const bool fields_ok = !trimmed(draft.title).empty() && draft.title.size() <= kMaxTaskTitleBytes &&
                           !has_nul(draft.title) && draft.description.size() <= kMaxTaskDescriptionBytes &&
                           !has_nul(draft.description) && draft.percent_complete <= 100 && draft.priority <= 9 &&
                           ((draft.status == contracts::TaskStatus::Completed) == (draft.percent_complete == 100));
    if (!fields_ok) return contracts::protocol_core_error(texts::kInvalidTaskFields);
    // An edit carries an id and the revision it was made from, a new task neither; a creation
    // token beside an id is refused.
    if (draft.id.has_value() != draft.expected_revision.has_value() || (draft.id && draft.creation_token)) {
        return contracts::protocol_core_error(texts::kExistingTasksNeedRevision);
    }
    if (has_named_time_zone(draft.tz)) return unsupported_core_error(texts::kTaskTimezoneEditing);
    // store_task dereferences the token of a draft without an id untested, so the draft has to
    // pass here first.
    if (!draft.id && !valid_creation_token(draft.creation_token)) {
        return contracts::protocol_core_error(texts::kNewTasksNeedToken);
    }
    for (const auto* date : {&draft.start, &draft.due}) {
        if (!*date) continue;
        // The line is thrown away and the name is a mere filler; what counts is the error.
        // fresh_vtodo would leave a date that fails here out of the text without a word.
        if (auto line = parse_task_date("DTSTART", **date); !line) return std::move(line.error());
    }
    return std::nullopt;
}

[[nodiscard]] std::expected<contracts::TaskDetail, CoreError> store_task(store::Store& store,
                                                                         const contracts::Clock& clock,
                                                                         const contracts::TaskDraft& draft) {
    // Read once, so that DTSTAMP and a new completion time agree.
    const DateTime now = DateTime::from_sys(clock.now());
    std::optional<contracts::TaskDetail> stored;
    std::string uid;
    if (draft.id) {
        auto record = to_core(store::tasks::get_task_record(store, *draft.id));
        if (!record) return std::unexpected(std::move(record.error()));
        // The task must still be in the draft's list and at the revision the edit began from;
        // otherwise the save would overwrite a change the user has not seen.
        if (record->task.list_id != draft.list_id || !draft.expected_revision ||
            *draft.expected_revision != record->revision) {
            return std::unexpected(new_core_error("Conflict", store::texts::kTaskChangedBeforeSave, false));
        }
        // Copied before the record is moved from on the next line.
        uid = record->task.uid;
        stored = std::move(*record);
    } else {
        // The seed holds the list and the creation token, and neither the clock nor the title, so
        // the same draft sent again gives the same seed.
        uid = generated_uid("task:" + draft.list_id.to_string() + ":" + *draft.creation_token);
    }
    std::optional<DateTime> completed_at;
    if (draft.status == contracts::TaskStatus::Completed) {
        // A task that already has a completion time keeps it: completed on Monday and retitled on
        // Tuesday, it still says Monday. With another status the time stays empty and the
        // COMPLETED line goes.
        completed_at = stored && stored->task.completed_at ? *stored->task.completed_at : now;
    }
    std::string text = fresh_vtodo(draft, uid, now, completed_at);
    if (stored) {
        auto bytes = to_core(store::read_blob_limited(store, stored->revision, kMaxStoredItemBytes));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        const std::string_view stored_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // Folding may split a character's bytes between two lines, so the encoding is judged on
        // the unfolded text.
        if (!ical::is_utf8_after_unfolding(stored_text)) {
            return std::unexpected(contracts::protocol_core_error(texts::kInvalidStoredTaskEncoding));
        }
        auto merged = write_vtodo(stored_text, text);
        if (!merged) return std::unexpected(std::move(merged.error()));
        text = std::move(*merged);
    }
    return to_core(store::tasks::save_task(store, draft, uid, text, completed_at));
}

}  // namespace

// iCalendar and vCard escape text values alike.
std::string escape_ical_text(std::string_view text) {
    return vcard::vcard_text_escape(text);
}

// Joins folded lines again and strips the line ends, taking a bare line feed as well as CRLF.
// "SUMMARY:Buy", followed by a line of two spaces and "milk", becomes "SUMMARY:Buy milk": one
// space marks the fold, the other belongs to the text.
std::vector<std::string> unfold_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // A continuation with no line before it is dropped.
            if (!lines.empty()) lines.back().append(line.substr(1));
            continue;
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::expected<std::string, CoreError> parse_task_date(std::string_view name, const contracts::TaskDate& date) {
    if (const auto* instant = std::get_if<contracts::TaskDateInstant>(&date)) {
        return std::string(name) + ":" + ical::format_utc_stamp(instant->value) + "\r\n";
    }
    const std::string& text = std::get<contracts::TaskDateDay>(date).value;
    // Must come before the cutting below, which counts on fixed places and would throw on a text
    // shorter than five characters. "2024-05-10" gives "20240510".
    if (!reminders::read_calendar_date(text))
        return std::unexpected(contracts::protocol_core_error(contracts::kInvalidTaskDate));
    return std::string(name) + ";VALUE=DATE:" + text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "\r\n";
}

std::string fresh_vtodo(const contracts::TaskDraft& draft, std::string_view uid, const DateTime& now,
                        const std::optional<DateTime>& completed_at) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tasks//EN\r\nBEGIN:VTODO\r\n";
    out += "UID:" + escape_ical_text(uid) + "\r\n";
    out += "DTSTAMP:" + ical::format_utc_stamp(now) + "\r\n";
    out += "SUMMARY:" + escape_ical_text(draft.title) + "\r\n";
    out += "DESCRIPTION:" + escape_ical_text(draft.description) + "\r\n";
    out += "STATUS:" + std::string(status_word(draft.status)) + "\r\n";
    out += "PERCENT-COMPLETE:" + std::to_string(draft.percent_complete) + "\r\n";
    out += "PRIORITY:" + std::to_string(draft.priority) + "\r\n";
    if (draft.start) out += parse_task_date("DTSTART", *draft.start).value_or("");
    if (draft.due) out += parse_task_date("DUE", *draft.due).value_or("");
    if (completed_at) out += "COMPLETED:" + ical::format_utc_stamp(*completed_at) + "\r\n";
    out += "END:VTODO\r\nEND:VCALENDAR\r\n";
    return out;
}

// Copies the stored text line by line and swaps the managed lines of its VTODO for the fresh ones.
// Depth is 0 outside the VTODO, 1 directly in it and 2 or more in a component nested there. Names
// are looked at only at depth 1, so an alarm's DESCRIPTION and a time zone's DTSTART or RRULE stay
// as they are.
std::expected<std::string, CoreError> write_vtodo(std::string_view stored, std::string_view fresh) {
    std::vector<std::string> replacements;
    for (auto& line : unfold_lines(fresh)) {
        if (is_managed(line_name(line))) replacements.push_back(std::move(line));
    }
    std::string out;
    int depth = 0;
    int vtodos = 0;
    for (const auto& line : unfold_lines(stored)) {
        if (line == "BEGIN:VTODO") {
            out += line + "\r\n";
            ++vtodos;
            // Set, not raised: a second VTODO starts afresh here and is refused by the count at
            // the end.
            depth = 1;
            continue;
        }
        if (depth == 1) {
            if (line == "END:VTODO") {
                // The fresh lines go in once, at the VTODO's own end, so a property stored twice
                // comes out single.
                for (const auto& replacement : replacements) out += replacement + "\r\n";
                out += line + "\r\n";
                depth = 0;
                continue;
            }
            const std::string_view name = line_name(line);
            if (std::find(kRecurringTaskProperties.begin(), kRecurringTaskProperties.end(), name) !=
                kRecurringTaskProperties.end()) {
                return std::unexpected(unsupported_core_error(texts::kEditingRecurringTasks));
            }
            if (is_managed(name)) continue;
            // Another component's end while the VTODO is open: the VTODO is never closed.
            if (line.starts_with("END:")) {
                return std::unexpected(contracts::protocol_core_error(texts::kStoredTaskOneVtodo));
            }
        }
        if (depth >= 1) {
            if (line.starts_with("BEGIN:")) {
                // BEGIN:VALARM takes the depth from 1 to 2, and its END back to 1.
                ++depth;
            } else if (line.starts_with("END:")) {
                --depth;
            }
        }
        out += line + "\r\n";
    }
    // Refuses a text with no VTODO, with several, or with one still open at its end.
    if (vtodos != 1 || depth != 0) return std::unexpected(contracts::protocol_core_error(texts::kStoredTaskOneVtodo));
    return out;
}

// The Core is held by reference across both waits, so the caller must keep it alive until this
// completes.
rt::Awaitable<std::expected<contracts::TaskDetail, CoreError>> upsert_task(const Core& core,
                                                                           contracts::TaskDraft draft) {
    if (auto refused = check_draft(draft)) co_return std::unexpected(std::move(*refused));
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage(
        [&clock, draft = std::move(draft)](store::Store& store) { return store_task(store, clock, draft); });
    auto saved = co_await std::move(task);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    // The save is already stored when the sync is asked for, so the request concerns a revision
    // the account's sync can find.
    if (saved->task.remote.account_id != core.local_account_id()) {
        auto wake = request_account_sync(core, saved->task.remote.account_id);
        auto woken = co_await std::move(wake);
        (void)woken;  // a refused request does not undo the save
    }
    co_return std::move(*saved);
}

}  // namespace quillpost::core
