#pragma once
// The language model file a request may run on: the one the catalogue names, verified, and still on disk.

#include <expected>
#include <filesystem>

#include "quillpost/ai/ai_state.hpp"
#include "quillpost/contracts/core_error.hpp"

namespace quillpost::core {

[[nodiscard]] std::expected<std::filesystem::path, contracts::CoreError> verified_language_model_path(
    const ai::AiState& state);

}  // namespace quillpost::core
