#include "quillpost/contracts/support/creation_mark.hpp"

#include <charconv>

#include "quillpost/contracts/identity.hpp"

namespace quillpost::contracts {
namespace {

// A short digest of an item's id (ids run to a few hundred characters).
std::string id_digest(std::string_view id) { return fingerprint_to_hex(Fingerprint::of(id)).substr(0, 16); }

}  // namespace

std::string creation_mark_text(std::span<const DatedItem> newest_first, std::size_t most_ties) {
    if (newest_first.empty()) return "0";
    const std::int64_t seconds = newest_first.front().created.unix_seconds();
    std::string text = std::to_string(seconds);
    std::size_t ties = 0;
    for (const auto& item : newest_first) {
        if (item.created.unix_seconds() != seconds) break;
        if (++ties > most_ties) return text + " *";
    }
    for (std::size_t i = 0; i < ties; ++i) text += " " + id_digest(newest_first[i].id);
    return text;
}

std::optional<CreationMark> read_creation_mark(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    CreationMark mark;
    std::string_view rest = *text;
    const auto word = [&rest]() {
        const auto space = rest.find(' ');
        const std::string_view out = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return out;
    };
    const std::string_view seconds = word();
    const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), mark.newest);
    if (error != std::errc() || end != seconds.data() + seconds.size()) return std::nullopt;
    while (!rest.empty()) {
        const std::string_view tie = word();
        if (tie == "*") mark.ties_named = false;
        else if (!tie.empty()) mark.ties.emplace(tie);
    }
    return mark;
}

bool made_after(const CreationMark& mark, std::string_view id, const std::optional<DateTime>& created) {
    if (!created) return true;
    const std::int64_t seconds = created->unix_seconds();
    if (seconds != mark.newest) return seconds > mark.newest;
    // A second busier than the mark names (the job before into the same folder filled it) is not told apart: a copy
    // of ours made within it must stay findable, and the user's own alike copy within it is far the rarer case.
    return !mark.ties_named || !mark.ties.contains(id_digest(id));
}

}  // namespace quillpost::contracts
