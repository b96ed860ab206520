/*
 * Turns folders and account profile state into JSON values through the contracts encoders; folders
 * keep the order they were given in, and an empty list gives an empty array.
 */
#include "quillpost/agents/status_records.hpp"

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {

contracts::JsonValue agent_status_folders(const std::vector<contracts::Folder>& folders) {
    contracts::JsonValue::Array entries;
    entries.reserve(folders.size());
    for (const auto& folder : folders) entries.push_back(contracts::json::to_json_value(folder));
    return contracts::JsonValue(std::move(entries));
}

contracts::JsonValue agent_status_profiles(const contracts::AccountProfileState& state) {
    return contracts::json::to_json_value(state);
}

}  // namespace quillpost::agents
