#pragma once
// The result of the set-up's server-trust check, kept with the account: the hosts found on the public Internet stay
// public-only across restarts of the program, so an answer that turns private at a later sync still reaches nothing.

#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core {

// The hosts of the account's servers that the trust check looks at, each once, in the order of their keys.
[[nodiscard]] std::vector<std::string> checked_server_hosts(const contracts::AccountSettings& settings);

// The hosts of the settings' servers that this process found public; from now on they stay marked for the rest of
// the process.
[[nodiscard]] std::vector<std::string> keep_public_servers(const contracts::AccountSettings& settings);

// Blocking, at start: marks again the public hosts stored with every account.
[[nodiscard]] std::expected<void, store::StoreError> keep_stored_public_servers(store::Store& store);

}  // namespace quillpost::core
