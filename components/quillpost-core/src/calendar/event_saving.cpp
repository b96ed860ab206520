#include <algorithm>
#include <utility>

#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/meeting_links.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/protocol.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/ical/update.hpp"
#include "quillpost/ical/write.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

std::optional<std::string> valid_creation_token(const std::optional<std::string>& token) {
    if (!token || token->size() < kMinCreationTokenBytes || token->size() > kMaxCreationTokenBytes) return std::nullopt;
    const std::string& text = *token;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return std::nullopt;
        }
    }
    return token;
}

bool has_named_time_zone(const std::optional<std::string>& tz) {
    return tz && *tz != "UTC";
}

std::string generated_uid(std::string_view seed) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(seed)) + "@" + std::string(kGeneratedUidDomain);
}

namespace {

bool same_address_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return contracts::text::iequals_ascii(a, b);
}

// The address a new event's organizer must have, and with invitations the account's right to send them.
[[nodiscard]] std::expected<std::optional<std::string>, CoreError> organizer_address(store::Store& store,
                                                                                     const contracts::EventDraft& draft,
                                                                                     bool send_invites) {
    if (!send_invites && draft.id) return std::optional<std::string>();
    auto calendars = to_core(store::calendar::list_calendar_records(store));
    if (!calendars) return std::unexpected(std::move(calendars.error()));
    const auto listed = std::find_if(calendars->begin(), calendars->end(),
                                     [&](const auto& entry) { return entry.first.id == draft.calendar_id; });
    if (!send_invites) {
        if (listed == calendars->end() || !listed->first.is_shared || !listed->first.owner ||
            listed->first.owner->find('@') == std::string::npos) {
            return std::optional<std::string>();
        }
        return listed->first.owner;
    }
    if (listed == calendars->end()) return std::unexpected(not_found_core_error());
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    const auto account = std::find_if(accounts->begin(), accounts->end(), [&](const contracts::Account& candidate) {
        return candidate.id == listed->first.account_id && candidate.capabilities.scheduling;
    });
    if (account == accounts->end()) return std::unexpected(unsupported_core_error(store::texts::kCalendarInvitationsUnsupported));
    const auto& owner = listed->first.owner;
    if (owner && owner->find('@') != std::string::npos) return owner;
    return std::optional<std::string>(account->email);
}

// The link is kept in its serialised form, the scheme and host in lower case, as the calendar writer takes it.
std::optional<CoreError> check_meeting_link(std::optional<contracts::MeetLink>& meet) {
    if (!meet) return std::nullopt;
    auto url = contracts::Url::parse(meet->url);
    if (!url) return contracts::protocol_core_error(texts::kInvalidMeetingLink);
    if (url->scheme() != "https" || !url->has_host() || url->host().empty() || url->has_credentials()) {
        return contracts::protocol_core_error(texts::kMeetingLinksRequireHttps);
    }
    meet->url = url->href();
    return std::nullopt;
}

ical::EventContent content_of(const contracts::EventDraft& draft, std::string uid) {
    ical::EventContent content;
    content.uid = std::move(uid);
    content.title = draft.title;
    content.description = draft.description;
    content.location = draft.location;
    content.start = draft.start;
    content.end = draft.end;
    content.all_day = draft.all_day;
    content.tz = draft.tz;
    content.recurrence = draft.recurrence;
    content.organizer = draft.organizer;
    content.attendees = draft.attendees;
    content.reminders = draft.reminders;
    content.status = draft.status;
    content.transparency = draft.transparency;
    content.meet = draft.meet;
    content.attachments = draft.attachments;
    return content;
}

CoreError provider_failure(contracts::ProviderError error) {
    return contracts::core_error_from_provider(std::move(error));
}

[[nodiscard]] std::expected<contracts::EventDetail, CoreError> store_event(store::Store& store,
                                                                           const contracts::Clock& clock,
                                                                           const contracts::EventDraft& draft,
                                                                           std::string uid, bool send_invites) {
    const ical::Instant now = contracts::DateTime::from_sys(clock.now());
    std::optional<contracts::Event> stored;
    if (draft.id) {
        auto record = to_core(store::calendar::get_event_record(store, *draft.id));
        if (!record) return std::unexpected(std::move(record.error()));
        if (record->calendar_id != draft.calendar_id || *draft.expected_revision != record->ical_blob_ref ||
            (draft.uid && *draft.uid != record->uid)) {
            return std::unexpected(new_core_error("Conflict", texts::kEventOwnershipChanged, false));
        }
        uid = record->uid;
        stored = std::move(*record);
    }

    std::string text;
    std::size_t presented = 0;
    if (!stored) {
        const ical::EventContent content = content_of(draft, uid);
        auto checked = ical::write_event_ical(content, now);
        if (!checked) return std::unexpected(provider_failure(std::move(checked.error())));
        auto created = to_core(store::calendar::import_event_with_uid(store, draft.calendar_id, uid, clock));
        if (!created) return std::unexpected(std::move(created.error()));
        auto written = ical::write_event_ical(content, *created);
        if (!written) return std::unexpected(provider_failure(std::move(written.error())));
        text = std::move(*written);
    } else {
        auto parsed = calendar::load_event_ical(store, *stored);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        auto updated = ical::update_event_ical(
            *parsed, content_of(draft, uid),
            draft.recurrence_id ? std::optional<std::string_view>(*draft.recurrence_id) : std::nullopt, now);
        if (!updated) return std::unexpected(provider_failure(std::move(updated.error())));
        text = std::move(updated->text);
        presented = updated->master_index;
    }

    auto normalized = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!normalized) return std::unexpected(provider_failure(std::move(normalized.error())));
    if (presented >= normalized->events.size()) {
        return std::unexpected(contracts::protocol_core_error(contracts::kCalendarContainsNoEvents));
    }
    const ical::NormalizedEvent& row_source = normalized->events[calendar::presented_event_index(*normalized)];
    if (!row_source.metadata) return std::unexpected(provider_failure(row_source.metadata.error()));
    store::calendar::EventSnapshot snapshot = store::calendar::snapshot_of_event(row_source);
    snapshot.uid = uid;
    snapshot.recurrence_id = stored ? stored->recurrence_id : std::nullopt;

    auto own = calendar::own_addresses_by_account(store);
    if (!own) return std::unexpected(std::move(own.error()));
    std::optional<store::calendar::EventBase> base;
    if (stored) base = store::calendar::EventBase{stored->id, *draft.expected_revision};
    auto saved =
        to_core(store::calendar::save_event(store, draft.calendar_id, base, snapshot, text, true, send_invites));
    if (!saved) return std::unexpected(std::move(saved.error()));

    static const std::vector<std::string> kNone;
    const auto addresses = own->find(saved->remote.account_id);
    auto event = ical::event_from_stored_record(normalized->events[presented], *saved,
                                                addresses == own->end() ? kNone : addresses->second);
    if (!event) return std::unexpected(provider_failure(std::move(event.error())));
    if (draft.recurrence_id) event->recurrence_id = draft.recurrence_id;
    return contracts::EventDetail{std::move(*event), saved->ical_blob_ref};
}

}  // namespace

