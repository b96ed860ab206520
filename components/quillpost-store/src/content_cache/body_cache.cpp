#include "quillpost/store/content_cache/body_cache.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "connections.hpp"
#include "json_columns.hpp"
#include "mail/search_index_writes.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "content_cache/cache_reservation.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"
#include "rows_statement.hpp"

namespace quillpost::store {

namespace {

struct CachedRowState {
    LocalId account_id;
    LocalId folder_id;
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
    std::optional<std::int64_t> size;
    bool body_cached = false;
    std::optional<Bytes> blob_hash;
    std::optional<std::string> sidecar_json;
};

[[nodiscard]] std::expected<CachedRowState, SqlError> map_cached_row(const Row& row) {
    CachedRowState state;
    auto account = read_local_id(row, 0);
    if (!account) return std::unexpected(std::move(account.error()));
    auto folder = read_local_id(row, 1);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto remote_id = row.get<std::optional<std::string>>(2);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto remote_rev = row.get<std::optional<std::string>>(3);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto size = row.get<std::optional<std::int64_t>>(4);
    if (!size) return std::unexpected(std::move(size.error()));
    auto cached = row.get<bool>(5);
    if (!cached) return std::unexpected(std::move(cached.error()));
    auto hash = row.get<std::optional<Bytes>>(6);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto sidecar = row.get<std::optional<std::string>>(7);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    return CachedRowState{*account, *folder, std::move(*remote_id), std::move(*remote_rev),
                          *size,    *cached, std::move(*hash),      std::move(*sidecar)};
}

bool same_content(const std::optional<Bytes>& column, const contracts::Fingerprint& address) {
    return column && column->size() == address.bytes.size() &&
           std::equal(column->begin(), column->end(), address.bytes.begin());
}

}  // namespace

namespace {

// What every body of a batch is checked against and nothing in the batch's transaction changes: the cache budget in
// force and whether an account's server reports sizes that differ from the bytes it serves. Read at the first body
// that needs them.
class BatchReads {
  public:
    [[nodiscard]] std::expected<std::optional<std::uint64_t>, StoreError> budget(sqlite3& db) {
        if (!budget_) {
            auto read = read_mail_cache_budget(db);
            if (!read) return std::unexpected(std::move(read.error()));
            budget_ = *read;
        }
        return *budget_;
    }
    [[nodiscard]] std::expected<bool, StoreError> lenient_size(sqlite3& db, LocalId account_id) {
        if (!lenient_ || lenient_->first != account_id) {
            auto read =
                query_value<bool>(db, "SELECT kind IN ('ews','gmail','graph') FROM accounts WHERE id=?1", {account_id});
            if (!read) return std::unexpected(StoreError(std::move(read.error())));
            lenient_ = std::pair(account_id, *read);
        }
        return lenient_->second;
    }

    // The content the cache counts, as far as this batch knows: read once, then raised by every body the batch
    // counts, whether or not its content was counted already. It never falls below what the store holds, so a body
    // that fits under it fits under the store's own count; one that does not is judged on the store's count.
    [[nodiscard]] std::expected<std::uint64_t, StoreError> usage_at_most(sqlite3& db) {
        if (!usage_) {
            auto read = read_content_usage_bytes(db);
            if (!read) return std::unexpected(std::move(read.error()));
            usage_ = *read;
        }
        return *usage_;
    }
    void count(std::uint64_t bytes) {
        if (usage_) *usage_ += bytes;
    }
    void forget_usage() { usage_.reset(); }

