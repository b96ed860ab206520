#pragma once
// Two pure text helpers of the writing assistance: dropping a one-word closing paragraph (a signature name) from a
// text, and rating how well a candidate recipient fits the recipient the user named. Neither keeps state; both may
// run on any thread at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::core {

// The text with its trailing white space removed and, when its last paragraph (behind the last pair of line feeds)
// is a single word of letters, hyphens and apostrophes with something non-blank in front of it, without that
// paragraph. Leading white space is always kept. Always a fresh copy.
[[nodiscard]] std::string strip_closing_word(std::string_view text);

// The points of the user's notes, one per line that holds one: the closing name dropped first (as
// strip_closing_word), lines trimmed, empty and quoted (">") lines skipped, a "- ", "* " or "\u2022 " bullet and
// then a "12. " or "12) " number removed.
[[nodiscard]] std::vector<std::string> split_note_points(std::string_view notes);

// The Unicode default full lower-case mapping.
[[nodiscard]] std::string lower_case(std::string_view value);

inline constexpr std::uint8_t kRecipientExactMatch = 100;
inline constexpr std::uint8_t kRecipientPrefixMatch = 75;
inline constexpr std::uint8_t kRecipientPartialMatch = 55;

// 100 when the query equals the name, the detail, the address or the address's domain label; 75 when the name or
// the detail begins with it; 55 when the name, the detail or the address contains it; 0 otherwise. Every text is
// trimmed and lower-cased first.
[[nodiscard]] std::uint8_t score_recipient_match(std::string_view query, std::string_view name, std::string_view detail,
                                                 std::string_view address);

}  // namespace quillpost::core
