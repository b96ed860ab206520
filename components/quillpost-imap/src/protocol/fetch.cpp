/*
 * Turns the parsed tokens of FETCH and SEARCH answers into typed values, and lists of UIDs into
 * the set text that commands carry. For FETCH, `read_fetch` takes one response at a time, `merge`
 * joins the items of several, and `read_flags` and `parse_internal_date` then interpret the raw
 * flags and date. For SEARCH, `read_search` collects UIDs from both answer forms, sharing its set
 * expansion with `expand_uid_set`. Nothing is kept between calls, but `read_fetch` moves message
 * text out of the response it is given.
 */
#include "protocol/fetch.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mail/mailbox.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::text::iequals_ascii;


// Accepts decimal digits alone: no sign, no space, and empty text is no number rather than zero.
// There is no overflow check; the callers pass at most four characters, so the value stays within
// 9999.
std::optional<int> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// A server may spread one message's items over several FETCH responses. The first value seen
// stays, except for flags: they can change between two responses, so the later list wins, and a
// later response without flags leaves the earlier ones alone.
void FetchItems::merge(FetchItems later) {
    if (!uid) uid = later.uid;
    if (later.flags) flags = std::move(later.flags);
    if (!internal_date) internal_date = std::move(later.internal_date);
    if (!size) size = later.size;
    if (!header) header = std::move(later.header);
    if (!body) body = std::move(later.body);
    if (!modseq) modseq = later.modseq;
}

// Expects the shape `12 FETCH (UID 7 FLAGS (\Seen))`: a number, the atom, then one list of
// alternating names and values. Anything else gives nullopt, whereas a FETCH with no known item
// gives empty items. Within one response the first usable value of a name counts, and a value of
// an unexpected kind leaves its field unset.
std::optional<FetchItems> read_fetch(Response& response) {
    auto& t = response.tokens;
    if (response.kind != Response::Kind::Untagged || response.status || t.size() < 3 || !t[1].is_atom("FETCH") ||
        t[2].kind != Token::Kind::List) {
        return std::nullopt;
    }
    FetchItems items;
    auto& list = t[2].items;
    // Steps by pairs, so an unknown name is passed over together with its value and the next name
    // is still read as a name. A last name without a value is ignored.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
        const Token& key = list[i];
        Token& value = list[i + 1];
        if (key.kind != Token::Kind::Atom) continue;
        const std::string& name = key.text;
        if (iequals_ascii(name, "UID")) {
            if (!items.uid && value.kind == Token::Kind::Atom) items.uid = parse_u32(value.text);
        } else if (iequals_ascii(name, "FLAGS")) {
            if (!items.flags && value.kind == Token::Kind::List) {
                std::vector<std::string> flags;
                for (const auto& flag : value.items) {
                    if (flag.is_text()) flags.push_back(flag.text);
                }
                items.flags = std::move(flags);
            }
        } else if (iequals_ascii(name, "INTERNALDATE")) {
            if (!items.internal_date && value.is_text()) items.internal_date = value.text;
        } else if (iequals_ascii(name, "RFC822.SIZE")) {
            if (!items.size && value.kind == Token::Kind::Atom) {
                if (auto size = parse_u32(value.text)) items.size = *size;
            }
        } else if (iequals_ascii(name, "BODY[HEADER]") || iequals_ascii(name, "RFC822.HEADER")) {
            // Moved, not copied, since a header or body can be large; the response's token must
            // not be read for its text afterwards.
            if (!items.header && value.kind == Token::Kind::String) items.header = std::move(value.text);
        } else if (iequals_ascii(name, "MODSEQ")) {
            // The value arrives in parentheses, as in `MODSEQ (12345)`, hence a list of exactly
            // one atom.
            if (!items.modseq && value.kind == Token::Kind::List && value.items.size() == 1 &&
                value.items[0].kind == Token::Kind::Atom) {
                items.modseq = parse_modseq(value.items[0].text);
            }
        } else if (iequals_ascii(name, "BODY[]") || iequals_ascii(name, "RFC822")) {
            if (!items.body && value.kind == Token::Kind::String) items.body = std::move(value.text);
        }
    }
    return items;
}

