// One configuration exchange pass: the order of its steps, the two locks around them, and the state it records.

#include "quillpost/core/configuration_exchange.hpp"

#include <vector>

#include "core/blocking_work.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/shared_configuration_files.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/configuration_exchange.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;
using Result = std::expected<void, CoreError>;

namespace {

// The row is read in a storage job of its own, so it is a snapshot: sharing may be switched off or
// reconfigured while the pass goes on. The generation exists to notice that.
rt::Awaitable<std::expected<store::ConfigurationMeta, CoreError>> read_meta(const Core& core) {
    co_return co_await core.run_storage(
        [](store::Store& store) { return to_core(store::read_configuration_meta(store)); });
}

// Records the state of the pass under its generation. The state and the detail are turned into
// owned strings because the storage job may outlive the views passed in. Only the "ready" call
// sets stamp; "syncing", "waiting" and "error" leave it false.
rt::Awaitable<Result> write_state(const Core& core, std::int64_t generation, std::string_view state,
                                  std::optional<contracts::UserText> text, bool stamp) {
    // The detail keeps its text's id beside its English (contracts::text_column).
    std::optional<std::string> detail;
    if (text) detail = contracts::text_column(*text);
    auto write = core.run_storage(
        [generation, state = std::string(state), detail = std::move(detail), stamp](store::Store& store) {
            return to_core(store::set_configuration_exchange_state(store, generation, state, detail, stamp));
        });
    co_return co_await std::move(write);
}

// Steps 9: apply what the other devices published and stop the accounts they removed, under the account
// configuration lock; the removed accounts, ascending.
rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> apply_records(const Core& core,
                                                                            const store::Snapshot& merged,
                                                                            std::int64_t generation) {
    // The guard is held until this coroutine returns, so applying the records, listing the removed
    // accounts and stopping their sync form one step for other users of this lock.
    auto guard = co_await core.account_configuration_lock().acquire();
    // The snapshot is captured by reference, not copied. That holds because the job is awaited
    // here and the snapshot lives in the frame of exchange, which waits for this coroutine.
    auto apply = core.run_storage([&merged, generation](store::Store& store) -> Result {
        auto applied = store::apply_shared_account_records(store, merged, generation);
        if (!applied) return std::unexpected(storage_error_to_core(applied.error()));
        return {};
    });
    if (auto applied = co_await std::move(apply); !applied) co_return std::unexpected(std::move(applied.error()));
    auto list = core.run_storage(
        [](store::Store& store) { return to_core(store::list_accounts_removed_elsewhere(store)); });
    auto removed = co_await std::move(list);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    // The first account that can't be stopped ends the pass with its error, and nothing is marked
    // or published. mark_removed below is more lenient and goes on with the rest.
    for (const LocalId account : *removed) {
        auto stopping = core.account_sync().stop_account_sync(account);
        if (auto stopped = co_await std::move(stopping); !stopped) co_return std::unexpected(std::move(stopped.error()));
    }
    co_return std::move(*removed);
}

// Step 10: each removed account marked on its own, a failure remembered and the others still tried.
rt::Awaitable<std::optional<CoreError>> mark_removed(const Core& core, const std::vector<LocalId>& removed,
                                                     std::int64_t generation) {
    // Only the latest failure is kept. With accounts 3, 5 and 8, if 3 and 5 fail and 8 succeeds,
    // the error of 5 is returned and 8 is still marked and its removal worker woken.
    std::optional<CoreError> pending;
    for (const LocalId account : removed) {
        // The lock is taken afresh for each account and released at the end of each turn, so other
        // configuration work can get in between two removals.
        auto guard = co_await core.account_configuration_lock().acquire();
        auto mark = core.run_storage([account, generation](store::Store& store) {
            return to_core(store::mark_account_for_removal(store, account, generation));
        });
        auto marked = co_await std::move(mark);
        if (!marked) {
            pending = std::move(marked.error());
            continue;
        }
        // apply_records stopped this account already, but its lock has been released since then.
        // Sync is stopped again under the present lock, after the mark is stored.
        auto stopping = core.account_sync().stop_account_sync(account);
        if (auto stopped = co_await std::move(stopping); !stopped) {
            pending = std::move(stopped.error());
            continue;
        }
        // The removal worker is woken only for an account that is both marked and stopped; a
        // failure in either step skips this through continue.
        core.account_removal_wake().notify_one();
    }
    co_return pending;
}

// Step 12: this device's snapshot, only while sharing is still on under the pass's generation.
rt::Awaitable<Result> publish(const Core& core, std::vector<ConfigurationFolder> folders, std::int64_t generation,
                              std::string device) {
    // Store reads and file writes both block, so they run as one named blocking job that owns its
    // folders and device name.
    auto write = detail::run_named_blocking(
        core,
        [store = core.store(), folders = std::move(folders), generation, device = std::move(device),
         random = &core.random()]() -> Result {
            // The row is read again because the earlier one dates from before the file reads and
            // the removals. If the pass began under generation 4 and the row now says 5, or
            // sharing is off, nothing is written and the step counts as done.
            auto meta = to_core(store::read_configuration_meta(*store));
            if (!meta) return std::unexpected(std::move(meta.error()));
            if (!meta->enabled || meta->generation != generation) return {};
            auto snapshot = to_core(store::load_configuration_snapshot(*store));
            if (!snapshot) return std::unexpected(std::move(snapshot.error()));
            // Each folder receives the same snapshot. The first failed write ends the loop, and
            // folders already written keep their new file.
            for (const auto& folder : folders) {
                if (auto written = write_configuration_snapshot(folder.path, device, *snapshot, folder.snapshots, random);
                    !written)
                    return written;
            }
            return {};
        },
        texts::kConfigurationFileWorkerStopped);
    co_return co_await std::move(write);
}

// Steps 7 to 12, from a row whose folder is known: the outcome that step 13 records.
rt::Awaitable<Result> exchange(const Core& core, const store::ConfigurationMeta& meta) {
    // sync_icloud_configuration finds a folder before it calls this, but the row it read again may
    // still lack one, so the case is answered with an error and not dereferenced.
    if (!meta.directory) co_return std::unexpected(contracts::protocol_core_error(texts::kChooseDriveFolder));
    auto read = detail::run_named_blocking(
        core,
        [directory = std::filesystem::path(*meta.directory)]() {
            const std::vector<std::filesystem::path> roots{directory};
            return read_shared_configuration(roots);
        },
        texts::kConfigurationFileWorkerStopped);
    auto shared = co_await std::move(read);
    if (!shared) co_return std::unexpected(std::move(shared.error()));

    // The result in shared has to stay in this frame until the step is finished, since
    // apply_records works on a reference to its merged part.
    auto applying = apply_records(core, shared->merged, meta.generation);
    auto removed = co_await std::move(applying);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    // A failed removal is kept aside and not returned at once, so this device's own snapshot is
    // still published. It is reported at the end.
    auto marking = mark_removed(core, *removed, meta.generation);
    auto pending = co_await std::move(marking);

    // While some shared files are still downloading, the merged picture may be incomplete, so this
    // device does not publish yet. A pending removal error takes precedence; otherwise the code
    // "Busy" tells the caller to record "waiting" instead of "error".
    if (shared->placeholders_pending) {
        if (pending) co_return std::unexpected(std::move(*pending));
        co_return std::unexpected(new_core_error("Busy", texts::kExchangeFilesDownloading, true));
    }
    auto publishing = publish(core, std::move(shared->configuration_folders), meta.generation, meta.device);
    if (auto published = co_await std::move(publishing); !published) co_return published;
    if (pending) co_return std::unexpected(std::move(*pending));
    co_return Result{};
}

}  // namespace

