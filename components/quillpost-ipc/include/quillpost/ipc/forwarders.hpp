#pragma once
// The two long-lived tasks that carry the back end's change notifications to the page: the change forwarder turns
// the store's change records into "store:changed", "job:progress" and "send:result"; the sync-status forwarder
// turns the sync engine's statuses into "sync:status" and "account:auth_required". Each handles one record at a
// time, so its events leave in the order of its records; a failed read or delivery costs only that event. After a
// lag each resends what the page may have missed. Brings in Boost.Asio.

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/runtime/broadcast.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/store_changes.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/ipc/event_hub.hpp"

namespace quillpost::ipc {

// The page's scopes, announced with null account, folder and ids after the change forwarder lagged: every kind of
// data may have changed meanwhile.
inline constexpr std::array<std::string_view, 9> kResynchronisedScopes{
    "folders", "messages", "events", "contacts", "settings", "tasks", "notes", "accounts", "profiles"};
// Send results read per storage step.
inline constexpr std::uint32_t kSendResultPage = 128;

// Every finished send from the Core's start cursor on, in pages, as "send:result". A failed read ends it quietly.
[[nodiscard]] contracts::runtime::Awaitable<void> emit_send_results(std::shared_ptr<EventHub> hub, core::Core core);

// Runs until its task is aborted.
[[nodiscard]] contracts::runtime::Awaitable<void> forward_core_change_events(std::shared_ptr<EventHub> hub,
                                                                             core::Core core,
                                                                             store::ChangeReceiver changes);

// "sync:status", and "account:auth_required" after it for the state "auth_required" (exactly so spelled).
void emit_sync_status_event(EventHub& hub, const sync::SyncStatus& status);

// Where the sync-status forwarder reads: every account's current status (the first thing sent, and again after a
// lag) and the statuses published from now on.
struct SyncStatusFeed {
    std::function<contracts::runtime::Awaitable<std::expected<std::vector<sync::SyncStatus>, contracts::CoreError>>()>
        snapshot;
    std::function<contracts::runtime::BroadcastReceiver<sync::SyncStatus>()> subscribe;
};

// Runs until the status channel closes or its task is aborted.
[[nodiscard]] contracts::runtime::Awaitable<void> forward_sync_status_events(
    std::shared_ptr<EventHub> hub, SyncStatusFeed feed,
    contracts::runtime::BroadcastReceiver<sync::SyncStatus> statuses);

// The Core's own feed: account_status_snapshot, and the registry's statuses when it publishes any (without them
// the feed has no subscription and no sync-status forwarder runs).
[[nodiscard]] SyncStatusFeed core_sync_status_feed(const core::Core& core);

struct EventForwarders {
    contracts::runtime::TaskHandle changes;
    contracts::runtime::TaskHandle statuses;
};

// Subscribes both channels now (so nothing published after this call escapes) and starts the two tasks on the
// Core's runtime: the change forwarder first. Dropping the handles stops the forwarders.
[[nodiscard]] EventForwarders start_event_forwarders(std::shared_ptr<EventHub> hub, const core::Core& core,
                                                     SyncStatusFeed feed);

}  // namespace quillpost::ipc
