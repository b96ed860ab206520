#pragma once
// The store reads and the one download behind the agent tools' mail reading, and the attach of their drafts: a
// message's row and record, a folder, the rows of a thread, the coverage count of a search scope, a body download
// held to an admission limit, and files added to a draft at a known revision. The agent tools authorise what they
// read against their grant; these operations answer what the store holds, the same way the page's views read it.
// Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The message's row; NotFound when it is missing or its account is being removed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MessageRow, contracts::CoreError>>
load_message_row(const Core& core, contracts::LocalId message_id);
// The full stored message record, with the same refusals.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Message, contracts::CoreError>>
load_message_record(const Core& core, contracts::LocalId message_id);
// One folder's record; NotFound when it is gone.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Folder, contracts::CoreError>> load_folder_record(
    const Core& core, contracts::LocalId folder_id);
// The visible messages of the message's conversation in its account, oldest first by send time (receive time when
// there is none), then by id; empty for a missing message.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>>
load_thread_rows(const Core& core, contracts::LocalId message_id);

// How many live messages of the account lie in the folders (as their own folder or through a membership in the same
// account), each counted once, and how many of them have their body cached.
struct SearchCoverageCount {
    std::int64_t known = 0;
    std::int64_t cached = 0;
};
inline constexpr std::size_t kMaxSearchCoverageFolders = 500;
[[nodiscard]] contracts::runtime::Awaitable<std::expected<SearchCoverageCount, contracts::CoreError>>
count_search_coverage(const Core& core, contracts::LocalId account, std::vector<contracts::LocalId> folders);

// The messages of those folders (as above) whose body is not cached and whose id lies above `after`, ascending, at
// most `limit` (0 to 26) of them, each with its stored size in bytes.
[[nodiscard]] contracts::runtime::Awaitable<
    std::expected<std::vector<std::pair<contracts::LocalId, std::int64_t>>, contracts::CoreError>>
uncached_search_candidates(const Core& core, contracts::LocalId account, std::vector<contracts::LocalId> folders,
                           std::int64_t after, std::uint32_t limit);

// Which of the folders may list a match of the search text; a folder left out lists none. None when the text matches
// so many messages that nearly every folder lists one, and looking would cost more than it saves.
inline constexpr std::uint32_t kMostMatchesToPlaceInFolders = 10'000;
[[nodiscard]] contracts::runtime::Awaitable<
    std::expected<std::optional<std::vector<contracts::LocalId>>, contracts::CoreError>>
find_folders_with_search_matches(const Core& core, std::vector<contracts::LocalId> folders, std::string search);

// The agents' body download, which the reader's download shares: brings the message's body into the store through the account's live provider unless it is cached already (then
// nothing is looked up at all). "Offline" (retryable) without a live provider; "Invalid body admission limit" for a
// limit outside 1..104857600; TooLarge naming the limit when the recorded size or the bytes received exceed it, so
// nothing is stored. One such download runs at a time in the process; a body cached while this one waited is not
// fetched again.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> download_message_within(
    const Core& core, contracts::LocalId message_id, std::uint64_t admission_limit);

// Adds 1 to 256 files the caller wrote itself (never paths that came from the page, which only the dialog's gate
// opens) to the stored draft, provided its stored revision is still `expected_revision` (Conflict otherwise), and
// answers the draft as stored.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>>
stage_agent_draft_attachment(const Core& core, std::vector<std::string> paths, contracts::LocalId draft_id,
                             std::uint32_t expected_revision);

}  // namespace quillpost::core
