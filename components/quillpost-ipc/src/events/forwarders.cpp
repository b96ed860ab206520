/*
 * Turns the core's store changes and the sync statuses into hub events, with one spawned coroutine
 * for each stream. The change loop first replays stored send results, then maps each change to job
 * progress, send results or a plain store change; the status loop starts from a snapshot and then
 * relays what it receives. When a stream cannot give every event, its loop emits the present state
 * again. A failed emit is ignored throughout, so one bad delivery ends neither loop.
 */
#include "quillpost/ipc/forwarders.hpp"

#include <cmath>
#include <tuple>
#include <variant>

#include "quillpost/contracts/support/store_change.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/sync_statuses.hpp"

namespace quillpost::ipc {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

SendResult send_result_of(const auto& row) {
    SendResult result{row.draft_id, row.ok, std::nullopt};
    // An error travels in three forms: English words, the identifier of its text, and that text's
    // values. Without an error all three stay unset.
    if (row.error) {
        result.error = row.error->english();
        result.error_text = row.error->id();
        result.error_args = contracts::text_args(*row.error);
    }
    return result;
}

JobProgressEvent job_progress_of(const contracts::Job& job) {
    return JobProgressEvent{job.id, job.state, job.progress};
}

// The hub and the core are taken by value so that the coroutine frame keeps its own copies while
// it is suspended.
rt::Awaitable<void> emit_job_progress(std::shared_ptr<EventHub> hub, core::Core core, LocalId job_id) {
    auto read = core::get_job_summary(core, job_id);
    auto job = co_await std::move(read);
    if (job) std::ignore = emit(*hub, job_progress_of(*job));
}

rt::Awaitable<void> emit_send_result(std::shared_ptr<EventHub> hub, core::Core core, LocalId operation_id) {
    auto read = core::get_send_result(core, operation_id);
    auto row = co_await std::move(read);
    // Two things are tested: that the read succeeded, and that it found a result for this
    // operation. Otherwise no event goes out.
    if (row && *row) std::ignore = emit(*hub, send_result_of(**row));
}

rt::Awaitable<void> forward_one_change(std::shared_ptr<EventHub> hub, core::Core core, contracts::StoreChange change) {
    if (change.kind == contracts::ChangeKind::Jobs) {
        // Each read is awaited before the next begins, so the events leave in the order of
        // change.ids.
        for (LocalId id : change.ids) {
            auto step = emit_job_progress(hub, core, id);
            co_await std::move(step);
        }
    } else if (change.kind == contracts::ChangeKind::Submissions) {
        for (LocalId id : change.ids) {
            auto step = emit_send_result(hub, core, id);
            co_await std::move(step);
        }
    } else {
        std::ignore = emit(*hub, contracts::store_changed_from(std::move(change)));
    }
}

rt::Awaitable<void> resynchronise(std::shared_ptr<EventHub> hub, core::Core core) {
    auto replay = emit_send_results(hub, core);
    co_await std::move(replay);
    for (std::string_view scope : kResynchronisedScopes) {
        // Only the scope is filled in; no account or item is named, because what changed is
        // unknown here.
        std::ignore = emit(*hub, contracts::StoreChanged{std::string(scope), std::nullopt, std::nullopt, std::nullopt});
    }
    auto listing = core::list_job_summaries(core);
    auto jobs = co_await std::move(listing);
    // A failed listing ends only the job part; the send results and scopes have already gone out.
    if (!jobs) co_return;
    for (const auto& job : *jobs) std::ignore = emit(*hub, job_progress_of(job));
}

rt::Awaitable<void> emit_snapshot(std::shared_ptr<EventHub> hub, SyncStatusFeed feed) {
    if (!feed.snapshot) co_return;
    auto taking = feed.snapshot();
    auto statuses = co_await std::move(taking);
    if (!statuses) co_return;
    for (const auto& status : *statuses) emit_sync_status_event(*hub, status);
}

}  // namespace

