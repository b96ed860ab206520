/*
 * Finds meeting links in events and free text, and makes new room links. Each URL found has to
 * pass usable_url, so the same conditions hold for every lookup. An event yields its first usable
 * link; free text may hold one distinct link and, when it has none, word lists decide whether a
 * new room is made.
 */
#include "quillpost/core/meeting_links.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <vector>

#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/contracts/url.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace {

// Entries are searched for as substrings of what lower_for_keywords returns, so they must be in
// lower case: one with a capital A to Z could never match.
constexpr std::array<std::string_view, 7> kMeetingKeywords{"meetinglink", "meeting link", "vergaderlink", "videolink",
                                                           "video link",  "vazedaz azuz", "meet-link"};
constexpr std::array<std::string_view, 6> kNegations{"geen ", "zonder ", "no ", "without ", "don't ", "niet "};
// The space after "with" keeps "without" from counting as an action.
constexpr std::array<std::string_view, 8> kActionWords{"maak",     "genereer", "voeg", "create",
                                                       "generate", "add",      "met ", "with "};

// Splits at Unicode white space; empty tokens are skipped.
std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    std::size_t start = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp) {
            // A failed decode that did not advance is stepped over by one byte, or the loop would
            // never end. Undecodable bytes stay in the current token, since start does not move.
            if (pos == at) ++pos;
            continue;
        }
        if (contracts::text::is_white_space(*cp)) {
            // For "a", two spaces and "b", the first space pushes "a" and sets start to 2; the
            // second finds at equal to start and pushes nothing.
            if (at > start) tokens.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (start < text.size()) tokens.push_back(text.substr(start));
    return tokens;
}

std::optional<contracts::Url> usable_url(std::string_view text) {
    auto url = contracts::Url::parse(text);
    if (!url || url->scheme() != "https" || !url->has_host() || url->host().empty() || url->has_credentials()) {
        return std::nullopt;
    }
    return std::move(*url);
}

// Lower case for matching the ASCII word lists: ASCII letters, and the Kelvin sign, the one character outside
// ASCII whose lower case is an ASCII letter.
std::string lower_for_keywords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            // The sign takes three bytes: two are skipped here and one by the loop. The result can
            // so be shorter than the text, and its offsets do not map back.
            i += 2;
            continue;
        }
        const char c = text[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool is_room_path(std::string_view path) {
    // 33 is the slash plus the 32 hex digits that generate_meet_room_id writes; capitals pass too.
    // The cast is needed because isxdigit is undefined for negative char values.
    return path.size() == 33 && path[0] == '/' && std::all_of(path.begin() + 1, path.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

}  // namespace

std::expected<contracts::MeetLink, contracts::CoreError> generate_meet_room_id(contracts::RandomSource& random) {
    std::array<std::byte, 16> bytes{};
    random.fill(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string room;
    for (const std::byte b : bytes) {
        // High half first: 0x3f gives "3f", and 16 bytes give 32 digits.
        room += kDigits[static_cast<unsigned>(b) >> 4];
        room += kDigits[static_cast<unsigned>(b) & 0x0f];
    }
    return contracts::MeetLink{contracts::MeetProvider::Ruzuvir,
                               "https://" + std::string(kMeetingServiceHost) + "/" + room, room};
}

std::optional<std::string> parse_meeting_url(std::string_view text) {
    constexpr std::string_view kTrimmed = "(),.<>[]";
    while (!text.empty() && kTrimmed.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && kTrimmed.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    auto url = usable_url(text);
    if (!url) return std::nullopt;
    return url->href();
}

std::optional<std::string> event_meeting_url(const contracts::Event& event) {
    // A stored link that does not pass falls through to the location, then the description, where
    // a usable link on any host is accepted.
    if (event.meet) {
        if (auto url = parse_meeting_url(event.meet->url)) return url;
    }
    for (const std::string* text : {&event.location, &event.description}) {
        for (const std::string_view token : tokens_of(*text)) {
            if (auto url = parse_meeting_url(token)) return url;
        }
    }
    return std::nullopt;
}

std::expected<std::optional<contracts::MeetLink>, contracts::CoreError> meeting_link_from_text(
    std::string_view text, contracts::RandomSource& random) {
    constexpr std::string_view kTrailing = "!\"'),.:;>?]";
    std::vector<std::string_view> candidates;
    for (const std::string_view token : tokens_of(text)) {
        const std::size_t at = token.find("https://");
        if (at == std::string_view::npos) continue;
        std::string_view candidate = token.substr(at);
        while (!candidate.empty() && kTrailing.find(candidate.back()) != std::string_view::npos) {
            candidate.remove_suffix(1);
        }
        // The explicit length matters: a plain "\0" literal would become an empty needle, which
        // every string contains, and all candidates would be dropped.
        if (candidate.size() > kMaxMeetingCandidateBytes || contains(candidate, std::string_view("\0", 1))) continue;
        if (!usable_url(candidate)) continue;
        // Repeats of a link count once, but the comparison is by spelling: two spellings of the
        // same address are two candidates and end in the error below.
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(candidate);
        }
    }
    if (candidates.size() > 1) {
        return std::unexpected(contracts::protocol_core_error(texts::kOnlyOneMeetingLink));
    }
    if (candidates.size() == 1) {
        const std::string_view candidate = candidates.front();
        // The candidate already passed usable_url, so this parse holds a value.
        auto url = usable_url(candidate);
        contracts::MeetLink link{contracts::MeetProvider::Other, std::string(candidate), std::nullopt};
        const std::string path = url->path();
        if (url->host() == kMeetingServiceHost && is_room_path(path)) {
            link.provider = contracts::MeetProvider::Ruzuvir;
            link.room_id = path.substr(1);
        }
        return std::optional<contracts::MeetLink>(std::move(link));
    }

    const std::string lower = lower_for_keywords(text);
    for (const std::string_view negation : kNegations) {
        for (const std::string_view keyword : kMeetingKeywords) {
            // A negation wins over any action word, but only right before the keyword: "geen
            // videolink" ends here, "geen nieuwe videolink" does not.
            if (contains(lower, std::string(negation) + std::string(keyword))) {
                return std::optional<contracts::MeetLink>();
            }
        }
    }
    const bool keyword = std::any_of(kMeetingKeywords.begin(), kMeetingKeywords.end(),
                                     [&](std::string_view word) { return contains(lower, word); });
    const bool action = std::any_of(kActionWords.begin(), kActionWords.end(),
                                    [&](std::string_view word) { return contains(lower, word); });
    // "Voeg een videolink toe" has both "voeg" and "videolink", so a room is made; "videolink"
    // alone gives an empty result, not an error.
    if (!keyword || !action) return std::optional<contracts::MeetLink>();
    auto room = generate_meet_room_id(random);
    if (!room) return std::unexpected(std::move(room.error()));
    return std::optional<contracts::MeetLink>(std::move(*room));
}

}  // namespace quillpost::core
