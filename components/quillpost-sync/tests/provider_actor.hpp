#pragma once
// The account's actor over a provider of a providers' engine test: its environment on the test's store, runtime and
// timers, with the engine's own round steps, as the scheduler gives it one.

#include <memory>

#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/sync/actor.hpp"
#include "support.hpp"

namespace quillpost::sync::testing {

inline SyncActorHandle spawn_provider_actor(const std::shared_ptr<store::Store>& store, Runtime& runtime,
                                            contracts::runtime::Timers& timers,
                                            std::shared_ptr<contracts::AccountProvider> provider,
                                            contracts::LocalId account) {
    const ActorEnvironment environment{store::StorageWorker(store, runtime.pool.get_executor()),
                                       runtime.pool.get_executor(),
                                       runtime.io.get_executor(),
                                       &timers,
                                       std::make_shared<RoundSteps>(),
                                       contracts::runtime::FairSemaphore::create(4),
                                       RoundLimits{}};
    return spawn_sync_actor(environment, std::move(provider), account);
}

}  // namespace quillpost::sync::testing
