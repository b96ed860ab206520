/*
 * Turns result rows into message views and list-query text. `map_message_row` reads each column
 * through a checked reader, stops at the first error and fills its result only after all reads
 * have succeeded; `read_precise_received_at` picks the best received time the row offers. The
 * other half works on user input: a sort name is looked up in a fixed table of SQL expressions,
 * and search words become a quoted MATCH text that `matching_message_ids` can place in a query.
 * Nothing here keeps state between calls or runs a statement itself.
 */
#include "mail/message_rows.hpp"

#include <array>
#include <limits>
#include <vector>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/store/preference_list.hpp"
#include "records/message_records.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

namespace {

using contracts::DateTime;

template <class T>
[[nodiscard]] std::expected<T, SqlError> named(const Row& row, std::string_view name) {
    return row.get<T>(name);
}

// A negative stored size is refused as out of range before the cast, since as an unsigned number
// -1 would become the largest possible size.
[[nodiscard]] std::expected<std::uint64_t, SqlError> read_size(const Row& row) {
    auto size = named<std::int64_t>(row, "size");
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size < 0) return std::unexpected(SqlError{sql::IntegerRange{0, *size}});
    return static_cast<std::uint64_t>(*size);
}

// `position` is the column the text came from and serves only the error, so that a bad time is
// reported against its own column. Trailing spaces are dropped before parsing; leading ones are
// left for the parser to judge.
[[nodiscard]] std::expected<DateTime, SqlError> parse_stored_time(std::string_view text, int position) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    auto time = contracts::parse_rfc3339(text);
    if (!time) {
        return std::unexpected(SqlError{sql::Conversion{position, StorageClass::Text,
                                                        std::string(contracts::datetime_error_message(time.error()))}});
    }
    return *time;
}

}  // namespace

namespace sidecar_time {
// The one sidecar member a row needs; the others are skipped unread.
struct SidecarTime {
    // Optional, so a sidecar without the member is no error and the caller falls back to the
    // whole-second column.
    std::optional<std::string> received_at;
};
QUILLPOST_RECORD(SidecarTime, (received_at))
}  // namespace sidecar_time
using sidecar_time::SidecarTime;

std::expected<contracts::Flags, SqlError> map_message_flag_columns(const Row& row) {
    contracts::Flags flags;
    // Each column name is paired with a pointer into the local `flags`, so a column cannot end up
    // in the wrong field by position. A new flag needs its pair here, the array size raised and
    // the column in every query mapped by this function.
    const std::array<std::pair<std::string_view, bool*>, 7> columns{{{"seen", &flags.seen},
                                                                     {"flagged", &flags.flagged},
                                                                     {"answered", &flags.answered},
                                                                     {"forwarded", &flags.forwarded},
                                                                     {"draft", &flags.draft},
                                                                     {"deleted", &flags.deleted},
                                                                     {"junk", &flags.junk}}};
    for (const auto& [name, field] : columns) {
        auto value = named<bool>(row, name);
        if (!value) return std::unexpected(std::move(value.error()));
        *field = *value;
    }
    return flags;
}

// The column's presence in the result decides the source, and then its value. Text that is present
// but cannot be parsed is an error; only NULL or an absent member leads on to `received_at`, so
// damaged data is not hidden behind the rounded time.
std::expected<DateTime, SqlError> read_precise_received_at(const Row& row) {
    // When this column is selected but NULL, the sidecar branch is not tried: the column was
    // already computed from the sidecar, so the row goes straight to `received_at`.
    if (auto position = row.index_of("precise_received_at")) {
        auto text = row.get<std::optional<std::string>>(*position);
        if (!text) return std::unexpected(std::move(text.error()));
        if (*text) return parse_stored_time(**text, *position);
    } else if (auto sidecar_position = row.index_of("sidecar_json")) {
        auto text = row.get<std::optional<std::string>>(*sidecar_position);
        if (!text) return std::unexpected(std::move(text.error()));
        if (*text) {
            auto sidecar = contracts::json::read_json_text<SidecarTime>(**text);
            if (!sidecar) {
                return std::unexpected(
                    SqlError{sql::Conversion{*sidecar_position, StorageClass::Text, sidecar.error().message()}});
            }
            if (sidecar->received_at) return parse_stored_time(*sidecar->received_at, *sidecar_position);
        }
    }
    return read_instant(row, "received_at");
}

