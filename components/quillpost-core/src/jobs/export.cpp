// Export of messages to message files: queued as an ExportFile job whose options count the files written, run a
// batch at a time: the bodies of the batch not stored here are downloaded from the account's server in one call,
// the others read from the store in one step, then the batch's files are written with
// one flush of the disk for all of them, and the progress saved once they are. A cancel or a pause is seen between
// batches.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "jobs/export_files.hpp"
#include "jobs/runners.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

// The options of an ExportFile job: the messages in the order written, the folder as the page gave it, and how many
// leading entries of `ids` are written.
// `part`: the job's place among the jobs of the one export of the user's it belongs to (absent for a job queued by an
// earlier version, which knew only one job an export).
struct ExportOptions {
    std::uint64_t completed = 0;
    std::string dir;
    std::vector<contracts::LocalId> ids;
    std::optional<std::uint32_t> part;
};
QUILLPOST_RECORD(ExportOptions, (completed, dir, ids, part))

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::ExportOptions> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = true;
};

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::Job;
using contracts::JobState;
using contracts::LocalId;

namespace {

[[nodiscard]] std::expected<contracts::JsonValue, CoreError> encode_options(const ExportOptions& options) {
    auto value = contracts::json::parse_json_value(contracts::json::write_json(options));
    if (!value) return std::unexpected(contracts::protocol_core_error(texts::kCannotEncodeJob));
    return std::move(*value);
}

[[nodiscard]] std::expected<LocalId, CoreError> resolve_export_account(store::Store& store,
                                                                       const std::vector<LocalId>& ids) {
    std::optional<LocalId> account;
    for (LocalId id : ids) {
        // A body not stored here is downloaded when the job runs: the user chose the message, wherever its body is.
        auto record = store::get_message_record(store, id);
        if (!record) return std::unexpected(storage_error_to_core(record.error()));
        if (!account) account = record->account_id;
        if (record->account_id != *account)
            return std::unexpected(contracts::protocol_core_error(texts::kExportOneAccount));
    }
    return *account;
}

// A message's bytes with the subject its file is named by.
struct ExportContent {
    store::Bytes bytes;
    std::string subject;
};

[[nodiscard]] std::expected<ExportContent, CoreError> load_export_content(store::Store& store, LocalId id) {
    auto record = store::get_message_record(store, id);
    if (!record) return std::unexpected(storage_error_to_core(record.error()));
    if (!record->body_cached) {
        return std::unexpected(new_core_error("BodyNotCached", texts::kDownloadMessageFirst, true));
    }
    auto content = store::read_blob(store, record->blob_ref);
    if (!content) return std::unexpected(storage_error_to_core(content.error()));
    return ExportContent{std::move(*content), std::move(record->subject)};
}

// Answers the state the job holds afterwards: a pause or a cancel of the user's stays, and tells the run to stop.
[[nodiscard]] rt::Awaitable<std::expected<JobState, CoreError>> write_progress(const Core& core, LocalId job_id,
                                                                               JobState state,
                                                                               contracts::JobProgress progress) {
    auto step = core.run_storage([job_id, state, progress](store::Store& store) -> std::expected<JobState, CoreError> {
        auto written = store::update_job_state(store, job_id, state, progress, std::nullopt);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return *written;
    });
    co_return co_await std::move(step);
}

// A batch is at most this many messages of at most this many bytes in all (a single larger message goes alone): its
// contents are held in memory until its files are written.
constexpr std::size_t kExportBatchMessages = 100;
constexpr std::uint64_t kExportBatchBytes = 32ull << 20;

// One message of a batch: its row, and its content once downloaded, or as stored here.
struct ExportItem {
    contracts::MessageRow row;
    std::optional<contracts::MessageBytes> downloaded;
    store::Bytes stored;
};

[[nodiscard]] std::expected<std::vector<ExportItem>, CoreError> read_export_batch(store::Store& store,
                                                                                  std::vector<LocalId> ids) {
    std::vector<ExportItem> items;
    std::uint64_t bytes = 0;
    for (LocalId id : ids) {
        auto row = store::get_message_row(store, id);
        if (!row) return std::unexpected(storage_error_to_core(row.error()));
        if (!items.empty() && bytes + row->size > kExportBatchBytes) break;
        bytes += row->size;
        items.push_back(ExportItem{std::move(*row), std::nullopt, {}});
    }
    return items;
}

// The live provider of the account, waking its synchronisation and waiting a while for a session when it has none
// (a job resumed at the start, before the account is connected); null when the user paused or cancelled the job
// meanwhile, the Offline error when no session comes.
[[nodiscard]] rt::Awaitable<std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError>> export_provider(
    Core core, const Job& job) {
    constexpr int kWaits = 60;
    for (int wait = 0;; ++wait) {
        auto provider = job_provider_for_account(core, job.source.account_id);
        if (!provider) co_return std::unexpected(std::move(provider.error()));
        if (*provider && (*provider)->mail() != nullptr) co_return std::move(*provider);
        if (wait == kWaits) co_return std::unexpected(new_core_error("Offline", texts::kConnectToDownload, true));
        if (wait == 0) {
            auto wake = request_sync_for_job_accounts(core, job);
            co_await std::move(wake);
        }
        co_await core.timers().sleep_for(std::chrono::seconds(1));
        auto read = core.run_storage([job_id = job.id](store::Store& store) -> std::expected<JobState, CoreError> {
            auto current = store::get_job_record(store, job_id);
            if (!current) return std::unexpected(storage_error_to_core(current.error()));
            return current->state;
        });
        auto state = co_await std::move(read);
        if (!state) co_return std::unexpected(std::move(state.error()));
        if (*state == JobState::Paused || *state == JobState::Cancelled)
            co_return std::shared_ptr<contracts::AccountProvider>{};
    }
}

// Downloads the bodies of the batch that are not stored here, in one call, for their files alone: what the body
// cache keeps is the download policy's choice, and an export of thousands would otherwise fill it with mail never
// opened (and hold up the store with their indexing). False when the user paused or cancelled the job while it
// waited for the account's session.
[[nodiscard]] rt::Awaitable<std::expected<bool, CoreError>> download_export_bodies(Core core, const Job& job,
                                                                                   std::vector<ExportItem>& items) {
    std::vector<contracts::RemoteRef> refs;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].row.body_cached) continue;
        refs.push_back(items[i].row.remote);
        at.push_back(i);
    }
    if (refs.empty()) co_return true;
    auto find = export_provider(core, job);
    auto provider = co_await std::move(find);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return false;

    using Fetched = std::vector<contracts::ProviderResult<contracts::MessageBytes>>;
    auto fetch = rt::run_blocking(core.runtime().pool, [provider = *provider, refs](std::stop_token stop) {
        Fetched out(refs.size(), std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{})));
        auto called = provider->mail()->fetch_raw_messages(
            refs,
            [&out](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> content) {
                if (index < out.size()) out[index] = std::move(content);
            },
            stop);
        return std::pair(std::move(called), std::move(out));
    });
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return std::unexpected(new_core_error("Offline", texts::kMessageDownloadStopped, true));
    auto& [called, contents] = *fetched;
    if (!called) co_return std::unexpected(contracts::core_error_from_provider(called.error()));
    for (std::size_t k = 0; k < at.size(); ++k) {
        if (!contents[k]) co_return std::unexpected(contracts::core_error_from_provider(contents[k].error()));
        items[at[k]].downloaded = std::move(*contents[k]);
    }

    co_return true;
}

}  // namespace

