/*
 * Turns the full list of a collection's items into the changes since a checkpoint. Only remote ids
 * and digests go into the comparison; the items themselves are matched back by remote id, so the
 * text of an unchanged item is not reported.
 */
#include "collections/collection_steps.hpp"

#include <set>
#include <utility>

#include "snapshots.hpp"

namespace quillpost::local {

std::expected<contracts::ResourceDelta, contracts::ProviderError> snapshot_delta(
    store::Store& store, std::string_view scope, const std::optional<std::string>& checkpoint,
    std::vector<SnapshotItem> items) {
    std::vector<SnapshotEntry> entries;
    entries.reserve(items.size());
    for (const auto& item : items) entries.push_back(SnapshotEntry{item.change.remote.remote_id, item.digest});
    auto diff = diff_local_snapshot(store, scope, checkpoint, std::move(entries));
    if (!diff) return std::unexpected(std::move(diff.error()));

    // Given items a, b and c, with b added and c changed, b is moved into created and c into
    // updated, while a is in neither set and is dropped. Keeping sets avoids searching both lists
    // again for each item.
    const std::set<std::string> added(diff->added.begin(), diff->added.end());
    const std::set<std::string> changed(diff->changed.begin(), diff->changed.end());
    contracts::ResourceDelta delta;
    for (auto& item : items) {
        if (added.contains(item.change.remote.remote_id)) {
            delta.created.push_back(std::move(item.change));
        } else if (changed.contains(item.change.remote.remote_id)) {
            delta.updated.push_back(std::move(item.change));
        }
    }
    delta.removed = std::move(diff->removed);
    delta.checkpoint = std::move(diff->checkpoint);
    return delta;
}

contracts::ImportOutcome import_outcome(const store::ResourceImport& imported) {
    if (imported.kept) return contracts::ImportOutcome(contracts::ImportExisting{imported.remote});
    return contracts::ImportOutcome(contracts::ImportStored{imported.remote});
}

}  // namespace quillpost::local
