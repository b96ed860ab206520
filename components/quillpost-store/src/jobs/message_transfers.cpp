#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "accounts/removal_guards.hpp"
#include "change_announcements.hpp"
#include "mail/message_flag_writes.hpp"
#include "mail/message_removal.hpp"
#include "mail/message_rows.hpp"
#include "mail/message_totals.hpp"
#include "mail/search_index_writes.hpp"
#include "mail/transfer_journal.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "records/transfer_plans.hpp"
#include "remote_items.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::JobKind;
using contracts::LocalId;
using contracts::RemoteRef;
using contracts::TransferSource;
struct DestinationFolder {
    LocalId account_id;
    std::string remote_id;
    bool is_virtual = false;
    std::optional<std::string> role;
};

[[nodiscard]] std::expected<DestinationFolder, StoreError> read_destination_folder(sqlite3& db, LocalId folder_id) {
    auto folder = query_first_row(db,
                                  "SELECT account_id,remote_id,is_virtual,role FROM folders WHERE id=?1 AND "
                                  "pending_purge IS NULL",
                                  {folder_id}, [](const Row& r) -> std::expected<DestinationFolder, SqlError> {
                                      auto account = r.get<std::int64_t>(0);
                                      if (!account) return std::unexpected(std::move(account.error()));
                                      auto remote = r.get<std::string>(1);
                                      if (!remote) return std::unexpected(std::move(remote.error()));
                                      auto is_virtual = r.get<bool>(2);
                                      if (!is_virtual) return std::unexpected(std::move(is_virtual.error()));
                                      auto role = r.get<std::optional<std::string>>(3);
                                      if (!role) return std::unexpected(std::move(role.error()));
                                      return DestinationFolder{LocalId(*account), std::move(*remote), *is_virtual,
                                                               std::move(*role)};
                                  });
    if (!folder) {
        if (folder.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return sql_failure(std::move(folder.error()));
    }
    return std::move(*folder);
}

// One message of a part as the plan freezes it, with what decides whether it may go: held by a job or a purge, an
// open draft or submission, and the body and follow-up the message row leaves out. Only what the plan keeps is read
// (the addresses, snippet and thread a list shows are left out), by position: a selection of 10,000 spent some
// 35 ms decoding and looking up by name the columns of whole message rows.
struct PlannedRow {
    contracts::MessageRow row;
    bool held = false;
    bool active_draft = false;
    std::optional<Bytes> blob_hash;
    std::optional<std::int64_t> followup_due;
    bool followup_done = false;
};

constexpr std::string_view kPlannedColumns =
    "id,account_id,folder_id,remote_id,remote_rev,size,subject,seen,flagged,answered,forwarded,draft,deleted,junk,"
    "keywords_json,importance,received_at,";
// Whether a message may not go: held by another action or a purge, or an open draft.
constexpr std::string_view kHeldColumn = "in_flight_job_id IS NOT NULL OR pending_purge IS NOT NULL";
constexpr std::string_view kActiveDraftColumn =
    "json_type(sidecar_json,'$.draft') IS NOT NULL OR json_type(sidecar_json,'$.submission') IS NOT NULL";
constexpr std::string_view kPlannedTail = ",blob_hash,followup_due,coalesce(followup_done,0)<>0";

// The first four columns of a message row read for a transfer: its id, account, folder and remote id.
struct RowPlace {
    LocalId id;
    LocalId account;
    LocalId folder;
    std::optional<std::string> remote_id;
};
[[nodiscard]] std::expected<RowPlace, SqlError> read_row_place(const Row& r) {
    auto id = read_local_id(r, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto account = read_local_id(r, 1);
    if (!account) return std::unexpected(std::move(account.error()));
    auto folder = read_local_id(r, 2);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto remote_id = r.get<std::optional<std::string>>(3);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    return RowPlace{*id, *account, *folder, std::move(*remote_id)};
}

[[nodiscard]] std::expected<PlannedRow, SqlError> map_planned_row(const Row& r) {
    PlannedRow planned;
    contracts::MessageRow& row = planned.row;
    auto place = read_row_place(r);
    if (!place) return std::unexpected(std::move(place.error()));
    auto remote_rev = r.get<std::optional<std::string>>(4);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto size = r.get<std::int64_t>(5);
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size < 0) return std::unexpected(SqlError{sql::IntegerRange{0, *size}});
    auto subject = r.get<std::string>(6);
    if (!subject) return std::unexpected(std::move(subject.error()));
    bool* const flags[] = {&row.flags.seen,  &row.flags.flagged, &row.flags.answered, &row.flags.forwarded,
                           &row.flags.draft, &row.flags.deleted, &row.flags.junk};
    for (int at = 0; at < 7; ++at) {
        auto value = r.get<bool>(7 + at);
        if (!value) return std::unexpected(std::move(value.error()));
        *flags[at] = *value;
    }
    auto keywords = read_json_column<std::vector<std::string>>(r, 14);
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    auto importance = r.get<std::int64_t>(15);
    if (!importance) return std::unexpected(std::move(importance.error()));
    if (*importance < std::numeric_limits<std::int32_t>::min() ||
        *importance > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(SqlError{sql::IntegerRange{0, *importance}});
    }
    auto received = read_precise_received_at(r);
    if (!received) return std::unexpected(std::move(received.error()));
    auto held = r.get<bool>(18);
    if (!held) return std::unexpected(std::move(held.error()));
    auto draft = r.get<bool>(19);
    if (!draft) return std::unexpected(std::move(draft.error()));
    auto hash = r.get<std::optional<Bytes>>(20);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto due = r.get<std::optional<std::int64_t>>(21);
    if (!due) return std::unexpected(std::move(due.error()));
    auto done = r.get<bool>(22);
    if (!done) return std::unexpected(std::move(done.error()));
    row.id = place->id;
    row.account_id = place->account;
    row.folder_id = place->folder;
    row.remote =
        contracts::RemoteRef{place->account, place->remote_id.value_or(place->id.to_string()), std::move(*remote_rev)};
    row.size = static_cast<std::uint64_t>(*size);
    row.subject = std::move(*subject);
    row.keywords = contracts::make_keyword_set(std::move(*keywords));
    row.importance = contracts::importance_from_column(*importance);
    row.received_at = *received;
    planned.held = *held;
    planned.active_draft = *draft;
    planned.blob_hash = std::move(*hash);
    planned.followup_due = *due;
    planned.followup_done = *done;
    return planned;
}

std::string id_array(std::span<const LocalId> ids) {
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (LocalId id : ids) values.push_back(id.value());
    return contracts::json::write_json(values);
}

// The folder of `role` of its own account that each message is filed in besides an own folder without that role.
[[nodiscard]] std::expected<std::map<LocalId, LocalId>, StoreError> read_role_filings_on(sqlite3& db,
                                                                                         const std::string& array,
                                                                                         contracts::FolderRole role) {
    auto filed = query_rows(
        db,
        "SELECT mf.message_id,min(mf.folder_id) FROM message_folders mf JOIN messages m ON m.id=mf.message_id JOIN "
        "folders f ON f.id=mf.folder_id AND f.account_id=m.account_id AND f.role=?2 AND f.is_virtual=0 WHERE "
        "mf.message_id IN (SELECT value FROM json_each(?1)) AND NOT EXISTS(SELECT 1 FROM folders h WHERE "
        "h.id=m.folder_id AND h.role=?2) GROUP BY mf.message_id",
        {array, records::folder_role_to_sql(role)},
        [](const Row& r) -> std::expected<std::pair<LocalId, LocalId>, SqlError> {
            auto message = r.get<std::int64_t>(0);
            if (!message) return std::unexpected(std::move(message.error()));
            auto folder = r.get<std::int64_t>(1);
            if (!folder) return std::unexpected(std::move(folder.error()));
            return std::pair{LocalId(*message), LocalId(*folder)};
        });
    if (!filed) return sql_failure(std::move(filed.error()));
    return std::map<LocalId, LocalId>(filed->begin(), filed->end());
}

// The folder each message of a part leaves where the origin names one it is filed in besides its own folder.
[[nodiscard]] std::expected<std::map<LocalId, LocalId>, StoreError> origin_filings(sqlite3& db,
                                                                                   const std::string& array,
                                                                                   const TransferOrigin& origin) {
    if (origin.folder) {
        auto filed = query_rows(db,
                                "SELECT message_id FROM message_folders WHERE folder_id=?2 AND message_id IN "
                                "(SELECT value FROM json_each(?1))",
                                {array, *origin.folder}, [](const Row& r) { return r.get<std::int64_t>(0); });
        if (!filed) return sql_failure(std::move(filed.error()));
        std::map<LocalId, LocalId> leaving;
        for (std::int64_t id : *filed) leaving.emplace(LocalId(id), *origin.folder);
        return leaving;
    }
    if (origin.role) return read_role_filings_on(db, array, *origin.role);
    return std::map<LocalId, LocalId>();
}

// The plan entries of one part (`ids` ascending, without repeats), read in three statements for the whole part,
// where each message cost four; refused as the first message in order that may not go is refused: missing or held,
// an open draft, already in the destination, of another account than the first. A message leaves the folder the
// origin names for it (where the user took it from) when it is filed there too, not only as its own folder: a label
// of a message that the server files in several folders, whose own folder is whichever sync stored it first.
[[nodiscard]] std::expected<std::vector<TransferSource>, StoreError> plan_sources(sqlite3& db,
                                                                                  std::span<const LocalId> ids,
                                                                                  LocalId destination,
                                                                                  std::optional<LocalId>& first_account,
                                                                                  const TransferOrigin& origin) {
    const std::string array = id_array(ids);
    auto leaving = origin_filings(db, array, origin);
    if (!leaving) return std::unexpected(std::move(leaving.error()));
    auto rows = query_rows(
        db,
        "SELECT " + std::string(kPlannedColumns) + std::string(kSidecarReceivedAt) + " AS precise_received_at," +
            std::string(kHeldColumn) + "," + std::string(kActiveDraftColumn) + std::string(kPlannedTail) +
            " FROM messages WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
        {array}, map_planned_row);
    if (!rows) return sql_failure(std::move(rows.error()));
    auto categories = query_rows(
        db,
        "SELECT message_id,category_id FROM message_categories WHERE message_id IN (SELECT value FROM json_each(?1)) "
        "ORDER BY message_id,category_id",
        {array}, [](const Row& r) -> std::expected<std::pair<LocalId, LocalId>, SqlError> {
            auto message = r.get<std::int64_t>(0);
            if (!message) return std::unexpected(std::move(message.error()));
            auto category = r.get<std::int64_t>(1);
            if (!category) return std::unexpected(std::move(category.error()));
            return std::pair{LocalId(*message), LocalId(*category)};
        });
    if (!categories) return sql_failure(std::move(categories.error()));
    std::vector<TransferSource> sources;
    sources.reserve(ids.size());
    std::size_t found = 0;
    std::size_t category = 0;
    for (LocalId id : ids) {
        if (found == rows->size() || (*rows)[found].row.id != id) {
            return std::unexpected(StoreError(store_error::NotFound{}));
        }
        PlannedRow& planned = (*rows)[found++];
        if (planned.held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
        if (planned.active_draft) return std::unexpected(StoreError::conflict(texts::kFinishActiveDraft));
        const auto filed = leaving->find(id);
        const LocalId from = filed != leaving->end() ? filed->second : planned.row.folder_id;
        if (from == destination) {
            return std::unexpected(StoreError::invalid(texts::kAlreadyInDestination));
        }
        if (first_account && planned.row.remote.account_id != *first_account) {
            return std::unexpected(StoreError::invalid(texts::kOneSourceAccount));
        }
        first_account = planned.row.remote.account_id;
        TransferSource source;
        if (planned.blob_hash) {
            auto cached = fingerprint_from_column(*planned.blob_hash);
            if (!cached) return std::unexpected(StoreError::invalid(texts::kInvalidSourceBlob));
            source.cached = *cached;
        }
        while (category < categories->size() && (*categories)[category].first < id) ++category;
        for (; category < categories->size() && (*categories)[category].first == id; ++category) {
            source.categories.push_back((*categories)[category].second);
        }
        contracts::MessageRow& row = planned.row;
        source.subject = std::move(row.subject);
        source.id = row.id;
        source.remote = std::move(row.remote);
        source.folder_id = from;
        source.size = row.size;
        source.meta = contracts::MessageMeta{row.received_at, row.flags, std::move(row.keywords)};
        source.importance = row.importance;
        source.followup_due = planned.followup_due;
        source.followup_done = planned.followup_done;
        sources.push_back(std::move(source));
    }
    return sources;
}

// Whether the checkpoint pair is one an item may take, for a move or a copy, and whether it carries the receipt.
[[nodiscard]] std::expected<bool, StoreError> receipt_step(TransferItemStep from, TransferItemStep to, bool move) {
    using enum TransferItemStep;
    if (from == Staged && to == Imported) return true;
    const bool allowed = (from == Imported && to == Verified) || (from == Verified && to == SourceDeleted && move) ||
                         (from == Verified && to == Done && !move) || (from == SourceDeleted && to == Done);
    if (!allowed) return std::unexpected(StoreError::invalid(texts::kInvalidCheckpointTransition));
    return false;
}

// A message the server copied inside the account: the source row, the target folder, the copy's remote id and
// the size the server gave it, if any.
struct ServerCopy {
    LocalId source;
    LocalId folder;
    std::string remote_id;
    std::optional<std::uint64_t> size;
};

// The copies as new rows of their target folders under the copies' remote ids: each source's envelope, flags,
// categories and follow-up, its body shared (one more reference), counted in the totals; the rows' ids in the order
// of `copies`, and their search terms, which the caller enters once for the batch. A few statements for the whole
// batch, where a row each took nine: a batch of 2,048 copies spent three times the server's COPY recording them.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> copy_message_rows(sqlite3& db,
                                                                               std::span<const ServerCopy> copies,
                                                                               SearchIndexWrites& search_entries) {
    std::vector<LocalId> ids;
    if (copies.empty()) return ids;
    std::vector<LocalId> sources;
    sources.reserve(copies.size());
    for (const ServerCopy& copy : copies) sources.push_back(copy.source);
    auto sidecars = query_rows(db, "SELECT id,sidecar_json FROM messages WHERE id IN (SELECT value FROM json_each(?1))",
                               {id_array(sources)},
                               [](const Row& r) -> std::expected<std::pair<std::int64_t, std::optional<std::string>>, SqlError> {
                                   auto id = r.get<std::int64_t>(0);
                                   if (!id) return std::unexpected(std::move(id.error()));
                                   auto text = r.get<std::optional<std::string>>(1);
                                   if (!text) return std::unexpected(std::move(text.error()));
                                   return std::pair{*id, std::move(*text)};
                               });
    if (!sidecars) return sql_failure(std::move(sidecars.error()));
    std::map<std::int64_t, records::MessageSidecar> kept;
    for (auto& [id, text] : *sidecars) {
        records::MessageSidecar sidecar;
        if (text) {
            auto read = records::deserialize_message_sidecar(std::string_view(*text));
            if (!read) return std::unexpected(std::move(read.error()));
            sidecar = std::move(*read);
        }
        // What belongs to the source alone (an open draft, a submission) stays with it.
        kept.emplace(id, records::MessageSidecar{sidecar.received_at, std::move(sidecar.index), {}, {}, {}});
    }
    // [source, folder, remote id, sidecar, size or null] for each copy, in order.
    std::string rows = "[";
    for (const ServerCopy& copy : copies) {
        const auto found = kept.find(copy.source.value());
        if (found == kept.end()) return std::unexpected(StoreError(store_error::NotFound{}));
        if (rows.size() > 1) rows += ',';
        rows += '[' + std::to_string(copy.source.value()) + ',' + std::to_string(copy.folder.value()) + ',';
        contracts::json::write_json_to(rows, copy.remote_id);
        rows += ',';
        contracts::json::write_json_to(rows, records::serialize_message_sidecar(found->second));
        rows += ',' + (copy.size ? std::to_string(*copy.size) : std::string("null")) + ']';
    }
    rows += ']';
    auto inserted = query_rows(
        db,
        "INSERT INTO messages(account_id,folder_id,remote_id,fingerprint,message_id,thread_id,blob_hash,size,"
        "received_at,sent_at,from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,seen,flagged,answered,"
        "forwarded,draft,deleted,junk,importance,keywords_json,sidecar_json,followup_due,followup_done,"
        "has_attachments,attachments_json,body_cached) SELECT m.account_id,json_extract(c.value,'$[1]'),"
        "json_extract(c.value,'$[2]'),m.fingerprint,m.message_id,m.thread_id,m.blob_hash,"
        "coalesce(json_extract(c.value,'$[4]'),m.size),m.received_at,m.sent_at,m.from_json,m.to_json,m.cc_json,"
        "m.bcc_json,m.reply_to_json,m.subject,m.snippet,m.seen,m.flagged,m.answered,m.forwarded,m.draft,m.deleted,"
        "m.junk,m.importance,m.keywords_json,json_extract(c.value,'$[3]'),m.followup_due,m.followup_done,"
        "m.has_attachments,m.attachments_json,m.body_cached FROM json_each(?1) c JOIN messages m ON "
        "m.id=json_extract(c.value,'$[0]') ORDER BY c.key RETURNING id,folder_id,remote_id",
        {rows}, [](const Row& r) -> std::expected<std::tuple<std::int64_t, std::int64_t, std::string>, SqlError> {
            auto id = r.get<std::int64_t>(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto folder = r.get<std::int64_t>(1);
            if (!folder) return std::unexpected(std::move(folder.error()));
            auto remote = r.get<std::string>(2);
            if (!remote) return std::unexpected(std::move(remote.error()));
            return std::tuple{*id, *folder, std::move(*remote)};
        });
    if (!inserted) return sql_failure(std::move(inserted.error()));
    if (inserted->size() != copies.size()) return std::unexpected(StoreError(store_error::NotFound{}));
    // The caller passes each (folder, remote id) once: the pair names its new row.
    std::map<std::pair<std::int64_t, std::string_view>, std::int64_t> by_place;
    for (const auto& [id, folder, remote] : *inserted) by_place.emplace(std::pair{folder, std::string_view(remote)}, id);
    ids.reserve(copies.size());
    for (const ServerCopy& copy : copies) {
        const auto found = by_place.find(std::pair{copy.folder.value(), std::string_view(copy.remote_id)});
        if (found == by_place.end()) return std::unexpected(StoreError(store_error::NotFound{}));
        ids.emplace_back(found->second);
        auto& index = kept[copy.source.value()].index;
        if (index) search_entries.add(ids.back(), *index);
    }
    // The totals, the bodies' references and the categories once for the batch, as the single-row statements
    // count each new row (see mail/message_totals.hpp).
    const std::string added = id_array(ids);
    for (std::string_view statement : {
             std::string_view(
                 "INSERT INTO account_message_totals SELECT account_id,pending_purge IS NOT NULL OR discarded<>0,"
                 "body_cached,seen,count(*),sum(coalesce(size,0)) FROM messages WHERE id IN (SELECT value FROM "
                 "json_each(?1)) GROUP BY 1,2,3,4 ON CONFLICT DO UPDATE SET messages=messages+excluded.messages,"
                 "bytes=bytes+excluded.bytes"),
             std::string_view(
                 "INSERT INTO folder_message_totals(folder_id,account_id,seen,flagged,has_attachments,set_aside,"
                 "messages,cached) SELECT folder_id,account_id,seen,flagged,has_attachments,deleted<>0 OR junk<>0 OR "
                 "draft<>0,sum(pending_purge IS NULL AND discarded=0),sum(pending_purge IS NULL AND discarded=0 AND "
                 "body_cached<>0) FROM messages WHERE id IN (SELECT value FROM json_each(?1)) GROUP BY 1,2,3,4,5,6 "
                 "ON CONFLICT DO UPDATE SET messages=messages+excluded.messages,cached=cached+excluded.cached"),
             std::string_view(
                 "UPDATE blobs SET refcount=refcount+(SELECT count(*) FROM messages WHERE id IN (SELECT value FROM "
                 "json_each(?1)) AND blob_hash=blobs.hash) WHERE hash IN (SELECT blob_hash FROM messages WHERE id IN "
                 "(SELECT value FROM json_each(?1)))")}) {
        auto counted = run_statement(db, statement, {added});
        if (!counted) return sql_failure(std::move(counted.error()));
    }
    std::string pairs = "[";
    for (std::size_t at = 0; at < ids.size(); ++at) {
        if (at > 0) pairs += ',';
        pairs += '[' + std::to_string(copies[at].source.value()) + ',' + std::to_string(ids[at].value()) + ']';
    }
    pairs += ']';
    auto categories = run_statement(
        db, "INSERT INTO message_categories(message_id,category_id) SELECT json_extract(p.value,'$[1]'),mc.category_id "
            "FROM json_each(?1) p JOIN message_categories mc ON mc.message_id=json_extract(p.value,'$[0]')",
        {pairs});
    if (!categories) return sql_failure(std::move(categories.error()));
    return ids;
}

// Hands a begun move to `ahead` from a first look at its messages, before their plans are built (which reads every
// column of each and takes about three times as long): only where nothing the plans check would refuse it (each
// message there, free to go, no open draft, none in the destination, all of one account, neither account being
// removed) and no local change of the source account is due, which goes to the server before the move. The parts
// are the plans' own: `ordered` in runs of kMaxTransferSources. Anything the first look finds leaves the refusal to
// the plans, and nothing is handed.
[[nodiscard]] std::expected<void, StoreError> hand_begun_moves_ahead(sqlite3& db, std::span<const LocalId> ordered,
                                                                   LocalId destination, LocalId destination_account,
                                                                   const TransferOrigin& origin,
                                                                   const BegunMovesAhead& ahead) {
    struct Looked {
        TransferSource source;
        std::string message_id;
        LocalId account;
        bool refused = false;
    };
    const std::string array = id_array(ordered);
    auto leaving = origin_filings(db, array, origin);
    if (!leaving) return std::unexpected(std::move(leaving.error()));
    static const std::string look_sql =
        "SELECT id,account_id,folder_id,remote_id,size,coalesce(message_id,''),(" + std::string(kHeldColumn) +
        ") OR (" + std::string(kActiveDraftColumn) +
        ") FROM messages WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";
    auto looked = query_rows(db, look_sql, {array}, [](const Row& r) -> std::expected<Looked, SqlError> {
        Looked one;
        auto place = read_row_place(r);
        if (!place) return std::unexpected(std::move(place.error()));
        auto size = r.get<std::int64_t>(4);
        if (!size) return std::unexpected(std::move(size.error()));
        auto message_id = r.get<std::string>(5);
        if (!message_id) return std::unexpected(std::move(message_id.error()));
        auto refused = r.get<bool>(6);
        if (!refused) return std::unexpected(std::move(refused.error()));
        one.source.id = place->id;
        one.source.remote = RemoteRef{place->account, std::move(place->remote_id).value_or(""), std::nullopt};
        one.source.folder_id = place->folder;
        one.source.size = static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0));
        one.message_id = std::move(*message_id);
        one.account = place->account;
        one.refused = *refused || *size < 0 || one.source.remote.remote_id.empty();
        return one;
    });
    if (!looked) return sql_failure(std::move(looked.error()));
    if (looked->size() != ordered.size() || looked->empty()) return {};
    const LocalId account = looked->front().account;
    for (std::size_t at = 0; at < looked->size(); ++at) {
        Looked& one = (*looked)[at];
        if (one.source.id != ordered[at] || one.refused || one.account != account) return {};
        if (const auto filed = leaving->find(one.source.id); filed != leaving->end()) one.source.folder_id = filed->second;
        if (one.source.folder_id == destination) return {};
    }
    for (LocalId removing : {account, destination_account})
        if (!ensure_account_not_removing(db, removing)) return {};
    auto due = has_due_local_ops_on(db, account);
    if (!due) return std::unexpected(std::move(due.error()));
    if (*due) return {};
    auto now = query_value<std::int64_t>(db, "SELECT unixepoch()", {});
    if (!now) return sql_failure(std::move(now.error()));
    std::vector<TransferSource> sources;
    sources.reserve(looked->size());
    std::vector<BegunMovePart> parts;
    for (std::size_t from = 0; from < looked->size(); from += records::kMaxTransferSources) {
        const std::size_t to = std::min(looked->size(), from + records::kMaxTransferSources);
        BegunMovePart part;
        for (std::size_t at = from; at < to; ++at) {
            sources.push_back(std::move((*looked)[at].source));
            part.message_ids.push_back(std::move((*looked)[at].message_id));
        }
        parts.push_back(std::move(part));
    }
    std::size_t at = 0;
    for (BegunMovePart& part : parts) {
        part.sources = std::span<const TransferSource>(sources).subspan(at, part.message_ids.size());
        at += part.message_ids.size();
    }
    ahead(parts, contracts::DateTime::from_unix(*now));
    return {};
}

