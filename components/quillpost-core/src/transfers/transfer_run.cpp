// The run of one mail transfer job: its refusals before any item, then each item in plan order under both
// accounts' outbound locks, with retries of network failures, pauses for account problems, and other failures
// settled on the item.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <span>
#include <string>
#include <optional>
#include <ranges>
#include <variant>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/runtime/select.hpp"
#include "quillpost/contracts/runtime/task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "transfers/begun_moves.hpp"
#include "transfers/engine_steps.hpp"
#include "transfers/source_removals.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::JobKind;
using contracts::JobState;
using contracts::LocalId;
using contracts::ProviderError;
using store::JournalStep;
using store::TransferJournalEntry;
using transfer_steps::protocol_failure;
using transfer_steps::provider_step;
using transfer_steps::provider_step_on;
using transfer_steps::store_step;

namespace {

constexpr auto kLockRetryWait = std::chrono::milliseconds(50);
constexpr std::uint32_t kAttemptsBeforePause = 5;
constexpr std::chrono::seconds kNetworkWaits[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                 std::chrono::seconds(60), std::chrono::seconds(300)};
constexpr auto kLongestSleep = std::chrono::seconds(1);
constexpr auto kServerClockAllowance = std::chrono::seconds(300);

store::TransferItemStep item_step(JournalStep step) {
    switch (step) {
        case JournalStep::Pending: return store::TransferItemStep::Pending;
        case JournalStep::Staged: return store::TransferItemStep::Staged;
        case JournalStep::Imported: return store::TransferItemStep::Imported;
        case JournalStep::Verified: return store::TransferItemStep::Verified;
        case JournalStep::SourceDeleted: return store::TransferItemStep::SourceDeleted;
        case JournalStep::Done: return store::TransferItemStep::Done;
    }
    return store::TransferItemStep::Done;
}

bool settled(const TransferJournalEntry& entry) {
    return entry.failed || entry.skipped || entry.step == JournalStep::Done;
}

// The job set running, by a write of its own.
[[nodiscard]] rt::Awaitable<TransferResult<void>> mark_running(const Core& core, LocalId job_id) {
    auto mark = store_step(core, [job_id](store::Store& store) { return store::mark_job_running(store, job_id); });
    co_return co_await std::move(mark);
}

// As transfer_may_continue for the state just read with other things of the job (a visit to the store less).
[[nodiscard]] rt::Awaitable<TransferResult<bool>> may_continue_in(Core core, LocalId job_id, JobState state) {
    if (state == JobState::Cancelled) {
        auto settle = settle_from_journal(core, job_id);
        auto settled_now = co_await std::move(settle);
        if (!settled_now) co_return std::unexpected(std::move(settled_now.error()));
        co_return false;
    }
    co_return state == JobState::Queued || state == JobState::Running;
}

// The job without its plan, for a look at its state.
[[nodiscard]] rt::Awaitable<TransferResult<contracts::Job>> read_job_summary(const Core& core, LocalId job_id) {
    auto read = store_step(core, [job_id](store::Store& store) { return store::get_job_summary(store, job_id); });
    co_return co_await std::move(read);
}

// The outbound locks of the job's accounts in ascending order: all, or none while another holder has one.
[[nodiscard]] std::expected<std::optional<std::vector<store::OutboundGuard>>, store::StoreError> lock_accounts(
    const std::shared_ptr<store::Store>& store, const std::vector<LocalId>& accounts) {
    std::vector<store::OutboundGuard> guards;
    for (LocalId account : accounts) {
        auto guard = store::lock_account_outbound(store, account);
        if (!guard) {
            if (guard.error().kind() == store::StoreErrorKind::Busy)
                return std::optional<std::vector<store::OutboundGuard>>();
            return std::unexpected(std::move(guard.error()));
        }
        guards.push_back(std::move(*guard));
    }
    return std::optional<std::vector<store::OutboundGuard>>(std::move(guards));
}

}  // namespace

bool hold_only(AccountTurns& turns, LocalId account) {
    bool released = false;
    for (std::size_t i = 0; i < turns.permits.size() && i < turns.permit_accounts.size(); ++i) {
        if (turns.permit_accounts[i] == account || !turns.permits[i].held()) continue;
        turns.permits[i].release();
        released = true;
    }
    if (turns.guards != nullptr) {
        const auto before = turns.guards->size();
        std::erase_if(*turns.guards, [account](const store::OutboundGuard& guard) { return guard.account_id() != account; });
        released = released || turns.guards->size() != before;
    }
    return released;
}

rt::Awaitable<TransferResult<void>> take_turns_again(Core core, AccountTurns& turns) {
    // No lock is kept while waiting for a permit: another run holding that permit may be waiting for the lock.
    if (turns.guards != nullptr) turns.guards->clear();
    if (!turns.permit_accounts.empty() &&
        !std::ranges::all_of(turns.permits, [](const rt::SemaphorePermit& permit) { return permit.held(); })) {
        turns.permits.clear();
        turns.permits =
            co_await core.acquire_transfer_permits(turns.permit_accounts.front(), turns.permit_accounts.back());
    }
    if (turns.guards == nullptr) co_return TransferResult<void>{};
    for (;;) {
        auto lock = store_step(core, [store = core.store(), accounts = turns.lock_accounts](store::Store&) {
            return lock_accounts(store, accounts);
        });
        auto guards = co_await std::move(lock);
        if (!guards) co_return std::unexpected(std::move(guards.error()));
        if (*guards) {
            *turns.guards = std::move(**guards);
            co_return TransferResult<void>{};
        }
        co_await core.timers().sleep_for(kLockRetryWait);
    }
}

namespace {

// Sleeps until the deadline in steps of at most a second, looking at the job before each; false when the job may
// not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> wait_for_retry(Core core, LocalId job_id,
                                                                 std::chrono::nanoseconds delay) {
    auto& timers = core.timers();
    const auto deadline = timers.clock().steady_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
    for (;;) {
        const auto now = timers.clock().steady_now();
        if (now >= deadline) co_return true;
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return false;
        const auto remaining = deadline - timers.clock().steady_now();
        co_await timers.sleep_for(std::min<std::chrono::nanoseconds>(remaining, kLongestSleep));
    }
}

// The refusals that depend on the two accounts: a move out of a read-only source, a side that cannot give or take
// mail. Answers the largest message the destination takes.
[[nodiscard]] rt::Awaitable<TransferResult<std::uint64_t>> destination_size_limit(
    Core core, contracts::Job job, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination, bool move, AccountTurns* turns) {
    if (move && source->account_kind() == contracts::AccountKind::Pop3)
        co_return std::unexpected(
            TransferFailure(ProviderError(ProviderError::Unsupported{texts::kReadOnlySourcesRequireCopy})));
    auto ask_destination = provider_step_on(core, turns, job.target.account_id, [destination](std::stop_token stop) {
        return destination->capabilities(stop);
    });
    auto destination_capabilities = co_await std::move(ask_destination);
    if (!destination_capabilities) co_return std::unexpected(std::move(destination_capabilities.error()));
    auto ask_source = provider_step_on(core, turns, job.source.account_id,
                                       [source](std::stop_token stop) { return source->capabilities(stop); });
    auto source_capabilities = co_await std::move(ask_source);
    if (!source_capabilities) co_return std::unexpected(std::move(source_capabilities.error()));
    // Graph takes no imports: inside one Microsoft 365 mailbox a move or copy is Graph's own instead.
    const bool in_account_graph = source->account_kind() == contracts::AccountKind::MicrosoftGraph &&
                                  destination->account_kind() == contracts::AccountKind::MicrosoftGraph &&
                                  job.source.account_id == job.target.account_id &&
                                  destination_capabilities->move_within_account;
    if (!source_capabilities->mail || (!destination_capabilities->mail_import && !in_account_graph))
        co_return std::unexpected(
            TransferFailure(ProviderError(ProviderError::Unsupported{texts::kMailImportExport})));
    if (!source->mail() || !destination->mail())
        co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Unsupported{texts::kMailTransfer})));
    std::uint64_t size_limit = kTransferContentLimit;
    if (destination_capabilities->max_message_size && *destination_capabilities->max_message_size < size_limit)
        size_limit = *destination_capabilities->max_message_size;
    co_return size_limit;
}

// The accounts whose outbound locks each item takes: each once, in ascending order.
std::vector<LocalId> job_accounts(const contracts::Job& job) {
    std::vector<LocalId> accounts{job.source.account_id, job.target.account_id};
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    return accounts;
}

using AccountGuards = std::vector<store::OutboundGuard>;

// Lends the outbound locks of the item or batch under way to the run's turns, for as long as it lives.
class TurnsLocked {
  public:
    TurnsLocked(AccountTurns* turns, AccountGuards& guards, const std::vector<LocalId>& accounts) : turns_(turns) {
        if (turns_ == nullptr) return;
        turns_->guards = &guards;
        turns_->lock_accounts = accounts;
    }
    ~TurnsLocked() {
        if (turns_ != nullptr) turns_->guards = nullptr;
    }
    TurnsLocked(const TurnsLocked&) = delete;
    TurnsLocked& operator=(const TurnsLocked&) = delete;

  private:
    AccountTurns* turns_;
};

// Whether a local change of one of the accounts must reach the server before the jobs' messages go on.
[[nodiscard]] std::expected<bool, store::StoreError> local_changes_first(store::Store& store,
                                                                       const std::vector<LocalId>& accounts,
                                                                       std::span<const LocalId> jobs) {
    for (LocalId account : accounts) {
        auto pending = store::has_local_ops_before_transfers(store, account, jobs);
        if (!pending) return std::unexpected(std::move(pending.error()));
        if (*pending) return true;
    }
    return false;
}

// What keeps a job from its next step when it cannot have the locks.
enum class LockRefusal { Busy, LocalChangesFirst };

// The outbound locks of the job's accounts for one item, or what keeps them (to be tried again after a wait):
// another holder has one, or an account still has local changes due that go before the job's messages. The locks,
// the look at the local changes and, where `state` is given, the job's state once the locks are held, are one visit
// to the store, where each was a visit of its own before the run's next request.
[[nodiscard]] rt::Awaitable<TransferResult<std::variant<AccountGuards, LockRefusal>>> lock_for_item(
    Core core, std::vector<LocalId> accounts, LocalId job_id, std::vector<LocalId> due_accounts,
    std::optional<JobState>* state = nullptr) {
    using Locked = std::variant<AccountGuards, LockRefusal>;
    struct Taken {
        Locked locked;
        std::optional<JobState> state;
    };
    const bool read_state = state != nullptr;
    auto lock = store_step(core, [store = core.store(), accounts, due_accounts, job_id,
                                  read_state](store::Store& on) -> std::expected<Taken, store::StoreError> {
        auto guards = lock_accounts(store, accounts);
        if (!guards) return std::unexpected(std::move(guards.error()));
        if (!*guards) return Taken{Locked(LockRefusal::Busy), std::nullopt};
        // Locks given back on a refusal or a failure, as the guards go.
        auto due = local_changes_first(on, due_accounts, std::span<const LocalId>(&job_id, 1));
        if (!due) return std::unexpected(std::move(due.error()));
        if (*due) return Taken{Locked(LockRefusal::LocalChangesFirst), std::nullopt};
        std::optional<JobState> job_state;
        if (read_state) {
            auto read = store::get_job_state(on, job_id);
            if (!read) return std::unexpected(std::move(read.error()));
            job_state = *read;
        }
        return Taken{Locked(std::move(**guards)), job_state};
    });
    auto taken = co_await std::move(lock);
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    if (state != nullptr) *state = taken->state;
    co_return std::move(taken->locked);
}

struct TryLater {};
struct JobStopped {};

// How long a job waits for earlier local changes before the Jobs window says so, and how often it looks again
// after that: a change that reaches the server at once is no news, one that waits out a retry may take minutes.
constexpr auto kLocalChangesQuietWait = std::chrono::seconds(1);
constexpr auto kLocalChangesLookAgain = std::chrono::milliseconds(250);

// Keeps or takes away the job's wait for earlier local changes as its error (never over another error).
[[nodiscard]] rt::Awaitable<TransferResult<void>> note_local_changes_wait(Core core, LocalId job_id, bool waiting) {
    auto note = store_step(core, [job_id, waiting](store::Store& store) -> std::expected<void, store::StoreError> {
        auto noted = store::note_job_wait(store, job_id, texts::kTransferWaitsForLocalChanges, waiting);
        if (!noted) return std::unexpected(std::move(noted.error()));
        return {};
    });
    co_return co_await std::move(note);
}

// The accounts' outbound locks for the next step, taken while the job may still go on: TryLater after a short wait
// while another holder has one, JobStopped (no locks held) when the job may not go on. While local changes that
// go first are due, it waits here, saying so in the Jobs window once the wait lasts. `due_accounts`, where given, are
// the accounts whose earlier local changes go first, where those are more than the accounts locked.
[[nodiscard]] rt::Awaitable<TransferResult<std::variant<AccountGuards, TryLater, JobStopped>>> locked_while_running(
    Core core, LocalId job_id, std::vector<LocalId> accounts, std::vector<LocalId> due_accounts = {}) {
    if (due_accounts.empty()) due_accounts = accounts;
    using Locked = std::variant<AccountGuards, TryLater, JobStopped>;
    const auto began = core.timers().clock().steady_now();
    bool waiting_for_changes = false;  // since the first refusal for local changes
    bool noted = false;
    const auto unnote = [&]() -> rt::Awaitable<TransferResult<void>> {
        if (!noted) co_return TransferResult<void>{};
        noted = false;
        co_return co_await note_local_changes_wait(core, job_id, false);
    };
    for (;;) {
        std::optional<JobState> state;  // read with the locks, once they are held
        auto lock = lock_for_item(core, accounts, job_id, due_accounts, &state);
        auto guards = co_await std::move(lock);
        if (!guards) co_return std::unexpected(std::move(guards.error()));
        if (auto* held = std::get_if<AccountGuards>(&*guards)) {
            AccountGuards taken = std::move(*held);
            auto check = state ? may_continue_in(core, job_id, *state) : transfer_may_continue(core, job_id);
            auto may = co_await std::move(check);
            if (!may) co_return std::unexpected(std::move(may.error()));
            if (auto cleared = co_await unnote(); !cleared) co_return std::unexpected(std::move(cleared.error()));
            if (!*may) co_return Locked(JobStopped{});
            co_return Locked(std::move(taken));
        }
        if (std::get<LockRefusal>(*guards) == LockRefusal::LocalChangesFirst) waiting_for_changes = true;
        if (!waiting_for_changes) {
            co_await core.timers().sleep_for(kLockRetryWait);
            co_return Locked(TryLater{});
        }
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) {
            if (auto cleared = co_await unnote(); !cleared) co_return std::unexpected(std::move(cleared.error()));
            co_return Locked(JobStopped{});
        }
        const bool lasting = core.timers().clock().steady_now() - began >= kLocalChangesQuietWait;
        if (lasting && !noted) {
            auto note = note_local_changes_wait(core, job_id, true);
            if (auto written = co_await std::move(note); !written) co_return std::unexpected(std::move(written.error()));
            noted = true;
        }
        co_await core.timers().sleep_for(lasting ? std::chrono::milliseconds(kLocalChangesLookAgain) : kLockRetryWait);
    }
}

