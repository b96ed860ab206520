#pragma once
// SyncError, the error of every step of the sync engine; its user texts, the retry schedule, the warning rule of
// the collaboration phases and the progress points of the mail round.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/result_printing.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {
struct StorageWorkerStopped;
}

namespace quillpost::sync {

class SyncError {
  public:
    struct Provider {
        contracts::ProviderError error;
        friend bool operator==(const Provider&, const Provider&) = default;
    };
    // A provider failure concerning one named collection (one calendar, say).
    struct Labeled {
        std::string name;
        contracts::ProviderError error;
        friend bool operator==(const Labeled&, const Labeled&) = default;
    };
    struct Store {
        store::StoreError error;
    };
    // A storage step or a blocking call ended without a result.
    struct WorkerStopped {
        friend bool operator==(const WorkerStopped&, const WorkerStopped&) = default;
    };
    // A fixed sentence a round reports to the user.
    struct Notice {
        contracts::UserText text;
        friend bool operator==(const Notice&, const Notice&) = default;
    };
    using Variant = std::variant<Provider, Labeled, Store, WorkerStopped, Notice>;

    SyncError(contracts::ProviderError error) : value_(Provider{std::move(error)}) {}  // NOLINT
    SyncError(store::StoreError error) : value_(Store{std::move(error)}) {}            // NOLINT
    SyncError(const store::StorageWorkerStopped&) : value_(WorkerStopped{}) {}         // NOLINT
    template <class A>
    requires std::is_constructible_v<Variant, A&&> SyncError(A&& alternative)  // NOLINT
        : value_(std::forward<A>(alternative)) {}

    [[nodiscard]] const Variant& value() const noexcept { return value_; }
    template <class A>
    [[nodiscard]] const A* get() const noexcept {
        return std::get_if<A>(&value_);
    }
    [[nodiscard]] const contracts::ProviderError* provider() const noexcept;
    [[nodiscard]] const store::StoreError* store() const noexcept;
    [[nodiscard]] bool is_provider(contracts::ProviderErrorKind kind) const noexcept;
    [[nodiscard]] bool is_store(store::StoreErrorKind kind) const noexcept;

  private:
    Variant value_;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

// The user text of the error, wherever it becomes a detail or a warning.
[[nodiscard]] contracts::UserText sync_store_error_text(const SyncError& error);
// For test failures: the kind and the user text.
void PrintTo(const SyncError& error, std::ostream* out);
template <class T>
void PrintTo(const std::expected<T, SyncError>& result, std::ostream* out) {
    contracts::print_result(result, out);
}
[[nodiscard]] contracts::UserText store_error_user_text(const store::StoreError& error);
// The name of an I/O error kind ("TimedOut", ...); codes outside the system's errno values are "Other".
[[nodiscard]] std::string_view io_error_kind_name(std::error_code code) noexcept;

// The local database is busy: PoolTimeout, or an SQLite failure whose primary code is the busy code.
[[nodiscard]] bool is_database_busy(const SyncError& error) noexcept;
// The disk is full: SQLite's full code, or an I/O error of no space left (or of a quota used up).
[[nodiscard]] bool is_storage_full(const SyncError& error) noexcept;

// The delay before the next attempt after `attempts` consecutive failures, or none when the error is not retried
// automatically.
[[nodiscard]] std::optional<std::chrono::nanoseconds> sync_retry_delay(const SyncError& error,
                                                                       std::uint64_t attempts) noexcept;

// The warning that names a resource left out of the collection `collection` of the area `label`: by its name, or by
// the last part of its remote id where its text gives none. One over its size limit says so by `too_large`, which
// names the area's kind of item (an appointment, a contact, a task) with a place for the limit, not the mail's words.
[[nodiscard]] contracts::UserText left_out_warning(const contracts::UserText& label, const std::string& collection,
                                                   const contracts::SkippedResource& resource,
                                                   contracts::Text too_large);
// A collaboration phase's outcome: no warning, a warning text, or the error that ends the round.
[[nodiscard]] std::expected<std::optional<contracts::UserText>, SyncError> area_warning(
    const SyncResult<void>& outcome, const contracts::UserText& label);

// Progress points of the mail round.
struct MailSyncProgress {
    struct FindingFolders {};
    struct LoadingRecent {
        std::string folder;
    };
    struct FoldersChecked {
        std::optional<std::string> folder;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    // A folder read in steps: of the messages its server listed, those read so far.
    struct MessagesRead {
        std::string folder;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    struct CheckingMoved {};
    struct CheckingMovedCount {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    struct SavingChanges {};
    // The messages the server no longer lists, taken out of the store as the round's last write goes.
    struct SavingChangesCount {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    std::variant<FindingFolders, LoadingRecent, FoldersChecked, MessagesRead, CheckingMoved, CheckingMovedCount,
                 SavingChanges, SavingChangesCount>
        point;
};

[[nodiscard]] contracts::UserText mail_progress_detail(const MailSyncProgress& progress);
// done / total, none when total is 0 or the point carries no count.
[[nodiscard]] std::optional<double> mail_progress_value(const MailSyncProgress& progress) noexcept;

}  // namespace quillpost::sync