// The jobs of the selection `ordered` (ascending, without repeats), written on the writer's connection inside the
// caller's transaction.
[[nodiscard]] std::expected<void, StoreError> write_message_transfers(
    sqlite3& db, std::span<const LocalId> ordered, LocalId target_folder_id, bool move,
    std::vector<records::TransferPlan>& plans, std::vector<std::string>& plan_texts, std::vector<LocalId>& job_ids,
    const TransferOrigin& origin, bool begun = false, const BegunMovesAhead& ahead = {}) {
    const bool in_parts = ordered.size() > records::kMaxTransferSources;
    plans.clear();
    plan_texts.clear();
    job_ids.clear();
    auto folder = read_destination_folder(db, target_folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual || folder->role == "outbox") {
        return std::unexpected(StoreError::invalid(texts::kOrdinaryDestinationFolder));
    }
    if (folder->account_id.value() < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    if (ahead && begun) {
        if (auto handed = hand_begun_moves_ahead(db, ordered, target_folder_id, folder->account_id, origin, ahead);
            !handed)
            return std::unexpected(std::move(handed.error()));
    }
    std::optional<LocalId> source_account;
    for (std::size_t from = 0; from < ordered.size(); from += records::kMaxTransferSources) {
        const std::size_t to = std::min(ordered.size(), from + records::kMaxTransferSources);
        records::TransferPlan built{
            records::kTransferPlanVersion, RemoteRef{folder->account_id, folder->remote_id, std::nullopt}, {}, {}};
        if (in_parts) built.part = static_cast<std::uint32_t>(plans.size());
        auto sources = plan_sources(db, ordered.subspan(from, to - from), target_folder_id, source_account, origin);
        if (!sources) return std::unexpected(std::move(sources.error()));
        built.sources = std::move(*sources);
        std::set<LocalId> folders;
        for (const auto& source : built.sources) folders.insert(source.folder_id);
        const contracts::Scope source_scope{*source_account, {folders.begin(), folders.end()}, {}, {}, false};
        const contracts::Scope target_scope{folder->account_id, {target_folder_id}, {}, {}, false};
        if (plans.empty()) {
            if (auto free = ensure_account_not_removing(db, *source_account); !free) return std::unexpected(free.error());
            if (auto free = ensure_account_not_removing(db, folder->account_id); !free) return std::unexpected(free.error());
        }
        std::string plan_text = records::serialize_transfer_plan(built);
        auto job_id =
            records::insert_job_row(db, move ? JobKind::MoveMessages : JobKind::CopyMessages, source_scope,
                                    target_scope, plan_text, static_cast<std::uint32_t>(built.sources.size()), begun);
        if (!job_id) return std::unexpected(std::move(job_id.error()));
        // The part's items and its hold on the messages, a statement each for the whole part; the hold finds the
        // messages through the items just written, where reading them out of the list again as JSON cost about a
        // third of the hold's time (256 messages: about 0.8 of 2.9 ms).
        std::string pairs = "[";
        for (const TransferSource& source : built.sources) {
            if (pairs.size() > 1) pairs += ',';
            pairs += '[' + std::to_string(source.id.value()) + ',' + std::to_string(source.folder_id.value()) + ']';
        }
        pairs += ']';
        // Begun: each item's first attempt counted as a begin without a mark counts it.
        auto items = run_statement(db,
                                   "INSERT INTO job_items(job_id,seq,kind,local_id,source_folder_id,target_folder_id,"
                                   "attempts,target_mark) SELECT ?1,key,'message',json_extract(value,'$[0]'),"
                                   "json_extract(value,'$[1]'),?2,?4,CASE WHEN ?4 THEN '' END FROM json_each(?3)",
                                   {*job_id, target_folder_id, pairs, std::int64_t{begun ? 1 : 0}});
        if (!items) return sql_failure(std::move(items.error()));
        auto held = run_statement(db,
                                  "UPDATE messages SET in_flight_job_id=?1 WHERE id IN "
                                  "(SELECT local_id FROM job_items WHERE job_id=?1)",
                                  {*job_id});
        if (!held) return sql_failure(std::move(held.error()));
        plans.push_back(std::move(built));
        plan_texts.push_back(std::move(plan_text));
        job_ids.push_back(*job_id);
    }
    // Once for the whole selection: a recount reads every folder of the account, and a recount a job made an
    // "Empty" of thousands of messages wait seconds before its first job was stored.
    if (move && folder->role == "trash") {
        if (auto counted = recount_for_trash_transfer(db, plans.front()); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
    } else if (auto counted = recount_move_sources(db, move, plans); !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    return {};
}

// The selection's ids in ascending order without repeats; refused when it is empty or too large.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> transfer_selection(std::span<const LocalId> ids) {
    if (ids.empty() || ids.size() > kMaxTransferSelection) {
        return std::unexpected(StoreError::invalid(contracts::kWholeSelectionSize));
    }
    std::vector<LocalId> ordered(ids.begin(), ids.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    return ordered;
}

// The jobs as records without their plans, once their transaction committed and its changes were published: a
// plan of 256 messages is about 110 KB, and reading every plan of a selection of 10,000 back (to hand it to a
// caller that looks at the jobs' ids and states) held the start of the first job's run about 80 ms.
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> created_jobs(
    Store& store, const std::vector<LocalId>& job_ids, const std::vector<records::TransferPlan>& plans,
    std::vector<std::string> plan_texts) {
    records::keep_stored_transfer_plans(std::move(plan_texts), plans);
    publish_transfer_changes(store, job_ids, plans);
    std::vector<contracts::Job> jobs;
    jobs.reserve(job_ids.size());
    for (LocalId id : job_ids) {
        auto job = get_job_summary(store, id);
        if (!job) return std::unexpected(std::move(job.error()));
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace

std::expected<std::map<LocalId, LocalId>, StoreError> read_role_filings(Store& store, std::span<const LocalId> ids,
                                                                        contracts::FolderRole role) {
    const std::string array = id_array(ids);
    return read_with(store, [&](sqlite3& db) { return read_role_filings_on(db, array, role); });
}

namespace {

// The jobs of a selection stored in one write; `begun` stores a move's jobs running with each item's first attempt
// counted, as its begin would write them.
[[nodiscard]] std::expected<std::vector<contracts::Job>, StoreError> store_message_transfers(
    Store& store, std::span<const LocalId> ids, LocalId target_folder_id, bool move, TransferOrigin origin,
    bool begun, const BegunMovesAhead& ahead = {}) {
    auto ordered = transfer_selection(ids);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    std::vector<records::TransferPlan> plans;
    std::vector<std::string> plan_texts;
    std::vector<LocalId> job_ids;
    auto created = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) {
        return write_message_transfers(db, *ordered, target_folder_id, move, plans, plan_texts, job_ids, origin, begun,
                                       ahead);
    });
    if (!created) return std::unexpected(std::move(created.error()));
    return created_jobs(store, job_ids, plans, std::move(plan_texts));
}

}  // namespace

std::expected<std::vector<contracts::Job>, StoreError> create_message_transfers(Store& store,
                                                                                std::span<const LocalId> ids,
                                                                                LocalId target_folder_id, bool move,
                                                                                TransferOrigin origin) {
    return store_message_transfers(store, ids, target_folder_id, move, origin, false);
}

std::expected<std::vector<contracts::Job>, StoreError> create_begun_server_moves(Store& store,
                                                                                 std::span<const LocalId> ids,
                                                                                 LocalId target_folder_id,
                                                                                 TransferOrigin origin,
                                                                                 const BegunMovesAhead& ahead) {
    return store_message_transfers(store, ids, target_folder_id, true, origin, true, ahead);
}

std::expected<std::vector<std::optional<std::vector<ServerPlacementStart>>>, StoreError> read_begun_server_moves(
    Store& store, std::span<const LocalId> job_ids) {
    using Starts = std::vector<std::optional<std::vector<ServerPlacementStart>>>;
    return read_with(store, [&](sqlite3& db) -> std::expected<Starts, StoreError> {
        Starts starts;
        for (LocalId id : job_ids) {
            starts.emplace_back();
            auto still = query_value<bool>(
                db,
                "SELECT EXISTS(SELECT 1 FROM jobs WHERE id=?1 AND state='running') AND NOT EXISTS(SELECT 1 FROM "
                "job_items WHERE job_id=?1 AND (state<>'pending' OR attempts<>1 OR target_mark IS NOT ''))",
                {id});
            if (!still) return sql_failure(std::move(still.error()));
            if (!*still) continue;
            auto message_ids = query_rows(
                db,
                "SELECT m.message_id FROM job_items j LEFT JOIN messages m ON m.id=j.local_id WHERE j.job_id=?1 "
                "ORDER BY j.seq",
                {id}, [](const Row& r) { return r.get<std::optional<std::string>>(0); });
            if (!message_ids) return sql_failure(std::move(message_ids.error()));
            auto& job_starts = starts.back().emplace();
            job_starts.reserve(message_ids->size());
            for (auto& message_id : *message_ids)
                job_starts.push_back(ServerPlacementStart{1, std::move(message_id).value_or(""), false, {}});
        }
        return starts;
    });
}

std::expected<FlaggedMoves, StoreError> set_flags_and_move_messages(Store& store, std::span<const LocalId> flag_ids,
                                                                    const contracts::FlagsPatch& patch,
                                                                    std::span<const LocalId> move_ids,
                                                                    LocalId target_folder_id, TransferOrigin origin) {
    std::optional<std::vector<LocalId>> ordered;
    if (!move_ids.empty()) {
        auto selection = transfer_selection(move_ids);
        if (!selection) return std::unexpected(std::move(selection.error()));
        ordered = std::move(*selection);
    }
    std::vector<records::TransferPlan> plans;
    std::vector<std::string> plan_texts;
    std::vector<LocalId> job_ids;
    auto flagged = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        auto accounts = write_message_flags(db, changes, flag_ids, patch, true);
        if (!accounts || !ordered) return accounts;
        if (auto moved = write_message_transfers(db, *ordered, target_folder_id, true, plans, plan_texts, job_ids, origin); !moved)
            return decltype(accounts)(std::unexpected(std::move(moved.error())));
        return accounts;
    });
    if (!flagged) return std::unexpected(std::move(flagged.error()));
    FlaggedMoves done{std::move(*flagged), {}};
    if (job_ids.empty()) return done;
    auto jobs = created_jobs(store, job_ids, plans, std::move(plan_texts));
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    done.jobs = std::move(*jobs);
    return done;
}

std::expected<contracts::Job, StoreError> create_message_transfer(Store& store, std::span<const LocalId> ids,
                                                                  LocalId target_folder_id, bool move) {
    if (ids.empty() || ids.size() > records::kMaxTransferSources) {
        return std::unexpected(StoreError::invalid(contracts::kMessageBatchSize));
    }
    auto jobs = create_message_transfers(store, ids, target_folder_id, move);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    return std::move(jobs->front());
}

namespace {

// One step of one item inside the caller's transaction, the plan read: as record_destination_receipt describes it.
// Whether the item became done, when the job's counters are to be counted again.
[[nodiscard]] std::expected<bool, StoreError> record_receipt_in(sqlite3& db, LocalId job_id, bool move,
                                                                 const records::TransferPlan& plan,
                                                                 const TransferReceiptStep& step) {
    auto carries_receipt = receipt_step(step.from, step.to, move);
    if (!carries_receipt) return std::unexpected(std::move(carries_receipt.error()));
    if (!*carries_receipt && step.receipt) return std::unexpected(StoreError::invalid(texts::kReceiptImmutable));
    if (*carries_receipt && (!step.receipt || !check_remote_ref(*step.receipt, plan.target.account_id))) {
        return std::unexpected(StoreError::invalid(texts::kInvalidReceipt));
    }
    std::optional<std::string_view> remote_id;
    if (step.receipt) remote_id = step.receipt->remote_id;
    auto moved = run_statement(db,
                               "UPDATE job_items SET state=?4,target_remote_id=COALESCE(?5,target_remote_id),"
                               "last_error=NULL WHERE job_id=?1 AND seq=?2 AND state=?3",
                               {job_id, step.seq, transfer_item_step_text(step.from), transfer_item_step_text(step.to),
                                remote_id});
    if (!moved) return sql_failure(std::move(moved.error()));
    if (*moved != 1) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    if (step.to != TransferItemStep::Done) return false;
    if (auto released = release_job_item_source(db, job_id, step.seq); !released)
        return std::unexpected(std::move(released.error()));
    return true;
}

}  // namespace

std::expected<void, StoreError> record_destination_receipt(Store& store, LocalId job_id, std::uint32_t seq,
                                                           TransferItemStep from, TransferItemStep to,
                                                           const std::optional<RemoteRef>& receipt) {
    const TransferReceiptStep step{seq, from, to, receipt};
    return record_destination_receipts(store, job_id, std::span(&step, 1));
}

std::expected<void, StoreError> record_destination_receipts(Store& store, LocalId job_id,
                                                            std::span<const TransferReceiptStep> steps) {
    if (steps.empty()) return {};
    std::optional<records::TransferPlan> plan;
    auto recorded = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto read = records::read_message_transfer_plan(db, job_id);
        if (!read) return std::unexpected(std::move(read.error()));
        const bool move = read->first == JobKind::MoveMessages;
        bool done = false;
        for (const TransferReceiptStep& step : steps) {
            auto item = record_receipt_in(db, job_id, move, read->second, step);
            if (!item) return std::unexpected(std::move(item.error()));
            done = done || *item;
        }
        if (done) {
            auto counted = run_statement(db,
                                         "UPDATE jobs SET done=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                         "state='done'),updated_at=unixepoch() WHERE id=?1",
                                         {job_id});
            if (!counted) return sql_failure(std::move(counted.error()));
            if (auto recounted = recount_for_trash_transfer(db, read->second); !recounted) return recounted;
        }
        plan = std::move(read->second);
        return {};
    });
    if (!recorded) return recorded;
    publish_folder_and_message_changes(store, job_id, *plan);
    return {};
}

