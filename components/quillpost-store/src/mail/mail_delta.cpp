#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/mail/mail_delta.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "json_columns.hpp"
#include "mail/message_removal.hpp"
#include "mail/message_totals.hpp"
#include "mail/search_index_writes.hpp"
#include "rows_statement.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/mail_notifications.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/staging_slices.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::MessageSummary;

std::unexpected<StoreError> refuse(StaticText text) {
    return std::unexpected(StoreError::invalid(text));
}

std::string staging_marker_key(LocalId account_id) {
    return "internal.sync_staging." + std::to_string(account_id.value());
}
// The staging marker's value when every slice staged since the last commit wrote its own folder counts.
constexpr std::string_view kStagingCounted = "\"counted\"";

std::string all_headers_marker_key(LocalId account_id) {
    return "internal.all_headers.v1." + std::to_string(account_id.value());
}

bool is_valid_removal(std::string_view remote_id) {
    if (remote_id.empty() || remote_id.size() > 4096) return false;
    for (std::size_t pos = 0; pos < remote_id.size();) {
        auto cp = contracts::text::decode_utf8(remote_id, pos);
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

struct FolderRow {
    LocalId account_id;
    std::string remote_id;
    std::optional<std::string> sync_token;
};

// What one call did, for its markers and its announcements.
struct Applied {
    std::set<std::int64_t> changed;
    std::vector<LocalId> removed;
    // Folders whose rows a staging write took out or changed, counted again once at the write's end.
    std::set<std::int64_t> staged_recounts;
    bool any() const { return !changed.empty() || !removed.empty(); }
};

[[nodiscard]] std::expected<void, StoreError> validate_item(sqlite3& db, LocalId account_id, const FolderSyncItem& item,
                                                            std::set<std::int64_t>& folders_seen) {
    if (!folders_seen.insert(item.folder_id.value()).second) return refuse(texts::kDuplicateSyncFolder);
    auto row = query_optional_row(query_first_row(
        db, "SELECT account_id,remote_id,sync_token FROM folders WHERE id=?1 AND is_virtual=0", {item.folder_id},
        [](const Row& r) -> std::expected<FolderRow, SqlError> {
            auto account = r.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto remote = r.get<std::optional<std::string>>(1);
            if (!remote) return std::unexpected(std::move(remote.error()));
            auto token = r.get<std::optional<std::string>>(2);
            if (!token) return std::unexpected(std::move(token.error()));
            return FolderRow{LocalId(*account), remote->value_or(std::string()), std::move(*token)};
        }));
    if (!row) return sql_failure(std::move(row.error()));
    if (!*row || (*row)->remote_id.empty()) return std::unexpected(StoreError(store_error::NotFound{}));
    const FolderRow& folder = **row;
    if (folder.account_id != account_id) return refuse(texts::kFolderSyncCrossesAccount);
    if (folder.sync_token != item.expected_token) {
        return std::unexpected(StoreError::conflict(texts::kFolderSyncTokenChanged));
    }
    const contracts::MailDelta& delta = item.delta;
    std::set<std::string_view> messages_seen;
    auto check_message = [&](const contracts::RemoteRef& ref) -> std::expected<void, StoreError> {
        if (auto valid = check_remote_ref(ref, account_id); !valid) return valid;
        if (!messages_seen.insert(ref.remote_id).second) return refuse(texts::kDuplicateDeltaMessage);
        return {};
    };
    for (const auto& summary : delta.messages) {
        if (auto valid = check_message(summary.remote); !valid) return valid;
    }
    for (const auto& change : delta.changes) {
        if (auto valid = check_message(change.remote); !valid) return valid;
    }
    std::set<std::string_view> removals_seen;
    for (const auto& removal : delta.removed) {
        if (!is_valid_removal(removal) || messages_seen.contains(removal) || !removals_seen.insert(removal).second) {
            return refuse(texts::kInvalidServerRemoval);
        }
    }
    // An id renumbered away names no message this delta lists.
    for (const auto& gone : delta.superseded) {
        if (!is_valid_removal(gone) || messages_seen.contains(gone)) return refuse(texts::kInvalidServerRemoval);
    }
    for (const auto& summary : delta.messages) {
        if (!check_remote_ref(summary.folder, account_id) || summary.folder.remote_id != folder.remote_id ||
            summary.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return refuse(texts::kEnvelopeOfOtherFolder);
        }
    }
    return {};
}

[[nodiscard]] std::expected<std::optional<LocalId>, StoreError> find_message(sqlite3& db, LocalId account_id,
                                                                             std::string_view remote_id) {
    auto found = query_optional_row(
        query_value<std::int64_t>(db, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2", {account_id, remote_id}));
    if (!found) return sql_failure(std::move(found.error()));
    if (!*found) return std::optional<LocalId>();
    if (**found < 1) return refuse(contracts::kIdNotPositive);
    return std::optional<LocalId>(LocalId(**found));
}

// The revision, flags and keywords the server reports; answers whether anything differed. A server that keeps no
// flags (POP3) reports none: the stored ones are the user's and stay.
[[nodiscard]] std::expected<bool, StoreError> store_message_state(sqlite3& db, LocalId message_id,
                                                                  const std::optional<std::string>& remote_rev,
                                                                  const contracts::Flags& flags,
                                                                  std::span<const std::string> keywords,
                                                                  bool server_keeps_flags) {
    auto revised =
        run_statement(db, "UPDATE messages SET remote_rev=?2 WHERE id=?1 AND remote_rev IS NOT ?2", {message_id, remote_rev});
    if (!revised) return sql_failure(std::move(revised.error()));
    if (!server_keeps_flags) return *revised > 0;
    auto flagged = apply_server_message_flags(db, message_id, flags, keywords);
    if (!flagged) return std::unexpected(std::move(flagged.error()));
    return *revised > 0 || *flagged;
}

// The message's thread: the one of its server's thread id, or a new one, whose newest message it is.
struct MessageThread {
    LocalId id;
    bool created = false;
};

[[nodiscard]] std::expected<MessageThread, StoreError> thread_for(sqlite3& db, LocalId account_id,
                                                                  const MessageSummary& summary,
                                                                  std::int64_t received) {
    if (summary.thread_id) {
        auto found = query_optional_row(query_value<std::int64_t>(
            db, "SELECT id FROM threads WHERE account_id=?1 AND remote_thread_id=?2 ORDER BY id LIMIT 1",
            {account_id, *summary.thread_id}));
        if (!found) return sql_failure(std::move(found.error()));
        if (*found) return MessageThread{LocalId(**found)};
    }
    auto inserted = run_statement(
        db, "INSERT INTO threads(account_id,remote_thread_id,subject_norm,newest_at) VALUES(?1,?2,?3,?4)",
        {account_id, summary.thread_id, normalize_thread_subject(summary.subject), received});
    if (!inserted) return sql_failure(std::move(inserted.error()));
    return MessageThread{LocalId(sqlite3_last_insert_rowid(&db)), true};
}

// A new message of an item, its row waiting to be inserted with the item's other new messages.
struct NewMessage {
    const MessageSummary* summary = nullptr;
    LocalId thread_id;
    MessageEnvelope envelope;
    records::SearchDocument document;
    std::string sidecar;
    std::optional<std::int64_t> sent;
    std::string from, to, cc, bcc, reply_to, attachments, keywords;
};

// The new message's thread is found or made now and its count goes to `totals`; its row waits in `rows`. The row is
// inserted with the server's revision, flags and keywords, so that nothing is read back or written again.
[[nodiscard]] std::expected<void, StoreError> prepare_server_message(sqlite3& db, std::vector<NewMessage>& rows,
                                                                     InsertedTotals& totals, LocalId account_id,
                                                                     LocalId folder_id, const MessageSummary& summary) {
    const std::int64_t received = summary.received_at.unix_seconds();
    auto thread = thread_for(db, account_id, summary, received);
    if (!thread) return std::unexpected(std::move(thread.error()));
    NewMessage row{.summary = &summary, .thread_id = thread->id, .envelope = envelope_headers(summary)};
    row.document = build_search_document(row.envelope, std::string());
    row.sidecar =
        records::serialize_message_sidecar(records::MessageSidecar{summary.received_at, row.document, {}, {}, {}});
    if (summary.sent_at) row.sent = summary.sent_at->unix_seconds();
    row.from = encode_json_column(row.envelope.from);
    row.to = encode_json_column(row.envelope.to);
    row.cc = encode_json_column(row.envelope.cc);
    row.bcc = encode_json_column(row.envelope.bcc);
    row.reply_to = encode_json_column(row.envelope.reply_to);
    row.attachments = encode_json_column(row.envelope.attachments);
    row.keywords = encode_json_column(std::vector<std::string>(summary.keywords.begin(), summary.keywords.end()));
    totals.add(account_id, folder_id, summary.flags, row.envelope.has_attachments, static_cast<std::int64_t>(summary.size));
    if (!thread->created) {
        auto newest = run_statement(db, "UPDATE threads SET newest_at=max(newest_at,?2) WHERE id=?1 AND newest_at<?2",
                                    {thread->id, received});
        if (!newest) return sql_failure(std::move(newest.error()));
    }
    rows.push_back(std::move(row));
    return {};
}

// New messages go kNewMessagesTogether to a statement, where each was a statement of its own (its own run of the
// program, its own statement journal and its own pass over the upper pages of the table's many indexes).
constexpr std::size_t kNewMessagesTogether = 25;

// Inserts the rows of `rows` in their order (their ids ascend with it) and answers each one's id, in that order.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> insert_server_messages(sqlite3& db, LocalId account_id,
                                                                                      LocalId folder_id,
                                                                                      std::span<const NewMessage> rows) {
    std::vector<LocalId> ids;
    ids.reserve(rows.size());
    std::vector<SqlParam> params;
    for (std::size_t first = 0; first < rows.size(); first += kNewMessagesTogether) {
        const auto part = rows.subspan(first, std::min(kNewMessagesTogether, rows.size() - first));
        params.clear();
        for (const auto& row : part) {
            const MessageSummary& summary = *row.summary;
            const contracts::Flags& flags = summary.flags;
            params.insert(params.end(),
                          {SqlParam(account_id), SqlParam(folder_id), SqlParam(summary.remote.remote_id),
                           SqlParam(summary.remote.remote_rev), SqlParam(summary.message_id), SqlParam(row.thread_id),
                           SqlParam(static_cast<std::int64_t>(summary.size)),
                           SqlParam(summary.received_at.unix_seconds()), SqlParam(row.sent), SqlParam(row.from),
                           SqlParam(row.to), SqlParam(row.cc), SqlParam(row.bcc), SqlParam(row.reply_to),
                           SqlParam(row.envelope.subject), SqlParam(row.envelope.snippet),
                           SqlParam(contracts::importance_to_column(row.envelope.importance)),
                           SqlParam(row.envelope.has_attachments), SqlParam(row.attachments), SqlParam(row.sidecar),
                           SqlParam(flags.seen), SqlParam(flags.flagged), SqlParam(flags.answered),
                           SqlParam(flags.forwarded), SqlParam(flags.draft), SqlParam(flags.deleted),
                           SqlParam(flags.junk), SqlParam(row.keywords)});
        }
        // The rows a RETURNING clause gives come in no promised order: each is known by its server id, which the
        // delta names once.
        auto inserted = query_rows(
            db,
            rows_statement("INSERT INTO messages(account_id,folder_id,remote_id,remote_rev,message_id,thread_id,size,"
                           "received_at,sent_at,from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,"
                           "importance,has_attachments,attachments_json,sidecar_json,seen,flagged,answered,forwarded,"
                           "draft,deleted,junk,keywords_json) VALUES ",
                           "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", part.size(),
                           " RETURNING id,remote_id"),
            params, [](const Row& r) -> std::expected<std::pair<std::int64_t, std::string>, SqlError> {
                auto id = r.get<std::int64_t>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                auto remote_id = r.get<std::string>(1);
                if (!remote_id) return std::unexpected(std::move(remote_id.error()));
                return std::pair(*id, std::move(*remote_id));
            });
        if (!inserted) return sql_failure(std::move(inserted.error()));
        std::map<std::string_view, std::int64_t> by_remote;
        for (const auto& [id, remote_id] : *inserted) by_remote.emplace(remote_id, id);
        for (const auto& row : part) {
            const auto id = by_remote.find(row.summary->remote.remote_id);
            if (id == by_remote.end() || id->second < 1) return refuse(contracts::kIdNotPositive);
            ids.emplace_back(id->second);
        }
    }
    return ids;
}

// A folder's counts after a delta: a new message adds itself to its own folder's counts (it is live, in no other
// folder and not queued for sending, so a recount would find just that); any other change moves the counts of the
// folders its message lives or is filed in, and those folders are counted again. The other folders of the account
// keep counts the delta cannot have moved.
struct FolderCountChanges {
    struct Added {
        std::int64_t total = 0;
        std::int64_t unread = 0;
    };
    std::map<std::int64_t, Added> added;
    std::set<std::int64_t> recounted;
};

struct DeltaContext {
    sqlite3& db;
    const contracts::Clock& clock;
    LocalId account_id;
    MailDeltaMode mode;
    Applied& applied;
    SearchIndexWrites index;
    InsertedTotals totals;  // of new messages from their servers, none with its body yet
    FolderCountChanges counts;
    bool server_keeps_flags = true;
    const RemovalProgress* removal_progress = nullptr;
    std::uint64_t removals_done = 0;
    std::uint64_t removals_total = 0;
    // The queue whose waiting change of the user's the removals give way to (a commit's, which the next round
    // makes again).
    const WriterQueue* gives_way_to = nullptr;
};

// Every 100 removals written, and the last, are told to whoever watches the call.
constexpr std::uint64_t kRemovalProgressStep = 100;
// How many removals go between two looks for a change of the user's waiting for the writer (about 2 ms of them).
constexpr std::uint64_t kGiveWayStep = 64;

// Every folder the message lives or is filed in, as it stands now, joins those counted again at the end.
[[nodiscard]] std::expected<void, StoreError> recount_folders_of(DeltaContext& c, LocalId message_id) {
    auto folders = query_rows(
        c.db, "SELECT folder_id FROM messages WHERE id=?1 UNION SELECT folder_id FROM message_folders WHERE message_id=?1",
        {message_id}, [](const Row& r) { return r.get<std::int64_t>(0); });
    if (!folders) return sql_failure(std::move(folders.error()));
    c.counts.recounted.insert(folders->begin(), folders->end());
    return {};
}

[[nodiscard]] std::expected<void, StoreError> write_folder_counts(sqlite3& db, LocalId account_id,
                                                                  const FolderCountChanges& counts) {
    for (const auto& [folder, added] : counts.added) {
        if (counts.recounted.contains(folder)) continue;
        auto counted =
            run_statement(db, "UPDATE folders SET total_count=total_count+?2,unread_count=unread_count+?3 WHERE id=?1",
                          {LocalId(folder), added.total, added.unread});
        if (!counted) return sql_failure(std::move(counted.error()));
    }
    if (counts.recounted.empty()) return {};
    std::vector<LocalId> folders;
    folders.reserve(counts.recounted.size());
    for (std::int64_t folder : counts.recounted) folders.emplace_back(folder);
    if (auto counted = recount_folder_counts(db, account_id, folders); !counted) {
        return sql_failure(std::move(counted.error()));
    }
    return {};
}

// The server ids an item's summaries or changes name, as the array the reads below go over with json_each.
template <class Report>
[[nodiscard]] std::string server_ids_json(std::span<const Report> reports) {
    std::vector<std::string> remote_ids;
    remote_ids.reserve(reports.size());
    for (const auto& report : reports) remote_ids.push_back(report.remote.remote_id);
    return encode_json_column(remote_ids);
}

// The stored messages read for an item's server ids, by server id: each id's message the one find_message finds
// (the lowest id of the account's messages with that server id).
template <class Stored>
[[nodiscard]] std::map<std::string, Stored, std::less<>> lowest_by_server_id(
    std::vector<std::pair<std::string, Stored>>& rows) {
    std::map<std::string, Stored, std::less<>> found;
    for (auto& [remote_id, stored] : rows) {
        auto [held, added] = found.try_emplace(remote_id, stored);
        if (!added && stored.id < held->second.id) held->second = std::move(stored);
    }
    return found;
}

// What a new summary is checked against: the stored message of its server id, its own folder and whether it waits
// in the outbox (its sidecar holds a submission).
struct KnownMessage {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::int64_t queued = 0;
};

// The stored messages of an item's summaries, in one statement over their server ids, where each summary ran a
// look-up of its own. A delta names each message once, so what the item's earlier summaries write changes none of
// these.
[[nodiscard]] std::expected<std::map<std::string, KnownMessage, std::less<>>, StoreError> read_known_messages(
    sqlite3& db, LocalId account_id, std::span<const MessageSummary> summaries) {
    auto rows = query_rows(
        db,
        "SELECT j.value,m.id,m.folder_id,json_extract(m.sidecar_json,'$.submission') IS NOT NULL FROM json_each(?2) j "
        "CROSS JOIN messages m ON m.account_id=?1 AND m.remote_id=j.value",
        {account_id, server_ids_json(summaries)},
        [](const Row& r) -> std::expected<std::pair<std::string, KnownMessage>, SqlError> {
            auto remote_id = r.get<std::string>(0);
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            std::array<std::int64_t, 3> values{};
            for (int i = 0; i < 3; ++i) {
                auto v = r.get<std::int64_t>(i + 1);
                if (!v) return std::unexpected(std::move(v.error()));
                values[static_cast<std::size_t>(i)] = *v;
            }
            return std::pair(std::move(*remote_id), KnownMessage{values[0], values[1], values[2]});
        });
    if (!rows) return sql_failure(std::move(rows.error()));
    return lowest_by_server_id(*rows);
}

[[nodiscard]] std::expected<void, StoreError> apply_summary(DeltaContext& c, const FolderSyncItem& item,
                                                            const MessageSummary& summary,
                                                            const std::map<std::string, KnownMessage, std::less<>>& known,
                                                            std::vector<NewMessage>& fresh_rows) {
    const auto found = known.find(summary.remote.remote_id);
    LocalId message_id;
    bool changed = false;
    if (found != known.end()) {
        const auto [id, home, queued] = found->second;
        if (queued != 0) return {};
        if (id < 1) return refuse(contracts::kIdNotPositive);
        message_id = LocalId(id);
        if (home != item.folder_id.value()) {
            auto member = run_statement(c.db, "INSERT OR IGNORE INTO message_folders(message_id,folder_id) VALUES(?1,?2)",
                                        {message_id, item.folder_id});
            if (!member) return sql_failure(std::move(member.error()));
            changed = *member > 0;
        }
    } else {
        // A new message: its row goes in with the item's others (add_new_messages).
        if (auto prepared = prepare_server_message(c.db, fresh_rows, c.totals, c.account_id, item.folder_id, summary);
            !prepared) {
            return prepared;
        }
        auto& added = c.counts.added[item.folder_id.value()];
        ++added.total;
        if (!summary.flags.seen) ++added.unread;
        return {};
    }
    if (auto counted = c.totals.write(c.db, false); !counted) return counted;
    auto state = store_message_state(c.db, message_id, summary.remote.remote_rev, summary.flags, summary.keywords,
                                     c.server_keeps_flags);
    if (!state) return std::unexpected(std::move(state.error()));
    if (changed || *state) {
        if (auto noted = recount_folders_of(c, message_id); !noted) return noted;
        c.applied.changed.insert(message_id.value());
    }
    return {};
}

// The item's new messages, their rows inserted together; each one's search entry waits in the delta's index for the
// end of its messages, and a new message after the folder's first checkpoint is queued for a notification.
[[nodiscard]] std::expected<void, StoreError> add_new_messages(DeltaContext& c, const FolderSyncItem& item,
                                                               std::span<NewMessage> rows) {
    auto ids = insert_server_messages(c.db, c.account_id, item.folder_id, rows);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const LocalId id = (*ids)[i];
        c.index.add(id, std::move(rows[i].document));
        if (c.mode == MailDeltaMode::Commit && item.expected_token) {
            if (auto queued = queue_mail_notification(c.db, c.clock, item.folder_id, id,
                                                      rows[i].summary->received_at.unix_seconds());
                !queued) {
                return std::unexpected(std::move(queued.error()));
            }
        }
        c.applied.changed.insert(id.value());
    }
    return {};
}

[[nodiscard]] std::expected<std::optional<LocalId>, StoreError> find_in_folder(sqlite3& db, LocalId account_id,
                                                                               LocalId folder_id,
                                                                               std::string_view remote_id) {
    auto found = find_message(db, account_id, remote_id);
    if (!found || !*found) return found;
    auto member = message_in_folder(db, **found, folder_id);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) return std::optional<LocalId>();
    return found;
}

enum class MemberState { NotInFolder, Same, Differs };

// The message the server's change names, whether it is in the folder, and whether the revision, flags and keywords
// of the change are those it holds.
struct ChangedMessage {
    LocalId id;
    MemberState state = MemberState::NotInFolder;
};

// What a change is judged against: the stored message's membership of the item's folder and its state.
struct StoredMessageState {
    std::int64_t id = 0;
    bool member = false;
    std::optional<std::string> remote_rev;
    std::array<std::int64_t, 7> flags{};  // seen, flagged, answered, forwarded, draft, deleted, junk
    std::optional<std::string> keywords_json;
};

// The messages an item's changes name, in one statement over their server ids, where each change ran a look-up of
// its own: a first synchronisation reports every message stored earlier in it again.
[[nodiscard]] std::expected<std::map<std::string, StoredMessageState, std::less<>>, StoreError> read_changed_messages(
    sqlite3& db, LocalId account_id, LocalId folder_id, std::span<const contracts::MessageChange> changes) {
    auto rows = query_rows(
        db,
        "SELECT j.value,m.id,m.folder_id=?3 OR m.id IN(SELECT message_id FROM message_folders WHERE folder_id=?3),"
        "m.remote_rev,m.seen,m.flagged,m.answered,m.forwarded,m.draft,m.deleted,m.junk,m.keywords_json FROM "
        "json_each(?2) j CROSS JOIN messages m ON m.account_id=?1 AND m.remote_id=j.value",
        {account_id, server_ids_json(changes), folder_id},
        [](const Row& r) -> std::expected<std::pair<std::string, StoredMessageState>, SqlError> {
            auto remote_id = r.get<std::string>(0);
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            StoredMessageState state;
            auto id = r.get<std::int64_t>(1);
            if (!id) return std::unexpected(std::move(id.error()));
            state.id = *id;
            auto member = r.get<bool>(2);
            if (!member) return std::unexpected(std::move(member.error()));
            state.member = *member;
            auto rev = r.get<std::optional<std::string>>(3);
            if (!rev) return std::unexpected(std::move(rev.error()));
            state.remote_rev = std::move(*rev);
            for (int i = 0; i < 7; ++i) {
                auto flag = r.get<std::int64_t>(4 + i);
                if (!flag) return std::unexpected(std::move(flag.error()));
                state.flags[static_cast<std::size_t>(i)] = *flag;
            }
            auto keywords = r.get<std::optional<std::string>>(11);
            if (!keywords) return std::unexpected(std::move(keywords.error()));
            state.keywords_json = std::move(*keywords);
            return std::pair(std::move(*remote_id), std::move(state));
        });
    if (!rows) return sql_failure(std::move(rows.error()));
    return lowest_by_server_id(*rows);
}

// Whether the change's revision, flags and keywords are those the message holds: one reported of a message as it
// stands then runs no write at all.
[[nodiscard]] std::expected<ChangedMessage, StoreError> judge_change(const StoredMessageState& stored,
                                                                     const contracts::MessageChange& change) {
    if (stored.id < 1) return refuse(contracts::kIdNotPositive);
    if (!stored.member) return ChangedMessage{LocalId(stored.id), MemberState::NotInFolder};
    const contracts::Flags& flags = change.flags;
    const std::array<std::int64_t, 7> reported{flags.seen,  flags.flagged, flags.answered, flags.forwarded,
                                               flags.draft, flags.deleted, flags.junk};
    const bool same =
        stored.remote_rev == change.remote.remote_rev && stored.flags == reported &&
        stored.keywords_json ==
            encode_json_column(std::vector<std::string>(change.keywords.begin(), change.keywords.end()));
    return ChangedMessage{LocalId(stored.id), same ? MemberState::Same : MemberState::Differs};
}

[[nodiscard]] std::expected<void, StoreError> apply_item_content(DeltaContext& c, const FolderSyncItem& item) {
    if (!item.delta.messages.empty()) {
        auto known = read_known_messages(c.db, c.account_id, item.delta.messages);
        if (!known) return std::unexpected(std::move(known.error()));
        std::vector<NewMessage> fresh_rows;
        for (const auto& summary : item.delta.messages) {
            if (auto applied = apply_summary(c, item, summary, *known, fresh_rows); !applied) return applied;
        }
        if (auto added = add_new_messages(c, item, fresh_rows); !added) return added;
    }
    if (item.delta.changes.empty()) return {};
    // Read after the item's new messages, and before any change writes: a delta names each message once.
    auto stored = read_changed_messages(c.db, c.account_id, item.folder_id, item.delta.changes);
    if (!stored) return std::unexpected(std::move(stored.error()));
    for (const auto& change : item.delta.changes) {
        const auto read = stored->find(change.remote.remote_id);
        if (read == stored->end()) continue;
        auto found = judge_change(read->second, change);
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->state != MemberState::Differs) continue;
        const LocalId id = found->id;
        if (auto counted = c.totals.write(c.db, false); !counted) return counted;
        auto state = store_message_state(c.db, id, change.remote.remote_rev, change.flags, change.keywords,
                                         c.server_keeps_flags);
        if (!state) return std::unexpected(std::move(state.error()));
        if (!*state) continue;
        if (auto noted = recount_folders_of(c, id); !noted) return noted;
        c.applied.changed.insert(id.value());
    }
    return {};
}

