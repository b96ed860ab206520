#pragma once
// An account's outbound lock: the exclusive lock on "outbound-<id>.lock" in the store's data folder that every
// unit of work changing the account on its server (or rewriting what that work reads) holds for its whole length.
// The lock never waits: a second holder, in this process or another one opening the same data folder, is refused
// with Busy at once.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"

namespace quillpost::store {

class Store;

namespace detail {
class FileLock;
struct FileLockRelease {
    void operator()(FileLock* lock) const noexcept;
};
}  // namespace detail

// Holds the lock for as long as it lives; dropping it closes the file and so releases the lock, also when its
// holder fails by an exception. Owned by its taker and moved from step to step, never shared.
class OutboundGuard {
  public:
    OutboundGuard(OutboundGuard&&) noexcept = default;
    OutboundGuard& operator=(OutboundGuard&&) noexcept = default;
    ~OutboundGuard();

    contracts::LocalId account_id() const noexcept { return account_id_; }
    Store& store() const noexcept { return *store_; }
    // The local operation the replay has claimed under this guard; none while the guard is idle. Only the claim
    // (after its commit) and the completions (after theirs) change it.
    std::optional<HeldOperation>& held() noexcept { return held_; }
    const std::optional<HeldOperation>& held() const noexcept { return held_; }
    // The `local_ops` id of the held operation.
    std::optional<contracts::LocalId> active_operation() const noexcept {
        return held_ ? std::optional(held_->operation_id) : std::nullopt;
    }

  private:
    friend std::expected<OutboundGuard, StoreError> lock_account_outbound(std::shared_ptr<Store> store,
                                                                          contracts::LocalId account_id);
    OutboundGuard(std::shared_ptr<Store> store, contracts::LocalId account_id,
                  std::unique_ptr<detail::FileLock, detail::FileLockRelease> lock) noexcept;

    std::shared_ptr<Store> store_;
    contracts::LocalId account_id_;
    std::unique_ptr<detail::FileLock, detail::FileLockRelease> lock_;
    std::optional<HeldOperation> held_;
};

// "outbound-" + the account id in decimal + ".lock", in `data_dir`.
std::filesystem::path outbound_lock_path(const std::filesystem::path& data_dir, contracts::LocalId account_id);

// Busy while another guard of the account holds the lock; Io when the file cannot be opened or created, or the
// lock call fails otherwise. The file is created when missing, never truncated and never deleted.
[[nodiscard]] std::expected<OutboundGuard, StoreError> lock_account_outbound(std::shared_ptr<Store> store,
                                                                             contracts::LocalId account_id);

}  // namespace quillpost::store