namespace {

// What the clean-up of one source row does to it.
enum class SourceCleanup {
    Gone,   // gone already: nothing to do
    Moved,  // the row itself is the copy, refiled in the destination
    Purge,  // to be removed, with the others of the batch (purge_message_rows)
};

// Inside the caller's transaction: the clean-up of one item's local source row, as cleanup_transfer_source
// describes it, leaving the folders' counts and the removal of a row that goes to the caller.
[[nodiscard]] std::expected<SourceCleanup, StoreError> cleanup_source_in(sqlite3& db, const TransferJournalEntry& entry,
                                                                        LocalId destination, bool same_message) {
    const TransferSource& source = entry.source;
    struct SourceRow {
        std::int64_t account;
        std::optional<std::string> remote_id;
        std::optional<Bytes> blob_hash;
    };
    auto row = query_optional_row(query_first_row(
        db, "SELECT account_id,remote_id,blob_hash FROM messages WHERE id=?1", {source.id},
        [](const Row& r) -> std::expected<SourceRow, SqlError> {
            auto account = r.get<std::int64_t>(0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto remote = r.get<std::optional<std::string>>(1);
            if (!remote) return std::unexpected(std::move(remote.error()));
            auto hash = r.get<std::optional<Bytes>>(2);
            if (!hash) return std::unexpected(std::move(hash.error()));
            return SourceRow{*account, std::move(*remote), std::move(*hash)};
        }));
    if (!row) return sql_failure(std::move(row.error()));
    if (!*row) return SourceCleanup::Gone;
    const SourceRow& found = **row;
    const bool same_identity = found.account == source.remote.account_id.value() &&
                               found.remote_id.value_or(source.id.to_string()) == source.remote.remote_id;
    const bool same_content =
        !found.blob_hash || (entry.destination_digest && found.blob_hash->size() == 32 &&
                             std::equal(found.blob_hash->begin(), found.blob_hash->end(),
                                        entry.destination_digest->bytes.begin()));
    if (!same_identity || !same_content) {
        return std::unexpected(StoreError::conflict(texts::kSourceIdentityChanged));
    }
    if (same_message) {
        for (std::string_view statement :
             {"UPDATE messages SET folder_id=?2,os_index_state='stale',os_index_at=NULL WHERE id=?1",
              "DELETE FROM message_folders WHERE message_id=?1"}) {
            auto done = statement.starts_with("UPDATE") ? run_statement(db, statement, {source.id, destination})
                                                        : run_statement(db, statement, {source.id});
            if (!done) return sql_failure(std::move(done.error()));
        }
        return SourceCleanup::Moved;
    }
    return SourceCleanup::Purge;
}

}  // namespace

std::expected<void, StoreError> cleanup_transfer_source(Store& store, LocalId job_id, std::uint32_t seq) {
    return cleanup_transfer_sources(store, job_id, std::span(&seq, 1));
}

namespace {

// The journal of a job whose items at `seqs` all stand at `step` with their destination's receipt, and the job's
// target folder: what the clean-up of their sources needs. Conflict for an item elsewhere.
struct SourcesToClean {
    std::vector<TransferJournalEntry> journal;
    LocalId destination;
};

[[nodiscard]] std::expected<SourcesToClean, StoreError> sources_to_clean(Store& store, LocalId job_id,
                                                                       std::span<const std::uint32_t> seqs,
                                                                       JournalStep step) {
    auto journal = read_transfer_journal(store, job_id);
    if (!journal) return std::unexpected(std::move(journal.error()));
    for (std::uint32_t seq : seqs) {
        if (seq >= journal->size()) return std::unexpected(StoreError(store_error::NotFound{}));
        const TransferJournalEntry& entry = (*journal)[seq];
        if (entry.failed || entry.skipped || entry.step != step) {
            return std::unexpected(StoreError::conflict(texts::kSourceCleanupUnconfirmed));
        }
        if (!entry.destination) return std::unexpected(StoreError::invalid(texts::kMissingDestinationReceipt));
    }
    auto job = get_job_summary(store, job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    if (job->target.folder_ids.empty()) return std::unexpected(StoreError::invalid(texts::kMissingTargetFolder));
    return SourcesToClean{std::move(*journal), job->target.folder_ids.front()};
}

// Whether the item's copy is its source message itself (a move the server made inside one folder tree).
bool same_message(const TransferJournalEntry& entry) {
    return entry.destination->account_id == entry.source.remote.account_id &&
           entry.destination->remote_id == entry.source.remote.remote_id;
}

// Cleans up the local rows of the sources at `seqs` inside the caller's transaction; `changed` gets those whose rows
// changed.
[[nodiscard]] std::expected<void, StoreError> clean_sources_in(sqlite3& db, const SourcesToClean& sources,
                                                               std::span<const std::uint32_t> seqs,
                                                               std::vector<std::uint32_t>& changed) {
    changed.clear();
    // The folders' counts move by what the rows counted for before and after, read once for each account's rows
    // of the batch: a recount of the whole account for each message made a move out of a large account
    // quadratic, and a reading for each message was most of a batch's clean-up.
    std::map<LocalId, std::vector<LocalId>> by_account;
    for (std::uint32_t seq : seqs) {
        const TransferSource& source = sources.journal[seq].source;
        by_account[source.remote.account_id].push_back(source.id);
    }
    std::map<LocalId, std::vector<FolderCountShare>> before;
    for (const auto& [account, rows] : by_account) {
        auto shares = folder_count_shares(db, account, rows);
        if (!shares) return sql_failure(std::move(shares.error()));
        before.emplace(account, std::move(*shares));
    }
    std::vector<LocalId> purged;
    for (std::uint32_t seq : seqs) {
        const TransferJournalEntry& entry = sources.journal[seq];
        auto one = cleanup_source_in(db, entry, sources.destination, same_message(entry));
        if (!one) return std::unexpected(std::move(one.error()));
        if (*one == SourceCleanup::Gone) continue;
        if (*one == SourceCleanup::Purge) purged.push_back(entry.source.id);
        changed.push_back(seq);
    }
    if (auto removed = purge_message_rows(db, purged, StoreError::invalid(texts::kMissingSourceSearchIndex)); !removed)
        return removed;
    for (const auto& [account, rows] : by_account) {
        auto after = folder_count_shares(db, account, rows);
        if (!after) return sql_failure(std::move(after.error()));
        if (auto shifted = shift_folder_counts(db, account, before.at(account), *after); !shifted)
            return sql_failure(std::move(shifted.error()));
    }
    return {};
}

// Tells the window about the source rows the clean-up changed or removed, once their transaction is committed: one
// change for each account and action, naming every row. A change for each row overran the receivers' ring with a
// batch of a few hundred, and each overrun made the window read everything again.
void publish_cleaned_sources(Store& store, const SourcesToClean& sources, std::span<const std::uint32_t> changed) {
    std::map<std::pair<LocalId, ChangeAction>, std::vector<LocalId>> grouped;
    for (std::uint32_t seq : changed) {
        const TransferJournalEntry& entry = sources.journal[seq];
        const ChangeAction action = same_message(entry) ? ChangeAction::Changed : ChangeAction::Removed;
        grouped[{entry.source.remote.account_id, action}].push_back(entry.source.id);
    }
    for (auto& [where, ids] : grouped) {
        publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                                .ids = std::move(ids),
                                                .account_id = where.first,
                                                .action = where.second,
                                                .kind = ChangeKind::Messages});
    }
}

}  // namespace

