#pragma once
// Small address and text helpers the commands share: a sender name from an account's label, address lists and
// signature text for a new draft, whether an address is the user's, and lower-casing. Pure. Light header.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"

namespace quillpost::ipc {

// An address with its optional display name.
struct AddressEntry {
    std::string email;
    std::optional<std::string> name;
};

// The label trimmed of white space; empty when it is empty or longer than 100 bytes, holds an at sign, "://" or a
// control character, or is a generic word such as "work" (any case).
[[nodiscard]] std::string sender_name_from_label(std::string_view label);

// "Name <address>" or the bare address, joined with ", ".
[[nodiscard]] std::string format_address_list(std::span<const AddressEntry> entries);

// Empty for an empty text; otherwise the escaped text with each line feed a "<br>", inside "<p>" and "</p>".
[[nodiscard]] std::string signature_text_to_html(std::string_view text);

// Whether the candidate is the primary address or an identity's, without regard to ASCII case.
[[nodiscard]] bool is_user_address(std::string_view primary, std::span<const contracts::Identity> identities,
                                   std::string_view candidate);

// A to Z become a to z; everything else is kept.
[[nodiscard]] std::vector<std::string> lowercase_all(std::span<const std::string> texts);

}  // namespace quillpost::ipc
