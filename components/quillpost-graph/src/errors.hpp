#pragma once
// The errors the Graph provider builds itself.

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "texts.hpp"

namespace quillpost::graph {

// Protocol with the one text of every structural check (answers, links, stored cursors).
[[nodiscard]] inline contracts::ProviderError invalid_graph_response() {
    return contracts::protocol_error(texts::kInvalidGraphResponse);
}

// The refusal of an operation that Graph mail does not offer (in the read-only mode, or in both modes).
[[nodiscard]] inline contracts::ProviderError read_only_refusal() {
    return contracts::unsupported(texts::kReadOnlyMigrationSource);
}

}  // namespace quillpost::graph
