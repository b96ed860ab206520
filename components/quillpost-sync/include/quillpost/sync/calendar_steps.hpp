#pragma once
// The storage steps of an account's calendar replay: opening the account's outbound session with its stored
// calendars, applying the server's calendar list or the changes of one server calendar, and checking the
// iCalendar resources a server returned before they are applied. The store steps run in the storage-step frame;
// the check makes no store call. Brings in Boost.Asio.

#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Busy at once when another worker holds the account's outbound lock. The session is given up again when the
// calendars cannot be read.
contracts::runtime::Awaitable<SyncResult<WithSession<std::vector<contracts::Calendar>>>> open_calendar_outbound(
    const store::StorageWorker& worker, contracts::LocalId account);

// The account's calendars as the server lists them; the changes of single calendars are applied one by one.
contracts::runtime::Awaitable<SyncResult<void>> apply_calendar_catalog_step(
    const store::StorageWorker& worker, contracts::LocalId account, std::vector<contracts::RemoteCalendar> catalog);
contracts::runtime::Awaitable<SyncResult<void>> apply_calendar_delta_step(const store::StorageWorker& worker,
                                                                          contracts::LocalId account,
                                                                          store::calendar::RemoteCalendarChange delta);

// The resources in input order, each with its master's row fields, or the first refusal: a resource that does
// not parse, a component under another UID (compared byte for byte), no master component, or a master whose
// details cannot be read.
[[nodiscard]] SyncResult<std::vector<store::calendar::RemoteEventResource>> check_remote_calendar_resources(
    const std::vector<contracts::ResourceChange>& resources);

}  // namespace quillpost::sync
