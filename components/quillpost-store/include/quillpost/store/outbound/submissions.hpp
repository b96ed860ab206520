#pragma once
// A message queued for sending as the store reports it: the queued submission a draft links to, and the result of
// a finished send as the page shows it.

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::store {

struct QueuedSubmission {
    contracts::LocalId operation_id;  // the Send operation
    contracts::LocalId account_id;
    contracts::LocalId draft_id;
    std::uint32_t revision = 0;
    contracts::SmtpEnvelope envelope;
    contracts::Fingerprint blob_ref;
    std::int64_t not_before = 0;  // Unix seconds; 0 when not delayed
    bool save_to_sent = false;
    std::uint32_t attempts = 0;
    contracts::LocalOpState state = contracts::LocalOpState::Pending;
    // Why a failed send stopped, for the Outbox to show: a provider's or server's own words, or a text of the
    // program with its id.
    std::optional<contracts::UserText> reason;
    friend bool operator==(const QueuedSubmission&, const QueuedSubmission&) = default;
};

// A finished send (done or failed). `error` is one of the fixed sentences of the send results, never a stored
// provider text.
struct SendResultRow {
    contracts::LocalId id;  // the Send operation
    contracts::LocalId draft_id;
    bool ok = false;
    std::optional<contracts::UserText> error;
    friend bool operator==(const SendResultRow&, const SendResultRow&) = default;
};

}  // namespace quillpost::store