  private:
    std::optional<std::optional<std::uint64_t>> budget_;
    std::optional<std::pair<LocalId, bool>> lenient_;
    std::optional<std::uint64_t> usage_;
};

// The row as it must be for the body to be adopted; none when this very body is stored already.
[[nodiscard]] std::expected<std::optional<CachedRowState>, StoreError> check_cached_row(
    sqlite3& db, BatchReads& reads, const BodyToCache& request, const contracts::Fingerprint& address) {
    if (request.period) {
        if (auto unchanged = check_mobile_plan(db, *request.period, request.expected_remote.account_id); !unchanged) {
            return std::unexpected(std::move(unchanged.error()));
        }
    }
    auto row = query_optional_row(
        query_first_row(db,
                        "SELECT account_id,folder_id,remote_id,remote_rev,size,body_cached,blob_hash,sidecar_json "
                        "FROM messages WHERE id=?1",
                        {request.message_id}, map_cached_row));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
    const CachedRowState& current = **row;

    auto lenient_size = reads.lenient_size(db, current.account_id);
    if (!lenient_size) return std::unexpected(std::move(lenient_size.error()));
    const auto& expected = request.expected_remote;
    const bool same_remote = current.account_id == expected.account_id && current.remote_id &&
                             *current.remote_id == expected.remote_id && current.remote_rev == expected.remote_rev;
    if (!same_remote || (!*lenient_size && current.size != static_cast<std::int64_t>(request.body.size()))) {
        return std::unexpected(StoreError::conflict(texts::kMessageChangedBeforeCaching));
    }
    if (current.body_cached) {
        if (same_content(current.blob_hash, address)) return std::nullopt;
        return std::unexpected(StoreError::conflict(texts::kCanonicalMimeFixed));
    }
    return std::move(*row);
}

// What the row is given with the body: its sidecar with the new search terms, and the terms the old entry was made
// with. Made before anything of the body is written, since it may refuse the body.
struct AdoptedSidecar {
    std::string text;
    records::SearchDocument document;
    records::SearchDocument replaced;
};

[[nodiscard]] std::expected<AdoptedSidecar, StoreError> adopted_sidecar(const BodyToCache& request,
                                                                        const CachedRowState& current) {
    auto sidecar = records::deserialize_message_sidecar(current.sidecar_json);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kSearchTermsNeedReconciliation));
    AdoptedSidecar adopted{.replaced = std::move(*sidecar->index)};
    if (request.body_terms_only) {
        adopted.document = adopted.replaced;
        adopted.document.body = request.document.body;
        if (request.attachments) adopted.document.attachment_names = request.document.attachment_names;
    } else {
        adopted.document = request.document;
    }
    sidecar->index = adopted.document;
    adopted.text = records::serialize_message_sidecar(*sidecar);
    return adopted;
}

// What the rows of the bodies taken are given, written together by write(): a statement for up to kRowsTogether
// rows, where one for each row cost as much again as the rows' own writes (each statement its own run of the
// triggers' programs, its own statement journal, its own pass over the indexes' upper pages). A statement that
// changes several rows keeps the pages it changes in its statement journal, which goes to a file past 1 MiB: a row
// changes some ten pages (its table page, the indexes that hold its cached state, content address and search state,
// the totals) besides those its sidecar fills, so a statement takes kRowsTogether rows or sidecars of
// kSidecarBytesTogether, whichever comes first. The caller writes the rows before any statement that reads them (a
// second body for the same message), and before the search entries of the batch, so that this statement finds no
// terms held for the transaction to write out first. The rows' references to their content and the content the cache
// counts go in statements of the same rows before them (the rows' content address refers to the blob's row), where
// each body ran its own two and a read of the cache's usage.
class BodyAdoptions {
  public:
    static constexpr std::size_t kRowsTogether = 25;
    static constexpr std::size_t kSidecarBytesTogether = 256 * 1024;

    [[nodiscard]] bool holds(LocalId message_id) const {
        return std::ranges::any_of(rows_, [&](const Adopted& row) { return row.message_id == message_id; });
    }

    // The row takes the body whose blob reference the caller holds for it: search terms, attachments, the cached
    // state and the last use.
    // How the row's content is held: by a reference the caller took already, or by one this write takes, counted
    // against the cache's budget or not.
    enum class Content { Held, Referenced, Counted };

