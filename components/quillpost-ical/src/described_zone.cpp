/*
 * Finds an IANA zone whose offsets agree with a VTIMEZONE definition over a span of years. The
 * definition is read into a sorted list of offset changes, then names are tried in turn: hints
 * from the TZID, the paired zones, and last the whole database. Names only set the order of trial,
 * while the comparison of offsets at sample points decides. A definition that cannot be read or
 * that nothing matches gives nullopt.
 */
#include "described_zone.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "date_text.hpp"
#include "quillpost/ical/embedded_zones.hpp"
#include "quillpost/ical/zone.hpp"
#include "recurrence_rule.hpp"

namespace quillpost::ical {
namespace {

// Onsets per observance rule beyond which a definition is not worth reading (two a year for 300 years).
constexpr std::size_t kMaxOnsets = 600;

// One change of offset, in force until the next one in time.
struct Onset {
    std::int64_t at = 0;      // UTC seconds
    std::int64_t offset = 0;  // seconds east of UTC from then on
};

// "+HHMM" or "+HHMMSS".
std::optional<std::int64_t> read_offset(std::string_view text) {
    if ((text.size() != 5 && text.size() != 7) || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    std::int64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Characters 1 and 2 are hours, 3 and 4 minutes, 5 and 6 seconds: "-0330" gives 3 and 30,
        // hence -12600.
        parts[(i - 1) / 2] = parts[(i - 1) / 2] * 10 + (text[i] - '0');
    }
    if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
    std::int64_t seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return text[0] == '-' ? -seconds : seconds;
}

std::int64_t seconds_of(date::local_seconds local) {
    return local.time_since_epoch().count();
}

date::local_seconds year_start(int year) {
    return date::local_seconds{date::local_days{date::year{year} / date::January / 1}};
}

// The onsets of one STANDARD or DAYLIGHT block within the years, plus the last one before them.
bool add_onsets(const Component& block, int first_year, int last_year, std::vector<Onset>& onsets) {
    const Property* start = find_property(block.properties, "DTSTART");
    auto from = read_offset(ical_property_text(block.properties, "TZOFFSETFROM"));
    auto to = read_offset(ical_property_text(block.properties, "TZOFFSETTO"));
    if (!start || !from || !to) return false;
    std::string_view start_text = start->raw_value;
    if (start_text.ends_with('Z')) start_text.remove_suffix(1);
    auto local_start = parse_local_date_time(start_text);
    if (!local_start) return false;
    // Block times are wall-clock times before the change, so TZOFFSETFROM turns them into
    // instants: 02:00 at -0500 is 07:00 UTC. DTSTART is kept even when it lies far outside the
    // years.
    onsets.push_back({seconds_of(*local_start) - *from, *to});
    date::local_seconds horizon = year_start(last_year + 1);
    for (const Property& property : block.properties) {
        if (property.name == "RRULE") {
            auto rule = RecurrenceRule::parse(property.raw_value);
            if (!rule) return false;
            std::optional<Instant> until;
            if (rule->until) {
                std::string_view text = *rule->until;
                // The cut to 15 characters drops a trailing "Z". A text of 8 characters is a bare
                // date and is read as its midnight.
                auto local = parse_local_date_time(text.substr(0, std::min<std::size_t>(text.size(), 15)));
                if (text.size() == 8) local = date::local_seconds{*parse_local_date(text)};
                // A UTC UNTIL is an instant; a local one is in the block's own time before the change.
                until = Instant::from_unix(seconds_of(*local) - (text.ends_with('Z') ? 0 : *from));
            }
            // Begins two years before the span, so that a yearly rule also yields the onset in
            // force when the span starts.
            RuleExpander expander(*rule, *local_start, year_start(first_year - 2));
            for (std::size_t taken = 0; taken < kMaxOnsets; ++taken) {
                // Two levels of result: a failure rejects the whole definition, while an empty
                // value just ends the series.
                auto next = expander.next();
                if (!next) return false;
                if (!*next || **next >= horizon) break;
                std::int64_t at = seconds_of(**next) - *from;
                // UNTIL is inclusive: an onset exactly at it is kept.
                if (until && until->unix_seconds() < at) break;
                // This may repeat the DTSTART onset; the copy has the same instant and offset, so
                // lookups are unaffected.
                onsets.push_back({at, *to});
            }
        } else if (property.name == "RDATE") {
            std::string_view values = property.raw_value;
            for (;;) {
                std::size_t comma = values.find(',');
                std::string_view piece = values.substr(0, comma);
                bool utc = piece.ends_with('Z');
                if (utc) piece.remove_suffix(1);
                auto local = parse_local_date_time(piece.substr(0, std::min<std::size_t>(piece.size(), 15)));
                if (!local) return false;
                // A value with "Z" is already UTC and takes no offset.
                onsets.push_back({seconds_of(*local) - (utc ? 0 : *from), *to});
                if (comma == std::string_view::npos) break;
                values.remove_prefix(comma + 1);
            }
        }
    }
    return true;
}

// read() returns one only with at least one onset and with the onsets in time order, which
// offset_at relies on.
class Definition {
  public:
    static std::optional<Definition> read(const Component& vtimezone, int first_year, int last_year) {
        Definition definition;
        for (const Component& block : vtimezone.components) {
            if (block.name != "STANDARD" && block.name != "DAYLIGHT") continue;
            if (!add_onsets(block, first_year, last_year, definition.onsets_)) return std::nullopt;
            if (!definition.before_first_) {
                definition.before_first_ = read_offset(ical_property_text(block.properties, "TZOFFSETFROM"));
            }
        }
        if (definition.onsets_.empty()) return std::nullopt;
        // Stable, so among onsets at the same instant the one read last stays last, and offset_at
        // uses its offset.
        std::ranges::stable_sort(definition.onsets_, {}, &Onset::at);
        return definition;
    }

