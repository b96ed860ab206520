// Event writes: creation and update from iCalendar text, deletion, replies and imports under the event's own UID.
//
// A creation is guarded by a receipt per calendar and UID, pending from just before the POST until its answer is
// read. A pending receipt found later means the outcome is unknown: the event is looked up by its UID property in
// the calendar, adopted when it is there and created again when it is not, so that a lost answer neither
// duplicates the appointment nor blocks it for good.

#include <mutex>

#include "errors.hpp"
#include "events.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ical/event.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "urls.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

constexpr std::array<std::string_view, 25> kAcceptedProperties = {
    "BEGIN",   "END",         "VERSION",    "PRODID",        "CALSCALE",
    "UID",     "DTSTAMP",     "CREATED",    "LAST-MODIFIED", "SEQUENCE",
    "SUMMARY", "DESCRIPTION", "X-ALT-DESC", "LOCATION",      "DTSTART",
    "DTEND",   "STATUS",      "TRANSP",     "ORGANIZER",     "ATTENDEE",
    "URL",     "CONFERENCE",  "ACTION",     "TRIGGER",       "X-QUILLPOST-GRAPH-OCCURRENCE"};

ProviderError refusal(contracts::Text text) {
    return contracts::unsupported(text);
}

std::string digest_lower_hex(std::string_view text) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(text));
}

bool only_accepted_properties(std::string_view text) {
    std::string unfolded;
    unfolded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' &&
            (text[i + 2] == ' ' || text[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        unfolded += text[i];
    }
    std::size_t at = 0;
    while (at < unfolded.size()) {
        auto end = unfolded.find('\n', at);
        if (end == std::string::npos) end = unfolded.size();
        std::string_view line(unfolded.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        const auto name = line.substr(0, line.find_first_of(":;"));
        if (std::ranges::find(kAcceptedProperties, name) == kAcceptedProperties.end()) return false;
    }
    return true;
}

std::string utc_text(const contracts::DateTime& at) {
    const auto civil = at.civil();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(civil.year),
                  static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day),
                  static_cast<unsigned>(civil.hour), static_cast<unsigned>(civil.minute),
                  static_cast<unsigned>(civil.second));
    return buffer;
}

struct Creation {
    std::string_view user;
    std::string_view calendar;
    std::string_view uid;
};

// The Graph event JSON of a write; on an update, the existing body and location objects are sent back unchanged
// when their text did not change, so that a rich body survives an edit of the time.
[[nodiscard]] ProviderResult<JsonValue> graph_event_json(const ical::NormalizedEvent& event,
                                                         const ical::EventMetadata& details, const JsonValue* existing,
                                                         const std::optional<Creation>& creation) {
    JsonValue::Object out;
    out.emplace("subject", event.title);
    out.emplace("body", JsonValue(JsonValue::Object{{"contentType", "text"}, {"content", event.description}}));
    out.emplace("location", JsonValue(JsonValue::Object{{"displayName", event.location}}));
    out.emplace("start", JsonValue(JsonValue::Object{{"dateTime", utc_text(event.start)}, {"timeZone", "UTC"}}));
    out.emplace("end", JsonValue(JsonValue::Object{{"dateTime", utc_text(event.end)}, {"timeZone", "UTC"}}));
    out.emplace("isAllDay", event.all_day);
    JsonValue::Array attendees;
    for (const auto& attendee : details.attendees) {
        JsonValue name = attendee.address.name ? JsonValue(*attendee.address.name) : JsonValue();
        attendees.push_back(JsonValue(JsonValue::Object{
            {"emailAddress",
             JsonValue(JsonValue::Object{{"address", attendee.address.email}, {"name", std::move(name)}})},
            {"type", attendee.role == contracts::AttendeeRole::Optional ? "optional" : "required"}}));
    }
    out.emplace("attendees", JsonValue(std::move(attendees)));
    std::string show_as = details.transparency == contracts::Transparency::Free ? "free" : "busy";
    if (details.status == contracts::EventStatus::Tentative) show_as = "tentative";
    out.emplace("showAs", show_as);
    out.emplace("isReminderOn", !details.reminders.empty());
    if (!details.reminders.empty()) {
        const auto minutes = details.reminders.front().minutes_before;
        if (minutes < 0 || minutes > kMaxReminderMinutes) return std::unexpected(refusal(texts::kReminderInterval));
        out.emplace("reminderMinutesBeforeStart", minutes);
    }
    if (existing != nullptr) {
        auto text = graph_event_body_text(*existing);
        if (!text) return std::unexpected(std::move(text.error()));
        if (*text == event.description) {
            if (const auto* body = existing->find("body"); body != nullptr) out["body"] = *body;
        }
        if (const auto* location = existing->find("location");
            location != nullptr && graph_text_field(*location, "displayName") == event.location) {
            out["location"] = *location;
        }
    }
    if (creation) {
        const std::string seed =
            std::string(creation->user) + ":" + std::string(creation->calendar) + ":" + std::string(creation->uid);
        out.emplace("transactionId", digest_lower_hex(seed));
        out.emplace("singleValueExtendedProperties",
                    JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{{"id", std::string(kCalendarUidPropertyId)},
                                                                           {"value", std::string(creation->uid)}})}));
    }
    return JsonValue(std::move(out));
}

