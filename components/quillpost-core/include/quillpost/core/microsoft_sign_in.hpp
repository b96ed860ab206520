#pragma once
// Microsoft work and school accounts: the browser sign-in that adds or reconnects an account, and the token sources
// through which each account's Graph provider gets current access tokens. Brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/graph/graph_provider.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::core {

class Core;

// The Graph resource identifier that qualifies every requested permission (the granted ones are read with or
// without it, contracts/model/account.hpp).
inline constexpr std::string_view kGraphResource = "https://graph.microsoft.com/";
// The identity platform of work and school accounts; its paths are fixed.
inline constexpr std::string_view kMicrosoftIdentityOrigin = "https://login.microsoftonline.com";

struct MicrosoftSignInOptions {
    // The registrations' client configuration texts ({"client_id": "<lower-case v4 GUID>"}): the read-only migration
    // registration and the full mail and calendar one. They come from the build; empty when it has none.
    std::string migration_registration;
    std::string full_registration;
    // Full Microsoft accounts (the desktop program); false makes signed-in accounts read-only migration sources.
    bool full_client_mode = true;
    // Where the token and authorization requests and the Graph requests go; tests point them at their fakes.
    std::string identity_origin = std::string(kMicrosoftIdentityOrigin);
    graph::GraphProviderOptions graph;
    // A certificate authority the token requests trust beside the system's roots: only tests set it.
    std::string extra_ca_pem;
    std::chrono::milliseconds token_connect_timeout{10'000};
    std::chrono::milliseconds token_total_timeout{30'000};
    // How long the sign-in waits for the browser's callback once the browser was opened.
    std::chrono::seconds callback_wait{300};
};

// The Core's Microsoft sign-in state: its options, the gate that lets one sign-in run at a time, and the refresh
// lock every Microsoft token source shares. Thread-safe.
class MicrosoftSignIn {
  public:
    explicit MicrosoftSignIn(MicrosoftSignInOptions options) : options_(std::move(options)) {}
    [[nodiscard]] const MicrosoftSignInOptions& options() const noexcept { return options_; }
    [[nodiscard]] contracts::runtime::FairSemaphore& gate() const noexcept { return *gate_; }
    [[nodiscard]] const std::shared_ptr<contracts::Mutex>& refresh_lock() const noexcept { return refresh_lock_; }

  private:
    MicrosoftSignInOptions options_;
    std::shared_ptr<contracts::runtime::FairSemaphore> gate_ = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::Mutex> refresh_lock_ = std::make_shared<contracts::Mutex>();
};

// The registrations of this build (CMake settings QUILLPOST_MICROSOFT_MIGRATION_CLIENT_ID and
// QUILLPOST_MICROSOFT_FULL_CLIENT_ID), full client mode, Microsoft's published endpoints.
[[nodiscard]] MicrosoftSignInOptions built_microsoft_sign_in_options();

// Whether the registration of the Core's mode is usable: available, or not with the detail text.
[[nodiscard]] contracts::GoogleAvailability microsoft_availability(const Core& core);

// The whole browser sign-in of a new account (no id) or of the account to reconnect: the signed-in account. With
// an attempt name the page may cancel it while it waits for the browser (accounts.cancel_setup): it then fails
// with the set-up's "Cancelled" error and saves nothing.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>>
microsoft_oauth_callback(const Core& core, std::optional<contracts::LocalId> id, std::optional<std::string> login_hint,
                         std::optional<std::string> attempt_id = std::nullopt);

// For the provider factory: the Microsoft sign-in of an account (Graph user, a token source over its stored grant,
// mode), none when the account has no Microsoft identity of the running registration. Blocking.
[[nodiscard]] std::function<contracts::ProviderResult<std::optional<graph::GraphSignIn>>(contracts::LocalId)>
microsoft_graph_sign_ins(std::shared_ptr<store::Store> store, std::shared_ptr<contracts::CredentialStore> vault,
                         std::shared_ptr<MicrosoftSignIn> microsoft);

}  // namespace quillpost::core
