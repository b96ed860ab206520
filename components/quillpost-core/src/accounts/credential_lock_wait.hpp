#pragma once
// Taking an account's credential lock from inside a closure on the blocking pool, where nothing can be awaited.

#include <memory>

#include "quillpost/contracts/runtime/semaphore.hpp"

namespace quillpost::core {

// Blocks the calling thread until the lock grants a permit, in its queue's order. Only for closures on the
// blocking pool; a coroutine awaits FairSemaphore::acquire instead.
[[nodiscard]] contracts::runtime::SemaphorePermit wait_for_permit(
    const std::shared_ptr<contracts::runtime::FairSemaphore>& lock);

}  // namespace quillpost::core
