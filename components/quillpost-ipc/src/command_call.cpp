/*
 * Words the errors of a command call and turns outcomes into an Answer, whose flag tells success
 * from rejection and whose text is JSON. The messages share label(), so a command is written the
 * same way in each.
 */
#include "quillpost/ipc/command_call.hpp"

#include "quillpost/ipc/command_table.hpp"

namespace quillpost::ipc {

std::string CommandCall::label() const {
    return command_label(name_);
}

FrameError CommandCall::invalid_args(std::string_view key, std::string_view detail) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += label();
    text += "`: ";
    text += detail;
    return FrameError{std::move(text)};
}

std::string CommandCall::missing_key_detail(std::string_view key) const {
    std::string text = "command ";
    text += label();
    text += " missing required key ";
    text += key;
    return text;
}

FrameError CommandCall::state_missing(std::string_view key) const {
    std::string text = "state not managed for field `";
    text += key;
    text += "` on command `";
    text += label();
    text += "`. You must call `.manage()` before using this command";
    return FrameError{std::move(text)};
}

std::expected<const contracts::JsonValue*, FrameError> CommandCall::member(std::string_view key) const {
    // This check must come first: std::get below throws std::bad_variant_access when the payload
    // is not a JsonValue. A bytes payload is thus reported as invalid arguments.
    if (std::holds_alternative<RawPayload>(payload_)) {
        std::string detail = "command ";
        detail += label();
        detail += " expected a value for key ";
        detail += key;
        detail += " but the IPC call used a bytes payload";
        return std::unexpected(invalid_args(key, detail));
    }
    return std::get<contracts::JsonValue>(payload_).find(key);
}

// The text must already be JSON, as it is passed on without being checked or quoted.
Answer resolve_json(std::string json) {
    return Answer{true, std::move(json)};
}

Answer resolve_null() {
    return Answer{true, "null"};
}

Answer reject(const contracts::CoreError& error) {
    return Answer{false, contracts::json::write_json(error)};
}

// Only the text is written, so the page receives a JSON string here, whereas a CoreError is
// written as a whole.
Answer reject(const FrameError& error) {
    return Answer{false, contracts::json::write_json(error.text)};
}

}  // namespace quillpost::ipc
