// Import of message files into a folder of Local Folders: queued as an ImportFile job whose options keep each
// file's state (staged content, received time, done, error); run one file at a time: staged into the blob store,
// imported through the Local Folders provider (which finds an identical message already in the folder), then
// recorded as a job item in the transaction that gives back the staging reference. A file that fails keeps only
// its error: its staging reference is given back and it never counts as done as well.

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jobs/runners.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/mime/date_time.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"

namespace quillpost::core {

// One file of an import: new (nothing set), staged (`blob` and `received_at`), done, or failed (`error`).
struct ImportFile {
    std::optional<contracts::Fingerprint> blob;
    bool done = false;
    std::optional<std::string> error;
    std::string path;
    std::optional<contracts::DateTime> received_at;
};
QUILLPOST_RECORD(ImportFile, (blob, done, error, path, received_at))

struct ImportOptions {
    std::vector<ImportFile> files;
};
QUILLPOST_RECORD(ImportOptions, (files))

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::ImportFile> {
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

[[nodiscard]] std::expected<contracts::JsonValue, CoreError> import_options_to_json(const ImportOptions& options) {
    auto value = contracts::json::parse_json_value(contracts::json::write_json(options));
    if (!value) return std::unexpected(contracts::protocol_core_error(texts::kCannotEncodeJob));
    return std::move(*value);
}

// The text after the last "." of the final component, unless that "." starts the name or the name is "..".
bool has_eml_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "..") return false;
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    return contracts::text::iequals_ascii(std::string_view(name).substr(dot + 1), "eml");
}

// Whether the bytes begin as a message does: an optional mbox "From " line, then header fields ("Name: value", folded
// lines after the first) up to an empty line or the end, among them at least one that every message has some of.
// A picture, a document or a text saved under ".eml" is none, and is reported rather than imported as an empty
// message.
bool looks_like_message(std::string_view bytes) {
    static constexpr std::array<std::string_view, 9> kMessageFields{
        "from", "sender", "date", "subject", "message-id", "to", "received", "return-path", "mime-version"};
    if (bytes.starts_with("From ")) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) return false;
        bytes.remove_prefix(end + 1);
    }
    bool first = true;
    bool known = false;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (first) return false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        if (std::ranges::any_of(name, [](char c) { return c < 33 || c > 126; })) return false;
        known = known || std::ranges::any_of(kMessageFields, [&](std::string_view field) {
                    return contracts::text::iequals_ascii(name, field);
                });
        first = false;
    }
    return known;
}

// The message a saved file holds: a byte order mark that an editor put in front, or blank lines that a tool
// wrote before the header, are no part of it and would hide the header.
std::string_view message_in_file(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    while (bytes.starts_with("\r\n") || bytes.starts_with("\n")) bytes.remove_prefix(bytes.front() == '\r' ? 2 : 1);
    return bytes;
}

struct StagedFile {
    contracts::Fingerprint blob;
    contracts::DateTime received_at;
};

[[nodiscard]] std::expected<StagedFile, CoreError> stage_import_file(store::Store& store, const ChosenFiles& chosen,
                                                                     const std::string& path) {
    if (!has_eml_extension(path)) return std::unexpected(contracts::protocol_core_error(texts::kOnlyEmlFiles));
    auto file = open_selected_regular_file(chosen, path, kJobContentLimit);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::string_view message = message_in_file(file->bytes);
    if (!looks_like_message(message)) return std::unexpected(contracts::protocol_core_error(texts::kNotAMessageFile));
    auto stored = store::store_blob(store, message);
    if (!stored) return std::unexpected(storage_error_to_core(stored.error()));
    // The message's own arrival, so imported mail sorts among the rest; a file without readable dates keeps the
    // time it was last written.
    const auto arrived = mime::message_arrival_time(message);
    return StagedFile{*stored, arrived.value_or(file->modified)};
}

[[nodiscard]] rt::Awaitable<std::expected<void, CoreError>> save_options(const Core& core, LocalId job_id,
                                                                         const ImportOptions& options) {
    auto value = import_options_to_json(options);
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto step = core.run_storage([job_id, value = std::move(*value)](
                                            store::Store& store) -> std::expected<void, CoreError> {
        auto saved = store::save_job_options(store, job_id, value);
        if (!saved) return std::unexpected(storage_error_to_core(saved.error()));
        return {};
    });
    co_return co_await std::move(step);
}

