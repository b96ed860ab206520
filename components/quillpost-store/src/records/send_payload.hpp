#pragma once
// The stored form of a Send payload and the steps that move its progress.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/records/send_payload.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store::records {

using contracts::Fingerprint;
using contracts::LocalId;
using contracts::RemoteRef;
using contracts::SmtpEnvelope;

inline constexpr std::uint8_t kSendPayloadVersion = 2;

std::string serialize_send_payload(const SendPayload& payload);
// Json on any reading failure, including a progress whose receipt does not fit its state.
[[nodiscard]] std::expected<SendPayload, StoreError> deserialize_send_payload(std::string_view text);

// The claim's test: version 1 or 2, revision at least 1, a version-1 payload still preparing.
[[nodiscard]] std::expected<void, StoreError> check_send_payload_replayable(const SendPayload& payload);

// The submission steps: preparing to submitting, and submitting to confirmed with the server's receipt. Progress
// never moves backwards; a refused step leaves the payload unchanged.
[[nodiscard]] std::expected<void, StoreError> mark_submission_started(SendPayload& payload);
[[nodiscard]] std::expected<void, StoreError> confirm_submission(SendPayload& payload, SendReceipt receipt);

// A control character (below 32, or 127 to 159) anywhere in the text; a byte that is not part of well-formed UTF-8
// counts as one, since a stray byte such as 0x85 is itself a control code.
bool has_control_character(std::string_view text);

}  // namespace quillpost::store::records