std::expected<void, StoreError> cleanup_transfer_sources(Store& store, LocalId job_id,
                                                         std::span<const std::uint32_t> seqs) {
    if (seqs.empty()) return {};
    auto checked = sources_to_clean(store, job_id, seqs, JournalStep::SourceDeleted);
    if (!checked) return std::unexpected(std::move(checked.error()));

    std::vector<std::uint32_t> changed;
    auto cleaned = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) {
        return clean_sources_in(db, *checked, seqs, changed);
    });
    if (!cleaned) return cleaned;
    publish_cleaned_sources(store, *checked, changed);
    return {};
}

namespace {

// One job's part of the steps after its sources were removed, inside the caller's transaction: each item's step to
// source_deleted, the clean-up of its source row and its step to done, and the job's count of done items. Answers
// the job's plan, for the changes told once committed.
[[nodiscard]] std::expected<records::TransferPlan, StoreError> finish_removed_in(sqlite3& db, LocalId job_id,
                                                                               const SourcesToClean& checked,
                                                                               std::span<const std::uint32_t> seqs,
                                                                               std::vector<std::uint32_t>& changed) {
    auto read = records::read_message_transfer_plan(db, job_id);
    if (!read) return std::unexpected(std::move(read.error()));
    if (read->first != JobKind::MoveMessages) return std::unexpected(StoreError::conflict(texts::kSourceCleanupUnconfirmed));
    for (std::uint32_t seq : seqs) {
        const TransferReceiptStep step{seq, TransferItemStep::Verified, TransferItemStep::SourceDeleted, std::nullopt};
        if (auto item = record_receipt_in(db, job_id, true, read->second, step); !item)
            return std::unexpected(std::move(item.error()));
    }
    if (auto cleaned = clean_sources_in(db, checked, seqs, changed); !cleaned) return std::unexpected(std::move(cleaned.error()));
    for (std::uint32_t seq : seqs) {
        const TransferReceiptStep step{seq, TransferItemStep::SourceDeleted, TransferItemStep::Done, std::nullopt};
        if (auto item = record_receipt_in(db, job_id, true, read->second, step); !item)
            return std::unexpected(std::move(item.error()));
    }
    auto counted = run_statement(db,
                                 "UPDATE jobs SET done=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                 "state='done'),updated_at=unixepoch() WHERE id=?1",
                                 {job_id});
    if (!counted) return sql_failure(std::move(counted.error()));
    if (auto recounted = recount_for_trash_transfer(db, read->second); !recounted)
        return std::unexpected(std::move(recounted.error()));
    return std::move(read->second);
}

}  // namespace

