/*
 * Turns the difference between the old and new text of a recurring event into Exchange calls on
 * single occurrences: one delete for each added EXDATE, one update for each override that is new
 * or changed. Exchange addresses an occurrence by its position in the series, so the new text is
 * first stripped of overrides and EXDATEs, normalized once and then expanded for each occurrence
 * to find that position. ews_check_occurrence_changes is the separate test for changes that cannot
 * be written this way; ews_write_occurrences does not call it. No state is kept between calls, and
 * the first error ends the work, leaving calls already made in place.
 */
#include "occurrences.hpp"

#include <algorithm>

#include "calendar_item_xml.hpp"
#include "item_readers.hpp"
#include "items.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;

constexpr std::uint16_t kMaxExpansion = 65535;

// Gives an empty list both for a master without a recurrence and for one whose metadata is an
// error. A caller that has to tell these apart must test the metadata first, as
// ews_write_occurrences does.
std::vector<ical::Instant> exdates_of(const ical::NormalizedEvent& master) {
    if (!master.metadata || !master.metadata->recurrence) return {};
    return master.metadata->recurrence->exdates;
}

// The first event whose recurrence instant equals `at`, or null. A master has no recurrence
// instant and so never matches. The pointer leads into `events` and lives no longer than that
// vector's elements.
const ical::NormalizedEvent* override_at(const std::vector<ical::NormalizedEvent>& events, const ical::Instant& at) {
    for (const auto& event : events)
        if (event.recurrence_instant && *event.recurrence_instant == at) return &event;
    return nullptr;
}

}  // namespace

// Copies lines outside VEVENT blocks straight to the output and holds back each block until its
// END:VEVENT, because a RECURRENCE-ID may stand on any line of the block and decides whether the
// whole of it is dropped. The held lines are views into `text`, so nothing is copied before that
// decision.
std::string ews_series_without_exceptions(std::string_view text) {
    std::string out;
    std::vector<std::string_view> block;
    bool in_block = false;
    auto flush = [&] {
        const bool exception = std::any_of(block.begin(), block.end(), [](std::string_view line) {
            // A prefix test, since parameters may follow the name, as in RECURRENCE-ID;TZID=...
            return line.size() >= 13 && line.starts_with("RECURRENCE-ID");
        });
        if (exception) return;
        bool skipping = false;
        for (auto line : block) {
            // Skipping lasts from an EXDATE line to the next line that does not begin with a space
            // or tab. With "EXDATE:20240108T090000Z," followed by " 20240115T090000Z" and
            // "SUMMARY:x", the first two lines go and the third clears the flag and is kept.
            if (line.starts_with("EXDATE")) {
                skipping = true;
                continue;
            }
            if (skipping && (line.starts_with(' ') || line.starts_with('\t'))) continue;
            skipping = false;
            out.append(line);
            out += "\r\n";
        }
    };
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A last line without a line feed sets `start` to the text's size, which ends the loop
        // after that line has been handled.
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!in_block) {
            if (line == "BEGIN:VEVENT") {
                in_block = true;
                block.assign({line});
                continue;
            }
            out.append(line);
            out += "\r\n";
            continue;
        }
        block.push_back(line);
        if (line == "END:VEVENT") {
            in_block = false;
            flush();
        }
    }
    return out;
}

// Compares the plain fields first, so a difference there answers false even when the metadata of
// either event is an error. Only when they all agree is the metadata needed, and then an error in
// it is returned instead of a guess.
std::expected<bool, ProviderError> ews_exception_unchanged(const ical::NormalizedEvent& updated,
                                                           const ical::NormalizedEvent& old) {
    if (updated.title != old.title || updated.description != old.description || updated.location != old.location ||
        updated.start != old.start || updated.end != old.end || updated.all_day != old.all_day || updated.tz != old.tz)
        return false;
    if (!updated.metadata) return std::unexpected(updated.metadata.error());
    if (!old.metadata) return std::unexpected(old.metadata.error());
    const auto& a = *updated.metadata;
    const auto& b = *old.metadata;
    return a.status == b.status && a.transparency == b.transparency && a.reminders == b.reminders &&
           a.attendees == b.attendees;
}

// Pairs overrides by recurrence instant, not by place in the list, so reordering alone changes
// nothing. The returned pointers lead into `updated`, which must outlive them, and each one has a
// recurrence instant that callers may dereference.
std::expected<std::vector<const ical::NormalizedEvent*>, ProviderError> ews_changed_exceptions(
    const std::vector<ical::NormalizedEvent>& updated, const std::vector<ical::NormalizedEvent>& old) {
    std::vector<const ical::NormalizedEvent*> out;
    for (const auto& event : updated) {
        if (!event.recurrence_instant) continue;
        const auto* before = override_at(old, *event.recurrence_instant);
        if (!before) {
            out.push_back(&event);
            continue;
        }
        auto same = ews_exception_unchanged(event, *before);
        if (!same) return std::unexpected(same.error());
        if (!*same) out.push_back(&event);
    }
    return out;
}

// Compares in one direction only, from old to new: additions pass, losses are refused. If the old
// text has EXDATEs for 8 and 15 January and the new one only for 15 January, 8 January is not
// found and the change is unsupported. Without a master on both sides there is no series to
// compare and the result is success.
std::expected<void, ProviderError> ews_check_occurrence_changes(const ical::NormalizedCalendar& updated,
                                                                const ical::NormalizedCalendar& old) {
    const auto* new_master = ews_master_event(updated);
    const auto* old_master = ews_master_event(old);
    if (!new_master || !old_master) return {};
    const auto now = exdates_of(*new_master);
    for (const auto& exdate : exdates_of(*old_master))
        if (std::find(now.begin(), now.end(), exdate) == now.end())
            return std::unexpected(contracts::unsupported(texts::kRestoreOccurrence));
    for (const auto& event : old.events)
        if (event.recurrence_instant && !override_at(updated.events, *event.recurrence_instant))
            return std::unexpected(contracts::unsupported(texts::kRestoreOccurrence));
    return {};
}

