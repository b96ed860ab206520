#include "quillpost/store/mail/message_flags.hpp"
#include "mail/message_flag_writes.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "accounts/removal_guards.hpp"
#include "lookups/accounts.hpp"
#include "mail/totals_mover.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/texts.hpp"
#include "records/draft_payloads.hpp"
#include "row_mapping.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "outbound/flag_change_keys.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "raised_page_cache.hpp"
#include "records/local_ops.hpp"
#include "sql_failure.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store {
namespace {

using contracts::Flags;
using contracts::LocalId;

// The stored values of the seven flags, in the order of Flags' members.
using FlagValues = std::array<std::int64_t, 7>;

struct FlagRow {
    std::int64_t id = 0;
    bool held = false;  // in a transfer or waiting for its purge
    std::int64_t account_id = 0;
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
    Flags flags;
    std::string kind;
    bool managed = false;
    // What the totals group the message by, as stored.
    std::int64_t folder_id = 0;
    FlagValues values{};
    std::int64_t has_attachments = 0;
    std::int64_t body_cached = 0;
    std::int64_t size = 0;
    bool hidden = false;  // waiting for its purge, or a discarded draft: outside the folders' totals
};

// A row of the messages' read in `read_flag_rows`.
[[nodiscard]] std::expected<FlagRow, SqlError> map_flag_row(const Row& r) {
    FlagRow row;
    auto id = r.get<std::int64_t>(0);
    auto held = r.get<bool>(1);
    auto account = r.get<std::int64_t>(2);
    auto remote_id = r.get<std::optional<std::string>>(3);
    auto remote_rev = r.get<std::optional<std::string>>(4);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!held) return std::unexpected(std::move(held.error()));
    if (!account) return std::unexpected(std::move(account.error()));
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    bool* const flags[] = {&row.flags.seen,  &row.flags.flagged, &row.flags.answered, &row.flags.forwarded,
                           &row.flags.draft, &row.flags.deleted, &row.flags.junk};
    for (int i = 0; i < 7; ++i) {
        auto flag = r.get<std::int64_t>(5 + i);
        if (!flag) return std::unexpected(std::move(flag.error()));
        row.values[static_cast<std::size_t>(i)] = *flag;
        *flags[i] = *flag != 0;
    }
    auto kind = r.get<std::string>(12);
    auto managed = r.get<bool>(13);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (!managed) return std::unexpected(std::move(managed.error()));
    std::int64_t* const grouped[] = {&row.folder_id, &row.has_attachments, &row.body_cached, &row.size};
    for (int i = 0; i < 4; ++i) {
        auto value = r.get<std::int64_t>(14 + i);
        if (!value) return std::unexpected(std::move(value.error()));
        *grouped[i] = *value;
    }
    auto hidden = r.get<bool>(18);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    row.hidden = *hidden;
    row.id = *id;
    row.held = *held;
    row.account_id = *account;
    row.remote_id = std::move(*remote_id);
    row.remote_rev = std::move(*remote_rev);
    row.kind = std::move(*kind);
    row.managed = *managed;
    return row;
}

// The messages of `ids` (ascending, without repeats) in that order, read in one statement, where a statement or two
// a message cost more than the change they were read for; NotFound when any is missing. The ids are looked up in the
// order of the set built from them, which is the order asked for, where a join on the list sorted every row it read
// once more. Only a sidecar that names a draft at all is parsed to tell a managed draft, as parsing every
// message's took a third of the read.
[[nodiscard]] std::expected<std::vector<FlagRow>, StoreError> read_flag_rows(sqlite3& db, std::span<const LocalId> ids) {
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (LocalId id : ids) values.push_back(id.value());
    auto rows = query_rows(
        db,
        "SELECT m.id,m.in_flight_job_id IS NOT NULL OR m.pending_purge IS NOT NULL,m.account_id,m.remote_id,"
        "m.remote_rev,m.seen,m.flagged,m.answered,m.forwarded,m.draft,m.deleted,m.junk,a.kind,"
        "CASE WHEN instr(m.sidecar_json,'\"draft\"') THEN json_type(m.sidecar_json,'$.draft') IS NOT NULL ELSE 0 END "
        "AS managed,m.folder_id,m.has_attachments,m.body_cached,"
        "coalesce(m.size,0),m.pending_purge IS NOT NULL OR m.discarded<>0 FROM messages m CROSS JOIN accounts a ON "
        "a.id=m.account_id WHERE m.id IN (SELECT value FROM json_each(?1)) ORDER BY m.id",
        {contracts::json::write_json(values)}, map_flag_row);
    if (!rows) return sql_failure(std::move(rows.error()));
    if (rows->size() != ids.size()) return std::unexpected(StoreError(store_error::NotFound{}));
    return std::move(*rows);
}

