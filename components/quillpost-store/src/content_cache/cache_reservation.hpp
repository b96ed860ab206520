#pragma once
// Downloaded content staged as a blob before the transaction that adopts it. A reservation holds one reference on
// the blob (its cache_staging row) and the store's "content-staging.lock" for its whole life, so at most one
// reservation is live across the threads and processes sharing the store: a second reserve waits. A thread that
// holds one must therefore not reserve again.
//
// Lock order everywhere: the staging lock file, then the blob lock, then the writer connection. Releasing takes the
// writer connection, so never let an unconsumed reservation go while holding the writer.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

class CacheReservation {
  public:
    CacheReservation(CacheReservation&&) noexcept;
    CacheReservation& operator=(CacheReservation&&) = delete;
    // Releases an unconsumed reservation: its staging row goes and its reference is taken back in a transaction
    // of its own (on failure the row stays for the reclaim at the next store open), then the lock file closes.
    ~CacheReservation();

    const std::string& id() const noexcept;
    const contracts::Fingerprint& address() const noexcept;
    bool consumed() const noexcept;
    // After the adopting transaction committed: releasing then only closes the lock file.
    void mark_consumed() noexcept;
    // Releases now instead of at destruction; a second call does nothing.
    void release() noexcept;

    struct State;

  private:
    friend std::expected<CacheReservation, StoreError> reserve_cache_staging(Store&, std::span<const std::uint8_t>);
    explicit CacheReservation(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// Stages the content: waits for the staging lock, admits it under the content budget (CacheLimit carrying the
// budget otherwise; counted once admitted), takes a blob reference, writes the staging row and the blob file.
// The store must outlive the reservation.
[[nodiscard]] std::expected<CacheReservation, StoreError> reserve_cache_staging(Store& store,
                                                                                std::span<const std::uint8_t> content);

// Inside the caller's write transaction on `db`: hands the staged reference to the row the caller writes there.
[[nodiscard]] std::expected<void, StoreError> consume_cache_reservation(CacheReservation& reservation, sqlite3& db);

}  // namespace quillpost::store
