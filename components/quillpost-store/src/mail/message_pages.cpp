#include "quillpost/store/mail/message_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "mail/count_conditions.hpp"
#include "mail/id_sets.hpp"
#include "mail/message_rows.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/message_records.hpp"

namespace quillpost::store {

namespace {

using contracts::LocalId;
using contracts::MessageRow;
using records::PageCursor;
using records::PageCursorInteger;
using records::PageCursorKey;
using records::PageCursorText;

struct VirtualView {
    std::string_view name;
    std::optional<std::string_view> role;
    bool flagged_only = false;
};
constexpr std::array<VirtualView, 6> kVirtualViews{{
    {"search", std::nullopt, false},
    {"flagged", std::nullopt, true},
    {"unified_inbox", "inbox", false},
    {"unified_drafts", "drafts", false},
    {"unified_sent", "sent", false},
    {"unified_trash", "trash", false},
}};

std::string scope_text(const MessagePageQuery& query, std::string_view sort_name) {
    using contracts::json::write_json;
    std::string scope = "[";
    scope += write_json(query.profile_id) + "," + write_json(query.folder_id) + ",";
    scope += write_json(query.virtual_view) + "," + write_json(query.search) + ",";
    scope += write_json(std::string(sort_name)) + ",";
    scope += write_json(query.unread) + "," + write_json(query.flagged) + "," + write_json(query.attachments) + "]";
    return scope;
}

struct PageRow {
    MessageRow row;
    PageCursorKey key;
};

[[nodiscard]] std::expected<PageRow, SqlError> map_page_message_row(const Row& row) {
    auto message = map_message_row(row);
    if (!message) return std::unexpected(std::move(message.error()));
    auto position = row.index_of("page_sort_key");
    if (!position) return std::unexpected(std::move(position.error()));
    switch (row.storage(*position)) {
        case StorageClass::Integer:
            return PageRow{std::move(*message), PageCursorInteger{*row.get<std::int64_t>(*position)}};
        case StorageClass::Text:
            return PageRow{std::move(*message), PageCursorText{*row.get<std::string>(*position)}};
        default:
            return std::unexpected(row.column_type_error(*position));
    }
}

// Numbered parameters in the order they are added; the texts they point to must outlive the query.
class Params {
  public:
    std::string add(SqlParam value) {
        values_.push_back(value);
        return "?" + std::to_string(values_.size());
    }
    SqlParams all() const { return values_; }