// Takes the folder's messages named by `remote_ids` out as the server's deletions; true when any went.
[[nodiscard]] std::expected<bool, StoreError> remove_from_folder(DeltaContext& c, LocalId folder_id,
                                                                 std::span<const std::string> remote_ids,
                                                                 bool counted) {
    bool removed_any = false;
    std::uint64_t looked = 0;
    for (const auto& removal : remote_ids) {
        // A change of the user's waiting for the writer ends the write here, nothing of it kept, as one that came
        // due before it began: the round gives way, the change goes out and the next round writes all this again.
        if (counted && c.gives_way_to != nullptr && ++looked % kGiveWayStep == 0 &&
            c.gives_way_to->user_change_waiting()) {
            return std::unexpected(StoreError::conflict(texts::kOutboundBeforeInbound));
        }
        if (counted && c.removal_progress != nullptr) {
            // Those written before this one.
            if (c.removals_done != 0 && c.removals_done % kRemovalProgressStep == 0) {
                (*c.removal_progress)(c.removals_done, c.removals_total);
            }
            ++c.removals_done;
        }
        auto found = find_in_folder(c.db, c.account_id, folder_id, removal);
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) continue;
        // Read before the deletion, which may take the message and its memberships away.
        if (auto noted = recount_folders_of(c, **found); !noted) return std::unexpected(noted.error());
        auto outcome = apply_server_message_deletion(c.db, folder_id, **found);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        switch (*outcome) {
            case ServerDeletion::Untouched:
                break;
            case ServerDeletion::MembershipDropped:
                c.applied.changed.insert((*found)->value());
                removed_any = true;
                break;
            case ServerDeletion::Deleted:
                c.applied.changed.erase((*found)->value());
                c.applied.removed.push_back(**found);
                removed_any = true;
                break;
        }
    }
    return removed_any;
}

