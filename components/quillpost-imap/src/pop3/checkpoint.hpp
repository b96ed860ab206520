#pragma once
// Where a POP3 synchronisation walk stands: the inventory it walks (by signature), the last unique-id it passed,
// and the window it was made with. The sync engine keeps the text and hands it back unchanged.
//
// Besides the five fields of the walk, a checkpoint carries the digest of the unique-ids up to "after" and a
// "rescan" mark. They let a walk go on when the maildrop changes under it: unique-ids that appear beyond "after"
// are reached by the walk anyway, and any change at or below "after" marks the walk for one more pass from the
// start once it reaches the end. A walk therefore always ends, however often mail arrives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

inline constexpr std::size_t kPop3CheckpointTextLimit = 4096;

struct Pop3Checkpoint {
    std::string folder;
    std::string signature;
    std::optional<std::string> after;
    std::optional<std::uint16_t> days;
    std::optional<contracts::DateTime> cutoff;
    std::optional<std::string> prefix;  // digest of the unique-ids up to and including "after"
    bool rescan = false;

    friend bool operator==(const Pop3Checkpoint&, const Pop3Checkpoint&) = default;
};

// The window of one sync call: both parts present or both absent.
struct Pop3SyncWindow {
    std::optional<std::uint16_t> days;
    std::optional<contracts::DateTime> cutoff;
};

// The object form (unknown keys skipped, none twice, "folder" and "signature" required) or the array of exactly
// the five walk fields; none for anything else, a text over 4096 bytes included.
[[nodiscard]] std::optional<Pop3Checkpoint> read_pop3_checkpoint(std::string_view text);

// One compact object, keys in a fixed order; "prefix" only with an "after", "rescan" only when set.
[[nodiscard]] contracts::ProviderResult<std::string> write_pop3_checkpoint(const Pop3Checkpoint& checkpoint);

// Whether the checkpoint cannot be continued with this window: another folder, other days, a cut-off on one side
// only, or a cut-off that moved back.
[[nodiscard]] bool pop3_checkpoint_conflicts(const std::optional<Pop3Checkpoint>& checkpoint,
                                             const Pop3SyncWindow& window);

}  // namespace quillpost::imap
