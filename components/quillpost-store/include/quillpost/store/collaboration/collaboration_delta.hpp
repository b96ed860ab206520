#pragma once
// Where a synchronisation round hands the server's address books or task lists of one account, with their
// contacts or tasks, to the store: the whole delta is checked before anything is stored, its bodies are stored,
// and then everything is written in one transaction, or nothing is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Which shared collections a delta, or a look-up, addresses.
enum class CollaborationKind : std::uint8_t { Contacts, Tasks };

namespace collaboration {

// One item as the server holds it now: a vCard (contacts) or a VTODO resource (tasks).
struct CollaborationResource {
    contracts::RemoteRef remote;  // remote_rev, the entity tag, must be present
    std::string body;
};

// One server collection in the delta.
struct CollaborationCollection {
    contracts::RemoteRef remote;  // its remote_rev is not used
    CollaborationKind kind = CollaborationKind::Contacts;
    std::string name;
    bool can_write = false;
    std::string sync_token;  // the checkpoint after this delta
    std::optional<std::string> previous_sync_token;
    std::vector<CollaborationResource> resources;
    std::vector<std::string> removed;  // server identifiers
    // Server identifiers the server still lists but whose content could not be read: their stored copies stay as
    // they are, also when the delta is complete.
    std::vector<std::string> kept;
    // `resources` (with `kept`) is the collection's whole content: stored items missing from it go.
    bool complete = false;
};

struct CollaborationLimits {
    std::size_t collections = 200;
    std::size_t resources = 10000;
    std::uint64_t total_bytes = 67108864;
};

// A resource no stored item has the server identity of is written into the item of the collection with its UID that
// has no server identity yet, when there is one (the upload of which reached the server without its answer), else
// added. Refused with Conflict while a change of this kind of the account is still on its way to the server. An item
// whose change the server refused keeps the local content the user sees and acts on: the server's copy of it is
// passed over, and it is not deleted. Collections of the account that the delta does not list stay, read-only.
// After a commit, one change names the items written (even none) and a second the items deleted (when any).
[[nodiscard]] std::expected<void, StoreError> apply_collaboration_delta(Store& store, contracts::LocalId account_id,
                                                                        std::vector<CollaborationCollection> delta,
                                                                        CollaborationKind kind,
                                                                        const CollaborationLimits& limits = {});

}  // namespace collaboration
}  // namespace quillpost::store
