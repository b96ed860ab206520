#pragma once
// The folder and profile lists of the agent settings' status document, against which grants are scoped, and the
// pending approvals as the owner reviews them.

#include <vector>

#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/profile.hpp"

namespace quillpost::agents {

// One entry per folder, in the order given; every member present (absent optionals as null).
[[nodiscard]] contracts::JsonValue agent_status_folders(const std::vector<contracts::Folder>& folders);

// The profiles, the active profile (or null), the icons and the colours.
[[nodiscard]] contracts::JsonValue agent_status_profiles(const contracts::AccountProfileState& state);

// The stored approvals, except that each one's `html` is the display-safe form of what the agent wrote (null when
// the HTML is past the sanitiser's bounds: the owner then reviews the plain text). The HTML comes from the agent and
// is shown in the settings window, which holds the agents' keys; the stored approval and its digest keep the
// agent's exact HTML, which is what is sent.
[[nodiscard]] contracts::JsonValue agent_status_approvals(std::vector<contracts::JsonValue> approvals);

}  // namespace quillpost::agents
