// The calendars of the local account and their events as the provider contract reports them. Nothing is ever
// sent to anyone: scheduling, invitation answers and free/busy are refused.

#include <algorithm>

#include "collections/collection_steps.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/local/local_provider.hpp"
#include "texts.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_queries.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/local_resources.hpp"
#include "resource_ids.hpp"
#include "snapshots.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

using contracts::ProviderError;
using contracts::ProviderResult;

namespace {

// What an event's snapshot digest covers: its reference, its UID and its stored text.
struct EventItemRecord {
    contracts::RemoteRef remote;
    std::string uid;
    std::string ical;
};
QUILLPOST_RECORD(EventItemRecord, (remote, uid, ical))

// The calendar of the reference's account whose remote id it names, the lowest row id first.
[[nodiscard]] std::expected<contracts::Calendar, ProviderError> resolve_local_calendar(
    store::Store& store, const contracts::RemoteRef& ref) {
    // The lookup goes by the account the reference itself carries, so the callers check owns()
    // first; without that check a reference to another account would be resolved here as if it
    // were local.
    auto calendars = store::calendar::list_account_calendar_records(store, ref.account_id);
    if (!calendars) return store_failure(calendars.error());
    // The loop variable is not const so that the match can be moved out of the list, which ends
    // with this call.
    for (auto& calendar : *calendars)
        if (calendar.remote.remote_id == ref.remote_id) return std::move(calendar);
    return std::unexpected(ProviderError::NotFound{});
}

// The stored event a reference names, which must be of `account_id`.
[[nodiscard]] std::expected<contracts::Event, ProviderError> resolve_event(store::Store& store,
                                                                           contracts::LocalId account_id,
                                                                           const contracts::RemoteRef& ref) {
    // An event's remote id is read as a store row id. Text that gives no row id cannot name a
    // stored event, so the answer is NotFound and the store is not asked.
    const auto id = row_id_of(ref.remote_id);
    if (!id) return std::unexpected(ProviderError::NotFound{});
    auto event = store::calendar::get_event_record(store, *id);
    if (!event) return store_failure(event.error());
    // The row was read by its id alone, so its account is checked afterwards: a reference that
    // carries this account can still hold the row id of another account's event.
    if (event->remote.account_id != account_id) return std::unexpected(contracts::foreign_reference_error());
    return std::move(*event);
}

// Reads the event's text from the blob its row points to. A failed read and text that
// stored_item_text refuses both reach the caller as a ProviderError, so sync and export share one
// way of failing.
[[nodiscard]] std::expected<std::string, ProviderError> stored_event_text(store::Store& store,
                                                                          const contracts::Event& event) {
    auto bytes = store::read_blob(store, event.ical_blob_ref);
    if (!bytes) return store_failure(bytes.error());
    return stored_item_text(*bytes);
}

// The shared step of write_event and import_event: one iCalendar object stored as one event, described by its
// principal component (the first without a recurrence identity, else the first).
[[nodiscard]] std::expected<store::ResourceImport, ProviderError> store_event_item(
    store::Store& store, contracts::LocalId account_id, const contracts::RemoteRef& collection, std::string_view item,
    const std::optional<contracts::RemoteRef>& existing, std::optional<std::string_view> expected_uid) {
    // The calendar's row is needed twice below: as the place to store into, and to check that a
    // replaced event lies in it.
    auto calendar = resolve_local_calendar(store, collection);
    if (!calendar) return std::unexpected(std::move(calendar.error()));
    // Parsing and both UID checks come before the import call, so an item refused by them leaves
    // the store as it was.
    auto parsed = ical::normalize_event_ical(item, ical::Zone::utc());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const auto& events = parsed->events;
    // With a changed occurrence first and its series second, the series is chosen, because it has
    // no recurrence identity. With two changed occurrences and no series, the search ends at
    // events.end() and the next line falls back to the first.
    auto principal = std::find_if(events.begin(), events.end(),
                                  [](const ical::NormalizedEvent& e) { return !e.recurrence_id.has_value(); });
    if (principal == events.end()) principal = events.begin();
    // Several components may share one item as long as their UID is the same, such as a series and
    // its changed occurrences. UIDs a, a, b fail at the third component and nothing is stored.
    for (const auto& event : events)
        if (event.uid != principal->uid) return std::unexpected(contracts::protocol_error(kOneEventUidPerItem));
    // Only import_event names a UID to expect. write_event passes none and takes whatever UID the
    // text carries.
    if (expected_uid && *expected_uid != principal->uid)
        return std::unexpected(contracts::protocol_error(kEventUidMismatch));

    store::ResourceImportMode mode;
    // The presence of an expected UID is what tells an import from a write here: an import asks
    // the store to keep a resource that is already there, a write does not.
    mode.keep_existing = expected_uid.has_value();
    if (existing) {
        // The event to replace must lie in the very calendar the collection names. One from
        // another calendar of the same account is refused as foreign, so a write cannot be used to
        // move an event between calendars.
        const auto id = row_id_of(existing->remote_id);
        if (!id) return std::unexpected(ProviderError::NotFound{});
        auto stored = store::calendar::get_event_record(store, *id);
        if (!stored) return store_failure(stored.error());
        if (stored->calendar_id != calendar->id) return std::unexpected(contracts::foreign_reference_error());
        mode.expected_id = *id;
    }
    // The row's columns, its recurrence rule included, come from the principal component itself, never from a
    // time zone's rules elsewhere in the text.
    const auto snapshot = store::calendar::snapshot_of_event(*principal);
    // The columns describe the principal component alone, while the whole item is passed beside
    // them, so the other components are still there in the text.
    auto imported = store::import_event_resource(store, calendar->id, account_id, snapshot, item, mode);
    if (!imported) return store_failure(imported.error());
    return std::move(*imported);
}

}  // namespace

