/*
 * Holds the messages of the contact card code as compile-time constants, each pairing an
 * identifier with its English sentence.
 */
#pragma once
// The user-facing texts of the contact cards, each once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::vcard {

// The identifier is "vcard." followed by the constant's name without its k, so kNulByte goes with
// "vcard.NulByte". Keep the two in step when adding or renaming one, and keep each identifier
// unique.
inline constexpr contracts::Text kNulByte{"vcard.NulByte", "vCard contains a NUL byte"};
inline constexpr contracts::Text kBadFold{"vcard.BadFold", "Invalid folded vCard line"};
inline constexpr contracts::Text kNotOneCard{"vcard.NotOneCard", "Expected one complete VCARD"};
inline constexpr contracts::Text kNoSeparator{"vcard.NoSeparator", "vCard property has no value separator"};
inline constexpr contracts::Text kNested{"vcard.Nested", "Nested or multiple vCards are not supported"};
inline constexpr contracts::Text kDuplicateUid{"vcard.DuplicateUid", "Duplicate contact UID"};
inline constexpr contracts::Text kDuplicateVersion{"vcard.DuplicateVersion", "Duplicate vCard version"};
// Names the same two versions that parse_vcard accepts; a change to that set has to change this
// sentence too.
inline constexpr contracts::Text kBadVersion{"vcard.BadVersion", "Only vCard 3.0 and 4.0 are supported"};
inline constexpr contracts::Text kNoName{"vcard.NoName", "Contact formatted name is required"};
inline constexpr contracts::Text kBadEncoding{"vcard.BadEncoding", "Unsupported vCard encoding"};
inline constexpr contracts::Text kBadParameters{"vcard.BadParameters",
                                                "This property has unsupported parameters; preserve it unchanged"};
inline constexpr contracts::Text kStructured{"vcard.Structured",
                                             "This structured property requires a more detailed editor"};

}  // namespace quillpost::vcard
