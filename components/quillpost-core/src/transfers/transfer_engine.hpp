#pragma once
// The mail transfer engine: the run of one copy or move job item by item, and the verified transfer of one
// message (stage, import, verify, remove the source). Everything a restart needs is in the job row, its plan and
// its journal (job_items); the engine keeps nothing between calls.

#include <cstdint>
#include <optional>
#include <expected>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/jobs/transfer_journal.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::core {

// The plan of a copy or move as the engine reads it: the destination folder and one source per message, and the
// job's place among the jobs of one action of the user's (for the Jobs window; the engine runs each job alone).
struct TransferPlan {
    std::uint8_t version = 0;
    contracts::RemoteRef target;
    std::vector<contracts::TransferSource> sources;
    std::optional<std::uint32_t> part;
};
QUILLPOST_RECORD(TransferPlan, (version, target, sources, part))

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::TransferPlan> {
    static constexpr bool refuses_unknown_keys = true;
};

namespace quillpost::core {

// A blocking step of the engine that could not complete.
struct TransferStopped {};
using TransferFailure = std::variant<store::StoreError, contracts::ProviderError, TransferStopped>;
template <class T>
using TransferResult = std::expected<T, TransferFailure>;

// The largest content the engine reads: a source, a staged copy read back, a destination copy.
inline constexpr std::uint64_t kTransferContentLimit = 104'857'600;

// The plan in a job's options, or nothing when any part of it does not read.
[[nodiscard]] std::expected<TransferPlan, contracts::ProviderError> parse_transfer_plan(
    const contracts::JsonValue& options);

// Settles what the journal allows (an item whose source is gone is closed; a cancelled job settled, a job with
// nothing left finished); true when nothing is left to run.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<bool>> settle_from_journal(Core core,
                                                                                      contracts::LocalId job_id);
// True while the job is queued or running; a cancelled job is settled first.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<bool>> transfer_may_continue(Core core,
                                                                                        contracts::LocalId job_id);
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<store::TransferJournalEntry>> load_journal_entry(
    Core core, contracts::LocalId job_id, std::uint32_t seq);

// What a run of a transfer holds of its accounts: each one's transfer permit (taken by the supervision) and, while
// an item or a batch is under way, each one's outbound lock. Between server calls the run holds all of them; during
// a call on one account's server it holds that account's alone (provider_step_on), so that a slow or silent server
// holds up only the work that needs its own account, never the other account's transfers or its sync.
struct AccountTurns {
    std::vector<contracts::LocalId> permit_accounts;  // ascending, as Core::transfer_permit_accounts answers them
    std::vector<contracts::runtime::SemaphorePermit> permits;  // in that order
    std::vector<contracts::LocalId> lock_accounts;    // the job's accounts, ascending
    std::vector<store::OutboundGuard>* guards = nullptr;  // the outbound locks of the item or batch under way
};

// Gives up what `turns` holds of accounts other than `account`; true when it gave up anything.
bool hold_only(AccountTurns& turns, contracts::LocalId account);
// Takes everything again after a call: first the permits, where any was given up (Core::acquire_transfer_permits, no
// permit or lock held while waiting for one, so that two runs never wait for each other), then the outbound locks,
// waiting while another holder has one.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<void>> take_turns_again(Core core, AccountTurns& turns);

// Walks the job's items one at a time under both accounts' outbound locks, retrying network failures, pausing the
// job for account problems and settling other failures on the item. A move or copy within one IMAP account is
// the server's: its pending items go in one call, each recorded once the destination lists it.
// `turns`, where given, are the permits the run holds, given up around each call on one of the two accounts.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<void>> run_mail_transfer(
    Core core, contracts::LocalId job_id, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination, AccountTurns* turns = nullptr);

// Carries one item from its recorded step as far as it can go; success also when the job may not continue.
[[nodiscard]] contracts::runtime::Awaitable<TransferResult<void>> transfer_one_message(
    Core core, TransferPlan plan, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination, contracts::LocalId job_id, bool move, std::uint32_t seq,
    store::TransferJournalEntry entry, AccountTurns* turns = nullptr);

// Whether a move within the account goes to its server begun by the jobs' own write (store::create_begun_server_moves):
// the server places the messages itself and keeps no mark of the target for a move.
[[nodiscard]] bool moves_begin_at_write(contracts::AccountProvider& source);
// Whatever a job's attempts made at the server was made after the job was queued, less an allowance for the clocks.
[[nodiscard]] contracts::DateTime made_since_queued(contracts::DateTime queued_at);
// The jobs of one action stored begun, kept for the first of their runs to take the locks: that run sends them in one
// call as their write left them, with nothing written between. Known to this process alone: after a quit or a crash
// each run finds its job begun and looks for its messages at the server before asking again.
// `ahead`: the action's call, where the jobs' write sent it before their commit (send_begun_moves_ahead).
void keep_begun_moves(const Core& core, const std::vector<contracts::Job>& jobs,
                      std::shared_ptr<MoveCallAhead> ahead = nullptr);
// Whether the job is one of such an action's, its call not yet taken up.
[[nodiscard]] bool awaits_begun_moves(const Core& core, contracts::LocalId job_id);

// The user's text for a failure, as an item's last error or a paused job's error.
[[nodiscard]] contracts::Text transfer_error_text(const TransferFailure& failure);
// The failure as the job's error.
[[nodiscard]] contracts::CoreError transfer_failure_to_core(const TransferFailure& failure);

}  // namespace quillpost::core
