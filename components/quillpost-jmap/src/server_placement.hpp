#pragma once
// Moves and copies inside one JMAP account by the server itself: an email keeps its id in every mailbox it lies in,
// so a move or a copy is a change of its "mailboxIds" alone, many emails an Email/set, and nothing is downloaded or
// uploaded again.

#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

// Files every email of `messages` in `target` and, for a move, takes it out of the mailbox its request names (out
// of all others when it names none), in Email/set updates of at most maxObjectsInSet emails, then reads them back
// in Email/get chunks: each is answered placed, under its own reference, with its size and first Message-ID, when
// the target lists it (and, for a move, its source no longer does) and no other item of the job claimed it; else
// not placed, with the error of its "notUpdated" SetError when the server refused it. The patches name the final
// value of every path they touch, so an update sent again after its answer was lost changes nothing more, and one
// the server refuses for one email is that email's failure alone. An email of another JMAP account than the target's is Unsupported before anything is sent.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::ServerPlacement>> jmap_place_on_server(
    contracts::LocalId local_account, const JmapConnection& connection,
    std::span<const contracts::ServerPlacementRequest> messages, const contracts::RemoteRef& target, bool move,
    std::span<const std::string> claimed, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
