/*
 * Finds the calendar invitation that a stored mail message offers its account, and looks up stored
 * events by their UID. The message's account and raw bytes are read in a storage step, then its
 * calendar attachments are parsed on the blocking pool, where each text must be a request, must
 * come from another organizer and must list the account as an attendee. A message that offers
 * nothing gives an empty result, kept apart from a failed read. The matching helpers compare
 * addresses with ASCII case ignored.
 */
#include "quillpost/store/texts.hpp"
#include "quillpost/core/invitations.hpp"

#include <algorithm>
#include <charconv>

#include "core/store_results.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/content_line.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_queries.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using contracts::text::iequals_ascii;

namespace {

// Carries what the parsing needs out of the storage step by value, so the store is not touched
// again afterwards.
struct StoredInvitationMessage {
    contracts::Account account;
    store::Bytes raw;
};

// The message's account and raw bytes; none when the body is not downloaded.
[[nodiscard]] std::expected<std::optional<StoredInvitationMessage>, CoreError> read_invitation_message(
    store::Store& store, LocalId message_id) {
    // The row first: the full record of a message without a downloaded body has no content address to read.
    auto row = to_core(store::get_message_row(store, message_id));
    if (!row) return std::unexpected(std::move(row.error()));
    // A body not downloaded yet is a success with an empty value, which the caller passes on as no
    // invitation, not as an error.
    if (!row->body_cached) return std::optional<StoredInvitationMessage>();
    auto message = to_core(store::get_message_record(store, message_id));
    if (!message) return std::unexpected(std::move(message.error()));
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto account = std::find_if(accounts->begin(), accounts->end(),
                                [&](const contracts::Account& a) { return a.id == message->account_id; });
    // A message whose account is not in the list is reported as not found, because without the
    // account's addresses nobody can tell whom the invitation is for.
    if (account == accounts->end()) return std::unexpected(storage_error_to_core(store::store_error::NotFound{}));
    auto raw = to_core(store::read_blob_limited(store, message->blob_ref, kMaxInvitationMessageBytes));
    if (!raw) return std::unexpected(std::move(raw.error()));
    return std::optional(StoredInvitationMessage{std::move(*account), std::move(*raw)});
}

// The invitation one calendar text offers the account, if it offers one.
[[nodiscard]] std::optional<FoundInvitation> candidate_of(std::string_view text, const contracts::Account& account) {
    auto calendar = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!calendar) return std::nullopt;
    // Replacements of single occurrences are not the invitation itself; the series or single event is.
    auto chosen = std::find_if(calendar->events.begin(), calendar->events.end(),
                               [](const ical::NormalizedEvent& event) { return !event.recurrence_id; });
    if (chosen == calendar->events.end() || chosen->cancelled) return std::nullopt;
    // All events of the text, replacements included, must share the chosen UID. A text with a
    // series "A" and a single event "B" offers nothing, since it names no one invitation.
    for (const auto& event : calendar->events) {
        if (event.uid != chosen->uid) return std::nullopt;
    }
    if (!chosen->metadata || !chosen->metadata->organizer) return std::nullopt;
    const ical::EventMetadata& details = *chosen->metadata;
    // An account that is itself the organizer, under its main address or an identity, is not being
    // invited.
    if (account_has_address(account, details.organizer->email)) return std::nullopt;
    const bool addressed =
        std::any_of(details.attendees.begin(), details.attendees.end(),
                    [&](const contracts::Attendee& a) { return account_has_address(account, a.address.email); });
    if (!addressed) return std::nullopt;
    // The reference to the metadata points into the chosen event, so it must not be used once the
    // event is moved here. The text is copied because the view belongs to the caller.
    return FoundInvitation{std::move(*chosen), std::string(text), calendar_text_sequence(text)};
}

}  // namespace

bool account_has_address(const contracts::Account& account, std::string_view address) {
    if (iequals_ascii(account.email, address)) return true;
    return std::any_of(account.identities.begin(), account.identities.end(),
                       [&](const contracts::Identity& identity) { return iequals_ascii(identity.email, address); });
}

// A cancelled event never matches. An event without an organizer gives its own outcome, but only
// when it has no attendees either; with attendees it is no match. A match is verified only when
// the organizer's address agrees and the account is among the attendees.
OrganizerMatch organizer_matches(const contracts::Event& event, const contracts::Account& account,
                                 std::string_view organizer) {
    if (event.status == contracts::EventStatus::Cancelled) return OrganizerMatch::None;
    if (!event.organizer) return event.attendees.empty() ? OrganizerMatch::WithoutOrganizer : OrganizerMatch::None;
    if (!iequals_ascii(event.organizer->email, organizer)) return OrganizerMatch::None;
    const bool attends = std::any_of(event.attendees.begin(), event.attendees.end(), [&](const contracts::Attendee& a) {
        return account_has_address(account, a.address.email);
    });
    return attends ? OrganizerMatch::Verified : OrganizerMatch::None;
}