rt::Awaitable<std::expected<contracts::EventDetail, CoreError>> upsert_event(const Core& core,
                                                                             contracts::EventDraft draft,
                                                                             bool send_invites) {
    if (send_invites || !draft.id) {
        auto lookup = core.run_storage(
            [draft, send_invites](store::Store& store) { return organizer_address(store, draft, send_invites); });
        auto address = co_await std::move(lookup);
        if (!address) co_return std::unexpected(std::move(address.error()));
        if (!draft.id && *address) {
            if (draft.organizer && !same_address_ignoring_ascii_case(draft.organizer->email, **address)) {
                co_return std::unexpected(contracts::protocol_core_error(texts::kOrganizerMustOwnCalendar));
            }
            draft.organizer = contracts::Address{std::nullopt, **address};
        }
    }
    if (draft.id) {
        if (!draft.expected_revision || draft.creation_token) {
            co_return std::unexpected(contracts::protocol_core_error(texts::kExistingAppointmentsNeedRevision));
        }
    } else if (draft.expected_revision || draft.recurrence_id) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kCreateAppointmentFirst));
    }
    if (auto refused = check_meeting_link(draft.meet)) co_return std::unexpected(std::move(*refused));

    std::string uid;
    if (!draft.id) {
        auto token = valid_creation_token(draft.creation_token);
        if (!token) co_return std::unexpected(contracts::protocol_core_error(texts::kNewAppointmentNeedsToken));
        uid = draft.uid ? *draft.uid
                        : generated_uid("quillpost-event-v1:" + draft.calendar_id.to_string() + ":" + *token);
    }

    const contracts::Clock& clock = core.timers().clock();
    auto save = core.run_storage([&clock, draft, uid = std::move(uid), send_invites](store::Store& store) {
        return store_event(store, clock, draft, uid, send_invites);
    });
    auto saved = co_await std::move(save);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (saved->event.remote.account_id != core.local_account_id()) {
        auto wake = request_account_sync(core, saved->event.remote.account_id);
        auto woken = co_await std::move(wake);
        (void)woken;  // a refused request does not undo the save
    }
    co_return std::move(*saved);
}

rt::Awaitable<std::expected<contracts::MeetLink, CoreError>> add_meet_link(const Core& core, LocalId id) {
    auto reading = get_event(core, id);
    auto detail = co_await std::move(reading);
    if (!detail) co_return std::unexpected(std::move(detail.error()));
    const contracts::Event& event = detail->event;
    if (event.meet) {
        if (event.meet->provider == contracts::MeetProvider::Ruzuvir) co_return *event.meet;
        co_return std::unexpected(contracts::protocol_core_error(texts::kAppointmentHasMeetingLink));
    }
    auto link = generate_meet_room_id(core.random());
    if (!link) co_return std::unexpected(std::move(link.error()));

    contracts::EventDraft draft;
    draft.id = event.id;
    draft.calendar_id = event.calendar_id;
    draft.expected_revision = detail->revision;
    draft.uid = event.uid;
    draft.title = event.title;
    draft.description = event.description;
    if (!draft.description.empty()) draft.description += "\n\n";
    draft.description += texts::kJoinMeetingLine;
    draft.description += link->url;
    draft.location = event.location.empty() ? link->url : event.location;
    draft.start = event.start;
    draft.end = event.end;
    draft.all_day = event.all_day;
    draft.tz = event.tz;
    draft.recurrence = event.recurrence;
    draft.recurrence_id = event.recurrence_id;
    draft.organizer = event.organizer;
    draft.attendees = event.attendees;
    draft.reminders = event.reminders;
    draft.status = event.status;
    draft.transparency = event.transparency;
    draft.meet = *link;
    draft.attachments = event.attachments;
    auto saving = upsert_event(core, std::move(draft), false);
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return std::move(*link);
}

}  // namespace quillpost::core