std::optional<std::filesystem::path> discover_icloud_drive_folder() {
    return std::nullopt;
}

// Runs one pass from start to end: lock, settings, folder, "syncing", the exchange, and then its
// outcome. Sharing that is off, or a pass already running, counts as success and leaves the
// recorded state alone.
rt::Awaitable<Result> sync_icloud_configuration(const Core& core) {
    if (!core.configuration_sync_available())
        co_return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kConfigurationSharingPlatform})));
    // The lock is tried, not waited for, so a second caller returns at once instead of queueing
    // another pass. The permit stays in this frame and covers the pass up to the recording of its
    // outcome.
    auto exchange_permit = core.exchange_lock().try_acquire();
    if (!exchange_permit) co_return Result{};

    auto first = read_meta(core);
    auto meta = co_await std::move(first);
    if (!meta) co_return std::unexpected(std::move(meta.error()));
    if (!meta->enabled) co_return Result{};
    // This value is fixed for the whole pass. Later writes carry it, which ties them to the
    // configuration the pass started from.
    const std::int64_t generation = meta->generation;

    if (!meta->directory) {
        auto discover = detail::run_named_blocking(
            core,
            []() -> std::expected<std::optional<std::filesystem::path>, CoreError> {
                return discover_icloud_drive_folder();
            },
            texts::kDiscoveryWorkerStopped);
        auto found = co_await std::move(discover);
        if (!found) co_return std::unexpected(std::move(found.error()));
        // Having no folder is a state to wait in, not an error: the pass records "waiting" and
        // returns the result of that write.
        if (!*found) {
            auto waiting =
                write_state(core, generation, "waiting", texts::kExchangeWaitingForFolder, false);
            co_return co_await std::move(waiting);
        }
        auto record = core.run_storage([generation, folder = (*found)->string()](store::Store& store) {
            return to_core(store::set_configuration_directory(store, generation, folder));
        });
        if (auto recorded = co_await std::move(record); !recorded) co_return recorded;
        auto again = read_meta(core);
        meta = co_await std::move(again);
        if (!meta) co_return std::unexpected(std::move(meta.error()));
        // The row read again may already carry a newer generation. Putting the starting one back
        // keeps the pass tied to its beginning, so that publish notices the change and writes
        // nothing; taking over the new number would hide it.
        meta->generation = generation;
    }

    auto syncing = write_state(core, generation, "syncing", std::nullopt, false);
    if (auto written = co_await std::move(syncing); !written) co_return written;

    auto exchanging = exchange(core, *meta);
    auto outcome = co_await std::move(exchanging);
    std::optional<rt::Awaitable<Result>> recording;
    // Success records "ready" with a stamp, "Busy" records "waiting", and any other code records
    // "error". The last two keep the error's text as detail for the status page.
    if (outcome) {
        recording.emplace(write_state(core, generation, "ready", std::nullopt, true));
    } else if (outcome.error().code == "Busy") {
        recording.emplace(write_state(core, generation, "waiting", contracts::user_text_of(outcome.error()), false));
    } else {
        recording.emplace(write_state(core, generation, "error", contracts::user_text_of(outcome.error()), false));
    }
    // If the outcome can't be recorded, that failure is returned in place of the outcome itself.
    if (auto recorded = co_await std::move(*recording); !recorded) co_return recorded;
    co_return outcome;
}

// Wraps the pass for a caller that expects no result, which is why the returned error is dropped
// here. The core is taken by reference and must outlive the awaited pass.
ConfigurationPass configuration_exchange_pass() {
    return [](const Core& core) -> rt::Awaitable<void> {
        auto pass = sync_icloud_configuration(core);
        (void)co_await std::move(pass);
    };
}

}  // namespace quillpost::core
