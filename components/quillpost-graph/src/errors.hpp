#pragma once
// The errors the Graph provider builds itself.

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::graph {

// Protocol with the one text of every structural check (answers, links, stored cursors).
[[nodiscard]] inline contracts::ProviderError invalid_graph_response() {
    return contracts::protocol_error(texts::kInvalidGraphResponse);
}

// The bounds of every answer Graph sends: a page of up to a thousand items holds a few hundred thousand values at
// most.
inline constexpr contracts::json::JsonLimits kGraphJsonLimits{};

// A Graph answer read within its bounds; one past them says so, any other fault is an invalid answer.
[[nodiscard]] inline contracts::ProviderResult<contracts::JsonValue> read_graph_json(std::string_view body) {
    auto parsed = contracts::json::parse_json_value(body, kGraphJsonLimits);
    if (parsed) return std::move(*parsed);
    if (parsed.error().kind == contracts::json::JsonErrorKind::Limits) {
        return std::unexpected(contracts::protocol_error(contracts::kJsonAnswerExceedsLimits));
    }
    return std::unexpected(invalid_graph_response());
}

// The refusal of an operation that Graph mail does not offer (in the read-only mode, or in both modes).
[[nodiscard]] inline contracts::ProviderError read_only_refusal() {
    return contracts::unsupported(texts::kReadOnlyMigrationSource);
}

}  // namespace quillpost::graph
