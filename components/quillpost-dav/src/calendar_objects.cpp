#include "calendar_objects.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/utf8.hpp"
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

TitleScanner::TitleScanner(TitledItem item)
    : component_(item == TitledItem::Event  ? "VEVENT"
                 : item == TitledItem::Task ? "VTODO"
                                            : "VCARD"),
      depth_(item == TitledItem::Card ? 1 : 2),
      property_(item == TitledItem::Card ? "FN" : "SUMMARY") {}

bool TitleScanner::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (line_end_) {
            line_end_ = false;
            if (c == ' ' || c == '\t') continue;  // a fold: the line goes on after it
            take_line();
        }
        if (done_) return false;
        if (c == '\n') {
            line_end_ = true;
        } else if (line_.size() < kMaxKeptLineBytes) {
            line_ += c;
        }
    }
    return !done_;
}

void TitleScanner::finish() {
    if (!done_) take_line();
    done_ = true;
}

void TitleScanner::take_line() {
    std::string line = std::exchange(line_, {});
    // A fold's line end and a CR before it are no part of the line; a kept line cut short may end in a CR too.
    std::erase(line, '\r');
    if (std::exchange(first_line_, false) && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (ical::starts_with_keyword(line, "BEGIN:")) {
        open_.push_back(contracts::text::to_ascii_upper(std::string_view(line).substr(6)));
        return;
    }
    if (ical::starts_with_keyword(line, "END:")) {
        // The item's component ended without a title: there is none to find.
        if (open_.size() == depth_ && open_.back() == component_) done_ = true;
        if (!open_.empty()) open_.pop_back();
        return;
    }
    if (open_.size() != depth_ || open_.back() != component_) return;
    // The name ends at the first ';' or ':'; the value after the first ':' outside a quoted parameter value. A card's
    // property may stand in a group ("item1.FN").
    const std::size_t name_end = line.find_first_of(";:");
    if (name_end == std::string::npos) return;
    std::string_view name = std::string_view(line).substr(0, name_end);
    if (const auto dot = name.find_last_of('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    if (!contracts::text::iequals_ascii(name, property_)) return;
    bool quoted = false;
    for (std::size_t at = name_end; at < line.size(); ++at) {
        if (line[at] == '"') quoted = !quoted;
        if (line[at] == ':' && !quoted) {
            std::string title = ical::unescape_text_value(std::string_view(line).substr(at + 1));
            if (contracts::text::is_valid_utf8(title)) title_ = std::move(title);
            break;
        }
    }
    done_ = true;
}

std::string item_title(std::string_view text, TitledItem item) {
    TitleScanner scanner(item);
    if (scanner.feed(text)) scanner.finish();
    return scanner.title();
}

bool same_calendar_object(std::string_view sent, std::string_view stored) {
    if (sent == stored) return true;
    auto a = parse(sent);
    auto b = parse(stored);
    if (!a || !b) return false;
    return canonical(*a) == canonical(*b);
}

}  // namespace quillpost::dav