    void add(const BodyToCache& request, const contracts::Fingerprint& address, std::string sidecar, Content content) {
        Adopted row{request.message_id,
                    address,
                    std::move(sidecar),
                    static_cast<std::int64_t>(request.body.size()),
                    std::nullopt,
                    std::nullopt,
                    content};
        if (request.attachments) {
            row.attachments = encode_json_column(*request.attachments);
            row.has_attachments = !request.attachments->empty();
        }
        rows_.push_back(std::move(row));
    }

    // Writes the rows given and forgets them; a failure leaves the transaction to be rolled back.
    [[nodiscard]] std::expected<void, StoreError> write(sqlite3& db) {
        std::vector<Adopted> rows = std::exchange(rows_, {});
        std::vector<SqlParam> params;
        for (std::size_t first = 0; first < rows.size();) {
            std::size_t count = 0;
            for (std::size_t bytes = 0;
                 first + count < rows.size() && count < kRowsTogether &&
                 (count == 0 || bytes + rows[first + count].sidecar.size() <= kSidecarBytesTogether);
                 ++count) {
                bytes += rows[first + count].sidecar.size();
            }
            const std::span<const Adopted> part = std::span(rows).subspan(first, count);
            first += count;
            if (auto held = hold_contents(db, part, params); !held) return held;
            params.clear();
            for (const auto& row : part) {
                params.insert(params.end(),
                              {SqlParam(row.message_id), SqlParam(row.address), SqlParam(row.sidecar),
                               SqlParam(row.size), SqlParam(row.attachments), SqlParam(row.has_attachments)});
            }
            // The rows' entries in the indexes of visible messages move with their downloaded state; a row given no
            // attachments keeps its own.
            auto updated = run_statement(
                db,
                rows_statement("UPDATE messages SET blob_hash=v.column2,fingerprint=v.column2,body_cached=1,"
                               "sidecar_json=v.column3,size=v.column4,os_index_state='stale',os_index_at=NULL,"
                               "attachments_json=coalesce(v.column5,attachments_json),"
                               "has_attachments=coalesce(v.column6,has_attachments) FROM (VALUES ",
                               "(?,?,?,?,?,?)", part.size(), ") AS v WHERE messages.id=v.column1"),
                params);
            if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
            params.clear();
            for (const auto& row : part) params.emplace_back(row.message_id);
            auto used =
                run_statement(db,
                              rows_statement("INSERT INTO content_access VALUES ", "(?,unixepoch())", part.size(),
                                             " ON CONFLICT(message_id) DO UPDATE SET used_at=excluded.used_at"),
                              params);
            if (!used) return std::unexpected(StoreError(std::move(used.error())));
        }
        return {};
    }

  private:
    struct Adopted {
        LocalId message_id;
        contracts::Fingerprint address;
        std::string sidecar;
        std::int64_t size = 0;
        std::optional<std::string> attachments;
        std::optional<bool> has_attachments;
        Content content = Content::Held;
    };

    // A reference to each row's content (the blob's row made at the first) and the counted contents in the cache's
    // count, whose trigger adds each new one's size to the usage.
    [[nodiscard]] static std::expected<void, StoreError> hold_contents(sqlite3& db, std::span<const Adopted> part,
                                                                       std::vector<SqlParam>& params) {
        params.clear();
        std::size_t referenced = 0;
        std::size_t counted = 0;
        for (const auto& row : part) {
            if (row.content == Content::Held) continue;
            params.insert(params.end(), {SqlParam(row.address), SqlParam(row.size), SqlParam(row.size)});
            ++referenced;
            if (row.content == Content::Counted) ++counted;
        }
        if (referenced == 0) return {};
        auto added =
            run_statement(db,
                          rows_statement("INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES ",
                                         "(?,?,?,1,unixepoch())", referenced,
                                         " ON CONFLICT(hash) DO UPDATE SET refcount=refcount+1"),
                          params);
        if (!added) return std::unexpected(StoreError(std::move(added.error())));
        if (counted == 0) return {};
        params.clear();
        for (const auto& row : part) {
            if (row.content == Content::Counted) params.emplace_back(row.address);
        }
        auto tracked = run_statement(
            db, rows_statement("INSERT OR IGNORE INTO mobile_cache_blobs(hash) VALUES ", "(?)", counted, ""), params);
        if (!tracked) return std::unexpected(StoreError(std::move(tracked.error())));
        return {};
    }