// The size is checked before parsing, and depth and component count are bounded during it. Text
// that does not parse is simply no request. METHOD is looked up on a top-level VCALENDAR itself,
// and its value is compared without regard to ASCII case.
bool is_request_calendar(std::string_view text) {
    if (text.size() > ical::kMaxCalendarResourceBytes) return false;
    auto parsed = ical::parse_components(ical::without_byte_order_mark(text),
                                         ical::ParseLimits{ical::kMaxCalendarDepth, ical::kMaxCalendarComponents});
    if (!parsed) return false;
    return std::any_of(parsed->begin(), parsed->end(), [](const ical::Component& component) {
        if (component.name != "VCALENDAR") return false;
        const ical::Property* method = ical::find_property(component.properties, "METHOD");
        return method != nullptr && iequals_ascii(method->value, "REQUEST");
    });
}

// Scans the raw lines instead of parsed events and returns the first usable SEQUENCE value,
// whichever component it stands in. Without one the result is 0, the value iCalendar assumes when
// the property is absent.
std::uint32_t calendar_text_sequence(std::string_view text) {
    constexpr std::string_view kPrefix = "SEQUENCE:";
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline: the rest is then taken as the line, and emptying the
        // text ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = line.find_first_not_of(kSpace);
        if (first == std::string_view::npos) continue;
        // Trimming also removes the carriage return of a CRLF ending. For " SEQUENCE:3\r" the
        // first kept index is 1 and the last is 10, so 10 characters remain: "SEQUENCE:3".
        line = line.substr(first, line.find_last_not_of(kSpace) - first + 1);
        if (!line.starts_with(kPrefix)) continue;
        std::string_view value = line.substr(kPrefix.size());
        // std::from_chars accepts no leading plus, so one is dropped: "+3" reads as 3, while "++3"
        // fails the digit check and the line is skipped.
        if (value.starts_with('+')) value.remove_prefix(1);
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint32_t number = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // Digits alone can still overflow 32 bits: 4294967295 is returned, but 4294967296 gives a
        // range error and the scan goes on to the next line.
        if (ec == std::errc() && ptr == value.data() + value.size()) return number;
    }
    return 0;
}

// Texts that are no request or offer the account nothing are passed over; they do not spoil the
// others.
std::optional<FoundInvitation> find_invitation_for_account(mime::RawBytes raw, const contracts::Account& account) {
    auto texts = mime::extract_calendar_attachments(raw);
    if (!texts) return std::nullopt;
    std::optional<FoundInvitation> kept;
    for (const std::string& text : texts->texts) {
        if (!is_request_calendar(text)) continue;
        auto candidate = candidate_of(text, account);
        if (!candidate) continue;
        // Two offers with different UIDs leave no single invitation to show, so the whole message
        // gives none.
        if (kept && kept->event.uid != candidate->event.uid) return std::nullopt;
        // The highest sequence wins, and a tie goes to the later text: with sequences 2, 3, 3 the
        // third is kept.
        if (!kept || candidate->sequence >= kept->sequence) kept = std::move(candidate);
    }
    return kept;
}

rt::Awaitable<std::expected<std::optional<MailInvitationSource>, CoreError>> read_mail_invitation(const Core& core,
                                                                                                  LocalId message_id) {
    auto task =
        core.run_storage([message_id](store::Store& store) { return read_invitation_message(store, message_id); });
    auto stored = co_await std::move(task);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::optional<MailInvitationSource>();
    // An account needs native iCalendar support or scheduling; with neither, the message is not
    // parsed at all. The reference points into the stored result, so it may be read only before
    // the message is moved into the closure below.
    const contracts::CapabilitySet& capabilities = (*stored)->account.capabilities;
    if (!capabilities.calendar_ical_native && !capabilities.scheduling) co_return std::optional<MailInvitationSource>();

    // Parsing a large message is blocking work: it runs on the pool, outside the storage step.
    auto parse = rt::run_blocking(core.runtime().pool, [message = std::move(**stored)]() mutable {
        // The span only views the bytes held by the closure. The account is read here and moved
        // out afterwards, so the search must finish first.
        auto found = find_invitation_for_account(std::as_bytes(std::span(message.raw.data(), message.raw.size())),
                                                 message.account);
        std::optional<MailInvitationSource> source;
        if (found) source = MailInvitationSource{std::move(message.account), std::move(*found)};
        return source;
    });
    auto parsed = co_await std::move(parse);
    // Failure here means the pool did not complete the work; a message without an invitation
    // arrives as an empty value instead.
    if (!parsed) co_return std::unexpected(contracts::protocol_core_error(store::texts::kStorageWorkerStopped));
    co_return std::move(*parsed);
}

rt::Awaitable<std::expected<std::vector<contracts::Event>, CoreError>> stored_invitation_events(const Core& core,
                                                                                                LocalId account,
                                                                                                std::string uid) {
    // The UID is moved into the closure, so the storage step does not depend on this coroutine's
    // parameter.
    auto work = core.run_storage([account, uid = std::move(uid)](store::Store& store) {
        return to_core(store::calendar::find_invitation_event(store, account, uid));
    });
    co_return co_await std::move(work);
}

}  // namespace quillpost::core
