#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// Whether a grant covers all mailboxes or only its `account_ids`.
enum class GrantAccountScope { All, Selected };
QUILLPOST_ENUM(GrantAccountScope, All, Selected)

// What an outside agent may do. A key missing from stored JSON reads as the initial value here.
struct Permissions {
    bool read = true;
    bool drafts = false;
    bool send = false;
    bool organize = false;
    bool attachments = false;
    bool calendar = false;
    bool contacts = false;
    bool tasks = false;
    friend bool operator==(const Permissions&, const Permissions&) = default;
};
QUILLPOST_RECORD(Permissions, (read, drafts, send, organize, attachments, calendar, contacts, tasks))

// How an outside agent may send. A key missing from stored JSON reads as the initial value here.
struct SendPolicy {
    // "approval" (each send waits for the user) or "automatic".
    std::string mode = "approval";
    // The exact recipient addresses allowed in automatic mode.
    std::vector<std::string> allowed_recipients;
    std::uint32_t daily_limit = 20;
    friend bool operator==(const SendPolicy&, const SendPolicy&) = default;
};
QUILLPOST_RECORD(SendPolicy, (mode, allowed_recipients, daily_limit))

// One agent connection: the permission under which an outside agent acts. Kept as JSON text in the agent-access
// journal, its keys in declaration order: the text is hashed into send-policy digests, so its bytes are fixed.
struct Grant {
    std::string id;
    // The name the user gave the connection.
    std::string name;
    GrantAccountScope account_scope = GrantAccountScope::Selected;
    // Counts the tokens issued for the grant; a new token raises it.
    std::uint64_t token_generation = 0;
    // The accounts covered when the scope is `Selected`.
    std::vector<LocalId> account_ids;
    std::vector<LocalId> folder_ids;
    std::optional<LocalId> profile_id;
    std::optional<std::string> profile_uuid;
    Permissions permissions;
    SendPolicy send_policy;
    bool revoked = false;
    std::string created_at;
    friend bool operator==(const Grant&, const Grant&) = default;
};
QUILLPOST_RECORD(Grant, (id, name, account_scope, token_generation, account_ids, folder_ids, profile_id, profile_uuid,
                         permissions, send_policy, revoked, created_at))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct EnumTraits<GrantAccountScope> {
    static constexpr std::array<std::string_view, 2> json_names{"all", "selected"};
};

template <>
struct RecordTraits<Permissions> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 8> defaulted_fields{"read",        "drafts",   "send",     "organize",
                                                                      "attachments", "calendar", "contacts", "tasks"};
};

template <>
struct RecordTraits<SendPolicy> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 3> defaulted_fields{"mode", "allowed_recipients", "daily_limit"};
};

template <>
struct RecordTraits<Grant> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr std::array<std::string_view, 2> defaulted_fields{"account_scope", "token_generation"};
};

}  // namespace quillpost::contracts::json
