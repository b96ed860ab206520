/*
 * Reads and writes the stored send payload and moves its progress from Preparing through
 * Submitting to Confirmed. Storage and steps share one rule: a receipt is present exactly when the
 * state is Confirmed. The writer drops a receipt that does not fit, the reader refuses it, and the
 * steps replace state and receipt together.
 */
#include "records/send_payload.hpp"

#include "json_columns.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t kMaxReceiptMessageId = 4096;

}  // namespace

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // decode_utf8 moves i past the character it reads, which is why the loop has no step of
        // its own.
        const auto code = contracts::text::decode_utf8(text, i);
        if (!code || contracts::text::is_control(*code)) return true;
    }
    return false;
}

std::string serialize_send_payload(const SendPayload& payload) {
    // The change is made on a copy, so the caller's payload stays as it was.
    SendPayload written = payload;
    // Only a confirmed submission carries its receipt.
    if (written.progress.state != SendProgressState::Confirmed) written.progress.receipt.reset();
    return contracts::json::write_json(written);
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
    // Version 1 can be replayed only while Preparing, so version 1 in Submitting is refused and
    // version 2 in Submitting passes. A revision of 0 is refused with the same sentence.
    const bool old_version_started = payload.version == 1 && payload.progress.state != SendProgressState::Preparing;
    if (!known_version || payload.revision < 1 || old_version_started) {
        return std::unexpected(StoreError::invalid(texts::kInvalidSubmissionVersion));
    }
    return {};
}

std::expected<void, StoreError> mark_submission_started(SendPayload& payload) {
    if (payload.progress.state != SendProgressState::Preparing) {
        return std::unexpected(StoreError::conflict(texts::kSubmissionAlreadyBegan));
    }
    payload.progress = SendProgress{SendProgressState::Submitting, std::nullopt};
    return {};
}

std::expected<void, StoreError> confirm_submission(SendPayload& payload, SendReceipt receipt) {
    if (payload.progress.state != SendProgressState::Submitting) {
        return std::unexpected(StoreError::conflict(texts::kSubmissionNotAwaitingReceipt));
    }
    // The limit counts bytes. The test stands before the assignment, so a refused receipt leaves
    // the payload in Submitting; a receipt without a message_id is accepted.
    if (receipt.message_id &&
        (receipt.message_id->size() > kMaxReceiptMessageId || has_control_character(*receipt.message_id))) {
        return std::unexpected(StoreError::invalid(texts::kInvalidSubmissionReceipt));
    }
    payload.progress = SendProgress{SendProgressState::Confirmed, std::move(receipt)};
    return {};
}

}  // namespace quillpost::store::records
