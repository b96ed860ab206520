/*
 * Stages content in two steps, first the database rows in one transaction and then the blob file,
 * and undoes the rows if the content is never adopted. reserve_cache_staging builds the
 * reservation, the caller's transaction runs consume_cache_reservation, and after its commit the
 * caller calls mark_consumed. The staging row decides who owns the blob reference: while it
 * exists, release takes the reference back, and once it is gone the adopting row owns it.
 */
#include "content_cache/cache_reservation.hpp"

#include <optional>
#include <utility>

#include "connections.hpp"
#include "file_lock.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

struct CacheReservation::State {
    Store* store = nullptr;
    // Empty until the staging transaction has succeeded.
    std::string id;
    contracts::Fingerprint address;
    // Doubles as the sign that the reservation is live: release does nothing once it is empty.
    std::optional<detail::FileLock> lock;
    bool consumed = false;
};

namespace {

// Deletes the staging row and, only when there was one, takes its reference back. The caller still holds the
// staging lock, so no reclaim runs in between.
[[nodiscard]] std::expected<void, StoreError> drop_cache_reservation(Store& store, const std::string& id,
                                                                     const contracts::Fingerprint& address) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto deleted = run_statement(db, "DELETE FROM cache_staging WHERE id=?1", {id});
        if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
        // No row means that a consuming transaction has committed, even if mark_consumed was not
        // called. Lowering the count here would take the reference from the row that adopted the
        // blob.
        if (*deleted == 0) return {};
        auto released =
            run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {address});
        if (!released) return std::unexpected(StoreError(std::move(released.error())));
        return {};
    });
}

}  // namespace

CacheReservation::CacheReservation(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
CacheReservation::CacheReservation(CacheReservation&&) noexcept = default;
CacheReservation::~CacheReservation() {
    release();
}

const std::string& CacheReservation::id() const noexcept {
    return state_->id;
}
const contracts::Fingerprint& CacheReservation::address() const noexcept {
    return state_->address;
}
bool CacheReservation::consumed() const noexcept {
    return state_->consumed;
}
void CacheReservation::mark_consumed() noexcept {
    state_->consumed = true;
}

void CacheReservation::release() noexcept {
    // The state is null after a move, so the destructor of a moved-from reservation ends here. The
    // accessors have no such check and need a reservation that still owns its state.
    if (!state_ || !state_->lock) return;
    if (!state_->consumed) {
        try {
            (void)drop_cache_reservation(*state_->store, state_->id, state_->address);
        } catch (...) {
            // The row stays behind; the reclaim at the next store open gives its reference back.
        }
    }
    // Closed last, after the row is dropped, so that a waiting reserve starts only when this one
    // is finished with the database.
    state_->lock.reset();
}

std::expected<CacheReservation, StoreError> reserve_cache_staging(Store& store, std::span<const std::uint8_t> content) {
    auto lock = detail::FileLock::acquire(store.data_dir() / kContentStagingLockName, detail::FileLock::Wait::Block);
    if (!lock) return std::unexpected(StoreError(lock.error()));
    auto state = std::make_unique<CacheReservation::State>();
    state->store = &store;
    state->lock.emplace(std::move(*lock));

    // Held until the function returns, so the blob lock covers both the reference count and the
    // writing of the file.
    auto blob_guard = store.blob_lock().acquire();
    if (!blob_guard) return std::unexpected(std::move(blob_guard.error()));
    state->address =
        contracts::Fingerprint::of(std::span(reinterpret_cast<const std::byte*>(content.data()), content.size()));

    auto staged =
        write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::string, StoreError> {
            // Admission, reference, tracking and staging row share one transaction, so the budget
            // check and the rows that rest on it see the same usage.
            auto counted = check_cache_admission(db, state->address, content.size());
            if (!counted) return std::unexpected(std::move(counted.error()));
            if (auto added = add_blob_reference(db, state->address, content.size()); !added) {
                return std::unexpected(StoreError(std::move(added.error())));
            }
            if (auto tracked = track_cache_blob(db, state->address, *counted); !tracked) {
                return std::unexpected(std::move(tracked.error()));
            }
            auto id = query_value<std::string>(db, "SELECT lower(hex(randomblob(16)))", {});
            if (!id) return std::unexpected(StoreError(std::move(id.error())));
            if (auto inserted =
                    run_statement(db, "INSERT INTO cache_staging VALUES(?1,?2,unixepoch())", {*id, state->address});
                !inserted) {
                return std::unexpected(StoreError(std::move(inserted.error())));
            }
            return std::move(*id);
        });
    if (!staged) return std::unexpected(std::move(staged.error()));
    state->id = std::move(*staged);

    // From here on the destructor cleans up. Earlier error returns destroy only the bare state,
    // which closes the lock file and leaves the database alone.
    CacheReservation reservation(std::move(state));
    if (auto written = write_blob_file(store, content); !written) {
        // The rows are already committed at this point, so a failed file write has to take them
        // back.
        reservation.release();
        return std::unexpected(std::move(written.error()));
    }
    return reservation;
}

// Leaves the refcount alone, since the reference moves to the caller's row. It does not set the
// consumed flag either: if the caller's transaction rolls back, the staging row returns and
// release must still drop it.
std::expected<void, StoreError> consume_cache_reservation(CacheReservation& reservation, sqlite3& db) {
    if (reservation.consumed()) return std::unexpected(StoreError::conflict(texts::kReservationConsumed));
    auto deleted = run_statement(db, "DELETE FROM cache_staging WHERE id=?1", {reservation.id()});
    if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
    if (*deleted != 1) return std::unexpected(StoreError::conflict(texts::kReservationUnavailable));
    return {};
}

}  // namespace quillpost::store
