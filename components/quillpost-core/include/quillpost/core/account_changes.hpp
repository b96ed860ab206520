#pragma once
// What the accounts window changes on an existing or new account: adding a checked account, its local counters,
// the three kinds of edits (name, colour and offline window; its place in the list; its sign-in) and an identity's
// signature. Each edit is one store operation, except a new sign-in, which is proved against the server first and
// then restarts the account's synchronisation. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// One change of an account; a patch carries exactly one kind (see `read_account_patch`).
struct AccountPatch {
    std::optional<std::uint32_t> order;
    std::optional<contracts::Credentials> credentials;
    std::optional<std::string> display_name;
    std::optional<std::string> colour;
    std::optional<contracts::SyncWindow> sync_window;
};

// The page's patch object, with snake_case members only; "Protocol" with the first refusal that applies: not an
// object, a null member, an unknown or mistyped member, credentials mixed with anything, order mixed with settings.
[[nodiscard]] std::expected<AccountPatch, contracts::CoreError> read_account_patch(const contracts::JsonValue& patch);

// Proves the settings and password against the server, stores the account, and asks for its first synchronisation.
// Only the kinds signed in with a password are taken; a profile selection is checked before any server contact.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>>
add_checked_account(const Core& core, contracts::AccountSettings settings, contracts::Credentials credentials,
                    std::optional<contracts::AccountProfileSelection> profiles);

// The account's local counters, read in one transaction; NotFound without an account row.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AccountStatistics, contracts::CoreError>>
account_statistics(const Core& core, contracts::LocalId account);

// Applies a patch read by `read_account_patch` and answers the account as stored afterwards. New credentials are
// refused for an account removed on another device, proved against the stored settings, saved, and the account's
// synchronisation starts over; the settings and order roads request no synchronisation.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>>
update_account_with_patch(const Core& core, contracts::LocalId account, AccountPatch patch);

// The plain-text signature of the account's identity with exactly that address; its HTML signature goes.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>>
set_identity_signature(const Core& core, contracts::LocalId account, std::string email, std::string text);

}  // namespace quillpost::core
