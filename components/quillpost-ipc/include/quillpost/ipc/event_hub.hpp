#pragma once
// How events leave the back end: every open window of the transport and the back end's own listeners. The
// transport adds a window when it opens and removes it when it closes; emit() writes the payload once and hands
// the name and JSON text to every window whose page listens for that name, then to the native listeners of that
// name. A receiver that fails does not starve the others: every receiver is served and the first failure is
// returned. Light header.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/ipc/events.hpp"

namespace quillpost::ipc {

struct EmitError {
    std::string text;
    friend bool operator==(const EmitError&, const EmitError&) = default;
};

// One window of the transport. Calls come from any thread, under the hub's window lock: they must not wait for
// the window's own thread, nor call back into the hub.
class EventWindow {
  public:
    virtual ~EventWindow() = default;
    // Whether the window's page has a listener for the name.
    [[nodiscard]] virtual bool listens(std::string_view name) const = 0;
    // Hands the event to the page (for a web view: a script call that carries `payload_json`; see
    // script_safe_json in page_script.hpp).
    [[nodiscard]] virtual std::expected<void, EmitError> deliver(std::string_view name,
                                                                 std::string_view payload_json) = 0;
};

class EventHub {
  public:
    using ListenerId = std::uint64_t;
    using Listener = std::function<void(std::string_view payload_json)>;

    void add_window(std::shared_ptr<EventWindow> window);
    void remove_window(const EventWindow* window);

    // A native listener of one event name; runs on the emitting thread, after the windows.
    ListenerId listen(std::string name, Listener listener);
    void unlisten(ListenerId id);

    // Delivers already written JSON under the name.
    [[nodiscard]] std::expected<void, EmitError> emit_json(std::string_view name, std::string_view payload_json);

  private:
    mutable contracts::Mutex windows_mutex_;  // held for the whole page delivery of one emission
    std::vector<std::shared_ptr<EventWindow>> windows_ QUILLPOST_GUARDED_BY(windows_mutex_);
    mutable contracts::SharedMutex listeners_mutex_;
    std::multimap<std::string, std::pair<ListenerId, std::shared_ptr<const Listener>>, std::less<>> listeners_
        QUILLPOST_GUARDED_BY(listeners_mutex_);
    ListenerId next_listener_ QUILLPOST_GUARDED_BY(listeners_mutex_) = 1;
};

// Emits the payload under its bound name.
template <class T>
[[nodiscard]] std::expected<void, EmitError> emit(EventHub& hub, const T& payload) {
    const std::string json = contracts::json::write_json(payload);
    return hub.emit_json(EventName<T>::value, json);
}

}  // namespace quillpost::ipc
