/*
 * Runs the calendar part of a synchronisation against the store and checks event resources from
 * the server before they get there. The three step functions wrap their work in a lambda and hand
 * it to run_storage_step, which gives it the open store. They are not coroutines themselves, so
 * the lambdas own what they use: the locals are gone once the awaitable is returned. The resource
 * check touches no store and turns server data into records or a provider error.
 */
#include "quillpost/sync/calendar_steps.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quillpost/ical/event.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;

namespace {

SyncError protocol(contracts::Text text) {
    return SyncError(ProviderError(ProviderError::Protocol{text}));
}
SyncError unsupported(contracts::Text text) {
    return SyncError(ProviderError(ProviderError::Unsupported{text}));
}

[[nodiscard]] SyncResult<void> applied(std::expected<void, store::StoreError> done) {
    if (!done) return std::unexpected(SyncError(std::move(done.error())));
    return {};
}

}  // namespace

// The outbound lock is taken before the calendars are listed, so the list is read while the lock
// is held. Both go back together, and the caller keeps the session for as long as it holds the
// result.
rt::Awaitable<SyncResult<WithSession<std::vector<contracts::Calendar>>>> open_calendar_outbound(
    const store::StorageWorker& worker, LocalId account) {
    auto open = [handle = worker.store(),
                 account](store::Store& store) -> SyncResult<WithSession<std::vector<contracts::Calendar>>> {
        auto locked = store::lock_account_outbound(handle, account);
        if (!locked) return std::unexpected(SyncError(std::move(locked.error())));
        auto calendars = store::calendar::list_account_calendar_records(store, account);
        if (!calendars) return std::unexpected(SyncError(std::move(calendars.error())));  // drops the session
        return WithSession<std::vector<contracts::Calendar>>(std::move(*locked), std::move(*calendars));
    };
    return run_storage_step(worker, std::move(open));
}

rt::Awaitable<SyncResult<void>> apply_calendar_catalog_step(const store::StorageWorker& worker, LocalId account,
                                                            std::vector<contracts::RemoteCalendar> catalog) {
    auto apply = [account, catalog = std::move(catalog)](store::Store& store) {
        // Passes a full catalog and no single changes; apply_calendar_delta_step does the reverse.
        return applied(store::calendar::apply_remote_calendars(store, account, catalog, {}));
    };
    return run_storage_step(worker, std::move(apply));
}

rt::Awaitable<SyncResult<void>> apply_calendar_delta_step(const store::StorageWorker& worker, LocalId account,
                                                          store::calendar::RemoteCalendarChange delta) {
    auto apply = [account, deltas = std::vector{std::move(delta)}](store::Store& store) {
        // nullopt says that no catalog was given, which is different from a catalog with no
        // calendars in it.
        return applied(store::calendar::apply_remote_calendars(store, account, std::nullopt, deltas));
    };
    return run_storage_step(worker, std::move(apply));
}

// All or nothing: the first resource that fails ends the check, and those accepted before it are
// dropped with the vector.
SyncResult<std::vector<store::calendar::RemoteEventResource>> check_remote_calendar_resources(
    const std::vector<contracts::ResourceChange>& resources) {
    std::vector<store::calendar::RemoteEventResource> accepted;
    accepted.reserve(resources.size());
    for (const auto& resource : resources) {
        auto parsed = ical::normalize_event_ical(resource.body, ical::Zone::utc());
        if (!parsed) return std::unexpected(protocol(texts::kUnparsableCalendarResource));
        const auto& events = parsed->events;
        // One resource may hold several events, such as a series and its changed occurrences, and
        // all must carry the resource's uid. With no events this passes, and the search for the
        // master below rejects the resource.
        if (!std::ranges::all_of(events, [&](const auto& event) { return event.uid == resource.uid; })) {
            return std::unexpected(protocol(texts::kCalendarResourceUidMismatch));
        }
        const auto master = std::ranges::find_if(events, [](const auto& event) { return !event.recurrence_id; });
        if (master == events.end()) return std::unexpected(unsupported(texts::kDetachedCalendarResource));
        if (!master->metadata) return std::unexpected(unsupported(texts::kRemoteCalendarMetadata));
        // Taken before the events are moved out of parsed, since master points into that vector.
        auto snapshot = store::calendar::snapshot_of_event(*master);
        // The store takes the details from these events, so that the body is read once on its way in.
        auto read_events = std::make_shared<const std::vector<ical::NormalizedEvent>>(std::move(parsed->events));
        accepted.push_back(store::calendar::RemoteEventResource{.remote = resource.remote,
                                                                .uid = resource.uid,
                                                                .body = std::move(parsed->source),
                                                                .snapshot = std::move(snapshot),
                                                                .read_events = std::move(read_events)});
    }
    return accepted;
}

}  // namespace quillpost::sync