enum class AfterFailure { TryAgain, NextItem, Stop };

// A failed item: a network failure or throttling is tried again after a wait until the attempts run out; then, and on
// a sign-in failure, the job pauses. Any other failure settles the item as failed at its step.
[[nodiscard]] rt::Awaitable<TransferResult<AfterFailure>> settle_failed_item(Core core, LocalId job_id,
                                                                            std::uint32_t seq, std::uint32_t attempts,
                                                                            TransferFailure failure) {
    // The program's end cut the step short: what the server did with it is not known, and nothing is written of
    // it. The item stays at the step it reached, for the next start to take up (an import looked for in the
    // target first), as after a kill.
    if (rt::blocking_work_stopped()) co_return AfterFailure::Stop;
    const auto* provider_error = std::get_if<ProviderError>(&failure);
    const auto* network = provider_error ? std::get_if<ProviderError::Network>(&provider_error->variant()) : nullptr;
    const auto* throttled = provider_error ? std::get_if<ProviderError::Throttled>(&provider_error->variant()) : nullptr;
    const bool auth = provider_error && std::holds_alternative<ProviderError::Auth>(provider_error->variant());
    if ((network || throttled) && attempts < kAttemptsBeforePause) {
        const std::chrono::nanoseconds delay =
            network ? std::chrono::nanoseconds(kNetworkWaits[std::max<std::uint32_t>(attempts, 1) - 1])
                    : throttled->retry_after;
        auto wait = wait_for_retry(core, job_id, delay);
        auto waited = co_await std::move(wait);
        if (!waited) co_return std::unexpected(std::move(waited.error()));
        co_return *waited ? AfterFailure::TryAgain : AfterFailure::Stop;
    }
    if (network || throttled || auth) {
        auto pause = store_step(core, [job_id, text = transfer_error_text(failure)](store::Store& store) {
            return store::pause_job(store, job_id, text);
        });
        if (auto paused = co_await std::move(pause); !paused) co_return std::unexpected(std::move(paused.error()));
        co_return AfterFailure::Stop;
    }
    auto reload = load_journal_entry(core, job_id, seq);
    auto current = co_await std::move(reload);
    if (!current) co_return std::unexpected(std::move(current.error()));
    auto fail = store_step(core, [job_id, seq, step = item_step(current->step), text = transfer_error_text(failure)](
                                     store::Store& store) {
        return store::settle_transfer_item(store, job_id, seq, step, text, false);
    });
    if (auto failed = co_await std::move(fail); !failed) co_return std::unexpected(std::move(failed.error()));
    co_return AfterFailure::NextItem;
}

// Whether the server itself moves or copies the job's messages, many in one request: a move or copy within one
// IMAP, JMAP, Gmail, Exchange (EWS) or Graph account. Other kinds carry their messages one by one.
bool placing_kind(contracts::AccountKind kind) {
    return kind == contracts::AccountKind::Imap || kind == contracts::AccountKind::Ruzuvir ||
           kind == contracts::AccountKind::Gmail || kind == contracts::AccountKind::ExchangeEws ||
           kind == contracts::AccountKind::MicrosoftGraph;
}
bool placed_on_server(const contracts::Job& job, const contracts::AccountProvider& source) {
    return job.source.account_id == job.target.account_id && placing_kind(source.account_kind());
}

// The Message-ID kept for a message (as its header parsed) against the one a server lists for its copy, which some
// servers give as the header stands, comments and all. A message kept without one is told by its size alone.
bool same_message_id(std::string_view kept, std::string_view listed) {
    if (kept.empty() || kept == listed) return true;
    return listed.find("<" + std::string(kept) + ">") != std::string_view::npos;
}

// Every item of the batch settled as failed with the failure's text, at the pending step.
[[nodiscard]] rt::Awaitable<TransferResult<void>> fail_items(Core core, LocalId job_id, std::vector<std::uint32_t> seqs,
                                                             contracts::UserText text) {
    auto fail = store_step(core, [job_id, seqs = std::move(seqs), text](store::Store& store) -> std::expected<void, store::StoreError> {
        for (std::uint32_t seq : seqs) {
            auto settled = store::settle_transfer_item(store, job_id, seq, store::TransferItemStep::Pending, text, false);
            if (!settled) return settled;
        }
        return {};
    });
    co_return co_await std::move(fail);
}

// The text of a server placement the server refused: in its own words where it gave some (Google refusing to take
// messages out of Spam, say), else the failure's sentence.
contracts::UserText placement_refusal_text(const TransferFailure& failure) {
    if (const auto* provider = std::get_if<ProviderError>(&failure)) {
        const auto* said = provider->get_if<ProviderError::Protocol>();
        if (said != nullptr && said->detail.id().empty() && !said->detail.empty())
            return contracts::text::fill(texts::kTransferRefusedTemplate, said->detail);
    }
    return transfer_error_text(failure);
}

enum class ServerMoves { Done, Finished, Stop, OneByOne };

// A server's answer that gives two messages of one call the same copy, or one another message already stands for,
// proves neither: each such placement is taken for none, and its item fails as not verified.
void unclaim_shared_answers(std::vector<contracts::ServerPlacement>& placed, std::span<const std::string> claimed) {
    std::map<std::string, std::size_t> named;
    for (const auto& placement : placed)
        if (placement.placed) ++named[placement.placed->remote_id];
    const std::set<std::string> claims(claimed.begin(), claimed.end());
    for (auto& placement : placed) {
        if (!placement.placed) continue;
        const std::string& id = placement.placed->remote_id;
        if (named[id] < 2 && !claims.contains(id)) continue;
        placement = contracts::ServerPlacement{};
        placement.unverified = true;
    }
}

// A placement call that failed as a whole: OneByOne where the server cannot place them (nothing was asked of it),
// Stop when the job may not go on; otherwise Done, to go on with the next call (a passing failure waited out, or
// the items settled as failed with its text).
[[nodiscard]] rt::Awaitable<TransferResult<ServerMoves>> after_placement_failure(Core core, LocalId job_id,
                                                                                 std::vector<std::uint32_t> seqs,
                                                                                 std::uint32_t attempts,
                                                                                 TransferFailure failure) {
    // The program's end cut the call short: what the server did is not known, and nothing is written of it; the
    // next start looks in the target for what the call placed, as after a kill.
    if (rt::blocking_work_stopped()) co_return ServerMoves::Stop;
    const auto* error = std::get_if<ProviderError>(&failure);
    if (error && std::holds_alternative<ProviderError::Unsupported>(error->variant())) co_return ServerMoves::OneByOne;
    const bool retried = error && (std::holds_alternative<ProviderError::Network>(error->variant()) ||
                                   std::holds_alternative<ProviderError::Throttled>(error->variant()) ||
                                   std::holds_alternative<ProviderError::Auth>(error->variant()));
    if (retried) {
        auto settle_failure = settle_failed_item(core, job_id, seqs.front(), attempts, std::move(failure));
        auto after_failure = co_await std::move(settle_failure);
        if (!after_failure) co_return std::unexpected(std::move(after_failure.error()));
        co_return *after_failure == AfterFailure::Stop ? ServerMoves::Stop : ServerMoves::Done;
    }
    auto fail = fail_items(core, job_id, std::move(seqs), placement_refusal_text(failure));
    if (auto failed = co_await std::move(fail); !failed) co_return std::unexpected(std::move(failed.error()));
    co_return ServerMoves::Done;
}

// The other jobs queued into the same destination whose items go to the server in the same call as a job's own, on
// a first attempt: up to 2,048 messages a call, one selection of each folder and one read-back for eight jobs of 256.
constexpr std::size_t kJoinedJobs = 7;

// Whether a placement takes the target's mark before its first attempt: always for a copy, and for a move where
// the service's repeat of a move reads it.
bool wants_mark(contracts::AccountProvider& source, bool move) { return !move || source.mail()->marks_moves(); }

// One job's share of a call to the server: its pending items and its journal.
struct PlacementPart {
    LocalId job_id;
    contracts::DateTime made_since;  // nothing this job's attempts made at the server is dated before
    std::vector<std::uint32_t> seqs;
    std::vector<TransferJournalEntry> journal;
    std::vector<contracts::ServerPlacementRequest> requests;  // one a seq, once its attempts are counted
};

// The other jobs that join the call, with their journals: each queued, never tried, into the same destination.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<PlacementPart>>> joining_parts(const Core& core, LocalId job_id,
                                                                                     std::size_t at_most = kJoinedJobs) {
    auto read = store_step(core, [job_id, at_most](store::Store& store) -> std::expected<std::vector<PlacementPart>, store::StoreError> {
        auto ids = store::joinable_server_placements(store, job_id, at_most);
        if (!ids) return std::unexpected(std::move(ids.error()));
        std::vector<PlacementPart> parts;
        for (LocalId id : *ids) {
            auto job = store::get_job_summary(store, id);
            auto journal = store::read_transfer_journal(store, id);
            if (!job || !journal) continue;  // left to its own run, which tells what is wrong with it
            // One whose messages an earlier local change still has to reach is left to its own run, which waits.
            auto first = local_changes_first(store, {job->source.account_id}, std::span<const LocalId>(&id, 1));
            if (!first) return std::unexpected(std::move(first.error()));
            if (*first) continue;
            PlacementPart part{id, made_since_queued(job->created_at), {}, std::move(*journal), {}};
            for (std::uint32_t seq = 0; seq < part.journal.size(); ++seq) part.seqs.push_back(seq);
            if (!part.seqs.empty()) parts.push_back(std::move(part));
        }
        return parts;
    });
    co_return co_await std::move(read);
}

// The jobs that join a call, where it takes any (`joins`): none otherwise.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<PlacementPart>>> parts_joining(const Core& core, LocalId job_id,
                                                                                     bool joins) {
    if (!joins) co_return std::vector<PlacementPart>{};
    auto join = joining_parts(core, job_id);
    co_return co_await std::move(join);
}

// The server's answer for one job's items, each checked where the destination now lists it (its Message-ID, and its
// size where the service measures it as the source did) before its receipt; what the check refuses is to be settled
// as failed with the reason.
store::ServerPlacementSettlement sort_placements(const PlacementPart& part,
                                                 std::span<const contracts::ServerPlacement> placed, bool close) {
    store::ServerPlacementSettlement settlement{part.job_id, {}, {}, close};
    for (std::size_t i = 0; i < part.seqs.size(); ++i) {
        const contracts::ServerPlacement& placement = placed[i];
        const contracts::ServerPlacementRequest& request = part.requests[i];
        const std::uint32_t seq = part.seqs[i];
        if (!placement.placed && placement.refused) {
            // Refused by the server for a reason of its own: the message stays where it was, and the item says why.
            settlement.failed.emplace_back(seq, transfer_error_text(TransferFailure(*placement.refused)));
        } else if (!placement.placed && placement.unverified) {
            // Answered with what was never asked or cannot be ours: nothing was removed or claimed on its word.
            settlement.failed.emplace_back(seq, texts::kTransferNotVerified);
        } else if (!placement.placed) {
            // Not found anywhere: gone from its source before the move (another client's doing), and nothing of it
            // at the destination.
            settlement.failed.emplace_back(seq, texts::kTransferItemNotFound);
        } else if ((!placement.size_is_the_services && request.size != 0 && placement.size != request.size) ||
                   !same_message_id(request.message_id, placement.message_id)) {
            // Listed otherwise than the source was: the server's answer is not trusted with the row.
            settlement.failed.emplace_back(seq, texts::kTransferChanged);
        } else {
            std::optional<std::uint64_t> size;
            if (placement.size_is_the_services && placement.size != 0) size = placement.size;
            settlement.placed.push_back(store::ServerPlacedItem{seq, *placement.placed, size});
        }
    }
    return settlement;
}

// The settlements of one call's parts, in the order the call took them: each part's share of the answer.
std::vector<store::ServerPlacementSettlement> sort_call(const std::vector<PlacementPart>& joined,
                                                        const std::vector<contracts::ServerPlacement>& placed,
                                                        bool close_own) {
    std::vector<store::ServerPlacementSettlement> settlements;
    std::size_t offset = 0;
    for (std::size_t at = 0; at < joined.size(); ++at) {
        const PlacementPart& part = joined[at];
        settlements.push_back(sort_placements(part, std::span(placed).subspan(offset, part.seqs.size()),
                                              at > 0 || close_own));
        offset += part.seqs.size();
    }
    return settlements;
}

// Every part of one call settled in one write; answers which parts were (a part whose job changed meanwhile is left
// to its own run).
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<bool>>> settle_call(
    Core core, std::vector<store::ServerPlacementSettlement> settlements) {
    auto settle = store_step(core, [settlements = std::move(settlements)](store::Store& store) {
        return store::settle_server_placement_call(store, settlements);
    });
    co_return co_await std::move(settle);
}

// The folders that messages leave, by id, as the store has them now (each read once: a selection mostly comes
// from one). A folder gone meanwhile is named by none: the provider then files the message in the target alone.
using SourceFolders = std::map<LocalId, contracts::RemoteRef>;

[[nodiscard]] rt::Awaitable<TransferResult<SourceFolders>> read_source_folders(const Core& core, std::set<LocalId> ids) {
    if (ids.empty()) co_return SourceFolders{};
    auto read = store_step(core, [ids = std::move(ids)](store::Store& store) -> std::expected<SourceFolders, store::StoreError> {
        SourceFolders folders;
        for (LocalId id : ids) {
            auto folder = store::get_folder_record(store, id);
            folders.emplace(id, folder ? folder->remote : contracts::RemoteRef{});
        }
        return folders;
    });
    co_return co_await std::move(read);
}

// The folders the items at `seqs` of a journal leave.
std::set<LocalId> folders_left(const std::vector<TransferJournalEntry>& journal, std::span<const std::uint32_t> seqs) {
    std::set<LocalId> folders;
    for (std::uint32_t seq : seqs) folders.insert(journal[seq].source.folder_id);
    return folders;
}