rt::Awaitable<std::expected<std::vector<Job>, CoreError>> queue_eml_export(Core core, std::vector<LocalId> ids,
                                                                           std::string dir) {
    if (ids.empty() || ids.size() > kMaxExportMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    auto resolve = core.run_storage([ids](store::Store& store) { return resolve_export_account(store, ids); });
    auto account = co_await std::move(resolve);
    if (!account) co_return std::unexpected(std::move(account.error()));
    // The selection goes in as jobs of kMaxJobMessages messages, whose options stay small enough to rewrite after
    // each file; all of them are stored in one transaction, so that a quit or a kill right after the user's click
    // leaves the whole export to the next run, never a part of it.
    std::vector<store::JobPart> parts;
    for (std::size_t from = 0; from < ids.size(); from += kMaxJobMessages) {
        const std::size_t to = std::min(ids.size(), from + kMaxJobMessages);
        ExportOptions options{
            0,
            dir,
            {ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(to)},
            static_cast<std::uint32_t>(parts.size())};
        auto value = encode_options(options);
        if (!value) co_return std::unexpected(std::move(value.error()));
        parts.push_back(store::JobPart{std::move(*value), static_cast<std::uint32_t>(to - from)});
    }
    const contracts::Scope scope{*account, {}, {}, {}, false};
    auto queue = queue_jobs(core, contracts::JobKind::ExportFile, scope, scope, std::move(parts));
    co_return co_await std::move(queue);
}

rt::Awaitable<std::expected<void, CoreError>> run_export_job(Core core, Job job) {
    auto read = contracts::json::read_json_value<ExportOptions>(job.options);
    if (!read) co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidExportJob));
    ExportOptions options = std::move(*read);
    for (LocalId id : options.ids)
        if (id.value() <= 0) co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidExportJob));
    const auto total = static_cast<std::uint32_t>(options.ids.size());
    const std::filesystem::path dir(options.dir);
    while (options.completed < options.ids.size()) {
        const auto from = options.ids.begin() + static_cast<std::ptrdiff_t>(options.completed);
        std::vector<LocalId> next(from, from + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                   kExportBatchMessages, options.ids.size() - options.completed)));
        auto read_batch = core.run_storage(
            [next = std::move(next)](store::Store& store) { return read_export_batch(store, std::move(next)); });
        auto batch = co_await std::move(read_batch);
        if (!batch) co_return std::unexpected(std::move(batch.error()));
        auto download = download_export_bodies(core, job, *batch);
        auto downloaded = co_await std::move(download);
        if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
        if (!*downloaded) co_return std::expected<void, CoreError>{};

        // The bodies stored here, read in one step.
        std::vector<std::pair<std::size_t, LocalId>> local;
        for (std::size_t i = 0; i < batch->size(); ++i)
            if (!(*batch)[i].downloaded) local.emplace_back(i, (*batch)[i].row.id);
        if (!local.empty()) {
            auto load =
                core.run_storage([local](store::Store& store) -> std::expected<std::vector<store::Bytes>, CoreError> {
                    std::vector<store::Bytes> contents;
                    contents.reserve(local.size());
                    for (const auto& [at, id] : local) {
                        auto loaded = load_export_content(store, id);
                        if (!loaded) return std::unexpected(std::move(loaded.error()));
                        contents.push_back(std::move(loaded->bytes));
                    }
                    return contents;
                });
            auto loaded = co_await std::move(load);
            if (!loaded) co_return std::unexpected(std::move(loaded.error()));
            for (std::size_t k = 0; k < local.size(); ++k) (*batch)[local[k].first].stored = std::move((*loaded)[k]);
        }

        const std::uint64_t seed = core.random().next_u64();
        auto write = rt::run_blocking(core.runtime().pool, [dir, batch = std::move(*batch), seed] {
            std::vector<ExportFileContent> files;
            files.reserve(batch.size());
            for (const ExportItem& item : batch) {
                std::span<const std::uint8_t> content = item.stored;
                if (item.downloaded) {
                    const auto bytes = item.downloaded->bytes();
                    content = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                }
                files.push_back(ExportFileContent{item.row.subject, content});
            }
            return write_export_files(dir, files, seed);
        });
        auto written = co_await std::move(write);
        if (!written) co_return std::unexpected(contracts::protocol_core_error(texts::kExportWorkerStopped));

        // The batch's progress saved once its files are on the disk; a failure keeps the files written before it.
        options.completed += written->paths.size();
        auto encoded = encode_options(options);
        if (!encoded) co_return std::unexpected(std::move(encoded.error()));
        auto save = core.run_storage(
            [job_id = job.id, value = std::move(*encoded)](store::Store& store) -> std::expected<void, CoreError> {
                auto saved = store::save_job_options(store, job_id, value);
                if (!saved) return std::unexpected(storage_error_to_core(saved.error()));
                return {};
            });
        if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
        const contracts::JobProgress progress{total, static_cast<std::uint32_t>(options.completed), 0, 0};
        auto running = write_progress(core, job.id, JobState::Running, progress);
        auto state = co_await std::move(running);
        if (!state) co_return std::unexpected(std::move(state.error()));
        if (written->error) co_return std::unexpected(std::move(*written->error));
        // Paused or cancelled by the user: the files written stay, the rest waits for a resume or is dropped.
        if (*state != JobState::Running) co_return std::expected<void, CoreError>{};
    }
    const auto done = static_cast<std::uint32_t>(std::min<std::uint64_t>(options.completed, UINT32_MAX));
    auto finish = write_progress(core, job.id, JobState::Done, contracts::JobProgress{total, done, 0, 0});
    auto finished = co_await std::move(finish);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
