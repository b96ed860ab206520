#pragma once
// Snapshot checkpoints: how a collection without a server tells a caller what changed since its last step.
//
// A snapshot maps each item's remote id to the digest of its record's compact JSON; its own JSON text (an object
// ordered by the ids' bytes, "{}" when empty) is kept in the settings row "<scope>:<checkpoint>", where the
// checkpoint is the SHA-256 of that text in lower-case hex. "<scope>:history" lists the last two checkpoints,
// oldest first; an older snapshot row is deleted as soon as it drops out of the list.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::local {

// One item of a collection as it stands now: its remote id and the digest of its record.
struct SnapshotEntry {
    std::string remote_id;
    std::string digest;
};

// The remote ids of each kind, ascending by their bytes, and the checkpoint of the current snapshot.
struct LocalSnapshotDiff {
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::vector<std::string> removed;
    std::string checkpoint;
};

// The digest of a record: SHA-256 of its compact JSON, in lower-case hex.
template <class Record>
std::string record_digest(const Record& record) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(contracts::json::write_json(record)));
}

// Compares the entries with the snapshot the checkpoint names (none: an empty one), stores the new snapshot and
// makes its checkpoint the newest of the scope's history, in one write transaction. Where an id occurs twice the
// later entry wins. A checkpoint the scope does not hold is Conflict, and nothing is written.
[[nodiscard]] std::expected<LocalSnapshotDiff, contracts::ProviderError> diff_local_snapshot(
    store::Store& store, std::string_view scope, const std::optional<std::string>& checkpoint,
    std::vector<SnapshotEntry> entries);

}  // namespace quillpost::local