// The requests of one call for the parts begun, with the folders the messages leave (`known`: those read already,
// while the call's locks were taken); the parts no longer free to join are dropped, left to their own runs. The
// parts the call takes are left in `joined`, in order.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<contracts::ServerPlacementRequest>>> call_requests(
    Core core, std::vector<PlacementPart> parts,
    std::vector<std::optional<std::vector<store::ServerPlacementStart>>> starts, std::vector<PlacementPart>& joined,
    SourceFolders known = {}) {
    std::set<LocalId> unread;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        if (!starts[at]) continue;
        for (LocalId folder : folders_left(parts[at].journal, parts[at].seqs))
            if (!known.contains(folder)) unread.insert(folder);
    }
    auto read = read_source_folders(core, std::move(unread));
    auto read_now = co_await std::move(read);
    if (!read_now) co_return std::unexpected(std::move(read_now.error()));
    SourceFolders source_folders = std::move(known);
    source_folders.merge(*read_now);
    std::vector<contracts::ServerPlacementRequest> requests;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        if (!starts[at]) continue;  // no longer free to join: left to its own run
        PlacementPart& part = parts[at];
        const auto& part_starts = *starts[at];
        for (std::size_t i = 0; i < part.seqs.size(); ++i) {
            const auto& start = part_starts[i];
            const auto& source_record = part.journal[part.seqs[i]].source;
            part.requests.push_back(contracts::ServerPlacementRequest{
                source_record.remote, source_record.size, start.message_id, start.placed_before,
                source_folders.at(source_record.folder_id), part.made_since, start.target_mark});
        }
        requests.insert(requests.end(), part.requests.begin(), part.requests.end());
        joined.push_back(std::move(part));
    }
    co_return requests;
}

// A call of a run that carries other jobs: the parts it takes, their requests, and once sent, the server's answer.
struct CarriedCall {
    std::vector<PlacementPart> joined;
    std::shared_ptr<const std::vector<contracts::ServerPlacementRequest>> requests;  // shared with the call
    std::vector<contracts::ServerPlacement> placed;
    std::vector<store::OutboundGuard> guards;  // held from the begin to the answer
};

// The next call of a run that carries the other jobs queued into its destination, up to kJoinedJobs + 1 of them,
// still queued and never tried: begun (their attempts counted and the target's mark kept) but not yet sent. None
// when no job is left to carry, or the accounts are busy or the target cannot be read; nothing is begun then. The
// jobs may have been read ahead, while the call before was at the server: one no longer free to join is left out
// by the begin.
[[nodiscard]] rt::Awaitable<TransferResult<std::optional<CarriedCall>>> begin_carried_call(
    Core core, LocalId job_id, contracts::RemoteRef target, std::shared_ptr<contracts::AccountProvider> source,
    std::vector<LocalId> accounts, bool move, std::optional<std::vector<PlacementPart>> read_ahead) {
    using Next = std::optional<CarriedCall>;
    auto lock = lock_for_item(core, accounts, job_id, accounts);
    auto guards = co_await std::move(lock);
    if (!guards) co_return std::unexpected(std::move(guards.error()));
    if (!std::holds_alternative<AccountGuards>(*guards)) co_return Next();
    TransferResult<std::vector<PlacementPart>> parts = std::vector<PlacementPart>{};
    if (read_ahead) {
        parts = std::move(*read_ahead);
    } else {
        auto join = joining_parts(core, job_id, kJoinedJobs + 1);
        parts = co_await std::move(join);
    }
    if (!parts) co_return std::unexpected(std::move(parts.error()));
    if (parts->empty()) co_return Next();
    std::optional<std::string> target_mark;
    if (wants_mark(*source, move)) {
        auto take_mark = provider_step(core, [source, target](std::stop_token stop) {
            return source->mail()->placement_mark(target, stop);
        });
        auto mark = co_await std::move(take_mark);
        if (mark) {
            target_mark = std::move(*mark);
        } else if (const auto* error = std::get_if<ProviderError>(&mark.error());
                   !error || !std::holds_alternative<ProviderError::Unsupported>(error->variant())) {
            co_return Next();
        }
    }
    std::vector<store::ServerPlacementPart> asked;
    for (const auto& part : *parts) asked.push_back(store::ServerPlacementPart{part.job_id, part.seqs});
    auto begin = store_step(core, [asked = std::move(asked), target_mark](store::Store& store) {
        return store::begin_server_placements(store, asked, target_mark, false);
    });
    auto starts = co_await std::move(begin);
    if (!starts) co_return std::unexpected(std::move(starts.error()));
    CarriedCall call;
    auto build = call_requests(core, std::move(*parts), std::move(*starts), call.joined);
    auto requests = co_await std::move(build);
    if (!requests) co_return std::unexpected(std::move(requests.error()));
    if (requests->empty()) co_return Next();
    call.requests = std::make_shared<const std::vector<contracts::ServerPlacementRequest>>(std::move(*requests));
    call.guards = std::move(std::get<AccountGuards>(*guards));
    co_return Next(std::move(call));
}

// A begun carried call sent to the server; false when it failed: the jobs it took had their attempts counted and are
// left to their own runs, which look in the target first.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> send_carried_call(Core core, CarriedCall& call,
                                                                    contracts::RemoteRef target,
                                                                    std::shared_ptr<contracts::AccountProvider> source,
                                                                    bool move) {
    auto place = provider_step(core, [source, requests = call.requests, target, move](std::stop_token stop) {
        return source->mail()->place_on_server(*requests, target, move, {}, stop);
    });
    auto placed = co_await std::move(place);
    call.guards.clear();
    if (!placed || placed->size() != call.requests->size()) co_return false;
    unclaim_shared_answers(*placed, {});
    call.placed = std::move(*placed);
    co_return true;
}

// The calls of a run that carries the other jobs queued into its destination, after its own call: each next call is
// begun once the one before it is answered, and sent while that one is settled, so that the server works on one call
// while the store records the other (the two touch different jobs, and the begin is written before the settling).
// `settlements` are the first call's; answers what its settling answered.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<bool>>> carry_queued_jobs(
    Core core, LocalId job_id, contracts::RemoteRef target, std::shared_ptr<contracts::AccountProvider> source,
    std::vector<LocalId> accounts, bool move, std::vector<store::ServerPlacementSettlement> settlements) {
    std::optional<std::vector<bool>> first;
    std::optional<std::vector<PlacementPart>> read_ahead;  // the jobs of the next call, read while this one is sent
    for (;;) {
        auto begin = begin_carried_call(core, job_id, target, source, accounts, move, std::move(read_ahead));
        auto next = co_await std::move(begin);
        read_ahead.reset();
        if (!next) co_return std::unexpected(std::move(next.error()));
        auto settle = settle_call(core, std::move(settlements));
        if (!*next) {
            auto settled = co_await std::move(settle);
            if (!settled) co_return std::unexpected(std::move(settled.error()));
            if (!first) first = std::move(*settled);
            co_return std::move(*first);
        }
        CarriedCall& call = **next;
        auto send = send_carried_call(core, call, target, source, move);
        auto ahead = joining_parts(core, job_id, kJoinedJobs + 1);
        // All three at once, their results once all have ended (one that throws cancels the others).
        using namespace boost::asio::experimental::awaitable_operators;
        auto [settled, sent, following] = co_await (std::move(settle) && std::move(send) && std::move(ahead));
        if (following) read_ahead = std::move(*following);
        if (!settled) co_return std::unexpected(std::move(settled.error()));
        if (!first) first = std::move(*settled);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
        if (!*sent) co_return std::move(*first);
        settlements = sort_call(call.joined, call.placed, true);
    }
}

using PartStarts = std::vector<std::optional<std::vector<store::ServerPlacementStart>>>;

// The jobs of the job's action where it was stored begun and no run has sent it yet, with the starts of each that
// still stands as its write left it and, for the others than the run's own, their journals: read while the accounts
// are locked, the action taken once they are.
struct BegunRead {
    std::vector<LocalId> jobs;                        // the action's, the run's own among them
    PartStarts starts;                                // one a job; none for one left out
    std::vector<std::optional<PlacementPart>> parts;  // one a job; none for the run's own and those left out
};

[[nodiscard]] rt::Awaitable<TransferResult<std::optional<BegunRead>>> read_begun_call(Core core, LocalId job_id) {
    auto kept = begun_action_jobs(core, job_id);
    if (!kept) co_return std::nullopt;
    auto read = store_step(
        core, [jobs = std::move(*kept), job_id](store::Store& store) -> std::expected<BegunRead, store::StoreError> {
            auto starts = store::read_begun_server_moves(store, jobs);
            if (!starts) return std::unexpected(std::move(starts.error()));
            BegunRead begun{jobs, std::move(*starts), {}};
            for (std::size_t at = 0; at < jobs.size(); ++at) {
                begun.parts.emplace_back();
                if (jobs[at] == job_id || !begun.starts[at]) continue;
                auto job = store::get_job_summary(store, jobs[at]);
                auto journal = store::read_transfer_journal(store, jobs[at]);
                if (!job || !journal) continue;  // left to its own run, which tells what is wrong with it
                // One whose messages an earlier local change still has to reach is left to its own run, which waits.
                auto first =
                    local_changes_first(store, {job->source.account_id}, std::span<const LocalId>(&jobs[at], 1));
                if (!first) return std::unexpected(std::move(first.error()));
                if (*first) continue;
                PlacementPart part{jobs[at], made_since_queued(job->created_at), {}, std::move(*journal), {}};
                for (std::uint32_t seq = 0; seq < part.journal.size(); ++seq) part.seqs.push_back(seq);
                begun.parts.back() = std::move(part);
            }
            return begun;
        });
    auto begun = co_await std::move(read);
    if (!begun) co_return std::unexpected(std::move(begun.error()));
    co_return std::optional<BegunRead>(std::move(*begun));
}

// The starts of the call's parts where the job's action was stored begun and no run has sent it (taken now, under
// the accounts' locks): the job's own part, which must be all of its items, and each other job of the action read
// as its write left it (added to `parts`). None otherwise, when the call is begun as any other. A job of the action
// left out (paused, cancelled, or its action's call lost to a failure) is left to its own run, which looks for its
// messages at the server first.
std::optional<PartStarts> take_begun_call(const Core& core, std::vector<PlacementPart>& parts,
                                          std::optional<BegunRead> read) {
    if (!read || parts.size() != 1) return std::nullopt;
    const LocalId job_id = parts.front().job_id;
    auto taken = take_begun_action(core, job_id);
    if (!taken || *taken != read->jobs) return std::nullopt;
    PartStarts starts(1);
    std::vector<PlacementPart> others;
    for (std::size_t at = 0; at < read->jobs.size(); ++at) {
        auto& job_starts = read->starts[at];
        if (!job_starts) continue;
        if (read->jobs[at] == job_id) {
            const auto& seqs = parts.front().seqs;
            bool whole = seqs.size() == job_starts->size();
            for (std::size_t i = 0; whole && i < seqs.size(); ++i) whole = seqs[i] == i;
            if (!whole) return std::nullopt;
            starts.front() = std::move(job_starts);
        } else if (read->parts[at] && read->parts[at]->seqs.size() == job_starts->size()) {
            others.push_back(std::move(*read->parts[at]));
            starts.push_back(std::move(job_starts));
        }
    }
    if (!starts.front()) return std::nullopt;
    for (auto& part : others) parts.push_back(std::move(part));
    return starts;
}

