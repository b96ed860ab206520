/*
 * Runs one pass that exchanges sign-ins between the synchronized vault and the accounts on this
 * device. run_shared_accounts_pass checks that the needed services exist, then exchange_accounts
 * lists the accounts and handles the examined ones one by one under their credential locks,
 * calling sync_shared_account_sign_in on the core's worker. The outcomes gather in flags that
 * clean_removed_shared_sign_ins uses last, to choose the detail text it writes. Waiting accounts
 * that obtained an untried sign-in are refreshed after all of that, when the pass holds no
 * credential lock.
 */
#include "quillpost/core/shared_accounts.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::Account;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// Both prefixes are followed by the same account uuid: "deleted/abc" belongs to "account/abc".
constexpr std::string_view kRemovedPrefix = "deleted/";
constexpr std::string_view kAccountPrefix = "account/";

bool waits_for_sign_in(const Account& account) {
    return std::holds_alternative<contracts::AccountAuthRequired>(account.status);
}

// Gmail and local accounts take no part in the exchange; a kind added later would take part unless
// it is named here.
bool examined(contracts::AccountKind kind) {
    return kind != contracts::AccountKind::Gmail && kind != contracts::AccountKind::Local;
}

CoreError credential_worker_stopped() {
    return contracts::protocol_core_error(sync::texts::kCredentialWorkerStopped);
}

}  // namespace

std::expected<SharedSignInOutcome, CoreError> sync_shared_account_sign_in(store::Store& store,
                                                                          contracts::CredentialStore& vault,
                                                                          sync::CredentialRetryState& retry_state,
                                                                          LocalId account_id) {
    // Read afresh under the lock: the copy the pass began with may be stale by now.
    auto accounts = store::list_account_records(store);
    if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
    auto found = std::find_if(accounts->begin(), accounts->end(), [&](const Account& a) { return a.id == account_id; });
    // The account may have gone since the pass listed it; the empty outcome then adds nothing to
    // the pass's flags.
    if (found == accounts->end()) return SharedSignInOutcome{};
    auto shared = store::read_credential_sync_account(store, account_id);
    if (!shared) return std::unexpected(storage_error_to_core(shared.error()));
    if (!*shared) return SharedSignInOutcome{};
    const bool waiting = waits_for_sign_in(*found);
    // Any one reason suffices. Without this test each pass would start an exchange even for
    // accounts that are already settled.
    const bool due = (*shared)->credential_sync_pending == 1 || waiting || !found->credential_ref;
    if (!due) return SharedSignInOutcome{};
    auto exchanged = sync::exchange_synchronized_sign_in(store, vault, retry_state, *found);
    if (!exchanged)
        return std::unexpected(sync_error_to_core(exchanged.error(), sync::texts::kCredentialWorkerStopped));
    SharedSignInOutcome outcome{.attention = true};
    // The exchange worked but brought no sign-in. That counts as waiting just for an account that
    // needs one, and attention stays set either way.
    if (!*exchanged) {
        outcome.waiting = waiting;
        return outcome;
    }
    if (waiting) {
        // The sign-in a sync round already tried (and was refused with) must not restart it again and again.
        auto tried = retry_state.matches(account_id, **exchanged);
        if (!tried) return std::unexpected(std::move(tried.error()));
        outcome.refresh = !*tried;
    }
    return outcome;
}

std::expected<void, CoreError> clean_removed_shared_sign_ins(store::Store& store, contracts::CredentialStore& vault,
                                                             SharedSignInFlags flags) {
    // The generation read here is compared again before each deletion, so that a snapshot from an
    // older configuration is not acted on.
    auto meta = store::read_configuration_meta(store);
    if (!meta) return std::unexpected(storage_error_to_core(meta.error()));
    if (!meta->enabled) return {};
    auto records = store::load_configuration_snapshot(store);
    if (!records) return std::unexpected(storage_error_to_core(records.error()));
    const auto& map = records->records;
    // The map is sorted by key, so the keys with this prefix lie side by side: lower_bound finds
    // the first, and the first key without the prefix ends the walk.
    for (auto it = map.lower_bound(kRemovedPrefix); it != map.end() && it->first.starts_with(kRemovedPrefix); ++it) {
        const std::string_view uuid = std::string_view(it->first).substr(kRemovedPrefix.size());
        auto account = map.find(std::string(kAccountPrefix) + std::string(uuid));
        // Without the account record there are no settings to derive the vault entry's name from,
        // so the removal is passed over.
        if (account == map.end()) continue;
        auto settings = contracts::json::read_json_value<contracts::AccountSettings>(account->second.value);
        if (!settings) return std::unexpected(contracts::protocol_core_error(texts::kInvalidSharedAccountIdentity));
        auto current = store::read_configuration_meta(store);
        if (!current) return std::unexpected(storage_error_to_core(current.error()));
        // Switched off or pointed elsewhere meanwhile: this pass no longer speaks for the configuration.
        if (!current->enabled || current->generation != meta->generation) return {};
        flags.attention = true;
        auto entry = contracts::shared_sign_in_entry_name(uuid, *settings);
        if (!entry) return std::unexpected(std::move(entry.error()));
        // A failed deletion is noted and the walk goes on, so one refusal does not keep the other
        // entries from being tried.
        if (auto deleted = vault.delete_synchronized_secret(*entry); !deleted) flags.vault_error = true;
    }
    // With nothing exchanged and nothing to remove, the stored detail is left as it was.
    if (!flags.attention) return {};
    std::optional<std::string_view> detail;
    // A vault error outranks waiting; with attention alone the detail stays empty and is written
    // that way.
    if (flags.vault_error) {
        detail = sync::texts::kKeychainUnavailable;
    } else if (flags.waiting) {
        detail = sync::texts::kSharedSignInNotYetAvailable;
    }
    if (auto written = sync::set_credential_detail(store, detail); !written)
        return std::unexpected(storage_error_to_core(written.error()));
    return {};
}

