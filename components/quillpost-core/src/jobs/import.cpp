// Import of message files into a folder of Local Folders: queued as an ImportFile job whose options keep each
// file's state (done, or failed with its error); run in batches: the batch's files are read, checked and parsed in
// parallel on the blocking pool, then its messages, their job items and the job's options are written in one
// transaction, so a stop loses at most the batch it interrupted and never imports a file twice. A job's last batch
// takes the import jobs queued after it into the same folder along, each ending done in the same transaction. A file that fails
// keeps only its error and never counts as done as well. Jobs queued by an earlier version may name content
// staged for a file; that file is imported from the staged bytes, whose reference goes with its item. A file the user
// had chosen in the file dialog when the job was queued stays readable by that job in a later run (after a crash or a
// quit); no other path is, unless the dialog of the running program returned it.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "jobs/import_read_ahead.hpp"
#include "jobs/runners.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/mime/date_time.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"

namespace quillpost::core {

// One file of an import: new (nothing set), done, or failed (`error`); `blob` and `received_at` name content an
// earlier version of the runner staged for a file it had not yet imported. `chosen`: the file dialog had handed the
// user this very path when the job was queued, so the job may read it in any later run too (the dialog's own
// allowance lasts only for the run that showed it); a job that an earlier version queued has none.
struct ImportFile {
    std::optional<contracts::Fingerprint> blob;
    bool chosen = false;
    bool done = false;
    std::optional<std::string> error;
    std::string path;
    std::optional<contracts::DateTime> received_at;
};
QUILLPOST_RECORD(ImportFile, (blob, chosen, done, error, path, received_at))

// `part`: the job's place among the jobs of the user's pick (stored together, their ids following each other), so
// that the Jobs window shows the pick as one import; a job that an earlier version queued has none.
struct ImportOptions {
    std::vector<ImportFile> files;
    std::optional<std::uint32_t> part;
};
QUILLPOST_RECORD(ImportOptions, (files, part))

struct ImportParsedBatch;

// A queued job whose files go in with the running job's last batch: its options once the batch is recorded, and its
// files as read and parsed.
struct JoinedJob {
    contracts::LocalId job_id;
    ImportOptions options;
    std::shared_ptr<ImportParsedBatch> parsed;
};

// The files `seqs` of a job as read and parsed for the store, shared with the parsing work, which may outlive the
// frame that started it (a job cancelled meanwhile, or a read-ahead that no job takes).
struct ImportParsedBatch {
    contracts::LocalId job_id;
    contracts::LocalId folder_id;
    std::vector<std::uint32_t> seqs;
    std::vector<ImportFile> files;
    std::vector<std::optional<std::expected<store::MessageImport, contracts::CoreError>>> read;
    // A read-ahead's: the jobs queued after it that its job's last batch takes along, read and parsed too.
    std::vector<JoinedJob> joined;
    // A read-ahead's: set once every file is read, and notified once its work has ended, done or dropped unrun.
    std::atomic<bool> parsed{false};
    contracts::runtime::Notify finished;
};

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::ImportFile> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr bool write_sorted = true;
    // Written only where it is granted, so that a job without the grant reads as an earlier version wrote it.
    static constexpr std::array<std::string_view, 1> defaulted_fields{"chosen"};
    static constexpr std::array<std::string_view, 1> omitted_when_default{"chosen"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::ImportOptions> {
    static constexpr bool refuses_unknown_keys = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"part"};
    static constexpr std::array<std::string_view, 1> omitted_when_default{"part"};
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
// lines after the first) up to an empty line or the end, the first of them well formed and among them at least one
// that every message has some of; a broken line after the first field is passed over, as the parse passes it over.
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
        const std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
        if (name.empty() || std::ranges::any_of(name, [](char c) { return c < 33 || c > 126; })) {
            // A broken line among real fields is the message's fault, not a sign of another kind of file: the
            // parse reads the fields around it.
            if (first) return false;
            continue;
        }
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

// What one transaction takes in: a whole job's files where they are small, so that the flushes of a commit are
// shared by many messages, and never more bytes than kImportBatchBytes (a larger file goes alone), so that a
// batch's messages held in memory at once stay bounded. A stop loses at most the batch it interrupted.
constexpr std::size_t kImportBatch = 256;
constexpr std::uintmax_t kImportBatchBytes = 64 * 1024 * 1024;

// The file's size as the file system reports it now; 0 when it cannot tell (the read then reports why).
std::uintmax_t size_on_disk(const ImportFile& file) {
    if (file.blob) return 0;
    std::error_code error;
    const auto size = std::filesystem::file_size(file.path, error);
    return error ? 0 : size;
}

// The message of one file, read, checked and parsed for the store.
[[nodiscard]] std::expected<store::MessageImport, CoreError> message_import(std::string_view message,
                                                                            contracts::DateTime received_at,
                                                                            const contracts::RemoteRef& folder) {
    const contracts::MessageState state{{}, received_at, contracts::Flags{}, {}};
    auto parsed = mime::parse_mime_message(mime::as_raw(message), folder, state);
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(parsed.error()));
    store::MessageImport import;
    import.projection.received_at = received_at;
    import.projection.raw.assign(message.begin(), message.end());
    import.projection.fingerprint = parsed->fingerprint;
    import.envelope = store::envelope_headers(parsed->summary);
    import.document = store::build_search_document(import.envelope, std::move(parsed->text));
    return import;
}

// The allowance a job keeps for one of its own files: exactly the path it stored as chosen, nothing else.
class StoredChoice final : public ChosenFiles {
  public:
    explicit StoredChoice(const std::string& path) : path_(path) {}
    bool allows(const std::filesystem::path& path) const override { return path.native() == path_; }

