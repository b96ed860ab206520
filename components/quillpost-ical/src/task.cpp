/*
 * Turns the text of one task resource into a ParsedTask, or into the first failure met. Size and
 * nesting are checked on the raw text before the full parse, so those failures carry their own
 * task texts. The parsed calendar must then hold exactly one VTODO, with nothing but time zones
 * beside it. Its properties are read in turn, and optional ones that are absent get a default or
 * stay unset.
 */
#include "quillpost/ical/task.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>

#include "date_text.hpp"
#include "error.hpp"
#include "quillpost/ical/duration.hpp"
#include "quillpost/ical/event.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Counts open components line by line; a depth equal to the limit still passes. The text must also
// begin and end with the VCALENDAR lines once outer white space is ignored.
[[nodiscard]] std::expected<void, ProviderError> check_task_nesting(std::string_view text) {
    std::size_t depth = 0;
    for (const ContentLine& line : unfold_lines(text, true)) {
        // Counted whatever the letter case, as the tokenizer reads names.
        if (starts_with_keyword(line.text, "BEGIN:")) {
            if (++depth > kMaxCalendarDepth) return std::unexpected(protocol_failure(texts::kTaskNestingExceedsLimits));
        } else if (starts_with_keyword(line.text, "END:")) {
            // Refused before the decrement, because the unsigned depth would wrap round from 0.
            if (depth == 0) return std::unexpected(protocol_failure(texts::kInvalidTaskNesting));
            --depth;
        }
    }
    std::string_view trimmed = text;
    while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
    if (depth != 0 || !trimmed.starts_with("BEGIN:VCALENDAR") || !trimmed.ends_with("END:VCALENDAR")) {
        return std::unexpected(protocol_failure(texts::kIncompleteTaskCalendar));
    }
    return {};
}

// An absent property is a success without a value, so callers can tell it from a date that cannot
// be read.
[[nodiscard]] std::expected<std::optional<contracts::TaskDate>, ProviderError> read_task_date(const Component& todo,
                                                                                              std::string_view name) {
    const Property* property = find_property(todo.properties, name);
    if (!property) return std::nullopt;
    // The length alone tells a day from a date-time: 20240131 has eight characters and becomes
    // 2024-01-31.
    if (property->raw_value.size() == 8) {
        auto day = parse_local_date(property->raw_value);
        if (!day) return std::unexpected(protocol_failure(contracts::kInvalidTaskDate));
        std::string text = format_basic_date(*day);
        return contracts::TaskDate{
            contracts::TaskDateDay{text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2)}};
    }
    auto instant = parse_ical_date_time(*property, Zone::utc());
    if (!instant) return std::unexpected(instant.error());
    return contracts::TaskDate{contracts::TaskDateInstant{*instant}};
}

[[nodiscard]] std::expected<std::uint8_t, ProviderError> read_task_number(const Component& todo, std::string_view name,
                                                                          unsigned maximum) {
    std::string_view text = ical_property_text(todo.properties, name);
    // Absent and empty both read as 0, which makes 0 the default for percent and priority.
    if (text.empty()) return 0;
    // One leading plus is allowed: "+5" reads as 5, while "+" alone and "-1" are invalid.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(protocol_failure(texts::kInvalidTaskNumber));
    }
    unsigned value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow `value` and the final
        // cast fits. With a maximum of 100, "101" is outside the range, but "256" is already an
        // invalid number.
        if (value > 255) return std::unexpected(protocol_failure(texts::kInvalidTaskNumber));
    }
    if (value > maximum) return std::unexpected(protocol_failure(texts::kTaskNumberOutsideRange));
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// Looks at top-level components only. The pointers lead into the given vector, so it must outlive
// them and stay unchanged.
std::vector<const Component*> collect_task_components(const std::vector<Component>& components) {
    std::vector<const Component*> todos;
    for (const Component& component : components) {
        if (component.name == "VTODO") todos.push_back(&component);
    }
    return todos;
}

std::expected<ParsedTask, ProviderError> parse_task_ical(std::string_view text) {
    // Measured before the byte order mark is removed, so the mark counts towards the limit.
    if (text.size() > kMaxCalendarResourceBytes) return std::unexpected(too_large_failure(kMaxCalendarResourceBytes));
    text = without_byte_order_mark(text);
    if (auto checked = check_task_nesting(text); !checked) return std::unexpected(checked.error());
    auto calendar = parse_calendar_resource(text, ParseLimits{kMaxCalendarDepth, 0});
    // Whatever the parser reports, the caller gets this single task text.
    if (!calendar) return std::unexpected(protocol_failure(texts::kInvalidTaskCalendar));
    auto todos = collect_task_components(calendar->components);
    bool only_zones_beside = std::ranges::all_of(
        calendar->components, [](const Component& c) { return c.name == "VTODO" || c.name == "VTIMEZONE"; });
    if (todos.size() != 1 || !only_zones_beside)
        return std::unexpected(unsupported_failure(texts::kOneVtodoPerResource));
    const Component& todo = *todos.front();
    const auto& props = todo.properties;

    ParsedTask task;
    task.uid = std::string(ical_property_text(props, "UID"));
    if (task.uid.empty()) return std::unexpected(protocol_failure(texts::kTaskUidRequired));
    std::string_view status = ical_property_text(props, "STATUS");
    // A task without a STATUS counts as not started.
    if (status.empty() || status == "NEEDS-ACTION") {
        task.status = contracts::TaskStatus::NeedsAction;
    } else if (status == "IN-PROCESS") {
        task.status = contracts::TaskStatus::InProgress;
    } else if (status == "COMPLETED") {
        task.status = contracts::TaskStatus::Completed;
    } else if (status == "CANCELLED") {
        task.status = contracts::TaskStatus::Cancelled;
    } else {
        return std::unexpected(protocol_failure(texts::kInvalidTaskStatus));
    }
    task.title = std::string(ical_property_text(props, "SUMMARY"));
    task.description = std::string(ical_property_text(props, "DESCRIPTION"));
    auto start = read_task_date(todo, "DTSTART");
    if (!start) return std::unexpected(start.error());
    task.start = std::move(*start);
    auto due = read_task_date(todo, "DUE");
    if (!due) return std::unexpected(due.error());
    task.due = std::move(*due);
    // The presence of DUE decides which property names the task's zone; DTSTART is asked only when
    // there is no DUE.
    const Property* zone_source = find_property(props, "DUE");
    if (!zone_source) zone_source = find_property(props, "DTSTART");
    if (zone_source) task.tz = mapped_tzid(*zone_source);
    // A completed task is 100 percent whatever PERCENT-COMPLETE says; the property is not read, so
    // a malformed one does not fail the task.
    if (task.status == contracts::TaskStatus::Completed) {
        task.percent_complete = 100;
    } else {
        auto percent = read_task_number(todo, "PERCENT-COMPLETE", 100);
        if (!percent) return std::unexpected(percent.error());
        task.percent_complete = *percent;
    }
    auto priority = read_task_number(todo, "PRIORITY", 9);
    if (!priority) return std::unexpected(priority.error());
    task.priority = *priority;
    // Read whatever the status is, so a completion time does not imply a completed task.
    if (const Property* completed = find_property(props, "COMPLETED")) {
        auto instant = parse_ical_date_time(*completed, Zone::utc());
        if (!instant) return std::unexpected(instant.error());
        task.completed_at = *instant;
    }
    return task;
}

}  // namespace quillpost::ical
