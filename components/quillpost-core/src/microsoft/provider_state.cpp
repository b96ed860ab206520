// The Graph provider's durable state of a Microsoft account, kept in the store's provider-state table beside the
// Google provider's under keys of its own ("graph:" + the provider's key). Each statement is handed to the state
// worker, a thread of its own with one queue, and waited for there.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/provider_state.hpp"

namespace quillpost::core::microsoft {

namespace {

constexpr std::string_view kKeyPrefix = "graph:";

}  // namespace

// The worker is a thread of its own, not the runtime's blocking pool: the Graph provider's operations already run
// on that pool and wait here for their state, so a statement queued behind them on the same few threads could
// never run.
class MicrosoftStateWorker::Thread {
  public:
    Thread() : thread_([this] { run(); }) {}
    ~Thread() { stop(); }

    // False when the worker has stopped: the job is dropped unrun.
    bool submit(std::function<void()> job) {
        {
            contracts::MutexLock lock(mutex_);
            if (stopping_) return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    // Jobs still queued are dropped; their callers are told the worker stopped.
    void stop() {
        std::deque<std::function<void()>> dropped;
        {
            contracts::MutexLock lock(mutex_);
            stopping_ = true;
            dropped.swap(jobs_);
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                contracts::MutexLock lock(mutex_);
                while (!stopping_ && jobs_.empty()) lock.wait(wake_);
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    contracts::Mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_ QUILLPOST_GUARDED_BY(mutex_);
    bool stopping_ QUILLPOST_GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

MicrosoftStateWorker::MicrosoftStateWorker() : thread_(std::make_unique<Thread>()) {}
MicrosoftStateWorker::~MicrosoftStateWorker() = default;

void MicrosoftStateWorker::stop() {
    thread_->stop();
}

bool MicrosoftStateWorker::submit(std::function<void()> job) {
    return thread_->submit(std::move(job));
}

namespace {

// Runs the statement on the worker and waits for its answer; a worker that stopped, or a statement that never
// came back, is the worker's failure.
template <class T>
[[nodiscard]] contracts::ProviderResult<T> on_worker(MicrosoftStateWorker& worker,
                                                     std::function<contracts::ProviderResult<T>()> work) {
    std::packaged_task<contracts::ProviderResult<T>()> task(std::move(work));
    auto answer = task.get_future();
    // The queued job owns the task alone: a job dropped unrun breaks its promise, which ends the wait below.
    auto job = [owned = std::make_shared<decltype(task)>(std::move(task))] { (*owned)(); };
    if (!worker.submit(std::move(job)))
        return std::unexpected(contracts::protocol_error(texts::kMicrosoftStateWorkerStopped));
    try {
        return answer.get();
    } catch (...) {
        return std::unexpected(contracts::protocol_error(texts::kMicrosoftStateWorkerStopped));
    }
}

class MicrosoftProviderStateStore final : public graph::GraphStateStore {
  public:
    MicrosoftProviderStateStore(std::shared_ptr<store::Store> store, contracts::LocalId account,
                                std::shared_ptr<MicrosoftStateWorker> worker)
        : store_(std::move(store)), account_(account), worker_(std::move(worker)) {}

    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> get(std::string_view key) override {
        return on_worker<std::optional<contracts::JsonValue>>(
            *worker_,
            [store = store_, account = account_,
             stored = stored_key(key)]() -> contracts::ProviderResult<std::optional<contracts::JsonValue>> {
                auto read = store::read_google_provider_state(*store, account, stored);
                if (!read) return std::unexpected(contracts::protocol_error(texts::kMicrosoftStateNotRead));
                return std::move(*read);
            });
    }
    [[nodiscard]] contracts::ProviderResult<void> put(std::string_view key,
                                                      const contracts::JsonValue& value) override {
        return on_worker<void>(
            *worker_,
            [store = store_, account = account_, stored = stored_key(key), value]() -> contracts::ProviderResult<void> {
                auto saved = store::save_google_provider_state(*store, account, stored, value, false);
                if (!saved) return std::unexpected(contracts::protocol_error(texts::kMicrosoftStateNotSaved));
                return {};
            });
    }
    [[nodiscard]] contracts::ProviderResult<bool> put_if_absent(std::string_view key,
                                                                const contracts::JsonValue& value) override {
        return on_worker<bool>(
            *worker_,
            [store = store_, account = account_, stored = stored_key(key), value]() -> contracts::ProviderResult<bool> {
                auto saved = store::save_google_provider_state(*store, account, stored, value, true);
                if (!saved) return std::unexpected(contracts::protocol_error(texts::kMicrosoftStateNotSaved));
                return *saved;
            });
    }

  private:
    static std::string stored_key(std::string_view key) { return std::string(kKeyPrefix) + std::string(key); }

    std::shared_ptr<store::Store> store_;
    contracts::LocalId account_;
    std::shared_ptr<MicrosoftStateWorker> worker_;
};

}  // namespace

std::shared_ptr<graph::GraphStateStore> microsoft_provider_state(std::shared_ptr<store::Store> store,
                                                                 contracts::LocalId account,
                                                                 std::shared_ptr<MicrosoftStateWorker> worker) {
    return std::make_shared<MicrosoftProviderStateStore>(std::move(store), account, std::move(worker));
}

}  // namespace quillpost::core::microsoft
