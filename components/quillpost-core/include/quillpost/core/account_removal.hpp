#pragma once
// Removing an account, in two phases. The first is the user's: `remove_account` brings every unfinished job of the
// account to a final state and then marks the account (begin_account_removal), after which no listing shows it.
// The second is the account-removal worker's, started once with the Core: it finds every marked account, stops its
// synchronisation, clears its cached attachments, deletes its mail in batches, its Drive sign-in, its saved
// password and sign-in grants, and last the marker. Whatever fails stays marked and is tried again on a later pass,
// in this process or the next. Brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::store {
struct GoogleAccountIdentity;
}

namespace quillpost::core {

// How long remove_account waits for the running file job and transfer to hand over their gates.
inline constexpr std::chrono::seconds kRemovalGateDeadline{30};
// The worker's waits between passes: after a pass without failure, and after one in which the listing or an account
// failed.
inline constexpr std::chrono::seconds kRemovalIdleWait{30};
inline constexpr std::chrono::seconds kRemovalRetryWait{5};
// The pause between two message batches of one account, so that foreground writes get the writer in between.
inline constexpr std::chrono::milliseconds kRemovalBatchPause{5};

// Cancels and settles every unfinished job that involves the account, then marks it for removal. Local Folders is
// refused before anything else; "Busy" (retryable) when the file-job and transfer gates are not both free within
// kRemovalGateDeadline; a job of a kind that cannot be cancelled here stops the loop with "Unsupported", the jobs
// before it staying cancelled and the ones after it untouched. The answer of begin_account_removal is the answer.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> remove_account(
    const Core& core, contracts::LocalId account);

// One pass of the worker over every marked account; true when the listing or an account failed. Each failed
// account writes one line with only the error's code to the standard error stream.
[[nodiscard]] contracts::runtime::Awaitable<bool> run_account_removal_pass(const Core& core);

// The whole removal of one marked account, from stopping its synchronisation to deleting its marker.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> remove_marked_account(
    const Core& core, contracts::LocalId account);

// The completion of one account's removal once its mail is gone: the store's purge (the account row), its saved
// password and retry digest, its Microsoft and Google grants, its Google identity, the contents nothing holds any
// more and, last, the marker. Every step may run again after a failure of a later one.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> cleanup_account_credentials(
    const Core& core, contracts::LocalId account);

// The worker: a pass at once, then after each pass a wait of kRemovalIdleWait (kRemovalRetryWait after a failed
// pass) or until Core::account_removal_wake; never ends by itself.
[[nodiscard]] contracts::runtime::Awaitable<void> run_account_removal(Core core);

// The account cleanup that start-up resumes: spawns run_account_removal on the Core's runtime, once.
[[nodiscard]] std::shared_ptr<AccountCleanup> account_removal_worker();

// The vault entry of an account's Drive sign-in: "quillpost/profile-<profile key>/drive-<account id>/oauth-v1".
[[nodiscard]] std::string drive_sign_in_entry(std::string_view profile_key, contracts::LocalId account);
// The setting that keeps an account's Drive address.
[[nodiscard]] std::string drive_url_setting(contracts::LocalId account);
// The drive address the user allowed to receive the mail sign-in's token, though outside the trusted domain.
[[nodiscard]] std::string drive_confirmed_host_setting(contracts::LocalId account);

// The removal of a stored Google grant. The Google sign-in fills it: for a grant of its own registration it takes
// its token-state lock, advances the credential generation, forgets the cached access token and revokes the entry
// before the vault deletion. Without it (or for another registration) the entry is deleted by its name alone.
class GoogleGrantRemoval {
  public:
    virtual ~GoogleGrantRemoval() = default;
    // Deletes the grant of `identity`; true when this object handled it, false when the identity belongs to
    // another registration and the caller deletes the entry by its name.
    [[nodiscard]] virtual contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> remove_grant(
        const Core& core, const store::GoogleAccountIdentity& identity) = 0;
};

// Google's token issuer, which names the grant's vault entry together with the client and the user.
inline constexpr std::string_view kGoogleIssuer = "https://accounts.google.com";
// "quillpost/profile-<profile key>/google-<SHA-256 of [client id, issuer, subject] as compact JSON>/oauth-v1".
[[nodiscard]] std::string google_keychain_entry_for(std::string_view profile_key, std::string_view client_id,
                                                    std::string_view subject);

}  // namespace quillpost::core
