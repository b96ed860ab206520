// Event writes. A creation happens at most once per calendar and UID: it claims an "event-import:" key before it
// posts, and Google keeps the UID ("iCalUID") of every event, so the lookup by UID that runs first finds the event
// of any earlier attempt that reached Google. A claim left behind by an attempt that never did (the request failed,
// or its event was deleted since) therefore no longer blocks the UID: when the lookup, run under the operation lock,
// finds no event, the claim is taken over and the event created.

#include <algorithm>

#include "google_calendars.hpp"
#include "google_events.hpp"
#include "google_task_lists.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/ical/event.hpp"
#include "readers.hpp"
#include "reminders.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

// The shared error for a Google answer that lacks a field the write depends on, such as an event's
// id, UID or entity tag.
ProviderError event_write_incomplete() {
    return contracts::protocol_error(texts::kIncompleteResponse);
}

// Null stands for both a missing member and one that is not a string. The pointer leads into the
// given value, so it is good only while that value lives unchanged.
const std::string* event_write_text(const JsonValue& value, std::string_view member) {
    const auto* found = value.find(member);
    return found != nullptr ? found->if_string() : nullptr;
}

// Folds ASCII letters only, 'A' (65) to 'a' (97), whatever the locale; bytes of UTF-8 sequences
// pass through as they are.
std::string event_write_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

// Compares without regard to ASCII case; an entry with no address counts as having an empty one.
bool event_write_same_email(const JsonValue& a, const JsonValue& b) {
    const auto* left = event_write_text(a, "email");
    const auto* right = event_write_text(b, "email");
    return event_write_lower(left != nullptr ? *left : "") == event_write_lower(right != nullptr ? *right : "");
}

// The remote id is a JSON pair of calendar id and event id, because the event requests need both;
// parse_google_ref takes it apart again into container and item. An event without an id is an
// error, while a missing entity tag only gives an empty revision, which later writes treat as "no
// condition".
[[nodiscard]] ProviderResult<RemoteRef> event_write_ref(const GmailProvider& provider, std::string_view calendar_id,
                                                        const JsonValue& event) {
    const auto* id = event_write_text(event, "id");
    if (id == nullptr || id->empty()) return std::unexpected(event_write_incomplete());
    const auto* etag = event_write_text(event, "etag");
    return remote_ref_new(provider.account_id(), json_string_pair(calendar_id, *id),
                          etag != nullptr ? *etag : std::string());
}

// The listed events a creation may stand for: neither an occurrence of a series nor cancelled.
bool event_write_candidate(const JsonValue& item) {
    // A null series id counts as none, so the event stays a candidate.
    if (const auto* series = item.find("recurringEventId"); series != nullptr && !series->is_null()) return false;
    // An event without a status counts as live.
    const auto* status = event_write_text(item, "status");
    return status == nullptr || *status != "cancelled";
}

// The server's attendee details the text has no place for (its "self", "id", "comment") survive an update.
void event_write_merge_attendees(JsonValue::Object& body, const JsonValue& server) {
    auto found = body.find("attendees");
    // With no attendee array in the body there is nothing to merge, and the PATCH then leaves the
    // server's list alone.
    if (found == body.end() || found->second.if_array() == nullptr) return;
    const auto server_attendees = json_array_member(server, "attendees");
    for (auto& attendee : *found->second.if_array()) {
        const auto* own = attendee.if_object();
        if (own == nullptr) continue;
        const auto match = std::find_if(server_attendees.begin(), server_attendees.end(),
                                        [&](const JsonValue& s) { return event_write_same_email(s, attendee); });
        if (match == server_attendees.end() || match->if_object() == nullptr) continue;
        // The server's entry is the base and the text's members are laid over it, so the text wins
        // wherever both have a value. Server {email, self: true, responseStatus: "needsAction"}
        // with own {email, responseStatus: "accepted"} gives {email, self: true, responseStatus:
        // "accepted"}. The entry is replaced only after the loop, because "own" points into it.
        JsonValue::Object merged = *match->if_object();
        for (const auto& [key, value] : *own) merged.insert_or_assign(key, value);
        attendee = JsonValue(std::move(merged));
    }
}

