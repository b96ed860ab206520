#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/sync/calendar_steps.hpp"
#include "inbound/inbound_collections.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteCalendar;

namespace {

// A failure that concerns only its calendar: the others are still synchronised.
[[nodiscard]] bool calendar_failure(const ProviderError& error) {
    switch (error.kind()) {
        case ProviderErrorKind::Auth: {
            const auto* auth = error.get_if<ProviderError::Auth>();
            return auth != nullptr && auth->reason == contracts::AuthReason::PermissionDenied;
        }
        case ProviderErrorKind::Network:
        case ProviderErrorKind::Throttled:
            return false;
        default:
            return true;
    }
}

[[nodiscard]] SyncError limits_exceeded() {
    return SyncError(ProviderError(ProviderError::Protocol{store::texts::kCalendarSyncLimits}));
}

rt::Awaitable<SyncResult<contracts::ResourceDelta>> fetch_events(const RoundContext& round, RemoteCalendar calendar,
                                                                 std::optional<std::string> token,
                                                                 contracts::DateRange window) {
    auto call = [provider = round.provider, remote = std::move(calendar.remote), token = std::move(token),
                 window](const contracts::CancelToken& cancel) {
        return provider->calendar()->sync_events(remote, token, window, cancel);
    };
    co_return co_await call_provider<contracts::ResourceDelta>(round.calls, std::move(call));
}

// What the steps of one calendar's synchronisation in this round brought so far: a provider may hand a large
// calendar over in several steps, each stored as it comes, so that an interruption loses at most one step.
struct CalendarRun {
    // The run began without a checkpoint: its last step completes a listing of the whole calendar, after which
    // stored events that no step named are gone.
    bool from_scratch = false;
    std::vector<std::string> named;  // the remote ids earlier steps of such a run brought or left out
    bool more = false;               // the last step was not the run's last
    bool started = false;
};

// One step of a calendar's changes, checked and ready for the store; `skipped` receives the resources the provider
// left out.
rt::Awaitable<SyncResult<store::calendar::RemoteCalendarChange>> sync_calendar_events(
    const RoundContext& round, RemoteCalendar calendar, std::optional<std::string> stored_token,
    contracts::DateRange window, CalendarRun& run, std::vector<contracts::SkippedResource>& skipped) {
    auto first = fetch_events(round, calendar, stored_token, window);
    auto changes = co_await std::move(first);
    bool full = !stored_token;
    if (!changes && stored_token && changes.error().is_provider(ProviderErrorKind::Conflict)) {
        auto again = fetch_events(round, calendar, std::nullopt, window);
        changes = co_await std::move(again);
        full = true;
    }
    if (!changes) co_return std::unexpected(std::move(changes.error()));
    if (full || !run.started) {
        run.from_scratch = full;
        run.named.clear();
    }
    run.started = true;
    run.more = changes->more;
    const bool complete = run.from_scratch && !changes->more;
    // What the server still lists but could not hand over stays as stored, even through a complete listing.
    std::vector<std::string> kept;
    kept.reserve(changes->skipped.size());
    for (const auto& resource : changes->skipped) kept.push_back(resource.remote_id);
    skipped = std::move(changes->skipped);

    auto resources = std::make_shared<std::vector<contracts::ResourceChange>>(std::move(changes->created));
    resources->insert(resources->end(), std::make_move_iterator(changes->updated.begin()),
                      std::make_move_iterator(changes->updated.end()));
    if (resources->size() > kCalendarResourceLimit) co_return std::unexpected(limits_exceeded());
    std::uint64_t bytes = 0;
    for (const auto& resource : *resources) {
        if (resource.body.size() > kCalendarBytesLimit - bytes) co_return std::unexpected(limits_exceeded());
        bytes += resource.body.size();
    }
    if (run.from_scratch) {
        for (const auto& resource : *resources) run.named.push_back(resource.remote.remote_id);
        run.named.insert(run.named.end(), kept.begin(), kept.end());
        if (complete) kept = run.named;
    }
    auto check = [resources] { return check_remote_calendar_resources(*resources); };
    auto prepared = co_await rt::run_blocking(round.calls.pool, std::move(check));
    if (!prepared) co_return std::unexpected(SyncError(SyncError::WorkerStopped{}));
    if (!*prepared) co_return std::unexpected(std::move(prepared->error()));

    store::calendar::RemoteCalendarChange delta{.calendar = std::move(calendar),
                                                .events = std::move(**prepared),
                                                .removed = std::move(changes->removed),
                                                .kept = std::move(kept),
                                                .sync_token = std::move(changes->checkpoint),
                                                .previous_sync_token = std::move(stored_token),
                                                .complete = complete};
    co_return delta;
}

}  // namespace