  private:
    std::vector<SqlParam> values_;
};

[[nodiscard]] std::expected<void, StoreError> run_reader_statement(sqlite3& db, std::string_view sql) {
    if (auto done = execute_batch(db, sql); !done) return std::unexpected(StoreError(std::move(done.error())));
    return {};
}

// Runs work inside one read transaction that is always rolled back.
template <class F>
auto in_read_transaction(sqlite3& db, F&& work) -> std::invoke_result_t<F&> {
    if (auto begun = run_reader_statement(db, "BEGIN"); !begun) return std::unexpected(begun.error());
    auto result = work();
    (void)execute_batch(db, "ROLLBACK");
    return result;
}

const std::string& message_row_select() {
    static const std::string columns = std::string(kMessageRowColumns) + "," + std::string(kDisplayFolderExpression);
    return columns;
}

}  // namespace

namespace {

// What a request asks for, once it is known to be well-formed.
struct ValidPageRequest {
    const VirtualView* view = nullptr;
    MessageSort sort;
    std::string scope;
    std::optional<PageCursor> cursor;
};

// Everything that makes a request invalid is found here, before any database work, so that a busy or broken
// database never hides an invalid request.
[[nodiscard]] std::expected<ValidPageRequest, StoreError> validate_page_request(
    const MessagePageQuery& query, std::optional<std::string_view> cursor_text) {
    if (query.limit < 1 || query.limit > 500) return std::unexpected(StoreError::invalid(texts::kPageSizeRange));
    if (query.folder_id && query.virtual_view) {
        return std::unexpected(StoreError::invalid(texts::kFolderOrVirtual));
    }
    ValidPageRequest request;
    if (query.virtual_view) {
        for (const auto& candidate : kVirtualViews) {
            if (candidate.name == *query.virtual_view) request.view = &candidate;
        }
        if (!request.view) return std::unexpected(StoreError::invalid(texts::kUnknownVirtualView));
    }
    const std::string_view sort_name = query.sort ? std::string_view(*query.sort) : kDefaultMessageSort;
    const auto sort = parse_message_sort(sort_name);
    if (!sort) return std::unexpected(StoreError::invalid(texts::kUnknownMessageSort));
    request.sort = *sort;
    request.scope = scope_text(query, sort_name);

    if (cursor_text) {
        if (cursor_text->size() > records::kMaxPageCursorBytes ||
            !contracts::json::read_json_text<PageCursor>(*cursor_text)) {
            return std::unexpected(StoreError::invalid(texts::kInvalidPageCursor));
        }
        request.cursor = records::accept_page_cursor(*cursor_text, request.scope, request.sort.text_key);
        if (!request.cursor) return std::unexpected(StoreError::invalid(texts::kCursorViewMismatch));
    }
    return request;
}

// The page's conditions with the two row-by-row look-ups replaced by their set forms, for counting.
std::string count_where(std::string where) {
    const auto swap = [&](std::string_view from, std::string_view to) {
        if (const auto at = where.find(from); at != std::string::npos) where.replace(at, from.size(), to);
    };
    swap(kAccountNotRemovedCondition, kCountAccountNotRemoved);
    return where;
}

// The two halves of a folder view's test, on `messages` (`folder_condition` is on the alias `sf` of folders): the
// message's own folder matches and `not_queued` (a form of the outbox test) holds, or it is a member of a matching
// folder of its own account. The members are read from the matching folders, then each member's row by its id: left
// to itself the planner starts from the messages of the account and looks each up among the memberships, a walk of
// the whole account (0.2 ms of a 1,000-message folder's total, where the folder has no members at all).
std::string own_folder_test(const std::string& folder_condition, std::string_view not_queued) {
    const std::string own_folder = folder_condition.substr(3);  // the same test on folders without alias
    return "messages.folder_id IN (SELECT id FROM folders WHERE " + own_folder + ") AND " + std::string(not_queued);
}
std::string member_folder_test(const std::string& folder_condition) {
    return "messages.id IN (SELECT sm.message_id FROM folders sf CROSS JOIN message_folders sm ON sm.folder_id=sf.id "
           "CROSS JOIN messages mm ON mm.id=sm.message_id WHERE " +
           folder_condition + " AND sf.account_id=mm.account_id)";
}

// The view's folder test in set form.
std::string count_folder_test(const std::string& folder_condition) {
    return "((" + own_folder_test(folder_condition, kCountNotQueuedInOutbox) + ") OR " +
           member_folder_test(folder_condition) + ")";
}

// The number of messages of the view. A folder view is the messages whose own folder matches (unless queued in
// the outbox) and the members of a matching folder of their own account: the second count leaves out those the
// first has. Without a folder, a count reads the index by folder. None reads a row. A search counts from its
// matches, each looked up in the map and in the index of visible messages by id.
std::string count_sql(const std::string& folder_condition, const std::string& where,
                      const std::optional<std::string>& match) {
    if (match) {
        const std::string tests =
            folder_condition.empty() ? where : where + " AND " + count_folder_test(folder_condition);
        return "SELECT (SELECT count(*) FROM messages_fts hf CROSS JOIN messages_fts_map hm ON hm.message_id=hf.rowid "
               "CROSS JOIN messages INDEXED BY messages_visible_by_id ON messages.id=hf.rowid WHERE hf.messages_fts "
               "MATCH " +
               *match + " AND hm.fts_rowid=hf.rowid AND " + tests +
               ")+(SELECT count(*) FROM messages_fts_map om INDEXED BY messages_fts_map_elsewhere CROSS JOIN messages "
               "INDEXED BY messages_visible_by_id ON messages.id=om.message_id WHERE om.fts_rowid<>om.message_id AND "
               "EXISTS(SELECT 1 FROM messages_fts xf WHERE xf.messages_fts MATCH " +
               *match + " AND xf.rowid=om.fts_rowid) AND " + tests + ")";
    }
    if (folder_condition.empty()) {
        return "SELECT count(*) FROM messages INDEXED BY messages_visible_counts WHERE " + where;
    }
    const std::string own = "(" + own_folder_test(folder_condition, kCountNotQueuedInOutbox) + ")";
    const std::string member = member_folder_test(folder_condition);
    // Named, since the planner on its own scans the whole table for the first half (it does not weigh the partial
    // index against the folder subquery): both halves read only the indexes of visible messages.
    return "SELECT (SELECT count(*) FROM messages INDEXED BY messages_visible_counts WHERE " + own + " AND " + where +
           ")+(SELECT count(*) FROM messages INDEXED BY messages_visible_by_id WHERE " + member + " AND NOT " + own +
           " AND " + where + ")";
}

// The number of messages of a view without a search, from the folders' kept totals: the live messages of the
// matching folders, less those among them that a move still takes elsewhere or (in a folder view) that wait in
// the outbox, which are few and found by index; a folder view then adds the members of a matching folder that live
// elsewhere, as count_sql does. `totals` is the view's narrowing on the totals (alias `ft`).
std::string kept_count_sql(const std::string& folder_condition, const std::string& where, const std::string& totals) {
    std::string counted = where;
    if (const auto at = counted.find(kNotLeavingByMoveCondition); at != std::string::npos) {
        counted.replace(at, kNotLeavingByMoveCondition.size(), "1");
    }
    // A message a move holds is hidden whatever else holds of it: it is taken away when the rest of the view counts
    // it, with no test of its visibility (thousands of them while a large move runs).
    const std::string held(kCountHeldByMove);
    std::string sql = "SELECT (SELECT coalesce(sum(ft.messages),0) FROM folder_message_totals ft WHERE " + totals +
                      ")-(SELECT count(*) FROM messages WHERE messages.id IN (" + held + ") AND " + counted + ")";
    if (folder_condition.empty()) return sql;
    const std::string own_folders = "(SELECT id FROM folders WHERE " + folder_condition.substr(3) + ")";
    const std::string home = "messages.folder_id IN " + own_folders;
    const std::string visible = where + " AND " + std::string(kCountNotQueuedInOutbox);
    const std::string held_home = count_held_by_move_where("hx.folder_id IN " + own_folders);
    sql = "SELECT (SELECT coalesce(sum(ft.messages),0) FROM folder_message_totals ft WHERE " + totals +
          ")-(SELECT count(*) FROM messages WHERE messages.id IN (" + held_home + ") AND " + home + " AND " + counted +
          ")-(SELECT count(*) FROM messages WHERE messages.id IN (SELECT obm.message_id FROM message_folders obm JOIN "
          "folders obf ON obf.id=obm.folder_id WHERE obf.role='outbox' AND obf.is_virtual=1) AND messages.id NOT IN (" +
          held + ") AND " + home + " AND " + counted + " AND NOT (" + visible + "))";
    const std::string own = "(" + own_folder_test(folder_condition, kCountNotQueuedInOutbox) + ")";
    return sql + "+(SELECT count(*) FROM messages INDEXED BY messages_visible_by_id WHERE " +
           member_folder_test(folder_condition) + " AND NOT " + own + " AND " + where + ")";
}

// The messages that may be hidden from views: waiting for purge, discarded, in a job, or of an account being removed.
constexpr std::string_view kMaybeHiddenIds =
    "SELECT hx.id FROM messages hx INDEXED BY messages_hidden WHERE hx.pending_purge IS NOT NULL OR "
    "hx.discarded<>0 OR hx.in_flight_job_id IS NOT NULL UNION SELECT hr.id "
    "FROM messages hr WHERE hr.account_id IN (SELECT ra.id FROM accounts ra WHERE EXISTS(SELECT 1 FROM settings rs "
    "WHERE rs.key='internal.account_removal.'||ra.id))";
// Past this many, the hidden messages are not worth taking away one by one.
constexpr std::int64_t kMostHiddenToSubtract = 128;

// Whether the messages that may be hidden are few enough (kMostHiddenToSubtract) to take away one by one.
[[nodiscard]] std::expected<bool, SqlError> few_maybe_hidden(sqlite3& db) {
    auto hidden = query_value<std::int64_t>(db,
                                            "SELECT count(*) FROM (" + std::string(kMaybeHiddenIds) + " LIMIT " +
                                                std::to_string(kMostHiddenToSubtract + 1) + ")",
                                            {});
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    return *hidden <= kMostHiddenToSubtract;
}

// The largest message id, 0 in an empty store.
[[nodiscard]] std::expected<std::int64_t, SqlError> largest_message_id(sqlite3& db) {
    auto largest = query_value<std::optional<std::int64_t>>(db, "SELECT max(id) FROM messages", {});
    if (!largest) return std::unexpected(std::move(largest.error()));
    return largest->value_or(0);
}

// The number of the search's documents, counted no further than `limit`.
[[nodiscard]] std::expected<std::int64_t, SqlError> count_matches_up_to(sqlite3& db, const SqlParam& match,
                                                                        std::int64_t limit) {
    return query_value<std::int64_t>(
        db, "SELECT count(*) FROM (SELECT 1 FROM messages_fts WHERE messages_fts MATCH ?1 LIMIT ?2)", {match, limit});
}
// From this many matches on (or a quarter of the messages), the documents are counted alone once the index is known
// to hold the messages' alone.
constexpr std::int64_t kManyMatches = 65536;

// The total of a search of everything without filters, where nearly every message is visible: the matches whose map
// row names the message's own document, less the hidden messages among them, plus the visible messages whose map
// row names another matching document. Only the map is read for each match. None when too many messages may be
// hidden; `where` holds the visibility conditions alone.
[[nodiscard]] std::expected<std::optional<std::int64_t>, SqlError> count_search_of_everything(
    sqlite3& db, const std::string& where, const std::string& match, SqlParams params, bool documents_are_messages) {
    auto few_hidden = few_maybe_hidden(db);
    if (!few_hidden) return std::unexpected(std::move(few_hidden.error()));
    if (!*few_hidden) return std::nullopt;
    auto total = query_value<std::int64_t>(
        db,
        "SELECT (SELECT count(*) FROM messages_fts hf " +
            std::string(documents_are_messages ? "" : "CROSS JOIN messages_fts_map hm ON hm.message_id=hf.rowid ") +
            "WHERE hf.messages_fts MATCH " + match + (documents_are_messages ? "" : " AND hm.fts_rowid=hf.rowid") +
            ")-(SELECT count(*) FROM messages CROSS JOIN messages_fts_map hm ON "
            "hm.message_id=messages.id WHERE messages.id IN (" +
            std::string(kMaybeHiddenIds) + ") AND hm.fts_rowid=messages.id AND (" + where +
            ") IS NOT 1 AND EXISTS(SELECT 1 FROM messages_fts xf WHERE xf.messages_fts MATCH " + match +
            " AND xf.rowid=messages.id))+(SELECT count(*) FROM messages_fts_map om INDEXED BY "
            "messages_fts_map_elsewhere CROSS JOIN messages INDEXED BY messages_visible_by_id ON "
            "messages.id=om.message_id WHERE om.fts_rowid<>om.message_id AND EXISTS(SELECT 1 FROM messages_fts xf "
            "WHERE xf.messages_fts MATCH " +
            match + " AND xf.rowid=om.fts_rowid) AND " + where + ")",
        params);
    if (!total) return std::unexpected(std::move(total.error()));
    return *total;
}

// A message that the ordered walk of a search came across: its place in the order and the document the map names.
struct WalkedMessage {
    std::int64_t id = 0;
    std::int64_t key = 0;
    std::optional<std::int64_t> document;
};

// Documents this close to each other are read from the full-text index in one range rather than two.
constexpr std::int64_t kDocumentGap = 4096;

// Which of `documents` match: one range of the full-text index per run of nearby documents, so that a run of
// messages stored one after another costs one seek of the index rather than one per message. Sorted.
[[nodiscard]] std::expected<std::vector<std::int64_t>, SqlError> matching_documents(
    sqlite3& db, const std::string& match, std::vector<std::int64_t> documents) {
    std::sort(documents.begin(), documents.end());
    documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
    if (documents.empty()) return std::vector<std::int64_t>{};
    std::string ranges = "[";
    std::size_t first = 0;
    for (std::size_t i = 1; i <= documents.size(); ++i) {
        if (i < documents.size() && documents[i] - documents[i - 1] <= kDocumentGap) continue;
        if (ranges.size() > 1) ranges += ",";
        ranges += "[" + std::to_string(documents[first]) + "," + std::to_string(documents[i - 1]) + "]";
        first = i;
    }
    ranges += "]";
    auto found = query_rows(db,
                            "SELECT f.rowid FROM json_each(?2) r CROSS JOIN messages_fts f WHERE f.messages_fts MATCH "
                            "?1 AND f.rowid BETWEEN json_extract(r.value,'$[0]') AND json_extract(r.value,'$[1]')",
                            {match, ranges}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!found) return std::unexpected(std::move(found.error()));
    std::sort(found->begin(), found->end());
    return std::move(*found);
}

// How a search in date order finds its page. A rare word is cheapest from its matches: each is looked up and the
// few are sorted. A frequent word has too many matches to sort for every page, but then most messages match, so the
// page is cheaper found by walking the view in date order and keeping the messages whose document matches: the
// walk is chosen when the matches are many against the walk it would take (the rows before and on the page over
// the share of messages that match), up to a budget of rows beyond which the matches are sorted after all.
struct SearchPlan {
    bool walk = false;
    std::int64_t walk_budget = 0;  // rows
};

[[nodiscard]] std::expected<SearchPlan, SqlError> plan_search(sqlite3& db, const std::string& match,
                                                              std::int64_t wanted) {
    auto messages = largest_message_id(db);
    if (!messages) return std::unexpected(std::move(messages.error()));
    const double stored = static_cast<double>(std::max<std::int64_t>(*messages, 1));
    // A row of the walk costs about as much as two looked-up matches; `enough` matches make the walk the cheaper.
    const auto enough = static_cast<std::int64_t>(std::ceil(std::sqrt(2.0 * static_cast<double>(wanted) * stored)));
    auto matches = count_matches_up_to(db, match, enough);
    if (!matches) return std::unexpected(std::move(matches.error()));
    if (*matches < enough) return SearchPlan{};
    return SearchPlan{true, 4 * (enough + wanted)};
}

// The conditions of a page that both its total and its rows read, with their parameters.
struct PageConditions {
    Params params;
    std::string folder_condition;  // on the alias `sf` of folders
    std::string folder_param;
    std::optional<std::string> match;  // the parameter of the full-text words
    std::string where;
    std::string totals_where;     // the same narrowing on folder_message_totals (alias `ft`) where it applies
    std::size_t base_params = 0;  // the parameters of the conditions above, before those of the rows alone
    bool filtered = false;        // anything narrows the view beyond what is visible
    bool narrowed = false;        // anything but a folder or a role does
};

// The search's words as bound: the parameter that conditions.match names (written "?N"), taken from `params`.
[[nodiscard]] SqlParam match_value(const PageConditions& conditions, SqlParams params) {
    return params[static_cast<std::size_t>(std::stoi(conditions.match->substr(1)) - 1)];
}

[[nodiscard]] PageConditions page_conditions(const MessagePageQuery& query, const VirtualView* view,
                                             std::optional<std::string_view> role,
                                             const std::optional<std::string>& match_text) {
    PageConditions conditions;
    Params& params = conditions.params;
    if (query.folder_id) {
        conditions.folder_param = params.add(*query.folder_id);
        conditions.folder_condition = "sf.id=" + conditions.folder_param;
    } else if (role) {
        conditions.folder_condition = "sf.role=" + params.add(*role);
    }
    if (match_text) conditions.match = params.add(*match_text);
    std::string& where = conditions.where;
    where = std::string(kLiveMessageCondition) + " AND " + std::string(kNotLeavingByMoveCondition) + " AND " +
            std::string(kAccountNotRemovedCondition);
    std::string& totals = conditions.totals_where;
    totals =
        "ft.account_id NOT IN (SELECT ra.id FROM accounts ra WHERE EXISTS(SELECT 1 FROM "
        "settings rs WHERE rs.key='internal.account_removal.'||ra.id))";
    if (!conditions.folder_condition.empty()) {
        totals += " AND ft.folder_id IN (SELECT id FROM folders WHERE " + conditions.folder_condition.substr(3) + ")";
    }
    const auto narrow = [&](std::string_view column, const std::string& value) {
        where += " AND messages." + std::string(column) + "=" + value;
        totals += " AND ft." + std::string(column) + "=" + value;
    };
    if (query.profile_id) {
        const std::string members =
            " IN (SELECT account_id FROM account_profile_members WHERE profile_id=" + params.add(*query.profile_id) +
            ")";
        where += " AND messages.account_id" + members;
        totals += " AND ft.account_id" + members;
    }
    if (query.unread) narrow("seen", params.add(*query.unread ? 0 : 1));
    if (query.flagged) narrow("flagged", params.add(*query.flagged));
    if (query.attachments) narrow("has_attachments", params.add(*query.attachments));
    if (view && view->flagged_only) narrow("flagged", "1");
    conditions.base_params = params.all().size();
    conditions.narrowed =
        query.profile_id || query.unread || query.flagged || query.attachments || (view && view->flagged_only);
    conditions.filtered = !conditions.folder_condition.empty() || conditions.narrowed;
    return conditions;
}

// The two halves of the folder form: messages whose own folder matches, and members of a matching folder of their
// own account. `tail` (an ORDER BY and LIMIT) bounds each half, so that neither half reads further than the page
// needs; the rows of the union's first page are always among those of the halves' first pages. `walk` takes the set
// forms of the row-by-row conditions: a walk passes over many rows for each it keeps.
[[nodiscard]] std::string folder_source(const std::string& folder_condition, std::string_view columns,
                                        const std::string& condition, std::string_view tail, std::string_view index,
                                        bool walk = false) {
    const auto half = [&](const std::string& body) {
        const std::string select = "SELECT " + std::string(columns) + " FROM messages" + std::string(index) +
                                   " WHERE " + body + " AND " + condition + std::string(tail);
        return tail.empty() ? select : "SELECT * FROM (" + select + ")";
    };
    return half(own_folder_test(folder_condition, walk ? kCountNotQueuedInOutbox : kNotQueuedInOutboxCondition)) +
           " UNION " + half(member_folder_test(folder_condition));
}

// The date-ordered list without a folder reads the partial date index in order and stops after the page.
[[nodiscard]] std::string simple_source(std::string_view columns, const std::string& condition,
                                        std::string_view index) {
    return "SELECT " + std::string(columns) + " FROM messages" + std::string(index) + " WHERE " + condition;
}

// What the full-text index holds against the messages, for counting a search's matches without looking each up in
// the map. The map's rows belong to messages (its key is a message's id, removed with the message), so as many map
// rows as messages, none naming another document, means every message's document is its own id; and as many
// documents as map rows then means the index holds no document but theirs, since a map row stands for a document
// present in the index.
struct SearchIndexState {
    std::int64_t messages = 0;
    std::int64_t largest_id = 0;
    bool own_documents = false;           // every message's document has the message's id
    bool documents_are_messages = false;  // and every document is a message's
};

[[nodiscard]] std::expected<SearchIndexState, SqlError> read_search_index_state(sqlite3& db) {
    return query_first_row(
        db,
        "SELECT (SELECT count(*) FROM messages),(SELECT count(*) FROM messages_fts_map),(SELECT count(*) FROM "
        "messages_fts_docsize),EXISTS(SELECT 1 FROM messages_fts_map INDEXED BY messages_fts_map_elsewhere WHERE "
        "fts_rowid<>message_id),coalesce((SELECT max(id) FROM messages),0)",
        {}, [](const Row& row) -> std::expected<SearchIndexState, SqlError> {
            std::array<std::int64_t, 5> values{};
            for (int position = 0; position < 5; ++position) {
                auto value = row.get<std::int64_t>(position);
                if (!value) return std::unexpected(std::move(value.error()));
                values[static_cast<std::size_t>(position)] = *value;
            }
            const auto [messages, mapped, documents, elsewhere, largest] = values;
            SearchIndexState state{messages, largest, messages == mapped && elsewhere == 0, false};
            state.documents_are_messages = state.own_documents && documents == mapped;
            return state;
        });
}

// Past this id a set of ids takes more memory than a count is worth (a bit for each id below it).
constexpr std::int64_t kLargestIdInASet = std::int64_t{1} << 28;

// A search's total counted as the intersection of two sets: the search's documents, read once from the index into a
// set of ids, and the view's messages, read from their covering index and each tested against the set. A view of a
// folder or role, unnarrowed, that holds most of the visible messages counts the matches outside it instead and
// takes them from all of them. None when a join is cheaper (a word with few matches: each is looked up) or the index
// does not hold one document for each message under the message's id.
[[nodiscard]] std::expected<void, StoreError> drop_conditions_that_hold(sqlite3& db, std::string& sql);

[[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> count_search_by_sets(
    sqlite3& db, const PageConditions& conditions, const PageConditions& unsearched, const std::string& where,
    SqlParams params) {
    const SqlParam match = match_value(conditions, params);
    const std::string unsearched_where = count_where(unsearched.where);
    auto in_view = query_value<std::int64_t>(
        db, kept_count_sql(unsearched.folder_condition, unsearched_where, unsearched.totals_where),
        unsearched.params.all().first(unsearched.base_params));
    if (!in_view) return std::unexpected(StoreError(std::move(in_view.error())));
    auto largest = largest_message_id(db);
    if (!largest) return std::unexpected(StoreError(std::move(largest.error())));
    if (*largest > kLargestIdInASet) return std::nullopt;
    const std::int64_t outside = std::max<std::int64_t>(*largest - *in_view, 0);
    const bool may_count_outside = !conditions.folder_condition.empty() && !conditions.narrowed;
    const std::int64_t scanned = may_count_outside ? std::min(*in_view, outside) : *in_view;
    // A match looked up costs about four rows of a covering index read in order.
    auto matches = count_matches_up_to(db, match, scanned / 4 + 1);
    if (!matches) return std::unexpected(StoreError(std::move(matches.error())));
    if (*matches <= scanned / 4) return std::nullopt;

    auto state = read_search_index_state(db);
    if (!state) return std::unexpected(StoreError(std::move(state.error())));
    if (!state->own_documents) return std::nullopt;
    bool count_outside = may_count_outside && state->documents_are_messages && outside < *in_view;
    if (count_outside) {
        auto few_hidden = few_maybe_hidden(db);
        if (!few_hidden) return std::unexpected(StoreError(std::move(few_hidden.error())));
        count_outside = *few_hidden;
    }

    IdSet matching(state->largest_id);
    auto marked_by_phrases = mark_matching_documents(db, match, matching);
    if (!marked_by_phrases) return std::unexpected(StoreError(std::move(marked_by_phrases.error())));
    std::expected<std::int64_t, SqlError> marked = marked_by_phrases->value_or(0);
    if (!*marked_by_phrases) {
        const std::array<SqlParam, 2> mark_params{match, std::nullopt};
        marked = query_count_with_set(
            db, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1 AND quillpost_mark_id(?2,rowid)",
            mark_params, 2, matching);
        if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
    }

    std::vector<SqlParam> with_set(params.begin(), params.end());
    with_set.emplace_back(std::nullopt);
    const int set_position = static_cast<int>(with_set.size());
    const std::string tested = where + " AND quillpost_has_id(?" + std::to_string(set_position) + ",messages.id)";
    // The tests that hold for every message at the moment are left out: each costs a set look-up for every row.
    if (!count_outside) {
        std::string sql = count_sql(conditions.folder_condition, tested, std::nullopt);
        if (auto dropped = drop_conditions_that_hold(db, sql); !dropped) return std::unexpected(dropped.error());
        auto counted = query_count_with_set(db, sql, with_set, set_position, matching);
        if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
        return *counted;
    }
    // Every document is a visible message's but for the few hidden ones; of the visible, those outside the view are
    // the messages of the other folders that are not members of its folders and those of its folders that wait in
    // the outbox, found from the outbox (the folder test is kept off the index: the planner would walk the folder).
    // The folder or role is always the first parameter.
    const std::string own = conditions.folder_condition.substr(3);  // on folders without alias
    auto members = query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM message_folders WHERE folder_id IN (SELECT id FROM folders WHERE " + own + "))",
        params.first(1));
    if (!members) return std::unexpected(StoreError(std::move(members.error())));
    const std::string not_member =
        *members ? " AND NOT " + member_folder_test(conditions.folder_condition) + " AND " : std::string(" AND ");
    std::string outside_sql =
        "SELECT (SELECT count(*) FROM messages WHERE messages.id IN (" + std::string(kMaybeHiddenIds) + ") AND (" +
        where + ") IS NOT 1 AND quillpost_has_id(?" + std::to_string(set_position) +
        ",messages.id))+(SELECT count(*) FROM messages INDEXED BY messages_visible_counts WHERE messages.folder_id IN "
        "(SELECT id FROM folders WHERE (" +
        own + ") IS NOT 1)" + not_member + tested +
        ")+(SELECT count(*) FROM messages WHERE messages.id IN (SELECT obm.message_id FROM folders obf JOIN "
        "message_folders obm ON obm.folder_id=obf.id JOIN messages obx ON obx.id=obm.message_id WHERE "
        "obf.role='outbox' AND obf.is_virtual=1 AND obf.account_id=obx.account_id) AND +messages.folder_id IN (SELECT "
        "id FROM folders WHERE " +
        own + ")" + not_member + tested + ")";
    if (auto dropped = drop_conditions_that_hold(db, outside_sql); !dropped) return std::unexpected(dropped.error());
    auto outside_matches = query_count_with_set(db, outside_sql, with_set, set_position, matching);
    if (!outside_matches) return std::unexpected(StoreError(std::move(outside_matches.error())));
    return *marked - *outside_matches;
}

// `unsearched` holds the same conditions without the search (for a search's count).
[[nodiscard]] std::expected<std::uint32_t, StoreError> count_page(sqlite3& db, const PageConditions& conditions,
                                                                  const PageConditions* unsearched) {
    const std::string counted_where = count_where(conditions.where);
    const SqlParams base = conditions.params.all().first(conditions.base_params);
    std::optional<std::int64_t> total;
    if (conditions.match && !conditions.filtered) {
        // With many matches, a count of the documents alone is worth the check that they are the messages'.
        bool documents_are_messages = false;
        const SqlParam match = match_value(conditions, base);
        auto largest = largest_message_id(db);
        if (!largest) return std::unexpected(StoreError(std::move(largest.error())));
        const std::int64_t many_matches = std::min(kManyMatches, *largest / 4 + 1);
        auto many = count_matches_up_to(db, match, many_matches);
        if (!many) return std::unexpected(StoreError(std::move(many.error())));
        if (*many == many_matches) {
            auto state = read_search_index_state(db);
            if (!state) return std::unexpected(StoreError(std::move(state.error())));
            documents_are_messages = state->documents_are_messages;
        }
        auto everything =
            count_search_of_everything(db, counted_where, *conditions.match, base, documents_are_messages);
        if (!everything) return std::unexpected(StoreError(std::move(everything.error())));
        total = *everything;
    } else if (conditions.match && unsearched) {
        auto by_sets = count_search_by_sets(db, conditions, *unsearched, counted_where, base);
        if (!by_sets) return std::unexpected(std::move(by_sets.error()));
        total = *by_sets;
    }
    if (!total) {
        std::string sql = conditions.match
                              ? count_sql(conditions.folder_condition, counted_where, conditions.match)
                              : kept_count_sql(conditions.folder_condition, counted_where, conditions.totals_where);
        // A search's count tests each match: the tests that hold for every message at the moment are left out.
        if (conditions.match) {
            if (auto dropped = drop_conditions_that_hold(db, sql); !dropped) return std::unexpected(dropped.error());
        }
        auto counted = query_value<std::int64_t>(db, sql, base);
        if (!counted) return std::unexpected(StoreError(std::move(counted.error())));
        total = *counted;
    }
    return static_cast<std::uint32_t>(*total);
}

// The order of a page's rows and what reads them in it.
struct PageOrder {
    std::string expression;
    std::string direction;
    std::string comparison;  // of a row after the cursor
    bool by_date = false;
    std::string order;        // the ORDER BY of the inner selections
    std::string row_columns;  // a page row's columns with its sort key
};

[[nodiscard]] PageOrder page_order(const MessageSort& sort) {
    PageOrder order;
    order.expression = std::string(sort.expression);
    order.direction = std::string(sort.direction);
    order.comparison = order.direction == "DESC" ? "<" : ">";
    order.by_date = sort.expression == "received_at";
    order.order = " ORDER BY sort_key " + order.direction + ",id " + order.direction;
    order.row_columns = message_row_select() + "," + order.expression + " AS page_sort_key";
    return order;
}

// Only the rows after the cursor, in the page's order. The cursor's text key is kept in `text_key`, which the
// parameters point to.
void add_cursor_condition(std::string& rows_where, Params& params, const PageCursor& cursor, const PageOrder& order,
                          std::string& text_key) {
    SqlParam key_param = std::nullopt;
    if (const auto* integer = std::get_if<PageCursorInteger>(&cursor.key)) {
        key_param = integer->value;
    } else {
        text_key = std::get<PageCursorText>(cursor.key).value;
        key_param = std::string_view(text_key);
    }
    const std::string key = params.add(key_param);
    const std::string id = params.add(cursor.id);
    if (order.by_date) {
        rows_where += " AND (messages.received_at,messages.id)" + order.comparison + "(" + key + "," + id + ")";
    } else {
        rows_where += " AND (" + order.expression + order.comparison + key + " OR (" + order.expression + "=" + key +
                      " AND messages.id" + order.comparison + id + "))";
    }
}

// The rows of these ids, in the page's order.
[[nodiscard]] std::expected<std::vector<PageRow>, StoreError> rows_of_ids(sqlite3& db, const PageOrder& order,
                                                                          const std::vector<std::int64_t>& kept,
                                                                          std::size_t from) {
    std::string ids = "[";
    for (std::size_t i = from; i < kept.size(); ++i) {
        if (ids.size() > 1) ids += ",";
        ids += std::to_string(kept[i]);
    }
    ids += "]";
    auto found = query_rows(db,
                            "SELECT " + order.row_columns +
                                " FROM messages WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY " +
                                order.expression + " " + order.direction + ",id " + order.direction,
                            {ids}, map_page_message_row);
    if (!found) return std::unexpected(StoreError(std::move(found.error())));
    return std::move(*found);
}

// A search's page found by walking the view's rows in date order, a stretch at a time, each stretch starting after
// the last row of the one before; a stretch grows while it yields too few matches. None when the walk's budget ran
// out before the page was found.
[[nodiscard]] std::expected<std::optional<std::vector<PageRow>>, StoreError> walk_search_page(
    sqlite3& db, const MessagePageQuery& query, const PageConditions& conditions, const PageOrder& order,
    const std::string& rows_where, const std::string& match_text, std::uint32_t fetch, const SearchPlan& plan) {
    const std::string walk_columns = "messages.id AS id," + order.expression +
                                     " AS sort_key,(SELECT wm.fts_rowid FROM messages_fts_map wm WHERE "
                                     "wm.message_id=messages.id) AS document";
    const std::string date_index = query.folder_id ? "" : " INDEXED BY messages_visible_date";
    const std::size_t wanted = static_cast<std::size_t>(query.offset) + fetch;
    std::vector<std::int64_t> kept;  // ids in order
    std::optional<WalkedMessage> last;
    std::int64_t walked = 0;
    std::int64_t stretch = static_cast<std::int64_t>(wanted) * 2;
    bool ended = false;
    const std::string walk_where = count_where(rows_where);
    while (kept.size() < wanted && walked < plan.walk_budget) {
        stretch = std::min(stretch, plan.walk_budget - walked);
        Params stretch_params = conditions.params;
        std::string condition = walk_where;
        if (last) {
            condition += " AND (messages.received_at,messages.id)" + order.comparison + "(" +
                         stretch_params.add(last->key) + "," + stretch_params.add(last->id) + ")";
        }
        const std::string limit = stretch_params.add(stretch);
        const std::string inner = query.folder_id ? folder_source(conditions.folder_condition, walk_columns, condition,
                                                                  order.order + " LIMIT " + limit, "", true)
                                                  : simple_source(walk_columns, condition, date_index);
        auto stretch_rows =
            query_rows(db, "SELECT id,sort_key,document FROM (" + inner + ")" + order.order + " LIMIT " + limit,
                       stretch_params.all(), [](const Row& row) -> std::expected<WalkedMessage, SqlError> {
                           auto id = row.get<std::int64_t>(0);
                           if (!id) return std::unexpected(std::move(id.error()));
                           auto key = row.get<std::int64_t>(1);
                           if (!key) return std::unexpected(std::move(key.error()));
                           auto document = row.get<std::optional<std::int64_t>>(2);
                           if (!document) return std::unexpected(std::move(document.error()));
                           return WalkedMessage{*id, *key, *document};
                       });
        if (!stretch_rows) return std::unexpected(StoreError(std::move(stretch_rows.error())));
        std::vector<std::int64_t> documents;
        for (const auto& walked_row : *stretch_rows) {
            if (walked_row.document) documents.push_back(*walked_row.document);
        }
        auto matching = matching_documents(db, match_text, std::move(documents));
        if (!matching) return std::unexpected(StoreError(std::move(matching.error())));
        for (const auto& walked_row : *stretch_rows) {
            if (kept.size() == wanted) break;
            if (walked_row.document && std::binary_search(matching->begin(), matching->end(), *walked_row.document)) {
                kept.push_back(walked_row.id);
            }
        }
        walked += static_cast<std::int64_t>(stretch_rows->size());
        if (static_cast<std::int64_t>(stretch_rows->size()) < stretch) {
            ended = true;
            break;
        }
        last = stretch_rows->back();
        stretch *= 2;
    }
    if (!ended && kept.size() != wanted) return std::nullopt;
    auto rows = rows_of_ids(db, order, kept, query.offset);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::move(*rows);
}

// Takes out of `sql` the tests of a message that hold for every message while nothing is queued in an outbox, no
// account is being removed or no move holds a message: each costs a look-up for every entry a deep page passes over.
[[nodiscard]] std::expected<void, StoreError> drop_conditions_that_hold(sqlite3& db, std::string& sql) {
    auto present = query_first_row(
        db,
        "SELECT EXISTS(SELECT 1 FROM folders obf JOIN message_folders obm ON obm.folder_id=obf.id WHERE "
        "obf.role='outbox' AND obf.is_virtual=1),EXISTS(SELECT 1 FROM settings WHERE key>='internal.account_removal.' "
        "AND key<'internal.account_removal/'),EXISTS(SELECT 1 FROM messages INDEXED BY messages_held WHERE "
        "in_flight_job_id IS NOT NULL)",
        {}, [](const Row& row) -> std::expected<std::array<bool, 3>, SqlError> {
            std::array<bool, 3> found{};
            for (int position = 0; position < 3; ++position) {
                auto value = row.get<bool>(position);
                if (!value) return std::unexpected(std::move(value.error()));
                found[static_cast<std::size_t>(position)] = *value;
            }
            return found;
        });
    if (!present) return std::unexpected(StoreError(std::move(present.error())));
    const auto drop = [&](std::string_view condition) {
        for (auto at = sql.find(condition); at != std::string::npos; at = sql.find(condition, at + 1)) {
            sql.replace(at, condition.size(), "1");
        }
    };
    const auto [queued, removing, held] = *present;
    if (!queued) {
        drop(kCountNotQueuedInOutbox);
        drop(kNotQueuedInOutboxCondition);
    }
    if (!removing) {
        drop(kCountAccountNotRemoved);
        drop(kAccountNotRemovedCondition);
    }
    if (!held) drop(kNotLeavingByMoveCondition);
    return {};
}

// Every other list: the ids of the page in order (read from indexes where one serves), then their rows.
// The statement that reads a page's rows in the page's order (with `ids_only`, their ids alone), and its values.
[[nodiscard]] std::expected<std::pair<std::string, Params>, StoreError> page_rows_statement(
    sqlite3& db, const MessagePageQuery& query, const PageConditions& conditions, const PageOrder& order,
    const std::string& rows_where, std::uint32_t fetch, bool ids_only) {
    Params params = conditions.params;
    const std::optional<std::string>& match = conditions.match;
    std::string condition = rows_where;
    std::string index;
    if (match) {
        condition += " AND messages.id IN (" + matching_message_ids(*match) + ")";
        index = " INDEXED BY messages_visible_by_id";
    } else if (order.by_date && !query.folder_id) {
        index = " INDEXED BY messages_visible_date";
    }
    const std::string limit = params.add(fetch);
    const std::string offset = params.add(query.offset);
    const std::string inner_columns = "messages.id AS id," + order.expression + " AS sort_key";
    std::string page_ids;
    if (query.folder_id && !match) {
        // A folder's page: its own messages straight from the folder's date index, merged in order with its
        // members from elsewhere, with the tests against sets built once, so that skipping to a page deep in
        // the folder passes over index entries alone rather than sorting the folder or reading its rows.
        // A folder that no message of another folder is a member of (most of them) reads its own messages alone,
        // straight through the index rather than merged with an empty second half row by row.
        const std::string own_index = order.by_date ? " INDEXED BY messages_visible_folder_date" : "";
        const std::string set_condition = count_where(condition);
        auto members = query_value<bool>(db, "SELECT EXISTS(SELECT 1 FROM message_folders WHERE folder_id=?1)",
                                         {*query.folder_id});
        if (!members) return std::unexpected(StoreError(std::move(members.error())));
        page_ids = "SELECT " + inner_columns + " FROM messages" + own_index +
                   " WHERE messages.folder_id=" + conditions.folder_param + " AND " +
                   std::string(kCountNotQueuedInOutbox) + " AND " + set_condition;
        if (*members) {
            page_ids += " UNION SELECT " + inner_columns + " FROM messages WHERE " +
                        member_folder_test(conditions.folder_condition) + " AND " + set_condition;
        }
        page_ids += order.order + " LIMIT " + limit + " OFFSET " + offset;
    } else {
        // Without a search, the look-ups of the list without a folder are against sets too: a page deep in it
        // then reads nothing but the date index.
        const std::string inner = query.folder_id
                                      ? folder_source(conditions.folder_condition, inner_columns, condition,
                                                      order.order + " LIMIT " + limit + "+" + offset, index)
                                      : simple_source(inner_columns, match ? condition : count_where(condition), index);
        page_ids = "SELECT id FROM (" + inner + ")" + order.order + " LIMIT " + limit + " OFFSET " + offset;
    }
    std::string sql = "SELECT " + (ids_only ? std::string("id") : order.row_columns) +
                      " FROM messages WHERE id IN (SELECT id FROM (" + page_ids + ")) ORDER BY " + order.expression +
                      " " + order.direction + ",id " + order.direction;
    auto dropped = drop_conditions_that_hold(db, sql);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    return std::pair(std::move(sql), std::move(params));
}

[[nodiscard]] std::expected<std::vector<PageRow>, StoreError> read_page_rows(sqlite3& db, const MessagePageQuery& query,
                                                                             const PageConditions& conditions,
                                                                             const PageOrder& order,
                                                                             const std::string& rows_where,
                                                                             std::uint32_t fetch) {
    auto statement = page_rows_statement(db, query, conditions, order, rows_where, fetch, false);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto found = query_rows(db, statement->first, statement->second.all(), map_page_message_row);
    if (!found) return std::unexpected(StoreError(std::move(found.error())));
    return std::move(*found);
}

// From this offset on, a page past the middle of its list is read from the list's end.
constexpr std::uint32_t kReadFromTheEndFrom = 500;

[[nodiscard]] std::expected<void, StoreError> profile_exists(sqlite3& db, contracts::LocalId profile_id) {
    auto profile =
        query_optional_row(query_value<std::int64_t>(db, "SELECT 1 FROM account_profiles WHERE id=?1", {profile_id}));
    if (!profile) return std::unexpected(StoreError(std::move(profile.error())));
    if (!*profile) return std::unexpected(StoreError(store_error::NotFound{}));
    return {};
}

[[nodiscard]] std::expected<MessagePageResult, StoreError> read_page(sqlite3& db, const MessagePageQuery& query,
                                                                     const ValidPageRequest& request, bool fetch_rows,
                                                                     bool with_total) {
    const VirtualView* view = request.view;
    if (query.profile_id) {
        if (auto known = profile_exists(db, *query.profile_id); !known)
            return std::unexpected(std::move(known.error()));
    }
    const std::optional<std::string> match_text =
        build_fts_match_query(query.search ? std::optional<std::string_view>(*query.search) : std::nullopt);
    const std::optional<std::string_view> role = view ? view->role : std::nullopt;
    PageConditions conditions = page_conditions(query, view, role, match_text);

    std::optional<PageConditions> unsearched;
    if (match_text) unsearched = page_conditions(query, view, role, std::nullopt);
    MessagePageResult result;
    if (with_total) {
        auto total = count_page(db, conditions, unsearched ? &*unsearched : nullptr);
        if (!total) return std::unexpected(std::move(total.error()));
        result.total = *total;
    }
    if (!fetch_rows) return result;

    const PageOrder order = page_order(request.sort);
    std::string rows_where = conditions.where;
    if (role) {
        rows_where += " AND ((messages.folder_id IN (SELECT id FROM folders WHERE role=?1) AND " +
                      std::string(kNotQueuedInOutboxCondition) +
                      ") OR EXISTS(SELECT 1 FROM message_folders um JOIN folders uf ON uf.id=um.folder_id "
                      "WHERE um.message_id=messages.id AND uf.account_id=messages.account_id AND uf.role=?1))";
    }
    std::string cursor_text_key;
    if (request.cursor) add_cursor_condition(rows_where, conditions.params, *request.cursor, order, cursor_text_key);
    const std::uint32_t fetch = with_total ? query.limit : query.limit + 1;

    std::optional<SearchPlan> plan;
    if (conditions.match && order.by_date) {
        auto planned = plan_search(db, *match_text, static_cast<std::int64_t>(query.offset) + fetch);
        if (!planned) return std::unexpected(StoreError(std::move(planned.error())));
        plan = *planned;
    }
    std::optional<std::vector<PageRow>> rows;
    // A page past the middle of a list without a search is read from its end, in the opposite order: skipping to it
    // then passes over the fewer entries, and the view's total (from the kept totals) says where it starts there.
    if (!conditions.match && !request.cursor && query.offset >= kReadFromTheEndFrom) {
        std::uint32_t total = result.total;
        if (!with_total) {
            auto counted = count_page(db, conditions, nullptr);
            if (!counted) return std::unexpected(std::move(counted.error()));
            total = *counted;
        }
        if (query.offset >= total) {
            rows.emplace();
        } else if (const std::uint32_t remaining = total - query.offset; remaining < query.offset) {
            MessageSort opposite = request.sort;
            opposite.direction = request.sort.direction == "DESC" ? "ASC" : "DESC";
            MessagePageQuery from_end = query;
            from_end.offset = remaining > fetch ? remaining - fetch : 0;
            auto found =
                read_page_rows(db, from_end, conditions, page_order(opposite), rows_where, std::min(fetch, remaining));
            if (!found) return std::unexpected(std::move(found.error()));
            std::reverse(found->begin(), found->end());
            rows = std::move(*found);
        }
    }
    if (!rows && plan && plan->walk) {
        auto walk = walk_search_page(db, query, conditions, order, rows_where, *match_text, fetch, *plan);
        if (!walk) return std::unexpected(std::move(walk.error()));
        rows = std::move(*walk);
    }
    if (!rows) {
        auto found = read_page_rows(db, query, conditions, order, rows_where, fetch);
        if (!found) return std::unexpected(std::move(found.error()));
        rows = std::move(*found);
    }

    const bool more = rows->size() > query.limit;
    if (more) rows->resize(query.limit);
    if (!with_total && more && !rows->empty()) {
        const PageRow& last = rows->back();
        result.next_cursor = records::serialize_page_cursor(PageCursor{request.scope, last.row.id.value(), last.key});
    }
    result.rows.reserve(rows->size());
    for (auto& row : *rows) result.rows.push_back(std::move(row.row));
    return result;
}

}  // namespace

std::expected<MessagePageResult, StoreError> page_messages_on(sqlite3& db, const MessagePageQuery& query,
                                                              bool fetch_rows, bool with_total,
                                                              std::optional<std::string_view> cursor_text) {
    auto request = validate_page_request(query, cursor_text);
    if (!request) return std::unexpected(std::move(request.error()));
    return read_page(db, query, *request, fetch_rows, with_total);
}

std::expected<MessagePageResult, StoreError> page_messages(Store& store, const MessagePageQuery& query, bool fetch_rows,
                                                           bool with_total, std::optional<std::string_view> cursor) {
    auto request = validate_page_request(query, cursor);
    if (!request) return std::unexpected(std::move(request.error()));
    return read_with(store, [&](sqlite3& db) {
        return in_read_transaction(db, [&] { return read_page(db, query, *request, fetch_rows, with_total); });
    });
}

std::expected<MessagePageResult, StoreError> page_messages_by_cursor(Store& store, const MessagePageQuery& query,
                                                                     std::optional<std::string_view> cursor) {
    if (query.offset != 0) return std::unexpected(StoreError::invalid(texts::kCursorOffsetZero));
    return page_messages(store, query, true, false, cursor);
}

std::expected<std::vector<LocalId>, StoreError> page_message_ids(Store& store, const MessagePageQuery& query) {
    if (query.limit < 1 || query.limit > kMaxPageIds)
        return std::unexpected(StoreError::invalid(contracts::kWholeSelectionSize));
    MessagePageQuery checked = query;
    checked.limit = 1;
    auto request = validate_page_request(checked, std::nullopt);
    if (!request) return std::unexpected(std::move(request.error()));
    return read_with(store, [&](sqlite3& db) {
        return in_read_transaction(db, [&]() -> std::expected<std::vector<LocalId>, StoreError> {
            std::vector<LocalId> ids;
            if (query.search) {
                // A search's pages are planned over its matches: they are read as the list reads them.
                MessagePageQuery page = query;
                for (;;) {
                    page.limit = std::min<std::uint32_t>(500, query.limit - static_cast<std::uint32_t>(ids.size()));
                    auto read = read_page(db, page, *request, true, false);
                    if (!read) return std::unexpected(std::move(read.error()));
                    for (const MessageRow& row : read->rows) ids.push_back(row.id);
                    if (read->rows.size() < page.limit || ids.size() >= query.limit) return ids;
                    page.offset += page.limit;
                }
            }
            if (query.profile_id) {
                if (auto known = profile_exists(db, *query.profile_id); !known)
                    return std::unexpected(std::move(known.error()));
            }
            const VirtualView* view = request->view;
            const std::optional<std::string_view> role = view ? view->role : std::nullopt;
            PageConditions conditions = page_conditions(query, view, role, std::nullopt);
            std::string rows_where = conditions.where;
            if (role) {
                rows_where += " AND ((messages.folder_id IN (SELECT id FROM folders WHERE role=?1) AND " +
                              std::string(kNotQueuedInOutboxCondition) +
                              ") OR EXISTS(SELECT 1 FROM message_folders um JOIN folders uf ON uf.id=um.folder_id "
                              "WHERE um.message_id=messages.id AND uf.account_id=messages.account_id AND "
                              "uf.role=?1))";
            }
            auto statement =
                page_rows_statement(db, query, conditions, page_order(request->sort), rows_where, query.limit, true);
            if (!statement) return std::unexpected(std::move(statement.error()));
            auto found = query_rows(db, statement->first, statement->second.all(),
                                    [](const Row& row) -> std::expected<LocalId, SqlError> {
                                        auto id = row.get<std::int64_t>(0);
                                        if (!id) return std::unexpected(std::move(id.error()));
                                        return LocalId(*id);
                                    });
            if (!found) return std::unexpected(StoreError(std::move(found.error())));
            return std::move(*found);
        });
    });
}

std::expected<std::uint32_t, StoreError> count_page_total(Store& store, const MessagePageQuery& query) {
    auto page = page_messages(store, query, false, true, std::nullopt);
    if (!page) return std::unexpected(std::move(page.error()));
    return page->total;
}

std::expected<MessageRow, StoreError> get_message_row_on(sqlite3& db, LocalId message_id) {
    static const std::string sql =
        "SELECT " + message_row_select() + " FROM messages WHERE id=?1 AND " + std::string(kAccountNotRemovedCondition);
    auto row = query_optional_row(query_first_row(db, sql, {message_id}, map_message_row));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
    return std::move(**row);
}

std::expected<std::vector<std::pair<LocalId, LocalId>>, StoreError> read_message_places_on(sqlite3& db,
                                                                                           std::span<const LocalId> ids) {
    static const std::string sql = "SELECT j.key,messages.account_id," + std::string(kDisplayFolderExpression) +
                                   " FROM json_each(?1) j CROSS JOIN messages ON messages.id=j.value WHERE " +
                                   std::string(kAccountNotRemovedCondition);
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (LocalId id : ids) values.push_back(id.value());
    std::vector<std::pair<LocalId, LocalId>> places(ids.size());
    std::vector<bool> found(ids.size(), false);
    auto rows = query_rows(db, sql, {contracts::json::write_json(values)},
                           [&](const Row& r) -> std::expected<bool, SqlError> {
                               auto at = r.get<std::int64_t>(0);
                               auto account = r.get<std::int64_t>(1);
                               auto folder = r.get<std::int64_t>(2);
                               if (!at) return std::unexpected(std::move(at.error()));
                               if (!account) return std::unexpected(std::move(account.error()));
                               if (!folder) return std::unexpected(std::move(folder.error()));
                               const auto index = static_cast<std::size_t>(*at);
                               if (index >= places.size()) return false;
                               places[index] = {LocalId(*account), LocalId(*folder)};
                               found[index] = true;
                               return true;
                           });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    if (std::ranges::find(found, false) != found.end()) return std::unexpected(StoreError(store_error::NotFound{}));
    return places;
}

std::expected<KeptMessagePlaces, StoreError> read_kept_message_places_on(sqlite3& db, std::span<const LocalId> ids) {
    static const std::string sql = "SELECT j.key,messages.in_flight_job_id IS NOT NULL OR messages.pending_purge IS "
                                   "NOT NULL,messages.account_id," +
                                   std::string(kDisplayFolderExpression) + "," +
                                   std::string(kAccountNotRemovedCondition) +
                                   " FROM json_each(?1) j CROSS JOIN messages ON messages.id=j.value";
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (LocalId id : ids) values.push_back(id.value());
    enum class Found : std::uint8_t { Missing, Held, Free };
    struct Asked {
        Found found = Found::Missing;
        bool listed = false;
        std::pair<LocalId, LocalId> place;
    };
    std::vector<Asked> asked(ids.size());
    auto rows = query_rows(db, sql, {contracts::json::write_json(values)},
                           [&](const Row& r) -> std::expected<bool, SqlError> {
                               auto at = r.get<std::int64_t>(0);
                               auto held = r.get<bool>(1);
                               auto account = r.get<std::int64_t>(2);
                               auto folder = r.get<std::int64_t>(3);
                               auto listed = r.get<bool>(4);
                               if (!at) return std::unexpected(std::move(at.error()));
                               if (!held) return std::unexpected(std::move(held.error()));
                               if (!account) return std::unexpected(std::move(account.error()));
                               if (!folder) return std::unexpected(std::move(folder.error()));
                               if (!listed) return std::unexpected(std::move(listed.error()));
                               const auto index = static_cast<std::size_t>(*at);
                               if (index >= asked.size()) return false;
                               asked[index] = {*held ? Found::Held : Found::Free, *listed,
                                               {LocalId(*account), LocalId(*folder)}};
                               return true;
                           });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    KeptMessagePlaces kept;
    bool any_held = false;
    for (std::size_t at = 0; at < asked.size(); ++at) {
        if (asked[at].found == Found::Held) any_held = true;
        if (asked[at].found != Found::Free) continue;
        kept.ids.push_back(ids[at]);
        kept.places.push_back(asked[at].place);
    }
    if (kept.ids.empty()) {
        if (any_held) return std::unexpected(StoreError::conflict(texts::kMessageInTransfer));
        return std::unexpected(StoreError(store_error::NotFound{}));
    }
    if (std::ranges::any_of(asked, [](const Asked& a) { return a.found == Found::Free && !a.listed; }))
        return std::unexpected(StoreError(store_error::NotFound{}));
    return kept;
}

std::expected<std::vector<MessageFileSource>, StoreError> read_message_file_sources_on(sqlite3& db,
                                                                                       std::span<const LocalId> ids) {
    // The list's own columns renamed, so that none shares a name with a column of the row.
    static const std::string sql =
        "SELECT messages.id,messages.account_id,messages.remote_id,messages.remote_rev,messages.subject,"
        "messages.size,messages.body_cached FROM (SELECT key AS asked_at,value AS asked_id FROM json_each(?1)) j "
        "CROSS JOIN messages ON messages.id=j.asked_id WHERE " +
        std::string(kAccountNotRemovedCondition) + " ORDER BY j.asked_at";
    std::vector<std::int64_t> values;
    values.reserve(ids.size());
    for (LocalId id : ids) values.push_back(id.value());
    auto rows = query_rows(db, sql, {contracts::json::write_json(values)},
                           [](const Row& r) -> std::expected<MessageFileSource, SqlError> {
                               auto id = r.get<std::int64_t>(0);
                               if (!id) return std::unexpected(std::move(id.error()));
                               auto account = r.get<std::int64_t>(1);
                               if (!account) return std::unexpected(std::move(account.error()));
                               auto remote_id = r.get<std::optional<std::string>>(2);
                               if (!remote_id) return std::unexpected(std::move(remote_id.error()));
                               auto remote_rev = r.get<std::optional<std::string>>(3);
                               if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
                               auto subject = r.get<std::string>(4);
                               if (!subject) return std::unexpected(std::move(subject.error()));
                               auto size = r.get<std::int64_t>(5);
                               if (!size) return std::unexpected(std::move(size.error()));
                               auto cached = r.get<bool>(6);
                               if (!cached) return std::unexpected(std::move(cached.error()));
                               const LocalId message(*id);
                               // As a row reads it: a message without a remote id is named by its own.
                               return MessageFileSource{
                                   message,
                                   contracts::RemoteRef{LocalId(*account), remote_id->value_or(message.to_string()),
                                                        std::move(*remote_rev)},
                                   std::move(*subject), static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0)),
                                   *cached};
                           });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    if (rows->size() != ids.size()) return std::unexpected(StoreError(store_error::NotFound{}));
    return std::move(*rows);
}

std::expected<MessageRow, StoreError> get_message_row(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) { return get_message_row_on(db, message_id); });
}

std::expected<std::vector<MessageRow>, StoreError> list_thread_message_rows(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<MessageRow>, StoreError> {
        static const std::string sql =
            "SELECT " + message_row_select() +
            " FROM messages WHERE messages.account_id=(SELECT account_id FROM messages WHERE id=?1) "
            "AND messages.thread_id=(SELECT thread_id FROM messages WHERE id=?1) AND messages.deleted=0 "
            "AND messages.junk=0 AND " +
            std::string(kLiveMessageCondition) + " AND " + std::string(kAccountNotRemovedCondition) +
            " ORDER BY COALESCE(sent_at,received_at) ASC,id ASC";
        auto rows = query_rows(db, sql, {message_id}, map_message_row);
        if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
        return std::move(*rows);
    });
}

}  // namespace quillpost::store
