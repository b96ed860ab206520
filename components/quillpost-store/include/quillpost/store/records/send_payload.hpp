#pragma once
// The payload of a Send local operation: what the replay submits, and how far the submission has gone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::store::records {

// The receipt as a send payload keeps it: unlike a provider's answer, a stored receipt may lack the server copy.
struct SendReceipt {
    std::optional<std::string> message_id;  // as the server reported it
    std::optional<contracts::RemoteRef> remote;
    friend bool operator==(const SendReceipt&, const SendReceipt&) = default;
};
QUILLPOST_RECORD(SendReceipt, (message_id, remote))

enum class SendProgressState { Preparing, Submitting, Confirmed };
QUILLPOST_ENUM(SendProgressState, Preparing, Submitting, Confirmed)

// Tagged by `state`; only `Confirmed` carries a receipt, and only it writes the `receipt` member.
struct SendProgress {
    SendProgressState state = SendProgressState::Preparing;
    std::optional<SendReceipt> receipt;
    friend bool operator==(const SendProgress&, const SendProgress&) = default;
};
QUILLPOST_RECORD(SendProgress, (state, receipt))

struct SendPayload {
    std::uint8_t version = 2;
    contracts::LocalId draft_id;
    std::uint32_t revision = 0;  // the draft revision that was queued
    contracts::Fingerprint blob_ref;        // the complete message to submit
    contracts::SmtpEnvelope envelope;
    std::int64_t not_before = 0;  // Unix seconds; not due before
    bool save_to_sent = false;
    SendProgress progress;
    friend bool operator==(const SendPayload&, const SendPayload&) = default;
};
QUILLPOST_RECORD(SendPayload, (version, draft_id, revision, blob_ref, envelope, not_before, save_to_sent, progress))

}  // namespace quillpost::store::records

namespace quillpost::contracts::json {

template <>
struct EnumTraits<store::records::SendProgressState> {
    static constexpr std::array<std::string_view, 3> json_names{"preparing", "submitting", "confirmed"};
};

template <>
struct RecordTraits<store::records::SendProgress> {
    // Only a confirmed submission writes its receipt.
    static constexpr std::array<std::string_view, 1> omitted_when_default{"receipt"};
};

template <>
struct RecordTraits<store::records::SendPayload> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"progress"};
};

}  // namespace quillpost::contracts::json
