#pragma once
// How a command is named. In C++ every command is "subject.verb" ("messages.list", "agents.create_grant"): the
// signature table, the registrations of the handlers (add_typed<"subject.verb", ...>) and the names beside the table
// all write that form. The page, the catalogue and the dispatcher's table use the served name, which is the same
// text except for the subjects of kServedSpellings below. Light header.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace quillpost::ipc {

// A name given as a template argument: a command's or an argument's.
template <std::size_t N>
struct FixedName {
    char text[N]{};
    constexpr FixedName() = default;
    constexpr FixedName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT(google-explicit-constructor)
    [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// The one exception to "the served name is the C++ name": the agent-connection commands are served as
// "agents_<verb>", the names the settings window and the agent clients' documentation have always used, and error
// texts name them bare where they put every other command's name between double quotes.
struct ServedSpelling {
    std::string_view subject;  // the text before the dot
    char joiner;               // what the served name has in place of the dot
    bool bare_label;           // whether error texts leave out the quotes around the name
};

inline constexpr std::array<ServedSpelling, 1> kServedSpellings{{
    {"agents", '_', true},
}};

// The spelling of the command named `declared` (subject.verb), or none when it is served as it is written.
[[nodiscard]] constexpr const ServedSpelling* served_spelling(std::string_view declared) {
    const auto subject = declared.substr(0, declared.find('.'));
    for (const auto& spelling : kServedSpellings)
        if (spelling.subject == subject) return &spelling;
    return nullptr;
}

template <std::size_t N>
[[nodiscard]] constexpr FixedName<N> served_form(const FixedName<N>& declared) {
    FixedName<N> served = declared;
    if (const auto* spelling = served_spelling(declared.view()))
        served.text[declared.view().find('.')] = spelling->joiner;
    return served;
}

// The command named Declared in C++, under the name the page calls.
template <FixedName Declared>
struct CommandName {
    static_assert(Declared.view().find('.') != std::string_view::npos, "a command is named subject.verb");
    static constexpr std::string_view declared = Declared.view();
    static constexpr FixedName served_text = served_form(Declared);
    static constexpr std::string_view served = served_text.view();
    static constexpr bool bare_label = served_spelling(declared) != nullptr && served_spelling(declared)->bare_label;
};

template <FixedName Declared>
inline constexpr std::string_view served_name = CommandName<Declared>::served;

}  // namespace quillpost::ipc
