// The account-removal worker and the completion of one removal: what a marked account leaves behind goes in steps
// that may each run again, and the marker goes last, so a removal cut short by a failure or by the end of the
// process is taken up again at the next pass.

#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

#include "core/blocking_work.hpp"
#include "core/store_results.hpp"
#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/writer_queue.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using Result = std::expected<void, CoreError>;

namespace {

// The first placeholder takes the store's profile key, so the same account id in two profiles
// names two different entries. With a profile key "p1" and an id that prints as "7" this gives
// quillpost/profile-p1/drive-7/oauth-v1. A changed template no longer reaches what was saved under
// the old name.
constexpr std::string_view kDriveEntryTemplate = "quillpost/profile-{}/drive-{}/oauth-v1";
constexpr std::string_view kGoogleEntryTemplate = "quillpost/profile-{}/google-{}/oauth-v1";
constexpr std::string_view kDriveUrlPrefix = "internal.drive.url.";

// The log gets the error's code and nothing else of it. The pass turns the error into a plain
// flag, so this line is where the cause can still be told.
void report_failure(const CoreError& error) {
    std::cerr << "Background account cleanup will retry (" << error.code << ")\n";
}

// Taking the account out of its synchronisation and clearing its previews, while the attachment, file and transfer
// gates are held (taken in that order), so that no preview, file job or transfer of it starts meanwhile.
rt::Awaitable<Result> stop_account_work(const Core& core, LocalId account) {
    // The three permits are locals of the coroutine, so the gates stay closed until it returns:
    // over the stop of the synchronisation and over the clearing of the cache alike. The last one
    // belongs to this account, the other two to the core as a whole.
    auto attachment = co_await core.attachment_lock().acquire();
    auto file = co_await core.file_job_queue().acquire();
    auto transfer = co_await core.transfer_queue(account).acquire();

    auto stopping = core.account_sync().stop_account_sync(account);
    if (auto stopped = co_await std::move(stopping); !stopped) co_return stopped;

    // The core hands out a weak handle, so the cache may already be gone. That ends the removal
    // here with an error and the account stays marked. Once locked, the shared pointer travels in
    // the closure and keeps the cache alive while the blocking clear runs.
    std::weak_ptr<AttachmentPreviewCache> weak_cache = core.preview_cache_handle();
    auto cache = weak_cache.lock();
    if (!cache) co_return std::unexpected(contracts::protocol_core_error(texts::kAttachmentWorkerStopped));
    auto clear = detail::run_named_blocking(core, [cache, account]() { return cache->clear_account(account); },
                          texts::kAttachmentCleanupWorkerStopped);
    co_return co_await std::move(clear);
}

// Tells whether the store still lists the account as awaiting removal. A list that can't be read
// comes back as an error and not as false, since delete_account_data takes false to mean that
// nothing is left to delete.
rt::Awaitable<std::expected<bool, CoreError>> still_pending(const Core& core, LocalId account) {
    auto list = detail::run_named_blocking(
        core,
        [store = core.store(), account]() -> std::expected<bool, CoreError> {
            auto pending = to_core(store::list_pending_account_removals(*store));
            if (!pending) return std::unexpected(std::move(pending.error()));
            return std::find(pending->begin(), pending->end(), account) != pending->end();
        },
        texts::kAccountCleanupWorkerStopped);
    co_return co_await std::move(list);
}

// Batches of messages, each its own background-class write, until the store has purged the account.
rt::Awaitable<Result> delete_account_data(const Core& core, LocalId account) {
    for (;;) {
        // The list is read again before each batch, because the loop pauses in between and the
        // removal may have been completed meanwhile. An account that is no longer pending ends the
        // loop as a success, without another write.
        auto listing = still_pending(core, account);
        auto pending = co_await std::move(listing);
        if (!pending) co_return std::unexpected(std::move(pending.error()));
        if (!*pending) co_return Result{};
        auto batch = detail::run_named_blocking(
            core,
            [store = core.store(), account]() -> std::expected<bool, CoreError> {
                auto step = store::with_background_writes([&] { return store::delete_account_data_batch(*store, account); });
                if (!step) return std::unexpected(storage_error_to_core(step.error()));
                return step->finished;
            },
            texts::kAccountCleanupWorkerStopped);
        auto finished = co_await std::move(batch);
        if (!finished) co_return std::unexpected(std::move(finished.error()));
        if (*finished) co_return Result{};
        // The pause lies between two batches only: the last batch returns above it. No write of
        // this removal runs during it, which leaves the store's writer to others.
        co_await core.timers().sleep_for(kRemovalBatchPause);
    }
}

rt::Awaitable<Result> delete_drive_sign_in(const Core& core, LocalId account) {
    const auto vault = core.sign_in().vault;
    // The entry name is worked out here, while the closure is built, and the blocking part gets
    // the finished string. An account that never used Drive comes through here too, as does a
    // repeated removal, so the steps below rely on removing something absent not being an error.
    auto remove = detail::run_named_blocking(
        core,
        [vault, entry = drive_sign_in_entry(sync::store_profile_key(*core.store()), account)]() -> Result {
            return vault->remove(entry);
        },
        texts::kDriveKeychainCleanupStopped);
    if (auto removed = co_await std::move(remove); !removed) co_return removed;
    // The settings go after the vault entry. If the vault refuses, both settings are still there
    // and the next pass starts this function from the top; if the first setting fails, the second
    // is left for that pass as well.
    auto forget = detail::run_named_blocking(
        core,
        [store = core.store(), account]() -> Result {
            if (auto removed = to_core(store::remove_setting(*store, drive_confirmed_host_setting(account))); !removed)
                return removed;
            return to_core(store::remove_setting(*store, drive_url_setting(account)));
        },
        texts::kAccountCleanupWorkerStopped);
    co_return co_await std::move(forget);
}

// The Google grant and identity: the Google sign-in removes a grant of its own registration under its token-state
// lock; any other is deleted by its name. The identity row goes only after the grant, so a retry finds it again.
rt::Awaitable<Result> remove_google_sign_in(const Core& core, LocalId account) {
    auto read = detail::run_named_blocking(
        core,
        [store = core.store(), account]() { return to_core(store::get_google_account_identity(*store, account)); },
        texts::kAccountWorkerStopped);
    auto identity = co_await std::move(read);
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    // No identity means either that the account had no Google sign-in or that an earlier pass got
    // past the last step here. Both count as done.
    if (!*identity) co_return Result{};

    bool handled = false;
    if (auto removal = core.google_grant_removal()) {
        auto remove = removal->remove_grant(core, **identity);
        auto removed = co_await std::move(remove);
        if (!removed) co_return std::unexpected(std::move(removed.error()));
        // False means that the grant was not one this removal deals with, and the entry is then
        // deleted by name below, just as when the core has no google_grant_removal. An error has
        // already returned above, with the identity row still in place.
        handled = *removed;
    }
    if (!handled) {
        const auto vault = core.sign_in().vault;
        // The entry's name comes from the client id and the subject of the identity, not from the
        // account id. Once the row is deleted it can't be worked out again, which is why the
        // deletion of the row waits for this result.
        auto remove = detail::run_named_blocking(
            core,
            [vault, entry = google_keychain_entry_for(sync::store_profile_key(*core.store()), (*identity)->client_id,
                                                      (*identity)->subject)]() -> Result { return vault->remove(entry); },
            sync::texts::kCredentialWorkerStopped);
        if (auto removed = co_await std::move(remove); !removed) co_return removed;
    }
    auto forget = detail::run_named_blocking(
        core,
        [store = core.store(), account]() -> Result {
            return to_core(store::delete_google_account_identity(*store, account));
        },
        texts::kAccountWorkerStopped);
    co_return co_await std::move(forget);
}

// The Microsoft grant goes before the mail, whose last batch runs the store's purge: the purge takes the identity row
// with the account row, and a grant whose identity is gone could never be found again, leaving its refresh token in
// the vault for good.
rt::Awaitable<Result> delete_microsoft_grant(const Core& core, LocalId account) {
    auto remove = detail::run_named_blocking(
        core,
        [store = core.store(), vault = core.sign_in().vault, account]() -> Result {
            auto identity = to_core(store::get_microsoft_account_identity(*store, account));
            if (!identity) return std::unexpected(std::move(identity.error()));
            // This is the ordinary outcome for an account of another kind, and also for the second
            // call in cleanup_account_credentials when the purge has already taken the row.
            if (!*identity) return {};
            // The identity holds the user id first, while microsoft_keychain_entry takes the
            // client id first. Swapping the two still compiles if they are both strings, but names
            // another entry.
            const auto& [user_id, client_id] = **identity;
            return vault->remove(
                microsoft::microsoft_keychain_entry(sync::store_profile_key(*store), client_id, user_id));
        },
        texts::kMicrosoftInvalidResponse);
    co_return co_await std::move(remove);
}

}  // namespace

