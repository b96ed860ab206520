/*
 * Gives the rest of the Core access to the state behind state_, which const methods can therefore
 * still change. Two mutexes divide the shared parts: lifecycle_mutex guards the sync switch, and
 * jobs_mutex guards the running jobs, the per-account queues and boards, and the begun moves. Job
 * workers are registered here before they start, and transfers collect their account permits here.
 * Most other methods just hand out a service, lock or setting.
 */
#include "quillpost/core/core.hpp"

#include <algorithm>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/compose_files.hpp"

#include "core/core_state.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"

namespace quillpost::core {

const std::shared_ptr<store::Store>& Core::store() const noexcept {
    return state_->store;
}
const store::StorageWorker& Core::worker() const noexcept {
    return state_->worker;
}
const CoreRuntime& Core::runtime() const noexcept {
    return state_->runtime;
}
// Timers supplied with the runtime take precedence, and the system's are used when there are none;
// random() chooses in the same way.
contracts::runtime::Timers& Core::timers() const noexcept {
    return state_->runtime.timers ? *state_->runtime.timers : contracts::runtime::system_timers();
}

contracts::RandomSource& Core::random() const noexcept {
    return state_->runtime.random ? *state_->runtime.random : contracts::system_random();
}

// The service pointer is dereferenced without a test, as in the other getters that answer a
// service by reference, so the services must be in place before a Core is used.
const ChosenFiles& Core::chosen_files() const noexcept {
    return *state_->services.chosen_files;
}
contracts::LocalId Core::local_account_id() const noexcept {
    return state_->local_account;
}
std::int64_t Core::first_pending_send() const noexcept {
    return state_->first_pending_send;
}
AccountSync& Core::account_sync() const noexcept {
    return *state_->sync;
}
LocalFolders& Core::local_folders() const noexcept {
    return *state_->services.local_folders;
}
DriveRetryAfter& Core::drive_retry_after() const noexcept {
    return state_->drive_retry_after;
}

DriveLink& Core::drive() const noexcept {
    return *state_->services.drive;
}
// Answers a shared pointer, so a holder keeps the cache alive by itself; the getters that answer
// references depend on the state living on.
std::shared_ptr<calendar::EventContentCache> Core::event_contents() const {
    return state_->event_contents;
}

GoogleDeletionAccess& Core::google_deletion() const noexcept {
    return *state_->services.google_deletion;
}
const SignInContext& Core::sign_in() const noexcept {
    return state_->sign_in;
}
const CoreOptions& Core::options() const noexcept {
    return state_->services.options;
}
bool Core::configuration_sync_available() const noexcept {
    return state_->services.options.configuration_sync_available;
}
contracts::runtime::FairSemaphore& Core::account_sync_gate() const noexcept {
    return *state_->sync_gate;
}
contracts::runtime::Notify& Core::account_removal_wake() const noexcept {
    return *state_->removal_wake;
}

SetupAttemptRegistry& Core::setup_attempts() const noexcept {
    return *state_->setup_attempts;
}

const AccountDiscovery& Core::discovery() const noexcept {
    return *state_->services.discovery;
}

contracts::runtime::Notify& Core::configuration_wake() const noexcept {
    return *state_->configuration_wake;
}

contracts::runtime::Notify& Core::shared_accounts_wake() const noexcept {
    return *state_->shared_accounts_wake;
}
contracts::runtime::FairSemaphore& Core::exchange_lock() const noexcept {
    return *state_->exchange_lock;
}
contracts::runtime::FairSemaphore& Core::account_configuration_lock() const noexcept {
    return *state_->account_configuration_lock;
}
contracts::runtime::FairSemaphore& Core::attachment_lock() const noexcept {
    return *state_->attachment_lock;
}
contracts::runtime::FairSemaphore& Core::assistant_lock() const noexcept {
    return *state_->assistant_lock;
}
// The pointers are borrowed: the state owns both semaphores, and they are valid only as long as it
// lives.
std::pair<contracts::runtime::FairSemaphore*, contracts::runtime::FairSemaphore*> Core::removal_locks() const noexcept {
    return {state_->removal_lock_first.get(), state_->removal_lock_second.get()};
}

// The answer may be out of date as soon as the lock is released. Work that depends on it belongs
// in while_sync_enabled.
bool Core::sync_enabled() const {
    contracts::MutexLock lock(state_->lifecycle_mutex);
    return state_->sync_enabled;
}
void Core::set_sync_enabled(bool enabled) const {
    contracts::MutexLock lock(state_->lifecycle_mutex);
    state_->sync_enabled = enabled;
}

// Runs wake with the lifecycle mutex held, so once set_sync_enabled(false) has returned, no wake
// started here is still running. Keep wake short, and do not call sync_enabled or set_sync_enabled
// from it, since both take that mutex. A skipped wake also answers success.
std::expected<void, contracts::CoreError> Core::while_sync_enabled(
    const std::function<std::expected<void, contracts::CoreError>()>& wake) const {
    contracts::MutexLock lock(state_->lifecycle_mutex);
    if (!state_->sync_enabled) return {};
    return wake();
}

void Core::ensure_job_worker(contracts::LocalId job_id) const {
    {
        // The insertion both tests and claims: of two callers with the same id, one gets true and
        // goes on, the other returns. The inner block releases the mutex before start_job, so that
        // the job's start can use Core methods that take it.
        contracts::MutexLock lock(state_->jobs_mutex);
        if (!state_->running_jobs.insert(job_id).second) return;
    }
    state_->services.jobs->start_job(*this, job_id);
}
// Clears the claim, after which ensure_job_worker can start the job again. An id that is not
// recorded is ignored.
void Core::job_worker_ended(contracts::LocalId job_id) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    state_->running_jobs.erase(job_id);
}
// A copy made under the lock; jobs may start or end while the caller reads it.
std::set<contracts::LocalId> Core::running_jobs() const {
    contracts::MutexLock lock(state_->jobs_mutex);
    return state_->running_jobs;
}