std::expected<void, StoreError> finish_removed_transfer_sources(Store& store, LocalId job_id,
                                                                std::span<const std::uint32_t> seqs) {
    const RemovedTransferSources removed{job_id, std::vector<std::uint32_t>(seqs.begin(), seqs.end())};
    return finish_removed_transfer_sources_of_jobs(store, std::span(&removed, 1));
}

std::expected<void, StoreError> finish_removed_transfer_sources_of_jobs(Store& store,
                                                                        std::span<const RemovedTransferSources> jobs) {
    struct Checked {
        const RemovedTransferSources* job = nullptr;
        SourcesToClean sources;
        std::vector<std::uint32_t> changed;
        std::optional<records::TransferPlan> plan;
    };
    std::vector<Checked> checked;
    for (const RemovedTransferSources& job : jobs) {
        if (job.seqs.empty()) continue;
        auto sources = sources_to_clean(store, job.job_id, job.seqs, JournalStep::Verified);
        if (!sources) return std::unexpected(std::move(sources.error()));
        checked.push_back(Checked{&job, std::move(*sources), {}, std::nullopt});
    }
    if (checked.empty()) return {};
    auto finished = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        for (Checked& one : checked) {
            auto plan = finish_removed_in(db, one.job->job_id, one.sources, one.job->seqs, one.changed);
            if (!plan) return std::unexpected(std::move(plan.error()));
            one.plan = std::move(*plan);
        }
        return {};
    });
    if (!finished) return finished;
    for (const Checked& one : checked) {
        publish_cleaned_sources(store, one.sources, one.changed);
        publish_folder_and_message_changes(store, one.job->job_id, *one.plan);
    }
    return {};
}

