/*
 * Checks keywords and joins flag names into the parenthesised lists of APPEND and STORE commands;
 * the two builders copy names in as they stand, so a keyword has to pass is_valid_keyword before
 * it gets there.
 */
#include "mail/flag_names.hpp"

namespace quillpost::imap {

bool is_valid_keyword(std::string_view keyword) {
    if (keyword.empty() || keyword.size() > 64) return false;
    for (const char c : keyword) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '$' && c != '-' && c != '_') return false;
    }
    return true;
}

std::string append_flag_list(const contracts::Flags& flags, std::span<const std::string> keywords) {
    std::string out = "(";
    const auto add = [&out](std::string_view name) {
        // The string starts as "(", so a size above 1 means that a name already stands there: seen
        // and junk give "(\Seen $Junk)".
        if (out.size() > 1) out += ' ';
        out += name;
    };
    if (flags.seen) add("\\Seen");
    if (flags.answered) add("\\Answered");
    if (flags.flagged) add("\\Flagged");
    if (flags.draft) add("\\Draft");
    if (flags.forwarded) add("$Forwarded");
    if (flags.junk) add("$Junk");
    for (const auto& keyword : keywords) add(keyword);
    out += ')';
    return out;
}

std::string silent_store_item(bool set, std::span<const std::string_view> names) {
    std::string out = set ? "+FLAGS.SILENT (" : "-FLAGS.SILENT (";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ' ';
        out += names[i];
    }
    out += ')';
    return out;
}

}  // namespace quillpost::imap
