/*
 * Supplies the text and selection rules behind assistant actions: which addresses are well formed,
 * which words of an instruction are not quoted, which account or calendar an action gets, and
 * whether the rules permit automatic sending. The account and calendar choosers settle on an id
 * when it is preferred or the single fit, and otherwise leave the choice empty beside the list of
 * candidates. Messages and questions are recorded as English text, id and arguments together, and
 * question_of rebuilds a question from those three. No function keeps state between calls.
 */
#include "quillpost/ai/assistant_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/unicode_properties.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::ai {

namespace text = contracts::text;
using contracts::LocalId;

namespace {

bool is_label_character(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Requires a dot, at most 253 bytes in all, and labels of 1 to 63 letters, digits or hyphens with
// no hyphen at either end. "example.org" passes; "localhost" has no dot, and "example.org." fails
// because its last label is empty.
bool is_valid_domain(std::string_view domain) noexcept {
    if (domain.size() > 253 || domain.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), is_label_character)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// One character of a text: its code point (none for a malformed byte) and where its bytes are.
struct Character {
    std::optional<char32_t> cp;
    std::size_t at = 0;
    std::size_t size = 1;
};

// The pieces are consecutive and cover the input without gaps, malformed bytes included, so
// strip_quoted_text can copy any of them back byte for byte.
std::vector<Character> characters_of(std::string_view value) {
    std::vector<Character> out;
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t at = pos;
        auto cp = text::decode_utf8(value, pos);
        // Stepping on after a failed decode guarantees progress on malformed input.
        if (!cp) ++pos;
        out.push_back({cp, at, pos - at});
    }
    return out;
}

bool is_letter_or_digit(const Character& c) {
    return c.cp && text::is_alphabetic_or_numeric(*c.cp);
}

// The index must lie inside chars. Neighbours matter for the ASCII apostrophe alone: in "say 'yes'
// now" both marks have a space on one side and count as quotation marks.
bool is_quotation_mark(const std::vector<Character>& chars, std::size_t i) {
    if (!chars[i].cp) return false;
    switch (*chars[i].cp) {
        case U'"':
        case U'\u2018':
        case U'\u2019':
        case U'\u201C':
        case U'\u201D':
            return true;
        case U'\'':
            // Inside a word ("don't") it is an ordinary character.
            return !(i > 0 && i + 1 < chars.size() && is_letter_or_digit(chars[i - 1]) &&
                     is_letter_or_digit(chars[i + 1]));
        default:
            return false;
    }
}

std::string_view trim_unicode(std::string_view value) {
    while (const auto n = text::leading_white_space_length(value)) value.remove_prefix(n);
    while (const auto n = text::trailing_white_space_length(value)) value.remove_suffix(n);
    return value;
}

// Gives the form in which the choosers compare names. A hint of nothing but white space becomes
// empty, which they treat as no hint.
std::string normalised_hint(std::string_view hint) {
    return text::to_unicode_lower(trim_unicode(hint));
}

}  // namespace

bool is_valid_mail_address(std::string_view address) noexcept {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.empty() || local.size() > 64 || domain.find('@') != std::string_view::npos) return false;
    if (!is_valid_domain(domain)) return false;
    return std::all_of(address.begin(), address.end(),
                       [](char c) { return c >= '!' && c <= '~' && c != ',' && c != ';' && c != '<' && c != '>'; });
}

// Works in two passes: lines that begin with ">" go first, then whatever stands between quotation
// marks. The second pass runs over the joined lines, so a quotation may span several of them.
std::string strip_quoted_text(std::string_view instruction) {
    std::string kept;
    bool first = true;
    for (std::size_t start = 0; start < instruction.size();) {
        std::size_t end = instruction.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? instruction.size() : end + 1;
        if (end == std::string_view::npos) end = instruction.size();
        std::string_view line = instruction.substr(start, end - start);
        // A "\r" is removed as half of "\r\n"; one that ends the text without a "\n" stays.
        if (end < instruction.size() && line.ends_with('\r')) line.remove_suffix(1);
        start = next;
        std::string_view visible = line;
        while (const auto n = text::leading_white_space_length(visible)) visible.remove_prefix(n);
        // Skipping before the separator is written means that a dropped line leaves no blank line
        // behind.
        if (visible.starts_with('>')) continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }

    const auto chars = characters_of(kept);
    std::string out;
    out.reserve(kept.size());
    bool quoted = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (is_quotation_mark(chars, i)) {
            // Any mark toggles the state, so a quotation may open with one shape and close with
            // another, and an unclosed one removes the rest of the text. The space written for
            // each mark keeps the surrounding words apart.
            quoted = !quoted;
            out += ' ';
        } else if (!quoted) {
            out.append(kept, chars[i].at, chars[i].size);
        }
    }
    return out;
}

