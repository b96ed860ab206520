#pragma once
// Google accounts: the registration this build carries, the browser sign-in that adds or reconnects a Gmail account
// or grants the permission to delete mail for good, and the per-account object through which the Gmail provider gets
// its access tokens and keeps its state. Brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/gmail/gmail_provider.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::core {

class Core;

// Google's published service origins; the paths behind them are fixed.
inline constexpr std::string_view kGoogleAccountsOrigin = "https://accounts.google.com";
inline constexpr std::string_view kGoogleOAuthOrigin = "https://oauth2.googleapis.com";
inline constexpr std::string_view kGoogleOpenIdOrigin = "https://openidconnect.googleapis.com";
inline constexpr std::string_view kGmailApiOrigin = "https://gmail.googleapis.com";

struct GoogleSignInOptions {
    // The installed-application client configuration ({"installed": {"client_id": ..., "client_secret": ...}}).
    // It comes from the build; empty when the build has none. The secret of an installed application is public by
    // nature: it proves nothing, but it is still never logged or shown.
    std::string registration;
    // Where the requests go; tests point them at their fake.
    std::string accounts_origin = std::string(kGoogleAccountsOrigin);
    std::string oauth_origin = std::string(kGoogleOAuthOrigin);
    std::string openid_origin = std::string(kGoogleOpenIdOrigin);
    std::string gmail_origin = std::string(kGmailApiOrigin);
    // Where the Gmail accounts' providers send their Calendar, People and Tasks requests (Gmail's go to
    // `gmail_origin`).
    std::string calendar_origin = gmail::GoogleEndpoints{}.calendar;
    std::string people_origin = gmail::GoogleEndpoints{}.people;
    std::string tasks_origin = gmail::GoogleEndpoints{}.tasks;
    // A certificate authority the requests and the providers trust beside the system's roots: only tests set it.
    std::string extra_ca_pem;
    // The clock the Gmail accounts' providers pace their requests on; null: the system's. Only tests set another
    // (one that runs faster, to pace a large mailbox within a test's time), which outlives the providers.
    gmail::PacingClock* pacing_clock = nullptr;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
    // Whether the full-mail scope may be requested (permanent deletion).
    bool full_mail_scope = true;
    // The scopes an ordinary sign-in requests; the standard set when empty.
    std::vector<std::string> scopes;
    // The whole browser sign-in, counted from its preparation.
    std::chrono::seconds callback_wait{300};
};

// The registration of this build (the CMake setting QUILLPOST_GOOGLE_CLIENT_CONFIG_FILE names a file that is read at
// configure time and never committed), Google's published endpoints.
[[nodiscard]] GoogleSignInOptions built_google_sign_in_options();

// The subject and address Google reports for a signed-in user.
struct GoogleIdentity {
    std::string subject;
    std::string email;
    friend bool operator==(const GoogleIdentity&, const GoogleIdentity&) = default;
};

namespace google {
class GoogleClient;
}

// The Core's Google service: the options, the gate that lets one Google browser sign-in run at a time, and the
// Google client (absent when the registration was refused), opened once the store is. It also answers the Core's
// permanent-deletion check and removes the grants of removed accounts. Thread-safe.
class GoogleAccounts final : public GoogleDeletionAccess, public GoogleGrantRemoval {
  public:
    explicit GoogleAccounts(GoogleSignInOptions options);
    ~GoogleAccounts() override;

    // Builds the Google client for the store's profile and vault, judging token lifetimes on `clock` (the system's
    // when null); without a usable registration there is none.
    void open(std::string profile_key, std::shared_ptr<contracts::CredentialStore> vault,
              const contracts::Clock* clock = nullptr);

    [[nodiscard]] const GoogleSignInOptions& options() const noexcept { return options_; }
    [[nodiscard]] contracts::runtime::FairSemaphore& gate() const noexcept { return *gate_; }
    // Null when Google sign-in is not configured.
    [[nodiscard]] std::shared_ptr<google::GoogleClient> client() const;

    // Blocking: the stored grant of the account's Google identity must hold the full-mail permission.
    [[nodiscard]] std::expected<void, contracts::CoreError> google_deletion_access(store::Store& store,
                                                                                   contracts::LocalId account) override;
    [[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> remove_grant(
        const Core& core, const store::GoogleAccountIdentity& identity) override;

  private:
    GoogleSignInOptions options_;
    std::shared_ptr<contracts::runtime::FairSemaphore> gate_ = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<google::GoogleClient> client_;
};

// Available, or not with "Google sign-in is not configured in this build.".
[[nodiscard]] contracts::GoogleAvailability google_availability(const Core& core);

struct GoogleSignInRequest {
    std::optional<contracts::LocalId> existing_account;
    std::string display_name;
    std::string colour;
    contracts::SyncWindow sync_window;
    std::optional<std::string> login_hint;
    std::optional<contracts::AccountProfileSelection> profile_selection;
    // The page's name for the sign-in, through which it may cancel it while it waits for the browser
    // (accounts.cancel_setup); a cancelled sign-in fails with the set-up's "Cancelled" error and writes no account.
    std::optional<std::string> attempt_id;
};

// The browser sign-in that adds a Gmail account or signs an existing one in again; the stored account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>> google_sign_in(
    const Core& core, GoogleSignInRequest request);

// The browser sign-in that asks for the permission to delete the account's mail for good; the page may cancel it
// by its attempt name, as a sign-in.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> authorize_google_deletion(
    const Core& core, contracts::LocalId account, std::optional<std::string> attempt_id = std::nullopt);

// One Gmail account's token source and provider state, for its Gmail provider. Thread-safe; every operation blocks
// (provider work runs on the blocking pool).
class GoogleAccount {
  public:
    GoogleAccount(GoogleIdentity identity, std::shared_ptr<store::Store> store,
                  std::shared_ptr<google::GoogleClient> client, contracts::LocalId account);

    // The current access token: from the cache while fresh, else refreshed with the stored grant.
    [[nodiscard]] contracts::ProviderResult<std::string> access_token();
    // Google refused `token`: when it is still the cached one, forget it.
    void invalidate_access_token(std::string_view token);
    // Whether the stored grant allows deleting mail for good (and a usable token exists).
    [[nodiscard]] contracts::ProviderResult<void> ensure_deletion_access();

    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> get(std::string_view key);
    [[nodiscard]] contracts::ProviderResult<bool> put(std::string_view key, const contracts::JsonValue& value);
    [[nodiscard]] contracts::ProviderResult<bool> put_if_absent(std::string_view key,
                                                                const contracts::JsonValue& value);

  private:
    GoogleIdentity identity_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<google::GoogleClient> client_;
    contracts::LocalId account_;
};

// The Gmail account's object, none when it has no Google identity of the running registration (or Google sign-in is
// not configured). Blocking.
[[nodiscard]] std::expected<std::optional<std::shared_ptr<GoogleAccount>>, contracts::CoreError> google_account(
    const std::shared_ptr<GoogleAccounts>& google, const std::shared_ptr<store::Store>& store,
    contracts::LocalId account);

// The Google sign-ins the provider factory builds Gmail providers from: the account's token source and provider
// state, none when the account has no Google identity of the running registration. Called from any thread.
[[nodiscard]] std::function<contracts::ProviderResult<std::optional<gmail::GmailSignIn>>(contracts::LocalId)>
google_gmail_sign_ins(std::shared_ptr<GoogleAccounts> google, std::shared_ptr<store::Store> store);

}  // namespace quillpost::core
