#pragma once
// The view conditions of message_store.hpp in the forms a count uses. Each tests the same thing as its row-by-row
// form, but against a set the statement builds once, so that a count over a large folder reads nothing but the
// covering index of visible messages (`messages_visible_counts`) and never a whole row.

#include <string>
#include <string_view>

namespace quillpost::store {

// As kAccountNotRemovedCondition.
inline constexpr std::string_view kCountAccountNotRemoved =
    "messages.account_id NOT IN (SELECT ra.id FROM accounts ra WHERE EXISTS(SELECT 1 FROM settings rs "
    "WHERE rs.key='internal.account_removal.'||ra.id))";
// As not_queued_in_outbox_condition.
inline constexpr std::string_view kCountNotQueuedInOutbox =
    "messages.id NOT IN (SELECT obm.message_id FROM folders obf JOIN message_folders obm ON obm.folder_id=obf.id "
    "JOIN messages obx ON obx.id=obm.message_id WHERE obf.role='outbox' AND obf.is_virtual=1 "
    "AND obf.account_id=obx.account_id)";

// The messages that kNotLeavingByMoveCondition hides: those held by an active move job whose item is not settled.
// Every other message passes that condition, so a count that takes away the hidden ones needs to look at these
// alone. The jobs are read through jobs_unfinished, each job's messages by its hold, and its settled items through
// job_items_state (a queued job has none).
inline constexpr std::string_view kCountHeldByMove =
    "SELECT hx.id FROM jobs hj INDEXED BY jobs_unfinished CROSS JOIN messages hx INDEXED BY messages_held ON "
    "hx.in_flight_job_id=hj.id WHERE hj.state NOT IN ('done','cancelled') AND hj.kind='\"MoveMessages\"' AND "
    "hj.state IN ('queued','running','paused') AND (hj.error IS NULL OR hj.state<>'paused') AND NOT EXISTS(SELECT 1 "
    "FROM job_items hi INDEXED BY job_items_state WHERE hi.job_id=hj.id AND hi.state IN ('failed','skipped','done') "
    "AND hi.local_id=hx.id)";

// kCountHeldByMove narrowed to the held messages (alias `hx`) that `held_test` accepts, tested before the item's
// settled state is looked up: a view whose folders hold none of a large move's messages then reads each held row
// once, by its id, and no item of its job.
inline std::string count_held_by_move_where(std::string_view held_test) {
    const std::string held(kCountHeldByMove);
    const auto split = held.find("NOT EXISTS(SELECT 1 FROM job_items hi");
    return held.substr(0, split) + std::string(held_test) + " AND " + held.substr(split);
}

// As kInUnifiedInboxCondition, in two parts whose counts add up to its count: messages whose own folder is an
// inbox of their account, and the others that are members of one.
inline constexpr std::string_view kCountOwnInbox =
    "messages.folder_id IN (SELECT id FROM folders WHERE role='inbox') "
    "AND (messages.account_id,messages.folder_id) IN (SELECT account_id,id FROM folders WHERE role='inbox')";
inline constexpr std::string_view kCountMemberOfInboxOnly =
    "(messages.id,messages.account_id) IN (SELECT um.message_id,uf.account_id FROM message_folders um "
    "JOIN folders uf ON uf.id=um.folder_id WHERE uf.role='inbox') "
    "AND (messages.account_id,messages.folder_id) NOT IN (SELECT account_id,id FROM folders WHERE role='inbox')";
// The rest of kInUnifiedInboxCondition: in no trash, junk, drafts or outbox folder.
inline constexpr std::string_view kCountOutsideExcludedFolders =
    "messages.folder_id NOT IN (SELECT id FROM folders WHERE role IN ('trash','junk','drafts','outbox')) "
    "AND (messages.id,messages.account_id) NOT IN (SELECT xm.message_id,xf.account_id FROM message_folders xm "
    "JOIN folders xf ON xf.id=xm.folder_id WHERE xf.role IN ('trash','junk','drafts','outbox'))";

}  // namespace quillpost::store