// Reminders: when the text changes none of the popups the server shows, the server keeps its reminders as they are
// ("useDefault" included); otherwise the new popups go with the server's other reminders (e-mail ones), which the
// text cannot express.
void event_write_merge_reminders(JsonValue::Object& body, const JsonValue& server,
                                 const std::vector<JsonValue>& defaults) {
    // The reminders in force on the server: the calendar's defaults when "useDefault" is true,
    // otherwise the event's own overrides, and none when the server sends no reminders.
    std::span<const JsonValue> effective;
    const auto* reminders = server.find("reminders");
    const auto* use_default = reminders != nullptr ? reminders->find("useDefault") : nullptr;
    if (use_default != nullptr && use_default->if_bool() != nullptr && *use_default->if_bool()) {
        effective = defaults;
    } else if (reminders != nullptr) {
        effective = json_array_member(*reminders, "overrides");
    }
    JsonValue::Array popups;
    for (const auto& entry : effective) {
        const auto* method = event_write_text(entry, "method");
        if (method != nullptr && *method == "popup") popups.push_back(entry);
    }
    auto body_reminders = body.find("reminders");
    // A body without a reminders object says nothing about them, so the server's stay.
    if (body_reminders == body.end() || body_reminders->second.if_object() == nullptr) return;
    auto& own = *body_reminders->second.if_object();
    auto overrides = own.find("overrides");
    JsonValue::Array empty;
    // A missing override list is read as an empty one, so a text without popups equals a server
    // that shows none.
    auto& wanted =
        overrides != own.end() && overrides->second.if_array() != nullptr ? *overrides->second.if_array() : empty;
    // The comparison covers whole entries in their order. If both sides hold one popup at 10
    // minutes, the member leaves the body and the PATCH does not touch reminders. Erasing it ends
    // the life of what "own" and "wanted" refer to, hence the return right after.
    if (wanted == popups) {
        body.erase(body_reminders);
        return;
    }
    // Example: the text wants a popup at 30 minutes, the server has a popup at 10 and an e-mail at
    // 60. The result is the popup at 30 and the e-mail at 60; the old popup goes.
    JsonValue::Array merged = wanted;
    google_append_non_popup_overrides(merged, effective);
    own.insert_or_assign("overrides", JsonValue(std::move(merged)));
}

struct EventWriteTarget {
    std::string calendar_id;
    std::string event_id;
};

// Shared end of update and creation. The result says "not adopted", as this call wrote the event,
// and its reference carries the entity tag of Google's answer for the next conditional write.
[[nodiscard]] ProviderResult<GoogleEventWrite> event_write_answer(GmailProvider& provider, std::string_view calendar_id,
                                                                  std::string_view ical, const JsonValue& answer) {
    auto ref = event_write_ref(provider, calendar_id, answer);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // Nothing reads this copy back; failing the write over it would report an event Google now holds as not
    // written, and the caller would then create it a second time.
    (void)provider.state().save_state("calendar-source:" + ref->remote_id,
                                      JsonValue(JsonValue::Object{{"ical", std::string(ical)}}));
    return GoogleEventWrite{false, std::move(*ref)};
}

}  // namespace

// The calendar id is part of the key, so the same UID in two calendars has two separate claims.
// The UID goes in as the hex of its fingerprint, which keeps colons and other odd characters in it
// out of the key.
std::string google_event_import_key(std::string_view calendar_id, std::string_view uid) {
    return "event-import:" + std::string(calendar_id) + ":" +
           contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid));
}

