#include "calendar_objects.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/zone.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

constexpr std::array<std::string_view, 4> kServerStamps{"PRODID", "DTSTAMP", "CREATED", "LAST-MODIFIED"};

std::optional<ical::Component> parse(std::string_view text) {
    auto parsed = ical::parse_calendar_resource(
        ical::without_byte_order_mark(text), ical::ParseLimits{ical::kMaxCalendarDepth, ical::kMaxCalendarComponents});
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::string unquoted(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c != '"') out.push_back(c);
    }
    return out;
}

// One text per component that does not depend on the order of its properties, parameters or sub-components.
// Lengths prefix every piece so that no value can imitate a separator.
std::string canonical(const ical::Component& component) {
    auto piece = [](std::string_view text) { return std::to_string(text.size()) + ":" + std::string(text); };
    std::vector<std::string> properties;
    for (const auto& property : component.properties) {
        if (std::find(kServerStamps.begin(), kServerStamps.end(), property.name) != kServerStamps.end()) continue;
        std::vector<std::string> parameters;
        for (const auto& parameter : property.parameters) {
            parameters.push_back(piece(parameter.name) + piece(parameter.value ? unquoted(*parameter.value) : ""));
        }
        std::sort(parameters.begin(), parameters.end());
        std::string text = piece(property.name);
        for (const auto& parameter : parameters) text += parameter;
        properties.push_back(text + piece(property.value));
    }
    std::sort(properties.begin(), properties.end());
    std::vector<std::string> children;
    for (const auto& child : component.components) children.push_back(canonical(child));
    std::sort(children.begin(), children.end());
    std::string out = piece(component.name);
    for (const auto& property : properties) out += piece(property);
    for (const auto& child : children) out += piece(child);
    return out;
}

contracts::ProviderError failure(contracts::Text text) {
    return contracts::protocol_error(text);
}

}  // namespace

contracts::ProviderResult<std::string> caldav_event_uid(std::string_view text) {
    auto normalized = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!normalized) {
        // The reader wants at least one VEVENT; a calendar that it can read but that holds none has its own text.
        // Only a refused body is read a second time to tell the two apart.
        if (auto calendar = parse(text)) {
            bool has_event = std::any_of(calendar->components.begin(), calendar->components.end(),
                                         [](const ical::Component& c) { return c.name == "VEVENT"; });
            if (!has_event) return std::unexpected(failure(contracts::kCalendarResourceHasNoEvent));
        }
        return std::unexpected(failure(texts::kInvalidCalendarResource));
    }
    if (normalized->events.empty()) return std::unexpected(failure(contracts::kCalendarResourceHasNoEvent));
    // A series that no range can expand (an EXRULE, a range override, a rule that needs too much work) would show
    // in no view: it is refused here, where the round names it.
    const auto& first = normalized->events.front().start;
    auto probe = ical::expand_recurrence(*normalized, first,
                                         ical::Instant::from_unix(first.unix_seconds() + 1, first.nanosecond()), 1);
    if (!probe && !ical::is_range_refusal(probe.error())) return std::unexpected(std::move(probe.error()));
    const auto& uid = normalized->events.front().uid;
    for (const auto& event : normalized->events) {
        if (uid.empty() || event.uid != uid) return std::unexpected(failure(contracts::kCalendarResourceMixedUids));
    }
    return uid;
}

std::string caldav_event_summary(std::string_view text) {
    auto calendar = parse(text);
    if (!calendar) return {};
    for (const auto& component : calendar->components) {
        if (component.name != "VEVENT") continue;
        for (const auto& property : component.properties)
            if (property.name == "SUMMARY") return ical::unescape_text_value(property.value);
        return {};
    }
    return {};
}

bool same_calendar_object(std::string_view sent, std::string_view stored) {
    if (sent == stored) return true;
    auto a = parse(sent);
    auto b = parse(stored);
    if (!a || !b) return false;
    return canonical(*a) == canonical(*b);
}

}  // namespace quillpost::dav