namespace {

// A blocking step's own answer, kept apart from the pool's "stopped": the step's error type could say that too.
template <class T>
struct Answer {
    T value;
};

// Runs a step on the core's worker. The wrapper gives two layers: the outer result tells whether
// the step ran at all, and value holds what the step itself answered, errors included.
template <class F>
auto run_step(const Core& core, F work) {
    return core.worker().run(
        [work = std::move(work)](store::Store& store) mutable { return Answer<decltype(work(store))>{work(store)}; });
}

// What the pass carries from one step to the next.
struct PassState {
    SharedSignInFlags flags;
    std::vector<LocalId> refresh;
};

// Steps 3 to 6 of a pass: the accounts examined one by one under their credential locks, then the clean-up. An
// error ends the pass; the worker drops it.
rt::Awaitable<std::expected<PassState, CoreError>> exchange_accounts(const Core& core) {
    const auto& sign_in = core.sign_in();
    auto listing = run_step(core, [](store::Store& store) { return store::list_account_records(store); });
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(contracts::protocol_core_error(texts::kAccountWorkerStopped));
    if (!listed->value) co_return std::unexpected(storage_error_to_core(listed->value.error()));
    const auto& accounts = *listed->value;

    std::vector<LocalId> ids;
    ids.reserve(accounts.size());
    for (const auto& account : accounts) ids.push_back(account.id);
    // Keeps retry memory for listed accounts alone. The ids of all listed accounts go in,
    // including the kinds that the loop below skips.
    if (auto pruned = sign_in.retry_state->retain_only(ids); !pruned) co_return std::unexpected(pruned.error());

    PassState state;
    for (const auto& account : accounts) {
        if (!examined(account.kind)) continue;
        auto lock = sign_in.credential_locks->account_credential_lock(account.id);
        if (!lock) co_return std::unexpected(std::move(lock.error()));
        auto acquiring = (*lock)->acquire();
        // The permit is shared between this coroutine and the closure, so each side can release
        // it: the closure when its work ends, the coroutine when the worker stopped without
        // running it. On the normal path release is called twice.
        auto permit = std::make_shared<rt::SemaphorePermit>(co_await std::move(acquiring));
        auto work = [vault = sign_in.vault, retry = sign_in.retry_state, id = account.id,
                     permit](store::Store& store) mutable {
            auto outcome = sync_shared_account_sign_in(store, *vault, *retry, id);
            permit->release();
            return outcome;
        };
        auto running = run_step(core, std::move(work));
        auto outcome = co_await std::move(running);
        permit->release();
        if (!outcome) co_return std::unexpected(credential_worker_stopped());
        // A failed exchange of one account is folded into the flags and the next account is tried;
        // a stopped worker, above, ends the pass.
        if (!outcome->value) {
            state.flags.vault_error = true;
            state.flags.attention = true;
            continue;
        }
        state.flags.attention = state.flags.attention || outcome->value->attention;
        state.flags.waiting = state.flags.waiting || outcome->value->waiting;
        if (outcome->value->refresh) state.refresh.push_back(account.id);
    }

    // The clean-up comes last, because the detail text depends on the flags of all examined
    // accounts.
    auto cleaning = run_step(core, [vault = sign_in.vault, flags = state.flags](store::Store& store) {
        return clean_removed_shared_sign_ins(store, *vault, flags);
    });
    auto cleaned = co_await std::move(cleaning);
    if (!cleaned) co_return std::unexpected(credential_worker_stopped());
    if (!cleaned->value) co_return std::unexpected(std::move(cleaned->value.error()));
    co_return state;
}

}  // namespace

rt::Awaitable<void> run_shared_accounts_pass(const Core& core) {
    if (!core.sign_in().vault || !core.sign_in().vault->is_synchronized()) co_return;
    if (!core.sign_in().credential_locks || !core.sign_in().retry_state) co_return;
    auto exchanging = exchange_accounts(core);
    auto state = co_await std::move(exchanging);
    if (!state) co_return;
    for (const LocalId account : state->refresh) {
        // Taken afresh for each account, since the refreshes awaited before it may have changed
        // the states.
        auto snapshot = account_status_snapshot(core);
        auto statuses = co_await std::move(snapshot);
        if (!statuses) continue;
        // An account without a status entry is not skipped by the test below; it is refreshed as
        // well.
        auto entry = std::find_if(statuses->begin(), statuses->end(),
                                  [&](const sync::SyncStatus& status) { return status.account_id == account; });
        // Another state means the account already runs with a sign-in, or another device removed it.
        if (entry != statuses->end() && entry->state != "auth_required") continue;
        auto refreshing = refresh_account_lifecycle(core, account);
        (void)co_await std::move(refreshing);
    }
}

ConfigurationPass shared_accounts_pass() {
    // The coroutine works on a reference, so the caller must keep the Core alive until the pass is
    // done. run_worker does so by holding its own Core in its frame across the await.
    return [](const Core& core) { return run_shared_accounts_pass(core); };
}

}  // namespace quillpost::core
