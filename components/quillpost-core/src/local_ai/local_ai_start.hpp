#pragma once
#include <filesystem>

#include "quillpost/core/core.hpp"

namespace quillpost::core {
namespace detail {
struct CoreState;
}

// Builds the Core's AI state and runtime; a catalog that cannot be read leaves both null with its error kept, so
// the rest of the Core still starts.
void start_local_ai(const Core& core, detail::CoreState& state, const std::filesystem::path& profile_folder);

}  // namespace quillpost::core
