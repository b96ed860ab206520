#pragma once
// The class of the calling thread's writes in the writer queue of its data folder: foreground (the default) or
// background, which the queue lets foreground tickets pass, up to a bound, so that the user's own changes are not
// held up behind the sync engine's.

#include <cstdint>
#include <utility>

namespace quillpost::store {

// The calling thread's class of writes: true while it runs inside with_background_writes.
bool background_writes() noexcept;

namespace detail {
std::uint8_t exchange_background_writes(std::uint8_t value) noexcept;
}

// Runs the work with the calling thread's writes classed as background, restoring the previous class on every
// way out (a return, or an exception).
template <class F>
decltype(auto) with_background_writes(F&& work) {
    struct Restore {
        std::uint8_t saved;
        ~Restore() { detail::exchange_background_writes(saved); }
    } restore{detail::exchange_background_writes(1)};
    return std::forward<F>(work)();
}

}  // namespace quillpost::store
