#pragma once
// The two background workers of configuration sharing, held by the shell: the configuration-file worker, which
// exchanges the shared configuration through the shared folder, and the shared-accounts worker, which acts on
// accounts another device removed. They run only in a build that offers sharing. Brings in Boost.Asio.

#include <chrono>
#include <functional>
#include <optional>

#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// Empty, or the handles of both workers: no other handle to the two tasks exists. Destroying it cancels the
// configuration-file worker, then the shared-accounts worker, and waits for neither; a worker that already ended is
// not touched. The shell keeps it in its managed state for the life of the program. Move-only.
class ConfigurationWorkerHandles {
  public:
    ConfigurationWorkerHandles() = default;
    ConfigurationWorkerHandles(contracts::runtime::TaskHandle file_worker,
                               contracts::runtime::TaskHandle shared_accounts_worker);
    ConfigurationWorkerHandles(ConfigurationWorkerHandles&&) noexcept = default;
    ConfigurationWorkerHandles& operator=(ConfigurationWorkerHandles&& other) noexcept;
    ~ConfigurationWorkerHandles();

    [[nodiscard]] bool empty() const noexcept { return !workers_.has_value(); }

  private:
    struct Workers {
        contracts::runtime::TaskHandle file_worker;
        contracts::runtime::TaskHandle shared_accounts_worker;
    };
    void cancel() noexcept;

    std::optional<Workers> workers_;
};

// The bodies of the two workers; each runs until it is cancelled and receives its own copy of the Core.
struct ConfigurationWorkers {
    std::function<contracts::runtime::Awaitable<void>(Core)> file_worker;
    std::function<contracts::runtime::Awaitable<void>(Core)> shared_accounts_worker;
};

// Call on the Core's runtime once the Core has started. Without sharing in this build (or without both bodies)
// nothing starts and the value is empty; otherwise the shared-accounts worker is spawned first, then the
// configuration-file worker.
[[nodiscard]] ConfigurationWorkerHandles start_configuration_workers(const Core& core, ConfigurationWorkers workers);

inline constexpr std::chrono::seconds kConfigurationWorkerInterval{10};

// One pass of a worker: the configuration exchange (read, merge and apply the shared snapshots, publish this
// device's) or the shared-accounts pass. A pass records its own outcome; the worker drops it.
using ConfigurationPass = std::function<contracts::runtime::Awaitable<void>(const Core&)>;

// Forever: a pass, a wake-up of the other worker, then a wait of 10 seconds or until the worker's own wake signal
// (a wake-up during the pass ends the wait at once; any number of them count as one). The configuration-file
// worker waits on Core::configuration_wake and wakes the shared-accounts worker after each pass; the
// shared-accounts worker waits on Core::shared_accounts_wake, and its pass wakes the workers when it changed
// something.
[[nodiscard]] contracts::runtime::Awaitable<void> run_configuration_file_worker(Core core, ConfigurationPass pass);
[[nodiscard]] contracts::runtime::Awaitable<void> run_shared_accounts_worker(Core core, ConfigurationPass pass);

// The two bodies for start_configuration_workers.
[[nodiscard]] ConfigurationWorkers configuration_workers(ConfigurationPass exchange, ConfigurationPass shared_accounts);

}  // namespace quillpost::core
