#pragma once
// Proving that settings and credentials entered by the user work before they are saved: a throw-away provider of
// the settings' kind verifies the account against its server within a time limit. Stores nothing and publishes no
// status. Brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"

namespace quillpost::sync {

// The provider is built before the account has a stored identifier.
inline constexpr contracts::LocalId kPlaceholderAccountId{INT64_MAX};
inline constexpr std::chrono::seconds kConnectionCheckTimeout{60};

struct ConnectionCheckScope {
    contracts::runtime::Executor pool;  // the blocking pool the verification runs on
    contracts::runtime::Timers* timers = nullptr;
    std::chrono::nanoseconds limit = kConnectionCheckTimeout;
};

// The settings as the provider verified them, or the CoreError the page shows. Settings whose kind or address the
// provider changed are refused.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AccountSettings, contracts::CoreError>>
verify_account_connection(const ProviderFactory& factory, contracts::AccountSettings settings,
                          contracts::Credentials credentials, ConnectionCheckScope scope);

}  // namespace quillpost::sync
