#pragma once
// A recurring appointment's exceptions as Exchange keeps them: occurrence items of the master, found by their
// position in the series, deleted for an added EXDATE and updated field by field for a new or changed override.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/event.hpp"

namespace quillpost::ews {

// The series text: the resource without its override VEVENTs and without EXDATE lines (their folded continuations
// included), every line ending in CR LF. Expanding it counts every instance of the rule, deleted ones too, which
// is how Exchange numbers occurrences.
[[nodiscard]] std::string ews_series_without_exceptions(std::string_view text);

// Whether an override says the same for Exchange as the old one; the scheduling error of either when unreadable.
[[nodiscard]] std::expected<bool, contracts::ProviderError> ews_exception_unchanged(
    const ical::NormalizedEvent& updated, const ical::NormalizedEvent& old);
// The overrides of `updated` that are new or changed against `old`, in the order of `updated`.
[[nodiscard]] std::expected<std::vector<const ical::NormalizedEvent*>, contracts::ProviderError> ews_changed_exceptions(
    const std::vector<ical::NormalizedEvent>& updated, const std::vector<ical::NormalizedEvent>& old);

// Refuses a change the occurrence step cannot write: an EXDATE the new text no longer has (a deleted occurrence
// brought back), or an override it no longer has (an exception undone).
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_check_occurrence_changes(
    const ical::NormalizedCalendar& updated, const ical::NormalizedCalendar& old);

// The occurrence item of the master at the RECURRENCE-ID, by its 1-based instance index in the series.
[[nodiscard]] std::expected<contracts::RemoteRef, contracts::ProviderError> ews_get_occurrence_items(
    contracts::LocalId account, const EwsConnection& connection, const ical::NormalizedCalendar& series,
    const contracts::RemoteRef& master, const ical::Instant& recurrence_id, const contracts::CancelToken& cancel);

// Deletes the occurrences of added EXDATEs, then updates new and changed overrides, after the master was updated.
[[nodiscard]] std::expected<void, contracts::ProviderError> ews_write_occurrences(
    contracts::LocalId account, const EwsConnection& connection, const contracts::RemoteRef& master,
    const ical::NormalizedCalendar& updated, const ical::NormalizedCalendar& old, bool send,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::ews