namespace {

// What an item's begin reads of it: its source's Message-ID, the mark an earlier attempt kept, and whether it is
// still pending.
struct AttemptBefore {
    std::optional<std::string> message_id;
    std::optional<std::string> mark;
    bool pending = false;
};

[[nodiscard]] std::expected<std::pair<std::uint32_t, AttemptBefore>, SqlError> map_attempt_before(const Row& row) {
    auto seq = row.get<std::int64_t>(0);
    if (!seq) return std::unexpected(std::move(seq.error()));
    auto message_id = row.get<std::optional<std::string>>(1);
    if (!message_id) return std::unexpected(std::move(message_id.error()));
    auto mark = row.get<std::optional<std::string>>(2);
    if (!mark) return std::unexpected(std::move(mark.error()));
    auto pending = row.get<bool>(3);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return std::pair{static_cast<std::uint32_t>(*seq), AttemptBefore{std::move(*message_id), std::move(*mark), *pending}};
}

[[nodiscard]] std::expected<std::pair<std::uint32_t, std::uint32_t>, SqlError> map_counted_attempt(const Row& row) {
    auto seq = row.get<std::int64_t>(0);
    if (!seq) return std::unexpected(std::move(seq.error()));
    auto attempts = row.get<std::int64_t>(1);
    if (!attempts) return std::unexpected(std::move(attempts.error()));
    return std::pair{static_cast<std::uint32_t>(*seq), static_cast<std::uint32_t>(*attempts)};
}

// Each item's start, in the order asked, from what its begin read and the attempts it counted.
[[nodiscard]] std::vector<ServerPlacementStart> attempt_starts(std::span<const std::uint32_t> seqs,
                                                               std::map<std::uint32_t, AttemptBefore>& before,
                                                               const std::map<std::uint32_t, std::uint32_t>& attempts,
                                                               const std::optional<std::string>& target_mark) {
    std::vector<ServerPlacementStart> starts;
    starts.reserve(seqs.size());
    for (std::uint32_t seq : seqs) {
        auto& kept = before.at(seq);
        const bool placed_before = kept.mark.has_value();
        std::optional<std::string> mark = placed_before ? std::move(kept.mark) : target_mark;
        if (mark && mark->empty()) mark.reset();
        starts.push_back(ServerPlacementStart{attempts.at(seq), kept.message_id.value_or(""), placed_before, std::move(mark)});
    }
    return starts;
}

// The begin of a call that asks for every item of the job, in order (a first attempt, or one after the job's every
// item was left pending): the job's items are read and counted by their key alone, where the statements led by a
// list of the items asked took about six times as long (two JSON reads an item). None when `seqs` is not the job's
// every item from the first: the caller then counts the items by the list.
[[nodiscard]] std::expected<std::optional<std::vector<ServerPlacementStart>>, StoreError> count_whole_job_attempts(
    sqlite3& db, LocalId job_id, std::span<const std::uint32_t> seqs, const std::optional<std::string>& target_mark) {
    using Counted = std::optional<std::vector<ServerPlacementStart>>;
    for (std::size_t at = 0; at < seqs.size(); ++at)
        if (seqs[at] != at) return Counted();
    auto read = query_rows(db,
                           "SELECT j.seq,m.message_id,j.target_mark,j.state='pending' FROM job_items j LEFT JOIN "
                           "messages m ON m.id=j.local_id WHERE j.job_id=?1 ORDER BY j.seq",
                           {job_id}, map_attempt_before);
    if (!read) return sql_failure(std::move(read.error()));
    if (read->size() != seqs.size()) return Counted();
    std::map<std::uint32_t, AttemptBefore> before;
    for (auto& [seq, kept] : *read) before.emplace(seq, std::move(kept));
    if (before.size() != seqs.size() || !std::ranges::all_of(before, [](const auto& kept) { return kept.second.pending; }))
        return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    auto counted = query_rows(db,
                              "UPDATE job_items SET attempts=attempts+1,target_mark=coalesce(target_mark,?2,'') WHERE "
                              "job_id=?1 AND state='pending' RETURNING seq,attempts",
                              {job_id, target_mark}, map_counted_attempt);
    if (!counted) return sql_failure(std::move(counted.error()));
    if (counted->size() != seqs.size()) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    const std::map<std::uint32_t, std::uint32_t> attempts(counted->begin(), counted->end());
    return Counted(attempt_starts(seqs, before, attempts, target_mark));
}

// One more attempt counted for each of the job's items at `seqs`, with the Message-ID its source row has, inside the
// caller's transaction; the target's mark kept with an item the first time it is begun, and the first one answered
// ever after. Conflict when an item is not pending. The items are read and counted a statement each for the whole
// call, where a call of 1,000 items took two statements an item before its first request could go out.
[[nodiscard]] std::expected<std::vector<ServerPlacementStart>, StoreError> count_server_attempts(
    sqlite3& db, LocalId job_id, std::span<const std::uint32_t> seqs, const std::optional<std::string>& target_mark) {
    if (!seqs.empty()) {
        auto whole = count_whole_job_attempts(db, job_id, seqs, target_mark);
        if (!whole) return std::unexpected(std::move(whole.error()));
        if (*whole) return std::move(**whole);
    }
    auto plan = records::read_message_transfer_plan(db, job_id);
    if (!plan) return std::unexpected(std::move(plan.error()));
    std::vector<ServerPlacementStart> starts;
    if (seqs.empty()) return starts;
    // [seq, source row] of each item, in the order asked; an item asked twice is counted twice, each in its turn.
    std::string items = "[";
    std::set<std::uint32_t> asked;
    for (std::uint32_t seq : seqs) {
        if (seq >= plan->second.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
        asked.insert(seq);
        if (items.size() > 1) items += ',';
        items += '[' + std::to_string(seq) + ',' + std::to_string(plan->second.sources[seq].id.value()) + ']';
    }
    items += ']';
    if (asked.size() != seqs.size()) {
        // Repeats are counted one after the other, as each attempt sees the one before it.
        for (std::uint32_t seq : seqs) {
            auto one = count_server_attempts(db, job_id, std::span<const std::uint32_t>(&seq, 1), target_mark);
            if (!one) return std::unexpected(std::move(one.error()));
            starts.push_back(std::move(one->front()));
        }
        return starts;
    }
    // The asked items lead the join (CROSS JOIN keeps that order): led by the job's items, the planner read the
    // whole list again for each of them.
    auto read = query_rows(
        db,
        "SELECT j.seq,m.message_id,j.target_mark,j.state='pending' FROM json_each(?2) p CROSS JOIN job_items j ON "
        "j.job_id=?1 AND j.seq=json_extract(p.value,'$[0]') LEFT JOIN messages m ON m.id=json_extract(p.value,'$[1]')",
        {job_id, items}, map_attempt_before);
    if (!read) return sql_failure(std::move(read.error()));
    std::map<std::uint32_t, AttemptBefore> before;
    for (auto& [seq, kept] : *read) before.emplace(seq, std::move(kept));
    if (before.size() != seqs.size() || !std::ranges::all_of(before, [](const auto& kept) { return kept.second.pending; }))
        return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    // The first mark stays: a later one would leave out what the first attempt placed. An attempt without one
    // (the service keeps none) is still counted as one that may have placed it.
    auto counted = query_rows(
        db,
        "UPDATE job_items SET attempts=attempts+1,target_mark=coalesce(target_mark,?3,'') WHERE job_id=?1 AND seq IN "
        "(SELECT json_extract(value,'$[0]') FROM json_each(?2)) AND state='pending' RETURNING seq,attempts",
        {job_id, items, target_mark}, map_counted_attempt);
    if (!counted) return sql_failure(std::move(counted.error()));
    if (counted->size() != seqs.size()) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
    const std::map<std::uint32_t, std::uint32_t> attempts(counted->begin(), counted->end());
    return attempt_starts(seqs, before, attempts, target_mark);
}

// Whether the job is still queued with every item pending and never tried (a pause and resume sets the attempts
// back to none, not the mark a try kept): nothing of it can have reached the server yet.
[[nodiscard]] std::expected<bool, SqlError> untouched_job(sqlite3& db, LocalId job_id) {
    return query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM jobs WHERE id=?1 AND state='queued') AND NOT EXISTS(SELECT 1 FROM job_items "
        "WHERE job_id=?1 AND (state<>'pending' OR attempts<>0 OR target_mark IS NOT NULL))",
        {job_id});
}

}  // namespace

