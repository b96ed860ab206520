// Export of stored messages to message files: queued as an ExportFile job whose options count the files written,
// run one message at a time from the local store (never from a server), progress saved after every file.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/export_files.hpp"
#include "jobs/runners.hpp"
#include "quillpost/contracts/json/encoding.hpp"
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
        // Every byte of an export comes from the store: a message whose content is not stored is refused here,
        // before anything is queued, and the export never downloads it.
        auto record = store::get_message_record(store, id);
        if (!record) return std::unexpected(storage_error_to_core(record.error()));
        if (!account) account = record->account_id;
        if (record->account_id != *account)
            return std::unexpected(contracts::protocol_core_error(texts::kExportOneAccount));
        if (!record->body_cached) {
            return std::unexpected(new_core_error("BodyNotCached", texts::kDownloadMessageFirst, true));
        }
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

[[nodiscard]] rt::Awaitable<std::expected<void, CoreError>> write_progress(const Core& core, LocalId job_id,
                                                                           JobState state,
                                                                           contracts::JobProgress progress) {
    auto step = core.run_storage([job_id, state, progress](store::Store& store)
                                            -> std::expected<void, CoreError> {
        auto written = store::update_job_state(store, job_id, state, progress, std::nullopt);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return {};
    });
    co_return co_await std::move(step);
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
        ExportOptions options{0, dir, {ids.begin() + static_cast<std::ptrdiff_t>(from),
                                       ids.begin() + static_cast<std::ptrdiff_t>(to)},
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
    for (std::uint64_t i = options.completed; i < options.ids.size(); ++i) {
        const LocalId id = options.ids[i];
        // A body evicted since the queueing fails the job here; nothing is downloaded.
        auto load = core.run_storage([id](store::Store& store) { return load_export_content(store, id); });
        auto content = co_await std::move(load);
        if (!content) co_return std::unexpected(std::move(content.error()));

        const std::uint64_t seed = core.random().next_u64();
        auto write = rt::run_blocking(core.runtime().pool, [dir, content = std::move(*content), seed] {
            return write_export_file(dir, content.subject, content.bytes, seed);
        });
        auto written = co_await std::move(write);
        if (!written) co_return std::unexpected(contracts::protocol_core_error(texts::kExportWorkerStopped));
        if (!*written) co_return std::unexpected(std::move(written->error()));

        options.completed = i + 1;
        auto encoded = encode_options(options);
        if (!encoded) co_return std::unexpected(std::move(encoded.error()));
        auto save = core.run_storage([job_id = job.id, value = std::move(*encoded)](
                                         store::Store& store) -> std::expected<void, CoreError> {
            auto saved = store::save_job_options(store, job_id, value);
            if (!saved) return std::unexpected(storage_error_to_core(saved.error()));
            return {};
        });
        if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
        const contracts::JobProgress progress{total, static_cast<std::uint32_t>(options.completed), 0, 0};
        auto running = write_progress(core, job.id, JobState::Running, progress);
        if (auto ran = co_await std::move(running); !ran) co_return std::unexpected(std::move(ran.error()));
    }
    const auto done = static_cast<std::uint32_t>(std::min<std::uint64_t>(options.completed, UINT32_MAX));
    auto finish = write_progress(core, job.id, JobState::Done, contracts::JobProgress{total, done, 0, 0});
    co_return co_await std::move(finish);
}

}  // namespace quillpost::core