// Reads the calendar rows of this account on each call. If the store gives no rows, the answer is
// an empty list and not a failure.
ProviderResult<std::vector<contracts::RemoteCalendar>> LocalProvider::list_calendars(const contracts::CancelToken&) {
    auto calendars = store::calendar::list_account_calendar_records(*store_, account_id());
    if (!calendars) return store_failure(calendars.error());
    std::vector<contracts::RemoteCalendar> out;
    out.reserve(calendars->size());
    // The record is filled by position, so the values must stay in the order of RemoteCalendar's
    // fields; two neighbouring flags swapped here would still compile.
    for (const auto& c : *calendars)
        out.push_back(
            contracts::RemoteCalendar{c.remote, c.name, c.colour, c.is_default, c.can_write, c.is_shared, c.owner});
    return out;
}

// Reads the window's events in full on each call, digests each one and leaves it to snapshot_delta
// to work out what differs from the checkpoint.
ProviderResult<contracts::ResourceDelta> LocalProvider::sync_events(const contracts::RemoteRef& calendar,
                                                                    const std::optional<std::string>& checkpoint,
                                                                    const contracts::DateRange& window,
                                                                    const contracts::CancelToken&) {
    if (!owns(calendar)) return std::unexpected(contracts::foreign_reference_error());
    auto resolved = resolve_local_calendar(*store_, calendar);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    auto events = store::calendar::list_calendar_window_events(*store_, resolved->id, window.from, window.to);
    if (!events) return store_failure(events.error());

    std::vector<SnapshotItem> items;
    for (const auto& event : *events) {
        auto text = stored_event_text(*store_, event);
        // One text that cannot be read fails the whole step. Leaving the event out instead would
        // make it look deleted when the snapshots are compared.
        if (!text) return std::unexpected(std::move(text.error()));
        // The digest has to be taken before the next line, which moves the text into the item and
        // leaves nothing dependable to digest.
        std::string digest = record_digest(EventItemRecord{event.remote, event.uid, *text});
        items.push_back(SnapshotItem{{event.remote, event.uid, std::move(*text)}, std::move(digest)});
    }
    // A checkpoint belongs to its calendar and window.
    const std::string scope = "local-cal-" + resolved->id.to_string() + "-" +
                              std::to_string(window.from.unix_seconds()) + "-" +
                              std::to_string(window.to.unix_seconds());
    // A calendar whose id prints as 7, asked for 1000 to 2000 seconds, has the scope
    // local-cal-7-1000-2000. The same calendar asked up to 3000 has a different scope, so a moved
    // window is not compared with the old one's events.
    return snapshot_delta(*store_, scope, checkpoint, std::move(items));
}

