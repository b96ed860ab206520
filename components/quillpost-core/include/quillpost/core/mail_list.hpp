#pragma once
// The mail list view: one page of a folder, a cross-account virtual view or a search, read from the store alone.
// It changes nothing: listing marks nothing read. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/unified_counts.hpp"

namespace quillpost::core {

// The longest search text a listing takes; a longer one is refused before the store is asked.
inline constexpr std::size_t kMaxSearchCharacters = 1000;

// Offset paging: the rows from `offset` and the number of all matching messages.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MessagePage, contracts::CoreError>> list_messages(
    const Core& core, contracts::MessageQuery query);

// The query as the store reads it, once the shapes not built (grouping, conversations) and a search longer than
// kMaxSearchCharacters are refused; list_messages asks for it first.
[[nodiscard]] std::expected<store::MessagePageQuery, contracts::CoreError> message_page_request(
    contracts::MessageQuery query);
// list_messages' page and total on a connection the caller holds, inside the caller's read transaction, for a caller
// that reads more alongside in the same storage step. Blocking.
[[nodiscard]] std::expected<contracts::MessagePage, contracts::CoreError> read_message_page_on(
    sqlite3& db, const store::MessagePageQuery& request);

// Cursor paging: the rows after the cursor (the first page without one) and the cursor of the next page, absent on
// the last. A cursor is valid only for the view it was made for; `offset` must be 0.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::CursorMessagePage, contracts::CoreError>>
list_message_page(const Core& core, contracts::MessageQuery query, std::optional<std::string> cursor);

// The ids of the matching messages from the query's offset on, at most its limit (up to store::kMaxPageIds), in the
// order of the view's pages, read without their rows.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
list_message_ids(const Core& core, contracts::MessageQuery query);

// The number of matching messages; the query's limit is checked as for a page although no row is read.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::uint32_t, contracts::CoreError>> count_messages(
    const Core& core, contracts::MessageQuery query);

// The unread messages of the unified inbox of the profile, or of every account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::int64_t, contracts::CoreError>> count_unified_unread(
    const Core& core, std::optional<contracts::LocalId> profile_id);
// The unified inbox's unread count and the totals of the unified drafts, sent and trash views.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<store::records::UnifiedFolderCounts, contracts::CoreError>>
count_unified_folders(const Core& core, std::optional<contracts::LocalId> profile_id);

// At most 20 message rows of new mail to announce, oldest first; notifications older than a day are claimed
// unannounced. A clock before 1970 counts as 1970.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>>
claim_notifications_now(const Core& core, const contracts::Clock& clock);

}  // namespace quillpost::core