std::expected<std::vector<ServerPlacementStart>, StoreError> begin_server_placement(
    Store& store, LocalId job_id, std::span<const std::uint32_t> seqs, const std::optional<std::string>& target_mark) {
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::vector<ServerPlacementStart>, StoreError> {
            return count_server_attempts(db, job_id, seqs, target_mark);
        });
}

std::expected<std::vector<LocalId>, StoreError> joinable_server_placements(Store& store, LocalId job_id,
                                                                           std::size_t at_most) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<LocalId>, StoreError> {
        auto lead = records::read_message_transfer_plan(db, job_id);
        if (!lead) return std::unexpected(std::move(lead.error()));
        if (lead->second.sources.empty()) return std::vector<LocalId>{};
        const LocalId account = lead->second.sources.front().remote.account_id;
        // The jobs queued into the same destination share its scope; whichever of them a worker takes up first, the
        // others are looked at.
        auto candidates = query_rows(
            db,
            "SELECT id FROM jobs WHERE id<>?1 AND state='queued' AND kind=(SELECT kind FROM jobs WHERE id=?1) AND "
            "target_json=(SELECT target_json FROM jobs WHERE id=?1) ORDER BY id LIMIT ?2",
            {job_id, static_cast<std::int64_t>(at_most)}, [](const Row& r) -> std::expected<LocalId, SqlError> {
                auto id = r.get<std::int64_t>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                return LocalId(*id);
            });
        if (!candidates) return sql_failure(std::move(candidates.error()));
        std::vector<LocalId> joinable;
        for (LocalId candidate : *candidates) {
            auto untouched = untouched_job(db, candidate);
            if (!untouched) return sql_failure(std::move(untouched.error()));
            if (!*untouched) continue;
            auto plan = records::read_message_transfer_plan(db, candidate);
            if (!plan) continue;  // a plan that does not read is left to its own run, which says so
            if (plan->second.target != lead->second.target || plan->second.sources.empty() ||
                plan->second.sources.front().remote.account_id != account)
                continue;
            joinable.push_back(candidate);
        }
        return joinable;
    });
}

std::expected<std::vector<std::optional<std::vector<ServerPlacementStart>>>, StoreError> begin_server_placements(
    Store& store, std::span<const ServerPlacementPart> parts, const std::optional<std::string>& target_mark,
    bool first_running, bool mark_first) {
    using Starts = std::vector<std::optional<std::vector<ServerPlacementStart>>>;
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<Starts, StoreError> {
        Starts starts;
        for (std::size_t at = 0; at < parts.size(); ++at) {
            const ServerPlacementPart& part = parts[at];
            if (at == 0 && first_running && mark_first) {
                auto running = run_statement(db,
                                             "UPDATE jobs SET state='running',error=NULL,updated_at=unixepoch() WHERE "
                                             "id=?1 AND state IN('queued','running')",
                                             {part.job_id});
                if (!running) return sql_failure(std::move(running.error()));
            }
            if (at > 0 || !first_running) {
                auto untouched = untouched_job(db, part.job_id);
                if (!untouched) return sql_failure(std::move(untouched.error()));
                if (!*untouched) {
                    starts.emplace_back();
                    continue;
                }
                auto running = run_statement(
                    db, "UPDATE jobs SET state='running',error=NULL,updated_at=unixepoch() WHERE id=?1", {part.job_id});
                if (!running) return sql_failure(std::move(running.error()));
            }
            auto counted = count_server_attempts(db, part.job_id, part.seqs, target_mark);
            if (!counted) return std::unexpected(std::move(counted.error()));
            starts.emplace_back(std::move(*counted));
        }
        return starts;
    });
}

namespace {

// The row of a message that the server moved or copied keeping its reference: a copy files it in `target` too; a
// move takes it out of the source folder into `target`, and the other folders it is filed in keep it.
[[nodiscard]] std::expected<void, StoreError> file_placed_row(sqlite3& db, LocalId job_id, const TransferSource& source,
                                                              LocalId target, bool move) {
    auto home = query_value<std::int64_t>(db, "SELECT folder_id FROM messages WHERE id=?1", {source.id});
    if (!home) return sql_failure(std::move(home.error()));
    const LocalId home_folder(*home);
    const auto done = [](std::expected<std::int64_t, SqlError> ran) -> std::expected<void, StoreError> {
        if (!ran) return sql_failure(std::move(ran.error()));
        return {};
    };
    constexpr std::string_view kFile = "INSERT OR IGNORE INTO message_folders(message_id,folder_id) VALUES(?1,?2)";
    constexpr std::string_view kUnfile = "DELETE FROM message_folders WHERE message_id=?1 AND folder_id=?2";
    if (!move || home_folder != source.folder_id) {
        if (move) {
            if (auto unfiled = done(run_statement(db, kUnfile, {source.id, source.folder_id})); !unfiled)
                return unfiled;
        }
        if (home_folder == target) return {};
        return done(run_statement(db, kFile, {source.id, target}));
    }
    auto moved = done(run_statement(db,
                                    "UPDATE messages SET folder_id=?2,remote_rev=NULL,os_index_state='stale',"
                                    "os_index_at=NULL,in_flight_job_id=CASE in_flight_job_id WHEN ?3 THEN NULL ELSE "
                                    "in_flight_job_id END WHERE id=?1",
                                    {source.id, target, job_id}));
    if (!moved) return moved;
    return done(run_statement(db, kUnfile, {source.id, target}));
}

}  // namespace

