/*
 * Looks up the status snapshot's language model among its downloads and builds its path in the
 * models folder, with one error for a model that is not verified and another for a missing file.
 */
#include "verified_model.hpp"

#include <algorithm>
#include <system_error>

#include "quillpost/ai/texts.hpp"

namespace quillpost::core {

std::expected<std::filesystem::path, contracts::CoreError> verified_language_model_path(const ai::AiState& state) {
    const auto status = ai::ai_status_snapshot(state);
    const auto download = std::find_if(status.downloads.begin(), status.downloads.end(),
                                       [&](const auto& d) { return d.id == status.language_model_id && d.verified; });
    if (download == status.downloads.end()) {
        return std::unexpected(contracts::protocol_core_error(ai::texts::kModelNotVerified));
    }
    auto model_path = state.models_folder() / download->filename;
    std::error_code ec;
    // With the error_code overload, a failed file system query counts as a missing file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(model_path, ec)) {
        return std::unexpected(contracts::protocol_core_error(ai::texts::kModelMissing));
    }
    return model_path;
}

}  // namespace quillpost::core
