/*
 * Keeps cached bodies within the byte budget by dropping the least recently used ones. Changing
 * the limit, enabling the desktop policy and making room for new content all end in
 * evict_cached_bodies, which alternates eviction passes with blob collection. A pass only releases
 * references and estimates the gain; the collection that follows frees the bytes, and the usage is
 * then read again. The cursor is carried from pass to pass, so a pinned body is looked at once per
 * run. Without a budget row nothing is evicted.
 */
#include "quillpost/store/content_cache/content_budget.hpp"

#include <map>
#include <thread>
#include <vector>

#include "lookups/blob_references.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

namespace {

using contracts::ContentCacheStatus;

// Reads limit, usage and platform through one connection, so under read_in_snapshot they describe
// the same moment. An empty result means that no policy row exists.
[[nodiscard]] std::expected<std::optional<ContentCacheStatus>, StoreError> budget_status(sqlite3& db) {
    auto budget = read_mail_cache_budget(db);
    if (!budget) return std::unexpected(std::move(budget.error()));
    if (!*budget) return std::optional<ContentCacheStatus>();
    auto used = read_content_usage_bytes(db);
    if (!used) return std::unexpected(std::move(used.error()));
    auto mobile = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_device_policy)", {});
    if (!mobile) return std::unexpected(StoreError(std::move(mobile.error())));
    // The presence of a mobile policy row picks the maximum. Usage equal to the limit is not over
    // it: 100 of 100 gives over_limit false, 101 gives true.
    return ContentCacheStatus{.cache_limit = **budget,
                              .cached_bytes = *used,
                              .max_limit = *mobile ? kMobileMaxContentBudget : kDesktopMaxContentBudget,
                              .over_limit = *used > **budget};
}

struct Candidate {
    LocalId message_id;
    std::int64_t used_at = 0;
};