// The removal deletes under the name built here, so code that saves or reads a Drive sign-in has
// to get the name from the same function.
std::string drive_sign_in_entry(std::string_view profile_key, LocalId account) {
    return contracts::text::fill(kDriveEntryTemplate, profile_key, account.to_string());
}

std::string drive_url_setting(LocalId account) {
    return std::string(kDriveUrlPrefix) + account.to_string();
}

std::string drive_confirmed_host_setting(LocalId account) {
    return "internal.drive.confirmed." + account.to_string();
}

std::string google_keychain_entry_for(std::string_view profile_key, std::string_view client_id,
                                      std::string_view subject) {
    // The order of the three values and their JSON form are part of the entry's name: either one
    // changed gives another digest, and a grant saved before is no longer found. The array's
    // quoting keeps the borders between the values, and the digest keeps the client id and the
    // subject out of the readable name.
    const std::vector<std::string> identity{std::string(client_id), std::string(kGoogleIssuer), std::string(subject)};
    const auto digest = contracts::Fingerprint::of(std::string_view(contracts::json::write_json(identity)));
    return contracts::text::fill(kGoogleEntryTemplate, profile_key, contracts::fingerprint_to_hex(digest));
}

// The last stretch of a removal, run under three locks: Microsoft grant, store purge with password
// and retry state, Google sign-in, and finally the marker. The first failure returns at once and
// leaves the account marked, so each step must bear being run again.
rt::Awaitable<Result> cleanup_account_credentials(const Core& core, LocalId account) {
    // Both locks are taken in the order in which removal_locks gives them and are held until the
    // coroutine ends, so two cleanups can't interleave. The account's own credential lock comes
    // third; other code that takes several of them needs the same order.
    auto [first_lock, second_lock] = core.removal_locks();
    auto first = co_await first_lock->acquire();
    auto second = co_await second_lock->acquire();

    const auto& sign_in = core.sign_in();
    auto lock = sign_in.credential_locks->account_credential_lock(account);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    auto credential_permit = co_await (*lock)->acquire();

    // Again here for a removal that began before this process: the identity row is gone once the purge ran.
    auto microsoft = delete_microsoft_grant(core, account);
    if (auto removed = co_await std::move(microsoft); !removed) co_return removed;

    // The credential permit moves into the closure, so the lock stays held while the blocking work
    // runs, even if the coroutine waiting for it is dropped.
    auto purge = detail::run_named_blocking(
        core,
        [store = core.store(), vault = sign_in.vault, retry_state = sign_in.retry_state,
         permit = std::make_shared<rt::SemaphorePermit>(std::move(credential_permit)), account]() -> Result {
            auto purged = store::purge_removed_account(*store, account, std::nullopt);
            if (!purged) return std::unexpected(storage_error_to_core(purged.error()));
            // The password entry is named from the profile key and the account id alone, so it can
            // still be found after the purge has taken the account row.
            const auto entry = sync::account_password_entry_name(sync::store_profile_key(*store), account);
            if (auto removed = vault->remove(entry); !removed) return removed;
            if (retry_state) {
                if (auto forgotten = retry_state->forget(account); !forgotten) return forgotten;
            }
            return {};
        },
        texts::kAccountWorkerStopped);
    if (auto purged = co_await std::move(purge); !purged) co_return purged;

    // This reads the Google identity after the purge, so it depends on the purge leaving that row
    // for it to delete.
    auto google = remove_google_sign_in(core, account);
    if (auto removed = co_await std::move(google); !removed) co_return removed;

    auto finish = detail::run_named_blocking(
        core,
        [store = core.store(), account]() -> Result {
            return to_core(store::finish_account_removal(*store, account));
        },
        texts::kAccountCleanupWorkerStopped);
    co_return co_await std::move(finish);
}