[[nodiscard]] std::expected<void, StoreError> apply_item_removals(DeltaContext& c, const FolderSyncItem& item) {
    auto removed = remove_from_folder(c, item.folder_id, item.delta.removed, true);
    if (!removed) return std::unexpected(std::move(removed.error()));
    const bool item_applied = *removed;
    if (c.mode != MailDeltaMode::Commit) return {};
    // An unchanged checkpoint of a folder where nothing happened is left alone, stamp included: a repeated delta
    // then writes nothing.
    auto checkpoint = run_statement(c.db,
                                    "UPDATE folders SET sync_token=?2,last_sync_at=unixepoch() WHERE id=?1 AND "
                                    "(sync_token IS NOT ?2 OR ?3)",
                                    {item.folder_id, item.delta.checkpoint, item_applied});
    if (!checkpoint) return sql_failure(std::move(checkpoint.error()));
    return {};
}

[[nodiscard]] std::expected<void, StoreError> set_notification_floors(sqlite3& db, const contracts::Clock& clock,
                                                                      std::span<const FolderSyncItem> items) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    for (const auto& item : items) {
        auto floor =
            item.expected_token
                ? run_statement(db, "INSERT OR IGNORE INTO mail_notification_floors(folder_id,started_at) VALUES(?1,0)",
                                {item.folder_id})
                : run_statement(db,
                                "INSERT INTO mail_notification_floors(folder_id,started_at) VALUES(?1,?2) ON "
                                "CONFLICT(folder_id) DO UPDATE SET started_at=excluded.started_at WHERE "
                                "started_at IS NOT excluded.started_at",
                                {item.folder_id, static_cast<std::int64_t>(now)});
        if (!floor) return sql_failure(std::move(floor.error()));
    }
    return {};
}

