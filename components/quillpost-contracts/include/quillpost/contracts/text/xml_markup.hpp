#pragma once
// Pieces the XML readers of the providers share so that their work and memory stay linear in an answer, whatever
// its shape: a count of the markup taken before any tree is built, a repeated-name check and namespace scopes
// whose lookups do not walk every declaration in scope.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillpost::contracts::text {

struct XmlMarkupLimits {
    std::size_t elements = 0;    // start and empty-element tags
    std::size_t attributes = 0;  // over the whole text, namespace declarations included
};

// True when the text holds more tags or attributes than the limits, counted over its bytes before a parser builds
// a node, so that an answer past the limits is refused for the cost of one pass. Comments, CDATA sections,
// processing instructions and declarations are passed over. On malformed markup the count may come out higher
// than a parser's, never lower.
[[nodiscard]] bool xml_markup_exceeds(std::string_view text, XmlMarkupLimits limits);

// The count of xml_markup_exceeds over a text that arrives in pieces, so that a transfer can stop as soon as the
// limits are passed instead of at its end. Each byte is looked at about once, however the text is cut.
class XmlMarkupCounter {
  public:
    explicit XmlMarkupCounter(XmlMarkupLimits limits) noexcept : limits_(limits) {}

    // Counts what `text`, everything received so far (the text of the last call and what followed it), adds; true
    // once the limits are passed, and from then on.
    [[nodiscard]] bool exceeds(std::string_view text);

  private:
    enum class State { Text, Open, Skip, Tag };

    XmlMarkupLimits limits_;
    State state_ = State::Text;
    std::size_t at_ = 0;  // the next byte to look at; in State::Open, the '<' of the markup not yet told apart
    std::string_view skip_end_;  // what ends the comment, CDATA section or instruction being passed over
    char quote_ = 0;  // the quote of the attribute value being read in a tag
    std::size_t elements_ = 0;
    std::size_t attributes_ = 0;
    bool exceeded_ = false;
};

// True when two of the names are equal; in n log n for any number of names. Reorders the names.
[[nodiscard]] bool names_repeat(std::vector<std::string_view>& names);

// The namespace declarations in scope while a reader walks a document: `open` when an element starts (before its
// declarations), `close` when it ends. A lookup answers the innermost declaration of a prefix; the empty prefix
// is the default namespace.
class XmlNamespaceScopes {
  public:
    void open() { marks_.push_back(declared_.size()); }
    void declare(std::string_view prefix, std::string uri);
    void close();
    [[nodiscard]] std::optional<std::string_view> lookup(std::string_view prefix) const;

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> bound_;
    std::vector<std::string> declared_;
    std::vector<std::size_t> marks_;
};

}  // namespace quillpost::contracts::text
