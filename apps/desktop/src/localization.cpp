/*
 * Picks the language of the shell's texts and translates them. The choice is an index shared
 * through atomics: apply_language_preference writes it from the preferences or the system's
 * language name, and the translating functions read it on each call, so a change shows only in
 * texts translated afterwards. Tables and catalogue are parsed once from embedded documents, and a
 * malformed one ends the process. A user text goes from its id to its English wording, from there
 * to the translation, and last has its values filled in.
 */
#include "localization.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::desktop {

namespace {

// An index into kLanguageCodes and equally into the tables. It is 0 until a preference is applied,
// and 0 again when no code matches.
std::atomic<std::size_t> current_index{0};
std::atomic<bool> explicit_choice{false};

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

// The view returned points into the preferences object and must not outlive it. A missing value,
// one that is no string and "system" all count as no request.
std::optional<std::string_view> requested_language(const contracts::JsonValue& preferences) {
    const auto* value = preferences.find(kLanguagePreferenceKey);
    if (value == nullptr || value->if_string() == nullptr) return std::nullopt;
    if (*value->if_string() == "system") return std::nullopt;
    return *value->if_string();
}

// Longer candidates are never compared.
constexpr std::size_t kLongestCandidate = 15;

}  // namespace

std::string system_language_name() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string_view name(value);
        // LANGUAGE may list several, separated by ':'.
        name = name.substr(0, name.find(':'));
        // A value such as ":en" has an empty first entry; the search then goes on with the next
        // variable.
        if (name.empty()) continue;
        // This ends the search: with LC_ALL set to "C", LANG is no longer looked at.
        if (name == "C" || name == "POSIX" || name.starts_with("C.")) return "en";
        // Encoding and modifier are cut off: "de_DE.UTF-8" becomes "de-DE", and "sr_RS@latin"
        // becomes "sr-RS".
        std::string out(name.substr(0, name.find_first_of(".@")));
        for (char& c : out) {
            if (c == '_') c = '-';
        }
        return out;
    }
    return "en";
}

std::size_t choose_language(const contracts::JsonValue& preferences, std::string_view system_name) {
    std::string_view candidate;
    if (const auto requested = requested_language(preferences)) {
        candidate = *requested;
    } else {
        // Only the system's name is cut to its first part, "de-DE" to "de". A requested code must
        // match a listed one whole, and an unknown request gives index 0 without trying the
        // system's language.
        candidate = system_name.substr(0, system_name.find_first_of("-._"));
    }
    if (candidate.size() > kLongestCandidate) return 0;
    for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
        if (equal_ignoring_ascii_case(candidate, kLanguageCodes[i])) return i;
    }
    return 0;
}

bool apply_language_preference(const contracts::JsonValue& preferences, std::string_view system_name) {
    const std::size_t index = choose_language(preferences, system_name);
    const bool chosen = requested_language(preferences).has_value();
    const std::size_t old_index = current_index.exchange(index);
    const bool old_choice = explicit_choice.exchange(chosen);
    // A switch between following the system and naming a language counts as a change even when
    // both lead to the same index.
    return old_index != index || old_choice != chosen;
}

std::size_t current_language() noexcept {
    return current_index.load();
}

LanguageTables::LanguageTables(std::span<const LanguageDocument> documents) {
    std::array<bool, kLanguageCodes.size()> seen{};
    for (const auto& document : documents) {
        // The size of the list stands for "no such code" and makes the document invalid below.
        std::size_t index = kLanguageCodes.size();
        for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
            if (kLanguageCodes[i] == document.code) index = i;
        }
        auto parsed = contracts::json::parse_json_value(document.json);
        auto* object = parsed ? parsed->if_object() : nullptr;
        bool valid = index < kLanguageCodes.size() && object != nullptr;
        if (valid) {
            // The list of the translations a machine made, kept for a reviewer, is no text to show.
            if (const auto review = object->find(kReviewKey); review != object->end()) {
                const auto* listed = review->second.if_array();
                valid = listed != nullptr && std::ranges::all_of(*listed, [](const contracts::JsonValue& item) {
                            return item.if_string() != nullptr;
                        });
                // Removed before the loop below, which accepts only strings and would reject the
                // whole document for this array.
                object->erase(review);
            }
            // translate reads the strings without a null check and relies on this test.
            for (const auto& [key, value] : *object) valid = valid && value.if_string() != nullptr;
        }
        if (!valid) {
            std::fputs("validated localization catalog\n", stderr);
            std::abort();
        }
        tables_[index] = *object;
        seen[index] = true;
    }
    // Index 0 is the fallback of each lookup, so its document must be present.
    if (!seen[0]) {
        std::fputs("no entry found for key\n", stderr);
        std::abort();
    }
}