namespace {

// record_server_placements inside the caller's transaction: the job's plan as read there, the rows it removed and
// the rows it added for copies appended to `removed` and `added`.
[[nodiscard]] std::expected<records::TransferPlan, StoreError> record_server_placements_in(
    sqlite3& db, LocalId job_id, std::span<const ServerPlacedItem> items, std::vector<LocalId>& removed,
    std::vector<LocalId>& added) {
    auto read = records::read_message_transfer_plan(db, job_id);
    if (!read) return std::unexpected(std::move(read.error()));
    const bool move = read->first == JobKind::MoveMessages;
    const records::TransferPlan& frozen = read->second;
    if (frozen.sources.empty()) return std::unexpected(StoreError(store_error::NotFound{}));
    const LocalId account = frozen.sources.front().remote.account_id;
    std::vector<LocalId> sources;
    for (const ServerPlacedItem& item : items) {
        if (item.seq >= frozen.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
        sources.push_back(frozen.sources[item.seq].id);
    }
    // The counts move by what these messages counted for before and after, where a recount of their folders
    // read every message of both for each batch of a large move.
    auto before = folder_count_shares(db, account, sources);
    if (!before) return sql_failure(std::move(before.error()));
    // `added` may hold the copies of the call's parts settled before this one, counted there already.
    const std::size_t added_before = added.size();
    SearchIndexWrites search_entries;
    std::vector<ServerCopy> copies;
    std::set<std::pair<std::int64_t, std::string>> copied_places;
    for (const ServerPlacedItem& item : items) {
        if (!check_remote_ref(item.placed, frozen.target.account_id))
            return std::unexpected(StoreError::invalid(texts::kInvalidReceipt));
        const TransferSource& source = frozen.sources[item.seq];
        // The item is done in the write that reads where it goes: a receipt read and then written took two
        // statements an item, as did the source row's two looks below.
        auto closed = query_optional_row(query_first_row(
            db,
            "UPDATE job_items SET state='done',target_remote_id=?3,last_error=NULL WHERE job_id=?1 AND seq=?2 AND "
            "state='pending' RETURNING target_folder_id,fingerprint IS NOT NULL",
            {job_id, item.seq, item.placed.remote_id}, [](const Row& r) -> std::expected<std::pair<std::int64_t, bool>, SqlError> {
                auto folder = r.get<std::int64_t>(0);
                if (!folder) return std::unexpected(std::move(folder.error()));
                auto staged = r.get<bool>(1);
                if (!staged) return std::unexpected(std::move(staged.error()));
                return std::pair{*folder, *staged};
            }));
        if (!closed) return sql_failure(std::move(closed.error()));
        if (!*closed) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
        const LocalId target_folder((*closed)->first);
        const bool staged = (*closed)->second;

        // The source row stands for the placed message only while it is still exactly the message the plan
        // froze; one gone or changed is left to the rounds, as is a copy a round already listed.
        auto current = query_optional_row(query_first_row(
            db,
            "SELECT account_id=?2 AND coalesce(remote_id,'')=?3,EXISTS(SELECT 1 FROM messages WHERE account_id=?4 "
            "AND folder_id=?5 AND remote_id=?6) FROM messages WHERE id=?1",
            {source.id, source.remote.account_id, source.remote.remote_id, frozen.target.account_id, target_folder,
             item.placed.remote_id},
            [](const Row& r) -> std::expected<std::pair<bool, bool>, SqlError> {
                auto same = r.get<bool>(0);
                if (!same) return std::unexpected(std::move(same.error()));
                auto listed = r.get<bool>(1);
                if (!listed) return std::unexpected(std::move(listed.error()));
                return std::pair{*same, *listed};
            }));
        if (!current) return sql_failure(std::move(current.error()));
        const bool unchanged = *current && (*current)->first;
        const bool listed = *current && (*current)->second;
        bool let_go = false;  // the job's hold on the row is gone with this item's own write
        if (unchanged && item.placed.remote_id == source.remote.remote_id) {
            // The service keeps one message in several folders under one reference (a JMAP email, a Gmail
            // message): the row stands for it in the target as well, and a copy of the row would list it twice.
            if (auto filed = file_placed_row(db, job_id, source, target_folder, move); !filed) return std::unexpected(std::move(filed.error()));
        } else if (unchanged) {
            if (!move) {
                // A second receipt naming a copy already taken here is one the batch lists already.
                if (!listed && copied_places.emplace(target_folder.value(), item.placed.remote_id).second) {
                    copies.push_back(ServerCopy{source.id, target_folder, item.placed.remote_id, item.size});
                }
            } else if (listed) {
                // A round listed the moved message first: that row stands for it, and the source row goes.
                if (auto purged = purge_message_row(db, source.id, texts::kMissingSourceSearchIndex); !purged)
                    return std::unexpected(std::move(purged.error()));
                removed.push_back(source.id);
                let_go = true;
            } else {
                // The job lets go of the row in the same write that files it in the target: every index that
                // names the folder also names the job holding the row, and a second write of the row would
                // rewrite them all again for each message.
                const std::int64_t size = item.size ? static_cast<std::int64_t>(*item.size) : -1;  // -1: the source's
                auto filed = run_statement(
                    db,
                    "UPDATE messages SET folder_id=?2,remote_id=?3,remote_rev=NULL,os_index_state='stale',"
                    "os_index_at=NULL,in_flight_job_id=CASE in_flight_job_id WHEN ?4 THEN NULL ELSE "
                    "in_flight_job_id END,size=CASE WHEN ?5>=0 THEN ?5 ELSE size END WHERE id=?1",
                    {source.id, target_folder, item.placed.remote_id, job_id, size});
                if (!filed) return sql_failure(std::move(filed.error()));
                auto unfiled = run_statement(db, "DELETE FROM message_folders WHERE message_id=?1", {source.id});
                if (!unfiled) return sql_failure(std::move(unfiled.error()));
                let_go = true;
            }
        }
        // Content staged by an earlier attempt goes back with the rest of the item's hold; an item the server
        // placed at its first try staged none, and its row is let go of where no write above did it.
        if (staged) {
            if (auto released = release_job_item_source(db, job_id, item.seq); !released) return std::unexpected(std::move(released.error()));
        } else if (!let_go) {
            if (auto released = release_job_item_messages(db, job_id, item.seq); !released) return std::unexpected(std::move(released.error()));
        }
    }
    auto copied = copy_message_rows(db, copies, search_entries);
    if (!copied) return std::unexpected(std::move(copied.error()));
    added.insert(added.end(), copied->begin(), copied->end());
    if (auto indexed = search_entries.flush(db); !indexed) return std::unexpected(std::move(indexed.error()));
    auto counted = run_statement(db,
                                 "UPDATE jobs SET done=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                 "state='done'),updated_at=unixepoch() WHERE id=?1",
                                 {job_id});
    if (!counted) return sql_failure(std::move(counted.error()));
    sources.insert(sources.end(), added.begin() + static_cast<std::ptrdiff_t>(added_before), added.end());
    auto after = folder_count_shares(db, account, sources);
    if (!after) return sql_failure(std::move(after.error()));
    if (auto shifted = shift_folder_counts(db, account, *before, *after); !shifted)
        return sql_failure(std::move(shifted.error()));
    return frozen;
}

// The rows a settling removed and added, announced once its transaction committed.
void publish_placed_rows(Store& store, LocalId account, std::vector<LocalId> removed, std::vector<LocalId> added) {
    if (!removed.empty()) {
        publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                                .ids = std::move(removed),
                                                .account_id = account,
                                                .action = ChangeAction::Removed,
                                                .kind = ChangeKind::Messages});
    }
    if (!added.empty()) {
        publish_store_change(store, StoreChange{.folder_id = std::nullopt,
                                                .ids = std::move(added),
                                                .account_id = account,
                                                .action = ChangeAction::Saved,
                                                .kind = ChangeKind::Messages});
    }
}

}  // namespace

std::expected<void, StoreError> record_server_placements(Store& store, LocalId job_id,
                                                         std::span<const ServerPlacedItem> items) {
    std::optional<records::TransferPlan> plan;
    std::vector<LocalId> removed;
    std::vector<LocalId> added;
    auto recorded = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        removed.clear();
        added.clear();
        auto read = record_server_placements_in(db, job_id, items, removed, added);
        if (!read) return std::unexpected(std::move(read.error()));
        plan = std::move(*read);
        return {};
    });
    if (!recorded) return recorded;
    publish_folder_and_message_changes(store, job_id, *plan);
    publish_placed_rows(store, plan->sources.front().remote.account_id, std::move(removed), std::move(added));
    return {};
}

std::expected<std::vector<bool>, StoreError> settle_server_placement_call(
    Store& store, std::span<const ServerPlacementSettlement> parts) {
    std::vector<bool> settled;
    std::vector<LocalId> job_ids;
    std::vector<records::TransferPlan> plans;
    std::vector<LocalId> removed;
    std::vector<LocalId> added;
    auto written = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        settled.clear();
        job_ids.clear();
        plans.clear();
        removed.clear();
        added.clear();
        for (const ServerPlacementSettlement& part : parts) {
            // Each part on its own savepoint: a job changed meanwhile (cancelled and settled by its own run, say)
            // is left as it stands, for that run, and the others' parts are kept.
            if (auto begun = execute_batch(db, "SAVEPOINT settle_part"); !begun)
                return sql_failure(std::move(begun.error()));
            const std::size_t removed_before = removed.size();
            const std::size_t added_before = added.size();
            auto written_part = [&]() -> std::expected<records::TransferPlan, StoreError> {
                std::optional<records::TransferPlan> plan;
                if (!part.placed.empty()) {
                    auto recorded = record_server_placements_in(db, part.job_id, part.placed, removed, added);
                    if (!recorded) return std::unexpected(std::move(recorded.error()));
                    plan = std::move(*recorded);
                } else {
                    auto read = records::read_message_transfer_plan(db, part.job_id);
                    if (!read) return std::unexpected(std::move(read.error()));
                    plan = std::move(read->second);
                }
                for (const auto& [seq, text] : part.failed) {
                    if (auto failed = settle_transfer_item_in(db, part.job_id, seq, TransferItemStep::Pending, text, false);
                        !failed)
                        return std::unexpected(std::move(failed.error()));
                }
                if (!part.failed.empty()) {
                    if (auto counted = count_settled_items(db, part.job_id); !counted)
                        return std::unexpected(std::move(counted.error()));
                    if (auto counted = recount_job_sources(db, part.job_id, *plan); !counted)
                        return std::unexpected(std::move(counted.error()));
                }
                if (!part.close) return std::move(*plan);
                auto state = query_value<std::string>(db, "SELECT state FROM jobs WHERE id=?1", {part.job_id});
                if (!state) return sql_failure(std::move(state.error()));
                if (*state == "cancelled") {
                    if (auto done = settle_cancelled_transfer_in(db, part.job_id, *plan); !done)
                        return std::unexpected(std::move(done.error()));
                } else if (*state == "queued" || *state == "running") {
                    if (auto done = finish_transfer_job_in(db, part.job_id, *plan); !done)
                        return std::unexpected(std::move(done.error()));
                }
                return std::move(*plan);
            }();
            if (!written_part && written_part.error().kind() != StoreErrorKind::Conflict)
                return std::unexpected(std::move(written_part.error()));
            if (!written_part) {
                if (auto undone = execute_batch(db, "ROLLBACK TO settle_part"); !undone)
                    return sql_failure(std::move(undone.error()));
                removed.resize(removed_before);
                added.resize(added_before);
            } else {
                job_ids.push_back(part.job_id);
                plans.push_back(std::move(*written_part));
            }
            if (auto released = execute_batch(db, "RELEASE settle_part"); !released)
                return sql_failure(std::move(released.error()));
            settled.push_back(written_part.has_value());
        }
        return {};
    });
    if (!written) return std::unexpected(std::move(written.error()));
    if (!plans.empty()) {
        publish_transfer_changes(store, job_ids, plans);
        publish_placed_rows(store, plans.front().sources.front().remote.account_id, std::move(removed),
                            std::move(added));
    }
    return settled;
}

}  // namespace quillpost::store
