/*
 * Changes a calendar's colour or visibility and deletes events with a sync to follow. The two
 * setters are single store calls wrapped in a storage task, while deletion combines the work of
 * delete_event_or_occurrence with an account lookup and leaves running both to delete_then_sync.
 */
#include <utility>

#include "core/store_results.hpp"
#include "core/user_deletion.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<void, CoreError>> set_calendar_colour(const Core& core, LocalId calendar_id,
                                                                  std::string colour) {
    // The colour is moved into the callback, which then owns the text for as long as the task
    // needs it.
    auto work = core.run_storage([calendar_id, colour = std::move(colour)](store::Store& store) {
        return to_core(store::calendar::set_calendar_colour(store, calendar_id, colour));
    });
    co_return co_await std::move(work);
}

rt::Awaitable<std::expected<void, CoreError>> set_calendar_visibility(const Core& core, LocalId calendar_id,
                                                                      bool visible) {
    auto work = [calendar_id, visible](store::Store& store) {
        return to_core(store::calendar::set_calendar_visibility(store, calendar_id, visible));
    };
    co_return co_await core.run_storage(std::move(work));
}

rt::Awaitable<std::expected<void, CoreError>> delete_event_and_sync(const Core& core, LocalId id,
                                                                    contracts::Fingerprint expected_revision,
                                                                    std::optional<std::string> recurrence_id,
                                                                    bool notify) {
    auto deletion = delete_event_or_occurrence(core, id, expected_revision, std::move(recurrence_id), notify);
    // Finds the account by way of the event's own record, so it gives an answer only while that
    // record can still be read; a failed read is passed on as a store error.
    auto account_of = [id](store::Store& store) -> std::expected<LocalId, store::StoreError> {
        auto event = store::calendar::get_event_record(store, id);
        if (!event) return std::unexpected(std::move(event.error()));
        return event->remote.account_id;
    };
    // The deletion is handed over as a task, and its result is not looked at here.
    co_return co_await delete_then_sync(core, account_of, std::move(deletion));
}

}  // namespace quillpost::core
