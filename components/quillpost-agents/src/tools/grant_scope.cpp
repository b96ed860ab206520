/*
 * Decides whether a grant still stands for something that exists. It goes from the cheapest test
 * to the dearest: the revoked flag, then the named accounts, then the profile, its membership and
 * its stored uuid. Whatever no longer matches gives the same forbidden error, while a failed read
 * passes its own error on.
 */
#include <algorithm>

#include "quillpost/agents/tools.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/core/errors.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::LocalId;

bool contains(const std::vector<LocalId>& ids, LocalId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

contracts::runtime::Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const core::Core& core,
                                                                                  const Grant& grant) {
    if (grant.revoked) co_return std::unexpected(agent_forbidden_error());
    // A grant over every account names none that could be gone: the accounts are read only for one that names them.
    if (!grant.account_ids.empty()) {
        auto accounts = co_await core::list_accounts(core);
        if (!accounts) co_return std::unexpected(std::move(accounts.error()));
        // One missing account refuses the whole grant; it is not narrowed to those that remain.
        for (const LocalId id : grant.account_ids) {
            const bool listed = std::any_of(accounts->begin(), accounts->end(),
                                            [id](const contracts::Account& account) { return account.id == id; });
            if (!listed) co_return std::unexpected(agent_forbidden_error());
        }
    }
    // Without a profile there is nothing more to hold the grant against.
    if (!grant.profile_id) co_return std::expected<void, CoreError>();

    const LocalId profile_id = *grant.profile_id;
    auto profiles =
        co_await core.run_storage([](store::Store& store) -> std::expected<contracts::AccountProfileState, CoreError> {
            auto state = store::list_account_profiles(store);
            if (!state) return std::unexpected(core::storage_error_to_core(state.error()));
            return std::move(*state);
        });
    if (!profiles) co_return std::unexpected(std::move(profiles.error()));
    const auto profile = std::find_if(profiles->profiles.begin(), profiles->profiles.end(),
                                      [profile_id](const contracts::AccountProfile& p) { return p.id == profile_id; });
    if (profile == profiles->profiles.end()) co_return std::unexpected(agent_forbidden_error());
    // Every named account must still belong to the profile: if the grant names 3 and 5 and the
    // profile now holds only 3, it is refused. A grant that names none passes this loop.
    for (const LocalId id : grant.account_ids) {
        if (!contains(profile->account_ids, id)) co_return std::unexpected(agent_forbidden_error());
    }

    auto work = [profile_id](store::Store& store) -> std::expected<std::optional<std::string>, CoreError> {
        auto stored = store::read_configuration_profile_uuid(store, profile_id);
        if (!stored) return std::unexpected(core::storage_error_to_core(stored.error()));
        return std::move(*stored);
    };
    auto uuid = co_await core.run_storage(std::move(work));
    if (!uuid) co_return std::unexpected(std::move(uuid.error()));
    // A listed id is not enough: the uuid must also be the one the grant recorded, so another
    // profile under the same id does not inherit it.
    if (*uuid != grant.profile_uuid) co_return std::unexpected(agent_forbidden_error());
    co_return std::expected<void, CoreError>();
}

}  // namespace quillpost::agents
