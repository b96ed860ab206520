/*
 * Fills a stored event record from normalized calendar content, and rewrites the TZID parameters
 * of a resource's text to the zone names its embedded time zones resolve to. The rewriting parses
 * the source, resolves the zones on a copy, and compares the two trees to map old names to new
 * ones. The map is then applied to the text line by line, so lines that need no rename keep their
 * bytes.
 */
#include "quillpost/ical/protocol.hpp"

#include <algorithm>
#include <utility>

#include "error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/edits.hpp"
#include "quillpost/ical/embedded_zones.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

using contracts::text::iequals_ascii;

// Offsets count in the unfolded line. The length includes the quotes of a quoted value, so they go
// away with the old name.
struct Replacement {
    std::size_t start = 0;
    std::size_t length = 0;
    std::string text;
};

// TZID values of one logical line that the map renames. The scan stops at the first unquoted ":", so the value is
// never looked at.
std::vector<Replacement> tzid_replacements(std::string_view line, const std::map<std::string, std::string>& renames) {
    std::vector<Replacement> out;
    bool quoted = false;
    std::size_t segment_start = 0;
    bool first_segment = true;
    // Takes the text since the last separator as one parameter; the first segment is the property
    // name and is skipped. In DTSTART;TZID=Foo:20240101T090000 the second segment starts at 8 and
    // its equals sign is at 4 within it, so the replacement starts at 13 and is 3 long.
    auto finish_segment = [&](std::size_t end) {
        if (first_segment) {
            first_segment = false;
            return;
        }
        std::string_view segment = line.substr(segment_start, end - segment_start);
        std::size_t equals = segment.find('=');
        if (equals == std::string_view::npos || !iequals_ascii(segment.substr(0, equals), "TZID")) return;
        std::string_view value = segment.substr(equals + 1);
        auto renamed = renames.find(std::string(strip_quotes(value)));
        if (renamed != renames.end()) out.push_back({segment_start + equals + 1, value.size(), renamed->second});
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A quoted zone name may hold a semicolon or colon, which must not end its segment.
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ';' || c == ':')) {
            finish_segment(i);
            if (c == ':') return out;
            segment_start = i + 1;
        }
    }
    return out;
}

}  // namespace

// Moves the content fields into the record; fields not assigned here keep their stored values.
// Both arguments must carry the same uid, and a failure in reading the metadata is passed on
// before the record is changed.
std::expected<contracts::Event, ProviderError> event_from_stored_record(NormalizedEvent content,
                                                                        contracts::Event record,
                                                                        const std::vector<std::string>& own_addresses) {
    if (content.uid != record.uid) return std::unexpected(protocol_failure(texts::kStoredEventUidMismatch));
    if (!content.metadata) return std::unexpected(std::move(content.metadata).error());
    EventMetadata& metadata = *content.metadata;
    record.title = std::move(content.title);
    record.description = std::move(content.description);
    record.location = std::move(content.location);
    record.start = content.start;
    record.end = content.end;
    record.all_day = content.all_day;
    record.tz = std::move(content.tz);
    record.recurrence_id = std::move(content.recurrence_id);
    record.recurrence = std::move(metadata.recurrence);
    record.organizer = std::move(metadata.organizer);
    record.attendees = std::move(metadata.attendees);
    record.reminders = std::move(metadata.reminders);
    record.status = metadata.status;
    record.transparency = metadata.transparency;
    record.meet = std::move(metadata.meet);
    record.attachments = std::move(metadata.attachments);
    // The own answer is derived anew, so an earlier one does not survive when no attendee matches.
    // With several matching attendees the first in the list decides.
    record.my_partstat.reset();
    for (const contracts::Attendee& attendee : record.attendees) {
        if (std::ranges::any_of(own_addresses,
                                [&](const std::string& own) { return iequals_ascii(own, attendee.address.email); })) {
            record.my_partstat = attendee.partstat;
            break;
        }
    }
    return record;
}

// Pairs components, properties and parameters purely by position, so `resolved` must be a copy of
// `parsed` with its order kept. Old names are stored without quotes because tzid_replacements
// looks them up that way; if one old name has two new ones, the pair visited last wins.
void collect_zone_renames(const std::vector<Component>& parsed, const std::vector<Component>& resolved,
                          std::map<std::string, std::string>& renames) {
    for (std::size_t c = 0; c < std::min(parsed.size(), resolved.size()); ++c) {
        const Component& before = parsed[c];
        const Component& after = resolved[c];
        for (std::size_t p = 0; p < std::min(before.properties.size(), after.properties.size()); ++p) {
            const auto& old_parameters = before.properties[p].parameters;
            const auto& new_parameters = after.properties[p].parameters;
            for (std::size_t q = 0; q < std::min(old_parameters.size(), new_parameters.size()); ++q) {
                const Parameter& old_parameter = old_parameters[q];
                const Parameter& new_parameter = new_parameters[q];
                if (old_parameter.name != "TZID" || !old_parameter.value || !new_parameter.value ||
                    *old_parameter.value == *new_parameter.value) {
                    continue;
                }
                renames[std::string(strip_quotes(*old_parameter.value))] = *new_parameter.value;
            }
        }
        collect_zone_renames(before.components, after.components, renames);
    }
}

std::expected<std::string, ProviderError> rewrite_zone_references(const NormalizedCalendar& resource) {
    const std::string& source = resource.source;
    auto parsed = parse_components(source, ParseLimits{kMaxCalendarDepth, kMaxCalendarComponents});
    if (!parsed) return std::unexpected(protocol_failure(texts::kInvalidIcalendarSyntax));
    std::vector<Component> resolved = *parsed;
    for (Component& top : resolved) {
        if (auto done = resolve_embedded_time_zones(top.components); !done) return std::unexpected(done.error());
    }
    std::map<std::string, std::string> renames;
    collect_zone_renames(*parsed, resolved, renames);
    if (renames.empty()) return source;

    std::string out = source;
    std::vector<ContentLine> lines = unfold_content_lines(source);
    // Line offsets refer to the source, so the text is changed from the end: a replacement of
    // another length then leaves the offsets of earlier lines valid. Replacements within a line
    // run backwards for the same reason.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::vector<Replacement> replacements = tzid_replacements(line->text, renames);
        if (replacements.empty()) continue;
        std::string rebuilt = line->text;
        for (auto r = replacements.rbegin(); r != replacements.rend(); ++r)
            rebuilt.replace(r->start, r->length, r->text);
        std::string_view span = std::string_view(source).substr(line->start, line->end - line->start);
        std::string_view line_end = span.ends_with("\r\n") ? "\r\n" : span.ends_with('\n') ? "\n" : "";
        // A rewritten line is folded again: a longer zone name must not leave a line past 75 octets.
        std::string written = fold_content_line(rebuilt, line_end.empty() ? "\r\n" : line_end);
        // The last line may have no line end. It is folded with CRLF, and those two characters are
        // cut off again so that the text still ends without one.
        if (line_end.empty()) written.resize(written.size() - 2);
        out.replace(line->start, line->end - line->start, written);
    }
    return out;
}

}  // namespace quillpost::ical
