#pragma once
// The names under which the provider writes flags and keywords to the server.

#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/flags.hpp"

namespace quillpost::imap {

// 1 to 64 bytes, each an ASCII letter, digit, "$", "-" or "_": no system flag, no atom-special, nothing to quote.
[[nodiscard]] bool is_valid_keyword(std::string_view keyword);

// The flag list of an APPEND: "(\Seen \Answered \Flagged \Draft $Forwarded $Junk kw1 kw2)" for what is set, the
// deleted flag never; "()" for nothing. The keywords must be valid.
[[nodiscard]] std::string append_flag_list(const contracts::Flags& flags, std::span<const std::string> keywords);

// A silent store item: "+FLAGS.SILENT (a b)" to set, "-FLAGS.SILENT (a b)" to clear.
[[nodiscard]] std::string silent_store_item(bool set, std::span<const std::string_view> names);

}  // namespace quillpost::imap
