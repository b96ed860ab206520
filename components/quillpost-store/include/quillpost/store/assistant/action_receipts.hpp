#pragma once
// What the assistant keeps in the store: one receipt per executed action (claimed before acting, resolved as
// completed or uncertain after), the rules it acts under with their generation, and nothing else. A request key
// is executed at most once for the life of the database. Nothing here announces a store change.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::string_view kAssistantRulesKey = "internal.ai.assistant.rules.v1";

struct AssistantActionReceipt {
    std::string request_key;
    std::string plan_id;
    std::uint8_t action_index = 0;
    std::string action_kind;
    // "claimed", "completed" or "uncertain".
    std::string state;
    std::optional<contracts::JsonValue> result;
    friend bool operator==(const AssistantActionReceipt&, const AssistantActionReceipt&) = default;
};

// The generation of the stored rules: 0 without them, or when they hold no non-negative integer "generation".
[[nodiscard]] std::expected<std::uint64_t, StoreError> read_assistant_rules(sqlite3& db);

// True when the action was claimed now; false when its key has a receipt already, in whatever state (read it to
// tell a finished action from one whose outcome is unknown). Conflict when the rules moved past
// `expected_generation`, or when `send_limit` is given and that many "send_mail" receipts were claimed today (UTC).
[[nodiscard]] std::expected<bool, StoreError> claim_assistant_action(Store& store, std::string_view request_key,
                                                                     std::string_view plan_id,
                                                                     std::uint8_t action_index,
                                                                     std::string_view action_kind,
                                                                     std::optional<std::uint16_t> send_limit,
                                                                     std::uint64_t expected_generation);

// `state` is "completed" or "uncertain"; only a claimed receipt moves, once.
[[nodiscard]] std::expected<void, StoreError> resolve_assistant_action(Store& store, std::string_view request_key,
                                                                       std::string_view state,
                                                                       const contracts::JsonValue& result);

[[nodiscard]] std::expected<std::optional<AssistantActionReceipt>, StoreError> get_assistant_action_receipt(
    Store& store, std::string_view request_key);

// A receipt still claimed this long after its claim belongs to an execution that stopped before it could resolve
// it (the process ended): it becomes "uncertain" with a null result, so that it reads as an action whose outcome
// is unknown rather than one in progress. The number of receipts settled.
[[nodiscard]] std::expected<std::uint64_t, StoreError> settle_abandoned_assistant_claims(Store& store,
                                                                                         std::chrono::seconds age);

// Conflict "Assistant rules changed. Reload them first" unless the stored generation is `expected_generation`.
[[nodiscard]] std::expected<void, StoreError> save_assistant_rules(Store& store, std::uint64_t expected_generation,
                                                                   const contracts::JsonValue& rules);

// Senders of recent mail whose address or name holds `term` (trimmed, 2 to 128 bytes, no control character): the
// term is looked up as one phrase of whole words in the indexed sender text, newest message first (at most `limit`
// messages, 1 to 50), and each sender is answered once, as its newest message names it.
[[nodiscard]] std::expected<std::vector<contracts::Address>, StoreError> search_assistant_recipients(
    Store& store, std::string_view term, std::uint32_t limit);

}  // namespace quillpost::store
