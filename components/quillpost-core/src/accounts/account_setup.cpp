// Setting up a password account: register the attempt, verify against the server while the page may still cancel,
// find the same account if it exists, claim the attempt, and only then save.

#include <algorithm>
#include <memory>
#include <utility>

#include "accounts/credential_lock_wait.hpp"
#include "quillpost/sync/texts.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "accounts/setup_attempts.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/scheduler/connection_check.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::Account;
using contracts::AccountKind;
using contracts::AccountSettings;
using contracts::CoreError;
using contracts::LocalId;

namespace {

using Verified = std::expected<AccountSettings, CoreError>;

// The kinds a password setup may save. verify_into rejects the rest with other_route_error before
// any connection check starts, for new accounts and for existing ones whose stored kind differs.
bool accepted_kind(AccountKind kind) {
    return kind == AccountKind::Ruzuvir || kind == AccountKind::ExchangeEws || kind == AccountKind::Imap ||
           kind == AccountKind::CalDav || kind == AccountKind::Pop3;
}

CoreError other_route_error() {
    return contracts::core_error_from_provider(
        contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kUseSupportedSignInRoute}));
}

// With an account_id the stored settings are verified and any settings in the request are ignored;
// without one the request must bring its own. Both references must stay valid until the result
// arrives, which holds because verify_into keeps the core and the request in its own frame while
// it awaits this.
rt::Awaitable<Verified> settings_to_verify(const Core& core, const AccountSetupRequest& request) {
    if (!request.account_id) {
        if (!request.settings)
            co_return std::unexpected(contracts::protocol_core_error(texts::kProvideAccountSettings));
        co_return *request.settings;
    }
    const LocalId account = *request.account_id;
    // A removed account is turned away before its settings are loaded, so no sign-in is tried for
    // it.
    if (auto kept = co_await check_account_not_removed(core, account); !kept)
        co_return std::unexpected(std::move(kept.error()));
    auto load = [account](store::Store& store) -> Verified {
        auto settings = store::get_account_settings(store, account);
        if (!settings) return std::unexpected(storage_error_to_core(settings.error()));
        return std::move(*settings);
    };
    co_return co_await core.run_storage(std::move(load));
}

// The verification that a cancel may abandon; its answer lands in `out`.
rt::Awaitable<void> verify_into(Core core, std::shared_ptr<const AccountSetupRequest> request,
                                std::shared_ptr<std::optional<Verified>> out) {
    // Each path through this coroutine except abandonment fills the shared slot exactly once,
    // errors included. A slot that is still empty after the race therefore means that the
    // verification did not finish.
    auto settings = co_await settings_to_verify(core, *request);
    if (!settings) {
        out->emplace(std::unexpected(std::move(settings.error())));
        co_return;
    }
    // The check sits after loading because the kind of an existing account is known only from its
    // stored settings.
    if (!accepted_kind(settings->kind)) {
        out->emplace(std::unexpected(other_route_error()));
        co_return;
    }
    const auto factory = core.sign_in().provider_factory;
    const sync::ConnectionCheckScope scope{core.runtime().pool, &core.timers()};
    // Awaitables whose arguments own something are named first: the toolchain's coroutines mishandle such
    // temporaries inside the awaited expression.
    auto verifying = sync::verify_account_connection(*factory, std::move(*settings), request->credentials, scope);
    auto verified = co_await std::move(verifying);
    out->emplace(std::move(verified));
}

[[nodiscard]] std::expected<std::optional<LocalId>, CoreError> find_matching_account(store::Store& store,
                                                                                     const AccountSettings& verified) {
    auto accounts = store::list_account_records(store);
    if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
    for (const auto& account : *accounts) {
        // The cheap comparison comes first, so settings are loaded only for accounts whose kind
        // and address already fit.
        if (account.kind != verified.kind || !contracts::text::iequals_ascii(account.email, verified.email)) continue;
        auto stored = store::get_account_settings(store, account.id);
        if (!stored) return std::unexpected(storage_error_to_core(stored.error()));
        if (stored->endpoints == verified.endpoints) return account.id;
    }
    return std::nullopt;
}