// The pending items of a move or copy within one account, placed by the server in one call, each checked where the
// destination now lists it (its Message-ID, and its size where the service measures it as the source did) before its
// receipt. The attempt is counted before the server is asked, so that after a crash the target is looked at first: a
// message the server placed before the crash is found there, never placed or listed twice. On a first attempt other jobs queued into the same destination join the
// call (their attempts counted in the same write), and each is finished once its items are settled; a call that fails
// leaves them to their own runs, which look in the target first. Finished when every item of the job is settled by
// the last call (the journal need not be read again), OneByOne when the server cannot place them (nothing was asked
// of it then). The job is set running by the first write of the run (`marked` says whether that was done): the begin
// of its first call, whose commit is the last before the first request, or the attempt a target out of reach counts.
[[nodiscard]] rt::Awaitable<TransferResult<ServerMoves>> run_server_moves(
    Core core, LocalId job_id, const TransferPlan& plan, std::shared_ptr<contracts::AccountProvider> source,
    std::vector<LocalId> accounts, bool move, contracts::DateTime queued_at, bool& marked) {
    const contracts::DateTime made_since = made_since_queued(queued_at);
    for (;;) {
        // The job's state and, while it may go on, its journal, in one visit to the store.
        struct StateAndJournal {
            JobState state = JobState::Queued;
            std::optional<std::vector<TransferJournalEntry>> journal;
        };
        auto read = store_step(core, [job_id](store::Store& store) -> std::expected<StateAndJournal, store::StoreError> {
            auto state = store::get_job_state(store, job_id);
            if (!state) return std::unexpected(std::move(state.error()));
            if (*state != JobState::Queued && *state != JobState::Running) return StateAndJournal{*state, std::nullopt};
            auto journal = store::read_transfer_journal(store, job_id);
            if (!journal) return std::unexpected(std::move(journal.error()));
            return StateAndJournal{*state, std::move(*journal)};
        });
        auto read_state = co_await std::move(read);
        if (!read_state) co_return std::unexpected(std::move(read_state.error()));
        auto check = may_continue_in(core, job_id, read_state->state);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may || !read_state->journal) co_return ServerMoves::Stop;
        auto& journal = read_state->journal;
        std::vector<std::uint32_t> seqs;
        std::vector<std::string> claimed;
        bool others_unsettled = false;  // items past the pending step, which the server does not place
        bool first_attempt = true;      // no item was ever asked of the server
        for (std::uint32_t seq = 0; seq < journal->size(); ++seq) {
            const auto& entry = (*journal)[seq];
            if (entry.destination) claimed.push_back(entry.destination->remote_id);
            if (settled(entry)) continue;
            if (entry.attempts != 0) first_attempt = false;
            if (entry.step == JournalStep::Pending) seqs.push_back(seq);
            else others_unsettled = true;
        }
        if (seqs.empty()) co_return ServerMoves::Done;

        // A call its jobs' write sent ahead holds the account's lock until it is answered: its answer is waited
        // for here, not the lock. It is the call of the action this run takes below, if it takes one.
        auto ahead = begun_call_ahead(core, job_id);
        if (ahead) co_await ahead->answered();
        // On a first attempt the other jobs that may join the call are read while the accounts are locked, the two
        // visits to the store waiting their turns together; the begin leaves out any no longer free to join.
        // The folders the job's messages leave are read with them, for the call's requests.
        auto lock = locked_while_running(core, job_id, accounts);
        auto join = parts_joining(core, job_id, first_attempt && !others_unsettled);
        auto read_folders = read_source_folders(core, folders_left(*journal, seqs));
        auto read_begun = read_begun_call(core, job_id);
        using namespace boost::asio::experimental::awaitable_operators;
        auto [locked, joining, folders, begun_read] =
            co_await (std::move(lock) && std::move(join) && std::move(read_folders) && std::move(read_begun));
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        if (std::holds_alternative<TryLater>(*locked)) continue;
        const bool may_locked = std::holds_alternative<AccountGuards>(*locked);
        if (!may_locked) co_return ServerMoves::Stop;
        auto& guards = std::get<AccountGuards>(*locked);
        // The target as it stands before the server is asked, kept with each item on its first attempt: a repeat
        // then takes only what came into the target after it for that attempt's copy, never a message that was
        // there before (copied by the user earlier, or listed under a reference the claims miss).
        TransferResult<std::string> mark =
            std::unexpected(TransferFailure(ProviderError(ProviderError::Unsupported{})));  // none: kept as none
        if (wants_mark(*source, move)) {
            auto take_mark = provider_step(core, [source, target = plan.target](std::stop_token stop) {
                return source->mail()->placement_mark(target, stop);
            });
            mark = co_await std::move(take_mark);
        }
        std::optional<std::string> target_mark;
        if (mark) {
            target_mark = std::move(*mark);
        } else if (const auto* error = std::get_if<ProviderError>(&mark.error());
                   !error || !std::holds_alternative<ProviderError::Unsupported>(error->variant())) {
            // The target could not be read, and nothing was asked of the server: no item is begun (a mark taken
            // later is still taken before any attempt of theirs), but the attempt counts, so that a target that
            // stays out of reach pauses the job as a failed placement would.
            guards.clear();
            if (!marked) {
                auto mark = mark_running(core, job_id);
                if (auto ran = co_await std::move(mark); !ran) co_return std::unexpected(std::move(ran.error()));
                marked = true;
            }
            auto count = store_step(core, [job_id, seq = seqs.front()](store::Store& store) {
                return store::count_transfer_item_attempt(store, job_id, seq);
            });
            auto counted = co_await std::move(count);
            if (!counted) co_return std::unexpected(std::move(counted.error()));
            auto handle = after_placement_failure(core, job_id, std::move(seqs), *counted, std::move(mark.error()));
            auto handled = co_await std::move(handle);
            if (!handled) co_return std::unexpected(std::move(handled.error()));
            if (*handled == ServerMoves::Stop) co_return ServerMoves::Stop;
            continue;
        }
        std::vector<PlacementPart> parts;
        parts.push_back(PlacementPart{job_id, made_since, std::move(seqs), std::move(*journal), {}});
        if (!joining) co_return std::unexpected(std::move(joining.error()));
        for (auto& part : *joining) parts.push_back(std::move(part));
        // An action stored begun goes out as its write left it, with no write between; any other call is begun here.
        if (!begun_read) co_return std::unexpected(std::move(begun_read.error()));
        TransferResult<PartStarts> starts = PartStarts{};
        std::shared_ptr<MoveCallAhead> sent_ahead = std::move(ahead);
        const std::vector<LocalId> action_jobs = *begun_read ? (*begun_read)->jobs : std::vector<LocalId>{};
        if (auto taken = take_begun_call(core, parts, std::move(*begun_read))) {
            starts = std::move(*taken);
        } else {
            sent_ahead.reset();
            std::vector<store::ServerPlacementPart> asked;
            for (const auto& part : parts) asked.push_back(store::ServerPlacementPart{part.job_id, part.seqs});
            auto begin =
                store_step(core, [asked = std::move(asked), target_mark, mark_first = !marked](store::Store& store) {
                    return store::begin_server_placements(store, asked, target_mark, true, mark_first);
                });
            auto begun = co_await std::move(begin);
            if (!begun) co_return std::unexpected(std::move(begun.error()));
            starts = std::move(*begun);
        }
        marked = true;
        std::uint32_t attempts = 0;
        if (!starts->empty() && starts->front())
            for (const auto& start : *starts->front()) attempts = std::max(attempts, start.attempts);
        const bool carries = parts.size() > 1;
        std::vector<PlacementPart> joined;  // the parts the call takes, the job's own first
        if (!folders) co_return std::unexpected(std::move(folders.error()));
        auto build = call_requests(core, std::move(parts), std::move(*starts), joined, std::move(*folders));
        auto built = co_await std::move(build);
        if (!built) co_return std::unexpected(std::move(built.error()));
        // Shared with the call, never copied: a lambda's copy of a const vector is copied again at each move on its
        // way to the pool, and a call of 1,000 requests spent 2-3 ms so before its first request.
        const auto requests = std::make_shared<const std::vector<contracts::ServerPlacementRequest>>(std::move(*built));
        TransferResult<std::vector<contracts::ServerPlacement>> placed = std::vector<contracts::ServerPlacement>{};
        if (sent_ahead) {
            // Sent by the jobs' write: its answers are settled as this call's, the parts in the call's order.
            std::vector<LocalId> part_jobs;
            std::vector<std::size_t> sizes;
            for (const PlacementPart& part : joined) {
                part_jobs.push_back(part.job_id);
                sizes.push_back(part.requests.size());
            }
            auto answers = sent_ahead->answers_for(action_jobs, part_jobs, sizes);
            placed = answers ? std::move(*answers)
                             : TransferResult<std::vector<contracts::ServerPlacement>>(
                                   std::unexpected(protocol_failure(texts::kTransferNotVerified)));
        } else {
            auto place = provider_step(core, [source, requests, target = plan.target, claimed, move](std::stop_token stop) {
                return source->mail()->place_on_server(*requests, target, move, claimed, stop);
            });
            placed = co_await std::move(place);
        }
        guards.clear();

        // A call that failed leaves the jobs that joined it to their own runs: their attempts are counted, so each
        // looks in the target first.
        PlacementPart& own = joined.front();
        if (!placed) {
            auto handle = after_placement_failure(core, job_id, std::move(own.seqs), attempts, std::move(placed.error()));
            auto handled = co_await std::move(handle);
            if (!handled) co_return std::unexpected(std::move(handled.error()));
            if (*handled != ServerMoves::Done) co_return *handled;
            continue;
        }
        if (placed->size() != requests->size())
            co_return std::unexpected(protocol_failure(texts::kTransferNotVerified));
        unclaim_shared_answers(*placed, claimed);

        // Every part of the call is settled in one write, the job's own closed there too once nothing else of it is
        // left. A call that took other jobs goes on with the next ones queued into the same destination, each call
        // sent while the one before it is settled.
        auto settlements = sort_call(joined, *placed, !others_unsettled);
        auto settle = carries ? carry_queued_jobs(core, job_id, plan.target, source, accounts, move, std::move(settlements))
                              : settle_call(core, std::move(settlements));
        auto done = co_await std::move(settle);
        if (!done) co_return std::unexpected(std::move(done.error()));
        const std::vector<bool> settled = std::move(*done);
        // Every item this call asked for is settled now, one way or the other, and the job closed with them.
        if (!others_unsettled && !settled.empty() && settled.front()) co_return ServerMoves::Finished;
    }
}

// Whether the run gave up a transfer permit it held (to hand it on to the next job while its sources were removed).
bool permits_given_up(const AccountTurns* turns) {
    return turns != nullptr &&
           !std::ranges::all_of(turns->permits, [](const rt::SemaphorePermit& permit) { return permit.held(); });
}

// Takes the run's transfer permits again where it gave them up, before any further call on a server.
[[nodiscard]] rt::Awaitable<void> regain_permits(const Core& core, AccountTurns* turns) {
    if (!permits_given_up(turns) || turns->permit_accounts.empty()) co_return;
    turns->permits.clear();
    turns->permits =
        co_await core.acquire_transfer_permits(turns->permit_accounts.front(), turns->permit_accounts.back());
}

// The outbound lock of one account, waited for while another holder has it.
[[nodiscard]] rt::Awaitable<TransferResult<AccountGuards>> lock_one_account(const Core& core, LocalId account) {
    for (;;) {
        auto lock = store_step(core, [store = core.store(), account](store::Store&) {
            return lock_accounts(store, std::vector<LocalId>{account});
        });
        auto guards = co_await std::move(lock);
        if (!guards) co_return std::unexpected(std::move(guards.error()));
        if (*guards) co_return std::move(**guards);
        co_await core.timers().sleep_for(kLockRetryWait);
    }
}

// Whether the items' steps go a batch at a time: a move or copy between two accounts (two servers, a server and
// Local Folders), whose download and upload stay.
bool steps_in_batches(const contracts::Job& job) { return job.source.account_id != job.target.account_id; }

// A batch holds at most a job's items, and at most this much content at once.
constexpr std::size_t kBatchedItems = kMaxActionMessages;
constexpr std::uint64_t kBatchedBytes = 32 * 1024 * 1024;

// One item of a batch on its way: its journal row as the last step left it, and the content at hand.
struct BatchedItem {
    std::uint32_t seq = 0;
    TransferJournalEntry entry;
    contracts::MessageBytes content;  // staged: the source's; verified: the destination's
    bool read_here = false;           // the content was read from the source's server by this batch
};

// The import requests of a batch's staged items. `claimed` present: content an earlier run staged, whose import may
// have reached the destination already; a copy there that none of `claimed` names may be taken for it.
std::vector<contracts::ImportRequest> import_requests(const std::vector<BatchedItem>& items,
                                                      const std::optional<std::vector<std::string>>& claimed) {
    std::vector<contracts::ImportRequest> requests;
    for (const BatchedItem& item : items) {
        const auto& meta = item.entry.source.meta;
        contracts::ImportRequest request{item.content, *item.entry.destination_digest, meta.received_at, meta.flags,
                                         meta.keywords};
        request.may_exist = claimed.has_value();
        if (claimed) request.claimed = *claimed;
        requests.push_back(std::move(request));
    }
    return requests;
}

// A batch's call that failed as a whole: the failure counts as its first item's attempt, as it would on the walk,
// and a sign-in problem or a server out of reach waits or pauses the job at once. Answers what became of the run:
// TryAgain once a passing failure was waited out (the batch is sent again), NextItem with the first item settled as
// failed, Stop when the job may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<AfterFailure>> settle_failed_call(Core core, LocalId job_id,
                                                                            std::uint32_t seq, TransferFailure failure) {
    auto count = store_step(core, [job_id, seq](store::Store& store) {
        return store::count_transfer_item_attempt(store, job_id, seq);
    });
    auto attempts = co_await std::move(count);
    if (!attempts) co_return std::unexpected(std::move(attempts.error()));
    auto settle = settle_failed_item(core, job_id, seq, *attempts, std::move(failure));
    co_return co_await std::move(settle);
}

// Whether the run goes on after a failed call, the batches left behind: a refusal leaves the items to the walk,
// which tries each on its own and settles the one refused.
[[nodiscard]] TransferResult<bool> went_on_after(const TransferResult<AfterFailure>& after) {
    if (!after) return std::unexpected(after.error());
    return *after != AfterFailure::Stop;
}

// Whether an item was staged by an earlier run (cut short by a kill or the program's end before its import was
// recorded): its import may have reached the destination, which is looked at first.
bool staged_before(const TransferJournalEntry& entry) {
    return entry.step == JournalStep::Staged && entry.destination_digest.has_value();
}

// Whether an earlier run left an item past its import: its copy recorded and still to be checked, or (for a move)
// checked and its source still to be removed. The batch takes it up at that step.
bool carried_on(const TransferJournalEntry& entry, bool move) {
    if (!entry.destination || !entry.destination_digest) return false;
    return entry.step == JournalStep::Imported || (move && entry.step == JournalStep::Verified);
}

// The contents of `refs` in one call, each where its index is; a message's own failure (gone, too large) or a failed
// call leaves its place empty, and whether it was answered as gone is told apart.
struct BatchRead {
    std::vector<std::optional<contracts::MessageBytes>> contents;
    std::vector<bool> gone;
};
[[nodiscard]] rt::Awaitable<TransferResult<BatchRead>> read_batch(const Core& core, AccountTurns* turns,
                                                                  std::shared_ptr<contracts::AccountProvider> provider,
                                                                  LocalId account, std::vector<contracts::RemoteRef> refs) {
    auto read = provider_step_on(core, turns, account, [provider, refs](std::stop_token stop) -> contracts::ProviderResult<BatchRead> {
        BatchRead out{std::vector<std::optional<contracts::MessageBytes>>(refs.size()), std::vector<bool>(refs.size())};
        auto fetched = provider->mail()->fetch_raw_messages(
            refs,
            [&out](std::size_t at, contracts::ProviderResult<contracts::MessageBytes> content) {
                if (at >= out.contents.size()) return;
                if (content) {
                    out.contents[at] = std::move(*content);
                } else {
                    out.gone[at] = content.error().kind() == contracts::ProviderErrorKind::NotFound;
                }
            },
            stop);
        (void)fetched;  // what was not delivered stays empty, for the item-by-item walk
        return out;
    });
    co_return co_await std::move(read);
}

// The pending items the next batch takes, and those an earlier run left staged or past their import, in plan order: up to kBatchedItems, and
// past the first only while their contents stay within kBatchedBytes together.
std::vector<BatchedItem> next_batch(const std::vector<TransferJournalEntry>& journal, std::uint64_t size_limit,
                                    bool move) {
    std::vector<BatchedItem> items;
    std::uint64_t bytes = 0;
    for (std::uint32_t seq = 0; seq < journal.size() && items.size() < kBatchedItems; ++seq) {
        const auto& entry = journal[seq];
        if (settled(entry) ||
            (entry.step != JournalStep::Pending && !staged_before(entry) && !carried_on(entry, move)) ||
            entry.source.size > size_limit)
            continue;
        if (!items.empty() && bytes + entry.source.size > kBatchedBytes) break;
        bytes += entry.source.size;
        items.push_back(BatchedItem{seq, entry, {}});
    }
    return items;
}

// Whether the copy a destination answers is the staged content as that destination keeps it: byte for byte, or,
// from Google's API, with the Received header it adds to what it imports.
bool copy_is_staged(const contracts::AccountProvider& destination, const BatchedItem& staged,
                    const contracts::MessageBytes& copy, const contracts::Fingerprint& copy_digest) {
    if (copy_digest == *staged.entry.destination_digest) return true;
    return destination.account_kind() == contracts::AccountKind::Gmail &&
           mime::is_gmail_api_received_header(staged.content.bytes(), copy.bytes());
}

