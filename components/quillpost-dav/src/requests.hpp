#pragma once
// The fixed request bodies and media types of the CalDAV provider. Servers see exactly these bytes.

#include <string_view>

namespace quillpost::dav {

inline constexpr std::string_view kCalDavXmlMediaType = "application/xml";
inline constexpr std::string_view kCalendarMediaType = "text/calendar; charset=utf-8";

// Every PROPFIND of discovery and listing asks for the same properties, whatever the depth.
inline constexpr std::string_view kCalDavPropfindBody =
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:current-user-principal/>"
    "<c:calendar-home-set/><d:resourcetype/><d:displayname/><d:current-user-privilege-set/>"
    "<c:supported-calendar-component-set/></d:prop></d:propfind>";

// The entity tags of every VEVENT resource of a calendar, with no time range.
inline constexpr std::string_view kCalDavEtagReportBody =
    "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/></d:prop>"
    "<c:filter><c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\"/></c:comp-filter></c:filter>"
    "</c:calendar-query>";

}  // namespace quillpost::dav
