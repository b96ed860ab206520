/*
 * Converts between a Google task in JSON and an iCalendar VTODO, in both directions. Going out,
 * google_task_to_vtodo builds the lines, wraps them and parses its own result before returning it.
 * Coming in, google_task_body parses the text, refuses what the JSON body would not carry, and
 * only then fills the body. The functions keep no state between calls; a UID recorded earlier has
 * to be passed in as the canonical record.
 */
#include <array>

#include <date/date.h>

#include "event_time_json.hpp"
#include "google_events.hpp"
#include "google_tasks.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/task.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;

// Null stands alike for a value that is no object, a missing key and a member that is no string.
// The pointer refers into `value`, which must outlive it.
const std::string* task_string(const JsonValue& value, std::string_view key) {
    const auto* found = value.if_object() != nullptr ? value.find(key) : nullptr;
    return found != nullptr ? found->if_string() : nullptr;
}

// The offset of an RFC 3339 text in seconds east of UTC ("Z" is zero).
std::optional<std::int64_t> task_offset_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.back() == 'Z' || text.back() == 'z') return 0;
    if (text.size() < 6) return std::nullopt;
    const auto offset = text.substr(text.size() - 6);
    // Only the shape of the last six characters is tested here; the digits are not, so the caller
    // also requires parse_rfc3339 to accept the text. "+05:30" gives 5 * 3600 + 30 * 60 = 19800,
    // and "-05:30" gives -19800.
    if ((offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
    const int hours = (offset[1] - '0') * 10 + (offset[2] - '0');
    const int minutes = (offset[4] - '0') * 10 + (offset[5] - '0');
    const std::int64_t seconds = hours * 3600 + minutes * 60;
    return offset[0] == '-' ? -seconds : seconds;
}

std::string task_format(date::sys_seconds time, const char* format) { return date::format(format, time); }

// A line's name: up to the first ":" or ";".
std::string_view task_line_name(std::string_view line) {
    // A separator that is absent counts as the largest position, so the nearer one wins and a line
    // with neither is returned whole. "DUE;VALUE=DATE:20240501" gives "DUE".
    return line.substr(0, std::min(line.find(':'), line.find(';')));
}

// Unfolded lines; the end of the last line does not start another.
std::vector<std::string> task_unfolded_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A leading space or tab marks a continuation. Just that one character is removed, since
        // further blanks belong to the text: "SUMM" followed by " ARY:x" gives "SUMMARY:x".
        if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            lines.back().append(line.substr(1));
        } else {
            lines.emplace_back(line);
        }
    }
    return lines;
}

// Names are compared exactly, capitals included. The count must match the list: a larger one would
// leave empty entries, and those would accept a blank line. PRIORITY is listed because a priority
// of 0 is accepted; other values are refused earlier.
constexpr std::array<std::string_view, 17> kTaskAcceptedNames{
    "BEGIN",   "END",         "VERSION", "PRODID", "CALSCALE",  "UID",       "DTSTAMP",          "CREATED",  "LAST-MODIFIED",
    "SEQUENCE", "SUMMARY", "DESCRIPTION", "STATUS", "DUE", "COMPLETED", "PERCENT-COMPLETE", "PRIORITY"};

}  // namespace

std::string google_task_uid(std::string_view remote_id, const JsonValue* canonical_record) {
    if (canonical_record != nullptr) {
        // A recorded UID wins. Without one, the UID is derived from the remote id alone, so the
        // same task gets the same UID each time. task_uid_of in task_writes.cpp derives it the
        // same way, and the two must stay alike for a lookup by UID to find the task.
        if (const auto* uid = task_string(*canonical_record, "uid")) return *uid;
    }
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(remote_id)) + "@google-tasks";
}

