/*
 * Edits one VEVENT of a calendar in its raw text, so that everything outside the changed lines
 * stays as written. stamp_event_edit drives the work: locate_event_lines finds the event's lines
 * with their offsets, next_event_sequence computes the new SEQUENCE, and the text is then copied
 * once from front to back with the replacements put in. The offsets belong to the text they were
 * taken from, so a further edit must locate the lines again.
 */
#include "quillpost/ical/edits.hpp"

#include <algorithm>
#include <map>

#include "date_text.hpp"
#include "error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/content_line.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

using contracts::text::to_ascii_upper;

// The name of a BEGIN or END line as the parser reads it: blanks around it do not count. Reading "BEGIN:VEVENT "
// otherwise would count VEVENTs differently from the normalised calendar, and an edit would land in another event.
std::string_view component_name(std::string_view rest) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    return rest;
}

}  // namespace

// Cuts at the first colon or semicolon, so parameters do not count: "dtstamp;X=1:..." gives
// DTSTAMP. Without either, the whole text is the name.
std::string editable_line_name(std::string_view text) {
    return to_ascii_upper(text.substr(0, text.find_first_of(":;")));
}

// Keeps a stack of open components and counts the VEVENTs directly inside VCALENDAR, from 0. At
// depth 2 in the chosen event each property becomes a line; a nested component, such as an alarm,
// becomes one entry from its BEGIN to its END, so properties inside it are never taken for the
// event's own.
std::expected<EventLines, ProviderError> locate_event_lines(std::string_view text, std::size_t index) {
    EventLines out;
    std::vector<std::string> stack;
    std::size_t counter = 0;
    bool in_target = false;
    std::optional<std::pair<std::string, std::size_t>> child;
    auto at_event_level = [&] { return in_target && stack.size() == 2; };
    // Lower-case keywords open and close components for the parser too; counting only upper-case ones would pair
    // an index with another VEVENT than the normalised calendar's.
    for (const ContentLine& line : unfold_content_lines(text)) {
        if (line.text.size() >= 6 && starts_with_keyword(line.text, "BEGIN:")) {
            std::string_view written = component_name(std::string_view(line.text).substr(6));
            std::string name = to_ascii_upper(written);
            if (stack.size() == 1 && stack.front() == "VCALENDAR" && name == "VEVENT") {
                in_target = counter == index;
                ++counter;
            } else if (at_event_level()) {
                child = std::pair(std::string(written), line.start);
            }
            stack.push_back(std::move(name));
            continue;
        }
        if (line.text.size() >= 4 && starts_with_keyword(line.text, "END:")) {
            std::string name = to_ascii_upper(component_name(std::string_view(line.text).substr(4)));
            if (stack.empty() || stack.back() != name)
                return std::unexpected(protocol_failure(texts::kInvalidCalendarNestingEdit));
            // This END closes the chosen event. Its start is where new properties go, and reading
            // stops here, so later text is not checked for nesting.
            if (at_event_level()) {
                out.end_line_start = line.start;
                return out;
            }
            if (in_target && stack.size() == 3 && child) {
                out.lines.push_back(EditableLine{std::move(child->first), child->second, line.end});
                child.reset();
            }
            stack.pop_back();
            continue;
        }
        if (at_event_level()) out.lines.push_back(EditableLine{line.text, line.start, line.end});
    }
    // Reached when the index is too high or the text ends before the event is closed.
    return std::unexpected(protocol_failure(texts::kCalendarComponentNotFoundEdit));
}

std::expected<std::int32_t, ProviderError> next_event_sequence(std::string_view,
                                                               const std::vector<EditableLine>& lines) {
    auto it =
        std::ranges::find_if(lines, [](const EditableLine& l) { return editable_line_name(l.text) == "SEQUENCE"; });
    // A missing SEQUENCE counts as 0, so the first edit writes 1.
    if (it == lines.end()) return 1;
    std::size_t colon = it->text.find(':');
    if (colon == std::string::npos) return std::unexpected(protocol_failure(texts::kInvalidExhaustedEventSequence));
    std::string_view value = std::string_view(it->text).substr(colon + 1);
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(protocol_failure(texts::kInvalidExhaustedEventSequence));
    }
    std::int64_t number = 0;
    for (char c : value) {
        number = number * 10 + (c - '0');
        // Tested on every digit so that a long number cannot overflow the 64-bit count. The
        // highest accepted value is 2147483646, which becomes 2147483647, the largest 32-bit
        // result.
        if (number >= 2147483647) return std::unexpected(protocol_failure(texts::kInvalidExhaustedEventSequence));
    }
    return static_cast<std::int32_t>(number + 1);
}

std::string format_utc_stamp(const Instant& instant) {
    return format_basic_date_time(date::local_seconds{std::chrono::seconds{instant.unix_seconds()}}, true);
}

std::expected<std::string, ProviderError> stamp_event_edit(std::string_view text, std::size_t index,
                                                           std::optional<std::string_view> extra_line,
                                                           const Instant& now) {
    auto located = locate_event_lines(text, index);
    if (!located) return std::unexpected(located.error());
    auto sequence = next_event_sequence(text, located->lines);
    if (!sequence) return std::unexpected(sequence.error());
    std::string stamp = format_utc_stamp(now);
    std::map<std::string, std::string> changes{
        {"DTSTAMP", "DTSTAMP:" + stamp + "\r\n"},
        {"LAST-MODIFIED", "LAST-MODIFIED:" + stamp + "\r\n"},
        {"SEQUENCE", "SEQUENCE:" + std::to_string(*sequence) + "\r\n"},
    };
    // No extra line means the edit is a cancellation. With one, STATUS is not in the map and stays
    // as written.
    if (!extra_line) changes.emplace("STATUS", "STATUS:CANCELLED\r\n");

    std::string out;
    out.reserve(text.size() + 256);
    std::size_t copied = 0;
    std::map<std::string, bool> replaced;
    for (const EditableLine& line : located->lines) {
        // Copies what lies between the listed lines, which for the first one is all text from the
        // start, including earlier events.
        out.append(text.substr(copied, line.start - copied));
        copied = line.end;
        std::string name = editable_line_name(line.text);
        auto change = changes.find(name);
        if (change == changes.end()) {
            out.append(text.substr(line.start, line.end - line.start));
            continue;
        }
        // A second DTSTAMP, say, leaves no single line to replace; the edit fails and no text is
        // returned.
        if (!replaced.emplace(name, true).second) {
            return std::unexpected(protocol_failure(texts::kDuplicateEventPropertyPreventsEditing));
        }
        out.append(change->second);
    }
    out.append(text.substr(copied, located->end_line_start - copied));
    // Properties the event lacked are added just before its END, in the map's alphabetical order.
    for (const auto& [name, line] : changes) {
        if (!replaced.contains(name)) out.append(line);
    }
    if (extra_line) {
        out.append(*extra_line);
        out.append("\r\n");
    }
    out.append(text.substr(located->end_line_start));
    return out;
}

}  // namespace quillpost::ical
