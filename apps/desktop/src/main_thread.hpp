#pragma once
// Work handed to the GTK main thread from any thread. A job only ever runs on the thread that iterates the default
// main context, never on the thread that hands it over: once the main loop has ended, that context is free, and a
// job run there by the first thread to take it (as g_main_context_invoke does) would touch the windows beside the
// main thread tearing them down. Jobs handed over after the loop has ended are dropped.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace quillpost::desktop {

class MainThreadJobs {
  public:
    // Runs `job` on the main thread: at once when called there while the loop runs, otherwise at the loop's next turn.
    void post(std::function<void()> job);

    // Runs `work` on the main thread and waits for its value; a default value once the loop has ended, which no
    // longer runs it.
    template <class F>
    std::invoke_result_t<F&> wait(F work) {
        using Value = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<Value()>>(std::move(work));
        auto result = task->get_future();
        post([task] { (*task)(); });
        while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (ended()) return Value{};
        }
        return result.get();
    }

    // The main loop has ended: nothing runs what is handed over from now on.
    void end() noexcept { ended_.store(true); }
    [[nodiscard]] bool ended() const noexcept { return ended_.load(); }

  private:
    std::atomic<bool> ended_{false};
};

// The program's own.
[[nodiscard]] MainThreadJobs& main_thread_jobs();

}  // namespace quillpost::desktop
