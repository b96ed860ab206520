/*
 * Runs each profile operation as a storage task and answers with what the store operation returned
 * or with its error converted for the core. The five public functions share one template that does
 * this conversion. Creating and deleting a profile also wake the configuration workers once the
 * store call has succeeded; listing, reordering and selecting do not.
 */
#include "quillpost/core/account_profiles.hpp"

#include <utility>

#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;

namespace {

// The operation is called with the store and must return an expected-like result: its value is
// moved into the answer, its error goes through storage_error_to_core.
template <class Operation>
rt::Awaitable<ProfileAnswer> run_profile_operation(const Core& core, Operation operation) {
    auto running = core.run_storage([operation = std::move(operation)](store::Store& store) -> ProfileAnswer {
        auto state = operation(store);
        if (!state) return std::unexpected(storage_error_to_core(state.error()));
        return std::move(*state);
    });
    co_return co_await std::move(running);
}

}  // namespace

rt::Awaitable<ProfileAnswer> account_profiles(const Core& core) {
    co_return co_await run_profile_operation(core, [](store::Store& store) { return store::list_account_profiles(store); });
}

rt::Awaitable<ProfileAnswer> save_profile(const Core& core, contracts::AccountProfileInput input) {
    auto saving = run_profile_operation(
        core, [input = std::move(input)](store::Store& store) { return store::create_account_profile(store, input); });
    auto saved = co_await std::move(saving);
    // Woken only after the create has succeeded; a failure is returned with no wake.
    if (saved) wake_configuration_workers(core);
    co_return saved;
}

rt::Awaitable<ProfileAnswer> reorder_profiles(const Core& core, std::vector<contracts::LocalId> ids) {
    // The ids move into the closure, which keeps them alive until the storage task runs.
    auto reordering = run_profile_operation(
        core, [ids = std::move(ids)](store::Store& store) { return store::reorder_account_profiles(store, ids); });
    co_return co_await std::move(reordering);
}

rt::Awaitable<ProfileAnswer> select_profile(const Core& core, std::optional<contracts::LocalId> id) {
    // An empty id is not refused here but passed on to the store as it is.
    auto work = [id](store::Store& store) { return store::select_account_profile(store, id); };
    co_return co_await run_profile_operation(core, std::move(work));
}

rt::Awaitable<ProfileAnswer> delete_profile(const Core& core, contracts::LocalId id) {
    auto deleting =
        run_profile_operation(core, [id](store::Store& store) { return store::delete_account_profile(store, id); });
    auto deleted = co_await std::move(deleting);
    if (deleted) wake_configuration_workers(core);
    co_return deleted;
}

}  // namespace quillpost::core