// The password and the profile membership of an existing account, under its credential lock; a failed store update
// puts the vault entry back as it was.
[[nodiscard]] std::expected<Account, CoreError> store_setup_credentials(
    store::Store& store, const AccountServices& services, LocalId account, const std::string& secret,
    const contracts::AccountProfileSelection& selection) {
    // setup_account checked this selection before it contacted the server, but the store may have
    // changed during that wait. Checking again before the vault is touched means a stale selection
    // leaves the old password in place.
    auto valid =
        store::read_with(store, [&](sqlite3& db) { return store::validate_account_profile_selection(db, selection); });
    if (!valid) return std::unexpected(storage_error_to_core(valid.error()));
    if (auto settings = store::get_account_settings(store, account); !settings)
        return std::unexpected(storage_error_to_core(settings.error()));
    const auto entry = account_password_entry_name(services, account);
    // The old secret is read before it is overwritten, since the rollback below has no other
    // source for it. If it can't be read, nothing is written.
    auto previous = services.vault->load(entry);
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (auto saved = services.vault->store(entry, secret); !saved) return std::unexpected(std::move(saved.error()));
    // The vault and the store share no transaction, so the vault is written first and the
    // reference follows. A failure here is the one case in which the vault has to be turned back
    // by hand.
    auto replaced =
        store::replace_account_credential_ref(store, store::account_profile_steps(), account, entry, selection);
    if (!replaced) {
        auto accounts = store::list_account_records(store);
        if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
        // The failed update may mean that the account has gone in the meantime. The old secret is
        // put back only if the account is still listed and had one; in the other cases the entry
        // is removed, so no password stays behind for a missing account or for one that had none.
        const bool listed =
            std::any_of(accounts->begin(), accounts->end(), [&](const Account& a) { return a.id == account; });
        auto restored = listed && *previous ? services.vault->store(entry, **previous) : services.vault->remove(entry);
        // A failed rollback is reported instead of the store error that led to it, because the
        // vault may then still hold the new secret.
        if (!restored) return std::unexpected(std::move(restored.error()));
        return std::unexpected(storage_error_to_core(replaced.error()));
    }
    // The list is read again after the update so that the caller gets the account as it is now
    // stored.
    auto accounts = store::list_account_records(store);
    if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
    for (auto& listed : *accounts)
        if (listed.id == account) return std::move(listed);
    return std::unexpected(not_found_core_error());
}

// Saves the password and the profile membership of an existing account in one step on the core's
// worker. The request must carry a profile_selection, which is dereferenced unchecked;
// setup_account comes here only when it is set.
rt::Awaitable<std::expected<Account, CoreError>> renew_with_profiles(const Core& core, LocalId account,
                                                                     const AccountSetupRequest& request) {
    auto secret = sync::prepare_password_secret(request.credentials);
    if (!secret) co_return std::unexpected(std::move(secret.error()));
    // Preparing can succeed without yielding a secret, and that case is answered with a request
    // for username and password instead of storing nothing.
    if (!*secret) co_return std::unexpected(contracts::protocol_core_error(sync::texts::kEnterUsernameAndPassword));
    auto services = account_services(core);
    auto lock = account_credential_lock(services, account);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    // The job runs on the worker, so it owns all it needs: the secret is moved in, and the
    // selection and the lock are copied.
    auto work = [services, account, secret = std::move(**secret), selection = *request.profile_selection,
                 lock = *lock](store::Store& store) {
        // The wait for the credential lock happens on the worker, not in the awaiting coroutine.
        // The permit lives until the lambda returns, so reading the old secret, writing the new
        // one and any rollback all happen under it.
        auto permit = wait_for_permit(lock);
        return store_setup_credentials(store, services, account, secret, selection);
    };
    auto stored = co_await core.worker().run(std::move(work));
    // Two results are nested here. The outer one fails when the worker did not run the job to its
    // end, and the inner one is the answer of store_setup_credentials.
    if (!stored) co_return std::unexpected(contracts::protocol_core_error(sync::texts::kCredentialWorkerStopped));
    co_return std::move(*stored);
}

}  // namespace