std::expected<std::string, ProviderError> google_task_to_vtodo(std::string_view list_id, const JsonValue& task,
                                                               const JsonValue* canonical_record) {
    const auto* id = task_string(task, "id");
    if (id == nullptr || id->empty()) return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    // The remote id is the pair of list id and task id, the same form that task_ref_of builds; the
    // derived UID depends on it.
    const auto uid = google_task_uid(json_string_pair(list_id, *id), canonical_record);
    const auto* status = task_string(task, "status");
    const bool completed = status != nullptr && *status == "completed";
    const auto* title = task_string(task, "title");
    const auto* notes = task_string(task, "notes");

    std::vector<std::string> lines;
    auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };
    add("UID:" + escape_ical_text(uid));
    add("SUMMARY:" + (title != nullptr ? escape_ical_text(*title) : std::string()));
    add("DESCRIPTION:" + (notes != nullptr ? escape_ical_text(*notes) : std::string()));
    // A missing status, or one other than "completed", counts as still to be done.
    add(completed ? "STATUS:COMPLETED" : "STATUS:NEEDS-ACTION");
    add(completed ? "PERCENT-COMPLETE:100" : "PERCENT-COMPLETE:0");
    if (const auto* due = task_string(task, "due")) {
        const auto instant = contracts::parse_rfc3339(*due);
        // "2024-05-01T00:00:00+02:00" is the instant 22:00 UTC on 30 April. Adding the offset of
        // 7200 seconds brings back 1 May; formatting the bare instant would give the day before.
        const auto offset = task_offset_seconds(*due);
        if (!instant || !offset) return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleTaskDate));
        // The day as written, in the text's own offset.
        const date::sys_seconds local{std::chrono::seconds{instant->unix_seconds() + *offset}};
        add("DUE;VALUE=DATE:" + task_format(local, "%Y%m%d"));
    }
    if (const auto* done = task_string(task, "completed")) {
        const auto instant = contracts::parse_rfc3339(*done);
        if (!instant) return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleTaskCompletionDate));
        // A completion is a moment, not a day, so it is written in UTC and the offset of the
        // source text is not added.
        add("COMPLETED:" + task_format(date::sys_seconds{std::chrono::seconds{instant->unix_seconds()}},
                                       "%Y%m%dT%H%M%SZ"));
    }
    auto text = wrap_in_vcalendar(lines, "VTODO");
    // The parsed task is not used. Parsing makes sure that a text our own reader would refuse
    // comes back as an error here.
    auto checked = ical::parse_task_ical(text);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return text;
}

std::expected<JsonValue, ProviderError> google_task_body(std::string_view ical) {
    auto task = ical::parse_task_ical(ical);
    if (!task) return std::unexpected(std::move(task.error()));
    const bool partial = task->percent_complete != 0 && task->percent_complete != 100;
    // These values have no place in the body built below, so the task is refused rather than saved
    // without them. The alarm has to be searched for by its full text: the name check further down
    // sees only "BEGIN", which it accepts.
    if (task->start || task->priority != 0 || task->status == contracts::TaskStatus::InProgress ||
        task->status == contracts::TaskStatus::Cancelled || partial ||
        ical.find("RRULE:") != std::string_view::npos || ical.find("BEGIN:VALARM") != std::string_view::npos) {
        return std::unexpected(contracts::unsupported(contracts::kGoogleTasksLimits));
    }
    // Lines are unfolded first, because the continuation of a long description would otherwise be
    // taken for a property with an unknown name.
    for (const auto& line : task_unfolded_lines(ical)) {
        const auto name = task_line_name(line);
        if (std::find(kTaskAcceptedNames.begin(), kTaskAcceptedNames.end(), name) == kTaskAcceptedNames.end()) {
            return std::unexpected(contracts::unsupported(texts::kGoogleTaskPropertyUnsafe));
        }
    }
    JsonValue::Object body;
    body["title"] = JsonValue(task->title);
    body["notes"] = JsonValue(task->description);
    body["status"] = JsonValue(task->status == contracts::TaskStatus::Completed ? "completed" : "needsAction");
    // Null is set rather than the key left out: in a PATCH a null clears the member, while a
    // missing one leaves the old date standing.
    body["due"] = JsonValue(nullptr);
    if (task->due) {
        // Only a due date that is a plain day passes; one with a time is refused, not cut down to
        // its day. The day 2024-05-01 becomes "2024-05-01T00:00:00.000Z", which
        // google_task_to_vtodo turns back into 20240501.
        const auto* day = std::get_if<contracts::TaskDateDay>(&*task->due);
        if (day == nullptr) return std::unexpected(contracts::unsupported(texts::kGoogleTaskDueTime));
        body["due"] = JsonValue(day->value + "T00:00:00.000Z");
    }
    body["completed"] = JsonValue(nullptr);
    if (task->completed_at) body["completed"] = JsonValue(google_utc_rfc3339(*task->completed_at));
    return JsonValue(std::move(body));
}

}  // namespace quillpost::gmail
