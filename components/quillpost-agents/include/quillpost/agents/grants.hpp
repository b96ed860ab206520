#pragma once
// The grant records' fixed JSON text, the settings page's grant input and its validation, and the two error
// records that answer an agent everything a grant does not cover.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/agent_access.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

using contracts::Grant;
using contracts::GrantAccountScope;
using contracts::Permissions;
using contracts::SendPolicy;

// What the settings page sends to create or change a grant; the system sets id, generation, uuid, revocation and
// creation time itself.
struct GrantInput {
    std::string name;
    std::optional<GrantAccountScope> account_scope;
    std::vector<contracts::LocalId> account_ids;
    std::vector<contracts::LocalId> folder_ids;
    std::optional<contracts::LocalId> profile_id;
    Permissions permissions;
    SendPolicy send_policy;
    friend bool operator==(const GrantInput&, const GrantInput&) = default;
};
QUILLPOST_RECORD(GrantInput, (name, account_scope, account_ids, folder_ids, profile_id, permissions, send_policy))

inline constexpr std::size_t kMaxGrantAccounts = 100;
inline constexpr std::size_t kMaxGrantFolders = 500;
inline constexpr std::size_t kMaxAllowedRecipients = 100;

// The grant's compact JSON text, keys in declaration order. Its bytes are hashed into the send-policy digest and
// kept in the submissions table: they must never change for a given grant.
[[nodiscard]] std::string encode_grant(const Grant& grant);

// Reads a stored grant: the object form only, unknown or repeated keys refused.
[[nodiscard]] std::expected<Grant, contracts::json::JsonError> decode_grant(std::string_view text);

// The grant as a JSON value (members sorted, as every value is).
[[nodiscard]] contracts::JsonValue grant_to_json_value(const Grant& grant);

// The page's input; any failure is "Invalid agent request fields".
[[nodiscard]] std::expected<GrantInput, contracts::CoreError> grant_input_from_json(const contracts::JsonValue& value);

// Normalises and checks the input in the fixed order; the first failure's text wins, and the input may then be
// partly normalised. On success the scope is resolved (`account_scope` always set).
[[nodiscard]] std::expected<void, contracts::CoreError> validate_grant(GrantInput& input);

// Code "Forbidden": the one answer to anything a grant does not cover, naming nothing.
[[nodiscard]] contracts::CoreError agent_forbidden_error();
// Code "Conflict" with the caller's message.
[[nodiscard]] contracts::CoreError agent_conflict_error(const contracts::UserText& message);

// Splits at the last at sign: (local part, domain); none without an at sign.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_email_address(
    std::string_view address) noexcept;

// True when the text holds a space, a control character, other Unicode white space, or one of * , ; < >.
[[nodiscard]] bool has_space_or_control(std::string_view text) noexcept;

// The account scope: every account for "all", else the listed ones.
[[nodiscard]] bool grant_covers_account(const Grant& grant, contracts::LocalId account) noexcept;
// The folder scope, the account aside: every folder when the list is empty, else the listed ones.
[[nodiscard]] bool grant_covers_folder(const Grant& grant, contracts::LocalId folder) noexcept;

}  // namespace quillpost::agents

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::agents::GrantInput> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 5> defaulted_fields{"account_ids", "folder_ids", "profile_id",
                                                                      "permissions", "send_policy"};
};
