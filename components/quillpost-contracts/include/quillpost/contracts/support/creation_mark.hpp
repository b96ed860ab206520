#pragma once
// The mark of a folder kept before a move's or copy's first attempt, for a service that dates each item it makes in
// whole seconds of its own clock (Exchange's DateTimeCreated, Graph's createdDateTime), so that a repeat takes for
// an earlier attempt's copy only what came into the folder after it. Its text: the seconds of the folder's newest
// item's time (0 for an empty folder), then short digests of the items made in that second, or "*" where there were
// more than the mark names.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"

namespace quillpost::contracts {

struct CreationMark {
    std::int64_t newest = 0;
    bool ties_named = true;
    std::set<std::string> ties;  // digests of the items of the newest second
};

struct DatedItem {
    std::string id;
    DateTime created;
};

// The mark's text of the folder's newest items, newest first, as the service lists them: at most `most_ties` of the
// newest second are named (a listing of one more tells whether there were more).
[[nodiscard]] std::string creation_mark_text(std::span<const DatedItem> newest_first, std::size_t most_ties);

// The mark a text names; none for no text, an empty one or one that does not read.
[[nodiscard]] std::optional<CreationMark> read_creation_mark(const std::optional<std::string>& text);

// Whether the item may have come into the folder after the mark, so that it may be an earlier attempt's copy. One of
// the newest second the mark names was there before; one of a second it could not name, or an undated one, is not
// told apart.
[[nodiscard]] bool made_after(const CreationMark& mark, std::string_view id, const std::optional<DateTime>& created);

}  // namespace quillpost::contracts