std::shared_ptr<AttachmentPreviewCache> Core::preview_cache_handle() const {
    return state_->services.preview_cache;
}
std::shared_ptr<FileOpener> Core::file_opener_handle() const {
    return state_->services.file_opener;
}
MicrosoftSignIn& Core::microsoft_sign_in() const noexcept {
    return *state_->services.microsoft;
}

std::shared_ptr<GoogleGrantRemoval> Core::google_grant_removal() const {
    return state_->services.google_grants;
}

GoogleAccounts& Core::google_accounts() const noexcept {
    return *state_->services.google;
}

const std::shared_ptr<GoogleAccounts>& Core::google_accounts_handle() const noexcept {
    return state_->services.google;
}

std::shared_ptr<UrlLauncher> Core::url_launcher_handle() const {
    return state_->services.url_launcher;
}

// Without a translator the text comes back unchanged.
std::string Core::in_user_language(contracts::Text text) const {
    const auto& translate = state_->services.translate;
    return translate ? translate(text) : std::string(text);
}

std::shared_ptr<RemoteImageLoader> Core::image_loader_handle() const {
    return state_->services.image_loader;
}
// Claims the id as ensure_job_worker does but starts nothing. True means the caller now holds the
// claim and may carry on with the job; false means that the id is already recorded.
bool Core::reclaim_job_worker(contracts::LocalId job_id) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    return state_->running_jobs.insert(job_id).second;
}
contracts::runtime::FairSemaphore& Core::file_job_queue() const noexcept {
    return *state_->file_job_queue;
}
// The queue is made on first use with one permit, so transfers that hold an account's permit run
// one at a time. The map stores a pointer to it, so the reference answered here stays valid when
// other accounts are added.
contracts::runtime::FairSemaphore& Core::transfer_queue(contracts::LocalId account) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    auto& queue = state_->transfer_queues[account];
    if (!queue) queue = contracts::runtime::FairSemaphore::create(1);
    return *queue;
}
// Kept apart from the transfer queues, so waiting here for an account's permit does not depend on
// a transfer that holds the other one.
contracts::runtime::FairSemaphore& Core::source_removal_queue(contracts::LocalId account) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    auto& queue = state_->source_removal_queues[account];
    if (!queue) queue = contracts::runtime::FairSemaphore::create(1);
    return *queue;
}
// Callers asking for the same account share one board, created by the first of them.
std::shared_ptr<SourceRemovalBoard> Core::source_removal_board(contracts::LocalId account) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    auto& board = state_->source_removal_boards[account];
    if (!board) board = std::make_shared<SourceRemovalBoard>();
    return board;
}
void Core::keep_begun_moves(std::vector<contracts::LocalId> jobs, std::shared_ptr<MoveCallAhead> ahead) const {
    // An entry without jobs could not be found by any job id, so it is not stored.
    if (jobs.empty()) return;
    contracts::MutexLock lock(state_->jobs_mutex);
    state_->begun_moves.push_back(detail::CoreState::BegunAction{std::move(jobs), std::move(ahead)});
}
namespace {
// The result points into the given container, so the caller must hold jobs_mutex and finish with
// it before the container changes.
template <class Actions>
auto find_begun_action(Actions& actions, contracts::LocalId job) {
    return std::ranges::find_if(actions, [job](const auto& action) {
        return std::ranges::find(action.jobs, job) != action.jobs.end();
    });
}
}  // namespace
// Any job of a group finds the whole group: with jobs 4 and 5 kept together, asking for 5 answers
// both. Without take the list is copied and the entry stays. With take the entry goes, along with
// its share of the call ahead, and a second request answers nullopt.
std::optional<std::vector<contracts::LocalId>> Core::begun_moves_of(contracts::LocalId job, bool take) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    auto& actions = state_->begun_moves;
    const auto found = find_begun_action(actions, job);
    if (found == actions.end()) return std::nullopt;
    if (!take) return found->jobs;
    // The list is moved out first, because the erase destroys the entry that found points to.
    std::vector<contracts::LocalId> jobs = std::move(found->jobs);
    actions.erase(found);
    return jobs;
}
// A null answer can mean that no entry holds the job or that the entry was kept without a call
// ahead.
std::shared_ptr<MoveCallAhead> Core::begun_moves_ahead(contracts::LocalId job) const {
    contracts::MutexLock lock(state_->jobs_mutex);
    auto& actions = state_->begun_moves;
    const auto found = find_begun_action(actions, job);
    return found == actions.end() ? nullptr : found->ahead;
}
// Lists the accounts whose permits a transfer needs, lowest id first and without repeats. If the
// local account is 1, then 7 and 3 give 3, 7; 7 and 7 give 7; 1 and 7 give 7. The local account
// appears only when it is both source and target, so the list is never empty.
std::vector<contracts::LocalId> Core::transfer_permit_accounts(contracts::LocalId source,
                                                               contracts::LocalId target) const {
    std::vector<contracts::LocalId> accounts;
    for (contracts::LocalId account : {std::min(source, target), std::max(source, target)}) {
        if (account == state_->local_account) continue;
        // The two ids are in order, so comparing with the last one added is enough to catch a
        // repeat.
        if (accounts.empty() || accounts.back() != account) accounts.push_back(account);
    }
    if (accounts.empty()) accounts.push_back(state_->local_account);
    return accounts;
}
// The caller owns the permits it gets, and each queue stays taken until its permit is released.
// The waiting callback may be empty; it is awaited at most once, and only when a permit is not
// free at the first try.
contracts::runtime::Awaitable<std::vector<contracts::runtime::SemaphorePermit>> Core::acquire_transfer_permits(
    contracts::LocalId source, contracts::LocalId target,
    std::function<contracts::runtime::Awaitable<void>()> waiting) const {
    const auto accounts = transfer_permit_accounts(source, target);
    std::vector<contracts::runtime::SemaphorePermit> permits;
    // With a single account no other permit can be held meanwhile, so the transfer may simply join
    // the queue and take its turn.
    if (accounts.size() == 1) {
        contracts::runtime::FairSemaphore& queue = transfer_queue(accounts.front());
        if (auto free = queue.try_acquire()) {
            permits.push_back(std::move(*free));
            co_return permits;
        }
        if (waiting) co_await waiting();
        permits.push_back(co_await queue.acquire());
        co_return permits;
    }
    // Every permit at once or none: no permit is held while waiting for another, so that a transfer whose other
    // account is busy (its server silent) never keeps this account's transfers waiting. The wait is for the busy
    // permit to come free, taking none: waiting in its queue instead would hand it from one such transfer to the
    // next, each giving it back because another held the other permit meanwhile, round after round.
    for (;;) {
        // Each round starts with no permits. With accounts 3 and 7 and 7 busy, the permit of 3 is
        // taken, 7 is noted as busy and the inner loop stops.
        std::optional<contracts::LocalId> busy;
        for (contracts::LocalId account : accounts) {
            auto free = transfer_queue(account).try_acquire();
            if (!free) {
                busy = account;
                break;
            }
            permits.push_back(std::move(*free));
        }
        if (!busy) co_return permits;
        // Must come before the awaits below; otherwise the permit of the free account would be
        // held during the wait.
        permits.clear();
        if (waiting) {
            co_await waiting();
            // Emptied so that later rounds do not announce the wait again.
            waiting = {};
        }
        // The wait reserves nothing, so another transfer may take the permit first. The next round
        // therefore tries both accounts again from the start.
        co_await transfer_queue(*busy).until_free();
    }
}
ImportReadAhead& Core::import_read_ahead() const noexcept {
    return state_->import_read_ahead;
}
// The provider gets the clock of timers(), so a runtime with timers of its own governs the local
// provider's time as well.
std::shared_ptr<contracts::AccountProvider> Core::local_provider() const {
    return state_->services.local_folders->provider(state_->store, state_->local_account, timers().clock());
}

}  // namespace quillpost::core
