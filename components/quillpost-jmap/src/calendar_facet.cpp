// The calendar facet of the JMAP provider: each operation takes the session (writes under the connect lock) and
// hands over to the calendar modules.
#include "calendar_events.hpp"
#include "calendar_sync.hpp"
#include "calendar_wire.hpp"
#include "calendar_writes.hpp"
#include "errors.hpp"
#include "identifiers.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "texts.hpp"

namespace quillpost::jmap {

using contracts::ProviderResult;
using contracts::RemoteRef;

// Connects the provider's calendar operations to the free functions that talk to the server,
// adding the local account id and a live connection to each call. Reads call session() without
// taking connect_lock_ here, while writes take the lock first, then ask for writable_session(),
// and hold the lock until the server work has returned. Where a reference or window is checked
// here, that happens before any lock or connection is taken. Errors are passed on unchanged, and
// operations this provider does not offer answer with an unsupported error at once.
ProviderResult<std::vector<contracts::RemoteCalendar>> JmapProvider::list_calendars(
    const contracts::CancelToken& cancel) {
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_list_calendars(account_id(), **connection, cancel);
}

// The reference and the window are checked first, so a bad request fails without needing a
// connection. The window must have a positive length: equal bounds are refused just like reversed
// ones.
ProviderResult<contracts::ResourceDelta> JmapProvider::sync_events(const RemoteRef& calendar,
                                                                   const std::optional<std::string>& checkpoint,
                                                                   const contracts::DateRange& window,
                                                                   const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), calendar); !checked) return std::unexpected(checked.error());
    if (!(window.from < window.to)) return std::unexpected(protocol(texts::kCalendarRangeEmpty));
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_calendar_sync(account_id(), **connection, calendar, window, checkpoint, cancel);
}

// Returns only the iCalendar text. The guarded read settles whether the reference is still
// current, then the text is built from the very object that it returned, so no second fetch can
// slip in another version.
ProviderResult<std::string> JmapProvider::fetch_event(const RemoteRef& event, const contracts::CancelToken& cancel) {
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    // Passing true also accepts a reference whose revision is the plain digest of the object. That
    // is tolerable here because nothing is written on the strength of it.
    auto read = jmap_read_calendar_events(account_id(), **connection, event, true, cancel);
    if (!read) return std::unexpected(read.error());
    // The read result holds the object and its state but not the JMAP account, so the reference is
    // resolved again to get the account id for the conversion.
    auto name = resolve_remote_item(account_id(), (*connection)->session, event);
    if (!name) return std::unexpected(name.error());
    auto wire = jmap_calendar_wire(account_id(), **connection, name->account_id, std::move(read->event));
    if (!wire) return std::unexpected(wire.error());
    return std::move(wire->ical);
}

// `existing` is handed on as it came, so the called function sees whether the caller named a
// stored event. `send_scheduling_messages` likewise passes through without a decision here.
ProviderResult<RemoteRef> JmapProvider::write_event(const RemoteRef& collection, std::string_view item,
                                                    const std::optional<RemoteRef>& existing,
                                                    bool send_scheduling_messages,
                                                    const contracts::CancelToken& cancel) {
    // Must come before writable_session(), so that the connection is obtained and used under one
    // hold of the lock. The returned call is evaluated before the lock's destructor runs, so other
    // writers wait until it has finished.
    contracts::MutexLock writing(connect_lock_);
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_create_calendar_object(account_id(), **connection, item, existing, collection,
                                       send_scheduling_messages, cancel);
}

// Follows the same lock and session order as write_event; the revision in `event`, if there is
// one, travels with the reference.
ProviderResult<void> JmapProvider::delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                                const contracts::CancelToken& cancel) {
    contracts::MutexLock writing(connect_lock_);
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_delete_calendar_object(account_id(), **connection, event, send_scheduling_messages, cancel);
}

// Fails without touching the lock or the session, so callers get the same answer whether or not
// the account is connected.
ProviderResult<void> JmapProvider::respond_to_invitation(const RemoteRef&, contracts::PartStat,
                                                         const std::optional<std::string>&,
                                                         const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kCalendarInvitationReplies));
}

// Answers with an error and not an empty list, which a caller could mistake for nobody being busy.
ProviderResult<std::vector<contracts::FreeBusy>> JmapProvider::free_busy(std::span<const std::string>,
                                                                          const contracts::DateRange&,
                                                                          const contracts::CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kCalendarAvailability));
}

// Export and fetch give the same text, including the revision check: a reference with an outdated
// revision ends in Conflict here too.
ProviderResult<std::string> JmapProvider::export_event(const RemoteRef& event, const contracts::CancelToken& cancel) {
    return fetch_event(event, cancel);
}

ProviderResult<contracts::ImportOutcome> JmapProvider::import_event(const RemoteRef& collection,
                                                                    std::string_view item, std::string_view uid,
                                                                    const contracts::CancelToken& cancel) {
    // Checked ahead of the lock, so a reference that does not fit this account fails without
    // waiting for a running write.
    if (auto checked = check_remote_item_id(account_id(), collection); !checked) {
        return std::unexpected(checked.error());
    }
    contracts::MutexLock writing(connect_lock_);
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_import_calendar_object(account_id(), **connection, collection, item, uid, cancel);
}

// Replaces the stored object of an event that the caller must already have read. Both references
// are checked first, then the form of the revision, and only then is the lock taken.
ProviderResult<std::optional<RemoteRef>> JmapProvider::store_calendar_object(const RemoteRef& calendar,
                                                                             const RemoteRef& event,
                                                                             std::string_view item,
                                                                             const contracts::CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), calendar); !checked) return std::unexpected(checked.error());
    if (auto checked = check_remote_item_id(account_id(), event); !checked) return std::unexpected(checked.error());
    // Only a revision starting with "ical-v2:" may guard this write. A missing revision is
    // Conflict, and so is a plain hex digest, although fetch_event accepts the latter for reading.
    if (!event.remote_rev || !event.remote_rev->starts_with("ical-v2:")) {
        return std::unexpected(contracts::ProviderError(contracts::ProviderError::Conflict{}));
    }
    contracts::MutexLock writing(connect_lock_);
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    auto stored = jmap_store_calendar_object(account_id(), **connection, calendar, event, item, cancel);
    if (!stored) return std::unexpected(stored.error());
    // On success the optional is filled with the reference that the store returned; this provider
    // does not use the empty case.
    return std::optional<RemoteRef>(std::move(*stored));
}

}  // namespace quillpost::jmap
