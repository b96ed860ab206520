// Taking in a maildir as a new user's first import does: read each file, parse it with the MIME parser, store its
// bytes as a blob and insert the message with its search document, in batches of 500. The maildir comes from
// QUILLPOST_BENCH_MAILDIR (its cur/ and new/ files); without it the benchmarks are skipped. The store lies under
// QUILLPOST_BENCH_DIR when set (a folder on the disk to measure), else in the temporary folder.
//
// range(0): 0 one message per call (each with its own flushes and transaction, on the first 2,000 files only),
//           1 batches parsed then stored in turn, 2 a pipeline: range(1) parser threads read and parse files into a
//           queue of at most kQueueLimit messages, from which the storing thread takes batches.
// Counters: messages per second, peak resident memory of the process (VmHWM), the CPU seconds of the whole process
// (all threads) per thousand messages, and (pipeline) the seconds the storing thread waited for parsed messages.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_directory.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::store;

constexpr std::size_t kBatch = 500;
// Parsed messages waiting for the storing thread at most: enough to keep it fed, few enough to bound the memory.
constexpr std::size_t kQueueLimit = 2 * kBatch;

std::vector<std::filesystem::path> maildir_files() {
    std::vector<std::filesystem::path> files;
    const char* root = std::getenv("QUILLPOST_BENCH_MAILDIR");
    if (!root) return files;
    for (const char* sub : {"cur", "new"}) {
        const auto folder = std::filesystem::path(root) / sub;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<MessageImport> read_and_parse(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat info {};
    const std::int64_t seconds = ::stat(file.c_str(), &info) == 0 ? info.st_mtime : 0;
    contracts::MessageState state;
    state.received_at = contracts::DateTime::from_unix(seconds, 0);
    state.flags.seen = file.filename().string().ends_with(",S");
    auto parsed = mime::parse_mime_message(mime::as_raw(raw), contracts::RemoteRef{}, state);
    if (!parsed) return std::nullopt;
    MessageImport message;
    message.envelope = envelope_headers(parsed->summary);
    message.document = build_search_document(message.envelope, std::move(parsed->text));
    message.projection.received_at = parsed->summary.received_at;
    message.projection.flags = parsed->summary.flags;
    message.projection.keywords = parsed->summary.keywords;
    message.projection.fingerprint = parsed->fingerprint;
    message.projection.raw.assign(raw.begin(), raw.end());
    return message;
}

std::vector<MessageImport> parse_batch(const std::vector<std::filesystem::path>& files, std::size_t first,
                                       std::size_t count) {
    std::vector<MessageImport> batch;
    batch.reserve(count);
    for (std::size_t i = first; i < first + count && i < files.size(); ++i) {
        if (auto message = read_and_parse(files[i])) batch.push_back(std::move(*message));
    }
    return batch;
}

// Parser threads read and parse files in any order and hand them over, waiting while the queue is full.
class ParsePipeline {
  public:
    ParsePipeline(const std::vector<std::filesystem::path>& files, int parsers)
        : files_(files), running_(static_cast<std::size_t>(parsers)) {
        for (int i = 0; i < parsers; ++i) parsers_.emplace_back([this] { parse_files(); });
    }
    ~ParsePipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (auto& parser : parsers_) parser.join();
    }
    ParsePipeline(const ParsePipeline&) = delete;
    ParsePipeline& operator=(const ParsePipeline&) = delete;

    // Up to kBatch messages; empty once every file was handed over.
    std::vector<MessageImport> next_batch() {
        std::vector<MessageImport> batch;
        batch.reserve(kBatch);
        std::unique_lock lock(mutex_);
        while (batch.size() < kBatch) {
            ready_.wait(lock, [&] { return !queue_.empty() || running_ == 0; });
            if (queue_.empty()) break;
            while (!queue_.empty() && batch.size() < kBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            room_.notify_all();
        }
        return batch;
    }

  private:
    void parse_files() {
        for (;;) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= files_.size()) break;
            auto message = read_and_parse(files_[index]);
            if (!message) continue;
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return queue_.size() < kQueueLimit || stopping_; });
            if (stopping_) break;
            queue_.push_back(std::move(*message));
            ready_.notify_one();
        }
        std::lock_guard lock(mutex_);
        --running_;
        ready_.notify_all();
    }

    const std::vector<std::filesystem::path>& files_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<MessageImport> queue_;
    std::size_t running_;
    bool stopping_ = false;
    std::vector<std::thread> parsers_;
};

std::unique_ptr<bench::BenchDirectory> import_directory() {
    if (const char* base = std::getenv("QUILLPOST_BENCH_DIR")) {
        setenv("TMPDIR", base, 1);
    }
    return std::make_unique<bench::BenchDirectory>("import");
}

// The process's peak resident memory (VmHWM), in MiB.
double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ImportMaildir(benchmark::State& state) {
    static const std::vector<std::filesystem::path> all_files = maildir_files();
    if (all_files.empty()) {
        state.SkipWithError("set QUILLPOST_BENCH_MAILDIR to a maildir");
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    std::vector<std::filesystem::path> files = all_files;
    if (mode == 0 && files.size() > 2000) files.resize(2000);
    std::size_t imported = 0;
    double cpu_seconds = 0;
    double waited_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = import_directory();
        Store& store = *directory->store;
        auto account = ensure_local_account(store, {});
        if (!account) {
            state.SkipWithError("no local account");
            return;
        }
        auto inbox = read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, StoreError> {
            auto id = query_value<std::int64_t>(db, "SELECT id FROM folders WHERE role='inbox' AND account_id=?1",
                                                {*account});
            if (!id) return std::unexpected(StoreError(std::move(id.error())));
            return *id;
        });
        if (!inbox) {
            state.SkipWithError("no inbox");
            return;
        }
        const contracts::LocalId folder(*inbox);
        const double cpu_before = process_cpu_seconds();
        state.ResumeTiming();

        auto store_batch = [&](const std::vector<MessageImport>& batch) {
            auto done = import_messages_into_folder(store, folder, batch);
            if (!done) {
                state.SkipWithError(to_string(done.error()).c_str());
                return false;
            }
            imported += batch.size();
            return true;
        };
        if (mode == 0) {
            for (const auto& file : files) {
                auto message = read_and_parse(file);
                if (!message) continue;
                auto done = import_message_into_folder(store, folder, message->projection, message->envelope,
                                                       message->document);
                if (!done) {
                    state.SkipWithError(to_string(done.error()).c_str());
                    return;
                }
                ++imported;
            }
        } else if (mode == 1) {
            for (std::size_t first = 0; first < files.size(); first += kBatch) {
                if (!store_batch(parse_batch(files, first, kBatch))) return;
            }
        } else {
            ParsePipeline pipeline(files, static_cast<int>(state.range(1)));
            for (;;) {
                const auto asked = std::chrono::steady_clock::now();
                auto batch = pipeline.next_batch();
                waited_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                if (batch.empty()) break;
                if (!store_batch(batch)) return;
            }
        }
        state.PauseTiming();
        cpu_seconds += process_cpu_seconds() - cpu_before;
        directory.reset();
        state.ResumeTiming();
    }
    state.counters["messages"] = static_cast<double>(files.size());
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(imported), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = peak_memory_mib();
    state.counters["parse_wait_s"] = waited_seconds;
    state.counters["cpu_s_per_1k"] = imported ? cpu_seconds * 1000.0 / static_cast<double>(imported) : 0;
}
BENCHMARK(BM_ImportMaildir)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 3})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