// Two ways lead to one request at the end. With an existing reference the server's event is read,
// merged into the new body and patched; without one the UID is looked up, and either a live event
// is adopted or the key is claimed and the event posted. An adopted result means nothing was
// written. The import flag matters only for a creation.
ProviderResult<GoogleEventWrite> google_upsert_event(GmailProvider& provider, const RemoteRef& calendar,
                                                     std::string_view ical, const std::optional<RemoteRef>& existing,
                                                     bool notify, bool import, const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, calendar); !checked) return std::unexpected(checked.error());
    // Held to the end, over lookup, claim and request, which is what makes the claim's takeover
    // below sound. google_import_event calls in here without holding the lock, and has to, since
    // it is not re-entrant.
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(std::move(held.error()));
    // Converting comes before the requests, so a text that cannot be converted costs none.
    auto converted = google_event_json(ical);
    if (!converted) return std::unexpected(std::move(converted.error()));
    auto* body = converted->body.if_object();
    if (body == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidRequest));
    const GoogleQuery send_updates{{"sendUpdates", notify ? "all" : "none"}};

    GoogleRequest request;
    request.api = GoogleApi::Calendar;
    if (existing) {
        auto ref = parse_google_ref(provider, *existing);
        if (!ref) return std::unexpected(std::move(ref.error()));
        // Moving an event between calendars is a deletion and a creation, not an update.
        if (ref->container != calendar.remote_id) return std::unexpected(ProviderError::Conflict{});
        GoogleRequest read;
        read.api = GoogleApi::Calendar;
        read.path = {"calendars", ref->container, "events", ref->item};
        // The read is needed because a PATCH replaces an array as a whole: sent unmerged, the
        // attendee and reminder lists would wipe out what only the server knows.
        auto server = google_send_request(provider.transport(), read, cancel);
        if (!server) return std::unexpected(std::move(server.error()));
        const auto* server_uid = event_write_text(*server, "iCalUID");
        if (server->if_object() == nullptr || server->if_object()->empty() || server_uid == nullptr ||
            server_uid->empty()) {
            return std::unexpected(event_write_incomplete());
        }
        // An update may not change the UID. A text with another one belongs to a different event
        // and is refused as a conflict before anything is written.
        if (*server_uid != converted->uid) return std::unexpected(ProviderError::Conflict{});
        event_write_merge_attendees(*body, *server);
        auto defaults = provider.state().load_state("calendar-defaults:" + calendar.remote_id);
        if (!defaults) return std::unexpected(std::move(defaults.error()));
        // Defaults never saved, or saved as something other than an array, count as an empty list.
        // The vector passed below lives until the merge returns, which is as long as the merge
        // looks at it.
        const auto* default_list = *defaults ? (*defaults)->if_array() : nullptr;
        event_write_merge_reminders(*body, *server, default_list != nullptr ? *default_list : std::vector<JsonValue>{});
        // Google accepts an organizer from the caller only on an import, so an update leaves it
        // out.
        body->erase("organizer");
        request.method = "PATCH";
        request.path = std::move(read.path);
        request.query = send_updates;
        // Google answers an empty entity tag with 412, so an event stored without one is written unconditionally.
        if (existing->remote_rev && !existing->remote_rev->empty()) request.if_match = *existing->remote_rev;
    } else {
        auto normalized = ical::normalize_event_ical(ical, ical::Zone::utc());
        if (!normalized) return std::unexpected(std::move(normalized.error()));
        const auto& metadata = normalized->events.front().metadata;
        if (!metadata) return std::unexpected(metadata.error());
        // Only a creation is checked for a meeting link; the update path above does not come by
        // here.
        if (metadata->meet) return std::unexpected(contracts::unsupported(texts::kExternalMeetingLinks));
        auto found = google_list_events(provider, calendar.remote_id, converted->uid, cancel);
        if (!found) return std::unexpected(std::move(found.error()));
        // The first live event of this UID wins and is returned as it stands, without the new text
        // being written to it. This is how a retry finds the event when the first attempt reached
        // Google but its answer was lost.
        for (const auto& item : found->events) {
            if (!event_write_candidate(item)) continue;
            auto ref = event_write_ref(provider, calendar.remote_id, item);
            if (!ref) return std::unexpected(std::move(ref.error()));
            return GoogleEventWrite{true, std::move(*ref)};
        }
        // Sent along so that the lookup by UID can find this event on a later attempt.
        body->insert_or_assign("iCalUID", converted->uid);
        // The lookup just proved that no event of this UID is in the calendar, and the lock keeps it so until the
        // request is sent: a claim already there is that of an attempt that never created one.
        const auto key = google_event_import_key(calendar.remote_id, converted->uid);
        auto claimed = provider.state().claim_state(key, google_pending_marker());
        if (!claimed) return std::unexpected(std::move(claimed.error()));
        // False means the key was already there. The marker is then written over it and the
        // creation goes on; only a failure to save stops it, still before the POST.
        if (!*claimed) {
            if (auto taken = provider.state().save_state(key, google_pending_marker()); !taken) {
                return std::unexpected(std::move(taken.error()));
            }
        }
        request.method = "POST";
        // An import keeps the organizer and sends no "sendUpdates", so the notify flag has no
        // effect on it.
        if (import) {
            request.path = {"calendars", calendar.remote_id, "events", "import"};
        } else {
            body->erase("organizer");
            request.path = {"calendars", calendar.remote_id, "events"};
            request.query = send_updates;
        }
    }
    // "body" points into this value, so each change to it has to be made before the move.
    request.body = std::move(converted->body);
    auto answer = google_send_request(provider.transport(), request, cancel);
    // A failed POST leaves the claim behind; the next attempt looks the UID up again and takes the
    // claim over if no event is found.
    if (!answer) return std::unexpected(std::move(answer.error()));
    return event_write_answer(provider, calendar.remote_id, ical, *answer);
}

