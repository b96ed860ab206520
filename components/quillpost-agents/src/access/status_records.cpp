#include "access/status_records.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/mime/message_html.hpp"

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

contracts::JsonValue agent_status_approvals(std::vector<contracts::JsonValue> approvals) {
    for (auto& approval : approvals) {
        auto* members = approval.if_object();
        if (members == nullptr) continue;
        const auto html = members->find("html");
        if (html == members->end() || html->second.if_string() == nullptr) continue;
        auto safe = mime::sanitize_message_html(*html->second.if_string(), {}, {});
        html->second = safe.shown_as_text ? contracts::JsonValue(nullptr) : contracts::JsonValue(std::move(safe.html));
    }
    return contracts::JsonValue(std::move(approvals));
}

}  // namespace quillpost::agents
