/*
 * Turns a message's sidecar record into JSON text and back, with a draft variant that builds the
 * record from its parts and leaves the last two fields empty.
 */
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
    // Having no stored text is not an error and gives a default sidecar; text that is present has
    // to decode.
    if (!text) return MessageSidecar{};
    return decode_json_column<MessageSidecar>(*text);
}

}  // namespace quillpost::store::records