std::optional<contracts::DateTime> parse_internal_date(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // d-Mon-yyyy hh:mm:ss +zzzz
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 2) return std::nullopt;
    const auto day = digits(text.substr(0, dash));
    text.remove_prefix(dash + 1);
    // The exact length, 23 characters after the day and its dash, is what makes every fixed index
    // and substr below stay in range. For `Jul-2024 09:05:00 +0200` the year starts at 4, the hour
    // at 9, the zone's sign at 18.
    if (text.size() != 3 + 1 + 4 + 1 + 8 + 1 + 5) return std::nullopt;
    const auto month_it = std::ranges::find_if(kMonthNames, [&](std::string_view m) { return iequals_ascii(m, text.substr(0, 3)); });
    if (month_it == kMonthNames.end() || text[3] != '-' || text[8] != ' ' || text[11] != ':' || text[14] != ':' ||
        text[17] != ' ' || (text[18] != '+' && text[18] != '-')) {
        return std::nullopt;
    }
    const auto year = digits(text.substr(4, 4));
    const auto hour = digits(text.substr(9, 2));
    const auto minute = digits(text.substr(12, 2));
    const auto second = digits(text.substr(15, 2));
    const auto zone_hours = digits(text.substr(19, 2));
    const auto zone_minutes = digits(text.substr(21, 2));
    if (!day || !year || !hour || !minute || !second || !zone_hours || !zone_minutes || *zone_minutes > 59) {
        return std::nullopt;
    }
    contracts::CivilDateTime civil;
    civil.year = *year;
    civil.month = static_cast<std::uint8_t>(month_it - kMonthNames.begin() + 1);
    civil.day = static_cast<std::uint8_t>(*day);
    civil.hour = static_cast<std::uint8_t>(*hour);
    civil.minute = static_cast<std::uint8_t>(*minute);
    civil.second = static_cast<std::uint8_t>(*second);
    // Checking after the casts loses nothing: two digits reach 99 at most, which fits in eight
    // bits. A second of 60 passes here for a leap second.
    if (*day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    auto local = contracts::DateTime::from_civil(civil);
    if (!local) return std::nullopt;
    // The civil fields are local to the stated zone, so the signed offset is subtracted to reach
    // UTC: 09:05 +0200 gives 7200 and becomes 07:05, while -0530 gives -19800 and moves the time
    // forward.
    const std::int64_t offset = (std::int64_t{*zone_hours} * 3600 + std::int64_t{*zone_minutes} * 60) *
                                (text[18] == '-' ? -1 : 1);
    return contracts::DateTime::from_unix(local->unix_seconds() - offset, local->nanosecond());
}

// Absent flags and an empty list read the same: nothing set, no keywords. Names compare without
// regard to case, and keywords keep the server's spelling and order.
FlagReading read_flags(const std::optional<std::vector<std::string>>& flags) {
    FlagReading reading;
    if (!flags) return reading;
    for (const auto& flag : *flags) {
        if (!flag.empty() && flag.front() == '\\') {
            if (iequals_ascii(flag, "\\Seen")) reading.flags.seen = true;
            else if (iequals_ascii(flag, "\\Answered")) reading.flags.answered = true;
            else if (iequals_ascii(flag, "\\Flagged")) reading.flags.flagged = true;
            else if (iequals_ascii(flag, "\\Deleted")) reading.flags.deleted = true;
            else if (iequals_ascii(flag, "\\Draft")) reading.flags.draft = true;
            continue;  // \Recent and other system flags say nothing here
        }
        if (iequals_ascii(flag, "$junk")) {
            reading.flags.junk = true;
        } else if (iequals_ascii(flag, "$forwarded")) {
            reading.flags.forwarded = true;
        } else {
            reading.keywords.push_back(flag);
        }
    }
    return reading;
}

