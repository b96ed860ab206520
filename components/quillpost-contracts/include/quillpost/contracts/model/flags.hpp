#pragma once
#include <optional>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// The seven message flags. The store keeps them as integer columns of the same names holding 0 or 1.
struct Flags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool forwarded = false;
    bool draft = false;
    bool deleted = false;  // marked deleted but still present
    bool junk = false;
    friend bool operator==(const Flags&, const Flags&) = default;
};
QUILLPOST_RECORD(Flags, (seen, flagged, answered, forwarded, draft, deleted, junk))
QUILLPOST_MODULE(Flags, "quillpost_contracts::model")

// A change of message flags: a value sets the flag, none leaves it unchanged.
struct FlagsPatch {
    std::optional<bool> seen;
    std::optional<bool> flagged;
    std::optional<bool> answered;
    std::optional<bool> forwarded;
    std::optional<bool> draft;
    std::optional<bool> deleted;
    std::optional<bool> junk;
    friend bool operator==(const FlagsPatch&, const FlagsPatch&) = default;
};
QUILLPOST_RECORD(FlagsPatch, (seen, flagged, answered, forwarded, draft, deleted, junk))
QUILLPOST_MODULE(FlagsPatch, "quillpost_contracts::support")

[[nodiscard]] constexpr Flags apply_flags_patch(const FlagsPatch& patch, Flags flags) noexcept {
    flags.seen = patch.seen.value_or(flags.seen);
    flags.flagged = patch.flagged.value_or(flags.flagged);
    flags.answered = patch.answered.value_or(flags.answered);
    flags.forwarded = patch.forwarded.value_or(flags.forwarded);
    flags.draft = patch.draft.value_or(flags.draft);
    flags.deleted = patch.deleted.value_or(flags.deleted);
    flags.junk = patch.junk.value_or(flags.junk);
    return flags;
}

}  // namespace quillpost::contracts