[[nodiscard]] std::expected<bool, StoreError> apply_in_transaction(
    sqlite3& db, const contracts::Clock& clock, LocalId account_id, std::span<const FolderSyncItem> items,
    MailDeltaMode mode, const std::optional<MobileMailPlan>& plan, const RemovalProgress& removal_progress,
    const WriterQueue* gives_way_to, Applied& applied) {
    if (auto local = ensure_not_local_account(db, account_id); !local) return std::unexpected(local.error());
    if (plan) {
        if (auto unchanged = check_mobile_plan(db, plan->period(), account_id); !unchanged) return std::unexpected(unchanged.error());
    }
    if (mode == MailDeltaMode::Preview) {
        auto empty = query_value<bool>(db,
                                       "SELECT NOT EXISTS(SELECT 1 FROM messages WHERE account_id=?1) AND NOT "
                                       "EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND sync_token IS NOT NULL)",
                                       {account_id});
        if (!empty) return sql_failure(std::move(empty.error()));
        if (!*empty) return std::unexpected(StoreError::conflict(texts::kInboxPreviewNotEmpty));
    }
    auto due = has_due_local_ops_on(db, account_id);
    if (!due) return std::unexpected(std::move(due.error()));
    if (*due) return std::unexpected(StoreError::conflict(texts::kOutboundBeforeInbound));

    std::set<std::int64_t> folders_seen;
    for (const auto& item : items) {
        if (auto valid = validate_item(db, account_id, item, folders_seen); !valid) return std::unexpected(valid.error());
    }
    if (mode == MailDeltaMode::Commit) {
        if (auto floors = set_notification_floors(db, clock, items); !floors) return std::unexpected(floors.error());
    }
    DeltaContext context{db, clock, account_id, mode, applied, {}};
    if (mode == MailDeltaMode::Commit) context.gives_way_to = gives_way_to;
    auto kind = query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {account_id});
    if (!kind) return sql_failure(std::move(kind.error()));
    context.server_keeps_flags = *kind != "pop3";
    // The rows a renumbered folder no longer names go before its messages come again under their new ids.
    for (const auto& item : items) {
        if (auto gone = remove_from_folder(context, item.folder_id, item.delta.superseded, false); !gone) {
            return std::unexpected(std::move(gone.error()));
        }
    }
    for (const auto& item : items) {
        if (auto done = apply_item_content(context, item); !done) return std::unexpected(done.error());
    }
    // Before the removals, which may take out an entry or a message this delta added.
    if (auto indexed = context.index.flush(db); !indexed) return std::unexpected(std::move(indexed.error()));
    if (auto counted = context.totals.write(db, false); !counted) return std::unexpected(std::move(counted.error()));
    for (const auto& item : items) context.removals_total += item.delta.removed.size();
    if (removal_progress && context.removals_total != 0) {
        context.removal_progress = &removal_progress;
        removal_progress(0, context.removals_total);
    }
    for (const auto& item : items) {
        if (auto done = apply_item_removals(context, item); !done) return std::unexpected(done.error());
    }
    if (context.removal_progress != nullptr) removal_progress(context.removals_total, context.removals_total);
    // Rows the round hid as gone that its removals left (found again in the folder after all, or held by work of
    // their own) are shown again, counted with the rest, by the write that carries the folder's removals: the
    // writes of its steps before leave them hidden.
    if (mode == MailDeltaMode::Commit) {
        static const std::string shown_sql =
            "UPDATE messages SET discarded=0 WHERE folder_id=?1 AND discarded=" + std::to_string(kGoneFromServer) +
            " RETURNING id";
        for (const auto& item : items) {
            if (item.delta.removed.empty()) continue;
            auto shown = query_rows(db, shown_sql, {item.folder_id}, [](const Row& row) { return row.get<std::int64_t>(0); });
            if (!shown) return sql_failure(std::move(shown.error()));
            if (shown->empty()) continue;
            context.counts.recounted.insert(item.folder_id.value());
            applied.changed.insert(shown->begin(), shown->end());
        }
    }

    // The marker says slices were staged since the last commit, which then announces the folders: 'counted' when
    // each write of slices kept its own counts, 'true' (left by a store that counted only at the commit) when one
    // changed messages without counting them, and then every folder is counted again at the commit.
    const std::string marker = staging_marker_key(account_id);
    auto marked = query_rows(db, "SELECT value_json FROM settings WHERE key=?1", {marker},
                             [](const Row& r) { return r.get<std::string>(0); });
    if (!marked) return sql_failure(std::move(marked.error()));
    const bool staged = !marked->empty();
    const bool recount = staged && marked->front() != kStagingCounted;
    if (mode == MailDeltaMode::Staging) {
        if (!applied.any()) return false;
        // New messages add to their folder's counts, so that a folder read in steps counts what each step brought,
        // where a recount of every folder of the account at each step grew with the folder. A folder whose rows the
        // slice took out or changed (the old rows of a renumbered folder, a known message filed there too) is
        // counted again once at the write's end, so that its count follows its list as the old rows go.
        if (!recount) {
            applied.staged_recounts.insert(context.counts.recounted.begin(), context.counts.recounted.end());
            std::erase_if(context.counts.added,
                          [&](const auto& entry) { return applied.staged_recounts.contains(entry.first); });
            context.counts.recounted.clear();
            if (auto counted = write_folder_counts(db, account_id, context.counts); !counted) {
                return std::unexpected(std::move(counted.error()));
            }
            auto set = run_statement(db, "INSERT OR IGNORE INTO settings(key,value_json) VALUES(?1,?2)",
                                     {marker, std::string(kStagingCounted)});
            if (!set) return sql_failure(std::move(set.error()));
            return false;
        }
        auto set = run_statement(db,
                                 "INSERT INTO settings(key,value_json) VALUES(?1,'true') ON CONFLICT(key) DO UPDATE "
                                 "SET value_json='true'",
                                 {marker});
        if (!set) return sql_failure(std::move(set.error()));
        return false;
    }
    if (!applied.any() && !staged) return false;
    if (recount) {
        if (auto counted = recount_folder_counts(db, account_id); !counted) return sql_failure(std::move(counted.error()));
    } else if (auto counted = write_folder_counts(db, account_id, context.counts); !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    auto cleared = run_statement(db, "DELETE FROM settings WHERE key=?1", {marker});
    if (!cleared) return sql_failure(std::move(cleared.error()));
    return true;
}

}  // namespace