[[nodiscard]] std::expected<Candidate, SqlError> map_candidate(const Row& row) {
    auto id = read_local_id(row, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto used = row.get<std::int64_t>(1);
    if (!used) return std::unexpected(std::move(used.error()));
    return Candidate{*id, *used};
}

// The place in the order of use after which the next page starts. It begins at -1 because bodies
// cached before the desktop policy are seeded with used_at 0 and have to come after it.
struct Cursor {
    std::int64_t used_at = -1;
    std::int64_t message_id = 0;
};

// Either flag tells the caller to go round again: the target was met by estimate, or more
// candidates may follow the page.
struct PassOutcome {
    bool reached_target = false;
    bool page_full = false;
};

// Drops one body: its body text leaves the full-text entry, its row forgets the content and gives the reference
// back. The bytes the budget regains once the collection runs, or none when the body must stay.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, StoreError> evict_one(sqlite3& db, LocalId message_id,
                                                                                LocalId& account_id) {
    auto pinned = message_body_is_pinned(db, message_id);
    if (!pinned) return std::unexpected(std::move(pinned.error()));
    if (*pinned) return std::optional<std::uint64_t>();
    auto sidecar_text =
        query_value<std::optional<std::string>>(db, "SELECT sidecar_json FROM messages WHERE id=?1", {message_id});
    if (!sidecar_text) return std::unexpected(StoreError(std::move(sidecar_text.error())));
    auto sidecar = records::deserialize_message_sidecar(*sidecar_text);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    // Without the stored search document the indexed body terms cannot be named for removal, so
    // the body stays.
    if (!sidecar->index) return std::optional<std::uint64_t>();

    records::SearchDocument headers_only = *sidecar->index;
    headers_only.body.clear();
    // The removal is given the document as it was indexed, so it has to run before the sidecar
    // takes the version without a body.
    if (auto removed = remove_search_document(db, message_id, *sidecar->index); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (auto inserted = insert_search_document(db, message_id, headers_only); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    sidecar->index = std::move(headers_only);
    const std::string new_sidecar = records::serialize_message_sidecar(*sidecar);

    auto owner =
        query_first_row(db, "SELECT account_id,blob_hash FROM messages WHERE id=?1", {message_id},
                        [](const Row& row) -> std::expected<std::pair<LocalId, std::optional<Bytes>>, SqlError> {
                            auto account = read_local_id(row, 0);
                            if (!account) return std::unexpected(std::move(account.error()));
                            auto hash = row.get<std::optional<Bytes>>(1);
                            if (!hash) return std::unexpected(std::move(hash.error()));
                            return std::pair(*account, std::move(*hash));
                        });
    if (!owner) return std::unexpected(StoreError(std::move(owner.error())));
    account_id = owner->first;
    // Collected before the update below sets blob_hash to NULL. UNION drops duplicates, so a hash
    // used as both body and image is counted once.
    auto freeable = query_rows(db,
                               "SELECT blob_hash FROM messages WHERE id=?1 AND blob_hash IS NOT NULL UNION "
                               "SELECT image_blob_hash FROM message_images WHERE message_id=?1",
                               {message_id}, [](const Row& row) { return row.get<Bytes>(0); });
    if (!freeable) return std::unexpected(StoreError(std::move(freeable.error())));

    // Clearing body_cached also takes the message out of the candidate query of later passes.
    auto cleared = run_statement(db,
                                 "UPDATE messages SET blob_hash=NULL,fingerprint=NULL,body_cached=0,sidecar_json=?2,"
                                 "os_index_state='stale',os_index_at=NULL WHERE id=?1",
                                 {message_id, new_sidecar});
    if (!cleared) return std::unexpected(StoreError(std::move(cleared.error())));
    if (owner->second) {
        if (auto released = release_blob_reference(db, std::span<const std::uint8_t>(*owner->second)); !released) {
            return std::unexpected(StoreError(std::move(released.error())));
        }
    }
    std::uint64_t freed = 0;
    for (const auto& hash : *freeable) {
        // Runs after the release, so it sees the new count. Only a tracked blob with no reference
        // left is added: one shared by two messages goes from 2 to 1 and adds 0, yet the result is
        // still a value, because this message did lose its body.
        auto size = query_optional_row(query_value<std::int64_t>(
            db,
            "SELECT b.stored_size FROM blobs b JOIN mobile_cache_blobs c ON c.hash=b.hash WHERE b.hash=?1 AND "
            "b.refcount=0",
            {hash}));
        if (!size) return std::unexpected(StoreError(std::move(size.error())));
        if (*size && **size > 0) freed += static_cast<std::uint64_t>(**size);
    }
    return std::optional<std::uint64_t>(freed);
}

// One page of candidates in one writer transaction. Evicted ids are published per account, ascending.
[[nodiscard]] std::expected<PassOutcome, StoreError> eviction_pass(Store& store, Cursor& cursor, std::uint64_t target,
                                                                   std::int64_t kept_id) {
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<PassOutcome, StoreError> {
            // The row comparison orders by time and then by id, so equal times neither skip nor
            // repeat a message. After cursor (5,7) the next rows can be (5,8) or (6,1), but not
            // (5,7).
            auto page = query_rows(db,
                                   "SELECT m.id,a.used_at FROM content_access a JOIN messages m ON m.id=a.message_id "
                                   "WHERE m.body_cached=1 AND (a.used_at,a.message_id)>(?1,?2) AND m.id<>?3 "
                                   "ORDER BY a.used_at,a.message_id LIMIT 100",
                                   {cursor.used_at, cursor.message_id, kept_id}, map_candidate);
            if (!page) return std::unexpected(StoreError(std::move(page.error())));
            PassOutcome outcome{.page_full = page->size() == kEvictionPage};
            // Moves past the whole page at first, pinned bodies included, so that the next pass
            // does not meet them again.
            if (!page->empty()) cursor = Cursor{page->back().used_at, page->back().message_id.value()};
            auto usage = read_content_usage_bytes(db);
            if (!usage) return std::unexpected(std::move(usage.error()));
            std::uint64_t used = *usage;
            std::map<std::int64_t, std::vector<LocalId>> evicted;
            for (const auto& candidate : *page) {
                LocalId account;
                auto freed = evict_one(db, candidate.message_id, account);
                if (!freed) return std::unexpected(std::move(freed.error()));
                // An empty result means that the body stayed, and account was not set in that
                // case.
                if (!*freed) continue;
                evicted[account.value()].push_back(candidate.message_id);
                // An estimate that stops at 0 instead of wrapping. With used 95 and target 80, two
                // bodies of 10 give 85 and then 75, and the pass stops after the second.
                used = **freed > used ? 0 : used - **freed;
                if (used <= target) {
                    outcome.reached_target = true;
                    // Pulled back to the last evicted body, so the rest of the page is still open
                    // to a later pass if the collection frees less than estimated.
                    cursor = Cursor{candidate.used_at, candidate.message_id.value()};
                    break;
                }
            }
            for (auto& [account, ids] : evicted) {
                changes.push_back(StoreChange{.folder_id = std::nullopt,
                                              .ids = std::move(ids),
                                              .account_id = LocalId(account),
                                              .action = ChangeAction::ContentEvicted,
                                              .kind = ChangeKind::Messages});
            }
            return outcome;
        });
}

}  // namespace

