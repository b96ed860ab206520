// Queueing a calendar transfer: every appointment's stored resource and every account involved is checked before
// the store creates the job, its plan and its items in one transaction; then the accounts and the job's worker are
// woken.

#include <algorithm>
#include <string_view>

#include "core/store_results.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/calendar_transfers.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/transfer.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::LocalId;

namespace {

bool takes_part_in_transfers(const contracts::Account& account) {
    switch (account.kind) {
        case AccountKind::Ruzuvir:
        case AccountKind::ExchangeEws:
        case AccountKind::CalDav:
        case AccountKind::Local:
            return account.capabilities.calendar;
        default:
            return false;
    }
}

// The appointment's resource can be carried over unchanged: within the limit, UTF-8, an event resource whose
// every component carries the stored UID, with no recurrence that cannot be transferred, and one the verification
// of its copy can read. Only one resource is held at a time.
[[nodiscard]] std::expected<void, CoreError> check_resource(store::Store& store, LocalId id) {
    auto event = to_core(store::calendar::get_event_record(store, id));
    if (!event) return std::unexpected(std::move(event.error()));
    auto bytes = to_core(store::read_blob_limited(store, event->ical_blob_ref, kCalendarTransferLimit));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!contracts::text::is_valid_utf8(text))
        return std::unexpected(contracts::protocol_core_error(texts::kCalendarNotUtf8));
    auto calendar = read_calendar_resource(text);
    if (!calendar) return std::unexpected(std::move(calendar.error()));
    for (const ical::NormalizedEvent& component : calendar->events) {
        if (component.uid != event->uid)
            return std::unexpected(contracts::protocol_core_error(texts::kStoredAppointmentUidDiffers));
    }
    auto lines = ical::check_transferable_recurrence(*calendar);
    if (!lines) return std::unexpected(contracts::core_error_from_provider(lines.error()));
    // The copy is verified by this same comparison: an appointment it cannot hold against itself (an attendee kind
    // the event model has no place for) would be imported and then stop unverified at the destination.
    if (auto verifiable = check_appointment_details(*calendar, *calendar, {}); !verifiable) return verifiable;
    return {};
}

[[nodiscard]] std::expected<void, CoreError> check_account(const std::vector<contracts::Account>& accounts,
                                                           LocalId id) {
    auto found = std::ranges::find_if(accounts, [&](const contracts::Account& a) { return a.id == id; });
    if (found == accounts.end()) return std::unexpected(not_found_core_error());
    if (!takes_part_in_transfers(*found)) return std::unexpected(unsupported_core_error(texts::kCalendarImportExport));
    return {};
}

// Reads only until the final call; a refusal leaves no job, item or content reference behind.
[[nodiscard]] std::expected<contracts::Job, CoreError> stage_calendar_transfer(store::Store& store,
                                                                               const std::vector<LocalId>& ids,
                                                                               LocalId target_calendar, bool move) {
    auto calendars = to_core(store::calendar::list_calendar_records(store));
    if (!calendars) return std::unexpected(std::move(calendars.error()));
    auto target =
        std::ranges::find_if(*calendars, [&](const auto& entry) { return entry.first.id == target_calendar; });
    if (target == calendars->end()) return std::unexpected(not_found_core_error());
    for (LocalId id : ids) {
        if (auto checked = check_resource(store, id); !checked) return std::unexpected(std::move(checked.error()));
    }
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::vector<LocalId> involved;
    for (LocalId id : ids) {
        auto event = to_core(store::calendar::get_event_record(store, id));
        if (!event) return std::unexpected(std::move(event.error()));
        involved.push_back(event->remote.account_id);
    }
    involved.push_back(target->first.account_id);
    for (LocalId account : involved) {
        if (auto checked = check_account(*accounts, account); !checked)
            return std::unexpected(std::move(checked.error()));
    }
    return to_core(store::create_event_transfer(store, ids, target->first, move));
}

}  // namespace

rt::Awaitable<std::expected<contracts::Job, CoreError>> queue_calendar_transfer(Core core, std::vector<LocalId> ids,
                                                                                LocalId target_calendar, bool move) {
    if (ids.empty() || ids.size() > kMaxTransferAppointments)
        co_return std::unexpected(contracts::protocol_core_error(store::texts::kAppointmentSelectionSize));
    auto stage = core.run_storage([ids = std::move(ids), target_calendar, move](store::Store& store) {
        return stage_calendar_transfer(store, ids, target_calendar, move);
    });
    auto job = co_await std::move(stage);
    if (!job) co_return std::unexpected(std::move(job.error()));
    // The job runs whether or not a wake-up succeeds: its run waits for the accounts' live sessions.
    auto wake = request_sync_for_job_accounts(core, *job);
    co_await std::move(wake);
    core.ensure_job_worker(job->id);
    co_return std::move(*job);
}

}  // namespace quillpost::core
