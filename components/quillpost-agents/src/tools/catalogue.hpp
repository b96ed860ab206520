#pragma once
// The agent tools as the agent sees them: the 31 tool definitions in catalogue order, the permission each needs,
// which of them are mutations, and the input schemas and annotations of the `tools/list` answer.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

enum class ToolPermission : std::uint8_t { Read, Drafts, Send, Organize, Attachments, Calendar, Contacts, Tasks };

struct ToolProperty {
    std::string_view name;
    std::string_view type;  // the base JSON type: string, integer, boolean, array or object
};

struct ToolDefinition {
    std::string_view name;
    std::string_view description;
    std::span<const ToolProperty> properties;
    std::span<const std::string_view> required;
    ToolPermission permission;
    // The second permission of the two tools that need both.
    std::optional<ToolPermission> also;
    bool mutation;
};

inline constexpr std::size_t kToolCount = 31;

// The one pattern the input schemas write: a local identifier, a positive decimal without leading zeros of at most
// 9223372036854775807 (each alternative a shorter number, or the digits of the largest up to one that is smaller),
// so that no identifier the schema admits is refused by the tool.
inline constexpr std::string_view kLocalIdPattern =
    "^(?:[1-9][0-9]{0,17}|[1-8][0-9]{18}|9[0-1][0-9]{17}|92[0-1][0-9]{16}|922[0-2][0-9]{15}|9223[0-2][0-9]{14}|"
    "92233[0-6][0-9]{13}|922337[0-1][0-9]{12}|92233720[0-2][0-9]{10}|922337203[0-5][0-9]{9}|9223372036[0-7][0-9]{8}|"
    "92233720368[0-4][0-9]{7}|922337203685[0-3][0-9]{6}|9223372036854[0-6][0-9]{5}|92233720368547[0-6][0-9]{4}|"
    "922337203685477[0-4][0-9]{3}|9223372036854775[0-7][0-9]{2}|922337203685477580[0-6]|9223372036854775807)$";
// The other pattern: a request id, 8 to 128 of the characters the request envelope admits.
inline constexpr std::string_view kRequestIdPattern = "^[A-Za-z0-9._:-]{8,128}$";
// The largest local identifier, as the pattern bounds it.
inline constexpr std::string_view kLargestLocalId = "9223372036854775807";
// The largest count of bytes a schema publishes: the largest integer a reader of JSON numbers as doubles keeps
// exactly, so that the bound an agent's client reads is the one the tools check.
inline constexpr std::uint64_t kLargestPublishedCount = 9'007'199'254'740'991;  // 2^53 - 1
// The published length limits of string arguments, in characters, as the readers count them.
inline constexpr std::uint64_t kLocalIdLength = 19;        // the digits of 9223372036854775807
inline constexpr std::uint64_t kTimestampLength = 64;      // an RFC 3339 timestamp, its fraction included
inline constexpr std::uint64_t kDateLength = 10;           // YYYY-MM-DD
inline constexpr std::uint64_t kLineLength = 4096;         // names, addresses, titles, labels, tokens, zones, rules
inline constexpr std::uint64_t kBodyLength = 1'048'576;    // message text and HTML, descriptions and notes

// Every tool, in catalogue order.
[[nodiscard]] std::span<const ToolDefinition> agent_tool_definitions() noexcept;
// The definition of a name, compared byte for byte; none for an unknown name.
[[nodiscard]] const ToolDefinition* find_agent_tool(std::string_view name) noexcept;

// Whether the tool is a mutation; Forbidden for an unknown tool or a permission the grant lacks.
[[nodiscard]] std::expected<bool, contracts::CoreError> check_tool_permission(const Grant& grant,
                                                                              std::string_view name);

// Replaces the base schemas of the tool's properties by their refined forms (identifiers, limits, timestamps,
// address lists, drafts, ...), in the "properties" member of the input schema.
void agent_tool_schemas(std::string_view name, contracts::JsonValue::Object& input_schema);

// The tool entries the grant allows, in catalogue order: name, description, inputSchema, annotations.
[[nodiscard]] contracts::JsonValue::Array agent_tool_catalogue(const Grant& grant);
// The input schema the catalogue publishes for this tool under this grant; none for a tool the grant does not allow.
[[nodiscard]] const contracts::JsonValue* agent_tool_input_schema(const Grant& grant, std::string_view name);

}  // namespace quillpost::agents