    std::vector<Adopted> rows_;
};

// The row's body goes to `adoptions` and its new search entry, replacing the old one, to `index`.
void adopt_cached_body(std::vector<StoreChange>& changes, BodyAdoptions& adoptions, SearchIndexWrites& index,
                       const BodyToCache& request, const CachedRowState& current, AdoptedSidecar sidecar,
                       const contracts::Fingerprint& address, BodyAdoptions::Content content) {
    adoptions.add(request, address, std::move(sidecar.text), content);
    index.add(request.message_id, std::move(sidecar.document), std::move(sidecar.replaced));
    changes.push_back(StoreChange{.folder_id = current.folder_id,
                                  .ids = {request.message_id},
                                  .account_id = current.account_id,
                                  .action = ChangeAction::Saved,
                                  .kind = ChangeKind::Messages});
}

// A failure that concerns one body of a batch only: the others are stored all the same.
[[nodiscard]] bool only_this_body(const StoreError& error) {
    return error.kind() == StoreErrorKind::Conflict || error.kind() == StoreErrorKind::NotFound;
}

// Whether the body's content is counted against the cache's budget (none in force: not counted), or CacheLimit. A
// body that fits under the batch's running usage is admitted at once; any other is judged as check_cache_admission
// judges it, on the store's own count with the batch's rows written before.
[[nodiscard]] std::expected<bool, StoreError> admit_to_cache(sqlite3& db, BodyAdoptions& adoptions, BatchReads& reads,
                                                             const contracts::Fingerprint& address,
                                                             std::uint64_t size) {
    auto budget = reads.budget(db);
    if (!budget) return std::unexpected(std::move(budget.error()));
    if (!*budget) return false;
    auto used = reads.usage_at_most(db);
    if (!used) return std::unexpected(std::move(used.error()));
    if (*used <= **budget && size <= **budget - *used) {
        reads.count(size);
        return true;
    }
    if (auto written = adoptions.write(db); !written) return std::unexpected(std::move(written.error()));
    reads.forget_usage();
    auto counted = check_cache_admission(db, address, size, *budget);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (auto read = reads.usage_at_most(db); !read) return std::unexpected(std::move(read.error()));
    reads.count(size);
    return *counted;
}

// One body of a batch inside the batch's transaction. Everything that may refuse this body alone is checked before
// any of its statements writes, so that a refused body leaves nothing to undo and needs no savepoint of its own; a
// failure after that fails the whole batch. Its search entry waits in `index` for the end of the batch.
[[nodiscard]] std::expected<bool, StoreError> cache_one_of_batch(sqlite3& db, std::vector<StoreChange>& changes,
                                                                 BodyAdoptions& adoptions, SearchIndexWrites& index,
                                                                 BatchReads& reads, const BodyToCache& request,
                                                                 const contracts::Fingerprint& address) {
    // A second body for a message of the batch is checked against the row as the first left it.
    if (adoptions.holds(request.message_id)) {
        if (auto written = adoptions.write(db); !written) return std::unexpected(std::move(written.error()));
    }
    auto current = check_cached_row(db, reads, request, address);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return false;
    auto sidecar = adopted_sidecar(request, **current);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    auto counted = admit_to_cache(db, adoptions, reads, address, request.body.size());
    if (!counted) return std::unexpected(std::move(counted.error()));
    adopt_cached_body(changes, adoptions, index, request, **current, std::move(*sidecar), address,
                      *counted ? BodyAdoptions::Content::Counted : BodyAdoptions::Content::Referenced);
    return true;
}

}  // namespace

