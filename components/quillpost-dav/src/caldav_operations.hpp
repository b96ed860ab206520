#pragma once
// The network operations of the CalDAV provider on a session it already holds: discovery of the calendars, the
// single-resource reads and checked writes, and the event synchronisation of one calendar.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caldav_transport.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::dav {

struct DiscoveredCalendar {
    std::string url;  // the serialised collection URL, ending with "/"
    std::string name;
    bool writable = false;
    // Its calendar-color as "#" and six hexadecimal digits; empty when the server gives none.
    std::string colour;
    friend bool operator==(const DiscoveredCalendar&, const DiscoveredCalendar&) = default;
};

// The VEVENT calendars reachable from the configured URL, in byte order of their URLs.
[[nodiscard]] contracts::ProviderResult<std::vector<DiscoveredCalendar>> caldav_discover_calendars(
    const CalDavSession& session, const contracts::CancelToken& cancel);

struct FetchedResource {
    std::string body;
    std::string etag;
};

// GET, with If-Match when a tag is expected; the answer must carry a strong ETag (the expected one, if any) and a
// UTF-8 body.
[[nodiscard]] contracts::ProviderResult<FetchedResource> caldav_get_resource(
    const CalDavSession& session, const contracts::Url& url, const std::optional<std::string>& expected_etag,
    const contracts::CancelToken& cancel);

// The SUMMARY of an event resource too large to take in, read as its bytes arrive (no further than its first
// VEVENT's title, and within kMaxCalDavStreamedBody); empty when the resource cannot be read or names none.
[[nodiscard]] std::string caldav_oversized_event_summary(const CalDavSession& session, const contracts::Url& url,
                                                         const contracts::CancelToken& cancel);

// The operations of the calendar facet; `account` is the provider's account.
[[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> caldav_sync_report(
    contracts::LocalId account, const CalDavSession& session, const contracts::RemoteRef& calendar,
    const std::optional<std::string>& checkpoint, const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<std::string> caldav_fetch_event(contracts::LocalId account,
                                                                        const CalDavSession& session,
                                                                        const contracts::RemoteRef& event,
                                                                        const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> caldav_put_event(
    contracts::LocalId account, const CalDavSession& session, const contracts::RemoteRef& calendar,
    std::string_view item, const std::optional<contracts::RemoteRef>& existing, const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<void> caldav_delete_event(contracts::LocalId account,
                                                                  const CalDavSession& session,
                                                                  const contracts::RemoteRef& event,
                                                                  const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> caldav_import_event(
    contracts::LocalId account, const CalDavSession& session, const contracts::RemoteRef& calendar,
    std::string_view item, std::string_view uid, const contracts::CancelToken& cancel);

}  // namespace quillpost::dav
