#pragma once
// Reading, saving and deleting appointments of any calendar on behalf of the user. Each write is one transaction;
// a change to a calendar of a server account is queued for the server in the same transaction.

#include <expected>
#include <optional>
#include <string_view>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::calendar {

// The event an update starts from, with the revision (its body address) the editor loaded.
struct EventBase {
    contracts::LocalId id;
    contracts::Fingerprint revision;
};

[[nodiscard]] std::expected<contracts::Event, StoreError> get_event_record(Store& store, contracts::LocalId id);

// Creates (without `base`) or updates the event, and returns it as stored. A creation retried with the same UID
// and body returns the event of the first attempt; one made under a reservation (import_event_with_uid) binds the
// reservation to its event.
[[nodiscard]] std::expected<contracts::Event, StoreError> save_event(Store& store, contracts::LocalId calendar_id,
                                                                     const std::optional<EventBase>& base,
                                                                     const EventSnapshot& snapshot,
                                                                     std::string_view body, bool allow_server_calendars,
                                                                     bool send_scheduling_messages);

// Removes a local account's event at once; a server account's event stays until the server confirms the queued
// deletion.
[[nodiscard]] std::expected<void, StoreError> delete_event(
    Store& store, contracts::LocalId id, const std::optional<contracts::Fingerprint>& expected_revision,
    bool allow_server_calendars, bool send_cancellations);

// Reserves the UID of an appointment about to be created in the calendar and returns the stamp to write into its
// body: now, to the whole second, at the first call; the same stamp at every retry. Invalid "Invalid event UID"
// for an empty UID, one over 1024 bytes or one with a control character; Conflict when an event of the calendar
// already has the UID without a reservation, or when the reservation's event has been removed.
[[nodiscard]] std::expected<contracts::DateTime, StoreError> import_event_with_uid(Store& store,
                                                                                   contracts::LocalId calendar_id,
                                                                                   std::string_view uid,
                                                                                   const contracts::Clock& clock);

}  // namespace quillpost::store::calendar
