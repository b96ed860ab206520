#pragma once
// A blocking sleep of the calling thread that ends early when its stop token is stopped, for the threads of the
// blocking pool and the stores' own threads, which wait without a runtime.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "quillpost/contracts/mutex.hpp"

namespace quillpost::contracts {

// Sleeps for `duration`, or until `stop` is stopped; true when the whole time passed without a stop.
template <class Rep, class Period>
bool stoppable_sleep_for(const std::chrono::duration<Rep, Period>& duration, const std::stop_token& stop) {
    Mutex mutex;  // guards nothing: the stoppable wait needs something to hold
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// Sleeps until `deadline`, or until `stop` is stopped; true when the deadline passed without a stop.
template <class Clock, class Duration>
bool stoppable_sleep_until(const std::chrono::time_point<Clock, Duration>& deadline, const std::stop_token& stop) {
    Mutex mutex;  // guards nothing: the stoppable wait needs something to hold
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace quillpost::contracts
