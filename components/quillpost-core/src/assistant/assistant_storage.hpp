#pragma once
// The assistant's steps in the store: the people a recipient term may mean, the claim of an appointment action
// before it is carried out, and the marking of a claimed action whose result is not certain. Each is one closure
// on the storage worker; the receipt table's own transaction makes a claim happen at most once per request key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/address.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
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

// The message an instruction was given on, and the token of its current content: "draft:" and the revision of a
// draft, "mime:" and the fingerprint of a downloaded message, none for a message whose body is not here. Planning
// records the token and execution compares it, so a plan never acts on content the user was not shown.
struct AssistantSource {
    contracts::MessageRow row;
    std::optional<std::string> token;
};
[[nodiscard]] contracts::runtime::Awaitable<std::expected<AssistantSource, contracts::CoreError>>
read_assistant_source(Core core, contracts::LocalId message_id);

// True when this call claimed the appointment action, false when its request key was claimed before. The request
// key becomes the event's creation token, so a key the event store would refuse is refused here, before any receipt
// exists: otherwise the claim would stand and every repeat would replay an outcome of an event never created.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> claim_create_event_action(
    Core core, std::string request_key, std::string plan_id, std::uint8_t action_index, std::uint64_t rule_generation);

// True when this call claimed the mail action under `kind` ("draft_mail" or "send_mail"), false when its request key
// was claimed before. With a daily limit the claim is refused once that many sends were claimed today.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> claim_mail_action(
    Core core, std::string request_key, std::string plan_id, std::uint8_t action_index, std::string kind,
    std::optional<std::uint16_t> daily_limit, std::uint64_t rule_generation);

// Resolves a claimed receipt as "completed" or "uncertain" with the outcome as its result.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> resolve_action_receipt(
    Core core, std::string request_key, std::string state, contracts::JsonValue result);

// Resolves a claimed receipt as "uncertain" with the outcome as its result.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> mark_action_uncertain(
    Core core, std::string request_key, contracts::JsonValue result);

}  // namespace quillpost::core
