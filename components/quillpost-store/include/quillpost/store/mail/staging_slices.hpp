#pragma once
// How a mail round cuts a large folder delta into staging transactions, so that no single write holds the writer
// for thousands of messages: the rows a renumbered folder no longer names in slices of 200, then the new messages in
// slices of 200, then the state changes in slices of 200, each slice carrying the delta's checkpoint. A delta with removals is never sliced; it goes whole into the round's last
// transaction.

#include <cstddef>
#include <vector>

#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::store {

inline constexpr std::size_t kStagingSlice = 200;

// Whether the delta is written in slices before its checkpoint moves: no removals and more than 200 entries
// (messages, changes and superseded ids together).
[[nodiscard]] bool needs_staging(const contracts::MailDelta& delta) noexcept;
// The slices of a delta that needs staging, in the order they are written. Its entries move into them (a step of a
// large folder's first read holds thousands of headers, which need not be held twice); its checkpoint and the rest
// stay.
[[nodiscard]] std::vector<contracts::MailDelta> staging_slices(contracts::MailDelta& delta);
// A slice a staging call accepts: no removal and at most 200 entries.
[[nodiscard]] bool is_stageable_slice(const contracts::MailDelta& slice) noexcept;

// The slices of one delta go in a few staging calls (each one transaction) rather than one call each: at most
// kStagingWrites calls, of at most kMostSlicesPerWrite slices (3,200 entries) each, so that the writes of a step grow
// with the folder no more than its steps do, while no write holds the writer for long. With one transaction per
// slice, each wrote again the index pages its rows touched, and the bytes written per message grew with the folder.
inline constexpr std::size_t kStagingWrites = 8;
inline constexpr std::size_t kMostSlicesPerWrite = 16;
// The slices each staging call of a delta cut into `slices` slices takes.
[[nodiscard]] std::size_t slices_per_write(std::size_t slices) noexcept;

}  // namespace quillpost::store
