#pragma once
// The assistant's rules: the user's standing permissions for what it may do on its own and under which limits it
// may send. One record, replaced whole, guarded by its generation: a save carries the generation the page read, and
// every save moves it on, so plans made under older rules are refused when executed.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::core {

inline constexpr std::size_t kMaxSendAccounts = 100;
inline constexpr std::size_t kMaxSendAllowlist = 100;
inline constexpr std::size_t kMaxAllowlistEntryBytes = 254;
inline constexpr std::uint16_t kMaxDailySendLimit = 100;

// At most 100 distinct send accounts; at most 100 allow-list entries, each an address or "@" and a domain, without
// white space or "*"; a daily limit of at most 100; and automatic sending only with an account, an allow-list entry
// and a limit of at least 1. Every failure is "Check the assistant automation rules".
[[nodiscard]] std::expected<void, contracts::CoreError> validate_assistant_rules(
    const contracts::AssistantRules& rules);

// The stored rules, or the defaults when none were ever saved. Blocks: run it on the storage worker.
[[nodiscard]] std::expected<contracts::AssistantRules, contracts::CoreError> stored_assistant_rules(
    store::Store& store);

// The saving step, for rules already validated: refused when the page's generation is not the stored one, when a
// send account is unknown or cannot keep drafts on its server, or when the generation cannot grow; otherwise the
// rules are saved with the next generation and returned. Blocks: run it on the storage worker.
[[nodiscard]] std::expected<contracts::AssistantRules, contracts::CoreError> update_assistant_rules(
    store::Store& store, const contracts::AssistantRules& rules);

// The rules for the page and the assistant.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantRules, contracts::CoreError>>
load_assistant_rules(Core core);

// Validates, then saves on the storage worker while holding the assistant lock.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantRules, contracts::CoreError>>
change_assistant_rules(Core core, contracts::AssistantRules rules);

}  // namespace quillpost::core
