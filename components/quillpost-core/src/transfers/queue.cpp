// Queueing a copy or move of messages as background jobs: in one visit to the store the selection, the folder rights
// and the accounts' kinds and capabilities are checked, then the store writes every job of the selection (of up to 256 messages
// each), their plans and their items in one transaction; the accounts are woken and the jobs' workers started.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "core/selection_reads.hpp"
#include "core/store_results.hpp"
#include "transfers/begun_moves.hpp"
#include "transfers/queue.hpp"
#include "transfers/transfer_engine.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::LocalId;

namespace {

[[nodiscard]] std::expected<void, CoreError> check_transfer_account(const std::vector<contracts::Account>& accounts,
                                                                    LocalId id, bool destination, LocalId source_id) {
    const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
    if (found == accounts.end()) return std::unexpected(not_found_core_error());
    if (found->kind == AccountKind::CalDav || found->kind == AccountKind::Pop3 || !found->capabilities.mail)
        return std::unexpected(unsupported_core_error(texts::kNoMailTransfer));
    if (!destination) return {};
    const auto& capabilities = found->capabilities;
    // Graph takes no imports: inside one Microsoft 365 mailbox a move or copy is Graph's own instead.
    const bool graph_placement =
        found->kind == AccountKind::MicrosoftGraph && id == source_id && capabilities.move_within_account;
    if (!capabilities.mail_import && !graph_placement)
        return std::unexpected(unsupported_core_error(texts::kNoMailTransfer));
    return {};
}

std::optional<AccountKind> account_kind_of(const std::vector<contracts::Account>& accounts, LocalId id) {
    const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
    if (found == accounts.end()) return std::nullopt;
    return found->kind;
}

// The provider of `account` where a move within it is stored begun: its server places the messages itself with no
// mark of the target to take first, and its session is live now (a job that waits for one is begun as any other).
std::shared_ptr<contracts::AccountProvider> begun_at_write(const Core& core, LocalId account) {
    auto provider = job_provider_for_account(core, account);
    if (!provider || !*provider || !moves_begin_at_write(**provider)) return nullptr;
    return std::move(*provider);
}

// A move stored begun whose call its write sent ahead: the account it went to, for a look at its server where the
// write then failed.
struct SentAhead {
    std::optional<LocalId> account;
};

// What the action is checked by, read in one statement over the selection and one visit to a reader: the selection
// without what an earlier action already takes away, the target, each message's place and the accounts.
[[nodiscard]] std::expected<TransferReading, CoreError> read_transfer(store::Store& store,
                                                                     const std::vector<LocalId>& ids,
                                                                     LocalId target_id) {
    return to_core(store::read_with(store, [&](sqlite3& db) -> std::expected<TransferReading, store::StoreError> {
        auto kept = store::read_kept_message_places_on(db, ids);
        if (!kept) return std::unexpected(std::move(kept.error()));
        auto target = store::get_folder_record_on(db, target_id);
        if (!target) return std::unexpected(std::move(target.error()));
        auto places = selection_places_on(db, std::move(kept->places));
        if (!places) return std::unexpected(std::move(places.error()));
        auto accounts = store::list_account_records_on(db);
        if (!accounts) return std::unexpected(std::move(accounts.error()));
        return TransferReading{std::move(kept->ids), std::move(*target), std::move(*places), std::move(*accounts)};
    }));
}

[[nodiscard]] std::expected<std::vector<contracts::Job>, CoreError> check_and_create_transfers(
    const Core& core, store::Store& store, const TransferReading& reading, LocalId target_id, bool move,
    const MoveOrigin& origin, SentAhead& sent) {
    const std::vector<contracts::Account>& accounts = reading.accounts;
    const std::vector<LocalId>& ids = reading.ids;
    const contracts::Folder& target = reading.target;
    const SelectionPlaces& places = reading.places;
    if (target.is_virtual || !target.can_add_items) return std::unexpected(permission_denied_core_error());
    const LocalId source_account = places.messages.front().first;
    if (move) {
        for (const auto& [id, folder] : places.folders)
            if (!folder.can_remove_items) return std::unexpected(permission_denied_core_error());
    }
    if (auto checked = check_transfer_account(accounts, source_account, false, source_account); !checked)
        return std::unexpected(std::move(checked.error()));
    if (auto checked = check_transfer_account(accounts, target.account_id, true, source_account); !checked)
        return std::unexpected(std::move(checked.error()));
    // Into Local Folders from a server, the first batch's flush would wait for whatever other programs left
    // unwritten on the store's file system: the writing back starts now, while the jobs are stored and the first
    // contents downloaded.
    if (account_kind_of(accounts, target.account_id) == AccountKind::Local &&
        account_kind_of(accounts, source_account) != AccountKind::Local)
        store::start_blob_file_system_flush(store);
    auto provider = move && target.account_id == source_account ? begun_at_write(core, source_account) : nullptr;
    if (provider) {
        // With the account's lock free, the call goes to the server as soon as the write has checked the move, and
        // runs beside the rest of the write (the jobs' rows, the hold on their messages, the commit and its flush).
        // A write that then fails stores nothing, and the account's folders are read again from its server.
        std::shared_ptr<MoveCallAhead> ahead;
        auto guard = store::lock_account_outbound(core.store(), source_account);
        // A round reading the server holds the lock: told of a change of the user's being written, it gives way, and
        // the lock is tried again once the write has looked at the messages (the word is withdrawn as the write ends).
        std::shared_ptr<void> announced;
        if (!guard) announced = core.account_sync().announce_flag_change(source_account);
        std::map<LocalId, contracts::RemoteRef> folders;
        for (const auto& [id, folder] : places.folders) folders.emplace(id, folder.remote);
        const store::BegunMovesAhead send = [&](std::span<const store::BegunMovePart> parts,
                                                contracts::DateTime queued_at) {
            if (!guard) guard = store::lock_account_outbound(core.store(), source_account);
            if (!guard) return;
            // A message of a unified folder leaves the folder of its role, which the selection's own may not be.
            for (const auto& part : parts)
                for (const auto& source : part.sources)
                    if (!folders.contains(source.folder_id))
                        if (auto record = store::get_folder_record(store, source.folder_id))
                            folders.emplace(source.folder_id, record->remote);
            ahead = send_begun_moves_ahead(core, provider, std::move(*guard), parts, queued_at, folders, target.remote);
            if (ahead) sent.account = source_account;
        };
        auto begun = to_core(store::create_begun_server_moves(store, ids, target_id, origin, send));
        if (!begun) return std::unexpected(std::move(begun.error()));
        // Kept before any of the jobs' workers starts, which follows this step.
        keep_begun_moves(core, *begun, std::move(ahead));
        return begun;
    }
    return to_core(store::create_message_transfers(store, ids, target_id, move, origin));
}

}  // namespace