rt::Awaitable<void> emit_send_results(std::shared_ptr<EventHub> hub, core::Core core) {
    std::int64_t cursor = core.first_pending_send();
    for (;;) {
        auto read = core::page_send_results(core, cursor, kSendResultPage);
        auto page = co_await std::move(read);
        // A failed read ends the replay just as the last, empty page does.
        if (!page || page->empty()) co_return;
        for (const auto& row : *page) std::ignore = emit(*hub, send_result_of(row));
        // Continues just past the last row: a page ending at id 41 moves the cursor to 42, so that
        // row is not sent twice. This relies on pages in ascending id order.
        cursor = page->back().id.value() + 1;
    }
}

rt::Awaitable<void> forward_core_change_events(std::shared_ptr<EventHub> hub, core::Core core,
                                               store::ChangeReceiver changes) {
    auto replay = emit_send_results(hub, core);
    co_await std::move(replay);
    for (;;) {
        auto next = core::next_change(changes);
        auto event = co_await std::move(next);
        if (auto* change = std::get_if<contracts::StoreChange>(&event)) {
            auto step = forward_one_change(hub, core, std::move(*change));
            co_await std::move(step);
        } else {
            auto step = resynchronise(hub, core);
            co_await std::move(step);
        }
    }
}

void emit_sync_status_event(EventHub& hub, const sync::SyncStatus& status) {
    SyncStatusEvent event{status.account_id, status.state, status.detail, std::nullopt, status.detail_text,
                          status.detail_args};
    // NaN and the infinities have no form in JSON, so such a progress is left unset.
    if (status.progress && std::isfinite(*status.progress)) event.progress = status.progress;
    std::ignore = emit(hub, event);
    // A status asking for sign-in gives two events, the status itself first.
    if (status.state == "auth_required") std::ignore = emit(hub, AuthRequired{status.account_id});
}

rt::Awaitable<void> forward_sync_status_events(std::shared_ptr<EventHub> hub, SyncStatusFeed feed,
                                               rt::BroadcastReceiver<sync::SyncStatus> statuses) {
    auto first = emit_snapshot(hub, feed);
    co_await std::move(first);
    for (;;) {
        auto next = statuses.recv();
        auto received = co_await std::move(next);
        if (received) {
            emit_sync_status_event(*hub, *received);
        } else if (received.error().lagged) {
            // A lagged receiver has lost statuses; a new snapshot replaces them, and the loop goes
            // on receiving.
            auto again = emit_snapshot(hub, feed);
            co_await std::move(again);
        } else if (received.error().closed) {
            co_return;
        }
    }
}

SyncStatusFeed core_sync_status_feed(const core::Core& core) {
    SyncStatusFeed feed;
    feed.snapshot = [core] { return core::account_status_snapshot(core); };
    // Without a status source subscribe stays empty, and start_event_forwarders then spawns no
    // status task.
    if (core::sync_status_source(core) != nullptr) {
        feed.subscribe = [core] { return core::sync_status_source(core)->subscribe_statuses(); };
    }
    return feed;
}

EventForwarders start_event_forwarders(std::shared_ptr<EventHub> hub, const core::Core& core, SyncStatusFeed feed) {
    EventForwarders forwarders;
    // Subscribing comes before the spawn, so the subscription already exists while the first
    // replay reads the store.
    auto changes = core::subscribe_changes(core);
    forwarders.changes =
        rt::spawn_task(core.runtime().executor, forward_core_change_events(hub, core, std::move(changes)));
    if (feed.subscribe) {
        // The subscription is taken before the snapshot, which the coroutine reads later; a status
        // may then come twice, but a change between the two is not missed. The feed is moved only
        // after this call.
        auto statuses = feed.subscribe();
        forwarders.statuses = rt::spawn_task(core.runtime().executor,
                                             forward_sync_status_events(hub, std::move(feed), std::move(statuses)));
    }
    return forwarders;
}

}  // namespace quillpost::ipc
