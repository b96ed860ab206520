#pragma once
// The words a new draft takes from its account and its source: a sender's name as a signature, the address lines of
// a quoted header, and text as HTML lines. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/address.hpp"

namespace quillpost::core::compose {

// The name trimmed of white space; empty when it is empty or longer than 100 bytes, holds an at sign, "://" or a
// control character (or is not UTF-8), or is a word that names a mailbox rather than a person ("work", any case).
[[nodiscard]] std::string signature_name(std::string_view name);

// "Name <address>" or the bare address, joined with ", ".
[[nodiscard]] std::string address_list(const std::vector<contracts::Address>& addresses);

// The text escaped for HTML, with "<br>" for each line feed.
[[nodiscard]] std::string html_lines(std::string_view text);

}  // namespace quillpost::core::compose
