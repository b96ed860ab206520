#pragma once
// The calendar facet of a Google account. Google gives no usable incremental listing for whole series, so every
// sync lists the calendar in full, folds each series with its changed and cancelled occurrences into one iCalendar
// object, and finds deletions against the set of series the previous step delivered.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmail_provider.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteCalendar>> google_list_calendars(
    GmailProvider& provider, const contracts::CancelToken& cancel);

struct GoogleEventListing {
    std::vector<contracts::JsonValue> events;
    std::optional<std::string> time_zone;
};
// Every event resource of the calendar (cancelled ones and changed occurrences included), or only those of one UID.
[[nodiscard]] contracts::ProviderResult<GoogleEventListing> google_list_events(GmailProvider& provider,
                                                                               std::string_view calendar_id,
                                                                               const std::optional<std::string>& uid,
                                                                               const contracts::CancelToken& cancel);

struct GoogleSeries {
    std::vector<contracts::ResourceChange> series;  // in ascending order of the master's event id
    // Series that could not be read; their ids still count as delivered, so the stored copies stay.
    std::vector<contracts::SkippedResource> skipped;
};
// One iCalendar object per series. A store failure or a listing that is not Google's shape fails the whole call;
// a series that cannot be converted is skipped and reported.
[[nodiscard]] contracts::ProviderResult<GoogleSeries> google_series_objects(
    GmailProvider& provider, std::string_view calendar_id, const std::vector<contracts::JsonValue>& events,
    const std::optional<std::string>& time_zone);
// The same, with the calendar's default reminders given instead of read from the provider state.
[[nodiscard]] contracts::ProviderResult<GoogleSeries> google_series_from_defaults(
    contracts::LocalId account, std::string_view calendar_id, const std::vector<contracts::JsonValue>& events,
    const std::optional<std::string>& time_zone, const std::vector<contracts::JsonValue>& default_reminders);

[[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> google_sync_events(
    GmailProvider& provider, const contracts::RemoteRef& calendar, const std::optional<std::string>& token,
    const contracts::CancelToken& cancel);
// The iCalendar text of the series the reference names.
[[nodiscard]] contracts::ProviderResult<std::string> google_fetch_event(GmailProvider& provider,
                                                                        const contracts::RemoteRef& event,
                                                                        const contracts::CancelToken& cancel);

// Creates (no `existing`) or updates an event; `import` keeps the organizer and never notifies.
struct GoogleEventWrite {
    bool adopted = false;  // an event of that UID was already in the calendar; nothing was sent
    contracts::RemoteRef event;
};
[[nodiscard]] contracts::ProviderResult<GoogleEventWrite> google_upsert_event(
    GmailProvider& provider, const contracts::RemoteRef& calendar, std::string_view ical,
    const std::optional<contracts::RemoteRef>& existing, bool notify, bool import,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> google_import_event(
    GmailProvider& provider, const contracts::RemoteRef& calendar, std::string_view ical, std::string_view uid,
    const contracts::CancelToken& cancel);
// An event already gone counts as deleted.
[[nodiscard]] contracts::ProviderResult<void> google_delete_event(GmailProvider& provider,
                                                                  const contracts::RemoteRef& event, bool notify,
                                                                  const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<void> google_respond_to_invitation(GmailProvider& provider,
                                                                           const contracts::RemoteRef& event,
                                                                           contracts::PartStat answer,
                                                                           const std::optional<std::string>& comment,
                                                                           const contracts::CancelToken& cancel);

// "event-import:" + calendar id + ":" + the SHA-256 of the UID in hexadecimal.
[[nodiscard]] std::string google_event_import_key(std::string_view calendar_id, std::string_view uid);

}  // namespace quillpost::gmail