namespace {

// The UIDs of a set such as "1:5,7,12:9" added to `uids`; false for a set that is no set of UIDs or names more than
// `limit` of them together with those already there.
[[nodiscard]] bool add_uid_sequence_set(std::string_view set, std::uint64_t limit, std::vector<std::uint32_t>& uids) {
    // An empty set passes as naming nothing, so callers that need at least one UID check for that
    // themselves. On failure `uids` may already hold the items before the bad one.
    while (!set.empty()) {
        const auto comma = set.find(',');
        const std::string_view item = set.substr(0, comma);
        const auto colon = item.find(':');
        auto first = parse_u32(item.substr(0, colon));
        auto last = colon == std::string_view::npos ? first : parse_u32(item.substr(colon + 1));
        if (!first || !last || *first == 0 || *last == 0) return false;
        // A range may be written either way round: `12:9` means 9 to 12.
        if (*first > *last) std::swap(*first, *last);
        // Counted before expanding, so a short text such as `1:4294967295` is turned down without
        // filling memory. The sum is done in 64 bits, where that range's size cannot wrap.
        if (uids.size() + (std::uint64_t{*last} - *first + 1) > limit) return false;
        // The counter is wider than a UID because a 32-bit one would wrap to 0 after 4294967295
        // and never end the loop.
        for (std::uint64_t uid = *first; uid <= *last; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
        if (set.empty()) return false;  // a trailing comma
    }
    return true;
}

}  // namespace

// Keeps the order and duplicates of the text: `5,1:3,2` gives 5, 1, 2, 3, 2, and repeats count
// towards `at_most`.
std::optional<std::vector<std::uint32_t>> expand_uid_set(std::string_view set, std::size_t at_most) {
    std::vector<std::uint32_t> uids;
    if (set.empty() || !add_uid_sequence_set(set, at_most, uids)) return std::nullopt;
    return uids;
}

// Merges all SEARCH and ESEARCH responses into one ascending list without duplicates, skipping
// other untagged responses. One invalid UID fails the whole answer instead of yielding a partial
// one. No matches is a success with an empty list.
contracts::ProviderResult<std::vector<std::uint32_t>> read_search(const std::vector<Response>& untagged,
                                                                 std::uint64_t limit) {
    const auto refused = [] { return std::unexpected(contracts::protocol_error(texts::kInvalidSearchUid)); };
    std::vector<std::uint32_t> uids;
    for (const auto& response : untagged) {
        if (response.tokens.empty()) continue;
        if (response.tokens[0].is_atom("ESEARCH")) {
            // ESEARCH [(TAG "x")] UID [ALL set] [other results]: a result of message numbers, not UIDs, is no
            // answer to a UID SEARCH.
            std::size_t i = 1;
            if (i < response.tokens.size() && response.tokens[i].kind == Token::Kind::List) ++i;
            if (i >= response.tokens.size() || !response.tokens[i].is_atom("UID")) return refused();
            // Past `UID` come name and value pairs. An answer without `ALL` adds nothing.
            for (++i; i + 1 < response.tokens.size(); i += 2) {
                if (!response.tokens[i].is_atom("ALL")) continue;
                const Token& set = response.tokens[i + 1];
                if (set.kind != Token::Kind::Atom || !add_uid_sequence_set(set.text, limit, uids)) return refused();
            }
            continue;
        }
        if (!response.tokens[0].is_atom("SEARCH")) continue;
        for (std::size_t i = 1; i < response.tokens.size(); ++i) {
            const auto& token = response.tokens[i];
            // A parenthesised list is an extension's addition, as CONDSTORE's (MODSEQ 917162500).
            if (token.kind == Token::Kind::List) continue;
            auto uid = token.kind == Token::Kind::Atom ? parse_u32(token.text) : std::nullopt;
            if (!uid || *uid == 0) return refused();
            uids.push_back(*uid);
        }
    }
    // `unique` drops only neighbouring repeats, so the sort has to come first.
    std::ranges::sort(uids);
    uids.erase(std::ranges::unique(uids).begin(), uids.end());
    return uids;
}

std::string uid_set(std::span<const std::uint32_t> uids) {
    std::string out;
    out.reserve(uids.size() * 7);
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

// Joins runs of consecutive UIDs into ranges and starts a new set when the next item would push
// the text past `max_bytes`. With 1,2,3,7,9,10 and a limit of 7 the result is `1:3,7` and `9:10`.
// Only ascending neighbours join, so unsorted input stays correct but compacts less.
std::vector<std::string> compact_uid_sets(std::span<const std::uint32_t> uids, std::size_t max_bytes) {
    std::vector<std::string> sets;
    std::string set;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t end = i + 1;
        while (end < uids.size() && uids[end] == uids[end - 1] + 1) ++end;
        std::string item = std::to_string(uids[i]);
        if (end - i > 1) item += ':' + std::to_string(uids[end - 1]);
        // The added 1 is the comma. An item longer than `max_bytes` on its own still goes out, as
        // a set by itself, since items are not split.
        if (!set.empty() && set.size() + 1 + item.size() > max_bytes) sets.push_back(std::exchange(set, {}));
        if (!set.empty()) set += ',';
        set += item;
        i = end;
    }
    if (!set.empty()) sets.push_back(std::move(set));
    return sets;
}

}  // namespace quillpost::imap
