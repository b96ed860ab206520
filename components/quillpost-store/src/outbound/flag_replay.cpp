/*
 * Closes a replayed flag change with its outcome, and looks up what the store knows about the
 * messages such targets name. The completion marks the held change and those joined to it as done
 * or failed in one transaction, and only then releases the session's hold. The lookup only reads,
 * and answers with one entry per target in the order given.
 */
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

namespace {

// Unsupported leaves the switch and shares the final return, so the function yields a text for any
// value. Having no default lets the compiler warn when a new failure is added without a case.
contracts::Text failure_text(FlagReplayFailure failure) noexcept {
    switch (failure) {
        case FlagReplayFailure::Conflict:
            return texts::kFlagConflict;
        case FlagReplayFailure::NotFound:
            return texts::kFlagNotFound;
        case FlagReplayFailure::Forbidden:
            return texts::kFlagForbidden;
        case FlagReplayFailure::Ambiguous:
            return texts::kFlagTargetsAmbiguous;
        case FlagReplayFailure::Unsupported:
            break;
    }
    return texts::kFlagUnsupported;
}

}  // namespace

// An empty failure means success. It needs a held flag change, and leaves it held if the
// transaction fails.
std::expected<void, StoreError> complete_flag_replay(OutboundGuard& session, std::optional<FlagReplayFailure> failure) {
    if (!session.held()) return std::unexpected(StoreError::conflict(texts::kNoActiveReplay));
    const HeldOperation& held = *session.held();
    if (!held.is_flag_change()) return std::unexpected(StoreError::conflict(texts::kNotFlagChange));
    const contracts::LocalId account_id = session.account_id();
    auto done = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            // Kept with its text's id (contracts::text_column).
            const std::optional<std::string> reason =
                failure ? std::optional(contracts::text_column(failure_text(*failure))) : std::nullopt;
            // The rows claimed with it went to the server in the same calls and end as it ended.
            const auto settle = [&](contracts::LocalId id, std::uint32_t attempt) -> std::expected<void, StoreError> {
                // The attempt number ties the update to this very claim: a row claimed again
                // since, or no longer in flight, is not touched. On success the reason is bound as
                // NULL, which also clears an error left by an earlier attempt.
                auto settled = run_statement(db,
                                             "UPDATE local_ops SET state=?4,last_error=?5 WHERE id=?1 AND account_id=?2 "
                                             "AND state='inflight' AND attempts=?3",
                                             {id, account_id, attempt, failure ? "failed" : "done", reason});
                if (!settled) return std::unexpected(StoreError(std::move(settled.error())));
                // One row that no longer matches refuses the whole completion, so a joined group
                // is not left half settled. This relies on the transaction being undone when the
                // callback returns an error.
                if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kReplayAttemptChanged));
                return {};
            };
            if (auto settled = settle(held.operation_id, held.attempt); !settled) return settled;
            // Each joined change carries its own attempt number, because the rows may have been
            // tried a different number of times before they were claimed together.
            for (const auto& [joined, attempt] : held.joined_flag_changes) {
                if (auto settled = settle(joined, attempt); !settled) return settled;
            }
            // After a failure the local flags may differ from the server's. Without sync tokens
            // the next sync cannot continue from where it stood. This covers every folder of the
            // account, whatever its kind.
            if (failure) {
                auto forgotten =
                    run_statement(db, "UPDATE folders SET sync_token=NULL WHERE account_id=?1", {account_id});
                if (!forgotten) return std::unexpected(StoreError(std::move(forgotten.error())));
            }
            return {};
        });
    if (!done) return done;
    session.held().reset();
    return {};
}

// The result lines up with targets by position: for three targets of which the second is unknown,
// the middle entry is an empty identity and not left out.
std::expected<std::vector<StoredMessageIdentity>, StoreError> stored_message_ids(
    OutboundGuard& session, std::span<const contracts::RemoteRef> targets) {
    const contracts::LocalId account_id = session.account_id();
    return read_with(
        session.store(), [&](sqlite3& db) -> std::expected<std::vector<StoredMessageIdentity>, StoreError> {
            std::vector<StoredMessageIdentity> identities;
            for (const contracts::RemoteRef& target : targets) {
                // The left join keeps a message whose folder row is missing, with no folder name.
                // If several rows share the remote id, the lowest local id wins.
                auto found = query_optional_row(query_first_row(
                    db,
                    "SELECT m.message_id, m.size, m.received_at, f.name FROM messages m LEFT JOIN folders f ON "
                    "f.id=m.folder_id WHERE m.account_id=?1 AND m.remote_id=?2 ORDER BY m.id LIMIT 1",
                    {account_id, target.remote_id},
                    [](const Row& row) -> std::expected<StoredMessageIdentity, SqlError> {
                        auto id = row.get<std::optional<std::string>>(0);
                        if (!id) return std::unexpected(std::move(id.error()));
                        auto size = row.get<std::optional<std::int64_t>>(1);
                        if (!size) return std::unexpected(std::move(size.error()));
                        auto received = row.get<std::int64_t>(2);
                        if (!received) return std::unexpected(std::move(received.error()));
                        auto folder = row.get<std::optional<std::string>>(3);
                        if (!folder) return std::unexpected(std::move(folder.error()));
                        StoredMessageIdentity identity;
                        // An empty Message-ID counts as none. Otherwise the search for stored
                        // places below would treat all messages with an empty one as copies of
                        // each other.
                        if (*id && !(*id)->empty()) identity.message_id = std::move(**id);
                        // A negative size is dropped before the cast, since -1 would turn into
                        // 18446744073709551615.
                        if (*size && **size >= 0) identity.size = static_cast<std::uint64_t>(**size);
                        identity.received_at = *received;
                        identity.folder_name = std::move(*folder);
                        return identity;
                    }));
                if (!found) return std::unexpected(StoreError(std::move(found.error())));
                // Without a Message-ID there is nothing to find copies by, so the identity goes in
                // as it is, with stored_places left at its default.
                if (!found->has_value() || !(*found)->message_id) {
                    identities.push_back(found->has_value() ? std::move(**found) : StoredMessageIdentity{});
                    continue;
                }
                // Collects the server ids of all the account's rows with this Message-ID,
                // including the target's own. Rows without a remote_id are filtered out, as they
                // have no place on the server and a NULL could not be read into a plain string.
                auto places = query_rows(
                    db,
                    "SELECT remote_id FROM messages WHERE account_id=?1 AND message_id=?2 AND remote_id IS NOT NULL "
                    "ORDER BY id",
                    {account_id, *(*found)->message_id},
                    [](const Row& row) { return row.get<std::string>(0); });
                if (!places) return std::unexpected(StoreError(std::move(places.error())));
                (*found)->stored_places = std::move(*places);
                identities.push_back(std::move(**found));
            }
            return identities;
        });
}

}  // namespace quillpost::store
