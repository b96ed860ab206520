/*
 * Checks that a rewrite neither adds nor loses facts. extract_facts splits text at Unicode white
 * space, trims punctuation and keeps the words that look like addresses, numbers or placeholders.
 * check_rewrite_facts does this for the selection and the rewrite and compares the two lists in
 * both directions.
 */
#include <algorithm>

#include "blank_text.hpp"

#include "quillpost/ai/rewrite.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::ai {

namespace {

bool is_trimmed_punctuation(char c) noexcept {
    switch (c) {
        case '!':
        case '"':
        case '\'':
        case '(':
        case ')':
        case ',':
        case '.':
        case ':':
        case ';':
        case '?':
            return true;
        default:
            return false;
    }
}

// Expects a word that is already trimmed: "[name]," would fail the bracket test because of its
// comma. Any digit is enough, so "Q3" counts as a fact.
bool is_fact(std::string_view word) {
    if (word.empty()) return false;
    if (word.find('@') != std::string_view::npos || word.find("http") != std::string_view::npos) return true;
    if (std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    return word.front() == '[' && word.back() == ']';
}

}  // namespace

// Empty text is blank. A malformed sequence is content, so text containing one is not blank.
bool detail::is_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || !contracts::text::is_white_space(*cp)) return false;
    }
    return true;
}

std::vector<std::string> extract_facts(std::string_view text) {
    std::vector<std::string> facts;
    std::size_t pos = 0;
    std::size_t word_start = 0;
    // Trims only the ends: "(12:30)." becomes "12:30" with its inner colon kept. A word made up of
    // punctuation alone shrinks to nothing and is_fact refuses it.
    auto flush = [&](std::size_t end) {
        std::string_view word = text.substr(word_start, end - word_start);
        while (!word.empty() && is_trimmed_punctuation(word.front())) word.remove_prefix(1);
        while (!word.empty() && is_trimmed_punctuation(word.back())) word.remove_suffix(1);
        if (is_fact(word)) facts.emplace_back(word);
    };
    while (pos < text.size()) {
        const std::size_t here = pos;
        auto cp = contracts::text::decode_utf8(text, pos);
        // The position must advance even when decoding fails, or the loop would never end.
        if (!cp) {
            // A malformed byte is part of a word, never a separator.
            if (pos == here) ++pos;
            continue;
        }
        if (contracts::text::is_white_space(*cp)) {
            // The word ends before the white space, and the next one starts after all of its
            // bytes, which may be more than one.
            flush(here);
            word_start = pos;
        }
    }
    // The last word has no white space after it to trigger a flush.
    flush(text.size());
    return facts;
}

std::expected<void, contracts::CoreError> check_rewrite_facts(std::string_view selection, std::string_view rewrite) {
    if (detail::is_blank(rewrite) || rewrite.size() > kMaxRewriteBytes) {
        return std::unexpected(contracts::protocol_core_error(texts::kEmptyOrOversizedRewrite));
    }
    auto given = extract_facts(selection);
    auto written = extract_facts(rewrite);
    // Sorted copies serve the binary searches. Only presence is compared, not order or count: "12"
    // twice in the selection and once in the rewrite passes.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto given_set = sorted(given);
    const auto written_set = sorted(written);
    // Words match byte for byte, so "1,000" rewritten as "1000" is reported here as introduced.
    for (const auto& fact : written) {
        if (!std::binary_search(given_set.begin(), given_set.end(), fact)) {
            return std::unexpected(contracts::protocol_core_error(texts::kIntroducedFact));
        }
    }
    for (const auto& fact : given) {
        if (!std::binary_search(written_set.begin(), written_set.end(), fact)) {
            return std::unexpected(contracts::protocol_core_error(texts::kDroppedFact));
        }
    }
    return {};
}

}  // namespace quillpost::ai