rt::Awaitable<Result> remove_marked_account(const Core& core, LocalId account) {
    if (account == core.local_account_id()) {
        // Only a damaged store marks Local Folders, and no pass could ever remove it: the marker goes instead of
        // failing every few seconds for good.
        std::cerr << "Background account cleanup dropped a removal marker of Local Folders\n";
        // The marker's setting is deleted directly and none of the removal steps run, so the
        // contents of Local Folders stay. Success here also keeps the pass from being counted as
        // failed.
        auto drop = detail::run_named_blocking(
            core,
            [store = core.store(), account]() -> Result {
                return to_core(store::remove_setting(*store, store::account_removal_key(account)));
            },
            texts::kAccountCleanupWorkerStopped);
        co_return co_await std::move(drop);
    }
    // Synchronisation stops before anything is deleted; otherwise a running one could write new
    // rows for the account between the batches.
    auto stop = stop_account_work(core, account);
    if (auto stopped = co_await std::move(stop); !stopped) co_return stopped;
    auto microsoft = delete_microsoft_grant(core, account);
    if (auto removed = co_await std::move(microsoft); !removed) co_return removed;
    auto data = delete_account_data(core, account);
    if (auto deleted = co_await std::move(data); !deleted) co_return deleted;
    auto drive = delete_drive_sign_in(core, account);
    if (auto deleted = co_await std::move(drive); !deleted) co_return deleted;
    auto credentials = cleanup_account_credentials(core, account);
    co_return co_await std::move(credentials);
}