std::expected<void, StoreError> apply_remote_mail_delta(Store& store, const contracts::Clock& clock, LocalId account_id,
                                                        std::span<const FolderSyncItem> items, MailDeltaMode mode,
                                                        const std::optional<MobileMailPlan>& plan,
                                                        const RemovalProgress& removal_progress) {
    if (items.empty()) return {};
    auto settings = get_account_settings(store, account_id);
    if (!settings) return std::unexpected(std::move(settings.error()));
    const std::size_t token_limit =
        settings->kind == contracts::AccountKind::Imap ? kMaxImapCheckpointBytes : kMaxCheckpointBytes;
    if (items.size() > kMaxDeltaFolders ||
        std::ranges::any_of(items, [&](const FolderSyncItem& item) { return item.delta.checkpoint.size() > token_limit; })) {
        return refuse(texts::kServerDeltaTooLarge);
    }
    if (mode == MailDeltaMode::Staging &&
        !std::ranges::all_of(items, [](const FolderSyncItem& item) { return is_stageable_slice(item.delta); })) {
        return refuse(texts::kStagingSliceTooLarge);
    }
    Applied applied;
    auto written = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes)
                                                -> std::expected<void, StoreError> {
        // Staged slices go in one after the other, several of one folder among them: a step of a large folder's
        // first read is written in a few transactions rather than one per slice, each of which wrote again the pages
        // its rows touched in every index of the messages (the bytes written per message grew with the folder).
        std::expected<bool, StoreError> folders_changed = false;
        if (mode == MailDeltaMode::Staging) {
            for (const auto& item : items) {
                folders_changed = apply_in_transaction(db, clock, account_id, std::span(&item, 1), mode, plan,
                                                       removal_progress, nullptr, applied);
                if (!folders_changed) break;
            }
        } else {
            folders_changed = apply_in_transaction(db, clock, account_id, items, mode, plan, removal_progress,
                                                   store.writer_queue().get(), applied);
        }
        if (!folders_changed) return std::unexpected(std::move(folders_changed.error()));
        if (!applied.staged_recounts.empty()) {
            std::vector<LocalId> folders;
            for (std::int64_t folder : applied.staged_recounts) folders.emplace_back(folder);
            if (auto counted = recount_folder_counts(db, account_id, folders); !counted) {
                return sql_failure(std::move(counted.error()));
            }
        }
        const auto messages_change = [&](std::vector<LocalId> ids, ChangeAction action) {
            changes.push_back(StoreChange{.folder_id = std::nullopt,
                                          .ids = std::move(ids),
                                          .account_id = account_id,
                                          .action = action,
                                          .kind = ChangeKind::Messages});
        };
        if (!applied.changed.empty()) {
            std::vector<LocalId> ids;
            for (std::int64_t id : applied.changed) ids.emplace_back(id);
            messages_change(std::move(ids), ChangeAction::Changed);
        }
        if (!applied.removed.empty()) messages_change(applied.removed, ChangeAction::Removed);
        if (*folders_changed) {
            std::vector<LocalId> folders;
            for (const auto& item : items) folders.push_back(item.folder_id);
            std::ranges::sort(folders);
            changes.push_back(StoreChange{.folder_id = std::nullopt,
                                          .ids = std::move(folders),
                                          .account_id = account_id,
                                          .action = ChangeAction::Changed,
                                          .kind = ChangeKind::Folders});
        }
        return {};
    });
    return written;
}

