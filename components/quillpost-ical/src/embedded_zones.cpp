/*
 * Translates zone names between Windows and IANA, and gives events a name the database knows when
 * their calendar defines its own zone. resolve_embedded_time_zones first collects each VTIMEZONE
 * whose TZID cannot be looked up, then rewrites the TZID parameters of the events.
 * classify_embedded_zone matches a collected definition against fixed European and UTC shapes; if
 * neither fits, zone_described_by compares its offsets with the database's over the years the
 * events use. A definition that nothing matches leaves its TZID as it was. The rewriting has to
 * precede date parsing, which fails on an unknown TZID.
 */
#include "quillpost/ical/embedded_zones.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "date_text.hpp"
#include "described_zone.hpp"
#include "error.hpp"
#include "quillpost/ical/zone.hpp"
#include "texts.hpp"

namespace quillpost::ical {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Windows name, IANA name. The IANA column keeps the older names as Windows pairs them.
constexpr std::array<Pair, 139> kZonePairs = {{
    {"UTC", "Etc/UTC"},
    {"Dateline Standard Time", "Etc/GMT+12"},
    {"UTC-11", "Etc/GMT+11"},
    {"Aleutian Standard Time", "America/Adak"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Marquesas Standard Time", "Pacific/Marquesas"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"UTC-09", "Etc/GMT+9"},
    {"Pacific Standard Time (Mexico)", "America/Tijuana"},
    {"UTC-08", "Etc/GMT+8"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
    {"Mountain Standard Time", "America/Denver"},
    {"Yukon Standard Time", "America/Whitehorse"},
    {"Central America Standard Time", "America/Guatemala"},
    {"Central Standard Time", "America/Chicago"},
    {"Easter Island Standard Time", "Pacific/Easter"},
    {"Central Standard Time (Mexico)", "America/Mexico_City"},
    {"Canada Central Standard Time", "America/Regina"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"Eastern Standard Time (Mexico)", "America/Cancun"},
    {"Eastern Standard Time", "America/New_York"},
    {"Haiti Standard Time", "America/Port-au-Prince"},
    {"Cuba Standard Time", "America/Havana"},
    {"US Eastern Standard Time", "America/Indianapolis"},
    {"Turks And Caicos Standard Time", "America/Grand_Turk"},
    {"Paraguay Standard Time", "America/Asuncion"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Venezuela Standard Time", "America/Caracas"},
    {"Central Brazilian Standard Time", "America/Cuiaba"},
    {"SA Western Standard Time", "America/La_Paz"},
    {"Pacific SA Standard Time", "America/Santiago"},
    {"Newfoundland Standard Time", "America/St_Johns"},
    {"Tocantins Standard Time", "America/Araguaina"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"SA Eastern Standard Time", "America/Cayenne"},
    {"Argentina Standard Time", "America/Buenos_Aires"},
    {"Greenland Standard Time", "America/Godthab"},
    {"Montevideo Standard Time", "America/Montevideo"},
    {"Magallanes Standard Time", "America/Punta_Arenas"},
    {"Saint Pierre Standard Time", "America/Miquelon"},
    {"Bahia Standard Time", "America/Bahia"},
    {"UTC-02", "Etc/GMT+2"},
    {"Azores Standard Time", "Atlantic/Azores"},
    {"Cape Verde Standard Time", "Atlantic/Cape_Verde"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"Sao Tome Standard Time", "Africa/Sao_Tome"},
    {"Morocco Standard Time", "Africa/Casablanca"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Central European Standard Time", "Europe/Warsaw"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"Jordan Standard Time", "Asia/Amman"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"Middle East Standard Time", "Asia/Beirut"},
    {"Egypt Standard Time", "Africa/Cairo"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"Syria Standard Time", "Asia/Damascus"},
    {"West Bank Standard Time", "Asia/Hebron"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"South Sudan Standard Time", "Africa/Juba"},
    {"Kaliningrad Standard Time", "Europe/Kaliningrad"},
    {"Sudan Standard Time", "Africa/Khartoum"},
    {"Libya Standard Time", "Africa/Tripoli"},
    {"Namibia Standard Time", "Africa/Windhoek"},
    {"Arabic Standard Time", "Asia/Baghdad"},
    {"Turkey Standard Time", "Europe/Istanbul"},
    {"Arab Standard Time", "Asia/Riyadh"},
    {"Belarus Standard Time", "Europe/Minsk"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"E. Africa Standard Time", "Africa/Nairobi"},
    {"Iran Standard Time", "Asia/Tehran"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Astrakhan Standard Time", "Europe/Astrakhan"},
    {"Azerbaijan Standard Time", "Asia/Baku"},
    {"Russia Time Zone 3", "Europe/Samara"},
    {"Mauritius Standard Time", "Indian/Mauritius"},
    {"Saratov Standard Time", "Europe/Saratov"},
    {"Georgian Standard Time", "Asia/Tbilisi"},
    {"Volgograd Standard Time", "Europe/Volgograd"},
    {"Caucasus Standard Time", "Asia/Yerevan"},
    {"Afghanistan Standard Time", "Asia/Kabul"},
    {"West Asia Standard Time", "Asia/Tashkent"},
    {"Ekaterinburg Standard Time", "Asia/Yekaterinburg"},
    {"Pakistan Standard Time", "Asia/Karachi"},
    {"Qyzylorda Standard Time", "Asia/Qyzylorda"},
    {"India Standard Time", "Asia/Calcutta"},
    {"Sri Lanka Standard Time", "Asia/Colombo"},
    {"Nepal Standard Time", "Asia/Katmandu"},
    {"Central Asia Standard Time", "Asia/Almaty"},
    {"Bangladesh Standard Time", "Asia/Dhaka"},
    {"Omsk Standard Time", "Asia/Omsk"},
    {"Myanmar Standard Time", "Asia/Rangoon"},
    {"SE Asia Standard Time", "Asia/Bangkok"},
    {"Altai Standard Time", "Asia/Barnaul"},
    {"W. Mongolia Standard Time", "Asia/Hovd"},
    {"North Asia Standard Time", "Asia/Krasnoyarsk"},
    {"N. Central Asia Standard Time", "Asia/Novosibirsk"},
    {"Tomsk Standard Time", "Asia/Tomsk"},
    {"China Standard Time", "Asia/Shanghai"},
    {"North Asia East Standard Time", "Asia/Irkutsk"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Taipei Standard Time", "Asia/Taipei"},
    {"Ulaanbaatar Standard Time", "Asia/Ulaanbaatar"},
    {"Aus Central W. Standard Time", "Australia/Eucla"},
    {"Transbaikal Standard Time", "Asia/Chita"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"North Korea Standard Time", "Asia/Pyongyang"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Yakutsk Standard Time", "Asia/Yakutsk"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"AUS Central Standard Time", "Australia/Darwin"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"West Pacific Standard Time", "Pacific/Port_Moresby"},
    {"Tasmania Standard Time", "Australia/Hobart"},
    {"Vladivostok Standard Time", "Asia/Vladivostok"},
    {"Lord Howe Standard Time", "Australia/Lord_Howe"},
    {"Bougainville Standard Time", "Pacific/Bougainville"},
    {"Russia Time Zone 10", "Asia/Srednekolymsk"},
    {"Magadan Standard Time", "Asia/Magadan"},
    {"Norfolk Standard Time", "Pacific/Norfolk"},
    {"Sakhalin Standard Time", "Asia/Sakhalin"},
    {"Central Pacific Standard Time", "Pacific/Guadalcanal"},
    {"Russia Time Zone 11", "Asia/Kamchatka"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"UTC+12", "Etc/GMT-12"},
    {"Fiji Standard Time", "Pacific/Fiji"},
    {"Chatham Islands Standard Time", "Pacific/Chatham"},
    {"UTC+13", "Etc/GMT-13"},
    {"Tonga Standard Time", "Pacific/Tongatapu"},
    {"Samoa Standard Time", "Pacific/Apia"},
    {"Line Islands Standard Time", "Pacific/Kiritimati"},
}};

// Further spellings that windows_zone_to_iana accepts after the main table. Because they stand
// apart, paired_iana_zones does not list Etc/UTC again, and the reverse lookup still gives "UTC".
constexpr std::array<Pair, 2> kExtraWindowsKeys = {{
    {"Coordinated Universal Time", "Etc/UTC"},
    {"tzone://Microsoft/Utc", "Etc/UTC"},
}};

// IANA key, Windows name.
constexpr std::array<Pair, 18> kExtraIanaKeys = {{
    {"Etc/GMT", "UTC"},
    {"UTC", "UTC"},
    {"America/Toronto", "Eastern Standard Time"},
    {"US/Eastern", "Eastern Standard Time"},
    {"America/Vancouver", "Pacific Standard Time"},
    {"US/Pacific", "Pacific Standard Time"},
    {"Europe/Amsterdam", "W. Europe Standard Time"},
    {"Europe/Oslo", "W. Europe Standard Time"},
    {"Europe/Rome", "W. Europe Standard Time"},
    {"Europe/Stockholm", "W. Europe Standard Time"},
    {"Europe/Vienna", "W. Europe Standard Time"},
    {"Europe/Zurich", "W. Europe Standard Time"},
    {"Europe/Brussels", "Romance Standard Time"},
    {"Europe/Madrid", "Romance Standard Time"},
    {"Europe/Dublin", "GMT Standard Time"},
    {"Europe/Lisbon", "GMT Standard Time"},
    {"Europe/Prague", "Central European Standard Time"},
    {"Europe/Zagreb", "Central European Standard Time"},
}};

// One zone's yearly changes as the text a VTIMEZONE would hold, so matching is plain string
// comparison. Starts are the wall-clock time just before the change, in the offset being left.
struct EuropeanRule {
    std::string_view zone;
    std::string_view standard_offset;
    std::string_view daylight_offset;
    // Going back to standard time is written in daylight time: 030000 at +0200 in Berlin is 01:00
    // UTC.
    std::string_view standard_start;
    // Going forward is written in standard time: 020000 at +0100 in Berlin is also 01:00 UTC.
    std::string_view daylight_start;
};

// Rows stand for a shape, not a place: a definition with Berlin's offsets and times is given
// Europe/Berlin whatever its TZID says. The dates of the changes, the last Sundays of March and
// October, are built into matches_embedded_rule and rrule_matches.
constexpr std::array<EuropeanRule, 2> kEuropeanZoneRules = {{
    {"Europe/Berlin", "+0100", "+0200", "030000", "020000"},
    {"Europe/London", "+0000", "+0100", "020000", "010000"},
}};

constexpr std::string_view kUtcZone = "Etc/UTC";

std::size_t count_named(const std::vector<Property>& properties, std::string_view name) {
    return static_cast<std::size_t>(std::ranges::count(properties, name, &Property::name));
}

bool has_any(const std::vector<Property>& properties, std::initializer_list<std::string_view> names) {
    return std::ranges::any_of(names, [&](std::string_view name) { return count_named(properties, name) > 0; });
}

// Exactly one of each, so that the text read for a name afterwards cannot come from one of several
// rival lines.
bool has_one_each(const std::vector<Property>& properties, std::initializer_list<std::string_view> names) {
    return std::ranges::all_of(names, [&](std::string_view name) { return count_named(properties, name) == 1; });
}

// Accepts only a yearly rule on the last Sunday of the given month, its parts in any order:
// FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU matches month 3. Values are compared as text, so BYMONTH=03
// does not. An UNTIL or COUNT fails as an unlisted key, since the rule would then stop at some
// point.
bool rrule_matches(std::string_view rule, std::string_view month) {
    std::map<std::string_view, std::string_view> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t semicolon = rule.find(';', pos);
        std::string_view part =
            rule.substr(pos, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - pos);
        std::size_t equals = part.find('=');
        // Also catches an empty rule and a trailing semicolon, which leave an empty last part.
        if (equals == std::string_view::npos) return false;
        std::string_view key = part.substr(0, equals);
        if (!parts.emplace(key, part.substr(equals + 1)).second) return false;
        if (key != "FREQ" && key != "BYDAY" && key != "BYMONTH" && key != "INTERVAL") return false;
        if (semicolon == std::string_view::npos) break;
        pos = semicolon + 1;
    }
    // An absent key gives an empty optional, which is unequal to every string; only INTERVAL has a
    // default, 1.
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        auto it = parts.find(key);
        return it == parts.end() ? std::nullopt : std::optional(it->second);
    };
    return value("FREQ") == "YEARLY" && value("BYDAY") == "-1SU" && value("BYMONTH") == month &&
           value("INTERVAL").value_or("1") == "1";
}

// Checks one STANDARD or DAYLIGHT block against a row. The daylight block leaves the standard
// offset and enters the daylight one; the standard block does the reverse, which the first lines
// select. For Berlin's daylight block that is from +0100 to +0200 at 020000 in month 3.
bool matches_embedded_rule(const Component& block, bool daylight, const EuropeanRule& row) {
    std::string_view from = daylight ? row.standard_offset : row.daylight_offset;
    std::string_view to = daylight ? row.daylight_offset : row.standard_offset;
    std::string_view start_time = daylight ? row.daylight_start : row.standard_start;
    std::string_view month = daylight ? "3" : "10";
    const auto& props = block.properties;
    if (!block.components.empty()) return false;
    if (!has_one_each(props, {"DTSTART", "TZOFFSETFROM", "TZOFFSETTO", "RRULE"})) return false;
    // Extra or cancelled change dates would make the block differ from the plain yearly rule.
    if (has_any(props, {"EXDATE", "EXRULE", "RDATE"})) return false;
    std::string_view start = ical_property_text(props, "DTSTART");
    // The start must be local time: 15 characters leave no room for a final Z.
    if (start.size() != 15 || !parse_local_date_time(start)) return false;
    auto year = read_year_prefix(start);
    // The rule must be running by 1996, the year from which classify_embedded_zone declares it
    // valid. A start of 19701025T030000 passes for Berlin's standard block: 1970 is not later, and
    // the text from position 9 is 030000.
    if (!year || *year > 1996 || start.substr(9) != start_time) return false;
    return ical_property_text(props, "TZOFFSETFROM") == from && ical_property_text(props, "TZOFFSETTO") == to &&
           rrule_matches(ical_property_text(props, "RRULE"), month);
}

// A block that keeps offset zero before and after its only start. With no recurrence or extra
// dates there is nothing that could move the clock.
bool is_utc_block(const Component& block) {
    const auto& props = block.properties;
    if (block.name != "STANDARD" && block.name != "DAYLIGHT") return false;
    if (!block.components.empty()) return false;
    if (!has_one_each(props, {"DTSTART", "TZOFFSETFROM", "TZOFFSETTO"})) return false;
    if (has_any(props, {"RRULE", "RDATE", "EXDATE", "EXRULE"})) return false;
    std::string_view start = ical_property_text(props, "DTSTART");
    return start.size() == 15 && parse_local_date_time(start) && ical_property_text(props, "TZOFFSETFROM") == "+0000" &&
           ical_property_text(props, "TZOFFSETTO") == "+0000";
}

const Component* first_named(const std::vector<Component>& components, std::string_view name) {
    auto it = std::ranges::find(components, name, &Component::name);
    return it == components.end() ? nullptr : &*it;
}

struct Recognised {
    EmbeddedZone embedded;
    // For an unrecognised shape: the database zone that keeps the definition's offsets, if any.
    std::string described;
};

using ZoneMap = std::map<std::string, Recognised, std::less<>>;

// The years of the values written under `tzid` in the events, first and last; none when nothing refers to it.
void collect_years(const Component& component, std::string_view tzid, std::optional<std::pair<int, int>>& years) {
    // Reads only the leading year of each comma-separated value under this TZID and widens the
    // range: 20240105T090000,20260105T090000 gives 2024 to 2026. The range is passed on from call
    // to call, so several events add to one result.
    for (const Property& property : component.properties) {
        const Parameter* parameter = find_parameter(property.parameters, "TZID");
        if (!parameter || !parameter->value || strip_quotes(*parameter->value) != tzid) continue;
        std::string_view values = property.raw_value;
        for (;;) {
            std::size_t comma = values.find(',');
            // A value without a readable year is passed over, not treated as an error.
            if (auto year = read_year_prefix(values.substr(0, comma))) {
                if (!years) years = std::pair{*year, *year};
                years->first = std::min(years->first, static_cast<int>(*year));
                years->second = std::max(years->second, static_cast<int>(*year));
            }
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
    }
    // Nested components, such as alarms, can carry dates under the same TZID.
    for (const Component& child : component.components) collect_years(child, tzid, years);
}

// Replaces each TZID value found in the map, here and in nested components. On an error the walk
// stops, and parameters already replaced keep their new names.
[[nodiscard]] std::expected<void, ProviderError> rewrite_event_tzids(Component& component, const ZoneMap& zones) {
    for (Property& property : component.properties) {
        for (Parameter& parameter : property.parameters) {
            if (parameter.name != "TZID" || !parameter.value) continue;
            auto found = zones.find(strip_quotes(*parameter.value));
            if (found == zones.end()) continue;
            // No year check is needed here: the described zone was compared over the very years
            // collected from these events. With no such zone the TZID stays as written.
            if (found->second.embedded.kind == EmbeddedZoneKind::Unrecognised) {
                if (!found->second.described.empty()) parameter.value = found->second.described;
                continue;
            }
            const EmbeddedZone& embedded = found->second.embedded;
            // The fixed European rule holds only from valid_from_year on, so every value in the
            // list must be of 1996 or later: 19951201T090000 fails the calendar, as does a value
            // with no readable year. A UTC definition never changes offset and needs no such
            // limit.
            if (embedded.kind == EmbeddedZoneKind::European) {
                std::string_view values = property.raw_value;
                for (;;) {
                    std::size_t comma = values.find(',');
                    auto year = read_year_prefix(values.substr(0, comma));
                    if (!year || *year < embedded.valid_from_year) {
                        return std::unexpected(unsupported_failure(texts::kEmbeddedEuropeanTimezoneBefore1996));
                    }
                    if (comma == std::string_view::npos) break;
                    values.remove_prefix(comma + 1);
                }
            }
            parameter.value = std::string(embedded.zone);
        }
    }
    for (Component& child : component.components) {
        if (auto done = rewrite_event_tzids(child, zones); !done) return done;
    }
    return {};
}

}  // namespace

// Table order is kept because zone_described_by tries these before the remaining zones. The views
// point at static text and stay valid.
std::vector<std::string_view> paired_iana_zones() {
    std::vector<std::string_view> names;
    for (const auto& pair : kZonePairs) names.push_back(pair.second);
    return names;
}

// Matches the exact spelling, case included. An unknown name, IANA names among them, is returned
// as given, so the result may be a view of the caller's text and must not outlive it.
std::string_view windows_zone_to_iana(std::string_view name) {
    for (const auto& [windows, iana] : kZonePairs) {
        if (windows == name) return iana;
    }
    for (const auto& [windows, iana] : kExtraWindowsKeys) {
        if (windows == name) return iana;
    }
    return name;
}

// Not a strict inverse: several IANA names share a Windows one, so Europe/Vienna gives W. Europe
// Standard Time, and that leads back to Europe/Berlin. None is returned for a name in neither
// table.
std::optional<std::string_view> iana_zone_to_windows(std::string_view name) {
    for (const auto& [windows, iana] : kZonePairs) {
        if (iana == name) return windows;
    }
    for (const auto& [iana, windows] : kExtraIanaKeys) {
        if (iana == name) return windows;
    }
    return std::nullopt;
}

// Judges by the content of the blocks and does not look at the TZID. The European shapes come
// first, then UTC; the rest is Unrecognised with an empty zone name, which sends the caller to
// zone_described_by.
EmbeddedZone classify_embedded_zone(const Component& vtimezone) {
    const auto& blocks = vtimezone.components;
    const Component* standard = first_named(blocks, "STANDARD");
    const Component* daylight = first_named(blocks, "DAYLIGHT");
    if (blocks.size() == 2 && standard && daylight) {
        for (const EuropeanRule& row : kEuropeanZoneRules) {
            if (matches_embedded_rule(*standard, false, row) && matches_embedded_rule(*daylight, true, row)) {
                return {EmbeddedZoneKind::European, 1996, row.zone};
            }
        }
    }
    bool distinct_names = std::ranges::count(blocks, std::string_view("STANDARD"), &Component::name) <= 1 &&
                          std::ranges::count(blocks, std::string_view("DAYLIGHT"), &Component::name) <= 1;
    // all_of is true for an empty list, so without the first test a VTIMEZONE with no blocks would
    // pass as UTC.
    if (!blocks.empty() && distinct_names && std::ranges::all_of(blocks, is_utc_block)) {
        return {EmbeddedZoneKind::UtcEquivalent, 1996, kUtcZone};
    }
    return {EmbeddedZoneKind::Unrecognised, 1996, {}};
}

// Definitions are gathered first and applied second, because a VTIMEZONE may stand after the
// events that use it. Only VEVENT components and what they contain are rewritten; the definitions
// keep their TZID.
std::expected<void, ProviderError> resolve_embedded_time_zones(std::vector<Component>& components) {
    ZoneMap zones;
    for (const Component& component : components) {
        if (component.name != "VTIMEZONE") continue;
        std::string_view tzid = ical_property_text(component.properties, "TZID");
        // A name the database knows, directly or through the Windows table, is used as it is and
        // its definition is ignored.
        if (tzid.empty() || Zone::find(windows_zone_to_iana(tzid))) continue;
        Recognised recognised{classify_embedded_zone(component), {}};
        // The search needs the years in use, so it runs only when some event refers to the TZID.
        // Events dated 2024 to 2026 ask for agreement from 2024 to 2056.
        if (recognised.embedded.kind == EmbeddedZoneKind::Unrecognised) {
            std::optional<std::pair<int, int>> years;
            for (const Component& event : components) {
                if (event.name == "VEVENT") collect_years(event, tzid, years);
            }
            // Recurring events run on: the offsets must agree for decades after the last written date.
            if (years) recognised.described = zone_described_by(component, years->first, years->second + 30).value_or("");
        }
        // Two definitions under one TZID leave it open which the events mean, so even identical
        // ones are refused.
        if (!zones.emplace(std::string(tzid), std::move(recognised)).second) {
            return std::unexpected(protocol_failure(texts::kDuplicateEmbeddedCalendarTimezone));
        }
    }
    if (zones.empty()) return {};
    for (Component& component : components) {
        if (component.name != "VEVENT") continue;
        if (auto done = rewrite_event_tzids(component, zones); !done) return done;
    }
    return {};
}

}  // namespace quillpost::ical
