#pragma once
// How soon the requests a provider call sends are wanted, for a transport that queues an account's requests behind
// a quota (Gmail's pacing): the user's own changes and what checks them first, then the synchronisation's listing,
// then what runs in the background (bodies downloaded for offline use). The mark belongs to the thread that makes
// the call: a caller sets it around its provider call, and a call without one is the user's.

#include <cstdint>

namespace quillpost::contracts {

enum class RequestUrgency : std::uint8_t { User = 0, Listing = 1, Background = 2 };

namespace detail {
inline RequestUrgency& request_urgency_slot() noexcept {
    thread_local RequestUrgency urgency = RequestUrgency::User;
    return urgency;
}
}  // namespace detail

// The mark of the calling thread's requests now.
[[nodiscard]] inline RequestUrgency current_request_urgency() noexcept {
    return detail::request_urgency_slot();
}

// Marks the requests this thread sends while it lives; the mark before it comes back at its end.
class RequestUrgencyScope {
  public:
    explicit RequestUrgencyScope(RequestUrgency urgency) noexcept : before_(detail::request_urgency_slot()) {
        detail::request_urgency_slot() = urgency;
    }
    ~RequestUrgencyScope() { detail::request_urgency_slot() = before_; }
    RequestUrgencyScope(const RequestUrgencyScope&) = delete;
    RequestUrgencyScope& operator=(const RequestUrgencyScope&) = delete;

  private:
    RequestUrgency before_;
};

}  // namespace quillpost::contracts