// Looks for the event first and leaves the creation to google_upsert_event, which repeats the
// lookup under the lock. That second lookup goes by UID alone, without the organizer test used
// here.
ProviderResult<contracts::ImportOutcome> google_import_event(GmailProvider& provider, const RemoteRef& calendar,
                                                             std::string_view ical, std::string_view uid,
                                                             const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, calendar); !checked) return std::unexpected(checked.error());
    auto normalized = ical::normalize_event_ical(ical, ical::Zone::utc());
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    // Each event in the text must carry the expected UID, as a series and its changed occurrences
    // do. One with another UID fails the whole import before any request.
    if (normalized->events.empty() ||
        std::any_of(normalized->events.begin(), normalized->events.end(),
                    [&](const ical::NormalizedEvent& event) { return event.uid != uid; })) {
        return std::unexpected(contracts::protocol_error(contracts::kCalendarUidMismatch));
    }
    // Stays unset when the text names no organizer or its metadata could not be read; a live event
    // of the UID then matches whoever organizes it.
    std::optional<std::string> organizer;
    if (const auto& metadata = normalized->events.front().metadata; metadata && metadata->organizer) {
        organizer = event_write_lower(metadata->organizer->email);
    }
    auto found = google_list_events(provider, calendar.remote_id, std::string(uid), cancel);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const auto& item : found->events) {
        if (!event_write_candidate(item)) continue;
        if (organizer) {
            const auto* item_organizer = item.find("organizer");
            const auto* email = item_organizer != nullptr ? event_write_text(*item_organizer, "email") : nullptr;
            // Once the organizer is known, an event without an organizer address is no match
            // either.
            if (email == nullptr || event_write_lower(*email) != *organizer) continue;
        }
        auto ref = event_write_ref(provider, calendar.remote_id, item);
        if (!ref) return std::unexpected(std::move(ref.error()));
        return contracts::ImportOutcome(contracts::ImportExisting{std::move(*ref)});
    }
    // No reference, so this is a creation; no notification, and the import endpoint.
    auto written = google_upsert_event(provider, calendar, ical, std::nullopt, false, true, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    // Adopted here means the second lookup found an event the first did not accept, for instance
    // one created in between. It is reported as existing, not as stored.
    if (written->adopted) return contracts::ImportOutcome(contracts::ImportExisting{std::move(written->event)});
    return contracts::ImportOutcome(contracts::ImportStored{std::move(written->event)});
}