std::expected<bool, StoreError> cache_message_body(Store& store, const BodyToCache& request) {
    auto reservation = reserve_cache_staging(store, request.body);
    if (!reservation) return std::unexpected(std::move(reservation.error()));

    auto stored = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<bool, StoreError> {
            BatchReads reads;
            auto current = check_cached_row(db, reads, request, reservation->address());
            if (!current) return std::unexpected(std::move(current.error()));
            if (!*current) return false;
            if (auto consumed = consume_cache_reservation(*reservation, db); !consumed) {
                return std::unexpected(std::move(consumed.error()));
            }
            auto sidecar = adopted_sidecar(request, **current);
            if (!sidecar) return std::unexpected(std::move(sidecar.error()));
            BodyAdoptions adoptions;
            SearchIndexWrites index;
            adopt_cached_body(changes, adoptions, index, request, **current, std::move(*sidecar),
                              reservation->address(), BodyAdoptions::Content::Held);
            if (auto written = adoptions.write(db); !written) return std::unexpected(std::move(written.error()));
            if (auto indexed = index.flush(db); !indexed) return std::unexpected(std::move(indexed.error()));
            return true;
        });
    if (stored && *stored) reservation->mark_consumed();
    return stored;
}

std::expected<std::vector<std::expected<bool, StoreError>>, StoreError> cache_message_bodies(
    Store& store, std::span<const BodyToCache> requests) {
    using Answers = std::vector<std::expected<bool, StoreError>>;
    if (requests.empty()) return Answers{};
    std::vector<std::span<const std::uint8_t>> contents;
    contents.reserve(requests.size());
    for (const auto& request : requests) contents.push_back(request.body);

    // Held until the rows are committed and the files no row took are gone, so that nothing else sees a file
    // before a row holds it, nor takes one this batch is about to remove.
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    // The files are written on worker threads while the rows are checked here; the transaction commits only once
    // every file is durable under its final name.
    std::vector<contracts::Fingerprint> addresses;
    addresses.reserve(requests.size());
    for (const auto& content : contents) {
        addresses.push_back(
            contracts::Fingerprint::of(std::span(reinterpret_cast<const std::byte*>(content.data()), content.size())));
    }
    BlobBatchWrite writing(store, contents, {}, addresses);
    std::optional<WrittenBlobs> files;

    auto answered = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<Answers, StoreError> {
            Answers answers;
            BodyAdoptions adoptions;
            SearchIndexWrites index;
            BatchReads reads;
            for (std::size_t i = 0; i < requests.size(); ++i) {
                auto stored = cache_one_of_batch(db, changes, adoptions, index, reads, requests[i], addresses[i]);
                if (!stored && !only_this_body(stored.error()) && stored.error().kind() != StoreErrorKind::CacheLimit) {
                    return std::unexpected(std::move(stored.error()));
                }
                const bool full = !stored && stored.error().kind() == StoreErrorKind::CacheLimit;
                answers.push_back(std::move(stored));
                if (full) break;
            }
            if (auto written = adoptions.write(db); !written) return std::unexpected(std::move(written.error()));
            if (auto indexed = index.flush(db); !indexed) return std::unexpected(std::move(indexed.error()));
            auto finished = writing.finish();
            if (!finished) return std::unexpected(std::move(finished.error()));
            files = std::move(*finished);
            return answers;
        });
    // Files this batch created that no row holds (a body refused, the cache full, or the whole batch failed) go;
    // a file whose row exists (a commit reported as failed that went through) stays. After a commit, the file of a
    // body stored in it is held by its row: only the others are looked up.
    if (files) {
        std::vector<contracts::Fingerprint> unsure = files->created;
        if (answered) {
            std::vector<contracts::Fingerprint> stored;
            for (std::size_t i = 0; i < answered->size(); ++i) {
                if ((*answered)[i] && *(*answered)[i]) stored.push_back(addresses[i]);
            }
            std::sort(stored.begin(), stored.end());
            std::erase_if(unsure, [&stored](const contracts::Fingerprint& address) {
                return std::binary_search(stored.begin(), stored.end(), address);
            });
        }
        discard_unheld_blob_files(store, unsure);
    }
    return answered;
}

