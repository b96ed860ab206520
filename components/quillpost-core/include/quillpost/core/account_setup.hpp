#pragma once
// Setting up an account signed in with a user name and password: the settings are verified against the real
// server (cancellable by the page through its attempt identifier until saving begins), then a new account is
// stored, or the password of the same account renewed. Also the presets and route checks that need no server.
// Brings in Boost.Asio.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

struct AccountSetupRequest {
    // Ignored when `account_id` is given: the stored settings are verified instead.
    std::optional<contracts::AccountSettings> settings;
    contracts::Credentials credentials;
    std::string attempt_id;
    // The account whose password is renewed.
    std::optional<contracts::LocalId> account_id;
    std::optional<contracts::AccountProfileSelection> profile_selection;
};

// The account as stored. An account of the same kind, address (ASCII case ignored) and byte-equal endpoints has
// its password renewed instead of getting a twin; its name, colour and window stay. Nothing is stored on a
// failure or cancel before saving begins.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>> setup_account(
    const Core& core, AccountSetupRequest request);

// True: the set-up is or will be cancelled; false: it is saving or finished.
[[nodiscard]] std::expected<bool, contracts::CoreError> cancel_account_setup(const Core& core,
                                                                             std::string_view attempt_id);

// Wakes both configuration-sharing workers, in a build that offers sharing; nothing otherwise.
void wake_configuration_workers(const Core& core);

// The iCloud Mail preset of an address (any well-formed domain: custom domains served by iCloud Mail too).
[[nodiscard]] std::expected<contracts::ProbeResult, contracts::CoreError> icloud_account_settings(
    std::string_view address);
// The address is at one of iCloud Mail's own domains (ASCII case ignored; sub-domains are not).
[[nodiscard]] bool is_icloud_address(std::string_view address);
// A workspace result that cannot be signed in with a password is refused.
[[nodiscard]] std::expected<contracts::ProbeResult, contracts::CoreError> require_password_route(
    contracts::ProbeResult result);
// A password record that reached this device through configuration sharing, checked before it is used.
[[nodiscard]] std::expected<void, contracts::CoreError> validate_shared_sign_in(std::span<const std::byte> record);

}  // namespace quillpost::core
