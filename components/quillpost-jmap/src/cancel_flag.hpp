#pragma once
// The bridge from a provider operation's cancellation token to the flag an HTTP transfer watches.

#include <atomic>
#include <functional>
#include <stop_token>

#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::jmap {

// Raises its flag when the token is stopped, for as long as it lives (one request).
class CancelFlag {
  public:
    explicit CancelFlag(const contracts::CancelToken& cancel)
        : callback_(cancel, [this] { flag_.store(true, std::memory_order_relaxed); }) {}
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    [[nodiscard]] const std::atomic<bool>* get() const noexcept { return &flag_; }

  private:
    std::atomic<bool> flag_{false};
    std::stop_callback<std::function<void()>> callback_;
};

}  // namespace quillpost::jmap
