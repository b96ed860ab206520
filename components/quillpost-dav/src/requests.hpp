#pragma once
// The fixed request bodies and media types of the CalDAV provider. Servers see exactly these bytes.

#include <string_view>

namespace quillpost::dav {

inline constexpr std::string_view kCalDavXmlMediaType = "application/xml";
inline constexpr std::string_view kCalendarMediaType = "text/calendar; charset=utf-8";

// Every PROPFIND of discovery and listing asks for the same properties, whatever the depth; a calendar's colour is
// in the namespace that most servers keep it in (Radicale, Xandikos and others serve it).
inline constexpr std::string_view kCalDavPropfindBody =
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:i=\"http://apple.com/ns/ical/\">"
    "<d:prop><d:current-user-principal/><c:calendar-home-set/><d:resourcetype/><d:displayname/>"
    "<d:current-user-privilege-set/><c:supported-calendar-component-set/><i:calendar-color/></d:prop></d:propfind>";

// The entity tags of every VEVENT resource of a calendar, with no time range.
inline constexpr std::string_view kCalDavEtagReportBody =
    "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/></d:prop>"
    "<c:filter><c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\"/></c:comp-filter></c:filter>"
    "</c:calendar-query>";

// The DAV client of the maker's service.
inline constexpr std::string_view kDavClientXmlMediaType = "application/xml; charset=utf-8";

inline constexpr std::string_view kDavClientPropfindBody =
    "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
    "xmlns:a=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:current-user-principal/><c:calendar-home-set/>"
    "<a:addressbook-home-set/><d:resourcetype/><d:displayname/><d:current-user-privilege-set/>"
    "<c:supported-calendar-component-set/><d:getetag/></d:prop></d:propfind>";

inline constexpr std::string_view kDavAddressBookReportBody =
    "<a:addressbook-query xmlns:d=\"DAV:\" xmlns:a=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/></d:prop>"
    "</a:addressbook-query>";

}  // namespace quillpost::dav
