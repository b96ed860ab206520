/*
 * Finds an account's calendars in rounds of PROPFIND: the configured URL names the user's
 * principal, both are asked for calendar homes, and a depth 1 listing of each home gives the
 * collections that can hold events. The first error in any round ends the discovery, so a caller
 * never mistakes a partial list for the full one. The event operations run it again before a put,
 * an import or a delete, and rely on the URL text and the writable flag it reports.
 */
#include <map>

#include "caldav_operations.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/dav/url_rules.hpp"
#include "texts.hpp"

namespace quillpost::dav {
namespace {

using contracts::ProviderResult;
using contracts::Url;

// The href inside the first property of that name of the first response that has one with an href.
[[nodiscard]] ProviderResult<std::optional<Url>> first_property_href(const CalDavSession& session,
                                                                     const std::vector<DavResponse>& responses,
                                                                     std::string_view xml_namespace,
                                                                     std::string_view name) {
    // A response lacking the property, or its href, is passed over. An href that the URL rule
    // refuses ends the search with that error instead of trying the next response.
    for (const auto& response : responses) {
        const auto* property = dav_child(response.prop, xml_namespace, name);
        if (property == nullptr) continue;
        auto href = dav_child_text(*property, kDavNamespace, "href");
        if (!href) continue;
        auto url = resolve_caldav_url(session.base_url, *href);
        if (!url) return std::unexpected(url.error());
        return std::optional<Url>(std::move(*url));
    }
    // Finding no href is a success with an empty value; discovery then goes on with the configured
    // URL alone.
    return std::optional<Url>();
}

bool holds_events(const DavResponse& response) {
    const auto* types = dav_child(response.prop, kDavNamespace, "resourcetype");
    if (types == nullptr) return false;
    bool calendar = false;
    for (const auto& child : types->children)
        calendar = calendar || dav_has_descendant(child, kCalDavNamespace, "calendar");
    if (!calendar) return false;
    const auto* components = dav_child(response.prop, kCalDavNamespace, "supported-calendar-component-set");
    // Without a stated component set nothing excludes events, so the calendar counts. A set that
    // is present must name VEVENT: one listing only VTODO, or an empty one, ends in false.
    if (components == nullptr) return true;
    for (const auto& comp : components->children) {
        if (comp.xml_namespace != kCalDavNamespace || comp.name != "comp") continue;
        for (const auto& attribute : comp.attributes) {
            if (attribute.name == "name" && attribute.value == "VEVENT") return true;
        }
    }
    return false;
}

// The final slash matters because the delete path tests membership by text prefix: "/cal/work"
// would also match "/cal/work2/a.ics", while "/cal/work/" does not.
bool is_collection_url(std::string_view url_text) {
    auto url = Url::parse(url_text);
    if (!url) return false;
    auto path = url->path();
    return !path.empty() && path.back() == '/';
}

// Unreported privileges count as read-only, which makes later writes end in PermissionDenied.
bool writable(const DavResponse& response) {
    const auto* privileges = dav_child(response.prop, kDavNamespace, "current-user-privilege-set");
    if (privileges == nullptr) return false;
    for (const auto& child : privileges->children) {
        if (dav_has_descendant(child, kDavNamespace, "write")) return true;
    }
    for (const auto& child : privileges->children) {
        if (dav_has_descendant(child, kDavNamespace, "all")) return true;
    }
    return false;
}

}  // namespace

ProviderResult<std::vector<DiscoveredCalendar>> caldav_discover_calendars(const CalDavSession& session,
                                                                          const contracts::CancelToken& cancel) {
    const Url& base = session.base_url;
    auto own = caldav_propfind(session, base, "0", cancel);
    if (!own) return std::unexpected(own.error());
    auto principal = first_property_href(session, *own, kDavNamespace, "current-user-principal");
    if (!principal) return std::unexpected(principal.error());
    std::vector<Url> candidates{base};
    // Compared in serialised form, so a principal equal to the configured URL is not asked twice.
    if (*principal && (*principal)->href() != base.href()) candidates.push_back(**principal);

    std::vector<Url> homes;
    for (const auto& candidate : candidates) {
        auto answer = caldav_propfind(session, candidate, "0", cancel);
        if (!answer) return std::unexpected(answer.error());
        for (const auto& response : *answer) {
            const auto* home_set = dav_child(response.prop, kCalDavNamespace, "calendar-home-set");
            if (home_set == nullptr) continue;
            auto href = dav_child_text(*home_set, kDavNamespace, "href");
            if (!href) continue;
            auto home = resolve_caldav_url(base, *href);
            if (!home) return std::unexpected(home.error());
            homes.push_back(std::move(*home));
        }
    }
    // With no home named, the configured URL itself is listed.
    if (homes.empty()) homes.push_back(base);

    // Keyed by URL: a calendar listed under two homes appears once, with the later listing's
    // values, and the result comes out in byte order of the URLs.
    std::map<std::string, DiscoveredCalendar> found;
    for (const auto& home : homes) {
        auto listing = caldav_propfind(session, home, "1", cancel);
        if (!listing) return std::unexpected(listing.error());
        for (const auto& response : *listing) {
            if (!holds_events(response) || !is_collection_url(response.url)) continue;
            auto name = dav_child_text(response.prop, kDavNamespace, "displayname");
            auto colour = dav_child_text(response.prop, kICalNamespace, "calendar-color");
            // The default name replaces only a missing displayname; one that is present but empty
            // stays empty.
            found.insert_or_assign(
                response.url,
                DiscoveredCalendar{response.url, name ? *name : std::string(texts::kDefaultCalendarName),
                                   writable(response),
                                   colour ? contracts::calendar_colour_from_server(*colour) : std::string()});
        }
    }
    std::vector<DiscoveredCalendar> calendars;
    calendars.reserve(found.size());
    for (auto& [url, calendar] : found) calendars.push_back(std::move(calendar));
    return calendars;
}

}  // namespace quillpost::dav
