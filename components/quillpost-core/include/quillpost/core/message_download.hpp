#pragma once
// Downloading one stored message's body on the user's request: nothing happens when the body is cached already;
// otherwise the account's live provider fetches the raw message, at most the largest admitted size, and the body
// goes into the store's body cache. An account without a live session is offline. Brings in Boost.Asio.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> download_message(
    const Core& core, contracts::LocalId message_id);

// The policy in force for the account: its saved one, else the default its settings imply.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MailDownloadPolicy, contracts::CoreError>>
read_download_policy(const Core& core, contracts::LocalId account);
// Saves the user's choice, then asks the account to synchronise; the policy stays saved when the request is
// refused (an account removed on another device), and that refusal is the answer.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> save_download_policy(
    const Core& core, contracts::LocalId account, contracts::MailDownloadPolicy policy);

}  // namespace quillpost::core
