#include "quillpost/store/mail/message_pages.hpp"

#include <array>

#include "mail/count_conditions.hpp"
#include "mail/message_rows.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/messages.hpp"
#include "quillpost/store/query.hpp"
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
    if (query.limit < 1 || query.limit > 500) return std::unexpected(StoreError::invalid(messages::kPageSizeRange));
    if (query.folder_id && query.virtual_view) {
        return std::unexpected(StoreError::invalid(messages::kFolderOrVirtual));
    }
    ValidPageRequest request;
    if (query.virtual_view) {
        for (const auto& candidate : kVirtualViews) {
            if (candidate.name == *query.virtual_view) request.view = &candidate;
        }
        if (!request.view) return std::unexpected(StoreError::invalid(messages::kUnknownVirtualView));
    }
    const std::string_view sort_name = query.sort ? std::string_view(*query.sort) : kDefaultMessageSort;
    const auto sort = parse_message_sort(sort_name);
    if (!sort) return std::unexpected(StoreError::invalid(messages::kUnknownMessageSort));
    request.sort = *sort;
    request.scope = scope_text(query, sort_name);

    if (cursor_text) {
        if (cursor_text->size() > records::kMaxPageCursorBytes ||
            !contracts::json::read_json_text<PageCursor>(*cursor_text)) {
            return std::unexpected(StoreError::invalid(messages::kInvalidPageCursor));
        }
        request.cursor = records::accept_page_cursor(*cursor_text, request.scope, request.sort.text_key);
        if (!request.cursor) return std::unexpected(StoreError::invalid(messages::kCursorViewMismatch));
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

// The number of messages of the view. A folder view is the messages whose own folder matches (unless queued in
// the outbox) and the members of a matching folder of their own account: the second count leaves out those the
// first has. Without a folder, a full-text count reads the index of visible messages by id, and any other count
// reads the index by folder; neither reads a row.
std::string count_sql(const MessagePageQuery& query, const std::string& folder_condition, const std::string& where) {
    if (folder_condition.empty()) {
        const bool by_id = query.search.has_value();
        return "SELECT count(*) FROM messages INDEXED BY " +
               std::string(by_id ? "messages_visible_by_id" : "messages_visible_counts") + " WHERE " + where;
    }
    const std::string own_folder = folder_condition.substr(3);  // the same test on folders without alias
    const std::string own = "(messages.folder_id IN (SELECT id FROM folders WHERE " + own_folder + ") AND " +
                            std::string(kCountNotQueuedInOutbox) + ")";
    const std::string member =
        "messages.id IN (SELECT sm.message_id FROM message_folders sm JOIN folders sf ON sf.id=sm.folder_id JOIN "
        "messages mm ON mm.id=sm.message_id WHERE " +
        folder_condition + " AND sf.account_id=mm.account_id)";
    // Named, since the planner on its own scans the whole table for the first half (it does not weigh the partial
    // index against the folder subquery): both halves read only the indexes of visible messages.
    return "SELECT (SELECT count(*) FROM messages INDEXED BY messages_visible_counts WHERE " + own + " AND " + where +
           ")+(SELECT count(*) FROM messages INDEXED BY messages_visible_by_id WHERE " + member + " AND NOT " + own +
           " AND " + where + ")";
}

[[nodiscard]] std::expected<MessagePageResult, StoreError> read_page(sqlite3& db, const MessagePageQuery& query,
                                                       const ValidPageRequest& request, bool fetch_rows,
                                                       bool with_total) {
    const VirtualView* view = request.view;
    const MessageSort* sort = &request.sort;
    const std::string& scope = request.scope;
    const std::optional<PageCursor>& cursor = request.cursor;

    if (query.profile_id) {
        auto profile = query_optional_row(
            query_value<std::int64_t>(db, "SELECT 1 FROM account_profiles WHERE id=?1", {*query.profile_id}));
        if (!profile) return std::unexpected(StoreError(std::move(profile.error())));
        if (!*profile) return std::unexpected(StoreError(store_error::NotFound{}));
    }
    const std::optional<std::string> match =
        build_fts_match_query(query.search ? std::optional<std::string_view>(*query.search) : std::nullopt);
    const std::optional<std::string_view> role = view ? view->role : std::nullopt;

    Params params;
    std::string folder_condition;  // on the alias `sf` of folders
    if (query.folder_id) {
        folder_condition = "sf.id=" + params.add(*query.folder_id);
    } else if (role) {
        folder_condition = "sf.role=" + params.add(*role);
    }
    std::string where = std::string(kLiveMessageCondition) + " AND " + std::string(kNotLeavingForTrashCondition) +
                        " AND " + std::string(kAccountNotRemovedCondition);
    if (query.profile_id) {
        where += " AND messages.account_id IN (SELECT account_id FROM account_profile_members WHERE profile_id=" +
                 params.add(*query.profile_id) + ")";
    }
    if (match) {
        // The index rows are matched first and the map is read once; joined the other way round the map (which has
        // no index on fts_rowid) would be scanned once per match.
        where +=
            " AND messages.id IN (SELECT fm.message_id FROM messages_fts_map fm WHERE fm.fts_rowid IN "
            "(SELECT rowid FROM messages_fts WHERE messages_fts MATCH " +
            params.add(*match) + "))";
    }
    if (query.unread) where += " AND messages.seen=" + params.add(*query.unread ? 0 : 1);
    if (query.flagged) where += " AND messages.flagged=" + params.add(*query.flagged);
    if (query.attachments) where += " AND messages.has_attachments=" + params.add(*query.attachments);
    if (view && view->flagged_only) where += " AND messages.flagged=1";
    const std::size_t base_params = params.all().size();

    // The two halves of the folder form: messages whose own folder matches, and members of a matching folder of
    // their own account. `tail` (an ORDER BY and LIMIT) bounds each half, so that neither half reads further than
    // the page needs; the rows of the union's first page are always among those of the halves' first pages.
    const auto folder_source = [&](std::string_view columns, const std::string& condition, std::string_view tail) {
        const std::string own_folder = folder_condition.substr(3);  // the same test on folders without alias
        const auto half = [&](const std::string& body) {
            const std::string select = "SELECT " + std::string(columns) + " FROM messages WHERE " + body + " AND " +
                                       condition + std::string(tail);
            return tail.empty() ? select : "SELECT * FROM (" + select + ")";
        };
        return half("messages.folder_id IN (SELECT id FROM folders WHERE " + own_folder + ") AND " +
                    std::string(kNotQueuedInOutboxCondition)) +
               " UNION " +
               half(
                   "messages.id IN (SELECT sm.message_id FROM message_folders sm JOIN folders sf ON "
                   "sf.id=sm.folder_id JOIN messages mm ON mm.id=sm.message_id WHERE " +
                   folder_condition + " AND sf.account_id=mm.account_id)");
    };
    // The date-ordered list without a folder reads the partial date index in order and stops after the page. A
    // count reads every row anyway, and a search is cheaper driven from the full-text index, so neither is steered.
    const auto simple_source = [&](std::string_view columns, const std::string& condition, bool ordered_rows) {
        const bool steer = ordered_rows && !match && !query.folder_id && sort->expression == "received_at";
        return "SELECT " + std::string(columns) + " FROM messages" +
               (steer ? " INDEXED BY messages_visible_date" : "") + " WHERE " + condition;
    };

    MessagePageResult result;
    if (with_total) {
        auto total = query_value<std::int64_t>(db, count_sql(query, folder_condition, count_where(where)),
                                               params.all().first(base_params));
        if (!total) return std::unexpected(StoreError(std::move(total.error())));
        result.total = static_cast<std::uint32_t>(*total);
    }
    if (!fetch_rows) return result;

    const std::string expression(sort->expression);
    const std::string direction(sort->direction);
    std::string rows_where = where;
    if (role) {
        rows_where += " AND ((messages.folder_id IN (SELECT id FROM folders WHERE role=?1) AND " +
                      std::string(kNotQueuedInOutboxCondition) +
                      ") OR EXISTS(SELECT 1 FROM message_folders um JOIN folders uf ON uf.id=um.folder_id "
                      "WHERE um.message_id=messages.id AND uf.account_id=messages.account_id AND uf.role=?1))";
    }
    std::string cursor_text_key;
    if (cursor) {
        const std::string comparison = direction == "DESC" ? "<" : ">";
        SqlParam key_param = std::nullopt;
        if (const auto* integer = std::get_if<PageCursorInteger>(&cursor->key)) {
            key_param = integer->value;
        } else {
            cursor_text_key = std::get<PageCursorText>(cursor->key).value;
            key_param = std::string_view(cursor_text_key);
        }
        const std::string key = params.add(key_param);
        const std::string id = params.add(cursor->id);
        if (sort->expression == "received_at") {
            rows_where += " AND (messages.received_at,messages.id)" + comparison + "(" + key + "," + id + ")";
        } else {
            rows_where += " AND (" + expression + comparison + key + " OR (" + expression + "=" + key +
                          " AND messages.id" + comparison + id + "))";
        }
    }
    const std::uint32_t fetch = with_total ? query.limit : query.limit + 1;
    const std::string limit = params.add(fetch);
    const std::string offset = params.add(query.offset);
    const std::string inner_columns = "messages.id AS id," + expression + " AS sort_key";
    const std::string order = " ORDER BY sort_key " + direction + ",id " + direction;
    const std::string inner = query.folder_id
                                  ? folder_source(inner_columns, rows_where, order + " LIMIT " + limit + "+" + offset)
                                  : simple_source(inner_columns, rows_where, true);
    const std::string sql = "SELECT " + message_row_select() + "," + expression +
                            " AS page_sort_key FROM messages WHERE id IN (SELECT id FROM (" + inner + ")" + order +
                            " LIMIT " + limit + " OFFSET " + offset + ") ORDER BY " + expression + " " + direction +
                            ",id " + direction;
    auto rows = query_rows(db, sql, params.all(), map_page_message_row);
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));

    const bool more = rows->size() > query.limit;
    if (more) rows->resize(query.limit);
    if (!with_total && more && !rows->empty()) {
        const PageRow& last = rows->back();
        result.next_cursor = records::serialize_page_cursor(PageCursor{scope, last.row.id.value(), last.key});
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
    if (query.offset != 0) return std::unexpected(StoreError::invalid(messages::kCursorOffsetZero));
    return page_messages(store, query, true, false, cursor);
}

std::expected<std::uint32_t, StoreError> count_page_total(Store& store, const MessagePageQuery& query) {
    auto page = page_messages(store, query, false, true, std::nullopt);
    if (!page) return std::unexpected(std::move(page.error()));
    return page->total;
}

std::expected<MessageRow, StoreError> get_message_row(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<MessageRow, StoreError> {
        auto row =
            query_optional_row(query_first_row(db,
                                               "SELECT " + message_row_select() + " FROM messages WHERE id=?1 AND " +
                                                   std::string(kAccountNotRemovedCondition),
                                               {message_id}, map_message_row));
        if (!row) return std::unexpected(StoreError(std::move(row.error())));
        if (!*row) return std::unexpected(StoreError(store_error::NotFound{}));
        return std::move(**row);
    });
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