// Fetching and exporting give the same stored text. The ownership check is made in export_event,
// so it is not repeated here.
ProviderResult<std::string> LocalProvider::fetch_event(const contracts::RemoteRef& event,
                                                       const contracts::CancelToken& cancel) {
    return export_event(event, cancel);
}

ProviderResult<contracts::RemoteRef> LocalProvider::write_event(const contracts::RemoteRef& collection,
                                                                std::string_view item,
                                                                const std::optional<contracts::RemoteRef>& existing,
                                                                bool send_scheduling_messages,
                                                                const contracts::CancelToken&) {
    // Refused before anything is looked up or stored, so a caller that wanted messages sent is not
    // left with an event saved and nobody told.
    if (send_scheduling_messages) return std::unexpected(contracts::unsupported(kLocalScheduling));
    // Both references must be of this account; an absent `existing` means no particular event is
    // to be replaced.
    if (!owns(collection) || (existing && !owns(*existing)))
        return std::unexpected(contracts::foreign_reference_error());
    auto stored = store_event_item(*store_, account_id(), collection, item, existing, std::nullopt);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The answer is the reference the store reports for the row, which callers should use from
    // then on instead of the one they passed.
    return stored->remote;
}

ProviderResult<void> LocalProvider::delete_event(const contracts::RemoteRef& event, bool send_scheduling_messages,
                                                 const contracts::CancelToken&) {
    if (send_scheduling_messages) return std::unexpected(contracts::unsupported(kLocalScheduling));
    if (!owns(event)) return std::unexpected(contracts::foreign_reference_error());
    // Resolving first turns the reference into a row id and confirms the account, so the deletion
    // below works on a row that was just read as this account's.
    auto stored = resolve_event(*store_, account_id(), event);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (auto deleted = store::calendar::delete_event(*store_, stored->id, std::nullopt, false, false); !deleted)
        return store_failure(deleted.error());
    return {};
}

// Refused without looking at the arguments, so a foreign reference gets the same Unsupported
// answer as an owned one.
ProviderResult<void> LocalProvider::respond_to_invitation(const contracts::RemoteRef&, contracts::PartStat,
                                                          const std::optional<std::string>&,
                                                          const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kLocalScheduling));
}

// An Unsupported failure and not an empty list, which a caller could take to mean that nobody is
// busy.
ProviderResult<std::vector<contracts::FreeBusy>> LocalProvider::free_busy(std::span<const std::string>,
                                                                          const contracts::DateRange&,
                                                                          const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(kLocalFreeBusy));
}

// Hands back the text as it is stored, not one rebuilt from the row's columns, so details that
// have no column are kept.
ProviderResult<std::string> LocalProvider::export_event(const contracts::RemoteRef& event,
                                                        const contracts::CancelToken&) {
    if (!owns(event)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = resolve_event(*store_, account_id(), event);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return stored_event_text(*store_, *stored);
}

// Has no event to replace, but demands that the item carry `uid`. The outcome tells whether the
// store kept an event it already had or stored this one.
ProviderResult<contracts::ImportOutcome> LocalProvider::import_event(const contracts::RemoteRef& collection,
                                                                     std::string_view item, std::string_view uid,
                                                                     const contracts::CancelToken&) {
    if (!owns(collection)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = store_event_item(*store_, account_id(), collection, item, std::nullopt, uid);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return import_outcome(*stored);
}

}  // namespace quillpost::local
