#pragma once
// The folder and profile lists of the agent settings' status document, against which grants are scoped.

#include <vector>

#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/profile.hpp"

namespace quillpost::agents {

// One entry per folder, in the order given; every member present (absent optionals as null).
[[nodiscard]] contracts::JsonValue agent_status_folders(const std::vector<contracts::Folder>& folders);

// The profiles, the active profile (or null), the icons and the colours.
[[nodiscard]] contracts::JsonValue agent_status_profiles(const contracts::AccountProfileState& state);

}  // namespace quillpost::agents
