#pragma once
// The few stored records whose writers leave a member out (a false flag, an absent value, an empty list) instead
// of writing it. The record declares which members through StoredOmissions beside its field list; the one
// writer writes the record and the members are then taken out of the compact text, so the field list stays the
// only description of the record.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::store::records {

// A member that the writer leaves out when its compact value text is `value`. `depth` is the nesting of the object
// that holds it: 1 for the record itself, 2 for a record one level below, and so on.
struct OmittedMember {
    std::string_view key;
    std::string_view value;
    int depth = 1;
};

template <class T>
struct StoredOmissions {
    static constexpr std::array<OmittedMember, 0> members{};
};

// Removes every member `"key":value` found in an object at `depth` of a compact document; strings are skipped
// whole, so a key or value text inside a string never matches.
void omit_member(std::string& document, const OmittedMember& member);

template <class T>
std::string write_stored(const T& value) {
    std::string text = contracts::json::write_json(value);
    for (const OmittedMember& member : StoredOmissions<T>::members) omit_member(text, member);
    return text;
}

}  // namespace quillpost::store::records