// Called once a change has been stored, so that a woken worker finds it. Without configuration
// sync neither signal is sent.
void wake_configuration_workers(const Core& core) {
    if (!core.configuration_sync_available()) return;
    core.configuration_wake().notify_one();
    core.shared_accounts_wake().notify_one();
}

// This only signals through the attempt registry. The waiting setup_account sees it through its
// guard, either in the race or when it tries to claim the attempt.
std::expected<bool, CoreError> cancel_account_setup(const Core& core, std::string_view attempt_id) {
    return core.setup_attempts().cancel_setup_attempt(attempt_id);
}

rt::Awaitable<std::expected<Account, CoreError>> setup_account(const Core& core, AccountSetupRequest input) {
    // The request is shared because verify_into holds it as well, and that coroutine runs
    // alongside the cancel wait.
    auto request = std::make_shared<const AccountSetupRequest>(std::move(input));
    if (request->profile_selection) {
        // A bad profile selection fails here, before an attempt is registered and before the
        // server is contacted.
        auto check = [selection = *request->profile_selection](store::Store& store) -> std::expected<void, CoreError> {
            auto valid = store::read_with(
                store, [&](sqlite3& db) { return store::validate_account_profile_selection(db, selection); });
            if (!valid) return std::unexpected(storage_error_to_core(valid.error()));
            return {};
        };
        if (auto checked = co_await core.run_storage(std::move(check)); !checked)
            co_return std::unexpected(std::move(checked.error()));
    }

    // The guard stays in this frame to the end of the setup: it supplies the cancel signal for the
    // race and is needed again for the claim.
    auto guard = core.setup_attempts().register_setup_attempt(request->attempt_id);
    if (!guard) co_return std::unexpected(std::move(guard.error()));

    // Whichever ends first wins; a cancel drops the verification with its open connection.
    auto outcome = std::make_shared<std::optional<Verified>>();
    auto verification = verify_into(core, request, outcome);
    auto cancel = guard->cancelled();
    auto race = rt::first_of(std::move(verification), std::move(cancel));
    const auto winner = co_await std::move(race);
    // The winner is the position in first_of: 0 is the verification and 1 the cancel. A cancel
    // that wins discards an answer even if one has been written, and an empty slot counts as
    // cancelled too.
    if (winner == 1 || !outcome->has_value()) co_return std::unexpected(setup_cancelled_error());
    auto verified = std::move(**outcome);
    if (!verified) co_return std::unexpected(std::move(verified.error()));

    std::optional<LocalId> target = request->account_id;
    if (!target) {
        // The lambda takes a copy of the settings because the original is still needed:
        // add_account receives it by move if no match turns up.
        auto match = [settings = *verified](store::Store& store) { return find_matching_account(store, settings); };
        auto found = co_await core.run_storage(std::move(match));
        if (!found) co_return std::unexpected(std::move(found.error()));
        target = *found;
    }

    // The claim is the last point at which a cancel can stop the setup. It comes after the match
    // search and before the first write, so a refused claim leaves vault and store as they were.
    // From here on the cancel signal is no longer awaited.
    if (auto claimed = core.setup_attempts().claim_setup_attempt(*guard); !claimed)
        co_return std::unexpected(std::move(claimed.error()));

    // This starting error is replaced in each of the three branches below; it only gives the
    // variable a value to begin with.
    std::expected<Account, CoreError> saved = std::unexpected(not_found_core_error());
    if (!target) {
        auto adding = add_account(core, std::move(*verified), request->credentials, request->profile_selection);
        saved = co_await std::move(adding);
    } else if (!request->profile_selection) {
        // Without a profile selection only the credentials are renewed, and the account keeps its
        // membership.
        auto updating = update_account(core, *target, request->credentials);
        saved = co_await std::move(updating);
    } else {
        auto renewing = renew_with_profiles(core, *target, *request);
        saved = co_await std::move(renewing);
    }
    if (!saved) co_return std::unexpected(std::move(saved.error()));

    // The account has been saved by now, so an error from here concerns the refresh and not the
    // password.
    if (auto refreshed = co_await refresh_account_lifecycle(core, saved->id); !refreshed)
        co_return std::unexpected(std::move(refreshed.error()));
    wake_configuration_workers(core);
    co_return std::move(*saved);
}

}  // namespace quillpost::core
