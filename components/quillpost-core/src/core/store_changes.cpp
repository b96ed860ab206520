/*
 * Opens a change subscription on the Core's store and waits for its next event, both by forwarding
 * to the store.
 */
#include "quillpost/core/store_changes.hpp"

#include "quillpost/store/async_changes.hpp"

namespace quillpost::core {

store::ChangeReceiver subscribe_changes(const Core& core) {
    return store::subscribe_store_changes(*core.store());
}

contracts::runtime::Awaitable<store::ChangeEvent> next_change(store::ChangeReceiver& changes) {
    co_return co_await store::next_store_change(changes);
}

}  // namespace quillpost::core