// Returns whether something failed, which decides how long the loop waits. A pending list that
// can't be read counts as a failure too.
rt::Awaitable<bool> run_account_removal_pass(const Core& core) {
    auto list = detail::run_named_blocking(
        core, [store = core.store()]() { return to_core(store::list_pending_account_removals(*store)); },
        texts::kAccountCleanupWorkerStopped);
    auto pending = co_await std::move(list);
    if (!pending) co_return true;
    bool failed = false;
    for (const LocalId account : *pending) {
        auto removal = remove_marked_account(core, account);
        // One account's failure is reported and remembered, and the loop goes on, so an account
        // that keeps failing doesn't hold up the ones after it.
        if (auto removed = co_await std::move(removal); !removed) {
            report_failure(removed.error());
            failed = true;
        }
    }
    co_return failed;
}

// The core is taken by value: the loop has no end, so it needs a copy of its own in the coroutine
// frame. The functions it calls borrow that copy by reference and are awaited before the next
// turn.
rt::Awaitable<void> run_account_removal(Core core) {
    for (;;) {
        auto pass = run_account_removal_pass(core);
        const bool failed = co_await std::move(pass);
        const auto wait = failed ? std::chrono::nanoseconds(kRemovalRetryWait) : std::chrono::nanoseconds(kRemovalIdleWait);
        // A wake-up cuts the wait short, so a newly marked account needn't sit out the idle time.
        // Which of the two came first doesn't matter, since the next pass reads the whole list
        // again.
        auto woken = core.account_removal_wake().notified();
        auto slept = core.timers().sleep_for(wait);
        (void)co_await rt::first_of(std::move(woken), std::move(slept));
    }
}

namespace {

class RemovalWorker final : public AccountCleanup {
  public:
    void resume(const Core& core) override {
        // Repeated calls start one loop per worker object. The flag belongs to the object, and
        // account_removal_worker makes a new one at each call, so its result is to be shared and
        // not asked for again: a second object would start a second loop.
        std::call_once(started_, [&] { rt::spawn_task(core.runtime().executor, run_account_removal(core)).detach(); });
    }

  private:
    std::once_flag started_;
};

}  // namespace

std::shared_ptr<AccountCleanup> account_removal_worker() {
    return std::make_shared<RemovalWorker>();
}

}  // namespace quillpost::core