bool ContentUses::holds_recent(std::int64_t message_id, std::int64_t now, std::int64_t granularity) const {
    contracts::MutexLock lock(mutex_);
    const auto held = uses_.find(message_id);
    return held != uses_.end() && held->second >= now - granularity;
}

bool ContentUses::add(std::int64_t message_id, std::int64_t now) {
    contracts::MutexLock lock(mutex_);
    if (uses_.empty()) oldest_ = now;
    uses_[message_id] = now;
    return uses_.size() >= kContentUsesWrittenTogether || now - oldest_ >= kContentUseHeldSeconds;
}

std::map<std::int64_t, std::int64_t> ContentUses::take() {
    contracts::MutexLock lock(mutex_);
    return std::exchange(uses_, {});
}

void ContentUses::restore(const std::map<std::int64_t, std::int64_t>& uses) {
    contracts::MutexLock lock(mutex_);
    for (const auto& [id, at] : uses) {
        if (uses_.empty() || at < oldest_) oldest_ = at;
        auto [held, added] = uses_.emplace(id, at);
        if (!added && held->second < at) held->second = at;
    }
}

std::expected<void, StoreError> touch_content_access(Store& store, LocalId message_id) {
    // Every display of a message reads it: one already recorded within kContentAccessGranularitySeconds keeps its
    // time, so reading through a folder records nothing on the second pass, and the eviction order, oldest use
    // first, is the same to within that span.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 store.options().clock->now().time_since_epoch())
                                 .count();
    ContentUses& uses = store.content_uses();
    if (uses.holds_recent(message_id.value(), now, kContentAccessGranularitySeconds)) return {};
    auto due = read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto stale = query_value<bool>(
            db,
            "SELECT EXISTS(SELECT 1 FROM messages m WHERE m.id=?1 AND m.body_cached=1 AND NOT EXISTS(SELECT 1 FROM "
            "content_access a WHERE a.message_id=m.id AND a.used_at>=?2-?3))",
            {message_id, now, kContentAccessGranularitySeconds});
        if (!stale) return std::unexpected(StoreError(std::move(stale.error())));
        return *stale;
    });
    if (!due) return std::unexpected(std::move(due.error()));
    if (!*due) return {};
    if (!uses.add(message_id.value(), now)) return {};
    return flush_content_access(store);
}

std::expected<void, StoreError> flush_content_access(Store& store) {
    auto held = store.content_uses().take();
    if (held.empty()) return {};
    auto opened = open_write_connection(store);
    if (!opened) {
        store.content_uses().restore(held);
        return std::unexpected(std::move(opened.error()));
    }
    const WriteConnection connection(std::move(*opened));
    sqlite3& db = *connection;
    // A time of use orders eviction and nothing else: it is committed without a flush of its own and reaches the
    // disk with the next commit that flushes, or the next checkpoint.
    if (auto relaxed = execute_batch(db, "PRAGMA synchronous=NORMAL"); !relaxed) {
        store.content_uses().restore(held);
        return std::unexpected(StoreError(std::move(relaxed.error())));
    }
    auto written = [&]() -> std::expected<void, SqlError> {
        if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) return begun;
        for (const auto& [id, at] : held) {
            auto touched = run_statement(db,
                                         "INSERT INTO content_access SELECT id,?2 FROM messages WHERE id=?1 AND "
                                         "body_cached=1 ON CONFLICT(message_id) DO UPDATE SET "
                                         "used_at=max(used_at,excluded.used_at)",
                                         {id, at});
            if (!touched) {
                (void)execute_batch(db, "ROLLBACK");
                return std::unexpected(std::move(touched.error()));
            }
        }
        return commit_or_rollback(db);
    }();
    auto restored = execute_batch(db, "PRAGMA synchronous=FULL");
    if (!written) {
        store.content_uses().restore(held);
        return std::unexpected(StoreError(std::move(written.error())));
    }
    if (!restored) return std::unexpected(StoreError(std::move(restored.error())));
    return {};
}

}  // namespace quillpost::store
