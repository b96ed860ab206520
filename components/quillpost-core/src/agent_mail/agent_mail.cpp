/*
 * Gives asynchronous access to stored messages, folders, threads and search coverage, and
 * downloads a missing message body on request. The readers share one pattern: a closure runs
 * against the store through run_storage, its result is translated to a CoreError form, and the
 * coroutine awaits it. The download combines such a read with a provider call. Core is taken by
 * reference throughout, so it must outlive the returned awaitables.
 */
#include "quillpost/core/agent_mail.hpp"

#include <span>

#include "core/store_results.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/sync/message_download.hpp"
#include "quillpost/sync/provider_call.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

// The id is captured by value, so the closure does not depend on the coroutine's parameters.
// download_message_within uses this row to learn the account and whether the body is cached.
rt::Awaitable<std::expected<contracts::MessageRow, CoreError>> load_message_row(const Core& core, LocalId message_id) {
    auto reading = core.run_storage(
        [message_id](store::Store& store) { return to_core(store::get_message_row(store, message_id)); });
    co_return co_await std::move(reading);
}

// Differs from load_message_row in the store query and in returning the full Message type instead
// of a row.
rt::Awaitable<std::expected<contracts::Message, CoreError>> load_message_record(const Core& core, LocalId message_id) {
    auto reading = core.run_storage(
        [message_id](store::Store& store) { return to_core(store::get_message_record(store, message_id)); });
    co_return co_await std::move(reading);
}

rt::Awaitable<std::expected<contracts::Folder, CoreError>> load_folder_record(const Core& core, LocalId folder_id) {
    auto reading = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::get_folder_record(store, folder_id)); });
    co_return co_await std::move(reading);
}

rt::Awaitable<std::expected<std::vector<contracts::MessageRow>, CoreError>> load_thread_rows(const Core& core,
                                                                                            LocalId message_id) {
    auto reading = core.run_storage(
        [message_id](store::Store& store) { return to_core(store::list_thread_message_rows(store, message_id)); });
    co_return co_await std::move(reading);
}

// folders is taken by value and moved into the closure, so the list stays valid while the
// coroutine is suspended, even if the caller's own vector is gone by then.
rt::Awaitable<std::expected<SearchCoverageCount, CoreError>> count_search_coverage(const Core& core, LocalId account,
                                                                                  std::vector<LocalId> folders) {
    auto counting = core.run_storage([account, folders = std::move(folders)](
                                         store::Store& store) -> std::expected<SearchCoverageCount, CoreError> {
        // No candidates are asked for: the count alone is wanted.
        auto measured = to_core(store::measure_search_body_coverage(store, account, folders, 0, 0));
        if (!measured) return std::unexpected(std::move(measured.error()));
        return SearchCoverageCount{measured->total, measured->cached};
    });
    co_return co_await std::move(counting);
}

// Uses the same store measurement as count_search_coverage, but passes after and limit on and
// keeps the candidates where that one keeps the totals. Splitting them lets a caller fetch
// candidates in portions without handling the counts.
rt::Awaitable<std::expected<std::vector<std::pair<LocalId, std::int64_t>>, CoreError>> uncached_search_candidates(
    const Core& core, LocalId account, std::vector<LocalId> folders, std::int64_t after, std::uint32_t limit) {
    auto reading = core.run_storage(
        [account, folders = std::move(folders), after,
         limit](store::Store& store) -> std::expected<std::vector<std::pair<LocalId, std::int64_t>>, CoreError> {
            auto measured = to_core(store::measure_search_body_coverage(store, account, folders, after, limit));
            if (!measured) return std::unexpected(std::move(measured.error()));
            return std::move(measured->candidates);
        });
    co_return co_await std::move(reading);
}

// The number of matches considered is capped by a constant here and not by the caller. The result
// has two layers: the outer one carries a storage error, the inner optional is the store's own
// answer and has to be checked separately.
rt::Awaitable<std::expected<std::optional<std::vector<LocalId>>, CoreError>> find_folders_with_search_matches(
    const Core& core, std::vector<LocalId> folders, std::string search) {
    auto finding = core.run_storage([folders = std::move(folders), search = std::move(search)](store::Store& store) {
        return to_core(store::find_folders_with_search_matches(store, folders, search, kMostMatchesToPlaceInFolders));
    });
    co_return co_await std::move(finding);
}

// Success carries no content: it means that the body was cached already or that the download
// finished, and a caller who wants the text has to read the message again. admission_limit is
// handed to the download unchanged and plays no part when the body is cached.
rt::Awaitable<std::expected<void, CoreError>> download_message_within(const Core& core, LocalId message_id,
                                                                      std::uint64_t admission_limit) {
    auto row = co_await load_message_row(core, message_id);
    if (!row) co_return std::unexpected(std::move(row.error()));
    // Checked before a provider is requested, so a cached message succeeds without a connection.
    if (row->body_cached) co_return std::expected<void, CoreError>{};

    auto provider = core.account_sync().scheduled_provider(row->account_id);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    // Two different failures: an error from the lookup is passed on as it is, while a lookup that
    // works but yields no provider is reported as being offline.
    if (!*provider) co_return std::unexpected(new_core_error("Offline", texts::kConnectToDownload, true));

    // A named local lives in the coroutine frame, so the scope stays valid while the download is
    // suspended.
    const sync::ProviderCallScope calls{core.runtime().pool, &core.timers()};
    auto download = sync::download_message_body(core.worker(), calls, std::move(*provider), row->account_id, message_id,
                                                admission_limit);
    auto downloaded = co_await std::move(download);
    // Sync errors have their own type and are translated here, so callers handle CoreError alone,
    // whether the read or the download failed.
    if (!downloaded) co_return std::unexpected(sync_error_to_core(downloaded.error(), texts::kMessageDownloadStopped));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