contracts::DateRange calendar_window(std::chrono::system_clock::time_point now) {
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
    const std::chrono::year first = today.year() - std::chrono::years{5};
    const std::chrono::year last = today.year() + std::chrono::years{6};
    const std::chrono::sys_days start{first / std::chrono::January / 1};
    const std::chrono::sys_days end{last / std::chrono::January / 1};
    const auto unix = [](std::chrono::sys_days day) {
        return contracts::DateTime::from_unix(
            std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count());
    };
    return contracts::DateRange{unix(start), unix(end)};
}

rt::Awaitable<SyncResult<void>> sync_account_calendars(RoundContext& round) {
    auto provider = round.provider;
    auto ask = [provider](const contracts::CancelToken& cancel) { return provider->capabilities(cancel); };
    auto capabilities = co_await call_provider<contracts::CapabilitySet>(round.calls, std::move(ask));
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    if (!capabilities->calendar || provider->calendar() == nullptr) co_return SyncResult<void>{};

    // The outbound lock is held only while the stored calendars are read.
    std::vector<contracts::Calendar> stored;
    {
        auto open = open_calendar_outbound(round.worker, round.account_id);
        auto opened = co_await std::move(open);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        stored = std::move(opened->second);
    }

    const auto window = calendar_window(round.calls.timers->clock().now());
    auto list = [provider](const contracts::CancelToken& cancel) {
        return provider->calendar()->list_calendars(cancel);
    };
    auto calendars = co_await call_provider<std::vector<RemoteCalendar>>(round.calls, std::move(list));
    if (!calendars) co_return std::unexpected(std::move(calendars.error()));
    auto catalog = apply_calendar_catalog_step(round.worker, round.account_id, *calendars);
    if (auto ok = co_await std::move(catalog); !ok) co_return std::unexpected(std::move(ok.error()));

    std::optional<SyncError::Labeled> first_failure;
    for (const auto& calendar : *calendars) {
        std::optional<std::string> token;
        for (const auto& record : stored) {
            if (record.remote.remote_id == calendar.remote.remote_id) {
                token = record.sync_token;
                break;
            }
        }
        // Each step is stored before the next is asked for; a provider gives at least one resource a step, so a
        // calendar within the resource limit takes no more steps than it has resources. The next step is fetched
        // while this one is stored: it continues from this step's checkpoint, which the store takes only once this
        // step is in, and it is dropped unstored when this one fails.
        CalendarRun run;
        std::vector<contracts::SkippedResource> skipped;
        auto first = sync_calendar_events(round, calendar, token, window, run, skipped);
        auto delta = co_await std::move(first);
        for (std::size_t step = 0;; ++step) {
            if (!delta) {
                const auto* error = delta.error().provider();
                if (error == nullptr || !calendar_failure(*error)) co_return std::unexpected(std::move(delta.error()));
                if (!first_failure) first_failure = SyncError::Labeled{calendar.name, *error};
                break;
            }
            token = delta->sync_token;
            const std::vector<contracts::SkippedResource> stored_skipped = std::move(skipped);
            skipped.clear();
            const bool next_step = run.more && step < kCalendarResourceLimit;
            auto apply = apply_calendar_delta_step(round.worker, round.account_id, std::move(*delta));
            SyncResult<void> applied;
            if (next_step) {
                auto next = sync_calendar_events(round, calendar, token, window, run, skipped);
                auto both = rt::both_of(std::move(apply), std::move(next));
                auto [step_applied, fetched] = co_await std::move(both);
                applied = std::move(step_applied);
                delta = std::move(fetched);
            } else {
                applied = co_await std::move(apply);
            }
            if (!applied) co_return std::unexpected(std::move(applied.error()));
            // The rest of the calendar is in; each resource the server serves badly is a warning that names it.
            for (const auto& resource : stored_skipped)
                round.state.left_out.push_back(left_out_warning(texts::kLabelCalendar, calendar.name, resource,
                                                                texts::kAppointmentExceedsLimit));
            if (!next_step) break;
        }
    }
    if (first_failure) co_return std::unexpected(SyncError(std::move(*first_failure)));
    co_return SyncResult<void>{};
}

}  // namespace quillpost::sync
