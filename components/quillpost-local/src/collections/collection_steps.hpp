#pragma once
// What the local account's calendars and address books answer alike: a sync step from the collection's snapshot,
// and an import's outcome.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/local_resources.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::local {

// One item of a collection as a sync step reports it, with the digest of what its snapshot covers.
struct SnapshotItem {
    contracts::ResourceChange change;
    std::string digest;
};

// The step since `checkpoint` (diff_local_snapshot under `scope`): the items added and those changed, in the
// order given, the remote ids removed, and the new checkpoint.
[[nodiscard]] std::expected<contracts::ResourceDelta, contracts::ProviderError> snapshot_delta(
    store::Store& store, std::string_view scope, const std::optional<std::string>& checkpoint,
    std::vector<SnapshotItem> items);

// A resource kept as it was is already there; any other was stored.
[[nodiscard]] contracts::ImportOutcome import_outcome(const store::ResourceImport& imported);

}  // namespace quillpost::local
