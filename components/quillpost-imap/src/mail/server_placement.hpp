#pragma once
// Moves and copies inside one account done by the server: UID MOVE (or UID COPY, then a STORE of \Deleted and a
// UID EXPUNGE of exactly the copied UIDs where the server has no MOVE) of UID sets, the new UIDs taken from the
// COPYUID answers, and every copy read back from the target (its UID, size and envelope's Message-ID in one FETCH a
// set) so that the caller checks each one before it trusts it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// A COPYUID response code's arguments ("<uidvalidity> <source set> <destination set>"): the destination's
// UIDVALIDITY and each source UID with its new UID, in the order the sets give them. None when the text does not
// read, when the two sets differ in length, or when they name more than `at_most` UIDs (a server's sets are never
// expanded past what was asked).
struct CopiedUids {
    std::uint32_t validity = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (source UID, new UID)
};
[[nodiscard]] std::optional<CopiedUids> parse_copyuid(std::string_view arguments, std::size_t at_most);

// The target's UIDVALIDITY and UIDNEXT ("<uidvalidity> <uidnext>"), from one STATUS: a copy made after it has a
// UID at least that UIDNEXT under that UIDVALIDITY, so a repeated placement handed it (in its requests'
// `target_mark`) takes no message that was in the target before for an earlier attempt's copy.
[[nodiscard]] contracts::ProviderResult<std::string> imap_placement_mark(const ImapAccount& account,
                                                                         const contracts::RemoteRef& target,
                                                                         const contracts::CancelToken& cancel);

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> imap_place_on_server(
    const ImapAccount& account, std::span<const contracts::ServerPlacementRequest> messages,
    const contracts::RemoteRef& target, bool move, std::span<const std::string> claimed,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