contracts::JobProgress count(const ImportOptions& options) {
    contracts::JobProgress progress{static_cast<std::uint32_t>(options.files.size()), 0, 0, 0};
    for (const auto& file : options.files) {
        if (file.error) ++progress.failed;
        else if (file.done) ++progress.done;
    }
    return progress;
}

// One file: staged into the blob store (once), read back and imported into the folder; the failure of any of
// these is the file's.
[[nodiscard]] rt::Awaitable<std::expected<void, CoreError>> import_one(const Core& core, LocalId job_id,
                                                                       std::uint32_t seq,
                                                                       const contracts::RemoteRef& folder,
                                                                       ImportOptions& options) {
    ImportFile& file = options.files[seq];
    if (!file.blob) {
        auto stage_task = rt::run_blocking(core.runtime().pool, [core, path = file.path] {
            return stage_import_file(*core.store(), core.chosen_files(), path);
        });
        auto staged = co_await std::move(stage_task);
        if (!staged) co_return std::unexpected(contracts::protocol_core_error(texts::kImportWorkerStopped));
        if (!*staged) co_return std::unexpected(std::move(staged->error()));
        file.blob = (*staged)->blob;
        file.received_at = (*staged)->received_at;
        auto save = save_options(core, job_id, options);
        if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
    }
    if (!file.blob) co_return std::unexpected(contracts::protocol_core_error(texts::kImportNotStaged));
    auto read = core.run_storage([blob = *file.blob](store::Store& store) -> std::expected<store::Bytes, CoreError> {
        auto bytes = store::read_blob(store, blob);
        if (!bytes) return std::unexpected(storage_error_to_core(bytes.error()));
        return std::move(*bytes);
    });
    auto content = co_await std::move(read);
    if (!content) co_return std::unexpected(std::move(content.error()));
    if (!file.received_at) co_return std::unexpected(contracts::protocol_core_error(texts::kImportHasNoDate));

    contracts::ImportRequest request{contracts::MessageBytes(std::string(content->begin(), content->end())),
                                     *file.blob, *file.received_at, contracts::Flags{}, {}};
    content->clear();
    auto import_task = rt::run_blocking(core.runtime().pool, [provider = core.local_provider(), folder,
                                                              request = std::move(request)](std::stop_token stop) {
        return provider->mail()->import_message(folder, request, stop);
    });
    auto imported = co_await std::move(import_task);
    if (!imported) co_return std::unexpected(contracts::protocol_core_error(texts::kImportWorkerStopped));
    if (!*imported) co_return std::unexpected(contracts::core_error_from_provider((*imported).error()));
    const contracts::RemoteRef stored = (*imported)->remote();

    ImportFile recorded = file;
    recorded.done = true;
    recorded.blob.reset();
    ImportOptions next = options;
    next.files[seq] = recorded;
    auto value = import_options_to_json(next);
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto record = core.run_storage([job_id, seq, stored, value = std::move(*value)](
                                       store::Store& store) -> std::expected<void, CoreError> {
        auto message = store::get_message_by_remote_id(store, stored.account_id, stored.remote_id);
        if (!message) return std::unexpected(storage_error_to_core(message.error()));
        auto written = store::record_imported_job_item(store, job_id, seq, *message, value);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return {};
    });
    if (auto done = co_await std::move(record); !done) co_return std::unexpected(std::move(done.error()));
    file = std::move(recorded);
    co_return std::expected<void, CoreError>{};
}

[[nodiscard]] rt::Awaitable<std::expected<void, CoreError>> write_state(const Core& core, LocalId job_id,
                                                                        JobState state,
                                                                        contracts::JobProgress progress,
                                                                        std::optional<contracts::UserText> error) {
    auto step = core.run_storage([job_id, state, progress, error = std::move(error)](
                                            store::Store& store) -> std::expected<void, CoreError> {
        auto written = store::update_job_state(store, job_id, state, progress, error);
        if (!written) return std::unexpected(storage_error_to_core(written.error()));
        return {};
    });
    co_return co_await std::move(step);
}

}  // namespace

