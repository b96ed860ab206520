/*
 * Compares a collection's current items with an earlier snapshot and saves the current one as the
 * base for a later step. The entries become an ordered map, which is compared with the map stored
 * under the caller's checkpoint; the text of the new map then yields the next checkpoint. The old
 * snapshot is read before the write transaction, which covers the new row, the history and the
 * removal of expired rows. The scope separates collections, so a checkpoint must come back with
 * the scope it was issued for.
 */
#include "snapshots.hpp"

#include <algorithm>
#include <map>

#include "quillpost/store/settings.hpp"
#include "quillpost/store/transaction.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

namespace {

using Snapshot = std::map<std::string, std::string>;  // std::string orders by the ids' bytes
using History = std::vector<std::string>;

// At most this many checkpoints of a scope stay usable: a caller may repeat a step whose answer it could not keep.
constexpr std::size_t kHistoryLength = 2;

std::string snapshot_key(std::string_view scope, std::string_view checkpoint) {
    return std::string(scope) + ":" + std::string(checkpoint);
}

std::string history_key(std::string_view scope) {
    return std::string(scope) + ":history";
}

// The row's value decoded; none without the row.
template <class T>
[[nodiscard]] std::expected<std::optional<T>, store::StoreError> read_json_setting(sqlite3& db, std::string_view key) {
    auto text = store::load_setting_json(db, key);
    if (!text) {
        // A missing row is a normal answer, kept apart from a failed read: the diff turns a
        // missing snapshot into Conflict and a missing history into an empty list. Text that does
        // not decode is an error naming the key.
        if (text.error().is<store::sql::NoRow>()) return std::optional<T>();
        return std::unexpected(store::StoreError(std::move(text.error())));
    }
    auto value = contracts::json::read_json_text<T>(*text);
    if (!value) return std::unexpected(store::StoreError::json(std::string(key)));
    return std::optional<T>(std::move(*value));
}

}  // namespace

std::expected<LocalSnapshotDiff, contracts::ProviderError> diff_local_snapshot(
    store::Store& store, std::string_view scope, const std::optional<std::string>& checkpoint,
    std::vector<SnapshotEntry> entries) {
    Snapshot current;
    for (auto& entry : entries) current.insert_or_assign(std::move(entry.remote_id), std::move(entry.digest));

    Snapshot previous;
    // Without a checkpoint the previous snapshot stays empty, so all current items are reported as
    // added and none as changed or removed.
    if (checkpoint) {
        auto stored = store::read_with(
            store, [&](sqlite3& db) { return read_json_setting<Snapshot>(db, snapshot_key(scope, *checkpoint)); });
        if (!stored) return store_failure(stored.error());
        if (!*stored) return std::unexpected(contracts::ProviderError::Conflict{});
        previous = std::move(**stored);
    }

    LocalSnapshotDiff diff;
    // For example, previous {a:1, b:2} against current {b:3, c:4} gives c as added, b as changed
    // and, from the second loop, a as removed. Both maps iterate in id order, which leaves the
    // three lists sorted.
    for (const auto& [id, digest] : current) {
        const auto before = previous.find(id);
        if (before == previous.end()) {
            diff.added.push_back(id);
        } else if (before->second != digest) {
            diff.changed.push_back(id);
        }
    }
    for (const auto& [id, digest] : previous)
        if (!current.contains(id)) diff.removed.push_back(id);

    // The map's fixed order makes the text, and so the checkpoint, the same for equal contents
    // however the entries arrived. An unchanged collection gets its old checkpoint again.
    const std::string text = contracts::json::write_json(current);
    diff.checkpoint = contracts::fingerprint_to_hex(contracts::Fingerprint::of(text));

    // The snapshot and the history change together, so two steps of one scope never drop each other's entry.
    auto stored = store::write_transaction(
        store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            if (auto put = store::put_setting(db, snapshot_key(scope, diff.checkpoint), text); !put)
                return std::unexpected(store::StoreError(std::move(put.error())));
            auto history = read_json_setting<History>(db, history_key(scope));
            if (!history) return std::unexpected(std::move(history.error()));
            History entries_kept = history->value_or(History());
            // A checkpoint that recurs moves to the end instead of being listed twice. With
            // history [A, B], a new A gives [B, A] and drops nothing, while a new C gives [B, C]
            // and deletes A's row. Without this step [A, B, A] would be trimmed at the front,
            // deleting the snapshot just written.
            std::erase(entries_kept, diff.checkpoint);
            entries_kept.push_back(diff.checkpoint);
            while (entries_kept.size() > kHistoryLength) {
                if (auto dropped = store::delete_setting(db, snapshot_key(scope, entries_kept.front())); !dropped)
                    return std::unexpected(store::StoreError(std::move(dropped.error())));
                entries_kept.erase(entries_kept.begin());
            }
            if (auto put = store::put_setting(db, history_key(scope), contracts::json::write_json(entries_kept)); !put)
                return std::unexpected(store::StoreError(std::move(put.error())));
            return {};
        });
    if (!stored) return store_failure(stored.error());
    return diff;
}

}  // namespace quillpost::local