std::expected<std::optional<ContentCacheStatus>, StoreError> read_content_budget(Store& store) {
    return read_in_snapshot(store, budget_status);
}

// The new limit is committed before the eviction starts, so an error from the eviction leaves it
// in force.
std::expected<void, StoreError> set_content_budget(Store& store, std::uint64_t bytes) {
    auto status = read_content_budget(store);
    if (!status) return std::unexpected(std::move(status.error()));
    if (!*status) return std::unexpected(StoreError::unsupported(texts::kDeviceContentBudget));
    // The maximum comes from the status just read, so it fits the platform. Zero is refused.
    if (bytes < 1 || bytes > (*status)->max_limit) {
        return std::unexpected(StoreError::invalid(texts::kInvalidContentBudget));
    }
    auto set = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        const auto budget = static_cast<std::int64_t>(bytes);
        // Both updates run whatever the platform; the one whose table has no row changes nothing.
        for (const char* sql : {"UPDATE desktop_content_policy SET mail_cache_bytes=?1 WHERE id=1",
                                "UPDATE mobile_device_policy SET mail_cache_bytes=?1 WHERE id=1"}) {
            if (auto updated = run_statement(db, sql, {budget}); !updated) {
                return std::unexpected(StoreError(std::move(updated.error())));
            }
        }
        return {};
    });
    if (!set) return set;
    // With headroom 0 the eviction never ends in CacheLimit. If pinned bodies keep usage above the
    // new limit, the call still succeeds and the status goes on showing over_limit.
    return evict_cached_bodies(store, 0, {});
}

std::expected<void, StoreError> enable_desktop_content_policy(Store& store) {
    auto enabled =
        write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto inserted = run_statement(db, "INSERT OR IGNORE INTO desktop_content_policy VALUES(1,?1)",
                                          {static_cast<std::int64_t>(kDesktopContentBudget)});
            if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
            // The policy row was there already, so the seeding is done only once; the eviction
            // below still runs.
            if (*inserted == 0) return {};
            // Brings existing content of non-local accounts under the budget. The access rows get
            // time 0, which makes these bodies the first to go until a use is recorded; without a
            // row in content_access a body would never become a candidate.
            for (const char* sql :
                 {"INSERT OR IGNORE INTO mobile_cache_blobs SELECT blob_hash FROM messages m JOIN accounts a ON "
                  "a.id=m.account_id WHERE a.kind<>'local' AND m.blob_hash IS NOT NULL",
                  "INSERT OR IGNORE INTO mobile_cache_blobs SELECT i.image_blob_hash FROM message_images i JOIN "
                  "messages m ON m.id=i.message_id JOIN accounts a ON a.id=m.account_id WHERE a.kind<>'local'",
                  "INSERT OR IGNORE INTO content_access SELECT m.id,0 FROM messages m JOIN accounts a ON "
                  "a.id=m.account_id WHERE a.kind<>'local' AND m.body_cached=1"}) {
                if (auto seeded = run_statement(db, sql, {}); !seeded) {
                    return std::unexpected(StoreError(std::move(seeded.error())));
                }
            }
            return {};
        });
    if (!enabled) return enabled;
    return evict_cached_bodies(store, 0, {});
}