std::expected<contracts::MessageRow, SqlError> map_message_row(const Row& row) {
    contracts::MessageRow out;
    auto account = read_local_id(row, "account_id");
    if (!account) return std::unexpected(std::move(account.error()));
    auto id = read_local_id(row, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    // A query that lists a message under a folder other than its home adds `display_folder_id`,
    // and that one wins whenever it is selected.
    auto folder = read_local_id(row, row.index_of("display_folder_id") ? "display_folder_id" : "folder_id");
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto remote_id = named<std::optional<std::string>>(row, "remote_id");
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto remote_rev = named<std::optional<std::string>>(row, "remote_rev");
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto message_id = named<std::optional<std::string>>(row, "message_id");
    if (!message_id) return std::unexpected(std::move(message_id.error()));
    auto thread = read_optional_local_id(row, "thread_id");
    if (!thread) return std::unexpected(std::move(thread.error()));
    auto size = read_size(row);
    if (!size) return std::unexpected(std::move(size.error()));
    auto received = read_precise_received_at(row);
    if (!received) return std::unexpected(std::move(received.error()));
    auto sent = read_optional_instant(row, "sent_at");
    if (!sent) return std::unexpected(std::move(sent.error()));
    auto from = records::read_address_list_column(row, "from_json");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = records::read_address_list_column(row, "to_json");
    if (!to) return std::unexpected(std::move(to.error()));
    auto cc = records::read_address_list_column(row, "cc_json");
    if (!cc) return std::unexpected(std::move(cc.error()));
    auto subject = named<std::string>(row, "subject");
    if (!subject) return std::unexpected(std::move(subject.error()));
    auto snippet = named<std::string>(row, "snippet");
    if (!snippet) return std::unexpected(std::move(snippet.error()));
    auto flags = map_message_flag_columns(row);
    if (!flags) return std::unexpected(std::move(flags.error()));
    auto keywords = read_json_column<std::vector<std::string>>(row, "keywords_json");
    if (!keywords) return std::unexpected(std::move(keywords.error()));
    auto importance = named<std::int64_t>(row, "importance");
    if (!importance) return std::unexpected(std::move(importance.error()));
    // Checked here because the column is read as 64 bits: a value such as 3000000000 is refused,
    // not passed on to `importance_from_column`.
    if (*importance < std::numeric_limits<std::int32_t>::min() ||
        *importance > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(SqlError{sql::IntegerRange{0, *importance}});
    }
    auto has_attachments = named<bool>(row, "has_attachments");
    if (!has_attachments) return std::unexpected(std::move(has_attachments.error()));
    auto body_cached = named<bool>(row, "body_cached");
    if (!body_cached) return std::unexpected(std::move(body_cached.error()));

    out.id = *id;
    out.account_id = *account;
    out.folder_id = *folder;
    // A row without a remote id is named by its own local id as text, so message 42 gets "42".
    // This is the same name `MessageInserter::insert` writes when it is given none.
    out.remote = contracts::RemoteRef{*account, remote_id->value_or(id->to_string()), std::move(*remote_rev)};
    out.message_id = std::move(*message_id);
    out.thread_id = thread->value_or(*id);
    out.size = *size;
    out.received_at = *received;
    out.sent_at = *sent;
    out.from = std::move(*from);
    out.to = std::move(*to);
    out.cc = std::move(*cc);
    out.subject = std::move(*subject);
    out.snippet = std::move(*snippet);
    out.flags = *flags;
    out.keywords = contracts::make_keyword_set(std::move(*keywords));
    out.importance = contracts::importance_from_column(*importance);
    out.has_attachments = *has_attachments;
    out.body_cached = *body_cached;
    return out;
}

namespace {

struct SortField {
    std::string_view name;
    std::string_view expression;
    bool text_key;
};

// The expressions go into SQL as they stand. `sent` falls back to the received time when the
// message has no sent time. For `from` and `to`, NULLIF turns an empty name into NULL so that
// COALESCE moves on to the first address's email, and then to '' when the list is empty, which
// keeps the sort key from being NULL.
constexpr std::array<SortField, 10> kSortFields{{
    {"received", "received_at", false},
    {"sent", "COALESCE(sent_at,received_at)", false},
    {"subject", "subject COLLATE NOCASE", true},
    {"from",
     "COALESCE(NULLIF(json_extract(from_json,'$[0].name'),''),json_extract(from_json,'$[0].email'),'') COLLATE "
     "NOCASE",
     true},
    {"to",
     "COALESCE(NULLIF(json_extract(to_json,'$[0].name'),''),json_extract(to_json,'$[0].email'),'') COLLATE NOCASE",
     true},
    {"size", "size", false},
    {"seen", "seen", false},
    {"flagged", "flagged", false},
    {"importance", "importance", false},
    {"attachments", "has_attachments", false},
}};

}  // namespace

// The views point into the constant table, so they stay valid after the returned vector is gone.
std::vector<std::string_view> message_sort_fields() {
    std::vector<std::string_view> names;
    for (const auto& field : kSortFields) names.push_back(field.name);
    return names;
}

// Splits at the first underscore: "received_desc" gives "received" and "desc", while
// "received_desc_x" gives the direction "desc_x" and is refused. The result holds only text from
// this file, so no part of `name` reaches the SQL.
std::optional<MessageSort> parse_message_sort(std::string_view name) {
    const auto split = name.find('_');
    if (split == std::string_view::npos) return std::nullopt;
    const std::string_view field = name.substr(0, split);
    const std::string_view direction = name.substr(split + 1);
    std::string_view sql_direction;
    if (direction == "asc") {
        sql_direction = "ASC";
    } else if (direction == "desc") {
        sql_direction = "DESC";
    } else {
        return std::nullopt;
    }
    for (const auto& candidate : kSortFields) {
        if (candidate.name == field) return MessageSort{candidate.expression, sql_direction, candidate.text_key};
    }
    return std::nullopt;
}

// Quoting makes FTS5 read each word as a plain string, so AND, * or a colon typed by the user is
// not taken as query syntax. Searching for `red "car` gives `"red" AND """car"`.
std::optional<std::string> build_fts_match_query(std::optional<std::string_view> search) {
    if (!search) return std::nullopt;
    std::string query;
    std::string term;
    auto flush = [&] {
        // Runs of white space call this with no word collected; returning here keeps empty strings
        // and stray ANDs out of the query.
        if (term.empty()) return;
        if (!query.empty()) query += " AND ";
        query += '"';
        for (char c : term) {
            // Inside an FTS5 string a quote is written twice, otherwise it would end the string
            // early.
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
        term.clear();
    };
    std::string_view rest = *search;
    while (!rest.empty()) {
        if (const auto space = contracts::text::leading_white_space_length(rest)) {
            flush();
            rest.remove_prefix(space);
        } else {
            term += rest.front();
            rest.remove_prefix(1);
        }
    }
    // The last word has no white space after it, so it is still waiting in `term`.
    flush();
    if (query.empty()) return std::nullopt;
    return query;
}

// The map names the document of a message by the message's own id, so a match is checked against the map by its
// primary key; the rare rows that name another document are read through their own partial index.
std::string matching_message_ids(const std::string& match) {
    // `match` is placed in the text twice, so a parameter must be numbered or named: a bare ?
    // would count as two. The first half takes messages whose map row names their own id, the
    // second those whose map row names another, so UNION ALL yields no message twice. CROSS JOIN
    // makes SQLite start from the full-text matches, and INDEXED BY makes preparing fail if that
    // index cannot be used.
    return "SELECT hf.rowid FROM messages_fts hf CROSS JOIN messages_fts_map hm ON hm.message_id=hf.rowid WHERE "
           "hf.messages_fts MATCH " +
           match +
           " AND hm.fts_rowid=hf.rowid UNION ALL SELECT om.message_id FROM messages_fts_map om INDEXED BY "
           "messages_fts_map_elsewhere WHERE om.fts_rowid<>om.message_id AND EXISTS(SELECT 1 FROM messages_fts xf "
           "WHERE xf.messages_fts MATCH " +
           match + " AND xf.rowid=om.fts_rowid)";
}

}  // namespace quillpost::store