std::string html_from_plain_text(std::string_view plain) {
    // Escaping has to come before the line breaks are replaced; done afterwards, it would turn the
    // "<br>" tags into visible text.
    const std::string escaped = text::escape_html(plain, text::HtmlEscaping::Attribute);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        if (c == '\n')
            out += "<br>";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> resolved_recipient_address(
    const std::optional<contracts::AssistantRecipientResolution>& resolution,
    const std::optional<std::string>& explicit_address) {
    // An explicit address decides alone: when it is malformed the result is nullopt, and the
    // automatically selected candidate does not step in.
    if (explicit_address) {
        if (is_valid_mail_address(*explicit_address)) return *explicit_address;
        return std::nullopt;
    }
    // An index beyond the candidates counts as no selection, which keeps the access below in
    // range.
    if (resolution && resolution->auto_selected && *resolution->auto_selected < resolution->candidates.size()) {
        return resolution->candidates[static_cast<std::size_t>(*resolution->auto_selected)].email;
    }
    return std::nullopt;
}

// A calendar from the choice is accepted only if the action offered it in calendar_choices. One
// that was not offered gives nullopt and does not fall back to the action's own calendar; without
// a choice that calendar stands, even when it is empty.
std::optional<LocalId> chosen_calendar_id(const contracts::AssistantAction& action,
                                          const std::optional<contracts::AssistantActionChoice>& choice) {
    if (!choice || !choice->calendar_id) return action.calendar_id;
    const auto& choices = action.calendar_choices;
    if (std::find(choices.begin(), choices.end(), *choice->calendar_id) != choices.end()) return choice->calendar_id;
    return std::nullopt;
}

// Tries the preferred id, then a single match for the hint, then a sole account. With two accounts
// both named "Work" the hint "work" matches twice, so chosen stays empty and candidates holds both
// ids.
IdChoice choose_sending_account(const std::vector<contracts::Account>& accounts, std::string_view hint,
                                std::optional<LocalId> preferred) {
    IdChoice out;
    for (const auto& account : accounts) out.candidates.push_back(account.id);
    if (preferred && std::find(out.candidates.begin(), out.candidates.end(), *preferred) != out.candidates.end()) {
        out.chosen = preferred;
        return out;
    }
    const std::string wanted = normalised_hint(hint);
    if (!wanted.empty()) {
        std::vector<LocalId> matches;
        for (const auto& account : accounts) {
            if (text::iequals_ascii(account.email, wanted) || text::to_unicode_lower(account.display_name) == wanted) {
                matches.push_back(account.id);
            }
        }
        if (matches.size() == 1) {
            out.chosen = matches.front();
            return out;
        }
    }
    if (accounts.size() == 1) out.chosen = accounts.front().id;
    return out;
}

// Follows the order of choose_sending_account, with a single default calendar tried before the
// sole remaining one. Read-only calendars are left out from the start, so a preferred id that
// names one is ignored.
IdChoice choose_calendar(const std::vector<contracts::Calendar>& calendars, std::string_view hint,
                         std::optional<LocalId> preferred) {
    IdChoice out;
    std::vector<const contracts::Calendar*> writable;
    for (const auto& calendar : calendars) {
        if (!calendar.can_write) continue;
        // These pointers refer into the caller's vector, which stays unchanged for the whole call.
        writable.push_back(&calendar);
        out.candidates.push_back(calendar.id);
    }
    if (preferred && std::find(out.candidates.begin(), out.candidates.end(), *preferred) != out.candidates.end()) {
        out.chosen = preferred;
        return out;
    }
    const auto only = [](const std::vector<const contracts::Calendar*>& found) -> std::optional<LocalId> {
        if (found.size() == 1) return found.front()->id;
        return std::nullopt;
    };
    const std::string wanted = normalised_hint(hint);
    if (!wanted.empty()) {
        std::vector<const contracts::Calendar*> matches;
        for (const auto* calendar : writable) {
            if (text::to_unicode_lower(calendar->name) == wanted) matches.push_back(calendar);
        }
        // Assigns and tests in one step. None or several matches leave chosen empty, and the
        // search moves on to the defaults.
        if ((out.chosen = only(matches))) return out;
    }
    std::vector<const contracts::Calendar*> defaults;
    for (const auto* calendar : writable) {
        if (calendar->is_default) defaults.push_back(calendar);
    }
    if ((out.chosen = only(defaults))) return out;
    out.chosen = only(writable);
    return out;
}

// A body that has to be shortened must not go out unattended, so the send request is cleared and
// the action is put up for review along with the cut. A body of exactly the limit is left alone.
void cap_assistant_text(contracts::AssistantAction& action) {
    if (action.preview_body.size() <= kMaxAssistantPreviewBytes) return;
    action.send_requested = false;
    action.status = contracts::AssistantActionStatus::NeedsReview;
    set_question(action, texts::kLongMessageReview);
    // The early return guarantees that this index is inside the body. If a three-byte character
    // starts one byte before the limit, cut moves back by one and the character is dropped whole.
    std::size_t cut = kMaxAssistantPreviewBytes;
    // Back to the start of the character that the limit falls inside.
    while (cut > 0 && (static_cast<unsigned char>(action.preview_body[cut]) & 0xC0) == 0x80) --cut;
    action.preview_body.resize(cut);
}

contracts::AssistantActionOutcome review_required_outcome(std::uint8_t index, const contracts::UserText& message) {
    contracts::AssistantActionOutcome outcome;
    outcome.index = index;
    outcome.status = "review_required";
    set_outcome_message(outcome, message);
    return outcome;
}

void set_outcome_message(contracts::AssistantActionOutcome& outcome, const contracts::UserText& message) {
    outcome.message = message.english();
    outcome.text = message.id();
    outcome.args = contracts::text_args(message);
}

// The three fields must change together, because question_of rebuilds the question from all of
// them.
void set_question(contracts::AssistantAction& action, const contracts::UserText& question) {
    action.question = question.english();
    action.question_text = question.id();
    action.question_args = contracts::text_args(question);
}

contracts::UserText question_of(const contracts::AssistantAction& action) {
    return contracts::recorded_text(action.question_text, action.question, action.question_args);
}

// The 24 random bytes become 48 lowercase hex digits, high half first. A byte of 0x0F gives "0f",
// so the length is the same for every id.
std::string new_assistant_plan_id(contracts::RandomSource& random) {
    std::array<std::byte, 24> bytes{};
    random.fill(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        const auto value = std::to_integer<unsigned>(b);
        out += kDigits[value >> 4];
        out += kDigits[value & 0xF];
    }
    return out;
}

}  // namespace quillpost::ai

namespace quillpost::ai {

// Every condition must hold, and a single recipient outside the allowlist refuses the whole
// message. The number of messages already sent is not an input; the daily limit is merely required
// to be at least 1.
bool rules_allow_sending(const contracts::AssistantRules& rules, LocalId account,
                         const std::vector<std::string>& recipients) {
    if (!rules.auto_send_mail || rules.daily_send_limit < 1) return false;
    const auto& accounts = rules.send_account_ids;
    if (std::find(accounts.begin(), accounts.end(), account) == accounts.end()) return false;
    // all_of is true for an empty range, so without this test a message with no recipients would
    // be allowed.
    if (recipients.empty() || rules.send_allowlist.empty()) return false;
    return std::all_of(recipients.begin(), recipients.end(), [&](const std::string& recipient) {
        const std::string address = text::to_ascii_lower(recipient);
        return std::any_of(rules.send_allowlist.begin(), rules.send_allowlist.end(), [&](const std::string& entry) {
            const std::string allowed = text::to_ascii_lower(entry);
            // "@example.org" ends "piet@example.org" but not "piet@mail.example.org": the "@" is part of the match.
            return allowed.starts_with('@') ? address.ends_with(allowed) : address == allowed;
        });
    });
}

}  // namespace quillpost::ai
