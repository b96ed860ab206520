// The plan of a calendar transfer as the core reads it, and the comparison of a destination copy with its source.

#include <algorithm>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/transfer.hpp"

namespace quillpost::core {

using contracts::CoreError;

namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

bool same_key(const ical::NormalizedEvent& a, const ical::NormalizedEvent& b) {
    return a.uid == b.uid && a.recurrence_instant == b.recurrence_instant;
}

// Servers add the account's owner as organizer of an appointment that had no organizer and no attendees; that
// organizer is not a change of the appointment. Fails with the first scheduling error of a paired component.
[[nodiscard]] std::expected<void, CoreError> drop_owner_organizers(const ical::NormalizedCalendar& source,
                                                                   std::vector<ical::NormalizedEvent>& destination,
                                                                   std::span<const std::string> addresses) {
    // A copy with no twin in the source is left as it is, for the later text comparison to judge.
    for (ical::NormalizedEvent& copy : destination) {
        auto twin = std::ranges::find_if(source.events, [&](const auto& s) { return same_key(s, copy); });
        if (twin == source.events.end()) continue;
        if (!twin->metadata) return std::unexpected(contracts::core_error_from_provider(twin->metadata.error()));
        if (!copy.metadata) return std::unexpected(contracts::core_error_from_provider(copy.metadata.error()));
        const ical::EventMetadata& original = *twin->metadata;
        ical::EventMetadata& received = *copy.metadata;
        // Every condition must hold before the organizer may go: the source had neither organizer
        // nor attendees, and the copy has an organizer but no attendees. A copy that gained an
        // attendee keeps its organizer too.
        if (original.organizer || !original.attendees.empty() || !received.attendees.empty() || !received.organizer)
            continue;
        const bool owner = std::ranges::any_of(addresses, [&](const std::string& address) {
            return same_ascii_folded(received.organizer->email, address);
        });
        // An organizer matching none of the addresses stays and still counts as a difference; with
        // an empty address list nothing is dropped.
        if (owner) received.organizer.reset();
    }
    return {};
}

// Each source line must be found once among the destination's; lines only the destination has do not matter.
bool contains_lines(const std::vector<std::string>& source, std::vector<std::string> destination) {
    for (const std::string& line : source) {
        auto found = std::ranges::find(destination, line);
        if (found == destination.end()) return false;
        // Each match is used up, so repeats count: source lines A, A against destination lines A,
        // B fail on the second A. Order does not matter. The destination is taken by value because
        // of this erase.
        destination.erase(found);
    }
    return true;
}

[[nodiscard]] std::expected<std::vector<std::string>, CoreError> canonical_texts(
    const std::vector<ical::NormalizedEvent>& events) {
    auto texts = ical::event_detail_records(events);
    if (!texts) return std::unexpected(contracts::core_error_from_provider(texts.error()));
    return std::move(*texts);
}

}  // namespace

std::expected<EventTransferPlan, CoreError> decode_event_transfer_plan(const contracts::JsonValue& options) {
    auto plan = contracts::json::read_json_value<EventTransferPlan>(options);
    if (!plan) return std::unexpected(contracts::protocol_core_error(texts::kInvalidCalendarTransferPlan));
    return std::move(*plan);
}

std::expected<ical::NormalizedCalendar, CoreError> read_calendar_resource(std::string_view text) {
    // A text of exactly kCalendarTransferLimit bytes is still accepted.
    if (text.empty() || text.size() > kCalendarTransferLimit)
        return std::unexpected(contracts::protocol_core_error(texts::kCalendarResourceOverTransferLimit));
    auto calendar = ical::normalize_event_ical(text, ical::Zone::utc());
    if (!calendar) return std::unexpected(contracts::core_error_from_provider(calendar.error()));
    return std::move(*calendar);
}

// The two tests differ in strictness: recurrence lines may be extra at the destination, but the
// detail records must be equal as whole lists, so an added detail fails as well as a lost one.
// Passing the source as both arguments, as import_copy does, tells beforehand whether it could
// ever pass.
std::expected<void, CoreError> check_appointment_details(const ical::NormalizedCalendar& source,
                                                         const ical::NormalizedCalendar& destination,
                                                         std::span<const std::string> account_addresses) {
    // Organizers are dropped from a copy, since the destination is const; the recurrence check
    // below still reads the untouched destination.
    std::vector<ical::NormalizedEvent> copies = destination.events;
    if (auto dropped = drop_owner_organizers(source, copies, account_addresses); !dropped)
        return std::unexpected(std::move(dropped.error()));
    auto source_lines = ical::check_transferable_recurrence(source);
    if (!source_lines) return std::unexpected(contracts::core_error_from_provider(source_lines.error()));
    auto destination_lines = ical::check_transferable_recurrence(destination);
    if (!destination_lines) return std::unexpected(contracts::core_error_from_provider(destination_lines.error()));
    // The result is held back rather than returned at once, so an error from building the detail
    // records is reported ahead of a plain mismatch.
    const bool contained = contains_lines(*source_lines, std::move(*destination_lines));
    auto source_texts = canonical_texts(source.events);
    if (!source_texts) return std::unexpected(std::move(source_texts.error()));
    auto destination_texts = canonical_texts(copies);
    if (!destination_texts) return std::unexpected(std::move(destination_texts.error()));
    // found_again tries its conference line merge only on this particular text and passes other
    // errors on unchanged, so a mismatch must keep its own message, distinct from content that
    // cannot be compared.
    if (!contained || *source_texts != *destination_texts)
        return std::unexpected(contracts::protocol_core_error(texts::kDestinationLostDetails));
    return {};
}

}  // namespace quillpost::core
