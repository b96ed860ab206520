#pragma once
// IMAP server responses as the tokenizer hands them out, and the tokenizer itself.
//
// The tokenizer is a push parser: it takes bytes as they arrive from the connection and keeps its place across
// reads (inside an atom, a quoted string, a literal or a nested list), so a response split over many reads is
// scanned once. Literals are copied in bulk. A literal larger than the cap, or one that would take the response past
// its bound, is refused as soon as its size is read, before any of its bytes are taken; the caller then drops the
// connection. Status responses (OK, NO, BAD,
// PREAUTH, BYE) and continuation requests keep the rest of their line as raw text, since human-readable text may
// hold any character.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::imap {

struct Token {
    enum class Kind : std::uint8_t { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    std::string text;          // an atom's characters or a string's bytes (quoted or literal)
    std::vector<Token> items;  // a list's members

    // An atom equal to `name` without regard to ASCII case.
    [[nodiscard]] bool is_atom(std::string_view name) const noexcept;
    // A string or an atom: the forms in which a server may send an astring.
    [[nodiscard]] bool is_text() const noexcept { return kind == Kind::Atom || kind == Kind::String; }
};

enum class Status : std::uint8_t { Ok, No, Bad, PreAuth, Bye };

struct Response {
    enum class Kind : std::uint8_t { Untagged, Tagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;               // tagged responses only
    std::optional<Status> status;  // status responses only
    std::string text;              // status and continuation responses: the rest of the line, response code included
    std::vector<Token> tokens;     // other untagged responses: the tokens after "*"
};

// The response code at the start of a status text: "[UIDVALIDITY 42] ok" gives the name "UIDVALIDITY" and the
// arguments "42".
struct ResponseCode {
    std::string name;  // as sent
    std::string arguments;
};
[[nodiscard]] std::optional<ResponseCode> response_code(std::string_view text);

enum class ParseError : std::uint8_t { Malformed, LiteralTooLarge, LineTooLong, ResponseTooLarge };

struct ParserLimits {
    std::uint64_t literal_bytes = 0;  // the largest literal accepted
    std::size_t line_bytes = 0;       // bytes of one response outside its literals
    std::size_t depth = 64;           // list nesting
    // The memory one response may take: its bytes, literals included, and the bookkeeping of each token, so that
    // a line of a million one-character atoms weighs what it costs.
    std::uint64_t response_bytes = UINT64_MAX;
};

class ResponseParser {
  public:
    explicit ResponseParser(ParserLimits limits) : limits_(limits) { reset(); }

    // Consumes bytes from the front of `input` until one response is complete (answered, with the bytes after it
    // left in `input`) or `input` is used up (none answered; the partial response is kept for the next call).
    // After an error the parser must not be used again.
    [[nodiscard]] std::expected<std::optional<Response>, ParseError> next(std::string_view& input);

    // New limits for the response being read and the ones after it; what was read of it so far counts.
    void set_limits(ParserLimits limits) noexcept { limits_ = limits; }
    [[nodiscard]] const ParserLimits& limits() const noexcept { return limits_; }
    // The weight (as `ParserLimits::response_bytes` counts it) of the response `next` answered last.
    [[nodiscard]] std::uint64_t last_weight() const noexcept { return last_weight_; }

  private:
    enum class State : std::uint8_t {
        Between,
        Atom,
        Quoted,
        QuotedEscape,
        LiteralSize,
        LiteralLineFeed,
        LiteralBody,
        RawText,
        LineFeed,
    };

    void reset();
    [[nodiscard]] std::optional<ParseError> finish_token(Token token);
    [[nodiscard]] std::expected<Response, ParseError> finish_line();

    ParserLimits limits_;
    State state_ = State::Between;
    std::vector<std::vector<Token>> stack_;  // [0] the line's tokens, then one level per open list
    std::string current_;                    // the atom, quoted string, literal or raw text being read
    std::size_t bracket_depth_ = 0;          // "[" ... "]" inside an atom, as in BODY[HEADER.FIELDS (A B)]
    std::uint64_t literal_left_ = 0;
    bool literal_size_seen_ = false;
    std::size_t line_bytes_ = 0;
    std::uint64_t weight_ = 0;
    std::uint64_t last_weight_ = 0;
    bool raw_text_ = false;                  // the line ends in raw text
};

}  // namespace quillpost::imap
