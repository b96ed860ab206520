/*
 * Fills each "{}" in a template with the English of the next nested value, keeping the id and
 * values beside the finished sentence.
 */
#include "quillpost/contracts/user_text.hpp"

#include <ostream>

namespace quillpost::contracts {

UserText::UserText(Text text, std::vector<UserText> values) : id_(text.id()), values_(std::move(values)) {
    constexpr std::string_view kPlace = "{}";
    std::string_view rest = text;
    for (const auto& value : values_) {
        // The search resumes after each place, so a "{}" inside an inserted value is never filled.
        // Surplus values stay in values_ but not in the sentence.
        const auto at = rest.find(kPlace);
        if (at == std::string_view::npos) break;
        english_ += rest.substr(0, at);
        english_ += value.english();
        rest.remove_prefix(at + kPlace.size());
    }
    // Adds the tail; with too few values, "{} of {}" and "3" give "3 of {}".
    english_ += rest;
}

std::ostream& operator<<(std::ostream& out, const UserText& text) {
    return out << text.english();
}

// Takes the English as already finished: values are stored, not substituted.
UserText UserText::recorded(std::string id, std::string english, std::vector<UserText> values) {
    UserText text(std::move(english));
    text.id_ = std::move(id);
    text.values_ = std::move(values);
    return text;
}

void PrintTo(const UserText& text, std::ostream* out) {
    *out << '"' << text.english() << '"';
    if (!text.id().empty()) *out << " (" << text.id() << ')';
}

}  // namespace quillpost::contracts