// A missing event counts as deleted, so a repeated call succeeds.
ProviderResult<void> google_delete_event(GmailProvider& provider, const RemoteRef& event, bool notify,
                                         const contracts::CancelToken& cancel) {
    auto ref = parse_google_ref(provider, event);
    if (!ref) return std::unexpected(std::move(ref.error()));
    GoogleRequest request;
    request.api = GoogleApi::Calendar;
    request.method = "DELETE";
    request.path = {"calendars", ref->container, "events", ref->item};
    request.query = {{"sendUpdates", notify ? "all" : "none"}};
    // With a known revision the deletion is conditional: if the event has changed since, Google
    // refuses it and the newer version stays. Without one it is deleted in whatever state it is.
    if (event.remote_rev && !event.remote_rev->empty()) request.if_match = *event.remote_rev;
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer && answer.error().kind() != contracts::ProviderErrorKind::NotFound) {
        return std::unexpected(std::move(answer.error()));
    }
    return {};
}

// Reads the event to find the account's own attendee entry, then patches that entry alone. It
// takes no operation lock; the entity tag from the read guards against changes in between.
ProviderResult<void> google_respond_to_invitation(GmailProvider& provider, const RemoteRef& event,
                                                  contracts::PartStat answer, const std::optional<std::string>& comment,
                                                  const contracts::CancelToken& cancel) {
    auto ref = parse_google_ref(provider, event);
    if (!ref) return std::unexpected(std::move(ref.error()));
    GoogleRequest read;
    read.api = GoogleApi::Calendar;
    read.path = {"calendars", ref->container, "events", ref->item};
    auto server = google_send_request(provider.transport(), read, cancel);
    if (!server) return std::unexpected(std::move(server.error()));
    const JsonValue* own = nullptr;
    for (const auto& attendee : json_array_member(*server, "attendees")) {
        const auto* self = attendee.find("self");
        // Google marks the signed-in account's entry with "self", so no address has to be
        // compared.
        if (attendee.if_object() != nullptr && self != nullptr && self->if_bool() != nullptr && *self->if_bool()) {
            own = &attendee;
            break;
        }
    }
    // Someone who is not on the attendee list has no answer to give, which is reported as a
    // missing permission.
    if (own == nullptr) return std::unexpected(ProviderError::Auth{contracts::AuthReason::PermissionDenied});
    const auto* email = event_write_text(*own, "email");
    if (email == nullptr || email->empty()) return std::unexpected(event_write_incomplete());
    std::string status;
    switch (answer) {
        case contracts::PartStat::NeedsAction:
            status = "needsAction";
            break;
        case contracts::PartStat::Accepted:
            status = "accepted";
            break;
        case contracts::PartStat::Declined:
            status = "declined";
            break;
        case contracts::PartStat::Tentative:
            status = "tentative";
            break;
        case contracts::PartStat::Delegated:
            // Google's response status has no value for delegation, so it is refused before
            // anything is written.
            return std::unexpected(contracts::unsupported(texts::kDelegatedAttendance));
    }
    const auto* etag = event_write_text(*server, "etag");
    // Required here, unlike in event_write_ref: without the tag the reply would go out
    // unconditionally.
    if (etag == nullptr || etag->empty()) return std::unexpected(event_write_incomplete());
    GoogleRequest reply;
    reply.api = GoogleApi::Calendar;
    reply.method = "PATCH";
    reply.path = std::move(read.path);
    reply.query = {{"sendUpdates", "all"}};
    // The tag comes from the read just made, not from the caller's reference, so an old reference
    // does not stop the reply; only a change after the read does.
    reply.if_match = *etag;
    // "attendeesOmitted" tells Google that the list is partial. Of three guests the body names
    // one, and the other two stay; without the flag the one-entry array would replace them all. A
    // missing comment is sent as null, not left out.
    reply.body = JsonValue(
        JsonValue::Object{{"attendeesOmitted", true},
                          {"attendees", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                                            {"email", *email},
                                            {"responseStatus", status},
                                            {"comment", comment ? JsonValue(*comment) : JsonValue(nullptr)}})})}});
    auto written = google_send_request(provider.transport(), reply, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

}  // namespace quillpost::gmail
