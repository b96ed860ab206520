// The calendar facet: an Exchange mailbox's calendar folders, their appointments synchronised and read as
// iCalendar text, and appointments written back as CalendarItems.
//
// An appointment's identity for the system is its UID, kept on the item twice (the UID element and the
// application property Uid) so that a create or an import finds an item that already exists. The text this system
// last wrote is kept in the application property Canonical; reading takes Exchange's own rendering and only puts
// back the conference lines Exchange drops.

#include "calendar.hpp"

#include "app_properties.hpp"
#include "calendar_item_xml.hpp"
#include "ews_provider.hpp"
#include "folders.hpp"
#include "item_readers.hpp"
#include "item_sync.hpp"
#include "items.hpp"
#include "occurrences.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/ical/transfer.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;

// 4 × 1024 × 1024 bytes, or 4 MiB. ews_read_event checks a stored Canonical text against it before
// parsing, and a text of exactly this size still passes.
constexpr std::size_t kMaxCanonicalBytes = 4'194'304;

// The answer to a reference that belongs to another account or has an empty id. The methods that
// use it return it before they ask for a session, so such a reference causes no request.
ProviderError permission_denied() {
    return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

// The shared parser of this code. Server text, Canonical text and caller text all go through it
// with the same zone, so a time without a zone means the same instant on both sides when two of
// them are compared or merged.
[[nodiscard]] ProviderResult<ical::NormalizedCalendar> normalized(std::string_view text) {
    return ical::normalize_event_ical(text, ical::Zone::utc());
}

}  // namespace

// Parses the whole text and compares each event with the first one. A recurring master and its
// changed occurrences share a UID and pass; two unrelated appointments in one text are refused, as
// is a text with no event, which also keeps front() from being called on an empty list.
std::expected<std::string, ProviderError> calendar_resource_uid(std::string_view text) {
    auto calendar = normalized(text);
    if (!calendar) return std::unexpected(calendar.error());
    if (calendar->events.empty()) return std::unexpected(protocol_error(contracts::kCalendarResourceHasNoEvent));
    const auto& uid = calendar->events.front().uid;
    for (const auto& event : calendar->events)
        if (event.uid != uid) return std::unexpected(protocol_error(contracts::kCalendarResourceMixedUids));
    return uid;
}

// Fetches the item with its MIME content, checks it step by step, and merges in the Canonical text
// if the item has one. Each failure of the content checks is a protocol error, which sync_events
// relies on to pass over a single bad item rather than stop.
std::expected<FetchedEvent, ProviderError> ews_read_event(contracts::LocalId account, const EwsConnection& connection,
                                                          std::string_view item_id,
                                                          const contracts::CancelToken& cancel) {
    auto item = ews_get_item(connection.transport, item_id, true, cancel);
    if (!item) return std::unexpected(item.error());
    if (item->name != "CalendarItem") return std::unexpected(protocol_error(texts::kNotAnAppointment));
    auto remote = single_response_item(account, *item);
    if (!remote) return std::unexpected(remote.error());
    auto mime = ews_item_mime_content(*item);
    if (!mime) return std::unexpected(mime.error());
    if (!contracts::text::is_valid_utf8(*mime)) return std::unexpected(protocol_error(texts::kCalendarNotUtf8));
    // The UID itself is dropped here. The call proves that the text parses, holds an event and has
    // a single UID, so callers get a usable text even when no merge follows.
    if (auto uid = calendar_resource_uid(*mime); !uid) return std::unexpected(uid.error());
    auto canonical = extended_property_value(item->children, "Canonical");
    // An item without the property, such as one created by another client, keeps Exchange's text
    // exactly as it came. Only the path below returns a text rebuilt by the merge.
    if (!canonical) return FetchedEvent{std::move(*remote), std::move(*mime)};
    if (canonical->size() > kMaxCanonicalBytes) return std::unexpected(protocol_error(texts::kCanonicalTooLarge));
    auto server = normalized(*mime);
    if (!server) return std::unexpected(server.error());
    auto written = normalized(*canonical);
    if (!written) return std::unexpected(written.error());
    // The server's calendar comes first and is the base, so changes made in other clients survive;
    // the written one only supplies the conference lines.
    auto merged = ical::merge_conference_lines(*server, *written);
    if (!merged) return std::unexpected(merged.error());
    return FetchedEvent{std::move(*remote), std::move(*merged)};
}

