#pragma once
// The language of the shell's own texts (window titles, dialogs, notices): chosen from the preference
// "appearance.language" or the system's language, looked up in the language tables with English and the text
// itself as fallbacks, and "{n}" placeholders filled afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::desktop {

// The interface languages; the position is the language index, English first and the fallback.
inline constexpr std::array<std::string_view, 24> kLanguageCodes{"en", "bg", "hr", "cs", "da", "nl", "et", "fi",
                                                                 "fr", "de", "el", "hu", "ga", "it", "lv", "lt",
                                                                 "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv"};
inline constexpr std::string_view kLanguagePreferenceKey = "appearance.language";

// The system's UI language as the environment names it (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), in the form
// "fr-CA"; "en" when it names none or names "C"/"POSIX".
[[nodiscard]] std::string system_language_name();

// The language index for the preference object: its "appearance.language" when that is a string other than
// "system" (not cut: "de-DE" matches nothing), else the system name cut before its first '-', '.' or '_';
// compared with the codes without ASCII case; English when nothing matches.
[[nodiscard]] std::size_t choose_language(const contracts::JsonValue& preferences, std::string_view system_name);

// Stores the choice as the current language; true when the index or the explicit-choice flag changed.
bool apply_language_preference(const contracts::JsonValue& preferences, std::string_view system_name);
[[nodiscard]] std::size_t current_language() noexcept;

// The key under which a table lists, as an array of its English keys, the translations a machine made.
inline constexpr std::string_view kReviewKey = "@review";

// The language tables, parsed once. A document that is not a flat object of strings (beside its review list)
// stops the process: the tables are part of the program.
class LanguageTables {
  public:
    explicit LanguageTables(std::span<const LanguageDocument> documents);
    // The text in the language: its table, else the English table, else the text itself.
    [[nodiscard]] std::string translate(std::size_t language, std::string_view text) const;

  private:
    std::array<contracts::JsonValue::Object, kLanguageCodes.size()> tables_;
};

// The program's tables (first use parses them).
[[nodiscard]] const LanguageTables& language_tables();

// The text in the current language.
[[nodiscard]] std::string translate_ui_text(std::string_view text);
// Translates, then replaces "{N}" (digits, optionally after one '+', below the number of arguments) by the N-th
// argument; anything else in braces stays as written; arguments are not searched again.
[[nodiscard]] std::string format_ui_text(std::string_view text, std::span<const std::string> args);
[[nodiscard]] std::string fill_placeholders(std::string_view text, std::span<const std::string> args);
// A text the back end or the shell made, in the current language, by the id of the catalogue text it was made from
// (as the page translates them): that text's English template translated, its places filled with its values, each
// translated the same way. Words without an id (a server's own), or with an id the catalogue does not hold, are
// shown as they came; the English they read as is never looked up.
[[nodiscard]] std::string translate_user_text(const contracts::UserText& text);

}  // namespace quillpost::desktop