// `series` must be the text without EXDATEs and overrides. For a weekly event from 1 January, 15
// January is found at i = 2 and gets index 3; were 8 January left out as deleted, it would get
// index 2 and name another occurrence.
std::expected<contracts::RemoteRef, ProviderError> ews_get_occurrence_items(
    contracts::LocalId account, const EwsConnection& connection, const ical::NormalizedCalendar& series,
    const contracts::RemoteRef& master, const ical::Instant& recurrence_id, const contracts::CancelToken& cancel) {
    if (series.events.empty()) return std::unexpected(protocol_error(texts::kMissingRecurringMaster));
    // One second past the wanted instant, so that the expansion reaches it whether or not its end
    // counts as part of the range.
    const auto end = ical::Instant::from_unix(recurrence_id.unix_seconds() + 1, recurrence_id.nanosecond());
    auto expanded = ical::expand_recurrence(series, series.events.front().start, end, kMaxExpansion);
    if (!expanded) return std::unexpected(expanded.error());
    // Indexes start at 1, which leaves 0 to mean that the rule has no instance at this instant.
    std::size_t index = 0;
    for (std::size_t i = 0; i < expanded->size(); ++i)
        if ((*expanded)[i].recurrence_instant == recurrence_id) {
            index = i + 1;
            break;
        }
    if (index == 0) return std::unexpected(protocol_error(texts::kNotAnOccurrence));
    const std::string body =
        "<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape><m:ItemIds>"
        "<t:OccurrenceItemId RecurringMasterId=\"" +
        xml_escape(master.remote_id) + "\" InstanceIndex=\"" + std::to_string(index) + "\"/></m:ItemIds></m:GetItem>";
    auto message = ews_call(connection.transport, "GetItem", body, cancel);
    if (!message) return std::unexpected(message.error());
    return single_response_item(account, *message);
}

std::expected<void, ProviderError> ews_write_occurrences(contracts::LocalId account, const EwsConnection& connection,
                                                         const contracts::RemoteRef& master,
                                                         const ical::NormalizedCalendar& updated,
                                                         const ical::NormalizedCalendar& old, bool send,
                                                         const contracts::CancelToken& cancel) {
    const auto* new_master = ews_master_event(updated);
    if (!new_master) return std::unexpected(protocol_error(texts::kMissingRecurringMaster));
    const auto* old_master = ews_master_event(old);
    if (!old_master) return std::unexpected(protocol_error(texts::kMissingOldRecurringMaster));
    // exdates_of would turn unreadable metadata into an empty list, and every EXDATE of the other
    // side would then look added or be missed, so both masters are tested before any comparison.
    if (!old_master->metadata) return std::unexpected(old_master->metadata.error());
    if (!new_master->metadata) return std::unexpected(new_master->metadata.error());
    auto changed = ews_changed_exceptions(updated.events, old.events);
    if (!changed) return std::unexpected(changed.error());
    std::vector<ical::Instant> added;
    const auto before = exdates_of(*old_master);
    for (const auto& exdate : exdates_of(*new_master))
        if (std::find(before.begin(), before.end(), exdate) == before.end()) added.push_back(exdate);
    // Nothing to delete or update, so neither the parsing below nor any request is made.
    if (added.empty() && changed->empty()) return {};

    // Built from the new text, as the master on the server already has the new rule by now, and
    // positions have to be counted by that rule.
    auto series = ical::normalize_event_ical(ews_series_without_exceptions(updated.source), ical::Zone::utc());
    if (!series) return std::unexpected(series.error());
    for (const auto& exdate : added) {
        auto occurrence = ews_get_occurrence_items(account, connection, *series, master, exdate, cancel);
        if (!occurrence) return std::unexpected(occurrence.error());
        auto deleted = ews_delete_item(account, connection.transport, "CalendarItem", *occurrence, send, cancel);
        if (!deleted) return std::unexpected(deleted.error());
    }
    for (const auto* exception : *changed) {
        auto occurrence =
            ews_get_occurrence_items(account, connection, *series, master, *exception->recurrence_instant, cancel);
        if (!occurrence) return std::unexpected(occurrence.error());
        // The occurrence on the server shows the old override if there was one, and otherwise what
        // it inherits from the master, already updated. That is the state the new override is set
        // against.
        const auto* base = override_at(old.events, *exception->recurrence_instant);
        ical::NormalizedEvent override_copy = *exception;
        ical::NormalizedEvent base_copy = base ? *base : *new_master;
        // Recurrence belongs to the master, so it is cleared on both sides before the fields of a
        // single occurrence are built. This works on copies because the events themselves are
        // const and still needed.
        for (auto* copy : {&override_copy, &base_copy})
            if (copy->metadata) copy->metadata->recurrence.reset();
        auto fields = ews_calendar_item_fields(override_copy, base_copy);
        if (!fields) return std::unexpected(fields.error());
        auto written = ews_update_item(connection.transport, *occurrence, *fields, send, cancel);
        if (!written) return std::unexpected(written.error());
    }
    return {};
}

}  // namespace quillpost::ews