// Evicts in transactions of its own and reserves nothing, so the room can be taken again before
// the content is staged. The admission check in the staging transaction has the final word.
std::expected<void, StoreError> make_cache_room(Store& store, std::span<const std::uint8_t> content, KeptMessage keep) {
    const auto address =
        contracts::Fingerprint::of(std::span(reinterpret_cast<const std::byte*>(content.data()), content.size()));
    auto counted = read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto exists = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM mobile_cache_blobs WHERE hash=?1)", {address});
        if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
        return *exists;
    });
    if (!counted) return std::unexpected(std::move(counted.error()));
    // Content already counted adds no bytes, and admission accepts it without room.
    if (*counted) return {};
    return evict_cached_bodies(store, content.size(), keep);
}

std::expected<void, StoreError> evict_cached_bodies(Store& store, std::uint64_t headroom, KeptMessage keep) {
    // Blobs without references may still take up budget, so collecting them first can make
    // dropping a body unnecessary.
    if (auto collected = collect_unreferenced_blobs(store); !collected) {
        return std::unexpected(std::move(collected.error()));
    }
    // The query always compares with an id, and 0 stands for no message to keep.
    const std::int64_t kept_id = keep.message_id ? keep.message_id->value() : 0;
    Cursor cursor;
    bool uses_written = false;
    for (;;) {
        auto status = read_content_budget(store);
        if (!status) return std::unexpected(std::move(status.error()));
        if (!*status) return {};
        const std::uint64_t budget = (*status)->cache_limit;
        const std::uint64_t used = (*status)->cached_bytes;
        // The first test guards the unsigned subtraction in the second. With limit 100 and
        // headroom 20, usage of 80 or less is enough.
        if (budget >= headroom && used <= budget - headroom) return {};
        // No eviction can make room for content larger than the whole budget, so this fails before
        // any body is lost.
        if (budget < headroom) return std::unexpected(StoreError(store_error::CacheLimit{budget}));

        // The order of use is read from the recorded times: the uses still held in memory go in first.
        if (!uses_written) {
            if (auto flushed = flush_content_access(store); !flushed) return std::unexpected(std::move(flushed.error()));
            uses_written = true;
        }
        auto pass = eviction_pass(store, cursor, budget - headroom, kept_id);
        if (!pass) return std::unexpected(std::move(pass.error()));
        if (auto collected = collect_unreferenced_blobs(store); !collected) {
            return std::unexpected(std::move(collected.error()));
        }
        // Meeting the target is only an estimate, so the loop returns to the top to compare the
        // real usage, and continues from the cursor if it is still too high.
        if (pass->reached_target || pass->page_full) {
            std::this_thread::yield();
            continue;
        }
        // The candidates have run out. Usage is read again because the last collection may have
        // freed enough even though the pass did not count it.
        auto final_status = read_content_budget(store);
        if (!final_status) return std::unexpected(std::move(final_status.error()));
        if (!*final_status) return {};
        const std::uint64_t room = (*final_status)->cached_bytes > (*final_status)->cache_limit
                                       ? 0
                                       : (*final_status)->cache_limit - (*final_status)->cached_bytes;
        if (room >= headroom) return {};
        return std::unexpected(StoreError(store_error::CacheLimit{(*final_status)->cache_limit}));
    }
}

}  // namespace quillpost::store
