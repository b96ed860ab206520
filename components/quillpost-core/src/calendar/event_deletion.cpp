/*
 * Deletes a whole event or a single occurrence of a series. The first is one store call; the
 * second is really an edit, in which the content is loaded, rewritten without the occurrence and
 * saved over the same event. Both paths carry the revision the caller last saw, so that a deletion
 * is tied to the content it was decided on.
 */
#include <utility>

#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

[[nodiscard]] std::expected<void, CoreError> delete_stored(store::Store& store, const contracts::Clock& clock,
                                                           LocalId id, const contracts::Fingerprint& expected_revision,
                                                           const std::optional<std::string>& recurrence_id,
                                                           bool notify) {
    // Without a recurrence id the revision goes along to the store, as no record is read here to
    // compare it with.
    if (!recurrence_id) return to_core(store::calendar::delete_event(store, id, expected_revision, true, notify));

    auto record = to_core(store::calendar::get_event_record(store, id));
    if (!record) return std::unexpected(std::move(record.error()));
    // The address of the stored content serves as the revision. If the event was edited since the
    // caller read it, the two differ and nothing is changed.
    if (record->ical_blob_ref != expected_revision) {
        return std::unexpected(new_core_error("Conflict", store::texts::kEventChangedBeforeDelete, false));
    }
    auto parsed = calendar::load_event_ical(store, *record);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The time comes from the core's clock rather than from the system directly, so whoever
    // supplies the clock controls it.
    auto text = ical::delete_occurrence_ical(*parsed, *recurrence_id, contracts::DateTime::from_sys(clock.now()));
    if (!text) return std::unexpected(contracts::core_error_from_provider(std::move(text.error())));

    // The row keeps the stored summary: the series is the same, only its content lost one occurrence.
    store::calendar::EventSnapshot snapshot;
    // The snapshot is filled from the record and not from the rewritten text, so each field must
    // be copied here; one left out would be saved with its default value.
    snapshot.uid = record->uid;
    snapshot.title = record->title;
    snapshot.description = record->description;
    snapshot.location = record->location;
    snapshot.start = record->start;
    snapshot.end = record->end;
    snapshot.all_day = record->all_day;
    snapshot.tz = record->tz;
    // An event without recurrence data has no rule to copy, so the field stays empty.
    snapshot.rrule = record->recurrence ? record->recurrence->rrule : std::nullopt;
    snapshot.recurrence_id = record->recurrence_id;
    // Saving against the same id and expected revision updates the existing event instead of
    // adding one.
    auto saved = to_core(store::calendar::save_event(
        store, record->calendar_id, store::calendar::EventBase{id, expected_revision}, snapshot, *text, true, notify));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return {};
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> delete_event_or_occurrence(const Core& core, LocalId id,
                                                                         contracts::Fingerprint expected_revision,
                                                                         std::optional<std::string> recurrence_id,
                                                                         bool notify) {
    // The clock is captured by reference, so the core that owns the timers must outlive the task;
    // the other values are held by the callback itself.
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage(
        [&clock, id, expected_revision, recurrence_id = std::move(recurrence_id), notify](store::Store& store) {
            return delete_stored(store, clock, id, expected_revision, recurrence_id, notify);
        });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