// The unread counts of the messages whose read state moved (the JSON array ?1 of their ids), by ?2 each, all in one
// direction: in each message's own folder (unless the virtual outbox shows it instead) and in every folder that
// files it, each folder once a message, never below 0, and not at all for a message waiting for purge or a
// discarded draft. One statement for the whole change, where one a message cost as much as the change itself.
const std::string& unread_update() {
    static const std::string sql =
        "WITH ids(id) AS (SELECT value FROM json_each(?1)), pairs(message_id,folder_id) AS ("
        "SELECT messages.id,messages.folder_id FROM messages JOIN ids ON ids.id=messages.id WHERE " +
        std::string(kNotQueuedInOutboxCondition) +
        " AND messages.pending_purge IS NULL AND messages.discarded=0 "
        "UNION SELECT mf.message_id,mf.folder_id FROM message_folders mf JOIN ids ON ids.id=mf.message_id JOIN "
        "messages ON messages.id=mf.message_id WHERE messages.pending_purge IS NULL AND messages.discarded=0), "
        "moved(folder_id,n) AS (SELECT folder_id,count(*) FROM pairs GROUP BY folder_id) "
        "UPDATE folders SET unread_count=MAX(0,unread_count+?2*(SELECT n FROM moved WHERE moved.folder_id=folders.id)) "
        "WHERE account_id=?3 AND id IN (SELECT folder_id FROM moved)";
    return sql;
}

// The statement that sets what `patch` names on the messages of the JSON array ?1, and only that: a column left out
// of it costs no write of the indexes that hold it ("Mark all as read" touches no index of the flagged state).
std::string flag_update(const contracts::FlagsPatch& patch) {
    std::string sql = "UPDATE messages SET ";
    const std::pair<const std::optional<bool>*, const char*> columns[] = {
        {&patch.seen, "seen"},   {&patch.flagged, "flagged"}, {&patch.answered, "answered"},
        {&patch.forwarded, "forwarded"}, {&patch.draft, "draft"},   {&patch.deleted, "deleted"},
        {&patch.junk, "junk"}};
    bool first = true;
    for (const auto& [value, column] : columns) {
        if (!*value) continue;
        if (!first) sql += ',';
        first = false;
        sql += std::string(column) + (**value ? "=1" : "=0");
    }
    return sql + " WHERE id IN (SELECT value FROM json_each(?1))";
}

// The stored values of a message's flags once `patch` is set on it, as the statement of flag_update writes them.
FlagValues patched_values(const contracts::FlagsPatch& patch, FlagValues values) {
    const std::optional<bool>* const named[] = {&patch.seen,  &patch.flagged, &patch.answered, &patch.forwarded,
                                                &patch.draft, &patch.deleted, &patch.junk};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (*named[i]) values[i] = **named[i] ? 1 : 0;
    }
    return values;
}

// How a change moves the totals kept by groups of messages: each changed message leaves the group of its stored
// values for the group of its new ones. Counted here from the rows the change has read already, where two statements
// read every changed message again, before and after the change, to group them.
class FlagTotals {
  public:
    // The accounts' totals hold the read state alone of the flags: only a change of it moves them.
    explicit FlagTotals(bool accounts) : accounts_(accounts) {}

    void add(const FlagRow& row, const FlagValues& after) {
        move(row, row.values, -1);
        move(row, after, 1);
    }

    // Sets the flags the patch names on the messages of `ids` in one statement, and moves the totals with it.
    [[nodiscard]] std::expected<void, StoreError> update_flags(sqlite3& db, const std::string& ids,
                                                               const contracts::FlagsPatch& patch) const {
        return mover_.move_around(db, [&]() -> std::expected<void, StoreError> {
            auto flagged = run_statement(db, flag_update(patch), {ids});
            if (!flagged) return sql_failure(std::move(flagged.error()));
            return {};
        });
    }

