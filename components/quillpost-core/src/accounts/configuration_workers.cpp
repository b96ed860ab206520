#include "quillpost/core/configuration_workers.hpp"

#include <utility>

#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/select.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;

ConfigurationWorkerHandles::ConfigurationWorkerHandles(rt::TaskHandle file_worker,
                                                       rt::TaskHandle shared_accounts_worker)
    : workers_(Workers{std::move(file_worker), std::move(shared_accounts_worker)}) {}

ConfigurationWorkerHandles& ConfigurationWorkerHandles::operator=(ConfigurationWorkerHandles&& other) noexcept {
    if (this != &other) {
        cancel();
        workers_ = std::move(other.workers_);
        other.workers_.reset();
    }
    return *this;
}

ConfigurationWorkerHandles::~ConfigurationWorkerHandles() {
    cancel();
}

void ConfigurationWorkerHandles::cancel() noexcept {
    if (!workers_) return;
    // The order is part of the contract: the file worker first, in asking and in letting go.
    workers_->file_worker.abort();
    workers_->shared_accounts_worker.abort();
    workers_->file_worker.detach();
    workers_->shared_accounts_worker.detach();
    workers_.reset();
}

ConfigurationWorkerHandles start_configuration_workers(const Core& core, ConfigurationWorkers workers) {
    if (!core.configuration_sync_available() || !workers.file_worker || !workers.shared_accounts_worker) return {};
    const auto& executor = core.runtime().executor;
    auto shared_accounts =
        rt::spawn_task(executor, [body = std::move(workers.shared_accounts_worker), core]() { return body(core); });
    auto file = rt::spawn_task(executor, [body = std::move(workers.file_worker), core]() { return body(core); });
    return ConfigurationWorkerHandles(std::move(file), std::move(shared_accounts));
}

}  // namespace quillpost::core

namespace quillpost::core {
namespace {

// The wait of one round: the interval or the worker's wake signal, polled in a random order each time so that
// neither starves the other.
rt::Awaitable<void> wait_for_next_pass(const Core& core, rt::Notify& wake) {
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(kConfigurationWorkerInterval);
    if (core.random().uniform(2) == 0) {
        auto woken = wake.notified();
        auto slept = core.timers().sleep_for(interval);
        (void)co_await rt::first_of(std::move(woken), std::move(slept));
    } else {
        auto slept = core.timers().sleep_for(interval);
        auto woken = wake.notified();
        (void)co_await rt::first_of(std::move(slept), std::move(woken));
    }
}

// `other`: the worker to wake after each pass, if any.
rt::Awaitable<void> run_worker(Core core, ConfigurationPass pass, rt::Notify& own, rt::Notify* other) {
    for (;;) {
        co_await pass(core);
        if (other != nullptr) other->notify_one();
        co_await wait_for_next_pass(core, own);
    }
}

}  // namespace

rt::Awaitable<void> run_configuration_file_worker(Core core, ConfigurationPass pass) {
    auto& own = core.configuration_wake();
    auto& other = core.shared_accounts_wake();
    co_await run_worker(std::move(core), std::move(pass), own, &other);
}

rt::Awaitable<void> run_shared_accounts_worker(Core core, ConfigurationPass pass) {
    // Its pass wakes the configuration worker itself when it changed something; waking it after every pass would
    // keep the two workers waking each other without end.
    auto& own = core.shared_accounts_wake();
    co_await run_worker(std::move(core), std::move(pass), own, nullptr);
}

ConfigurationWorkers configuration_workers(ConfigurationPass exchange, ConfigurationPass shared_accounts) {
    ConfigurationWorkers workers;
    workers.file_worker = [exchange = std::move(exchange)](Core core) {
        return run_configuration_file_worker(std::move(core), exchange);
    };
    workers.shared_accounts_worker = [shared = std::move(shared_accounts)](Core core) {
        return run_shared_accounts_worker(std::move(core), shared);
    };
    return workers;
}

}  // namespace quillpost::core