rt::Awaitable<std::expected<std::vector<contracts::Job>, CoreError>> queue_mail_transfers_unless(
    const Core& core, std::vector<LocalId> message_ids, LocalId target_folder, bool move, MoveOrigin origin,
    MoveDoneHere here) {
    if (message_ids.empty() || message_ids.size() > kMaxSelectionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
    auto sent = std::make_shared<SentAhead>();
    auto work = [core, ids = std::move(message_ids), target_folder, move, origin = std::move(origin),
                 here = std::move(here), sent](store::Store& store) -> std::expected<std::vector<contracts::Job>, CoreError> {
        // What an earlier action already takes away (the window's selection may be older than it) is left to it.
        auto reading = read_transfer(store, ids, target_folder);
        if (!reading) return std::unexpected(std::move(reading.error()));
        if (reading->ids.empty()) return std::unexpected(contracts::protocol_core_error(contracts::kWholeSelectionSize));
        if (here) {
            auto done = here(store, *reading);
            if (!done) return std::unexpected(std::move(done.error()));
            if (*done) return std::vector<contracts::Job>();
        }
        return check_and_create_transfers(core, store, *reading, target_folder, move, origin, *sent);
    };
    auto task = core.run_storage(std::move(work));
    auto jobs = co_await std::move(task);
    if (!jobs) {
        if (sent->account) (void)co_await request_account_sync(core, *sent->account);
        co_return std::unexpected(std::move(jobs.error()));
    }
    if (jobs->empty()) co_return std::move(*jobs);
    // The jobs are queued and their workers run whether or not a wake-up succeeds: a worker waits for live
    // sessions. Every job of the action has the same two accounts: they are woken once.
    auto wake = request_sync_for_job_accounts(core, jobs->front());
    co_await std::move(wake);
    for (const auto& job : *jobs) core.ensure_job_worker(job.id);
    co_return std::move(*jobs);
}

rt::Awaitable<std::expected<std::vector<contracts::Job>, CoreError>> queue_mail_transfers(
    const Core& core, std::vector<LocalId> message_ids, LocalId target_folder, bool move, MoveOrigin origin) {
    auto queued = queue_mail_transfers_unless(core, std::move(message_ids), target_folder, move, std::move(origin),
                                              MoveDoneHere());
    co_return co_await std::move(queued);
}

rt::Awaitable<std::expected<contracts::Job, CoreError>> queue_mail_transfer(const Core& core,
                                                                            std::vector<LocalId> message_ids,
                                                                            LocalId target_folder, bool move) {
    if (message_ids.empty() || message_ids.size() > kMaxActionMessages)
        co_return std::unexpected(contracts::protocol_core_error(contracts::kMessageBatchSize));
    auto jobs = co_await queue_mail_transfers(core, std::move(message_ids), target_folder, move);
    if (!jobs) co_return std::unexpected(std::move(jobs.error()));
    co_return std::move(jobs->front());
}

}  // namespace quillpost::core