  private:
    const std::string& path_;
};

// The file as the job names it, read under the job's own allowance for it where it has one, else under the dialog's
// allowance of this run.
[[nodiscard]] std::expected<store::MessageImport, CoreError> read_import_file(const ChosenFiles& chosen,
                                                                             const ImportFile& entry,
                                                                             const contracts::RemoteRef& folder) {
    const std::string& path = entry.path;
    if (!has_eml_extension(path)) return std::unexpected(contracts::protocol_core_error(texts::kOnlyEmlFiles));
    const StoredChoice stored(path);
    auto file = open_selected_regular_file(entry.chosen ? static_cast<const ChosenFiles&>(stored) : chosen, path,
                                           kJobContentLimit);
    if (!file) return std::unexpected(std::move(file.error()));
    const std::string_view message = message_in_file(file->bytes);
    if (!looks_like_message(message)) return std::unexpected(contracts::protocol_core_error(texts::kNotAMessageFile));
    // The message's own arrival, so imported mail sorts among the rest; a file without readable dates keeps the
    // time it was last written.
    const auto arrived = mime::message_arrival_time(message);
    return message_import(message, arrived.value_or(file->modified), folder);
}

// A file an earlier version staged: its bytes from the blob store, its time as it was recorded then.
[[nodiscard]] std::expected<store::MessageImport, CoreError> read_staged_file(store::Store& store,
                                                                             const ImportFile& file,
                                                                             const contracts::RemoteRef& folder) {
    if (!file.received_at) return std::unexpected(contracts::protocol_core_error(texts::kImportHasNoDate));
    auto bytes = store::read_blob(store, *file.blob);
    if (!bytes) return std::unexpected(storage_error_to_core(bytes.error()));
    const std::string_view message(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return message_import(message, *file.received_at, folder);
}

// Calls work(i) for every i below `count` on the pool's threads and on the calling one, and returns once all are
// done. A helper posted to a busy pool that starts only after the caller took every item finds nothing to do, so
// the caller never waits for a thread the pool has not given it.
template <class Work>
void run_on_pool(const contracts::runtime::Executor& pool, std::size_t count, Work& work, std::size_t threads) {
    struct Shared {
        std::atomic<std::size_t> next{0};
        contracts::Mutex mutex;
        std::condition_variable finished;
        std::size_t done QUILLPOST_GUARDED_BY(mutex) = 0;
    };
    auto shared = std::make_shared<Shared>();
    auto take = [shared, count, &work] {
        for (std::size_t i = shared->next.fetch_add(1); i < count; i = shared->next.fetch_add(1)) {
            work(i);
            contracts::MutexLock lock(shared->mutex);
            if (++shared->done == count) shared->finished.notify_all();
        }
    };
    const std::size_t helpers =
        std::min<std::size_t>({count, std::max(1U, std::thread::hardware_concurrency()), std::max<std::size_t>(1, threads)}) - 1;
    for (std::size_t h = 0; h < helpers; ++h) boost::asio::post(pool, take);
    take();
    contracts::MutexLock lock(shared->mutex);
    while (shared->done != count) lock.wait(shared->finished);
}

// Reads and parses every file of the batch on `threads` threads of the pool at most, the calling one among them.
void parse_batch(const Core& core, ImportParsedBatch& batch, const contracts::RemoteRef& folder, std::size_t threads) {
    batch.read.resize(batch.files.size());
    auto work = [&](std::size_t i) {
        const ImportFile& file = batch.files[i];
        batch.read[i] = file.blob ? read_staged_file(*core.store(), file, folder)
                                  : read_import_file(core.chosen_files(), file, folder);
    };
    run_on_pool(core.runtime().pool, batch.files.size(), work, threads);
}

// The files of the options still to import, in order.
std::vector<std::uint32_t> pending_files(const ImportOptions& options) {
    std::vector<std::uint32_t> pending;
    for (std::uint32_t seq = 0; seq < options.files.size(); ++seq)
        if (!options.files[seq].done && !options.files[seq].error) pending.push_back(seq);
    return pending;
}

// The batch that starts at pending[first]; `first` moves past it.
std::vector<std::uint32_t> next_batch(const ImportOptions& options, const std::vector<std::uint32_t>& pending,
                                      std::size_t& first) {
    std::vector<std::uint32_t> seqs;
    std::uintmax_t bytes = 0;
    for (; first < pending.size() && seqs.size() < kImportBatch; ++first) {
        const auto size = size_on_disk(options.files[pending[first]]);
        if (!seqs.empty() && bytes + size > kImportBatchBytes) break;
        bytes += size;
        seqs.push_back(pending[first]);
    }
    return seqs;
}

// A job's last batch also takes the import jobs queued right after it into the same folder (the window queues a
// larger pick as jobs of kMaxJobMessages files one after another), up to kJoinedFiles files and kImportBatchBytes in
// all, so that the flushes of a commit are shared by more messages. Only jobs not yet started join, whole: their
// files are all new, and a stop before the commit leaves each of them queued as it was.
constexpr std::size_t kJoinedFiles = 2048;

// The jobs queued right after `job_id` that the batch can take beside its `files` files of `bytes` bytes, their
// files read and parsed.
std::vector<JoinedJob> join_queued_jobs(const Core& core, LocalId job_id, LocalId folder_id,
                                        const contracts::RemoteRef& folder, std::size_t files, std::uintmax_t bytes,
                                        std::size_t threads) {
    std::vector<JoinedJob> joined;
    for (LocalId next(job_id.value() + 1);; next = LocalId(next.value() + 1)) {
        auto job = store::get_job_record(*core.store(), next);
        if (!job || job->kind != contracts::JobKind::ImportFile || job->state != JobState::Queued ||
            job->target.folder_ids.empty() || job->target.folder_ids.front() != folder_id)
            break;
        auto options = contracts::json::read_json_value<ImportOptions>(job->options);
        if (!options || options->files.empty() || files + options->files.size() > kJoinedFiles) break;
        std::uintmax_t size = 0;
        const bool fresh = std::ranges::none_of(options->files, [&](const ImportFile& file) {
            size += size_on_disk(file);
            return file.blob || file.done || file.error;
        });
        if (!fresh || bytes + size > kImportBatchBytes) break;
        files += options->files.size();
        bytes += size;
        auto parsed = std::make_shared<ImportParsedBatch>();
        parsed->files = options->files;
        joined.push_back(JoinedJob{next, std::move(*options), std::move(parsed)});
    }
    for (auto& job : joined) parse_batch(core, *job.parsed, folder, threads);
    return joined;
}

// The read-ahead parses on fewer threads than a job's own batch, so that the batch being stored meanwhile and the
// rest of the program keep threads of the pool.
constexpr std::size_t kReadAheadThreads = 4;

// Notifies the read-ahead's end when the work is destroyed, whether the pool ran it or dropped it.
struct ReadAheadEnd {
    std::shared_ptr<ImportParsedBatch> batch;
    ~ReadAheadEnd() {
        if (batch) batch->finished.notify_one();
    }
};

// Starts reading the first batch of the job queued just after `running` (the window queues a larger pick as jobs
// one after another) into the Core's read-ahead slot, in place of what the slot held.
void start_read_ahead(const Core& core, LocalId running) {
    auto batch = std::make_shared<ImportParsedBatch>();
    {
        contracts::MutexLock lock(core.import_read_ahead().mutex);
        core.import_read_ahead().batch = batch;
    }
    auto end = std::make_shared<ReadAheadEnd>();
    end->batch = batch;
    boost::asio::post(core.runtime().pool, [core, batch, end, next = LocalId(running.value() + 1)] {
        auto job = store::get_job_record(*core.store(), next);
        if (!job || job->kind != contracts::JobKind::ImportFile || job->state != JobState::Queued ||
            job->target.folder_ids.empty())
            return;
        auto options = contracts::json::read_json_value<ImportOptions>(job->options);
        if (!options) return;
        auto folder = store::get_folder_record(*core.store(), job->target.folder_ids.front());
        if (!folder) return;
        std::size_t first = 0;
        const auto pending = pending_files(*options);
        auto seqs = next_batch(*options, pending, first);
        for (const auto seq : seqs) {
            // Staged content is the job's own to read and give back.
            if (options->files[seq].blob) return;
            batch->files.push_back(options->files[seq]);
        }
        batch->job_id = next;
        batch->folder_id = folder->id;
        batch->seqs = std::move(seqs);
        parse_batch(core, *batch, folder->remote, kReadAheadThreads);
        if (first == pending.size()) {
            std::uintmax_t bytes = 0;
            for (const auto& file : batch->read)
                if (file && *file) bytes += (*file)->projection.raw.size();
            batch->joined = join_queued_jobs(core, next, folder->id, folder->remote, batch->seqs.size(), bytes,
                                             kReadAheadThreads);
        }
        batch->parsed = true;
    });
}

// The read-ahead of the job's first batch `seqs`, once its work has ended; null when the slot held none, or one of
// other files.
[[nodiscard]] rt::Awaitable<std::shared_ptr<ImportParsedBatch>> take_read_ahead(const Core& core, LocalId job_id,
                                                                                LocalId folder_id,
                                                                                const std::vector<std::uint32_t>& seqs,
                                                                                const ImportOptions& options) {
    std::shared_ptr<ImportParsedBatch> batch;
    {
        contracts::MutexLock lock(core.import_read_ahead().mutex);
        batch = std::exchange(core.import_read_ahead().batch, nullptr);
    }
    if (!batch) co_return nullptr;
    co_await batch->finished.notified();
    if (!batch->parsed || batch->job_id != job_id || batch->folder_id != folder_id || batch->seqs != seqs)
        co_return nullptr;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        const ImportFile& file = options.files[seqs[i]];
        if (file.blob || file.done || file.error || file.path != batch->files[i].path) co_return nullptr;
    }
    co_return batch;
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

// The job's error: the first failed file's.
std::optional<contracts::UserText> first_error(const ImportOptions& options) {
    for (const auto& file : options.files)
        if (file.error) return contracts::text_from_column(*file.error);
    return std::nullopt;
}

// Kept with its text's id (contracts::text_column), which the job's error takes on.
void record_failure(ImportFile& file, const CoreError& error) {
    file.error = contracts::text_column(contracts::user_text_of(error));
    file.done = false;
}

// The files `seqs` of the options: read and parsed in parallel (unless `parsed` holds them, read ahead), then
// imported and recorded together. A file that cannot be read fails alone; a batch the store refuses fails each of
// its files. The job's last batch starts the read-ahead of the next job once its own files are parsed, and ends the
// job in its own transaction (`ended`). Answers the staged references that files which failed no longer need (an
// earlier version's, given back once the options no longer name them).
[[nodiscard]] rt::Awaitable<std::expected<std::vector<contracts::Fingerprint>, CoreError>> import_batch(
    const Core& core, LocalId job_id, LocalId folder_id, const contracts::RemoteRef& folder,
    std::vector<std::uint32_t> seqs, ImportOptions& options, std::shared_ptr<ImportParsedBatch> parsed, bool last,
    bool& ended) {
    if (!parsed) {
        parsed = std::make_shared<ImportParsedBatch>();
        for (const auto seq : seqs) parsed->files.push_back(options.files[seq]);
        auto parse_task = rt::run_blocking(core.runtime().pool, [core, parsed, folder] {
            parse_batch(core, *parsed, folder, std::thread::hardware_concurrency());
            return true;
        });
        if (auto done = co_await std::move(parse_task); !done)
            co_return std::unexpected(contracts::protocol_core_error(texts::kImportWorkerStopped));
    }
    std::vector<JoinedJob> joined;
    if (last && !parsed->joined.empty()) {
        // Read ahead with this batch's own files; a job among them paused or cancelled since refuses the commit.
        joined = std::move(parsed->joined);
        start_read_ahead(core, joined.back().job_id);
    } else if (last) {
        std::uintmax_t bytes = 0;
        for (const auto& file : parsed->read)
            if (file && *file) bytes += (*file)->projection.raw.size();
        auto join_task = rt::run_blocking(core.runtime().pool, [core, job_id, folder_id, folder,
                                                                files = seqs.size(), bytes] {
            return join_queued_jobs(core, job_id, folder_id, folder, files, bytes, std::thread::hardware_concurrency());
        });
        if (auto found = co_await std::move(join_task)) joined = std::move(*found);
        start_read_ahead(core, joined.empty() ? job_id : joined.back().job_id);
    }
    auto& read = parsed->read;

    // What the store takes, kept apart from this frame: the parts point into it.
    struct Batch {
        std::vector<std::vector<store::JobFileImport>> files;
        std::vector<contracts::JsonValue> options;
        std::vector<store::JobImportPart> parts;
    };
    auto batch = std::make_shared<Batch>();
    batch->files.resize(1 + joined.size());
    std::vector<contracts::Fingerprint> released;
    for (std::size_t i = 0; i < seqs.size(); ++i) {
        ImportFile& file = options.files[seqs[i]];
        if (read[i] && *read[i]) {
            batch->files[0].push_back(store::JobFileImport{seqs[i], std::move(**read[i]), file.blob});
            continue;
        }
        record_failure(file, read[i] ? read[i]->error() : contracts::protocol_core_error(texts::kImportWorkerStopped));
        if (auto staged = std::exchange(file.blob, std::nullopt)) released.push_back(*staged);
    }
    ImportOptions next = options;
    for (const auto& file : batch->files[0]) {
        next.files[file.seq].done = true;
        next.files[file.seq].blob.reset();
        next.files[file.seq].received_at.reset();
    }
    auto value = import_options_to_json(next);
    if (!value) co_return std::unexpected(std::move(value.error()));
    if (batch->files[0].empty()) {
        auto save = save_options(core, job_id, options);
        if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
        co_return released;
    }
    batch->options.push_back(std::move(*value));
    for (std::size_t j = 0; j < joined.size(); ++j) {
        auto& job = joined[j];
        for (std::uint32_t seq = 0; seq < job.options.files.size(); ++seq) {
            auto& file_read = job.parsed->read[seq];
            if (file_read && *file_read) {
                batch->files[j + 1].push_back(store::JobFileImport{seq, std::move(**file_read), std::nullopt});
                job.options.files[seq].done = true;
            } else {
                record_failure(job.options.files[seq],
                               file_read ? file_read->error() : contracts::protocol_core_error(texts::kImportWorkerStopped));
            }
        }
        auto joined_value = import_options_to_json(job.options);
        if (!joined_value) co_return std::unexpected(std::move(joined_value.error()));
        batch->options.push_back(std::move(*joined_value));
    }
    for (std::size_t p = 0; p < batch->files.size(); ++p) {
        std::optional<store::JobFinish> finish;
        if (p > 0) {
            const auto& job_options = joined[p - 1].options;
            finish = store::JobFinish{JobState::Done, count(job_options), first_error(job_options)};
        } else if (last) {
            finish = store::JobFinish{JobState::Done, count(next), first_error(next)};
        }
        batch->parts.push_back(store::JobImportPart{p == 0 ? job_id : joined[p - 1].job_id, batch->files[p],
                                                    &batch->options[p], std::move(finish)});
    }
    auto store_task = core.run_storage([folder_id, batch](store::Store& store) -> std::expected<void, CoreError> {
        auto imported = store::import_jobs_messages(store, folder_id, batch->parts);
        // The jobs that joined the batch may have been paused or cancelled meanwhile: the job's own files go alone,
        // and the others stay queued for their own workers.
        if (!imported && batch->parts.size() > 1)
            imported = store::import_jobs_messages(store, folder_id, std::span(batch->parts).first(1));
        if (!imported) return std::unexpected(storage_error_to_core(imported.error()));
        return {};
    });
    auto stored = co_await std::move(store_task);
    if (stored) {
        options = std::move(next);
        ended = last;
        co_return released;
    }
    for (const auto seq : seqs) {
        ImportFile& file = options.files[seq];
        if (file.error) continue;
        record_failure(file, stored.error());
        if (auto staged = std::exchange(file.blob, std::nullopt)) released.push_back(*staged);
    }
    auto save = save_options(core, job_id, options);
    if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(std::move(saved.error()));
    co_return released;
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

rt::Awaitable<std::expected<std::vector<Job>, CoreError>> queue_eml_import(Core core, std::vector<std::string> paths,
                                                                           LocalId folder_id) {
    if (paths.empty() || paths.size() > kMaxImportFiles)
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
    // The pick goes in as jobs of kMaxJobMessages files, whose options stay small enough to rewrite after each
    // batch; all of them are stored in one transaction, so that a quit or a kill right after the user's click
    // leaves the whole pick to the next run, never a part of it.
    std::vector<store::JobPart> parts;
    for (std::size_t from = 0; from < paths.size(); from += kMaxJobMessages) {
        ImportOptions options;
        options.part = static_cast<std::uint32_t>(parts.size());
        const std::size_t to = std::min(paths.size(), from + kMaxJobMessages);
        // The dialog's allowance is asked now, while the run that showed the dialog holds it; the job keeps the
        // answer.
        for (std::size_t i = from; i < to; ++i) {
            const bool chosen = core.chosen_files().allows(paths[i]);
            options.files.push_back(
                ImportFile{std::nullopt, chosen, false, std::nullopt, std::move(paths[i]), std::nullopt});
        }
        auto value = import_options_to_json(options);
        if (!value) co_return std::unexpected(std::move(value.error()));
        parts.push_back(store::JobPart{std::move(*value), static_cast<std::uint32_t>(options.files.size())});
    }
    const contracts::Scope source{local, {}, {}, {}, false};
    const contracts::Scope target{local, {folder_id}, {}, {}, false};
    auto queue = queue_jobs(core, contracts::JobKind::ImportFile, source, target, std::move(parts));
    co_return co_await std::move(queue);
}

std::expected<std::vector<FailedImportFile>, CoreError> failed_import_files(const Job& job) {
    auto read = contracts::json::read_json_value<ImportOptions>(job.options);
    if (!read) return std::unexpected(contracts::protocol_core_error(texts::kInvalidImportJob));
    std::vector<FailedImportFile> failed;
    for (std::uint32_t seq = 0; seq < read->files.size(); ++seq)
        if (read->files[seq].error) failed.push_back(FailedImportFile{seq, *read->files[seq].error});
    return failed;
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

    const LocalId folder_id = job.target.folder_ids.front();
    const std::vector<std::uint32_t> pending = pending_files(options);
    for (std::size_t first = 0; first < pending.size();) {
        const bool opening = first == 0;
        std::vector<std::uint32_t> seqs = next_batch(options, pending, first);
        std::shared_ptr<ImportParsedBatch> ahead;
        if (opening) {
            auto take = take_read_ahead(core, job.id, folder_id, seqs, options);
            ahead = co_await std::move(take);
        }
        bool ended = false;
        auto batch = import_batch(core, job.id, folder_id, destination, std::move(seqs), options, std::move(ahead),
                                  first == pending.size(), ended);
        auto released = co_await std::move(batch);
        if (!released) co_return std::unexpected(std::move(released.error()));
        // Given back once the saved options no longer name them, so that a stop in between can leak one reference
        // but never give one back twice.
        if (!released->empty()) {
            auto release = core.run_storage([blobs = std::move(*released)](
                                                store::Store& store) -> std::expected<void, CoreError> {
                for (const auto& blob : blobs) (void)store::release_blob(store, blob);
                return {};
            });
            auto ignored = co_await std::move(release);
            (void)ignored;
        }
        if (ended) co_return std::expected<void, CoreError>{};
        // After the last batch, the final state below carries the same counts.
        if (first == pending.size()) break;
        auto progress = write_state(core, job.id, JobState::Running, count(options), std::nullopt);
        if (auto written = co_await std::move(progress); !written) co_return std::unexpected(std::move(written.error()));
    }
    auto finish = write_state(core, job.id, JobState::Done, count(options), first_error(options));
    co_return co_await std::move(finish);
}

}  // namespace quillpost::core
