#include "bridge.hpp"

#include <utility>

#include "output_lines.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/ipc/page_script.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
    auto parsed = contracts::json::parse_json_value(text);
    if (!parsed || parsed->if_object() == nullptr) return std::unexpected(std::string(lines::kBadRequest));
    const auto* id = parsed->find("id");
    const auto* command = parsed->find("cmd");
    const auto* args = parsed->find("args");
    BridgeRequest request;
    if (id == nullptr || id->if_number() == nullptr) return std::unexpected(std::string(lines::kBadRequest));
    const auto* value = std::get_if<std::uint64_t>(&id->if_number()->storage());
    if (value == nullptr || *value == 0) return std::unexpected(std::string(lines::kBadRequest));
    request.id = *value;
    if (command == nullptr || command->if_string() == nullptr) return std::unexpected(std::string(lines::kBadRequest));
    request.command = *command->if_string();
    if (args == nullptr || args->is_null()) {
        request.args = contracts::JsonValue::Object{};
    } else if (args->if_object() != nullptr) {
        // Taken out of the parsed text, not copied: a selection's 100,000 ids are as many strings.
        request.args = std::move(parsed->if_object()->find("args")->second);
    } else {
        return std::unexpected(std::string(lines::kBadRequest));
    }
    return request;
}

namespace {

// The payload as a string that the page reads with JSON.parse, not as script: the engine compiles a script's
// literal of 100,000 ids or 500 list rows into a syntax tree and constants many times the text's size, where JSON.parse
// builds the values alone.
std::string parsed_in_page(std::string_view json) {
    return "JSON.parse(" + ipc::script_safe_json(contracts::json::write_json(contracts::JsonValue(std::string(json)))) +
           ")";
}

}  // namespace

// A rejected answer's error record carries the id of its text and the text's values, as the back end made it.
std::string answer_script(std::uint64_t id, const ipc::Answer& answer) {
    return "window.__quillpostBridge&&window.__quillpostBridge.answer(" + std::to_string(id) + "," +
           (answer.resolved ? "true" : "false") + "," + parsed_in_page(answer.json) + ");";
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    return "window.__quillpostBridge&&window.__quillpostBridge.emit(" +
           ipc::script_safe_json(contracts::json::write_json(contracts::JsonValue(name))) + "," +
           parsed_in_page(payload_json) + ");";
}

}  // namespace quillpost::desktop
