#pragma once
// Reading and writing of contact cards. A card's text is a contact's authoritative content: reading extracts the
// flat fields the store indexes, and an edit replaces only the lines of the properties whose values changed, so
// that everything the program does not interpret survives every round trip.
//
// All functions are pure: no state, no I/O; any thread may call them. Callers hand in UTF-8 text.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::vcard {

struct ParsedVCard {
    std::string uid;           // never empty once read: generated from the text's digest when the card has none
    std::string display_name;  // the last FN, never empty once read
    std::string given;
    std::string family;
    std::string org;  // the whole ORG value, components not split
    std::string title;
    std::vector<contracts::Labelled> emails;
    std::vector<contracts::Labelled> phones;
    std::vector<contracts::Labelled> addresses;  // each the whole structured value, components still ";"-separated
    std::string notes;
    // Every content line but BEGIN, END and VERSION, unfolded, in card order (version 3.0 lines converted to 4.0).
    // Writing uses only this field.
    std::vector<std::string> lines;

    bool operator==(const ParsedVCard&) const = default;
};

// Reads exactly one version 3.0 or 4.0 card.
[[nodiscard]] std::expected<ParsedVCard, contracts::ProviderError> parse_vcard(std::string_view text);

// The version 4.0 card text of `card.lines`, CR LF line ends, folded to at most 75 octets a physical line.
std::string serialize_vcard_lines(const ParsedVCard& card);

// `existing` with the lines of every property whose read value changed replaced by those of `updated`.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> write_vcard(const ParsedVCard& existing,
                                                                               const ParsedVCard& updated);

// A normalised card holding exactly a UID, an FN and one EMAIL line.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> build_minimal_vcard(std::string_view uid,
                                                                                       std::string_view display_name,
                                                                                       std::string_view email);

// `text` escaped for use as a vCard text value.
std::string vcard_text_escape(std::string_view text);

}  // namespace quillpost::vcard
