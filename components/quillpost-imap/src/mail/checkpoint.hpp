#pragma once
// The checkpoint of a folder's synchronisation: the only memory of the provider between two rounds. The sync
// engine keeps its JSON text as the folder's sync token and hands it back unchanged.
//
// The known UIDs travel in one of three forms: "uids" (read, never written), "uid_ranges" (runs, written while the
// whole text stays within 64 KiB) or "uid_deltas" (differences of ascending UIDs as LEB128 bytes in unpadded
// Base64, for larger sets, up to 8 MiB of text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::imap {

// The UIDs a mailbox had under an earlier UIDVALIDITY, kept while the mailbox is read again in steps: they are
// reported gone by the step that ends the read, however often the read was cut short before it.
struct RetiredUids {
    std::uint32_t validity = 0;
    std::string uid_deltas;

    friend bool operator==(const RetiredUids&, const RetiredUids&) = default;
};
QUILLPOST_RECORD(RetiredUids, (validity, uid_deltas))

struct Checkpoint {
    std::uint32_t validity = 0;
    std::vector<std::uint32_t> uids;  // ascending, without repeats
    std::vector<std::vector<std::uint32_t>> uid_ranges;  // pairs (first, last)
    std::optional<std::string> uid_deltas;
    std::optional<std::uint16_t> days;    // a bounded round's history period
    std::optional<std::string> folder;    // a bounded round's folder
    std::optional<contracts::DateTime> anchor;  // the first cut-off of the chain
    std::optional<contracts::DateTime> cutoff;  // the cut-off of the round that wrote it
    std::vector<RetiredUids> retired;           // read in the delta form, never expanded
    // The mailbox's HIGHESTMODSEQ when the flags of every UID above were read: the next round reads only those
    // changed since. Absent where the server keeps no mod-sequences, or before a read of every flag.
    std::optional<std::uint64_t> modseq;
    // The mailbox's UIDNEXT when the UIDs above were all of its messages (a whole read, no cut-off): a mailbox with
    // the same UIDNEXT and as many messages holds just those.
    std::optional<std::uint32_t> uidnext;

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
QUILLPOST_RECORD(Checkpoint,
                 (validity, uids, uid_ranges, uid_deltas, days, folder, anchor, cutoff, retired, modseq, uidnext))

inline constexpr std::size_t kCheckpointRangeFormLimit = 65536;
inline constexpr std::size_t kCheckpointTextLimit = 8388608;
inline constexpr std::size_t kBoundedUidLimit = 50000;
inline constexpr std::size_t kUnboundedUidLimit = 2000000;

// The text of a checkpoint whose UIDs are in `uids`.
[[nodiscard]] contracts::ProviderResult<std::string> encode_checkpoint(Checkpoint checkpoint);

// A handed-back text with its UIDs moved into `uids`; none when the text is refused.
[[nodiscard]] std::optional<Checkpoint> read_checkpoint(std::string_view text);

// The UID set of a checkpoint as read from JSON, moved into `uids`; none when a form breaks its rules.
[[nodiscard]] std::optional<Checkpoint> expand_checkpoint_uids(Checkpoint checkpoint);

// The delta form of ascending UIDs, and back (none when refused; at most `limit` UIDs).
[[nodiscard]] std::string encode_uid_deltas(const std::vector<std::uint32_t>& uids);
[[nodiscard]] std::optional<std::vector<std::uint32_t>> decode_uid_deltas(std::string_view text, std::size_t limit);

}  // namespace quillpost::imap

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::imap::Checkpoint> {
    static constexpr std::array<std::string_view, 10> defaulted_fields{
        "uids", "uid_ranges", "uid_deltas", "days", "folder", "anchor", "cutoff", "retired", "modseq", "uidnext"};
    static constexpr std::array<std::string_view, 6> omitted_when_default{"uids", "uid_ranges", "uid_deltas",
                                                                          "retired", "modseq", "uidnext"};
};
