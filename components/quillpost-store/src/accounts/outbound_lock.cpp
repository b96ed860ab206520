/*
 * Builds the per-account outbound lock on a lock file in the data directory. One function takes
 * the file lock and translates its failures, and the guard wraps the result together with the
 * store handle and the account id, so the lock lasts as long as the guard that owns it.
 */
#include "quillpost/store/accounts/outbound_lock.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "../file_lock.hpp"
#include "outbound_file.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Defined here because deleting a FileLock needs its complete type, which this source file
// includes.
void detail::FileLockRelease::operator()(FileLock* lock) const noexcept {
    delete lock;
}

OutboundGuard::OutboundGuard(std::shared_ptr<Store> store, contracts::LocalId account_id,
                             std::unique_ptr<detail::FileLock, detail::FileLockRelease> lock) noexcept
    : store_(std::move(store)), account_id_(account_id), lock_(std::move(lock)) {}

OutboundGuard::~OutboundGuard() = default;

// The id is part of the name, so accounts do not block each other: account 7 uses
// "outbound-7.lock".
std::filesystem::path outbound_lock_path(const std::filesystem::path& data_dir, contracts::LocalId account_id) {
    return data_dir / ("outbound-" + std::to_string(account_id.value()) + ".lock");
}

namespace detail {

std::expected<std::unique_ptr<FileLock, FileLockRelease>, StoreError> lock_outbound_file(
    const std::filesystem::path& data_dir, contracts::LocalId account_id) {
    auto lock = FileLock::acquire(outbound_lock_path(data_dir, account_id), FileLock::Wait::Try);
    if (!lock) {
        // Only a lock held elsewhere becomes Busy; every other failure keeps its system error
        // code, so callers can tell contention from a broken data directory.
        if (lock.error() == std::errc::resource_unavailable_try_again) {
            return std::unexpected(StoreError(store_error::Busy{}));
        }
        return std::unexpected(StoreError(lock.error()));
    }
    return std::unique_ptr<FileLock, FileLockRelease>(new FileLock(std::move(*lock)));
}

}  // namespace detail

std::expected<OutboundGuard, StoreError> lock_account_outbound(std::shared_ptr<Store> store,
                                                               contracts::LocalId account_id) {
    // The store must not be null, and it is used here before the return statement moves it into
    // the guard.
    auto lock = detail::lock_outbound_file(store->data_dir(), account_id);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return OutboundGuard(std::move(store), account_id, std::move(*lock));
}

}  // namespace quillpost::store
