#pragma once
// The texts a user reads. Each is a constant of its component's texts.hpp: a Text, its English words (a template
// where it holds "{}" places) beside a stable id, "<component>.<Name>". What the program makes of it at run time is
// a UserText: the Text with the values of its places, each shown as it is or a text of its own. The id and the
// values travel with the English up to the page, which translates by the id and never by the words.
// scripts/texts/README.md says how to add a text. Light header.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillpost::contracts {

// A catalogued text. It is the string_view of its English, so code that only shows or compares the words takes it
// as one; a function that keeps the id takes a Text or a UserText. Made at compile time only: a text built at run
// time is no catalogue text.
class Text : public std::string_view {
  public:
    constexpr Text() noexcept = default;  // no words, no id
    consteval Text(std::string_view id, std::string_view english) noexcept : std::string_view(english), id_(id) {}

    [[nodiscard]] constexpr std::string_view id() const noexcept { return id_; }
    [[nodiscard]] constexpr std::string_view english() const noexcept { return *this; }

  private:
    std::string_view id_;
};

// A text as the program shows it: a Text with the values of its places, or words the program did not write (a
// server's answer, a file name), which reach the user as they are. Two UserTexts are equal when they read alike.
class UserText {
  public:
    UserText() = default;
    // A constant carries its id wherever a text is taken.
    UserText(Text text) : english_(text), id_(text.id()) {}  // NOLINT(google-explicit-constructor)
    // Words from outside the catalogue, said so at the call (or through `verbatim`): a string never turns into a
    // text by itself, so a catalogued text cannot lose its id on the way. (A literal is taken, for tests; the
    // program's own texts are constants, which scripts/checks/error_literals.py keeps true for the errors.)
    explicit UserText(std::string words) noexcept : english_(std::move(words)) {}
    UserText(const char* words) : english_(words) {}  // NOLINT(google-explicit-constructor)
    // `text` with its places filled by `values` in order; a place without a value stays "{}", a value without a
    // place is kept for the page all the same.
    UserText(Text text, std::vector<UserText> values);

    // The words from outside the catalogue, copied.
    [[nodiscard]] static UserText verbatim(std::string_view words) { return UserText(std::string(words)); }
    // A text as it was made elsewhere and recorded: its id, its English, the values of its places.
    [[nodiscard]] static UserText recorded(std::string id, std::string english, std::vector<UserText> values);

    [[nodiscard]] const std::string& english() const noexcept { return english_; }
    // The catalogue id; empty for words from outside it.
    [[nodiscard]] std::string_view id() const noexcept { return id_; }
    [[nodiscard]] const std::vector<UserText>& values() const noexcept { return values_; }
    [[nodiscard]] bool empty() const noexcept { return english_.empty(); }

    // Code that only shows or passes on the words keeps taking them as a string.
    operator std::string_view() const noexcept { return english_; }     // NOLINT(google-explicit-constructor)
    operator const std::string&() const& noexcept { return english_; }  // NOLINT(google-explicit-constructor)
    operator std::string() && noexcept { return std::move(english_); }  // NOLINT(google-explicit-constructor)

    friend bool operator==(const UserText& a, const UserText& b) noexcept { return a.english_ == b.english_; }
    friend bool operator==(const UserText& a, std::string_view b) noexcept { return a.english_ == b; }
    friend bool operator==(const UserText& a, const std::string& b) noexcept { return a.english_ == b; }
    friend bool operator==(const UserText& a, const char* b) noexcept { return a.english_ == b; }
    // Words put together around a text are words from outside the catalogue.
    friend std::string operator+(std::string a, const UserText& b) { return std::move(a) += b.english_; }
    friend std::string operator+(const UserText& a, std::string_view b) { return std::string(a.english_) += b; }

  private:
    std::string english_;
    std::string id_;
    std::vector<UserText> values_;
};

// The English.
std::ostream& operator<<(std::ostream& out, const UserText& text);
// For test failures: the English, and the id when there is one.
void PrintTo(const UserText& text, std::ostream* out);

}  // namespace quillpost::contracts
