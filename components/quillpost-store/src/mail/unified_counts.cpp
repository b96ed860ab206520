#include "quillpost/store/mail/unified_counts.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "mail/count_conditions.hpp"
#include "mail/unified_inbox.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "read_snapshot.hpp"

namespace quillpost::store {

namespace {

using contracts::LocalId;

[[nodiscard]] std::expected<std::uint64_t, SqlError> non_negative(const Row& row, int position) {
    auto value = row.get<std::int64_t>(position);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value < 0) return std::unexpected(SqlError{sql::IntegerRange{position, *value}});
    return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::expected<std::int64_t, StoreError> count_unified_inbox_unread(Store& store, std::optional<LocalId> profile_id) {
    return read_in_snapshot(store, [&](sqlite3& db) -> std::expected<std::int64_t, StoreError> {
        if (profile_id) {
            auto exists =
                query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM account_profiles WHERE id=?1)", {*profile_id});
            if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
            if (!*exists) return std::unexpected(StoreError(store_error::NotFound{}));
        }
        // Own inbox and inbox membership counted apart and added. The own inbox's unread messages come from the
        // folders' kept totals, less those among them that a move takes elsewhere or that are also members of an
        // excluded folder, which are few and found by index; the members are counted from the index of visible
        // messages. The look-ups are sets built once, so that no row is read.
        static const std::string in_profile =
            " AND (?1 IS NULL OR messages.account_id IN (SELECT account_id FROM account_profile_members WHERE "
            "profile_id=?1))";
        static const std::string unread = "seen=0 AND deleted=0 AND junk=0 AND draft=0 AND " +
                                          std::string(kLiveMessageCondition) + " AND " +
                                          std::string(kCountAccountNotRemoved) + in_profile;
        static const std::string common = unread + " AND " + std::string(kNotLeavingByMoveCondition) + " AND " +
                                          std::string(kCountOutsideExcludedFolders);
        // Those a move holds are hidden from the count whatever else holds of them, and only the unread ones in an
        // inbox count at all: they are told apart before each one's item is looked up. The members of an excluded
        // folder are taken away apart, those a move holds left out as counted already.
        static const std::string held_unread_in_inbox =
            count_held_by_move_where("hx.seen=0 AND hx.folder_id IN (SELECT id FROM folders WHERE role='inbox')");
        // The indexes are named: left to itself, the planner scans the table for the folder subqueries.
        static const std::string sql =
            "SELECT (SELECT coalesce(sum(ft.messages),0) FROM folder_message_totals ft WHERE ft.seen=0 AND "
            "ft.set_aside=0 AND (ft.account_id,ft.folder_id) IN (SELECT account_id,id FROM folders WHERE "
            "role='inbox') AND ft.account_id NOT IN (SELECT ra.id FROM accounts ra WHERE EXISTS(SELECT 1 FROM "
            "settings rs WHERE rs.key='internal.account_removal.'||ra.id)) AND (?1 IS NULL OR ft.account_id IN "
            "(SELECT account_id FROM account_profile_members WHERE profile_id=?1)))-(SELECT count(*) FROM messages "
            "WHERE messages.id IN (" +
            held_unread_in_inbox + ") AND " + std::string(kCountOwnInbox) + " AND " + unread +
            ")-(SELECT count(*) FROM messages WHERE messages.id IN (SELECT xm.message_id FROM message_folders xm JOIN "
            "folders xf ON xf.id=xm.folder_id WHERE xf.role IN ('trash','junk','drafts','outbox')) AND " +
            std::string(kCountOwnInbox) + " AND " + unread + " AND NOT (" + common + ") AND " +
            std::string(kNotLeavingByMoveCondition) +
            ")+(SELECT count(*) FROM messages INDEXED BY messages_visible_by_id WHERE " +
            std::string(kCountMemberOfInboxOnly) + " AND " + common + ")";
        auto counted = query_value<std::int64_t>(db, sql, {profile_id});
        if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
        return *counted;
    });
}

std::expected<records::UnifiedFolderCounts, StoreError> count_unified_folders(Store& store,
                                                                              std::optional<LocalId> profile_id) {
    records::UnifiedFolderCounts counts;
    auto inbox = count_unified_inbox_unread(store, profile_id);
    if (!inbox) return std::unexpected(std::move(inbox.error()));
    counts.inbox = *inbox;
    for (auto [view, total] : {std::pair{"unified_drafts", &counts.drafts}, std::pair{"unified_sent", &counts.sent},
                               std::pair{"unified_trash", &counts.trash}}) {
        MessagePageQuery query;
        query.profile_id = profile_id;
        query.virtual_view = view;
        query.limit = 1;
        auto counted = count_page_total(store, query);
        if (!counted) return std::unexpected(std::move(counted.error()));
        *total = *counted;
    }
    return counts;
}

std::expected<contracts::AccountStatistics, StoreError> read_account_storage_summary(Store& store, LocalId account_id) {
    return read_in_snapshot(store, [&](sqlite3& db) -> std::expected<contracts::AccountStatistics, StoreError> {
        auto exists = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1)", {account_id});
        if (!exists) return std::unexpected(StoreError(std::move(exists.error())));
        if (!*exists) return std::unexpected(StoreError(store_error::NotFound{}));
        contracts::AccountStatistics statistics;
        // The totals the message triggers keep: the visible messages by downloaded and read. A count below zero
        // would be a drift of the totals, read as none rather than failing the whole answer.
        auto groups = query_rows(
            db,
            "SELECT body_cached,seen,max(messages,0),max(bytes,0) FROM account_message_totals WHERE account_id=?1 "
            "AND hidden=0 AND body_cached IN (0,1) AND seen IN (0,1)",
            {account_id}, [](const Row& row) -> std::expected<std::array<std::uint64_t, 4>, SqlError> {
                std::array<std::uint64_t, 4> values{};
                for (int position = 0; position < 4; ++position) {
                    auto value = non_negative(row, position);
                    if (!value) return std::unexpected(std::move(value.error()));
                    values[position] = *value;
                }
                return values;
            });
        if (!groups) return std::unexpected(StoreError(std::move(groups.error())));
        for (const auto& [cached, seen, count, size] : *groups) {
            statistics.messages += count;
            statistics.known_message_bytes += size;
            if (seen == 0) statistics.unread += count;
            if (cached == 1) {
                statistics.cached_messages += count;
                statistics.cached_message_bytes += size;
            }
        }
        auto folders_read = query_first_row(
            db,
            "SELECT count(*),coalesce(sum(sync_token IS NOT NULL),0),CASE WHEN count(*)=count(sync_token) AND "
            "count(*)=count(last_sync_at) THEN min(last_sync_at) ELSE NULL END FROM folders WHERE account_id=?1 AND "
            "is_virtual=0 AND pending_purge IS NULL",
            {account_id}, [&](const Row& row) -> std::expected<void, SqlError> {
                auto folders = non_negative(row, 0);
                if (!folders) return std::unexpected(std::move(folders.error()));
                auto checkpointed = non_negative(row, 1);
                if (!checkpointed) return std::unexpected(std::move(checkpointed.error()));
                auto checked = row.get<std::optional<std::int64_t>>(2);
                if (!checked) return std::unexpected(std::move(checked.error()));
                statistics.folders = *folders;
                statistics.checkpointed_folders = *checkpointed;
                statistics.last_checked_at = *checked;
                return {};
            });
        if (!folders_read) return std::unexpected(StoreError(std::move(folders_read.error())));
        return statistics;
    });
}

}  // namespace quillpost::store