// The server's part of removing the sources of one or more batches, each a job's request: each source checked as its
// server stands now, where the server vouches for it without a read, by its presence or its change key; every other
// one read again and compared with what was placed. A change key vouches only for content the batch read from the
// server: a body kept here may be older than the key the source's row holds. Those unchanged are then removed in one
// call. Answers, for each request and each of its sources, whether it is removed now or was gone already. A removal
// refused as a whole for several requests is asked again for each on its own, so that one job's sources cannot keep
// another's on the server.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<std::vector<bool>>>> remove_server_sources(
    const Core& core, AccountTurns* turns, std::shared_ptr<contracts::AccountProvider> source, LocalId source_account,
    std::vector<std::shared_ptr<SourceRemovalRequest>> requests) {
    std::vector<contracts::RemoteRef> sources;
    std::vector<contracts::RemoteRef> asked;
    std::vector<std::size_t> asked_at;  // in `sources`
    std::vector<const contracts::Fingerprint*> digests;
    std::vector<std::size_t> starts;
    std::vector<contracts::SourceStanding> standing;
    for (const auto& request : requests) {
        starts.push_back(sources.size());
        for (std::size_t i = 0; i < request->sources.size(); ++i) {
            const auto ahead = i < request->checked_ahead.size() ? request->checked_ahead[i] : std::nullopt;
            standing.push_back(ahead.value_or(contracts::SourceStanding::Unknown));
            if (!ahead) {
                asked_at.push_back(sources.size());
                asked.push_back(request->sources[i]);
                if (!request->read_here[i]) asked.back().remote_rev.reset();
            }
            sources.push_back(request->sources[i]);
            digests.push_back(&request->digests[i]);
        }
    }
    starts.push_back(sources.size());
    if (!asked.empty()) {
        auto check = provider_step_on(core, turns, source_account, [source, asked](std::stop_token stop) {
            return source->mail()->check_sources_unchanged(asked, stop);
        });
        // A check that fails as a whole leaves each one to be read again.
        if (auto checked = co_await std::move(check); checked && checked->size() == asked.size())
            for (std::size_t k = 0; k < asked.size(); ++k) standing[asked_at[k]] = (*checked)[k];
    }
    std::vector<std::size_t> reread;
    std::vector<contracts::RemoteRef> reread_refs;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (standing[i] == contracts::SourceStanding::Unknown) {
            reread.push_back(i);
            reread_refs.push_back(sources[i]);
        }
    std::vector<bool> unchanged(sources.size());
    std::vector<bool> removed(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        unchanged[i] = standing[i] == contracts::SourceStanding::Unchanged;
        removed[i] = standing[i] == contracts::SourceStanding::Gone;
    }
    if (!reread.empty()) {
        auto look = read_batch(core, turns, source, source_account, reread_refs);
        auto read = co_await std::move(look);
        if (!read) co_return std::unexpected(std::move(read.error()));
        for (std::size_t k = 0; k < reread.size(); ++k) {
            const auto& content = read->contents[k];
            unchanged[reread[k]] = content && contracts::Fingerprint::of(content->bytes()) == *digests[reread[k]];
            removed[reread[k]] = !unchanged[reread[k]] && read->gone[k];
        }
    }
    const auto remove = [&](std::size_t from, std::size_t to) -> rt::Awaitable<void> {
        std::vector<contracts::RemoteRef> removable;
        for (std::size_t i = from; i < to; ++i)
            if (unchanged[i]) removable.push_back(sources[i]);
        if (removable.empty()) co_return;
        auto call = provider_step_on(core, turns, source_account, [source, removable](std::stop_token stop) {
            return source->mail()->delete_source_messages(removable, stop);
        });
        if (auto deleted = co_await std::move(call); deleted)
            for (std::size_t i = from; i < to; ++i)
                if (unchanged[i]) removed[i] = true;
    };
    co_await remove(0, sources.size());
    if (requests.size() > 1 && std::ranges::any_of(std::views::iota(std::size_t{0}, sources.size()),
                                                   [&](std::size_t i) { return unchanged[i] && !removed[i]; }))
        for (std::size_t r = 0; r < requests.size(); ++r) co_await remove(starts[r], starts[r + 1]);
    std::vector<std::vector<bool>> outcomes;
    for (std::size_t r = 0; r < requests.size(); ++r)
        outcomes.emplace_back(removed.begin() + static_cast<std::ptrdiff_t>(starts[r]),
                              removed.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]));
    co_return outcomes;
}

// The check of a batch's sources read here, as their server stands now, begun once they are downloaded: out of
// Microsoft 365, where the check is a request a message (a third of what the mailbox does for a move into Local
// Folders), it runs while the batch is parsed and placed, when the mailbox would otherwise idle, so that once the
// batch is placed only their removal is left. It still comes after their download, and a source it does not vouch
// for (or that it did not answer, the check failing) is checked or read again at its removal as before. Exchange
// asks many keys in one GetItem: its check costs little at the removal, and stays there.
bool checks_sources_ahead(const contracts::AccountProvider& source) {
    return source.account_kind() == contracts::AccountKind::MicrosoftGraph;
}

// Whether a batch parsed for its placing into Local Folders beside the removals has its files written while it waits
// for the placing turn (store::parse_transfer_items_for_local_placing), leaving their names and flush to go beside
// the placing's rows: out of Microsoft 365, whose download of the next batch shares the mailbox with the checks and
// removals, so that the batches come to the turn about as fast as they are placed, one waiting at a time. Out of
// Exchange, whose batch is one GetItem, several wait at once, and their files, all written together, crowd the
// writing and the flush of the placing under way (a move of 1,000 took a median of 160 ms from the drop, not 140).
bool writes_files_ahead(const contracts::AccountProvider& source) {
    return source.account_kind() == contracts::AccountKind::MicrosoftGraph;
}

struct SourcesCheckedAhead {
    struct Answer {
        std::vector<std::uint32_t> seqs;  // the items asked about, ascending as the batch's items are (looked up so)
        std::optional<std::vector<contracts::SourceStanding>> standing;
        // Where each of the items stood; none for one not asked about or not answered.
        std::vector<std::optional<contracts::SourceStanding>> standing_of(std::span<const std::uint32_t> items) const {
            std::vector<std::optional<contracts::SourceStanding>> out(items.size());
            if (!standing) return out;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (auto at = std::ranges::lower_bound(seqs, items[i]); at != seqs.end() && *at == items[i])
                    out[i] = (*standing)[static_cast<std::size_t>(at - seqs.begin())];
            return out;
        }
    };
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    rt::TaskHandle task;  // the run ending stops it
};

[[nodiscard]] SourcesCheckedAhead check_sources_ahead(const Core& core,
                                                      std::shared_ptr<contracts::AccountProvider> source,
                                                      LocalId source_account, const std::vector<BatchedItem>& items,
                                                      std::span<const std::size_t> placeable) {
    SourcesCheckedAhead ahead;
    std::vector<contracts::RemoteRef> asked;
    for (std::size_t i : placeable) {
        const auto& remote = items[i].entry.source.remote;
        if (!items[i].read_here || !remote.remote_rev || remote.remote_rev->empty()) continue;
        ahead.answer->seqs.push_back(items[i].seq);
        asked.push_back(remote);
    }
    if (asked.empty()) return ahead;
    ahead.task = rt::spawn_task(
        core.runtime().executor,
        [core, source = std::move(source), source_account, asked = std::move(asked),
         answer = ahead.answer]() -> rt::Awaitable<void> {
            auto check = provider_step_on(core, nullptr, source_account, [source, asked](std::stop_token stop) {
                return source->mail()->check_sources_unchanged(asked, stop);
            });
            if (auto checked = co_await std::move(check); checked && checked->size() == asked.size())
                answer->standing = std::move(*checked);
        });
    return ahead;
}

// Whether a removal of sources costs the server by the message, so that removing a few at a time costs no more
// than removing them all at once: an Exchange DeleteItem or a Graph $batch of moves, each with a check by id
// before it. An IMAP expunge costs about as much for a few as for thousands.
bool removal_goes_by_message(const contracts::AccountProvider& source) {
    const auto kind = source.account_kind();
    return kind == contracts::AccountKind::ExchangeEws || kind == contracts::AccountKind::MicrosoftGraph;
}

// The requests one removal waits for at most, and how long it waits for batches still under way: an IMAP removal
// waits while they keep coming (a batch downloaded or placed within the last second), up to kRemovalWaitsAtMost.
constexpr std::size_t kRemovalsTogether = 64;
constexpr auto kRemovalWaitsForDownloads = std::chrono::seconds(1);
constexpr auto kRemovalWaitsAtMost = std::chrono::seconds(10);

[[nodiscard]] rt::Awaitable<void> take_removal_turn(Core core, LocalId account, std::optional<rt::SemaphorePermit>* turn) {
    turn->emplace(co_await core.source_removal_queue(account).acquire());
}

[[nodiscard]] rt::Awaitable<void> until_settled(std::shared_ptr<SourceRemovalRequest> request) {
    co_await request->settled.notified();
}

// The batches waiting for the placing into Local Folders that hand the transfer permit on, and the most messages one
// placing takes from the batches waiting for it, its own included.
constexpr std::size_t kPlacingsAhead = 2;
constexpr std::size_t kPlacedTogether = (kPlacingsAhead + 2) * kBatchedItems;

[[nodiscard]] rt::Awaitable<void> take_placing_turn(std::shared_ptr<SourceRemovalBoard> board,
                                                    std::optional<rt::SemaphorePermit>* turn) {
    turn->emplace(co_await board->placing_turn());
}

[[nodiscard]] rt::Awaitable<void> until_placed(std::shared_ptr<PlacingOffer> offer) {
    co_await offer->done.notified();
}

// A batch's own offer, taken back from the board however its run stops waiting, unless a placing took it.
class OwnOffer {
  public:
    OwnOffer(std::shared_ptr<SourceRemovalBoard> board, std::shared_ptr<PlacingOffer> offer)
        : board_(std::move(board)), offer_(std::move(offer)) {
        if (offer_) board_->offer(offer_);
    }
    ~OwnOffer() {
        if (offer_) (void)board_->withdraw(offer_);
    }
    OwnOffer(const OwnOffer&) = delete;
    OwnOffer& operator=(const OwnOffer&) = delete;
    const std::shared_ptr<PlacingOffer>& get() const { return offer_; }
    void reset() { offer_.reset(); }

  private:
    std::shared_ptr<SourceRemovalBoard> board_;
    std::shared_ptr<PlacingOffer> offer_;
};

// The offers a placing took, each settled on every way out: one that the placing did not answer is told so, and its
// own run places it alone.
class TakenOffers {
  public:
    TakenOffers(std::shared_ptr<SourceRemovalBoard> board, std::vector<std::shared_ptr<PlacingOffer>> offers)
        : board_(std::move(board)), offers_(std::move(offers)) {}
    ~TakenOffers() {
        for (const auto& offer : offers_) board_->settle_offer(offer, std::nullopt);
    }
    TakenOffers(const TakenOffers&) = delete;
    TakenOffers& operator=(const TakenOffers&) = delete;
    const std::vector<std::shared_ptr<PlacingOffer>>& offers() const { return offers_; }
    void settle(std::size_t at, std::vector<store::LocalTransferReceipt> receipts) {
        board_->settle_offer(offers_[at], std::move(receipts));
    }

  private:
    std::shared_ptr<SourceRemovalBoard> board_;
    std::vector<std::shared_ptr<PlacingOffer>> offers_;
};

// A move into Local Folders removes a placed batch's sources beside the next job's download: the request is posted
// on the account's board and the run's transfer permit handed on at once; then it waits for the account's removal
// permit or for its request to be settled by that permit's holder, whichever comes first. Holding the permit, the run
// removes the sources of every request waiting by then, each job's own checked as it may still go on, in one check and
// one removal under the source account's outbound lock alone, records the steps of every job's removed sources in
// one write, and settles each. Answers what became of the request's sources; none when the job may not go on. A
// failure leaves the other requests waiting for the next holder.
[[nodiscard]] rt::Awaitable<TransferResult<std::optional<SourceRemovalOutcome>>> removed_beside_next(
    Core core, std::shared_ptr<contracts::AccountProvider> source, LocalId source_account,
    std::shared_ptr<SourceRemovalRequest> request, AccountTurns* turns) {
    const std::shared_ptr<SourceRemovalBoard> board = core.source_removal_board(source_account);
    board->post(request);
    for (rt::SemaphorePermit& permit : turns->permits) permit.release();
    for (;;) {
        std::optional<rt::SemaphorePermit> turn;
        auto turn_taken = take_removal_turn(core, source_account, &turn);
        auto settled = until_settled(request);
        (void)co_await rt::first_of(std::move(turn_taken), std::move(settled));
        if (auto outcome = board->take_outcome(request)) {
            turn.reset();
            if (!outcome->may_go_on) co_return std::optional<SourceRemovalOutcome>();
            co_return std::move(outcome);
        }
        if (!turn) continue;
        // The batches under way or about to begin (the account's transfer permit held or waited for) join this
        // removal, up to a bound: a removal of a folder beside its download holds that up (Dovecot takes no
        // download of the folder until its expunge is done), and costs the server about as much for a few sources
        // as for thousands. So it waits for as long as batches keep coming, within the bounds, and then removes the
        // sources of all at once once the last is placed. Where the server's work goes by the message instead
        // (Exchange, Graph), the sources waiting now are removed at once and those of the batches placed meanwhile
        // in the next calls, so that only the last batch's removal is left once the last is placed; the steps of
        // all are still recorded in one write after the last call.
        const auto began = core.timers().clock().steady_now();
        const auto more_coming = [&core, &board, source_account] {
            const auto& transfers = core.transfer_queue(source_account);
            return board->downloading() || transfers.available() == 0 || transfers.waiting() > 0;
        };
        const bool by_message = removal_goes_by_message(*source);
        if (!by_message) {
            auto last_came = began;
            for (;;) {
                const auto now = core.timers().clock().steady_now();
                if (!more_coming() || board->size() >= kRemovalsTogether || now - last_came >= kRemovalWaitsForDownloads ||
                    now - began >= kRemovalWaitsAtMost)
                    break;
                auto changed = board->changed();
                auto waited_enough = core.timers().limit_for(
                    std::min<std::chrono::nanoseconds>(kRemovalWaitsForDownloads - (now - last_came),
                                                       kRemovalWaitsAtMost - (now - began)));
                if (co_await rt::first_of(std::move(changed), std::move(waited_enough)) == 0)
                    last_came = core.timers().clock().steady_now();
            }
        }
        std::vector<std::shared_ptr<SourceRemovalRequest>> removing;
        std::vector<std::vector<bool>> answers;
        // The requests waiting that no call of this turn took yet.
        const auto fresh = [&board, &removing] {
            std::vector<std::shared_ptr<SourceRemovalRequest>> found;
            for (auto& waiting : board->waiting())
                if (std::ranges::find(removing, waiting) == removing.end()) found.push_back(std::move(waiting));
            return found;
        };
        for (;;) {
            auto lock_source = lock_one_account(core, source_account);
            auto locked_source = co_await std::move(lock_source);
            if (!locked_source) co_return std::unexpected(std::move(locked_source.error()));
            AccountGuards guards = std::move(*locked_source);
            std::vector<std::shared_ptr<SourceRemovalRequest>> removing_now;
            std::vector<std::shared_ptr<SourceRemovalRequest>> stopped;
            for (auto& waiting : fresh()) {
                auto again = transfer_may_continue(core, waiting->job_id);
                auto may = co_await std::move(again);
                if (!may && waiting == request) co_return std::unexpected(std::move(may.error()));
                if (!may) continue;  // its own run sees the failure at its turn
                (*may ? removing_now : stopped).push_back(std::move(waiting));
            }
            const auto removal_began = core.timers().clock().steady_now();
            std::size_t removing_sources = 0;
            for (const auto& waiting : removing_now) removing_sources += waiting->sources.size();
            auto remove = remove_server_sources(core, nullptr, source, source_account, removing_now);
            auto answered = co_await std::move(remove);
            if (answered && by_message)
                board->note_removal(core.timers().clock().steady_now() - removal_began, removing_sources);
            // The server's part is done: the next removal may begin while each job records its steps (the rows of
            // these sources are each job's alone, in flight with it).
            guards.clear();
            if (!answered) co_return std::unexpected(std::move(answered.error()));
            for (const auto& waiting : stopped) board->settle(waiting, SourceRemovalOutcome{false, {}, false});
            for (std::size_t k = 0; k < removing_now.size() && k < answered->size(); ++k) {
                removing.push_back(std::move(removing_now[k]));
                answers.push_back(std::move((*answered)[k]));
            }
            if (!by_message) break;
            // The next call takes the batches placed meanwhile, while more are under way and within the bound.
            bool more = false;
            while (removing.size() < kRemovalsTogether) {
                if (!fresh().empty()) {
                    more = true;
                    break;
                }
                if (!more_coming() || core.timers().clock().steady_now() - began >= kRemovalWaitsForDownloads) break;
                auto changed = board->changed();
                auto waited_enough = core.timers().limit_for(kRemovalWaitsForDownloads);
                (void)co_await rt::first_of(std::move(changed), std::move(waited_enough));
            }
            if (!more) break;
        }
        // The removed sources of every job finished in one write, each job's items recorded as its own run records
        // them; where that is refused, each job finishes its own.
        std::vector<store::RemovedTransferSources> finishing;
        for (std::size_t k = 0; k < removing.size(); ++k) {
            store::RemovedTransferSources& job = finishing.emplace_back(store::RemovedTransferSources{removing[k]->job_id, {}});
            for (std::size_t i = 0; i < answers[k].size() && i < removing[k]->seqs.size(); ++i)
                if (answers[k][i]) job.seqs.push_back(removing[k]->seqs[i]);
            std::ranges::sort(job.seqs);
        }
        auto finish = store_step(core, [finishing = std::move(finishing)](store::Store& store) {
            return store::finish_removed_transfer_sources_of_jobs(store, finishing);
        });
        const bool finished = static_cast<bool>(co_await std::move(finish));
        for (std::size_t k = 0; k < removing.size(); ++k)
            board->settle(removing[k], SourceRemovalOutcome{true, std::move(answers[k]), finished});
        turn.reset();
    }
}

