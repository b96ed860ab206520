/*
 * Decides from the wording of an instruction whether it supports a proposed action, a direct send,
 * an immediate send or saving a draft. Every public function first lower-cases the instruction
 * without its quoted text, then tests it against fixed tables of mostly Dutch and English words.
 * Sending is the strict case: explicit_send first looks for listed signs of delay, time, negation
 * or refusal, and only when none is found does it look for a send phrase. is_send_now_request
 * builds on that same test and narrows it. No state is kept between calls.
 */
#include "quillpost/ai/assistant_intent.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/unicode_properties.hpp"
#include "quillpost/contracts/text/utf8.hpp"

namespace quillpost::ai {

namespace text = contracts::text;
using contracts::AssistantActionKind;

namespace {

constexpr std::string_view kMailWords[] = {"mail",       "e-mail", "email", "concept", "draft", "schrijf", "antwoord",
                                           "beantwoord", "reply",  "write", "stuur",   "send",  "verzend", "verstuur"};
// Matched as substrings, so the space in "plan " keeps a word like "planet" from counting as
// calendar talk.
constexpr std::string_view kCalendarWords[] = {"agenda", "afspraak", "meeting",  "appointment",
                                               "plan ",  "schedule", "kalender", "calendar"};

// Words of delay, condition, time or approval: a send that waits for something is no explicit send.
constexpr std::string_view kHoldingWords[] = {
    "na",         "if",          "als",         "uur",         "dag",         "but",       "day",        "mei",
    "may",        "mits",        "maar",        "uren",        "week",        "next",      "when",       "once",
    "wait",       "hold",        "hour",        "days",        "juni",        "juli",      "june",       "july",
    "later",      "zodra",       "eerst",       "wacht",       "dagen",       "weken",     "maand",      "today",
    "after",      "until",       "first",       "check",       "hours",       "weeks",     "month",      "maart",
    "april",      "march",       "morgen",      "straks",      "binnen",      "indien",    "totdat",     "tenzij",
    "minuut",     "before",      "review",      "unless",      "minute",      "months",    "zondag",     "monday",
    "friday",     "sunday",      "august",      "vandaag",     "komende",     "wanneer",   "akkoord",    "minuten",
    "maanden",    "tonight",     "evening",     "confirm",     "minutes",     "gepland",   "maandag",    "dinsdag",
    "vrijdag",    "tuesday",     "januari",     "oktober",     "january",     "october",   "vanavond",   "vannacht",
    "volgende",   "bevestig",    "tomorrow",    "whenever",    "approval",    "schedule",  "woensdag",   "zaterdag",
    "thursday",   "saturday",    "februari",    "augustus",    "november",    "december",  "february",   "vanmiddag",
    "afternoon",  "scheduled",   "inplannen",   "donderdag",   "wednesday",   "september", "overmorgen", "controleer",
    "permission", "toestemming", "goedkeuring", "bevestiging", "confirmation"};
constexpr std::string_view kNegations[] = {"no",    "not",   "niet",   "geen",   "kein",
                                           "never", "keine", "zonder", "jamais", "without"};
// Looked for anywhere in the text, which lets an entry span several words; kNegations must equal a
// whole run of letters instead.
constexpr std::string_view kRefusals[] = {"niet versturen", "niet verzenden", "niet sturen", "stuur niet",
                                          "verstuur niet",  "do not send",    "don't send",  "concept",
                                          "draft",          "voorstel"};
// The closing space makes the verb a whole word: "send it" opens with "send ", "sender unknown"
// does not.
constexpr std::string_view kSendOpenings[] = {"verstuur ", "verzend ", "stuur ", "send ", "envoyer ", "senden "};
constexpr std::string_view kSendLinks[] = {" en verstuur ", " en verzend ",      " en stuur ",
                                           " and send ",    " daarna verstuur ", " vervolgens verstuur "};
// Each entry begins with one of kSendOpenings, so a text that starts with it also meets the
// opening test in explicit_send. Keep that true when adding a language, or is_send_now_request can
// never accept the new entry by its opening.
constexpr std::string_view kSendNowOpenings[] = {"stuur nu ", "verstuur nu ",        "verzend nu ",
                                                 "send now ", "envoyer maintenant ", "senden jetzt "};
constexpr std::string_view kKeepNoDraft[] = {"geen concept", "niet als concept", "don't save", "do not save"};
constexpr std::string_view kSaveDraftPhrases[] = {
    "sla op als concept", "sla het op als concept", "bewaar als concept", "bewaar het als concept",
    "maak een concept",   "maak een conceptmail",   "maak een draft",     "save as draft",
    "save a draft",       "create a draft",         "make a draft",       "draft an email"};
constexpr std::string_view kClockUnits[] = {"h", "u", "uur", "hours"};

// Substring test, with no regard for word boundaries; tables that need a boundary carry the space
// in the phrase itself.
template <std::size_t N>
bool contains_any(std::string_view haystack, const std::string_view (&phrases)[N]) {
    return std::any_of(std::begin(phrases), std::end(phrases),
                       [&](std::string_view phrase) { return haystack.find(phrase) != std::string_view::npos; });
}

// Whole-word test: "mei" in a table does not match "meisje".
template <std::size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The user's own words, lower-cased.
std::string own_words(std::string_view instruction) {
    // The tables are written in lower case, so the comparisons depend on this lowering.
    return text::to_unicode_lower(strip_quoted_text(instruction));
}

// Maximal runs of the characters that `keep` accepts; every other character separates.
template <class Keep>
std::vector<std::string_view> runs(std::string_view value, Keep keep) {
    // The results are views into `value`, so the text behind it must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < value.size();) {
        const std::size_t at = pos;
        const auto cp = text::decode_utf8(value, pos);
        // A byte that does not decode is stepped over here, and it closes an open run just as a
        // refused character does.
        if (!cp) ++pos;
        if (cp && keep(*cp)) {
            if (start == std::string_view::npos) start = at;
        } else if (start != std::string_view::npos) {
            out.push_back(value.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    // A run that reaches the end of the text has no separator after it to close it.
    if (start != std::string_view::npos) out.push_back(value.substr(start));
    return out;
}

bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// "9", "+9", "23"; not "24" or "9.5".
bool is_hour_number(std::string_view word) {
    // One leading plus sign is accepted; a lone "+" leaves nothing and is refused by the next
    // check.
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || !std::all_of(word.begin(), word.end(), is_ascii_digit)) return false;
    const auto digits = word.find_first_not_of('0');
    // Zeros alone, such as "0" or "00", mean hour zero.
    if (digits == std::string_view::npos) return true;
    word.remove_prefix(digits);
    // With leading zeros gone, "007" is tested as "7". The length check comes first, so std::stoi
    // sees at most two digits and cannot overflow.
    return word.size() <= 2 && std::stoi(std::string(word)) <= 23;
}

std::string_view without_leading_space(std::string_view value) {
    while (const auto n = text::leading_white_space_length(value)) value.remove_prefix(n);
    return value;
}

// Takes text that own_words has already lowered. The order is the rule: each veto returns false
// before a send phrase is considered, so "send it tomorrow" is refused on "tomorrow" although it
// opens with "send ".
bool explicit_send(const std::string& lowered) {
    // Hyphen, dot, slash and colon stay inside a word here, so that "12/3" and "9:30" arrive whole
    // at the date and time test below.
    const auto words = runs(lowered, [](char32_t cp) {
        return text::is_alphabetic_or_numeric(cp) || cp == U'-' || cp == U'.' || cp == U'/' || cp == U':';
    });
    for (const auto word : words) {
        if (is_one_of(word, kHoldingWords)) return false;
        // Judges the shape only: a word that starts with a digit and holds one of these signs is
        // taken for a date or time, and "3.5" is therefore a veto too. Runs are never empty, so
        // front() has a character to read.
        if (is_ascii_digit(word.front()) && word.find_first_of("-./:") != std::string_view::npos) return false;
    }
    // Finds times whose unit is too short to be a holding word by itself: "om 9 u" gives the words
    // "om", "9", "u" and refuses the send. Writing the bound as i + 2 avoids an unsigned underflow
    // with fewer than two words.
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        if ((words[i] == "om" || words[i] == "at") && is_hour_number(words[i + 1]) &&
            is_one_of(words[i + 2], kClockUnits)) {
            return false;
        }
    }
    // Splits again on letters alone, so punctuation that the first split keeps attached cannot
    // hide a negation: "not." is one word above, but "not" here.
    for (const auto run : runs(lowered, [](char32_t cp) { return text::is_alphabetic(cp); })) {
        if (is_one_of(run, kNegations)) return false;
    }
    if (contains_any(lowered, kRefusals)) return false;
    const std::string_view start = without_leading_space(lowered);
    // The verb has to come first: "send it to anna" passes, "please send it" does not.
    if (std::any_of(std::begin(kSendOpenings), std::end(kSendOpenings),
                    [&](std::string_view opening) { return start.starts_with(opening); })) {
        return true;
    }
    // Accepts a send that follows another task, as in "write to anna and send it", where " and
    // send " is found.
    return contains_any(start, kSendLinks);
}

}  // namespace

// Tells whether the user's own words back up what was proposed. Mail and calendar actions need a
// word from their table, and a new mail or an event must also name its people as the user did.
bool instruction_mentions_action(std::string_view instruction, const contracts::AssistantAction& action) {
    const std::string lowered = own_words(instruction);
    const auto names = [&](const std::string& term) {
        return lowered.find(text::to_unicode_lower(term)) != std::string::npos;
    };
    switch (action.kind) {
        case AssistantActionKind::ComposeMail:
            if (!contains_any(lowered, kMailWords)) return false;
            // A new mail without a recipient is never backed by the instruction.
            return action.recipient && names(action.recipient->term);
        case AssistantActionKind::ReplyMail:
        case AssistantActionKind::ReviseDraft:
            return contains_any(lowered, kMailWords);
        case AssistantActionKind::CreateEvent:
            if (!contains_any(lowered, kCalendarWords)) return false;
            // An event without attendees passes, since all_of is true for an empty list; otherwise
            // one name absent from the instruction is enough to refuse.
            return std::all_of(action.attendees.begin(), action.attendees.end(),
                               [&](const auto& attendee) { return names(attendee.term); });
        case AssistantActionKind::SummarizeThread:
        case AssistantActionKind::FindMail:
        case AssistantActionKind::NeedsClarification:
            // These kinds pass whatever the instruction says.
            return true;
    }
    return false;
}

bool is_explicit_send_request(std::string_view instruction) {
    return explicit_send(own_words(instruction));
}

bool is_send_now_request(std::string_view instruction) {
    const std::string lowered = own_words(instruction);
    if (!explicit_send(lowered)) return false;
    const std::string_view start = without_leading_space(lowered);
    // Limits an immediate send to one plain clause: a line break or one of these marks anywhere
    // after the leading white space refuses it.
    if (start.find_first_of("\r\n!,;?") != std::string_view::npos) return false;
    return std::any_of(std::begin(kSendNowOpenings), std::end(kSendNowOpenings), [&](std::string_view opening) {
        // Something must follow the opening, so "send now " with nothing behind it is no request.
        return start.starts_with(opening) && start.size() > opening.size();
    });
}

bool is_save_draft_request(std::string_view instruction) {
    const std::string lowered = own_words(instruction);
    // Must come before the positive test: "don't save as draft" also contains "save as draft".
    if (contains_any(lowered, kKeepNoDraft)) return false;
    return contains_any(lowered, kSaveDraftPhrases);
}

}  // namespace quillpost::ai
