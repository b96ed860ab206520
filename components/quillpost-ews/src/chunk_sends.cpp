#include "chunk_sends.hpp"

#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "quillpost/contracts/mutex.hpp"
#include "response.hpp"

namespace quillpost::ews {
namespace {

// The answers handed on to be read, read one after the other by one thread of the call's own (as many threads as
// the read before each request took, however many answers wait), each answer as it is read.
class AnswerReader {
  public:
    AnswerReader(const ChunkSteps& steps, std::size_t chunks) : steps_(steps), answers_(chunks) {}
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;
    ~AnswerReader() {
        {
            contracts::MutexLock lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

    // The chunk's answer, to be read beside the requests after it; chunks are handed on in order.
    void hand_on(std::size_t chunk, std::string text) {
        {
            contracts::MutexLock lock(mutex_);
            waiting_.emplace_back(chunk, std::move(text));
        }
        changed_.notify_all();
        if (!thread_.joinable()) thread_ = std::jthread([this] { read_all(); });
    }

    // The chunk's answer once read (it was handed on before).
    [[nodiscard]] contracts::ProviderResult<ChunkAnswers> take(std::size_t chunk) {
        contracts::MutexLock lock(mutex_);
        while (!answers_[chunk]) lock.wait(changed_);
        return std::move(*answers_[chunk]);
    }

  private:
    void read_all() {
        for (;;) {
            std::pair<std::size_t, std::string> next;
            {
                contracts::MutexLock lock(mutex_);
                while (waiting_.empty() && !closed_) lock.wait(changed_);
                if (waiting_.empty()) return;
                next = std::move(waiting_.front());
                waiting_.erase(waiting_.begin());
            }
            auto read = steps_.read(std::move(next.second), next.first);
            {
                contracts::MutexLock lock(mutex_);
                answers_[next.first] = std::move(read);
            }
            changed_.notify_all();
        }
    }

    const ChunkSteps& steps_;
    contracts::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::size_t, std::string>> waiting_ QUILLPOST_GUARDED_BY(mutex_);
    std::vector<std::optional<contracts::ProviderResult<ChunkAnswers>>> answers_ QUILLPOST_GUARDED_BY(mutex_);
    bool closed_ QUILLPOST_GUARDED_BY(mutex_) = false;
    std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

contracts::ProviderResult<void> send_chunks(std::size_t chunks, const ChunkSteps& steps) {
    if (chunks == 0) return {};
    AnswerReader reader(steps, chunks);
    std::vector<bool> handed(chunks, false);
    std::size_t taken = 0;
    // The answers up to the chunk at `end` (not included), taken in order.
    const auto take_up_to = [&](std::size_t end, std::optional<contracts::ProviderResult<ChunkAnswers>> last)
        -> contracts::ProviderResult<void> {
        for (; taken < end; ++taken) {
            auto answered = handed[taken] ? reader.take(taken) : std::move(*last);
            if (!answered) return std::unexpected(answered.error());
            if (auto took = steps.take(taken, *answered); !took) return took;
        }
        return {};
    };
    auto text = steps.send(0);
    for (std::size_t at = 0; at < chunks; ++at) {
        if (!text) {
            // What the answers before it said comes first.
            if (auto took = take_up_to(at, std::nullopt); !took) return took;
            return std::unexpected(text.error());
        }
        const std::size_t next = at + 1;
        if (next < chunks && answers_every_item_done(*text)) {
            handed[at] = true;
            reader.hand_on(at, std::move(*text));
            text = steps.send(next);
            continue;
        }
        auto read = steps.read(std::move(*text), at);
        if (auto took = take_up_to(next, std::move(read)); !took) return took;
        if (next < chunks) text = steps.send(next);
    }
    return {};
}

}  // namespace quillpost::ews