// Between two accounts each message is still downloaded and uploaded, but the steps of a batch of items go
// together: the sources read in one call, the copies imported in one call (on one selection of the target, in one
// MULTIAPPEND where the server has it), listed and read back in one call each, and for a move the sources checked
// and removed in one call each, so that a batch costs a few commands and its sessions are the few the accounts keep,
// where every step of every message selected its folder again. Each step is recorded for each item before the next
// step begins, as the item-by-item walk records it. An item any step fails for stays at the step it reached, for
// that walk, which follows this, retries it and settles it. An import call that fails as a whole for a passing
// reason (a server busy or out of reach for a moment) is sent again as a batch once the wait is over, where the
// walk would take up each of the job's items on its own. False when the job may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> run_batched_steps(
    Core core, LocalId job_id, const TransferPlan& plan, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination, std::vector<LocalId> accounts, bool move,
    std::uint64_t size_limit, AccountTurns* turns, bool& marked) {
    using store::TransferItemStep;
    // The calls on each side hold that side's account alone.
    const LocalId target_account = plan.target.account_id;
    LocalId source_account = target_account;
    for (LocalId account : accounts)
        if (account != target_account) source_account = account;
    // The steps of a batch's items in one transaction; where that is refused, each on its own, so that the one
    // refused is told as the item-by-item record tells it.
    const auto record_all = [&core, job_id](std::vector<store::TransferReceiptStep> steps)
        -> rt::Awaitable<TransferResult<void>> {
        if (steps.empty()) co_return TransferResult<void>{};
        auto together = store_step(core, [job_id, steps](store::Store& store) {
            return store::record_destination_receipts(store, job_id, steps);
        });
        if (auto recorded = co_await std::move(together); recorded) co_return TransferResult<void>{};
        for (const auto& step : steps) {
            auto one = store_step(core, [job_id, step](store::Store& store) {
                return store::record_destination_receipt(store, job_id, step.seq, step.from, step.to, step.receipt);
            });
            if (auto recorded = co_await std::move(one); !recorded) co_return std::unexpected(std::move(recorded.error()));
        }
        co_return TransferResult<void>{};
    };
    const bool local_source = source->account_kind() == contracts::AccountKind::Local;
    const auto destination_kind = destination->account_kind();
    // A move from a server into Local Folders removes a batch's sources beside the next jobs' downloads and placing:
    // its download holds no lock; the placing waits for the account's placing turn, hands the transfer permit on to
    // the next job's download and takes Local Folders' lock alone; then the batch's sources are posted for removal
    // (removed_beside_next), which removes those of every job placed meanwhile together under the source account's
    // outbound lock alone. The source account's earlier local changes still go first. The journal records each step
    // as before: a kill leaves jobs placed here and their sources not yet removed, which their next runs remove.
    const bool removal_beside_next = move && destination_kind == contracts::AccountKind::Local && !local_source &&
                                     source_account != target_account && turns != nullptr &&
                                     !turns->permits.empty() && turns->permit_accounts.size() == 1 &&
                                     turns->permit_accounts.front() == source_account;
    const std::vector<LocalId> batch_accounts =
        removal_beside_next ? std::vector<LocalId>{target_account} : accounts;
    // Beside the removals, a fresh batch's placing sets the job running (no write before its download); any other
    // step of the job comes after a write of its own that does.
    const auto set_running = [&core, job_id, &marked]() -> rt::Awaitable<TransferResult<void>> {
        if (marked) co_return TransferResult<void>{};
        auto mark = mark_running(core, job_id);
        auto ran = co_await std::move(mark);
        if (ran) marked = true;
        co_return ran;
    };
    if (!removal_beside_next) {
        auto mark = set_running();
        if (auto ran = co_await std::move(mark); !ran) co_return std::unexpected(std::move(ran.error()));
    }
    // Exchange and Graph measure a message as their store holds it, not as its bytes are.
    const bool size_reported_loosely = destination_kind == contracts::AccountKind::ExchangeEws ||
                                       destination_kind == contracts::AccountKind::MicrosoftGraph;
    for (;;) {
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return false;
        auto read = store_step(core, [job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
        auto journal = co_await std::move(read);
        if (!journal) co_return std::unexpected(std::move(journal.error()));
        std::vector<BatchedItem> items = next_batch(*journal, size_limit, move);
        if (items.empty()) co_return true;
        if (std::ranges::any_of(items,
                                [](const BatchedItem& item) { return item.entry.step != JournalStep::Pending; })) {
            auto mark = set_running();
            if (auto ran = co_await std::move(mark); !ran) co_return std::unexpected(std::move(ran.error()));
        }
        co_await regain_permits(core, turns);

        // Beside the removals, the download holds no lock: Local Folders' is taken for the placing alone, so that
        // the next job's download never waits for this one's placing. The earlier local changes still go first.
        auto lock = locked_while_running(core, job_id, removal_beside_next ? std::vector<LocalId>{} : batch_accounts,
                                         accounts);
        auto locked = co_await std::move(lock);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        if (std::holds_alternative<TryLater>(*locked)) continue;
        if (!std::holds_alternative<AccountGuards>(*locked)) co_return false;
        AccountGuards guards = std::move(std::get<AccountGuards>(*locked));
        const TurnsLocked batch_locks(turns, guards, batch_accounts);
        std::size_t advanced = 0;

        // Staging: each content from the source's cached body or, for all the others at once, its server; an item
        // staged before has its content here already.
        std::vector<contracts::RemoteRef> uncached;
        std::vector<std::size_t> uncached_items;
        std::vector<BatchedItem> resumed;
        std::vector<BatchedItem> carried_imported;  // to be checked
        std::vector<BatchedItem> carried_verified;  // their sources to be removed
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (carried_on(items[i].entry, move)) {
                auto staged = transfer_steps::read_staged(core, *items[i].entry.destination_digest);
                auto content = co_await std::move(staged);
                if (!content) continue;  // left to the walk
                BatchedItem carried{items[i].seq, items[i].entry, std::move(*content)};
                (items[i].entry.step == JournalStep::Imported ? carried_imported : carried_verified)
                    .push_back(std::move(carried));
            } else if (staged_before(items[i].entry)) {
                auto staged = transfer_steps::read_staged(core, *items[i].entry.destination_digest);
                auto content = co_await std::move(staged);
                if (content) resumed.push_back(BatchedItem{items[i].seq, items[i].entry, std::move(*content)});
            } else if (items[i].entry.source.cached) {
                auto staged = transfer_steps::read_staged(core, *items[i].entry.source.cached);
                auto content = co_await std::move(staged);
                if (content) items[i].content = std::move(*content);
            } else {
                uncached.push_back(items[i].entry.source.remote);
                uncached_items.push_back(i);
            }
        }
        std::vector<bool> from_server(items.size());
        std::optional<SourceRemovalBoard::Downloading> downloading;
        if (removal_beside_next) downloading.emplace(core.source_removal_board(source_account));
        if (!uncached.empty()) {
            auto fetch = read_batch(core, turns, source, source_account, uncached);
            auto fetched = co_await std::move(fetch);
            if (!fetched) co_return std::unexpected(std::move(fetched.error()));
            for (std::size_t k = 0; k < uncached_items.size(); ++k) {
                if (!fetched->contents[k]) continue;
                items[uncached_items[k]].content = std::move(*fetched->contents[k]);
                items[uncached_items[k]].read_here = true;
                from_server[uncached_items[k]] = true;
            }
        }
        // A batch among the first few in line for the placing hands the transfer permit on once downloaded: the next
        // job's first steps wait for the store while the batch before this one is placed, and would otherwise begin
        // only once this one is. Behind those it keeps the permit until its turn, so that at most kPlacingsAhead + 1
        // wait downloaded, as many as one placing takes together.
        if (removal_beside_next) core.source_removal_board(source_account)->downloaded();
        if (removal_beside_next && core.source_removal_board(source_account)->placings_awaited() < kPlacingsAhead)
            for (rt::SemaphorePermit& permit : turns->permits) permit.release();
        // Into Local Folders the batch is parsed before its placing turn, while the batch before it is placed: the
        // parse reads only the plan. One that cannot be parsed is not placed (the steps below tell which).
        std::vector<std::size_t> placeable;
        std::optional<store::ParsedLocalPlacements> parsed_ahead;
        SourcesCheckedAhead checking_ahead;
        if (destination_kind == contracts::AccountKind::Local) {
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].content.size() != 0 && items[i].content.size() <= size_limit) placeable.push_back(i);
            std::vector<std::uint32_t> seqs;
            std::vector<contracts::MessageBytes> contents;
            for (std::size_t i : placeable) {
                seqs.push_back(items[i].seq);
                contents.push_back(items[i].content);
            }
            const bool files_ahead = removal_beside_next && writes_files_ahead(*source);
            auto parse = store_step(core, [job_id, seqs, contents, files_ahead](store::Store& store) {
                std::vector<store::LocalTransferPlacement> placements;
                for (std::size_t k = 0; k < seqs.size(); ++k)
                    placements.push_back(store::LocalTransferPlacement{seqs[k], transfer_steps::bytes_of(contents[k])});
                return store::parse_transfer_items_for_local_placing(store, job_id, placements, files_ahead);
            });
            if (removal_beside_next && checks_sources_ahead(*source))
                checking_ahead = check_sources_ahead(core, source, source_account, items, placeable);
            if (auto parsed = co_await std::move(parse); parsed) parsed_ahead = std::move(*parsed);
        }
        // The placing beside the removals waits for the account's placing turn, the batch offered meanwhile to the
        // holder of the turn, which may place it with its own; with the turn, it hands the transfer permit on (the
        // next job downloads meanwhile), takes Local Folders' lock and places its own batch with the others offered.
        std::optional<rt::SemaphorePermit> placing_turn;
        std::optional<std::vector<store::LocalTransferReceipt>> receipts;
        std::shared_ptr<store::ParsedLocalPlacements> own_parse;
        if (parsed_ahead) own_parse = std::make_shared<store::ParsedLocalPlacements>(std::move(*parsed_ahead));
        parsed_ahead.reset();
        if (removal_beside_next) {
            const std::shared_ptr<SourceRemovalBoard> board = core.source_removal_board(source_account);
            std::shared_ptr<PlacingOffer> offered;
            if (own_parse) {
                offered = std::make_shared<PlacingOffer>();
                offered->job_id = job_id;
                offered->target = plan.target;
                offered->parsed = own_parse;
            }
            OwnOffer offer(board, std::move(offered));
            for (;;) {
                if (!placing_turn) {
                    auto turn = take_placing_turn(board, &placing_turn);
                    if (offer.get()) {
                        auto placed_there = until_placed(offer.get());
                        (void)co_await rt::first_of(std::move(turn), std::move(placed_there));
                    } else {
                        co_await std::move(turn);
                    }
                }
                if (offer.get() && board->offer_settled(offer.get())) {
                    // Another run's placing took it: placed there, or to be placed here alone.
                    receipts = std::move(offer.get()->receipts);
                    offer.reset();
                    if (receipts) {
                        placing_turn.reset();
                        break;
                    }
                    continue;
                }
                if (!placing_turn) continue;
                if (offer.get() && !board->withdraw(offer.get())) {
                    // Taken by the turn's last holder, which settles it before it hands the turn on.
                    placing_turn.reset();
                    continue;
                }
                offer.reset();
                break;
            }
            for (rt::SemaphorePermit& permit : turns->permits) permit.release();
            while (placing_turn) {
                auto lock_target = locked_while_running(core, job_id, batch_accounts, accounts);
                auto locked_target = co_await std::move(lock_target);
                if (!locked_target) co_return std::unexpected(std::move(locked_target.error()));
                if (std::holds_alternative<TryLater>(*locked_target)) continue;
                if (!std::holds_alternative<AccountGuards>(*locked_target)) co_return false;
                guards = std::move(std::get<AccountGuards>(*locked_target));
                break;
            }
        }
        // Into Local Folders the store is the destination: the batch is staged, stored and verified in one
        // transaction, with no copy read back (see place_transfer_items_locally), together with the batches of the
        // other jobs that waited for the turn. Where that is refused, the batch is placed alone, and where that is
        // refused too, it takes the steps below, each on its own, which tell the item refused.
        std::vector<bool> placed(items.size());
        std::vector<BatchedItem> placed_items;
        if (own_parse && !receipts) {
            auto again = transfer_may_continue(core, job_id);
            auto may_place = co_await std::move(again);
            if (!may_place) co_return std::unexpected(std::move(may_place.error()));
            if (!*may_place) co_return false;
            // Others' batches join where removing sources costs the server well under placing them here, or does
            // not go by the message: a batch placed with later ones has its sources removed later too, which costs
            // more than it saves where the removal of each batch takes about as long as its placing.
            const auto board = placing_turn ? core.source_removal_board(source_account) : nullptr;
            const auto offers_from =
                board && (!removal_goes_by_message(*source) || board->removal_keeps_up()) ? board : nullptr;
            const auto placing_began = core.timers().clock().steady_now();
            TakenOffers joined(offers_from, offers_from ? offers_from->take_offers(
                                                              plan.target, kPlacedTogether - own_parse->messages.size())
                                                        : std::vector<std::shared_ptr<PlacingOffer>>{});
            if (!joined.offers().empty()) {
                std::vector<std::pair<LocalId, std::shared_ptr<store::ParsedLocalPlacements>>> parts{
                    {job_id, own_parse}};
                for (const auto& offer : joined.offers()) parts.emplace_back(offer->job_id, offer->parsed);
                auto place = store_step(core, [parts](store::Store& store) {
                    std::vector<store::LocalPlacementPart> each;
                    for (const auto& [id, parse] : parts) each.push_back(store::LocalPlacementPart{id, parse.get()});
                    return store::place_parsed_transfer_items_of_jobs_locally(store, each);
                });
                if (auto together = co_await std::move(place); together && together->size() == parts.size()) {
                    for (std::size_t k = 0; k < joined.offers().size(); ++k)
                        joined.settle(k, std::move((*together)[k + 1]));
                    receipts = std::move(together->front());
                }
            }
            if (!receipts) {
                auto place = store_step(core, [job_id, own_parse](store::Store& store) {
                    return store::place_parsed_transfer_items_locally(store, job_id, *own_parse);
                });
                if (auto alone = co_await std::move(place); alone) receipts = std::move(*alone);
            }
            if (board && receipts && joined.offers().empty())
                board->note_placing(core.timers().clock().steady_now() - placing_began, own_parse->messages.size());
        }
        own_parse.reset();
        if (receipts) marked = true;  // the placing set the job running
        if (receipts && receipts->size() == placeable.size()) {
            for (std::size_t k = 0; k < placeable.size(); ++k) {
                BatchedItem& item = items[placeable[k]];
                placed[placeable[k]] = true;
                item.entry.destination_digest = (*receipts)[k].digest;
                item.entry.destination = (*receipts)[k].remote;
                ++advanced;
                if (move) placed_items.push_back(std::move(item));
            }
        }
        // Staged in one transaction; where that is refused, each on its own, and a refused one stays pending for
        // the walk. A move's source body is not kept here: its local row goes once the copy is verified.
        std::vector<std::size_t> stageable;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!placed[i] && items[i].content.size() != 0 && items[i].content.size() <= size_limit)
                stageable.push_back(i);
        std::vector<bool> stage_done(items.size());
        if (!stageable.empty()) {
            auto mark = set_running();
            if (auto ran = co_await std::move(mark); !ran) co_return std::unexpected(std::move(ran.error()));
            std::vector<contracts::MessageBytes> contents;
            std::vector<std::uint32_t> seqs;
            for (std::size_t i : stageable) {
                contents.push_back(items[i].content);
                seqs.push_back(items[i].seq);
            }
            auto stage = store_step(core, [job_id, seqs, contents](store::Store& store) {
                std::vector<store::StagedSource> sources;
                for (std::size_t k = 0; k < seqs.size(); ++k)
                    sources.push_back(store::StagedSource{seqs[k], transfer_steps::bytes_of(contents[k])});
                return store::stage_transfer_items(store, job_id, sources);
            });
            if (auto done = co_await std::move(stage); done) {
                for (std::size_t i : stageable) stage_done[i] = true;
            } else {
                for (std::size_t i : stageable) {
                    auto one = store_step(core, [job_id, seq = items[i].seq, content = items[i].content](store::Store& store) {
                        return store::stage_transfer_item(store, job_id, seq, transfer_steps::bytes_of(content));
                    });
                    if (auto staged_one = co_await std::move(one); staged_one) stage_done[i] = true;
                }
            }
        }
        std::vector<BatchedItem> staged;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!stage_done[i]) continue;
            BatchedItem& item = items[i];
            if (from_server[i] && !move) {
                auto keep = transfer_steps::keep_source_body(core, item.entry.source.id, item.content);
                co_await std::move(keep);
            }
            item.entry.destination_digest = contracts::Fingerprint::of(item.content.bytes());
            staged.push_back(std::move(item));
            ++advanced;
        }

        // The imports of content an earlier run staged, in one call: such an import may have reached the
        // destination before the run ended, and a copy found there that no other item's receipt names (nor one this
        // call answers for another item) is taken for it instead of a second one. A call that fails as a whole
        // counts as the first one's attempt; those it left unanswered stay staged for the next batch.
        std::vector<BatchedItem> imported;
        // Those carried on count as advanced once a step of theirs is done (checked, or their source removed).
        std::set<std::uint32_t> carried;
        for (const auto* group : {&carried_imported, &carried_verified})
            for (const BatchedItem& item : *group) carried.insert(item.seq);
        if (!resumed.empty()) {
            auto again = transfer_may_continue(core, job_id);
            auto may_import = co_await std::move(again);
            if (!may_import) co_return std::unexpected(std::move(may_import.error()));
            if (!*may_import) co_return false;
            std::vector<std::string> claimed;
            for (const TransferJournalEntry& entry : *journal)
                if (entry.destination) claimed.push_back(entry.destination->remote_id);
            auto place = provider_step_on(core, turns, target_account,
                                          [destination, target = plan.target,
                                           requests = import_requests(resumed, claimed)](std::stop_token stop) {
                                              return destination->mail()->import_messages(target, requests, stop);
                                          });
            auto placed = co_await std::move(place);
            if (!placed) {
                guards.clear();
                if (std::holds_alternative<TransferStopped>(placed.error())) co_return false;
                auto settle = settle_failed_call(core, job_id, resumed.front().seq, std::move(placed.error()));
                auto after = co_await std::move(settle);
                if (!after || *after != AfterFailure::TryAgain) co_return went_on_after(after);
                continue;
            }
            const std::size_t answered = std::min(placed->size(), resumed.size());
            advanced += answered;
            std::vector<store::TransferReceiptStep> receipts;
            for (std::size_t i = 0; i < answered; ++i)
                receipts.push_back(store::TransferReceiptStep{resumed[i].seq, TransferItemStep::Staged,
                                                              TransferItemStep::Imported, (*placed)[i].remote()});
            auto recorded_receipts = record_all(receipts);
            if (auto recorded = co_await std::move(recorded_receipts); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
            for (std::size_t i = 0; i < answered; ++i) {
                BatchedItem& item = resumed[i];
                item.entry.destination = receipts[i].receipt;
                imported.push_back(std::move(item));
            }
            // Those not answered stay staged for the next batch; the fresh ones wait for it too, so that no copy
            // they make can be taken for an earlier one's.
            if (answered < resumed.size()) staged.clear();
        }

        // The imports of content staged just now, in one call: it was never placed before, so no copy at the
        // destination is its own. Those the call did not answer stay staged, for the next batch.
        if (!staged.empty()) {
            auto again = transfer_may_continue(core, job_id);
            auto may_import = co_await std::move(again);
            if (!may_import) co_return std::unexpected(std::move(may_import.error()));
            if (!*may_import) co_return false;
            auto place = provider_step_on(core, turns, target_account,
                                          [destination, target = plan.target,
                                           requests = import_requests(staged, std::nullopt)](std::stop_token stop) {
                                              return destination->mail()->import_messages(target, requests, stop);
                                          });
            auto placed = co_await std::move(place);
            if (!placed) {
                guards.clear();
                if (std::holds_alternative<TransferStopped>(placed.error())) co_return false;
                auto settle = settle_failed_call(core, job_id, staged.front().seq, std::move(placed.error()));
                auto after = co_await std::move(settle);
                if (!after || *after != AfterFailure::TryAgain) co_return went_on_after(after);
                continue;
            }
            const std::size_t answered = std::min(placed->size(), staged.size());
            std::vector<store::TransferReceiptStep> receipts;
            for (std::size_t i = 0; i < answered; ++i)
                receipts.push_back(store::TransferReceiptStep{staged[i].seq, TransferItemStep::Staged,
                                                              TransferItemStep::Imported, (*placed)[i].remote()});
            auto recorded_receipts = record_all(receipts);
            if (auto recorded = co_await std::move(recorded_receipts); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
            for (std::size_t i = 0; i < answered; ++i) {
                BatchedItem& item = staged[i];
                item.entry.destination = receipts[i].receipt;
                imported.push_back(std::move(item));
            }
        }

        // The verification: every copy listed and read back at once, each compared with its staged content.
        for (BatchedItem& item : carried_imported) imported.push_back(std::move(item));
        std::vector<BatchedItem> verified;
        std::vector<store::TransferReceiptStep> verified_steps;
        if (!imported.empty()) {
            std::vector<std::string> ids;
            std::vector<contracts::RemoteRef> receipts;
            for (const BatchedItem& item : imported) {
                ids.push_back(item.entry.destination->remote_id);
                receipts.push_back(*item.entry.destination);
            }
            auto list = provider_step_on(core, turns, target_account,
                                         [destination, target = plan.target, ids](std::stop_token stop) {
                                             return destination->mail()->fetch_summaries(target, ids, stop);
                                         });
            auto listed = co_await std::move(list);
            auto read_back = read_batch(core, turns, destination, target_account, receipts);
            auto contents = co_await std::move(read_back);
            if (!contents) co_return std::unexpected(std::move(contents.error()));
            std::map<std::string, contracts::MessageSummary> summaries;
            if (listed)
                for (auto& summary : *listed)
                    if (summary.remote.account_id == plan.target.account_id &&
                        summary.folder.account_id == plan.target.account_id &&
                        summary.folder.remote_id == plan.target.remote_id)
                        summaries.emplace(summary.remote.remote_id, std::move(summary));
            // The copies that read back as staged, for the store's check.
            struct CheckedCopy {
                std::size_t at = 0;  // in `imported`
                contracts::MessageBytes copy;
                contracts::Fingerprint fingerprint;
                contracts::MessageSummary listing;
                store::records::SearchDocument document;
            };
            std::vector<CheckedCopy> checked;
            for (std::size_t i = 0; i < imported.size(); ++i) {
                BatchedItem& item = imported[i];
                auto summary = summaries.find(ids[i]);
                if (summary == summaries.end() || !contents->contents[i]) continue;
                const contracts::MessageBytes copy = std::move(*contents->contents[i]);
                if (copy.size() > kTransferContentLimit || (!size_reported_loosely && copy.size() != summary->second.size))
                    continue;
                summary->second.size = copy.size();
                auto parse = transfer_steps::parse_transfer_message(
                    core, plan.target,
                    contracts::MessageMeta{summary->second.received_at, summary->second.flags, summary->second.keywords},
                    copy);
                auto parsed = co_await std::move(parse);
                if (!parsed || !copy_is_staged(*destination, item, copy, parsed->fingerprint)) continue;
                checked.push_back(CheckedCopy{i, copy, parsed->fingerprint, summary->second, std::move(parsed->document)});
            }
            // The copies entered together, the job's journal read once for all of them.
            auto verify = store_step(core, [job_id, &imported, &checked](store::Store& store) {
                std::vector<store::DestinationToVerify> copies;
                for (const CheckedCopy& c : checked)
                    copies.push_back(store::DestinationToVerify{
                        imported[c.at].seq,
                        store::FetchedDestination{transfer_steps::bytes_of(c.copy), c.fingerprint, c.listing},
                        c.document});
                return std::expected<std::vector<std::expected<LocalId, store::StoreError>>, store::StoreError>(
                    store::verify_transfer_destinations(store, job_id, copies));
            });
            auto entered = co_await std::move(verify);
            for (std::size_t k = 0; entered && k < checked.size() && k < entered->size(); ++k) {
                if (!(*entered)[k]) continue;
                BatchedItem& item = imported[checked[k].at];
                if (carried.contains(item.seq)) ++advanced;
                verified_steps.push_back(
                    store::TransferReceiptStep{item.seq, TransferItemStep::Imported, TransferItemStep::Verified, {}});
                if (!move) {
                    verified_steps.push_back(
                        store::TransferReceiptStep{item.seq, TransferItemStep::Verified, TransferItemStep::Done, {}});
                    continue;
                }
                verified.push_back(std::move(item));
            }
            auto recorded_steps = record_all(std::move(verified_steps));
            if (auto recorded = co_await std::move(recorded_steps); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
        }

        for (BatchedItem& item : placed_items) verified.push_back(std::move(item));
        for (BatchedItem& item : carried_verified) verified.push_back(std::move(item));
        // The sources of a move: removed only while each still holds the staged content, or is gone already.
        if (!verified.empty()) {
            std::vector<std::uint32_t> removed;
            // A merged removal may have recorded the removed sources' steps with those of the other jobs already.
            bool recorded_together = false;
            if (local_source) {
                auto again = transfer_may_continue(core, job_id);
                auto may_remove = co_await std::move(again);
                if (!may_remove) co_return std::unexpected(std::move(may_remove.error()));
                if (!*may_remove) co_return false;
                // Each source read again and compared with the staged content.
                std::vector<contracts::RemoteRef> sources;
                for (const BatchedItem& item : verified) sources.push_back(item.entry.source.remote);
                auto look = read_batch(core, turns, source, source_account, sources);
                auto read = co_await std::move(look);
                if (!read) co_return std::unexpected(std::move(read.error()));
                std::vector<std::uint32_t> removable_seqs;
                for (std::size_t i = 0; i < verified.size(); ++i) {
                    const auto& content = read->contents[i];
                    if (content && contracts::Fingerprint::of(content->bytes()) == *verified[i].entry.destination_digest)
                        removable_seqs.push_back(verified[i].seq);
                    else if (read->gone[i])
                        removed.push_back(verified[i].seq);
                }
                // Local Folders keep their messages in the store, which removes the batch's sources together; where
                // that is refused, each on its own, and one refused stays for the walk.
                if (!removable_seqs.empty()) {
                    auto remove = store_step(core, [job_id, removable_seqs](store::Store& store) {
                        return store::delete_transfer_sources(store, job_id, removable_seqs);
                    });
                    if (auto deleted = co_await std::move(remove); deleted) {
                        removed.insert(removed.end(), removable_seqs.begin(), removable_seqs.end());
                    } else {
                        for (std::uint32_t seq : removable_seqs) {
                            auto one = store_step(core, [job_id, seq](store::Store& store) {
                                return store::delete_transfer_source(store, job_id, seq);
                            });
                            if (auto deleted_one = co_await std::move(one); deleted_one) removed.push_back(seq);
                        }
                    }
                }
            } else {
                auto request = std::make_shared<SourceRemovalRequest>();
                request->job_id = job_id;
                for (const BatchedItem& item : verified) {
                    request->sources.push_back(item.entry.source.remote);
                    request->read_here.push_back(item.read_here);
                    request->digests.push_back(*item.entry.destination_digest);
                    request->seqs.push_back(item.seq);
                }
                if (checking_ahead.task) {
                    co_await checking_ahead.task.join();
                    request->checked_ahead = checking_ahead.answer->standing_of(request->seqs);
                }
                std::vector<bool> outcome;
                if (removal_beside_next) {
                    guards.clear();
                    placing_turn.reset();
                    downloading.reset();
                    // What was placed is not needed again: a source read again is compared with its digest.
                    for (BatchedItem& item : verified) item.content = {};
                    auto removal = removed_beside_next(core, source, source_account, request, turns);
                    auto answered = co_await std::move(removal);
                    if (!answered) co_return std::unexpected(std::move(answered.error()));
                    if (!*answered) co_return false;
                    outcome = std::move((*answered)->removed);
                    recorded_together = (*answered)->finished;
                } else {
                    auto again = transfer_may_continue(core, job_id);
                    auto may_remove = co_await std::move(again);
                    if (!may_remove) co_return std::unexpected(std::move(may_remove.error()));
                    if (!*may_remove) co_return false;
                    auto removal = remove_server_sources(core, turns, source, source_account, {request});
                    auto answered = co_await std::move(removal);
                    if (!answered) co_return std::unexpected(std::move(answered.error()));
                    outcome = std::move(answered->front());
                }
                for (std::size_t i = 0; i < verified.size() && i < outcome.size(); ++i)
                    if (outcome[i]) removed.push_back(verified[i].seq);
            }
            std::ranges::sort(removed);
            for (std::uint32_t seq : removed)
                if (carried.contains(seq)) ++advanced;
            if (recorded_together) removed.clear();
            // Their steps to done and the clean-up of their local rows in one write; where that is refused, a step at
            // a time, which tells the item refused.
            if (!removed.empty()) {
                auto finish = store_step(core, [job_id, removed](store::Store& store) {
                    return store::finish_removed_transfer_sources(store, job_id, removed);
                });
                if (auto finished = co_await std::move(finish); finished) removed.clear();
            }
            std::vector<store::TransferReceiptStep> deleted_steps;
            std::vector<store::TransferReceiptStep> done_steps;
            for (std::uint32_t seq : removed) {
                deleted_steps.push_back(
                    store::TransferReceiptStep{seq, TransferItemStep::Verified, TransferItemStep::SourceDeleted, {}});
                done_steps.push_back(
                    store::TransferReceiptStep{seq, TransferItemStep::SourceDeleted, TransferItemStep::Done, {}});
            }
            auto recorded_deleted = record_all(std::move(deleted_steps));
            if (auto recorded = co_await std::move(recorded_deleted); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
            auto clean = store_step(core, [job_id, removed](store::Store& store) {
                return store::cleanup_transfer_sources(store, job_id, removed);
            });
            if (auto cleaned = co_await std::move(clean); !cleaned) {
                for (std::uint32_t seq : removed) {
                    auto one = store_step(core, [job_id, seq](store::Store& store) {
                        return store::cleanup_transfer_source(store, job_id, seq);
                    });
                    if (auto cleaned_one = co_await std::move(one); !cleaned_one)
                        co_return std::unexpected(std::move(cleaned_one.error()));
                }
            }
            auto recorded_done = record_all(std::move(done_steps));
            if (auto recorded = co_await std::move(recorded_done); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
        }
        guards.clear();
        // A batch that moved no item a step is left to the walk, which retries and settles each.
        if (advanced == 0) co_return true;
    }
}

}  // namespace

std::expected<TransferPlan, ProviderError> parse_transfer_plan(const contracts::JsonValue& options) {
    auto plan = contracts::json::read_json_value<TransferPlan>(options);
    if (!plan) return std::unexpected(ProviderError(ProviderError::Protocol{texts::kInvalidTransferPlan}));
    return std::move(*plan);
}

rt::Awaitable<TransferResult<TransferJournalEntry>> load_journal_entry(Core core, LocalId job_id, std::uint32_t seq) {
    auto read = store_step(core, [job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
    auto journal = co_await std::move(read);
    if (!journal) co_return std::unexpected(std::move(journal.error()));
    if (seq >= journal->size()) co_return std::unexpected(TransferFailure(store::StoreError(store::store_error::NotFound{})));
    co_return std::move((*journal)[seq]);
}

rt::Awaitable<TransferResult<bool>> settle_from_journal(Core core, LocalId job_id) {
    auto read = store_step(core, [job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
    auto journal = co_await std::move(read);
    if (!journal) co_return std::unexpected(std::move(journal.error()));
    bool unfinished = false;
    for (std::uint32_t seq = 0; seq < journal->size(); ++seq) {
        const auto& entry = (*journal)[seq];
        if (settled(entry)) continue;
        if (entry.step != JournalStep::SourceDeleted) {
            unfinished = true;
            continue;
        }
        auto close = store_step(core, [job_id, seq](store::Store& store) -> std::expected<void, store::StoreError> {
            if (auto cleaned = store::cleanup_transfer_source(store, job_id, seq); !cleaned) return cleaned;
            return store::record_destination_receipt(store, job_id, seq, store::TransferItemStep::SourceDeleted,
                                                     store::TransferItemStep::Done, std::nullopt);
        });
        if (auto closed = co_await std::move(close); !closed) co_return std::unexpected(std::move(closed.error()));
    }
    auto job = co_await read_job_summary(core, job_id);
    if (!job) co_return std::unexpected(std::move(job.error()));
    switch (job->state) {
        case JobState::Cancelled: {
            auto settle = store_step(core, [job_id](store::Store& store) {
                return store::settle_cancelled_transfer(store, job_id);
            });
            if (auto done = co_await std::move(settle); !done) co_return std::unexpected(std::move(done.error()));
            co_return true;
        }
        case JobState::Paused:
        case JobState::Failed:
        case JobState::Done:
            co_return true;
        case JobState::Queued:
        case JobState::Running:
            break;
    }
    if (unfinished) co_return false;
    auto finish = store_step(core, [job_id](store::Store& store) { return store::finish_transfer_job(store, job_id); });
    if (auto done = co_await std::move(finish); !done) co_return std::unexpected(std::move(done.error()));
    co_return true;
}

rt::Awaitable<TransferResult<bool>> transfer_may_continue(Core core, LocalId job_id) {
    auto read = store_step(core, [job_id](store::Store& store) { return store::get_job_state(store, job_id); });
    auto state = co_await std::move(read);
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return co_await may_continue_in(core, job_id, *state);
}

rt::Awaitable<TransferResult<void>> run_mail_transfer(Core core, LocalId job_id,
                                                      std::shared_ptr<contracts::AccountProvider> source,
                                                      std::shared_ptr<contracts::AccountProvider> destination,
                                                      AccountTurns* turns) {
    auto settle = settle_from_journal(core, job_id);
    auto finished = co_await std::move(settle);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    if (*finished) co_return TransferResult<void>{};
    // The job without its options, and its plan as the store parsed it when it was stored (or last read it), where
    // the job's record parsed the plan's whole text (about 110 KB for 256 messages) into a tree before every run;
    // both in one visit to the store, and the job's state looked at as read there.
    struct JobAndPlan {
        contracts::Job job;
        std::expected<store::StoredTransferPlan, store::StoreError> plan;
    };
    auto read_job = store_step(core, [job_id](store::Store& store) -> std::expected<JobAndPlan, store::StoreError> {
        auto job = store::get_job_summary(store, job_id);
        if (!job) return std::unexpected(std::move(job.error()));
        if (job->kind != JobKind::CopyMessages && job->kind != JobKind::MoveMessages)
            return JobAndPlan{std::move(*job), std::unexpected(store::StoreError(store::store_error::NotFound{}))};
        return JobAndPlan{std::move(*job), store::read_stored_transfer_plan(store, job_id)};
    });
    auto job_and_plan = co_await std::move(read_job);
    if (!job_and_plan) co_return std::unexpected(std::move(job_and_plan.error()));
    const contracts::Job* job = &job_and_plan->job;
    if (job->kind != JobKind::CopyMessages && job->kind != JobKind::MoveMessages)
        co_return std::unexpected(protocol_failure(texts::kNotAMessageTransfer));
    auto& stored = job_and_plan->plan;
    if (!stored) {
        const store::StoreError& error = stored.error();
        if (error.kind() == store::StoreErrorKind::Json || error.kind() == store::StoreErrorKind::Invalid)
            co_return std::unexpected(protocol_failure(texts::kInvalidTransferPlan));
        co_return std::unexpected(TransferFailure(std::move(stored.error())));
    }
    const TransferPlan plan{stored->version, std::move(stored->target), std::move(stored->sources), stored->part};
    {
        auto check = may_continue_in(core, job_id, job->state);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return TransferResult<void>{};
    }
    const bool move = job->kind == JobKind::MoveMessages;
    auto refusals = destination_size_limit(core, *job, source, destination, move, turns);
    auto size_limit = co_await std::move(refusals);
    if (!size_limit) co_return std::unexpected(std::move(size_limit.error()));
    const std::vector<LocalId> accounts = job_accounts(*job);

    // The job is set running before its first step writes anything else: by the server's placements themselves
    // with their first call's begin (a write less before the first request), by a write of its own otherwise.
    bool marked = false;
    if (placed_on_server(*job, *source)) {
        auto moving = run_server_moves(core, job_id, plan, source, accounts, move, job->created_at, marked);
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        if (*moved == ServerMoves::Stop) co_return TransferResult<void>{};
        if (*moved == ServerMoves::Finished) co_return TransferResult<void>{};
    }
    if (steps_in_batches(*job)) {
        auto batches =
            run_batched_steps(core, job_id, plan, source, destination, accounts, move, *size_limit, turns, marked);
        auto went_on = co_await std::move(batches);
        if (!went_on) co_return std::unexpected(std::move(went_on.error()));
        if (!*went_on) co_return TransferResult<void>{};
    }
    if (!marked) {
        auto mark = mark_running(core, job_id);
        if (auto ran = co_await std::move(mark); !ran) co_return std::unexpected(std::move(ran.error()));
    }

    // An item settled stays settled while the job runs: those the journal shows settled now are passed over
    // without reading the whole journal again for each (after the server's moves, that is every item).
    auto read_settled = store_step(core, [job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
    auto settled_before = co_await std::move(read_settled);
    if (!settled_before) co_return std::unexpected(std::move(settled_before.error()));
    // A run that handed its permits on while its sources were removed takes them again for any item left.
    if (!std::ranges::all_of(*settled_before, settled)) co_await regain_permits(core, turns);
    for (std::uint32_t seq = 0; seq < plan.sources.size();) {
        if (seq < settled_before->size() && settled((*settled_before)[seq])) {
            ++seq;
            continue;
        }
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return TransferResult<void>{};
        auto load = load_journal_entry(core, job_id, seq);
        auto entry = co_await std::move(load);
        if (!entry) co_return std::unexpected(std::move(entry.error()));
        if (settled(*entry)) {
            ++seq;
            continue;
        }
        if (entry->source.size > *size_limit &&
            (entry->step == JournalStep::Pending || entry->step == JournalStep::Staged)) {
            auto skip = store_step(core, [job_id, seq, step = item_step(entry->step)](store::Store& store) {
                return store::settle_transfer_item(store, job_id, seq, step, texts::kTransferTooLarge, true);
            });
            if (auto skipped = co_await std::move(skip); !skipped) co_return std::unexpected(std::move(skipped.error()));
            ++seq;
            continue;
        }

        auto lock = locked_while_running(core, job_id, accounts);
        auto locked = co_await std::move(lock);
        if (!locked) co_return std::unexpected(std::move(locked.error()));
        if (std::holds_alternative<TryLater>(*locked)) continue;
        const bool may_locked = std::holds_alternative<AccountGuards>(*locked);
        if (!may_locked) co_return TransferResult<void>{};
        auto& guards = std::get<AccountGuards>(*locked);
        const TurnsLocked item_locks(turns, guards, accounts);
        auto count = store_step(core, [job_id, seq](store::Store& store) {
            return store::count_transfer_item_attempt(store, job_id, seq);
        });
        auto attempts = co_await std::move(count);
        if (!attempts) co_return std::unexpected(std::move(attempts.error()));

        auto transfer =
            transfer_one_message(core, plan, source, destination, job_id, move, seq, std::move(*entry), turns);
        auto outcome = co_await std::move(transfer);
        guards.clear();

        auto after = transfer_may_continue(core, job_id);
        auto may_after = co_await std::move(after);
        if (!may_after) co_return std::unexpected(std::move(may_after.error()));
        if (!*may_after) co_return TransferResult<void>{};
        if (outcome) {
            ++seq;
            continue;
        }

        auto settle_failure = settle_failed_item(core, job_id, seq, *attempts, std::move(outcome.error()));
        auto after_failure = co_await std::move(settle_failure);
        if (!after_failure) co_return std::unexpected(std::move(after_failure.error()));
        if (*after_failure == AfterFailure::Stop) co_return TransferResult<void>{};
        if (*after_failure == AfterFailure::NextItem) ++seq;
    }
    auto finish = store_step(core, [job_id](store::Store& store) { return store::finish_transfer_job(store, job_id); });
    co_return co_await std::move(finish);
}

contracts::Text transfer_error_text(const TransferFailure& failure) {
    if (const auto* provider = std::get_if<ProviderError>(&failure)) {
        const auto& value = provider->variant();
        if (std::holds_alternative<ProviderError::Auth>(value)) return texts::kTransferAuthRequired;
        if (std::holds_alternative<ProviderError::Network>(value) || std::holds_alternative<ProviderError::Throttled>(value))
            return texts::kTransferAccountUnavailable;
        if (std::holds_alternative<ProviderError::NotFound>(value)) return texts::kTransferItemNotFound;
        if (std::holds_alternative<ProviderError::Conflict>(value)) return texts::kTransferChanged;
        if (std::holds_alternative<ProviderError::TooLarge>(value)) return texts::kTransferTooLarge;
        if (const auto* protocol = std::get_if<ProviderError::Protocol>(&value)) {
            if (protocol->detail.id() == texts::kDestinationSizeMismatch.id()) return texts::kTransferIncompleteDestination;
            if (protocol->detail.id() == texts::kDestinationFingerprintMismatch.id()) return texts::kTransferCopyDiffers;
        }
        return texts::kTransferNotVerified;
    }
    if (const auto* stored = std::get_if<store::StoreError>(&failure))
        if (stored->kind() == store::StoreErrorKind::Conflict) return texts::kTransferChanged;
    return texts::kTransferNotVerified;
}

contracts::CoreError transfer_failure_to_core(const TransferFailure& failure) {
    if (const auto* provider = std::get_if<ProviderError>(&failure)) return contracts::core_error_from_provider(*provider);
    if (const auto* stored = std::get_if<store::StoreError>(&failure)) return storage_error_to_core(*stored);
    return contracts::protocol_core_error(texts::kTransferWorkerStopped);
}

// The allowance covers a clock of this machine ahead of the server's, and the server's dates kept to the second.
contracts::DateTime made_since_queued(contracts::DateTime queued_at) {
    return contracts::DateTime::from_unix(queued_at.unix_seconds() - kServerClockAllowance.count());
}

bool moves_begin_at_write(contracts::AccountProvider& source) {
    return placing_kind(source.account_kind()) && source.mail() != nullptr && !source.mail()->marks_moves();
}

}  // namespace quillpost::core
