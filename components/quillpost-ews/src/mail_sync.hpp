#pragma once
// One mail synchronisation step of a folder: the item changes of the step read into message summaries, the items
// that left the folder (or are no messages), and the checkpoint to hand back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connection.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::ews {

// `cutoff` given: a message received before it is not offered as a new message; its state still comes back among
// the changes, so that a copy the store already holds keeps its flags current (the store ignores changes of
// messages it does not hold).
[[nodiscard]] std::expected<contracts::MailDelta, contracts::ProviderError> ews_sync_mail_folder(
    contracts::LocalId account, const EwsConnection& connection, const contracts::RemoteRef& folder,
    const std::optional<std::string>& checkpoint, const std::optional<contracts::DateTime>& cutoff,
    const contracts::CancelToken& cancel);

// The checkpoint of a bounded synchronisation: the inner checkpoint with the day window it was taken under.
// Written as {"folder":..,"days":..,"cutoff":..,"token":..}; a four-element array in that order is read as well.
struct BoundedCheckpoint {
    std::string folder;
    std::uint16_t days = 0;
    std::string cutoff;  // RFC 3339, UTC
    std::string token;   // the inner checkpoint text
};
[[nodiscard]] std::optional<BoundedCheckpoint> decode_bounded_checkpoint(std::string_view text);
[[nodiscard]] std::string encode_bounded_checkpoint(const BoundedCheckpoint& checkpoint);

}  // namespace quillpost::ews