  private:
    void move(const FlagRow& row, const FlagValues& values, std::int64_t step) {
        // values: seen, flagged, answered, forwarded, draft, deleted, junk.
        if (!row.hidden) {
            const std::int64_t set_aside = values[5] != 0 || values[6] != 0 || values[4] != 0 ? 1 : 0;
            mover_.move_folder(row.folder_id, row.account_id, values[0], values[1], row.has_attachments, set_aside,
                               step, row.body_cached != 0 ? step : 0);
        }
        if (!accounts_) return;
        mover_.move_account(row.account_id, row.hidden ? 1 : 0, row.body_cached, values[0], step, step * row.size);
    }

    bool accounts_ = false;
    TotalsMover mover_;
};

// A change of many messages is written with about a kilobyte of page cache a message, up to 64 MB: the engine's
// default holds about 4,000 of the messages' rows and none of the entries of their indexes, so that the change let go
// of the pages its read had just brought in and read them again for its write. Fewer fit the cache as it is.
constexpr std::size_t kRaisedCacheFrom = 2'000;  // messages

std::optional<RaisedPageCache> flag_change_page_cache(sqlite3& db, std::size_t messages) {
    if (messages < kRaisedCacheFrom) return std::nullopt;
    return std::optional<RaisedPageCache>(std::in_place, db,
                                          static_cast<std::int64_t>(std::min<std::size_t>(messages, 65'536)));
}

// An account's part of a change as the runs it is stored in, of the size one queued change names: the server
// messages' runs first, then the drafts'.
std::vector<records::FlagPayload> flag_runs(const records::FlagPayload& payload) {
    std::vector<records::FlagPayload> runs;
    const auto add_runs = [&runs](const auto& items, const auto& make) {
        for (std::size_t at = 0; at < items.size(); at += records::kMaxFlagOpTargets) {
            const auto first = items.begin() + static_cast<std::ptrdiff_t>(at);
            const auto size = std::min(items.size() - at, records::kMaxFlagOpTargets);
            runs.push_back(make(first, first + static_cast<std::ptrdiff_t>(size)));
        }
    };
    add_runs(payload.messages, [&](auto first, auto last) {
        return records::FlagPayload{1, {first, last}, {}, payload.patch};
    });
    add_runs(payload.drafts, [&](auto first, auto last) {
        return records::FlagPayload{2, {}, {first, last}, payload.patch};
    });
    return runs;
}

}  // namespace

std::expected<std::vector<LocalId>, StoreError> write_message_flags(sqlite3& db, std::vector<StoreChange>& changes,
                                                                    std::span<const LocalId> message_ids,
                                                                    const contracts::FlagsPatch& patch,
                                                                    bool queue_for_server,
                                                                    std::map<LocalId, QueuedFlagRuns>* queued,
                                                                    const CheckedFlagChange& checked) {
    if (message_ids.empty() || message_ids.size() > kMaxFlagChangeMessages) {
        return std::unexpected(StoreError::invalid(contracts::kWholeSelectionSize));
    }
    const auto cache = flag_change_page_cache(db, message_ids.size());
    std::map<LocalId, std::vector<LocalId>> changed;
    {
        std::vector<LocalId> ids(message_ids.begin(), message_ids.end());
        std::ranges::sort(ids);
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::map<LocalId, records::FlagPayload> payloads;
        std::map<LocalId, std::vector<std::int64_t>> seen_moved;  // by account
        auto rows = read_flag_rows(db, ids);
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<std::int64_t> flagged_ids;  // the messages whose flags the patch moves
        FlagTotals moves(patch.seen.has_value());
        for (const FlagRow& message : *rows) {
            const LocalId id(message.id);
            if (queue_for_server && message.held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
            if (message.managed) {
                if (auto editable = ensure_draft_editable(db, id); !editable) return std::unexpected(std::move(editable.error()));
            }
            const Flags updated = contracts::apply_flags_patch(patch, message.flags);
            if (message.managed && (!updated.draft || updated.deleted)) {
                return std::unexpected(StoreError::conflict(texts::kUseDraftOperations));
            }
            if (updated == message.flags) continue;
            flagged_ids.push_back(id.value());
            moves.add(message, patched_values(patch, message.values));
            const LocalId account(message.account_id);
            if (updated.seen != message.flags.seen) seen_moved[account].push_back(id.value());
            changed[account].push_back(id);
            // Local Folders and POP3 keep their flags here alone: a POP3 server has none to change.
            if (!queue_for_server || message.kind == "local" || message.kind == "pop3") continue;
            auto [entry, fresh] = payloads.try_emplace(account);
            if (fresh) entry->second.patch = patch;
            if (message.managed) {
                entry->second.version = 2;
                entry->second.drafts.push_back(id);
            } else {
                if (!message.remote_id || message.remote_id->empty()) {
                    return std::unexpected(StoreError::conflict(texts::kMessageWithoutServerMapping));
                }
                entry->second.messages.push_back(contracts::RemoteRef{account, *message.remote_id, message.remote_rev});
            }
        }
        // A change of a whole selection is stored in one transaction, as runs of the size one queued change names:
        // the server messages' runs first, then the drafts'. The claim settles consecutive runs as one.
        std::map<LocalId, std::vector<records::FlagPayload>> runs;
        for (const auto& [account, payload] : payloads) runs.emplace(account, flag_runs(payload));
        if (checked) {
            if (auto passed = checked(db, runs); !passed) return std::unexpected(std::move(passed.error()));
        }
        // One patch for all: the flags it names are set on every message it moves, in one statement.
        if (!flagged_ids.empty()) {
            if (auto flagged = moves.update_flags(db, contracts::json::write_json(flagged_ids), patch); !flagged)
                return std::unexpected(std::move(flagged.error()));
        }
        // Only the patch moves the read state, so every message it moved went the same way.
        for (const auto& [account, moved] : seen_moved) {
            const std::int64_t delta = patch.seen.value_or(false) ? -1 : 1;
            auto counted = run_statement(db, unread_update(), {contracts::json::write_json(moved), delta, account});
            if (!counted) return sql_failure(std::move(counted.error()));
        }
        const records::LocalOpInsertSteps steps{
            [](sqlite3& writer, LocalId account) { return ensure_account_not_removing(writer, account); }};
        for (auto& [account, runs_of_account] : runs) {
            for (auto& run : runs_of_account) {
                auto inserted = records::insert_flag_op(db, steps, account, run);
                if (!inserted) return std::unexpected(std::move(inserted.error()));
                if (queued != nullptr) (*queued)[account].emplace_back(*inserted, std::move(run));
            }
        }
        for (auto& [account, ids_of_account] : changed) {
            changes.push_back(StoreChange{.folder_id = std::nullopt,
                                          .ids = ids_of_account,
                                          .account_id = account,
                                          .action = ChangeAction::Changed,
                                          .kind = ChangeKind::Messages});
        }
    }
    std::vector<LocalId> accounts;
    for (const auto& [account, ids_of_account] : changed) accounts.push_back(account);
    return accounts;
}

std::expected<std::vector<LocalId>, StoreError> set_message_flags(Store& store, std::span<const LocalId> message_ids,
                                                                  const contracts::FlagsPatch& patch,
                                                                  bool queue_for_server) {
    auto r = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        return write_message_flags(db, changes, message_ids, patch, queue_for_server);
    });
    return r;
}

namespace {

// The change a claim of the account's runs of one change (the payloads of its operations, in id order) sends, the
// first of the operations numbered `first` (none: not stored yet, when every operation of the account is earlier):
// none when an earlier operation of the account is due (the claim takes that one first), when the runs name drafts
// (whose server copies the claim reads) or when the change is larger than a claim takes.
[[nodiscard]] std::expected<std::optional<claimed::FlagChange>, StoreError> claimable_change(
    sqlite3& db, LocalId account, std::span<const records::FlagPayload* const> runs, std::optional<LocalId> first) {
    using Change = std::optional<claimed::FlagChange>;
    if (runs.empty()) return Change();
    std::size_t targets = 0;
    for (const records::FlagPayload* run : runs) {
        if (!run->drafts.empty() || run->version != 1) return Change();
        if (auto valid = records::check_flag_payload_replayable(*run, account); !valid) return Change();
        targets += run->messages.size();
    }
    if (targets > kMaxClaimedFlagTargets) return Change();
    static const std::string earlier_sql =
        "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND id<?2 AND " +
        std::string(kDueLocalOpCondition) + ")";
    const std::int64_t before = first ? first->value() : std::numeric_limits<std::int64_t>::max();
    auto earlier = query_value<std::int64_t>(db, earlier_sql, {account, before});
    if (!earlier) return sql_failure(std::move(earlier.error()));
    if (*earlier != 0) return Change();
    // A change not stored yet is created now, as its operations' rows will say.
    auto created = first ? query_value<std::int64_t>(db, "SELECT created_at FROM local_ops WHERE id=?1", {*first})
                         : query_value<std::int64_t>(db, "SELECT unixepoch()", {});
    if (!created) return sql_failure(std::move(created.error()));
    auto created_at = utc_from_unix_seconds(*created);
    if (!created_at) return sql_failure(std::move(created_at.error()));
    auto change_keys = FlagChangeKeys::of_account(db, account);
    if (!change_keys) return std::unexpected(std::move(change_keys.error()));
    claimed::FlagChange change{{}, runs.front()->patch, *created_at};
    change.targets.reserve(targets);
    for (const records::FlagPayload* run : runs)
        change.targets.insert(change.targets.end(), run->messages.begin(), run->messages.end());
    change_keys->fit(change.targets);
    return change;
}

// Claims the account's operations `runs` of this change, as the claim of the offline queue would have them: all in
// flight with their first attempt, joined behind the first, in one change; none where claimable_change finds none.
[[nodiscard]] std::expected<std::optional<std::pair<HeldOperation, claimed::FlagChange>>, StoreError> claim_runs(
    sqlite3& db, LocalId account, const QueuedFlagRuns& runs) {
    using Claim = std::optional<std::pair<HeldOperation, claimed::FlagChange>>;
    if (runs.empty()) return Claim();
    std::vector<const records::FlagPayload*> payloads;
    payloads.reserve(runs.size());
    for (const auto& [id, run] : runs) payloads.push_back(&run);
    auto change = claimable_change(db, account, payloads, runs.front().first);
    if (!change) return std::unexpected(std::move(change.error()));
    if (!*change) return Claim();

    std::vector<std::int64_t> ids;
    // A new row has no attempt yet: each is claimed with its first.
    constexpr std::uint32_t kFirstAttempt = 1;
    HeldOperation held{.operation_id = runs.front().first, .attempt = kFirstAttempt};
    for (const auto& [id, run] : runs) {
        ids.push_back(id.value());
        if (id != held.operation_id) held.joined_flag_changes.emplace_back(id, kFirstAttempt);
    }
    auto marked = run_statement(db,
                                "UPDATE local_ops SET state='inflight',attempts=attempts+1,last_error=NULL WHERE id IN "
                                "(SELECT value FROM json_each(?1)) AND state='pending' AND attempts=0",
                                {contracts::json::write_json(ids)});
    if (!marked) return sql_failure(std::move(marked.error()));
    if (*marked != static_cast<std::int64_t>(ids.size())) {
        return std::unexpected(StoreError::conflict(texts::kReplayStillActive));
    }
    return Claim(std::in_place, std::move(held), std::move(**change));
}

}  // namespace

std::expected<QueuedFlagChanges, StoreError> queue_message_flags(Store& store, std::span<const LocalId> message_ids,
                                                                 const contracts::FlagsPatch& patch,
                                                                 std::vector<OutboundGuard> claim_under,
                                                                 const FlagChangeAhead& send_ahead) {
    std::vector<std::pair<std::size_t, std::pair<HeldOperation, claimed::FlagChange>>> claims;
    // By guard: its account, and how its change went where it was handed on ahead of the write (the guard went with
    // it; `ending` is what the write tells its sender) or its sender refused it (the guard was let go).
    struct GuardedAccount {
        LocalId account;
        std::shared_ptr<FlagWriteOutcome> sent;
        FlagWriteEnding ending{FlagWriteEnd::Unclaimed, std::nullopt};
        bool let_go = false;
    };
    std::vector<GuardedAccount> guarded;
    for (const OutboundGuard& guard : claim_under) guarded.push_back(GuardedAccount{guard.account_id()});
    // What went ahead of a write that ends otherwise than by its commit went out alone: nothing of it is stored.
    struct UnlessSettled {
        std::vector<GuardedAccount>& guarded;
        ~UnlessSettled() {
            for (GuardedAccount& of : guarded)
                if (of.sent) of.sent->settle(FlagWriteEnding{FlagWriteEnd::Failed, std::nullopt});
        }
    } failed_unless_settled{guarded};
    // Each change that its claim is to take goes to its sender once nothing can refuse it any more: the rows are
    // read and checked, and within this transaction nothing else moves them; the idle guard keeps every other
    // sender of the account away, and no earlier operation of the account is due, so nothing overtakes it.
    const CheckedFlagChange send_first =
        [&](sqlite3& db, const std::map<LocalId, std::vector<records::FlagPayload>>& runs_by_account)
        -> std::expected<void, StoreError> {
        // An account whose lock its round held as the write began has it back by now where the round gave way.
        for (LocalId account : send_ahead.lock_late) {
            if (!runs_by_account.contains(account) || !send_ahead.handle) continue;
            auto guard = lock_account_outbound(send_ahead.handle, account);
            if (!guard) continue;
            claim_under.push_back(std::move(*guard));
            guarded.push_back(GuardedAccount{account});
        }
        for (std::size_t at = 0; at < claim_under.size(); ++at) {
            OutboundGuard& guard = claim_under[at];
            if (guard.held()) continue;
            const LocalId account = guarded[at].account;
            if (std::ranges::find(send_ahead.accounts, account) == send_ahead.accounts.end() &&
                std::ranges::find(send_ahead.lock_late, account) == send_ahead.lock_late.end())
                continue;
            auto runs = runs_by_account.find(account);
            if (runs == runs_by_account.end()) continue;
            std::vector<const records::FlagPayload*> listed;
            for (const auto& run : runs->second) listed.push_back(&run);
            auto change = claimable_change(db, account, listed, std::nullopt);
            if (!change) return std::unexpected(std::move(change.error()));
            if (!*change) continue;
            // The one refusal the storing of the operations still has.
            if (auto allowed = ensure_account_not_removing(db, account); !allowed)
                return std::unexpected(std::move(allowed.error()));
            auto outcome = std::make_shared<FlagWriteOutcome>();
            if (send_ahead.send(ClaimedFlagChange{std::move(guard), std::move(**change), outcome})) {
                guarded[at].sent = std::move(outcome);
            } else {
                guarded[at].let_go = true;
            }
        }
        return {};
    };
    // The long writes of a mail round under way give way to this one (the next round, which sends this change
    // first, makes again what they left), where the change waited for all of them: 0.65 s for the 20,000 removals
    // of a round's last write just after a move.
    WriterQueue::UserChangeWaiting waiting(*store.writer_queue());
    auto written = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<QueuedFlagChanges, StoreError> {
            waiting.end();
            claims.clear();
            const auto latest = [&db]() -> std::expected<LocalId, StoreError> {
                auto id = query_value<std::int64_t>(db, "SELECT COALESCE(MAX(id),0) FROM local_ops", {});
                if (!id) return sql_failure(std::move(id.error()));
                return LocalId(*id);
            };
            auto after = latest();
            if (!after) return std::unexpected(std::move(after.error()));
            std::map<LocalId, QueuedFlagRuns> queued;
            const bool claims_any = !claim_under.empty() || !send_ahead.lock_late.empty();
            auto accounts = write_message_flags(db, changes, message_ids, patch, true, claims_any ? &queued : nullptr,
                                                send_ahead.send && claims_any ? send_first : CheckedFlagChange());
            if (!accounts) return std::unexpected(std::move(accounts.error()));
            auto last = latest();
            if (!last) return std::unexpected(std::move(last.error()));
            for (std::size_t at = 0; at < claim_under.size(); ++at) {
                GuardedAccount& of = guarded[at];
                if (of.let_go || (!of.sent && claim_under[at].held())) continue;
                auto runs = queued.find(of.account);
                if (runs == queued.end()) continue;
                auto claim = claim_runs(db, of.account, runs->second);
                if (!claim) return std::unexpected(std::move(claim.error()));
                if (of.sent) {
                    // Sent already: what the claim took is the sender's to settle once this commits, and what it
                    // did not take (nothing that the check before found) waits for the next claim.
                    if (*claim) of.ending = FlagWriteEnding{FlagWriteEnd::Claimed, std::move((*claim)->first)};
                    else of.ending = FlagWriteEnding{FlagWriteEnd::Unclaimed, std::nullopt};
                } else if (*claim) {
                    claims.emplace_back(at, std::move(**claim));
                }
            }
            return QueuedFlagChanges{std::move(*accounts), *after, *last, {}};
        });
    if (!written) return written;
    for (GuardedAccount& of : guarded) {
        if (of.sent) of.sent->settle(std::move(of.ending));
    }
    // The guards hold what they claimed once it is committed, as the claim's own does.
    for (auto& [at, claim] : claims) {
        OutboundGuard& guard = claim_under[at];
        guard.held() = std::move(claim.first);
        written->claimed.push_back(ClaimedFlagChange{std::move(guard), std::move(claim.second), nullptr});
    }
    return written;
}

}  // namespace quillpost::store