std::expected<void, StoreError> apply_inbox_preview(Store& store, const contracts::Clock& clock, LocalId folder_id,
                                                    std::span<const MessageSummary> messages) {
    if (messages.size() > kMaxInboxPreview) return refuse(texts::kInboxPreviewTooLarge);
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual || folder->role != contracts::FolderRole::Inbox) {
        return std::unexpected(StoreError(store_error::Forbidden{}));
    }
    FolderSyncItem item;
    item.delta.messages.assign(messages.begin(), messages.end());
    item.folder_id = folder_id;
    return apply_remote_mail_delta(store, clock, folder->account_id, std::span<const FolderSyncItem>(&item, 1),
                                   MailDeltaMode::Preview);
}

std::expected<bool, StoreError> account_has_no_mail_state(Store& store, LocalId account_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<bool, StoreError> {
        auto empty = query_value<bool>(db,
                                       "SELECT NOT EXISTS(SELECT 1 FROM messages WHERE account_id=?1) AND NOT "
                                       "EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND sync_token IS NOT NULL)",
                                       {account_id});
        if (!empty) return sql_failure(std::move(empty.error()));
        return *empty;
    });
}

std::expected<void, StoreError> request_full_resync(Store& store, LocalId account_id) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto marked = run_statement(db, "INSERT OR IGNORE INTO settings(key,value_json) SELECT ?1,'true' FROM accounts "
                                        "WHERE id=?2",
                                    {all_headers_marker_key(account_id), account_id});
        if (!marked) return sql_failure(std::move(marked.error()));
        if (*marked == 0) return {};
        auto cleared = run_statement(db, "UPDATE folders SET sync_token=NULL WHERE account_id=?1", {account_id});
        if (!cleared) return sql_failure(std::move(cleared.error()));
        return {};
    });
}

std::expected<records::SearchDocument, StoreError> read_cached_search_terms(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<records::SearchDocument, StoreError> {
        auto sidecar = read_message_sidecar(db, message_id);
        if (!sidecar) return std::unexpected(std::move(sidecar.error()));
        if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kSearchTermsNeedReconciliation));
        return std::move(*sidecar->index);
    });
}

}  // namespace quillpost::store
