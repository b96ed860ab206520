#include "quillpost/core/configuration_workers.hpp"

#include <utility>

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