    // Searches for the first onset later than `at`; the one before it is in force. An onset's own
    // second already has the new offset.
    std::int64_t offset_at(std::int64_t at) const {
        auto after = std::ranges::upper_bound(onsets_, at, {}, &Onset::at);
        if (after == onsets_.begin()) return before_first_.value_or(onsets_.front().offset);
        return std::prev(after)->offset;
    }

    const std::vector<Onset>& onsets() const { return onsets_; }

  private:
    std::vector<Onset> onsets_;
    std::optional<std::int64_t> before_first_;
};

// Reads the local time as if it were UTC, so the difference is the offset: 12:00 UTC shown as
// 14:00 gives 7200.
std::int64_t offset_of(const Zone& zone, std::int64_t at) {
    return seconds_of(to_local(Instant::from_unix(at), zone)) - at;
}

bool same_offsets(const Definition& definition, const Zone& zone, const std::vector<std::int64_t>& samples) {
    return std::ranges::all_of(samples,
                               [&](std::int64_t at) { return definition.offset_at(at) == offset_of(zone, at); });
}

// These are guesses and need not be zones; `matches` discards the ones the database lacks.
std::vector<std::string> hinted_names(std::string_view tzid) {
    std::vector<std::string> names;
    // "US-Eastern" for "US/Eastern", "America/New York" for "America/New_York".
    std::string slashed(tzid);
    std::ranges::replace(slashed, '-', '/');
    std::ranges::replace(slashed, ' ', '_');
    names.push_back(slashed);
    // The last two or three segments of a path-like name: "/vendor.example/20070129_1/America/Argentina/Salta".
    std::vector<std::string_view> segments;
    for (std::string_view rest = tzid; !rest.empty();) {
        std::size_t slash = rest.find('/');
        // Skips the empty segment before a leading slash.
        if (slash != 0) segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The path above gives "America/Argentina/Salta" first, then "Argentina/Salta". A name needs
    // more segments than are taken, so that there is a prefix to drop.
    for (std::size_t take : {3u, 2u}) {
        if (segments.size() <= take) continue;
        std::string joined;
        for (std::size_t i = segments.size() - take; i < segments.size(); ++i) {
            if (!joined.empty()) joined += '/';
            joined += segments[i];
        }
        names.push_back(joined);
    }
    return names;
}

// Leaves out entries of a system zone directory that are no portable names, such as the copies
// under posix and right/ (the latter count leap seconds) and the machine's own "localtime".
bool is_candidate_file(std::string_view name) {
    return !name.starts_with("posix") && !name.starts_with("right/") && name != "localtime" && name != "Factory";
}

}  // namespace

std::optional<std::string> zone_described_by(const Component& vtimezone, int first_year, int last_year) {
    // first_year is limited first because it is the lower bound for last_year. A last_year before
    // it is raised to it, so the span has at least one year.
    first_year = std::clamp(first_year, 1, 9999);
    last_year = std::clamp(last_year, first_year, 9999);
    auto definition = Definition::read(vtimezone, first_year, last_year);
    if (!definition) return std::nullopt;

    std::int64_t span_start = seconds_of(year_start(first_year));
    std::int64_t span_end = seconds_of(year_start(last_year + 1));
    // A few points that most zones fail at once, then every change of the definition and two points a month.
    std::vector<std::int64_t> quick;
    for (int year : {first_year, last_year}) {
        for (unsigned month : {1u, 7u}) {
            quick.push_back(seconds_of(date::local_seconds{date::local_days{date::year{year} / month / 15}}));
        }
    }
    std::vector<std::int64_t> samples;
    for (const Onset& onset : definition->onsets()) {
        if (onset.at < span_start || onset.at >= span_end) continue;
        // The second before the change must have the old offset and the change itself the new one,
        // so a zone that switches an hour earlier or later fails.
        samples.push_back(onset.at - 1);
        samples.push_back(onset.at);
    }
    // Fixed dates catch changes that the zone has and the definition lacks, which points around
    // the definition's own onsets could miss.
    for (int year = first_year; year <= last_year; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned day : {1u, 16u}) {
                samples.push_back(seconds_of(date::local_seconds{date::local_days{date::year{year} / month / day}}));
            }
        }
    }
    auto matches = [&](std::string_view name) -> std::optional<std::string> {
        auto zone = Zone::find(name);
        // The four quick points come first, to spare unlike zones the full list: 24 points a year
        // plus two per onset.
        if (!zone || !same_offsets(*definition, *zone, quick) || !same_offsets(*definition, *zone, samples)) {
            return std::nullopt;
        }
        // The name as it was tried, which may be an alias.
        return std::string(name);
    };

    std::string_view tzid = ical_property_text(vtimezone.properties, "TZID");
    for (const std::string& name : hinted_names(tzid)) {
        if (auto found = matches(name)) return found;
    }
    for (std::string_view name : paired_iana_zones()) {
        if (auto found = matches(name)) return found;
    }
    // The costliest search, hence last. Zones with equal offsets at the sampled points cannot be
    // told apart, so the first in database order is returned, possibly for another place than the
    // definition meant.
    for (const date::time_zone& zone : date::get_tzdb().zones) {
        if (!is_candidate_file(zone.name())) continue;
        if (auto found = matches(zone.name())) return found;
    }
    return std::nullopt;
}

}  // namespace quillpost::ical
