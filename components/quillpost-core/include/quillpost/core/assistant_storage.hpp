#pragma once
// The assistant's steps in the store: the people a recipient term may mean, the claim of an appointment action
// before it is carried out, and the marking of a claimed action whose result is not certain. Each is one closure
// on the storage worker; the receipt table's own transaction makes a claim happen at most once per request key.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

struct RecipientCandidates {
    // Contacts whose name, organisation or address holds the term, by display name (at most 100).
    std::vector<contracts::Contact> contacts;
    // Senders of the newest matching mail, newest first (at most 50).
    std::vector<contracts::Address> recent_senders;
};

// Both lists, or the first failure (a term the store refuses fails the whole lookup).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<RecipientCandidates, contracts::CoreError>>
lookup_recipient_candidates(Core core, std::string term);

// True when this call claimed the appointment action, false when its request key was claimed before. The request
// key becomes the event's creation token, so a key the event store would refuse is refused here, before any receipt
// exists: otherwise the claim would stand and every repeat would replay an outcome of an event never created.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> claim_create_event_action(
    Core core, std::string request_key, std::string plan_id, std::uint8_t action_index, std::uint64_t rule_generation);

// Resolves a claimed receipt as "uncertain" with the outcome as its result.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> mark_action_uncertain(
    Core core, std::string request_key, contracts::JsonValue result);

}  // namespace quillpost::core
