#pragma once
// What every copy of a Core shares.

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "calendar/event_content_cache.hpp"
#include "jobs/import_read_ahead.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/core.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/local_ai_setup.hpp"
#include "accounts/setup_attempts.hpp"
#include "transfers/source_removals.hpp"

namespace quillpost::core::detail {

struct CoreState {
    CoreState(std::shared_ptr<store::Store> opened, CoreRuntime where)
        : store(opened), worker(opened, where.pool), runtime(std::move(where)) {}

    std::shared_ptr<store::Store> store;
    store::StorageWorker worker;
    CoreRuntime runtime;
    CoreServices services;  // every handle filled
    contracts::LocalId local_account;
    std::int64_t first_pending_send = 0;
    std::shared_ptr<AccountSync> sync;
    SignInContext sign_in;

    std::shared_ptr<contracts::runtime::FairSemaphore> sync_gate = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> attachment_lock = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> assistant_lock = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> removal_lock_first =
        contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> removal_lock_second =
        contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> file_job_queue = contracts::runtime::FairSemaphore::create(1);
    ImportReadAhead import_read_ahead;
    std::shared_ptr<contracts::runtime::Notify> removal_wake = std::make_shared<contracts::runtime::Notify>();
    std::shared_ptr<SetupAttemptRegistry> setup_attempts = std::make_shared<SetupAttemptRegistry>(
        runtime.timers != nullptr ? &runtime.timers->clock() : nullptr);
    std::shared_ptr<contracts::runtime::Notify> configuration_wake = std::make_shared<contracts::runtime::Notify>();
    std::shared_ptr<contracts::runtime::Notify> shared_accounts_wake = std::make_shared<contracts::runtime::Notify>();
    std::shared_ptr<contracts::runtime::FairSemaphore> exchange_lock = contracts::runtime::FairSemaphore::create(1);
    std::shared_ptr<contracts::runtime::FairSemaphore> account_configuration_lock =
        contracts::runtime::FairSemaphore::create(1);

    mutable contracts::Mutex lifecycle_mutex;
    bool sync_enabled QUILLPOST_GUARDED_BY(lifecycle_mutex) = true;

    DriveRetryAfter drive_retry_after;
    std::shared_ptr<calendar::EventContentCache> event_contents = std::make_shared<calendar::EventContentCache>();

    // Local AI; null with the error kept when its catalog could not be read.
    std::shared_ptr<LocalAiSetup> local_ai_setup;
    std::shared_ptr<ai::AiState> ai;
    std::shared_ptr<ai::AiRuntime> ai_runtime;
    std::optional<contracts::CoreError> ai_error;

    mutable contracts::Mutex jobs_mutex;
    std::set<contracts::LocalId> running_jobs QUILLPOST_GUARDED_BY(jobs_mutex);
    // Each account's one-permit queue of transfer runs, made at its first use.
    std::map<contracts::LocalId, std::shared_ptr<contracts::runtime::FairSemaphore>> transfer_queues
        QUILLPOST_GUARDED_BY(jobs_mutex);
    // Each account's one-permit queue of the removals of moved messages from its server that go on beside the next
    // transfer run, made at its first use.
    std::map<contracts::LocalId, std::shared_ptr<contracts::runtime::FairSemaphore>> source_removal_queues
        QUILLPOST_GUARDED_BY(jobs_mutex);
    std::map<contracts::LocalId, std::shared_ptr<SourceRemovalBoard>> source_removal_boards
        QUILLPOST_GUARDED_BY(jobs_mutex);
    // The move actions stored begun whose call no run has taken yet, each its jobs.
    struct BegunAction {
        std::vector<contracts::LocalId> jobs;
        std::shared_ptr<MoveCallAhead> ahead;  // none unless its write sent the call
    };
    std::vector<BegunAction> begun_moves QUILLPOST_GUARDED_BY(jobs_mutex);
};

}  // namespace quillpost::core::detail
