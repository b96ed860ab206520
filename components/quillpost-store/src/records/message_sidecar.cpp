#include "quillpost/store/records/message_sidecar.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "json_columns.hpp"

namespace quillpost::store::records {

using contracts::DateTime;

std::string serialize_message_sidecar(const MessageSidecar& sidecar) {
    return contracts::json::write_json(sidecar);
}

std::string serialize_draft_sidecar(const DateTime& received_at, const SearchDocument& document,
                                    const DraftState& state) {
    return contracts::json::write_json(MessageSidecar{received_at, document, state, std::nullopt, std::nullopt});
}

std::expected<MessageSidecar, StoreError> deserialize_message_sidecar(std::optional<std::string_view> text) {
    if (!text) return MessageSidecar{};
    return decode_json_column<MessageSidecar>(*text);
}

std::expected<std::string, StoreError> reencode_sidecar_column(std::optional<std::string_view> old_text,
                                                               const MessageSidecar& sidecar) {
    std::string text = serialize_message_sidecar(sidecar);
    if (!old_text) return text;
    auto old_value = contracts::json::parse_json_value(*old_text);
    if (!old_value) return std::unexpected(StoreError::json(old_value.error().message()));
    if (!old_value->if_object()) return std::unexpected(StoreError::json("invalid type: expected a sidecar map"));
    const contracts::JsonValue* discarded = old_value->find("discarded");
    if (!discarded) return text;
    // The record always ends with its closing brace, and always has at least one member before it.
    text.pop_back();
    text += ",\"discarded\":";
    text += contracts::json::write_json(*discarded);
    text += '}';
    return text;
}

}  // namespace quillpost::store::records