[[nodiscard]] ProviderResult<JsonValue> fetch_existing(const GraphProvider& provider, const contracts::RemoteRef& event,
                                                       const contracts::CancelToken& cancel) {
    if (auto ok = provider.check_reference(event); !ok) return std::unexpected(std::move(ok.error()));
    auto path = graph_url(provider.base_url(), {"me", "events", event.remote_id});
    if (!path) return std::unexpected(std::move(path.error()));
    const std::string expansion =
        "singleValueExtendedProperties($filter=id eq '" + std::string(kCalendarUidPropertyId) + "')";
    auto url = with_query(*path, {{"$expand", expansion}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto answer = graph_get_json(provider, *url, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto id = graph_string_field(*answer, "id");
    if (!id || *id != event.remote_id) return std::unexpected(invalid_graph_response());
    return answer;
}

// The events of a calendar that carry the UID property with this value.
[[nodiscard]] ProviderResult<std::vector<JsonValue>> events_with_uid(const GraphProvider& provider,
                                                                     std::string_view calendar, std::string_view uid,
                                                                     const contracts::CancelToken& cancel) {
    std::string quoted;
    for (const char c : uid) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    const std::string filter = "singleValueExtendedProperties/Any(ep: ep/id eq '" +
                               std::string(kCalendarUidPropertyId) + "' and ep/value eq '" + quoted + "')";
    auto path = graph_url(provider.base_url(), {"me", "calendars", calendar, "events"});
    if (!path) return std::unexpected(std::move(path.error()));
    auto url = with_query(*path, {{"$filter", filter}, {"$select", "id,changeKey"}});
    if (!url) return std::unexpected(std::move(url.error()));
    return graph_page(provider, *url, cancel);
}

[[nodiscard]] ProviderResult<contracts::RemoteRef> created_ref(const GraphProvider& provider, const JsonValue& answer) {
    auto id = graph_string_field(answer, "id");
    auto key = graph_string_field(answer, "changeKey");
    if (!id || !key) return std::unexpected(invalid_graph_response());
    return contracts::RemoteRef{provider.account_id(), std::move(*id), std::move(*key)};
}

[[nodiscard]] ProviderResult<contracts::RemoteRef> record_creation(GraphStateStore& store,
                                                                   const std::string& receipt_key,
                                                                   const std::string& hash, std::string_view uid,
                                                                   contracts::RemoteRef created) {
    if (auto ok = store.put("calendar-uid:" + created.remote_id, JsonValue(std::string(uid))); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    JsonValue done(JsonValue::Object{{"hash", hash}, {"id", created.remote_id}, {"revision", *created.remote_rev}});
    if (auto ok = store.put(receipt_key, done); !ok) return std::unexpected(std::move(ok.error()));
    return created;
}

}  // namespace

ProviderResult<contracts::RemoteRef> GraphProvider::write_event(const contracts::RemoteRef& collection,
                                                                std::string_view item,
                                                                const std::optional<contracts::RemoteRef>& existing,
                                                                bool send_scheduling_messages,
                                                                const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(collection); !ok) return std::unexpected(std::move(ok.error()));
    const bool creating = !existing;
    if (!only_accepted_properties(item)) return std::unexpected(refusal(texts::kEventProperty));
    if (creating && item.find("X-ALT-DESC") != std::string_view::npos)
        return std::unexpected(refusal(texts::kRichTextImport));
    if (creating && item.find("X-QUILLPOST-GRAPH-OCCURRENCE:") != std::string_view::npos) {
        return std::unexpected(refusal(texts::kOccurrenceCopy));
    }
    auto calendar = ical::normalize_event_ical(item, ical::Zone::utc());
    if (!calendar) return std::unexpected(std::move(calendar.error()));
    if (calendar->events.size() != 1) return std::unexpected(refusal(texts::kMultiEventWrite));
    const auto& event = calendar->events.front();
    if (!event.metadata) return std::unexpected(event.metadata.error());
    const auto& details = *event.metadata;
    if (details.status == contracts::EventStatus::Cancelled) return std::unexpected(refusal(texts::kUseCancellation));
    if (details.recurrence || event.recurring || !details.attachments.empty() || details.reminders.size() > 1 ||
        (creating && details.meet)) {
        return std::unexpected(refusal(texts::kRecurrenceChanges));
    }
    if (!details.attendees.empty() && !send_scheduling_messages) {
        return std::unexpected(refusal(texts::kSuppressInvitations));
    }
    if (creating && details.organizer) {
        auto me = graph_me_identity(*this, cancel);
        if (!me) return std::unexpected(std::move(me.error()));
        std::string a = me->address;
        std::string b = details.organizer->email;
        const auto lower = [](std::string& s) {
            for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        lower(a);
        lower(b);
        if (a != b) return std::unexpected(refusal(texts::kForeignOrganizer));
    }

    if (!creating) {
        auto current = fetch_existing(*this, *existing, cancel);
        if (!current) return std::unexpected(std::move(current.error()));
        auto change_key = graph_string_field(*current, "changeKey");
        if (!change_key) return std::unexpected(invalid_graph_response());
        if (details.meet) {
            std::optional<std::string> link;
            if (const auto* meeting = current->find("onlineMeeting");
                meeting != nullptr && meeting->if_object() != nullptr) {
                if (const auto* join = meeting->find("joinUrl"); join != nullptr && join->if_string() != nullptr)
                    link = *join->if_string();
            }
            if (!link) {
                if (const auto* url = current->find("onlineMeetingUrl"); url != nullptr && url->if_string() != nullptr)
                    link = *url->if_string();
            }
            if (link != details.meet->url) return std::unexpected(refusal(texts::kMeetingLinkChanges));
        }
        const auto* type = current->find("type");
        const auto* organizer = current->find("isOrganizer");
        if ((type != nullptr && type->if_string() != nullptr && *type->if_string() == "seriesMaster") ||
            (organizer != nullptr && organizer->if_bool() != nullptr && !*organizer->if_bool())) {
            return std::unexpected(refusal(texts::kSeriesEditing));
        }
        const auto* attendees = current->find("attendees");
        if (!send_scheduling_messages && attendees != nullptr && attendees->if_array() != nullptr &&
            !attendees->if_array()->empty()) {
            return std::unexpected(refusal(texts::kSuppressUpdates));
        }
        if (existing->remote_rev && *existing->remote_rev != *change_key)
            return std::unexpected(ProviderError::Conflict{});
        auto body = graph_event_json(event, details, &*current, std::nullopt);
        if (!body) return std::unexpected(std::move(body.error()));
        auto answer =
            graph_send_json(*this, "PATCH", {"me", "events", existing->remote_id}, *body, *change_key, cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return created_ref(*this, *answer);
    }

    GraphStateStore* store = state_store();
    if (store == nullptr) return std::unexpected(invalid_graph_response());
    auto body = graph_event_json(event, details, nullptr, Creation{user_id(), collection.remote_id, event.uid});
    if (!body) return std::unexpected(std::move(body.error()));
    const std::string receipt_key = "calendar-create:" + digest_lower_hex(collection.remote_id + ":" + event.uid);
    const std::string hash = digest_lower_hex(item);
    const JsonValue pending(JsonValue::Object{{"hash", hash}, {"pending", true}});
    // One creation at a time per provider, so that the receipt read here still holds when it is written.
    contracts::MutexLock lock(submission_lock());
    auto receipt = store->get(receipt_key);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    if (*receipt) {
        const auto* recorded = (*receipt)->if_object() != nullptr ? (*receipt)->find("hash") : nullptr;
        if (recorded == nullptr || recorded->if_string() == nullptr || *recorded->if_string() != hash) {
            return std::unexpected(ProviderError::Conflict{});
        }
        if (const auto* id = (*receipt)->find("id"); id != nullptr && id->if_string() != nullptr) {
            std::optional<std::string> revision;
            if (const auto* rev = (*receipt)->find("revision"); rev != nullptr && rev->if_string() != nullptr)
                revision = *rev->if_string();
            return contracts::RemoteRef{account_id(), *id->if_string(), std::move(revision)};
        }
        // The earlier creation's outcome is unknown: the UID property tells whether it reached the calendar.
        auto found = events_with_uid(*this, collection.remote_id, event.uid, cancel);
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->size() > 1) return std::unexpected(ProviderError::Conflict{});
        if (found->size() == 1) {
            auto adopted = created_ref(*this, found->front());
            if (!adopted) return std::unexpected(std::move(adopted.error()));
            return record_creation(*store, receipt_key, hash, event.uid, std::move(*adopted));
        }
        if (auto ok = store->put(receipt_key, pending); !ok) return std::unexpected(std::move(ok.error()));
    } else {
        auto claimed = store->put_if_absent(receipt_key, pending);
        if (!claimed) return std::unexpected(std::move(claimed.error()));
        if (!*claimed) return std::unexpected(ProviderError::Conflict{});
    }
    auto answer = graph_send_json(*this, "POST", {"me", "calendars", collection.remote_id, "events"}, *body,
                                  std::nullopt, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto created = created_ref(*this, *answer);
    if (!created) return std::unexpected(std::move(created.error()));
    return record_creation(*store, receipt_key, hash, event.uid, std::move(*created));
}

ProviderResult<void> GraphProvider::delete_event(const contracts::RemoteRef& event, bool send_scheduling_messages,
                                                 const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    auto current = fetch_existing(*this, event, cancel);
    if (!current) {
        if (current.error().get_if<ProviderError::NotFound>() != nullptr) return {};
        return std::unexpected(std::move(current.error()));
    }
    const auto* key = current->find("changeKey");
    if (event.remote_rev && (key == nullptr || key->if_string() == nullptr || *key->if_string() != *event.remote_rev)) {
        return std::unexpected(ProviderError::Conflict{});
    }
    const auto* attendees = current->find("attendees");
    if (!send_scheduling_messages && attendees != nullptr && attendees->if_array() != nullptr &&
        !attendees->if_array()->empty()) {
        return std::unexpected(refusal(texts::kSuppressCancellation));
    }
    auto change_key = graph_string_field(*current, "changeKey");
    if (!change_key) return std::unexpected(invalid_graph_response());
    auto deleted =
        graph_send_json(*this, "DELETE", {"me", "events", event.remote_id}, std::nullopt, *change_key, cancel);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return {};
}

ProviderResult<void> GraphProvider::respond_to_invitation(const contracts::RemoteRef& event, contracts::PartStat answer,
                                                          const std::optional<std::string>& comment,
                                                          const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(event); !ok) return std::unexpected(std::move(ok.error()));
    std::string_view action;
    switch (answer) {
        case contracts::PartStat::Accepted:
            action = "accept";
            break;
        case contracts::PartStat::Declined:
            action = "decline";
            break;
        case contracts::PartStat::Tentative:
            action = "tentativelyAccept";
            break;
        default:
            return std::unexpected(refusal(texts::kParticipationStatus));
    }
    JsonValue body(JsonValue::Object{{"comment", comment.value_or("")}, {"sendResponse", true}});
    auto sent = graph_send_json(*this, "POST", {"me", "events", event.remote_id, action}, body, std::nullopt, cancel);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return {};
}

ProviderResult<contracts::ImportOutcome> GraphProvider::import_event(const contracts::RemoteRef& collection,
                                                                     std::string_view item, std::string_view uid,
                                                                     const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(collection); !ok) return std::unexpected(std::move(ok.error()));
    auto calendar = ical::normalize_event_ical(item, ical::Zone::utc());
    if (!calendar) return std::unexpected(std::move(calendar.error()));
    if (calendar->events.size() != 1 || calendar->events.front().uid != uid)
        return std::unexpected(invalid_graph_response());
    const auto& details = calendar->events.front().metadata;
    if (!details) return std::unexpected(details.error());
    if (!details->attendees.empty()) return std::unexpected(refusal(texts::kImportSuppressInvitations));
    auto found = events_with_uid(*this, collection.remote_id, uid, cancel);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->size() > 1) return std::unexpected(ProviderError::Conflict{});
    if (found->size() == 1) {
        auto id = graph_string_field(found->front(), "id");
        if (!id) return std::unexpected(invalid_graph_response());
        std::optional<std::string> revision;
        if (const auto* key = found->front().find("changeKey"); key != nullptr && key->if_string() != nullptr)
            revision = *key->if_string();
        return contracts::ImportOutcome(
            contracts::ImportExisting{contracts::RemoteRef{account_id(), std::move(*id), std::move(revision)}});
    }
    auto created = write_event(collection, item, std::nullopt, false, cancel);
    if (!created) return std::unexpected(std::move(created.error()));
    return contracts::ImportOutcome(contracts::ImportStored{std::move(*created)});
}

}  // namespace quillpost::graph
