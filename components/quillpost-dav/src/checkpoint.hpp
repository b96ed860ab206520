#pragma once
// The state one event synchronisation of a calendar hands to the next, as the opaque text the sync engine keeps:
// the calendar's URL and the entity tag of every resource listed last time.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::dav {

inline constexpr std::size_t kMaxCheckpointBytes = 4194304;
inline constexpr std::size_t kMaxCalendarResources = 10000;

struct Checkpoint {
    // The calendar collection URL as the sync resolved it, ending with "/".
    std::string calendar;
    // Resource URL text to quoted strong entity tag, in byte order of the URL.
    std::map<std::string, std::string> etags;
    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};
QUILLPOST_RECORD(Checkpoint, (calendar, etags))

// Compact JSON: {"calendar":...,"etags":{...}}.
[[nodiscard]] std::string write_checkpoint(const Checkpoint& checkpoint);

// An object with both keys in any order (others ignored) or the array of the two values; none for anything
// else: a missing or repeated key, a value of another type, trailing text.
[[nodiscard]] std::optional<Checkpoint> read_checkpoint(std::string_view text);

}  // namespace quillpost::dav
