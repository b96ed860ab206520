#pragma once
// The two background workers of configuration sharing, held by the shell: the configuration-file worker, which
// exchanges the shared configuration through the shared folder, and the shared-accounts worker, which acts on
// accounts another device removed. They run only in a build that offers sharing. Brings in Boost.Asio.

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

}  // namespace quillpost::core