std::string LanguageTables::translate(std::size_t language, std::string_view text) const {
    if (language >= tables_.size()) language = 0;
    // The chosen language is tried first, then index 0; a text found in neither is returned as it
    // came.
    for (const auto* table : {&tables_[language], &tables_[0]}) {
        if (const auto found = table->find(text); found != table->end()) return *found->second.if_string();
    }
    return std::string(text);
}

const LanguageTables& language_tables() {
    // A local static is built on the first call, once even when several threads arrive together.
    static const LanguageTables tables(embedded_language_documents());
    return tables;
}

std::string translate_ui_text(std::string_view text) {
    return language_tables().translate(current_language(), text);
}

// Replaces numbered places: "{0} of {1}" with "3" and "10" gives "3 of 10", and "{+0}" is read
// like "{0}". The scan moves along the text and not the output, so braces inside an inserted value
// are not expanded.
std::string fill_placeholders(std::string_view text, std::span<const std::string> args) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find('{', at);
        if (open == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const auto close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            // The part before the brace is already copied. Going back to the brace lets the tail
            // below add it and the rest unchanged.
            at = open;
            break;
        }
        std::string_view inside = text.substr(open + 1, close - open - 1);
        std::string_view digits = inside.starts_with('+') ? inside.substr(1) : inside;
        std::uint64_t index = 0;
        // from_chars would stop at the first other character and take "1x" as 1, so the whole
        // place is tested for digits.
        const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (all_digits && parsed.ec == std::errc{} && index < args.size()) {
            out.append(args[index]);
        } else {
            // A place that is no number, or whose number has no argument, stays visible as
            // written: "{2}" with two arguments remains "{2}".
            out.append(text.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    if (at < text.size()) out.append(text.substr(at));
    return out;
}

std::string format_ui_text(std::string_view text, std::span<const std::string> args) {
    return fill_placeholders(translate_ui_text(text), args);
}

namespace {

// A count text's translation is an ICU plural message on the place of its count ("{0, plural, one {# day} other
// {# days}}"), chosen by the language's plural rules; a value that reads as a whole number is that number, any other
// its words. A message ICU cannot read is filled as written.
std::string format_message(std::string_view translated, std::span<const std::string> values) {
    if (translated.find(", plural,") == std::string_view::npos) return fill_placeholders(translated, values);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(std::string(kLanguageCodes[current_language()]).c_str());
    icu::MessageFormat format(icu::UnicodeString::fromUTF8(translated), locale, status);
    std::vector<icu::Formattable> arguments;
    for (const auto& value : values) {
        std::int64_t number = 0;
        const auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole value must be consumed: "5" becomes a number and can select a plural form,
        // while "5 files" or "3.5" stays text.
        if (!value.empty() && parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) {
            arguments.emplace_back(static_cast<int64_t>(number));
        } else {
            arguments.emplace_back(icu::UnicodeString::fromUTF8(value));
        }
    }
    icu::UnicodeString shown;
    icu::FieldPosition position;
    format.format(arguments.data(), static_cast<std::int32_t>(arguments.size()), shown, position, status);
    // ICU calls do nothing once the status holds a failure, so this one test covers both reading
    // the pattern and formatting it.
    if (U_FAILURE(status)) return fill_placeholders(translated, values);
    std::string out;
    return shown.toUTF8String(out);
}

}  // namespace

std::string translate_user_text(const contracts::UserText& text) {
    // The catalogue is part of the program, parsed on first use.
    static const contracts::JsonValue::Object catalogue = [] {
        auto parsed = contracts::json::parse_json_value(embedded_text_catalogue());
        const auto* object = parsed ? parsed->if_object() : nullptr;
        if (object == nullptr) {
            std::fputs("validated text catalogue\n", stderr);
            std::abort();
        }
        return *object;
    }();
    if (text.id().empty()) return text.english();
    const auto found = catalogue.find(text.id());
    const std::string* english = found != catalogue.end() ? found->second.if_string() : nullptr;
    // An id the catalogue does not hold falls back to the English wording carried by the text
    // itself.
    if (english == nullptr) return text.english();
    std::vector<std::string> values;
    values.reserve(text.values().size());
    // Values are user texts too and are translated first, so a nested text is already in the shown
    // language when inserted. A value without an id comes back as its plain wording, so "5" still
    // reaches format_message as a whole number.
    for (const auto& value : text.values()) values.push_back(translate_user_text(value));
    // The English wording from the catalogue is the key into the language tables, so the two must
    // agree for a translation to be found.
    return format_message(translate_ui_text(*english), values);
}

}  // namespace quillpost::desktop