// Lists the folders of class IPF.Appointment and marks as default the one whose id equals the
// "calendar" entry of the connection's folder map. Without such an entry no calendar is marked.
ProviderResult<std::vector<contracts::RemoteCalendar>> EwsProvider::list_calendars(
    const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto folders = ews_list_class_folders(account_id(), **connection, "IPF.Appointment", cancel);
    if (!folders) return std::unexpected(folders.error());
    const auto default_calendar = (*connection)->folders.find("calendar");
    std::vector<contracts::RemoteCalendar> out;
    for (auto& folder : *folders) {
        contracts::RemoteCalendar calendar;
        // Must run before the folder's reference is moved out below, since the comparison reads
        // its remote_id.
        calendar.is_default =
            default_calendar != (*connection)->folders.end() && default_calendar->second == folder.remote.remote_id;
        calendar.remote = std::move(folder.remote);
        calendar.name = std::move(folder.name);
        // EWS keeps no colour for a calendar folder: none is stored as the server's, and each calendar takes a
        // default of its own where it is drawn rather than all of them the account's.
        calendar.colour = std::string();
        calendar.owner = (*connection)->mailbox;
        calendar.can_write = folder.writable;
        out.push_back(std::move(calendar));
    }
    return out;
}

// Turns one step of folder changes into a delta. The step gives ids, so each changed item is read
// in full. New and altered items both land in `created`, and the date range is not applied:
// changes come from the whole folder. The new checkpoint leaves this method only with a complete
// delta; on an error the caller still holds the old one and can ask for the same changes again.
ProviderResult<contracts::ResourceDelta> EwsProvider::sync_events(const contracts::RemoteRef& calendar,
                                                                  const std::optional<std::string>& checkpoint,
                                                                  const contracts::DateRange&,
                                                                  const contracts::CancelToken& cancel) {
    if (!owns(calendar) || calendar.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto step = ews_sync_folder_items(account_id(), **connection, calendar, checkpoint, std::nullopt, cancel);
    if (!step) return std::unexpected(step.error());
    contracts::ResourceDelta delta;
    delta.removed = std::move(step->deleted);
    delta.checkpoint = std::move(step->checkpoint);
    for (const auto& changed : step->changed) {
        auto event = ews_read_event(account_id(), **connection, changed.id, cancel);
        if (!event) {
            // The item vanished between the change list and this read. Reporting it as removed
            // lets the caller drop any copy it holds, and the rest of the step goes on.
            if (event.error().kind() == contracts::ProviderErrorKind::NotFound) {
                delta.removed.push_back(changed.id);
                continue;
            }
            // One item that cannot be read as an appointment (another kind of item, a text Exchange rendered
            // wrongly) must not hold back the rest of the calendar: it is reported and passed over.
            if (event.error().kind() == contracts::ProviderErrorKind::Protocol) {
                delta.skipped.push_back({changed.id, std::move(event.error())});
                continue;
            }
            // Other failures, such as a refused sign-in or a lost connection, are not about this
            // one item. Passing over them would advance the checkpoint beyond changes that were
            // never read.
            return std::unexpected(event.error());
        }
        // Taken from the text after the merge, the one the caller receives, and read before that
        // text is moved into the delta.
        auto uid = calendar_resource_uid(event->text);
        if (!uid) return std::unexpected(uid.error());
        delta.created.push_back({std::move(event->remote), std::move(*uid), std::move(event->text)});
    }
    return delta;
}

ProviderResult<std::string> EwsProvider::fetch_event(const contracts::RemoteRef& event,
                                                     const contracts::CancelToken& cancel) {
    if (!owns(event) || event.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto read = ews_read_event(account_id(), **connection, event.remote_id, cancel);
    if (!read) return std::unexpected(read.error());
    return std::move(read->text);
}

// An export gives the same text as a fetch, including the restored conference lines.
ProviderResult<std::string> EwsProvider::export_event(const contracts::RemoteRef& event,
                                                      const contracts::CancelToken& cancel) {
    return fetch_event(event, cancel);
}

// Compares the caller's text with the item as it now stands and writes the difference in two
// stages: first the master through UpdateItem, then the occurrences. The checks on UID, masters
// and occurrence changes come before the first write, so a refused text leaves the item untouched.
// The two stages are not atomic, and updated_masters_ remembers a first stage whose second stage
// failed. write_event holds creation_mutex_ across its calls to this method.
ProviderResult<contracts::RemoteRef> EwsProvider::update_event(const EwsConnection& connection,
                                                               const contracts::RemoteRef& existing,
                                                               std::string_view text, std::string_view uid, bool send,
                                                               const contracts::CancelToken& cancel) {
    auto target = ews_fetch_item(account_id(), connection.transport, existing, cancel);
    if (!target) return std::unexpected(target.error());
    if (target->remote_rev) {
        // Resumes an update that got halfway. Say the caller knows key K1, the master write
        // produced K2 and the occurrences then failed: the map holds {id, K1} -> K2. When the
        // caller tries again and the target carries K1, K2 is sent instead, so the caller's own
        // earlier write does not count as a conflict.
        auto recorded = updated_masters_.find({target->remote_id, *target->remote_rev});
        if (recorded != updated_masters_.end()) target->remote_rev = recorded->second;
    }
    auto old = ews_read_event(account_id(), connection, existing.remote_id, cancel);
    if (!old) return std::unexpected(old.error());
    auto old_uid = calendar_resource_uid(old->text);
    if (!old_uid) return std::unexpected(old_uid.error());
    // The UID is the appointment's identity for the system, so an update may not turn one
    // appointment into another. The comparison is exact, including case.
    if (*old_uid != uid) return std::unexpected(protocol_error(texts::kUidCannotChange));
    auto updated = normalized(text);
    if (!updated) return std::unexpected(updated.error());
    // An update needs a master on both sides, because the field changes are worked out from the
    // pair. A text holding only changed occurrences is refused here.
    const auto* new_master = ews_master_event(*updated);
    if (!new_master) return std::unexpected(protocol_error(texts::kMasterMissing));
    auto previous = normalized(old->text);
    if (!previous) return std::unexpected(previous.error());
    const auto* old_master = ews_master_event(*previous);
    if (!old_master) return std::unexpected(protocol_error(texts::kOldMasterMissing));
    // Has to precede ews_update_item: a change to the occurrences that is refused after the master
    // was written would leave the item half updated.
    if (auto refused = ews_check_occurrence_changes(*updated, *previous); !refused)
        return std::unexpected(refused.error());
    // The Canonical property appended below holds the caller's full text, not only the changed
    // fields. It travels in the same UpdateItem as the master's fields, so ews_read_event later
    // finds the conference lines that belong to this version.
    auto fields = ews_calendar_item_fields(*new_master, *old_master);
    if (!fields) return std::unexpected(fields.error());
    *fields += ews_set_extended_property_xml("CalendarItem", "Canonical", text);
    auto answer = ews_update_item(connection.transport, *target, *fields, send, cancel);
    if (!answer) return std::unexpected(answer.error());
    // The reference in the answer is the one to go on with: the update gives the item a new
    // ChangeKey, so the one in `target` is out of date from here on.
    auto master = single_response_item(account_id(), *answer);
    if (!master) return std::unexpected(master.error());
    auto occurrences = ews_write_occurrences(account_id(), connection, *master, *updated, *previous, send, cancel);
    if (!occurrences) {
        // The master is already changed on the server although the caller gets an error. Recording
        // old key -> new key makes a second try possible. If that try also fails in the
        // occurrences, the entry for the same old key is overwritten with the newest one. Without
        // both keys there is nothing to record.
        if (existing.remote_rev && master->remote_rev)
            updated_masters_.insert_or_assign({existing.remote_id, *existing.remote_rev}, *master->remote_rev);
        return std::unexpected(occurrences.error());
    }
    // Both stages are done, so the entry has served its purpose; left in place, it would replace
    // the old key in a later update from that same key.
    if (existing.remote_rev) updated_masters_.erase({existing.remote_id, *existing.remote_rev});
    return *master;
}

// Updates the given item, or looks for one with the same UID in the collection and updates that,
// or creates a new one. The search makes a repeated create harmless: the second call ends as an
// update of the first call's item instead of a duplicate.
ProviderResult<contracts::RemoteRef> EwsProvider::write_event(const contracts::RemoteRef& collection,
                                                              std::string_view item,
                                                              const std::optional<contracts::RemoteRef>& existing,
                                                              bool send_scheduling_messages,
                                                              const contracts::CancelToken& cancel) {
    if (!owns(collection) || collection.remote_id.empty()) return std::unexpected(permission_denied());
    if (existing && (!owns(*existing) || existing->remote_id.empty())) return std::unexpected(permission_denied());
    auto uid = calendar_resource_uid(item);
    if (!uid) return std::unexpected(uid.error());
    // Held over the search and the create together. If two calls with one UID could interleave,
    // both might find nothing and both create. import_event and delete_event take the same mutex,
    // and it also covers the use of updated_masters_ in update_event.
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    if (existing) return update_event(**connection, *existing, item, *uid, send_scheduling_messages, cancel);

    // Searches by the application property Uid, so an appointment that lacks this property is not
    // found, whatever its own UID element says.
    auto found = ews_find_item_by_property((*connection)->transport, collection.remote_id,
                                           ews_app_property_uri_xml("Uid"), *uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        // The appointment is already there (a create whose answer was lost, replayed after a local edit): it gets
        // the caller's content, under its current ChangeKey, instead of being answered as if it had been written.
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        return update_event(**connection, *there, item, *uid, send_scheduling_messages, cancel);
    }
    // The content is built before any creating request, so a text that cannot be expressed as a
    // CalendarItem fails without leaving anything on the server.
    auto content = ews_calendar_item_xml(item, *uid);
    if (!content) return std::unexpected(content.error());
    auto created = ews_create_item((*connection)->transport, collection.remote_id, "CalendarItem", *content,
                                   send_scheduling_messages, cancel);
    if (!created) return std::unexpected(created.error());
    return single_response_item(account_id(), *created);
}

// Reads the item first, for two reasons: to make sure that it is an appointment, and to learn its
// current ChangeKey for the comparison and the delete.
ProviderResult<void> EwsProvider::delete_event(const contracts::RemoteRef& event, bool send_scheduling_messages,
                                               const contracts::CancelToken& cancel) {
    if (!owns(event) || event.remote_id.empty()) return std::unexpected(permission_denied());
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // `false` here, where ews_read_event passes `true`: the MIME content is not needed to delete.
    auto item = ews_get_item((*connection)->transport, event.remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    if (item->name != "CalendarItem") return std::unexpected(protocol_error(texts::kNotAnAppointment));
    auto current = single_response_item(account_id(), *item);
    if (!current) return std::unexpected(current.error());
    // With key K1 from the caller and K2 on the server, someone changed the appointment in between
    // and it is kept. A caller that gives no key skips this check and deletes whatever version is
    // there.
    if (event.remote_rev && current->remote_rev != event.remote_rev) return std::unexpected(ProviderError::Conflict{});
    return ews_delete_item(account_id(), (*connection)->transport, "CalendarItem", *current, send_scheduling_messages,
                           cancel);
}

// Stores an appointment only if the collection has none with this UID. Unlike write_event, it
// leaves an existing item as it is and only reports it, and it asks for no scheduling messages, so
// importing an old meeting does not invite its attendees again.
ProviderResult<contracts::ImportOutcome> EwsProvider::import_event(const contracts::RemoteRef& collection,
                                                                   std::string_view item, std::string_view uid,
                                                                   const contracts::CancelToken& cancel) {
    if (!owns(collection) || collection.remote_id.empty()) return std::unexpected(permission_denied());
    auto found_uid = calendar_resource_uid(item);
    if (!found_uid) return std::unexpected(found_uid.error());
    // The search below uses `uid` while the stored text carries its own. Were the two to differ, a
    // later import of the same text could miss the item.
    if (*found_uid != uid) return std::unexpected(protocol_error(contracts::kCalendarUidMismatch));
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto found = ews_find_item_by_property((*connection)->transport, collection.remote_id,
                                           ews_app_property_uri_xml("Uid"), uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        // The outcome type tells the caller which case occurred: ImportExisting refers to the item
        // found, ImportStored to the one just created.
        return contracts::ImportOutcome{contracts::ImportExisting{std::move(*there)}};
    }
    auto content = ews_calendar_item_xml(item, uid);
    if (!content) return std::unexpected(content.error());
    auto created =
        ews_create_item((*connection)->transport, collection.remote_id, "CalendarItem", *content, false, cancel);
    if (!created) return std::unexpected(created.error());
    auto stored = single_response_item(account_id(), *created);
    if (!stored) return std::unexpected(stored.error());
    return contracts::ImportOutcome{contracts::ImportStored{std::move(*stored)}};
}

}  // namespace quillpost::ews

namespace quillpost::ews {

// Fetches the invitation for its current id and ChangeKey, then creates a response object that
// refers to it. Exchange sends the reply to the organizer and updates the attendee's calendar
// itself, so no iCalendar reply is built here.
ProviderResult<void> EwsProvider::respond_to_invitation(const contracts::RemoteRef& event, contracts::PartStat answer,
                                                        const std::optional<std::string>& comment,
                                                        const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto item = ews_fetch_item(account_id(), (*connection)->transport, event, cancel);
    if (!item) return std::unexpected(item.error());
    std::string_view response;
    // Only these three answers have a response element. Others, such as an attendee who has not
    // answered yet, end here before anything is sent.
    switch (answer) {
        case contracts::PartStat::Accepted:
            response = "AcceptItem";
            break;
        case contracts::PartStat::Declined:
            response = "DeclineItem";
            break;
        case contracts::PartStat::Tentative:
            response = "TentativelyAcceptItem";
            break;
        default:
            return std::unexpected(protocol_error(texts::kChooseAnswer));
    }
    // The ReferenceItemId below is written with a ChangeKey, so without one the answer cannot be
    // tied to a version of the item.
    if (!item->remote_rev) return std::unexpected(ProviderError::Conflict{});
    // No comment leaves the Body element out; an empty comment still writes an empty one. The text
    // comes from the user and is escaped so that "<" or "&" cannot break the request.
    const std::string body_part = comment ? "<t:Body BodyType=\"Text\">" + xml_escape(*comment) + "</t:Body>" : "";
    // The element name needs no escaping, being one of the three literals above, but it must be
    // the same in the opening and closing tag. SendAndSaveCopy sends the answer and keeps a copy.
    const std::string body =
        "<m:CreateItem MessageDisposition=\"SendAndSaveCopy\"><m:Items><t:" + std::string(response) + ">" + body_part +
        "<t:ReferenceItemId Id=\"" + xml_escape(item->remote_id) + "\" ChangeKey=\"" + xml_escape(*item->remote_rev) +
        "\"/></t:" + std::string(response) + "></m:Items></m:CreateItem>";
    auto sent = ews_call((*connection)->transport, "CreateItem", body, cancel);
    if (!sent) return std::unexpected(sent.error());
    return {};
}

namespace {

// The largest number of addresses free_busy puts into one request: 250 attendees take three
// requests, of 100, 100 and 50.
constexpr std::size_t kMailboxesPerRequest = 100;

// UTC: no bias, no daylight saving time.
constexpr std::string_view kUtcTimeZone =
    "<t:TimeZone><t:Bias>0</t:Bias><t:StandardTime><t:Bias>0</t:Bias><t:Time>00:00:00</t:Time><t:DayOrder>1"
    "</t:DayOrder><t:Month>0</t:Month><t:DayOfWeek>Sunday</t:DayOfWeek></t:StandardTime><t:DaylightTime><t:Bias>0"
    "</t:Bias><t:Time>00:00:00</t:Time><t:DayOrder>1</t:DayOrder><t:Month>0</t:Month><t:DayOfWeek>Sunday"
    "</t:DayOfWeek></t:DaylightTime></t:TimeZone>";

// Availability times are written in the request's zone, UTC, without a zone designator.
std::string availability_window_time(const contracts::DateTime& time) {
    // Going through Unix seconds drops the original offset: 09:00 at +02:00 becomes 07:00:00 in
    // UTC. Without this step, removing the designator would shift the window by the offset.
    std::string text = contracts::format_rfc3339(contracts::DateTime::from_unix(time.unix_seconds()));
    if (text.ends_with('Z')) text.pop_back();
    return text;
}

}  // namespace

// Removes any closing "Z" and adds exactly one, so "10:00:00" and "10:00:00Z" at the end of a time
// read alike. An empty text becomes a bare "Z", which is no valid time and gives a protocol error;
// free_busy relies on that for missing elements.
std::expected<contracts::DateTime, ProviderError> ews_availability_time(std::string_view text) {
    while (text.ends_with('Z')) text.remove_suffix(1);
    auto read = contracts::parse_rfc3339(std::string(text) + "Z");
    if (!read) return std::unexpected(protocol_error(texts::kAvailabilityDate));
    return *read;
}

// Asks for the attendees' busy times in chunks and returns one entry per attendee, in the order
// given. It is all or nothing: an error in one chunk or for one mailbox discards the entries
// already collected. No attendees means an empty result without an availability request.
ProviderResult<std::vector<contracts::FreeBusy>> EwsProvider::free_busy(std::span<const std::string> attendees,
                                                                        const contracts::DateRange& window,
                                                                        const contracts::CancelToken& cancel) {
    // An empty or reversed window is refused before a session is needed; equal ends count as
    // empty.
    if (!(window.from < window.to)) return std::unexpected(protocol_error(texts::kAvailabilityRange));
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    std::vector<contracts::FreeBusy> out;
    for (std::size_t at = 0; at < attendees.size(); at += kMailboxesPerRequest) {
        // The last chunk is cut to what is left: with 250 attendees and `at` at 200 it holds 50.
        const auto chunk = attendees.subspan(at, std::min(kMailboxesPerRequest, attendees.size() - at));
        std::string request = "<m:GetUserAvailabilityRequest>" + std::string(kUtcTimeZone) + "<m:MailboxDataArray>";
        for (const auto& address : chunk)
            request += "<t:MailboxData><t:Email><t:Address>" + xml_escape(address) +
                       "</t:Address></t:Email><t:AttendeeType>Required</t:AttendeeType><t:ExcludeConflicts>false"
                       "</t:ExcludeConflicts></t:MailboxData>";
        request += "</m:MailboxDataArray><t:FreeBusyViewOptions><t:TimeWindow><t:StartTime>" +
                   availability_window_time(window.from) + "</t:StartTime><t:EndTime>" +
                   availability_window_time(window.to) +
                   "</t:EndTime></t:TimeWindow><t:MergedFreeBusyIntervalInMinutes>30"
                   "</t:MergedFreeBusyIntervalInMinutes><t:RequestedView>Detailed</t:RequestedView>"
                   "</t:FreeBusyViewOptions></m:GetUserAvailabilityRequest>";
        auto body = ews_soap_call((*connection)->transport, ews_envelope(request), cancel);
        if (!body) return std::unexpected(body.error());
        auto envelope = parse_soap_response(std::move(*body));
        if (!envelope) return std::unexpected(envelope.error());
        // The pointers lead into `envelope`, which must outlive their use in the loop below.
        const auto responses = xml_find_descendants(*envelope, "FreeBusyResponse");
        // Answers carry no address here and are matched to attendees by position alone. With one
        // missing, later busy times would be given to the wrong person, so a differing count is
        // refused.
        if (responses.size() != chunk.size()) return std::unexpected(protocol_error(texts::kAvailabilityIncomplete));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            auto message = xml_require_child(*responses[i], "ResponseMessage");
            if (!message) return std::unexpected(message.error());
            // A mailbox can fail on its own inside an otherwise good response. Returning the error
            // keeps an unreadable calendar from looking like a free one.
            if (auto code = ews_response_code(**message); !code) return std::unexpected(code.error());
            contracts::FreeBusy entry{chunk[i], {}};
            for (const auto* busy : xml_find_descendants(*responses[i], "CalendarEvent")) {
                const auto* type = xml_find_child(*busy, "BusyType");
                // Only an explicit "Free" is left out. Tentative and out-of-office times count as
                // busy, and so does an event with no BusyType, so doubt never shows a person as
                // available.
                if (type && type->text == "Free") continue;
                const auto* start = xml_find_child(*busy, "StartTime");
                const auto* end = xml_find_child(*busy, "EndTime");
                // A missing StartTime is passed on as an empty text and so ends in the same date
                // error as a malformed one; EndTime is handled alike.
                auto from = ews_availability_time(start ? start->text : std::string());
                if (!from) return std::unexpected(from.error());
                auto to = ews_availability_time(end ? end->text : std::string());
                if (!to) return std::unexpected(to.error());
                entry.busy.push_back({*from, *to});
            }
            // Added even when `busy` is empty: an attendee with no busy times still has an entry,
            // which tells the caller that the mailbox was answered for.
            out.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace quillpost::ews
