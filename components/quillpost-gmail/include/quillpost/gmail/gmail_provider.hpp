#pragma once
// The provider of Gmail accounts, served through the Gmail API v1 (and Google's Calendar, People and Tasks APIs of the
// same account). The rest of the system sees it only through the provider interfaces; the core hands it the
// account's token source and provider state, which live with the Google sign-in.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::gmail {

// The account's bearer tokens, as the Google sign-in keeps them. Shared by every provider object of the account and
// safe to use from several threads at once. Every operation blocks.
class OAuthTokenSource {
  public:
    virtual ~OAuthTokenSource() = default;
    // The current access token, refreshed when needed; its errors are handed on unchanged by every Google request.
    [[nodiscard]] virtual contracts::ProviderResult<std::string> access_token(const contracts::CancelToken& cancel) = 0;
    // Google refused `token` with HTTP 401: when it is still the cached one, forget it.
    virtual void reject_token(std::string_view token) = 0;
    // Renews the account's sign-in now (the permanent deletions ask for it first).
    [[nodiscard]] virtual contracts::ProviderResult<void> renew_token(const contracts::CancelToken& cancel) = 0;
};

// The account's key/JSON state (sync checkpoints, write receipts), kept in the store beside its sign-in, so that it
// outlives the provider object and the process. Safe to use from several threads at once; every operation blocks.
class GoogleProviderStateStore {
  public:
    virtual ~GoogleProviderStateStore() = default;
    // The stored value, or none when the key is absent.
    [[nodiscard]] virtual contracts::ProviderResult<std::optional<contracts::JsonValue>> load_state(
        std::string_view key) = 0;
    // Inserts or replaces the value.
    [[nodiscard]] virtual contracts::ProviderResult<void> save_state(std::string_view key,
                                                                     const contracts::JsonValue& value) = 0;
    // Inserts the value only when the key is absent; true exactly when it inserted. Of two callers racing on one key,
    // exactly one sees true.
    [[nodiscard]] virtual contracts::ProviderResult<bool> claim_state(std::string_view key,
                                                                      const contracts::JsonValue& value) = 0;
};

// Where the four Google services live. Only the code that builds the provider sets these (tests point them at their
// fake server on loopback); no setting of the user's reaches them.
struct GoogleEndpoints {
    std::string gmail = "https://gmail.googleapis.com";
    std::string calendar = "https://www.googleapis.com";
    std::string people = "https://people.googleapis.com";
    std::string tasks = "https://tasks.googleapis.com";
};

// The monotonic time the Gmail pacing gate reads and waits on; tests move it on instantly.
class PacingClock {
  public:
    virtual ~PacingClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
    // Returns at the deadline (false at once when the token is or becomes cancelled first).
    [[nodiscard]] virtual bool sleep_until(std::chrono::steady_clock::time_point deadline,
                                           const contracts::CancelToken& cancel) = 0;
};
// The process's steady clock. Thread-safe.
[[nodiscard]] PacingClock& system_pacing_clock();

struct GoogleTransportOptions {
    GoogleEndpoints endpoints;
    // A certificate authority trusted besides the system's roots (the tests' CA); only code sets it.
    std::string extra_ca_pem;
    // Null: the system's steady clock. Outlives the transport.
    PacingClock* clock = nullptr;
    // The wall time sync windows and cut-offs are measured from. Null: the system clock. Outlives the transport.
    const contracts::Clock* wall_clock = nullptr;
};

// What the Google sign-in hands the provider of one Gmail account.
struct GmailSignIn {
    contracts::LocalId account;
    std::shared_ptr<OAuthTokenSource> tokens;
    std::shared_ptr<GoogleProviderStateStore> state;
    // Tasks are offered only when the account's grant covers them.
    bool task_access = false;
};

// The provider object of the account, or `Protocol` "Could not initialize Google HTTPS" when its HTTP client cannot
// be built.
[[nodiscard]] contracts::ProviderResult<std::shared_ptr<contracts::AccountProvider>> make_gmail_provider(
    GmailSignIn sign_in, GoogleTransportOptions options = {});

// How many of the account's Gmail requests wait in its transport's pacing queue now; none for a provider of another
// kind.
[[nodiscard]] std::optional<std::uint64_t> gmail_requests_waiting(const contracts::AccountProvider& provider);

}  // namespace quillpost::gmail
