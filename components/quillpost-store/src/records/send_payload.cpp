#include "quillpost/store/records/send_payload.hpp"

#include <array>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/json_columns.hpp"
#include "quillpost/store/records/record_messages.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t max_receipt_message_id = 4096;

// A control character (below 32, or 127 to 159) anywhere in the text; a byte that is not part of well-formed UTF-8
// counts as one, since a stray byte such as 0x85 is itself a control code.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80U           ? 1
                                   : (lead >> 5) == 0x06U ? 2
                                   : (lead >> 4) == 0x0EU ? 3
                                   : (lead >> 3) == 0x1EU ? 4
                                                          : 0;
        if (length == 0 || i + length > text.size()) return true;
        std::uint32_t code = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) return true;
            code = (code << 6) | (next & 0x3FU);
        }
        constexpr std::array<std::uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFFU || (code >= 0xD800U && code <= 0xDFFFU)) return true;
        if (code < 0x20U || (code >= 0x7FU && code <= 0x9FU)) return true;
        i += length;
    }
    return false;
}

}  // namespace

std::string serialize_send_payload(const SendPayload& payload) {
    SendPayload written = payload;
    // Only a confirmed submission carries its receipt.
    if (written.progress.state != SendProgressState::Confirmed) written.progress.receipt.reset();
    return write_stored(written);
}

std::expected<SendPayload, StoreError> deserialize_send_payload(std::string_view text) {
    auto payload = decode_json_column<SendPayload>(text);
    if (!payload) return payload;
    const SendProgress& progress = payload->progress;
    if (progress.state == SendProgressState::Confirmed && !progress.receipt) {
        return std::unexpected(StoreError::json("missing field `receipt` in send progress"));
    }
    if (progress.state != SendProgressState::Confirmed && progress.receipt) {
        return std::unexpected(StoreError::json("invalid type: map, expected null receipt for send progress `" +
                                                std::string(contracts::json::enum_json_name(progress.state)) + "`"));
    }
    return payload;
}

std::expected<void, StoreError> check_send_payload_replayable(const SendPayload& payload) {
    const bool known_version = payload.version == 1 || payload.version == 2;
    const bool old_version_started = payload.version == 1 && payload.progress.state != SendProgressState::Preparing;
    if (!known_version || payload.revision < 1 || old_version_started) {
        return std::unexpected(StoreError::invalid(messages::invalid_submission_version));
    }
    return {};
}

std::expected<void, StoreError> mark_submission_started(SendPayload& payload) {
    if (payload.progress.state != SendProgressState::Preparing) {
        return std::unexpected(StoreError::conflict(messages::submission_already_began));
    }
    payload.progress = SendProgress{SendProgressState::Submitting, std::nullopt};
    return {};
}

std::expected<void, StoreError> confirm_submission(SendPayload& payload, SendReceipt receipt) {
    if (payload.progress.state != SendProgressState::Submitting) {
        return std::unexpected(StoreError::conflict(messages::submission_not_awaiting_receipt));
    }
    if (receipt.message_id &&
        (receipt.message_id->size() > max_receipt_message_id || has_control_character(*receipt.message_id))) {
        return std::unexpected(StoreError::invalid(messages::invalid_submission_receipt));
    }
    payload.progress = SendProgress{SendProgressState::Confirmed, std::move(receipt)};
    return {};
}

}  // namespace quillpost::store::records
