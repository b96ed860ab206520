#pragma once
// Who a person named in an assistant instruction is: a short ranked list of addresses from the user's own contacts
// and recent mail (the account's server directory only when nothing local matches), and the one address that is
// certain enough to use without asking. Execution asks again right before it writes, so that an address is used
// unasked only while it is still the one exact match.

#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMinRecipientTermBytes = 2;
inline constexpr std::size_t kMaxRecipientTermBytes = 128;
inline constexpr std::size_t kMaxRecipientCandidates = 20;
inline constexpr std::uint8_t kExplicitAddressScore = 120;

// The term trimmed must be 2 to 128 bytes without control characters ("Enter a recipient name or email address").
// A valid address is answered alone, unread, and auto-selected. Otherwise contacts and the senders of recent
// matching mail are scored, one candidate per address (ASCII and Unicode case ignored, the best score kept), the
// best 20 answered; the directory of `account` is searched once only when nothing local matched, and its failure
// is no error. The single candidate that matches exactly (score 100) is auto-selected.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantRecipientResolution, contracts::CoreError>>
resolve_assistant_recipient(Core core, std::optional<contracts::LocalId> account, std::string term);

// The address to use for a planned recipient: the user's chosen address (when it is a valid one) or the planned
// auto-selection. With `approve_once` it is used as it is; otherwise only when a fresh lookup of the term still
// auto-selects the same address (ASCII case ignored), spelled as that lookup spells it. None when nothing is
// confirmed; errors are those of the fresh lookup.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<std::string>, contracts::CoreError>>
confirm_recipient_address(Core core, std::optional<contracts::LocalId> account,
                          contracts::AssistantRecipientResolution resolution,
                          std::optional<std::string> chosen_address, bool approve_once);

}  // namespace quillpost::core
