/*
 * Delivers named events with a JSON payload to the windows that listen for them and to native
 * listeners registered by name. Windows and listeners have a lock each, and emit_json never holds
 * both: it serves the windows under the first, copies the matching listeners under the second,
 * then calls them with neither held.
 */
#include "quillpost/ipc/event_hub.hpp"

#include <algorithm>

namespace quillpost::ipc {

void EventHub::add_window(std::shared_ptr<EventWindow> window) {
    if (!window) return;
    contracts::MutexLock lock(windows_mutex_);
    windows_.push_back(std::move(window));
}

void EventHub::remove_window(const EventWindow* window) {
    contracts::MutexLock lock(windows_mutex_);
    // Matches by address, so a pointer that was never added, null included, removes nothing.
    std::erase_if(windows_, [window](const auto& held) { return held.get() == window; });
}

EventHub::ListenerId EventHub::listen(std::string name, Listener listener) {
    contracts::WriterLock lock(listeners_mutex_);
    const ListenerId id = next_listener_++;
    listeners_.emplace(std::move(name), std::make_pair(id, std::make_shared<const Listener>(std::move(listener))));
    return id;
}

void EventHub::unlisten(ListenerId id) {
    contracts::WriterLock lock(listeners_mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.second.first == id; });
}

std::expected<void, EmitError> EventHub::emit_json(std::string_view name, std::string_view payload_json) {
    if (!is_valid_event_name(name)) return std::unexpected(EmitError{"invalid event name: " + std::string(name)});

    // One window that fails (a page closing, say) must not keep the event from the others: every receiver is
    // served, and the first failure is what the caller learns.
    std::optional<EmitError> first_failure;
    {
        contracts::MutexLock lock(windows_mutex_);
        for (const auto& window : windows_) {
            if (!window->listens(name)) continue;
            // Runs with windows_mutex_ held, so another thread's remove_window waits until every
            // window has been served.
            auto delivered = window->deliver(name, payload_json);
            if (!delivered && !first_failure) first_failure = std::move(delivered.error());
        }
    }

    std::vector<std::shared_ptr<const Listener>> native;
    {
        contracts::ReaderLock lock(listeners_mutex_);
        auto [begin, end] = listeners_.equal_range(name);
        // Copying the shared pointers lets the listeners run unlocked; one that is unregistered
        // meanwhile stays alive and still gets this event.
        for (auto it = begin; it != end; ++it) native.push_back(it->second.second);
    }
    for (const auto& listener : native) (*listener)(payload_json);

    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
}

}  // namespace quillpost::ipc
