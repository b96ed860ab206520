#pragma once
// What every mail list query shares: the row-to-MessageRow projection, the flag columns, the precise received time,
// the ten sort names and the full-text MATCH text built from a user's search words.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

// The sidecar's `received_at` member as json_extract reads it. The sidecar also holds the message's search document
// with its whole body text, which json_extract parses to the end: a page of 50 messages of 10 KB each parsed half a
// megabyte for 50 times. The member the sidecar's writer puts first, as plain text with no escape, is cut from the
// text's start; any other form is left to json_extract.
inline constexpr std::string_view kSidecarReceivedAt =
    "CASE WHEN substr(sidecar_json,1,16)='{\"received_at\":\"' AND instr(substr(sidecar_json,17,64),'\"')>1 AND "
    "instr(substr(sidecar_json,17,instr(substr(sidecar_json,17,64),'\"')-1),'\\')=0 THEN "
    "substr(sidecar_json,17,instr(substr(sidecar_json,17,64),'\"')-1) ELSE json_extract(sidecar_json,'$.received_at') "
    "END";

// The MessageRow columns of every list query (a computed `display_folder_id` may follow them).
inline constexpr std::string_view kMessageRowColumns =
    "id,account_id,folder_id,remote_id,remote_rev,message_id,thread_id,size,received_at,sent_at,from_json,to_json,"
    "cc_json,subject,snippet,seen,flagged,answered,forwarded,draft,deleted,junk,keywords_json,importance,"
    "has_attachments,body_cached,CASE WHEN substr(sidecar_json,1,16)='{\"received_at\":\"' AND "
    "instr(substr(sidecar_json,17,64),'\"')>1 AND instr(substr(sidecar_json,17,instr(substr(sidecar_json,17,64),'\"')"
    "-1),'\\')=0 THEN substr(sidecar_json,17,instr(substr(sidecar_json,17,64),'\"')-1) ELSE "
    "json_extract(sidecar_json,'$.received_at') END AS precise_received_at";
static_assert(kMessageRowColumns.find(kSidecarReceivedAt) != std::string_view::npos);

// Columns are found by name. A row whose thread_id is NULL is shown as a conversation of its own (its thread is
// its own id) rather than failing the page that holds it.
[[nodiscard]] std::expected<contracts::MessageRow, SqlError> map_message_row(const Row& row);
[[nodiscard]] std::expected<contracts::Flags, SqlError> map_message_flag_columns(const Row& row);
// `precise_received_at` when selected, else the sidecar's member, else the whole-second `received_at`.
[[nodiscard]] std::expected<contracts::DateTime, SqlError> read_precise_received_at(const Row& row);

struct MessageSort {
    std::string_view expression;  // SQL order expression
    std::string_view direction;   // "ASC" or "DESC"
    bool text_key = false;        // the cursor of a list in this order carries a Text key
};
inline constexpr std::string_view kDefaultMessageSort = "received_desc";
// None for anything but one of the ten fields, an underscore and "asc" or "desc", all in lower case.
std::optional<MessageSort> parse_message_sort(std::string_view name);

// Every whitespace-separated word as one quoted FTS5 string, joined with " AND "; none for no words.
std::optional<std::string> build_fts_match_query(std::optional<std::string_view> search);

// A query of the ids of the messages whose search document matches `match` (an SQL parameter or expression holding
// a MATCH text from build_fts_match_query).
std::string matching_message_ids(const std::string& match);

}  // namespace quillpost::store