rt::Awaitable<std::expected<Job, CoreError>> queue_eml_import(Core core, std::vector<std::string> paths,
                                                              LocalId folder_id) {
    if (paths.empty() || paths.size() > kMaxJobMessages)
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectOneToMaxFiles));
    auto read = core.run_storage([folder_id](store::Store& store) -> std::expected<contracts::Folder, CoreError> {
        auto folder = store::get_folder_record(store, folder_id);
        if (!folder) return std::unexpected(storage_error_to_core(folder.error()));
        return std::move(*folder);
    });
    auto folder = co_await std::move(read);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const LocalId local = core.local_account_id();
    if (folder->account_id != local) co_return std::unexpected(unsupported_core_error(contracts::kNotAvailableYet));
    ImportOptions options;
    for (auto& path : paths) options.files.push_back(ImportFile{std::nullopt, false, std::nullopt, std::move(path), std::nullopt});
    auto value = import_options_to_json(options);
    if (!value) co_return std::unexpected(std::move(value.error()));
    const auto total = static_cast<std::uint32_t>(options.files.size());
    auto insert = core.run_storage([local, folder_id, value = std::move(*value), total](
                                       store::Store& store) -> std::expected<Job, CoreError> {
        const contracts::Scope source{local, {}, {}, {}, false};
        const contracts::Scope target{local, {folder_id}, {}, {}, false};
        auto job = store::insert_job(store, contracts::JobKind::ImportFile, source, target, value, total);
        if (!job) return std::unexpected(storage_error_to_core(job.error()));
        return std::move(*job);
    });
    auto job = co_await std::move(insert);
    if (!job) co_return std::unexpected(std::move(job.error()));
    core.ensure_job_worker(job->id);
    co_return std::move(*job);
}

rt::Awaitable<std::expected<void, CoreError>> run_import_job(Core core, Job job) {
    auto read = contracts::json::read_json_value<ImportOptions>(job.options);
    if (!read) co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidImportJob));
    ImportOptions options = std::move(*read);
    if (job.target.folder_ids.empty())
        co_return std::unexpected(contracts::protocol_core_error(texts::kImportHasNoTarget));
    auto read_folder = core.run_storage([folder_id = job.target.folder_ids.front()](
                                            store::Store& store) -> std::expected<contracts::Folder, CoreError> {
        auto folder = store::get_folder_record(store, folder_id);
        if (!folder) return std::unexpected(storage_error_to_core(folder.error()));
        return std::move(*folder);
    });
    auto folder = co_await std::move(read_folder);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const contracts::RemoteRef destination = folder->remote;

    for (std::uint32_t seq = 0; seq < options.files.size(); ++seq) {
        if (options.files[seq].done || options.files[seq].error) continue;
        auto one = import_one(core, job.id, seq, destination, options);
        auto imported = co_await std::move(one);
        if (!imported) {
            // The failed file keeps only its error; its staged content is given back once the options no longer
            // name it, so that a stop in between can leak one reference but never give one back twice.
            ImportFile& file = options.files[seq];
            // Kept with its text's id (contracts::text_column), which the job's error takes on.
            file.error = contracts::text_column(contracts::user_text_of(imported.error()));
            file.done = false;
            const std::optional<contracts::Fingerprint> staged = std::exchange(file.blob, std::nullopt);
            auto save = save_options(core, job.id, options);
            if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
            if (staged) {
                auto release = core.run_storage([blob = *staged](store::Store& store) -> std::expected<void, CoreError> {
                    auto released = store::release_blob(store, blob);
                    if (!released) return std::unexpected(storage_error_to_core(released.error()));
                    return {};
                });
                auto ignored = co_await std::move(release);
                (void)ignored;
            }
        }
        auto progress = write_state(core, job.id, JobState::Running, count(options), std::nullopt);
        if (auto written = co_await std::move(progress); !written) co_return std::unexpected(std::move(written.error()));
    }
    std::optional<contracts::UserText> first_error;
    for (const auto& file : options.files)
        if (file.error) {
            first_error = contracts::text_from_column(*file.error);
            break;
        }
    auto finish = write_state(core, job.id, JobState::Done, count(options), std::move(first_error));
    co_return co_await std::move(finish);
}

}  // namespace quillpost::core
