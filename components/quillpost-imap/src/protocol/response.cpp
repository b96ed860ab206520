/*
 * Builds IMAP responses from raw connection bytes with a state machine that takes one character at
 * a time, except in literal bodies, which it copies in blocks. ResponseParser::next moves between
 * the states and collects the current piece in current_. A finished piece goes through
 * finish_token, which files it under the innermost open list and may switch the rest of the line
 * to free text. At the line's end finish_line sorts the tokens into a continuation, tagged or
 * untagged response and resets the parser. Two running counts, line_bytes_ for bytes outside
 * literals and weight_ for literals and token bookkeeping, are held against the limits along the
 * way.
 */
#include "protocol/response.hpp"

#include <algorithm>

#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::imap {
namespace {

using contracts::text::iequals_ascii;

// Asked only while no "[" is open. "{" is not among the characters, so a brace in the middle of an
// atom is part of it and starts no literal.
bool ends_atom(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == '"'; }

// Only atoms count: a quoted "OK" is data and gives none.
std::optional<Status> status_word(const Token& token) {
    if (token.kind != Token::Kind::Atom) return std::nullopt;
    if (iequals_ascii(token.text, "OK")) return Status::Ok;
    if (iequals_ascii(token.text, "NO")) return Status::No;
    if (iequals_ascii(token.text, "BAD")) return Status::Bad;
    if (iequals_ascii(token.text, "PREAUTH")) return Status::PreAuth;
    if (iequals_ascii(token.text, "BYE")) return Status::Bye;
    return std::nullopt;
}

}  // namespace

// An unquoted NIL never matches here, since finish_token has already turned it into a Nil token
// with empty text.
bool Token::is_atom(std::string_view name) const noexcept {
    return kind == Kind::Atom && iequals_ascii(text, name);
}

// Reads up to the first "]". For "[UIDVALIDITY 42] ok" the inside is "UIDVALIDITY 42", split at
// its first space; "[ALERT] text" has no space, so the whole inside is the name and the arguments
// stay empty. Text without a leading "[" or without a "]" gives none.
std::optional<ResponseCode> response_code(std::string_view text) {
    if (text.empty() || text.front() != '[') return std::nullopt;
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto inside = text.substr(1, close - 1);
    const auto space = inside.find(' ');
    ResponseCode code;
    code.name = std::string(inside.substr(0, space));
    if (space != std::string_view::npos) code.arguments = std::string(inside.substr(space + 1));
    return code;
}

// Leaves one empty level on the stack, which the rest of the parser relies on as the line's own
// token list. limits_ and last_weight_ are kept, as they outlive a single response.
void ResponseParser::reset() {
    state_ = State::Between;
    stack_.assign(1, {});
    current_.clear();
    bracket_depth_ = 0;
    literal_left_ = 0;
    literal_size_seen_ = false;
    line_bytes_ = 0;
    weight_ = 0;
    raw_text_ = false;
}

// Callers set state_ to Between before this call, because it may move the parser on to RawText;
// setting it afterwards would undo that switch.
std::optional<ParseError> ResponseParser::finish_token(Token token) {
    if (token.kind == Token::Kind::Atom && iequals_ascii(token.text, "NIL")) {
        token.kind = Token::Kind::Nil;
        token.text.clear();
    }
    // The bytes of the token are already counted, in line_bytes_ or as a literal in weight_, so
    // only the fixed cost of the Token is added here.
    weight_ += sizeof(Token);
    if (weight_ + line_bytes_ > limits_.response_bytes) return ParseError::ResponseTooLarge;
    stack_.back().push_back(std::move(token));
    if (stack_.size() != 1) return std::nullopt;
    // A status word or a continuation mark makes the rest of the line free text.
    const auto& line = stack_.front();
    // Tested just when the line has exactly one or two tokens, so "* OK done" and "A1 NO denied"
    // switch to free text, while the OK in "* FLAGS OK" is the third token and stays an ordinary
    // one.
    const bool continuation = line.size() == 1 && line[0].is_atom("+");
    const bool status = line.size() == 2 && line[0].kind == Token::Kind::Atom && status_word(line[1]).has_value();
    if (continuation || status) {
        raw_text_ = true;
        state_ = State::RawText;
        current_.clear();
    }
    return std::nullopt;
}

// Takes the tokens, text and raw mark out and works out the weight before reset() wipes them. The
// reset comes ahead of the checks, so the members are back at their starting values even when the
// line turns out malformed.
std::expected<Response, ParseError> ResponseParser::finish_line() {
    auto tokens = std::move(stack_.front());
    std::string text = std::move(current_);
    const bool raw = raw_text_;
    last_weight_ = weight_ + line_bytes_;
    reset();
    Response response;
    if (tokens.empty() || tokens[0].kind != Token::Kind::Atom) return std::unexpected(ParseError::Malformed);
    if (tokens[0].text == "+") {
        response.kind = Response::Kind::Continuation;
        response.text = std::move(text);
        return response;
    }
    // A line of "*" alone passes as an untagged response with no tokens and no status, so readers
    // must check for an empty token list before taking the first.
    if (tokens.size() >= 2) response.status = status_word(tokens[1]);
    if (tokens[0].text == "*") {
        response.kind = Response::Kind::Untagged;
    } else {
        response.kind = Response::Kind::Tagged;
        response.tag = std::move(tokens[0].text);
        // A tagged line ends a command, so one without a status word, such as "A1 FETCH", is
        // refused.
        if (!response.status) return std::unexpected(ParseError::Malformed);
    }
    if (response.status) {
        response.text = raw ? std::move(text) : std::string();
    } else {
        // Drops the leading "*": "* 12 FETCH (...)" leaves 12, FETCH and the list.
        response.tokens.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    }
    return response;
}

// Returns as soon as one line is complete, so a caller with more bytes in `input` calls again for
// the next response.
std::expected<std::optional<Response>, ParseError> ResponseParser::next(std::string_view& input) {
    while (!input.empty()) {
        if (state_ == State::LiteralBody) {
            // Takes what the literal still needs or what has arrived, whichever is less: with 10
            // bytes left and 4 in `input`, it takes 4 and waits for 6. These bytes skip
            // line_bytes_, since weight_ got the full literal size when the size line ended.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, input.size()));
            current_.append(input.data(), take);
            input.remove_prefix(take);
            literal_left_ -= take;
            if (literal_left_ == 0) {
                state_ = State::Between;
                if (auto error = finish_token(Token{Token::Kind::String, std::move(current_), {}})) {
                    return std::unexpected(*error);
                }
                current_.clear();
            }
            continue;
        }
        const char c = input.front();
        input.remove_prefix(1);
        if (++line_bytes_ > limits_.line_bytes) return std::unexpected(ParseError::LineTooLong);
        if (weight_ + line_bytes_ > limits_.response_bytes) return std::unexpected(ParseError::ResponseTooLarge);
        switch (state_) {
            case State::Between:
                if (c == ' ') break;
                if (c == '\r') {
                    state_ = State::LineFeed;
                } else if (c == '\n') {
                    // A line may not end inside an open list.
                    if (stack_.size() != 1) return std::unexpected(ParseError::Malformed);
                    if (stack_.front().empty()) {
                        reset();  // a blank line carries nothing
                        break;
                    }
                    auto response = finish_line();
                    if (!response) return std::unexpected(response.error());
                    return std::optional<Response>(std::move(*response));
                } else if (c == '(') {
                    // The stack holds the line's level plus one per open list, so with a depth of
                    // 64 the 64th nested list opens and the 65th is refused.
                    if (stack_.size() > limits_.depth) return std::unexpected(ParseError::Malformed);
                    stack_.emplace_back();
                } else if (c == ')') {
                    if (stack_.size() == 1) return std::unexpected(ParseError::Malformed);
                    // The members are moved out and the level is popped before finish_token runs,
                    // so that the list lands in its parent and not in itself.
                    Token list{Token::Kind::List, {}, std::move(stack_.back())};
                    stack_.pop_back();
                    if (auto error = finish_token(std::move(list))) return std::unexpected(*error);
                } else if (c == '"') {
                    state_ = State::Quoted;
                    current_.clear();
                } else if (c == '{') {
                    state_ = State::LiteralSize;
                    literal_left_ = 0;
                    literal_size_seen_ = false;
                } else {
                    state_ = State::Atom;
                    current_.assign(1, c);
                    // An atom may itself begin with "[", and that bracket has to be counted for
                    // its "]" to close it.
                    bracket_depth_ = c == '[' ? 1 : 0;
                }
                break;
            case State::Atom:
                // Within brackets, spaces and parentheses belong to the atom: "BODY[HEADER.FIELDS
                // (A B)]" stays one token and ends at the first terminator after the closing "]".
                if (bracket_depth_ == 0 && ends_atom(c)) {
                    state_ = State::Between;
                    if (auto error = finish_token(Token{Token::Kind::Atom, std::move(current_), {}})) {
                        return std::unexpected(*error);
                    }
                    current_.clear();
                    if (state_ == State::RawText) {
                        // The separating space belongs to neither the status word nor the text.
                        if (c == ' ') break;
                        if (c == '\r') {
                            state_ = State::LineFeed;
                            break;
                        }
                        if (c == '\n') {
                            auto response = finish_line();
                            if (!response) return std::unexpected(response.error());
                            return std::optional<Response>(std::move(*response));
                        }
                        current_.push_back(c);
                        break;
                    }
                    // Between has to see the terminator too, as it may open or close a list, start
                    // a string or end the line. Stepping back one byte is valid because that byte
                    // was taken from this same view in this pass; the count is lowered so that it
                    // is not counted twice.
                    input = std::string_view(input.data() - 1, input.size() + 1);  // the terminator again
                    --line_bytes_;
                    break;
                }
                // Reached only with a bracket still open, since otherwise the line end would have
                // finished the atom above.
                if (c == '\r' || c == '\n') return std::unexpected(ParseError::Malformed);
                if (c == '[') ++bracket_depth_;
                if (c == ']' && bracket_depth_ > 0) --bracket_depth_;
                current_.push_back(c);
                break;
            case State::Quoted:
                if (c == '\\') {
                    state_ = State::QuotedEscape;
                } else if (c == '"') {
                    state_ = State::Between;
                    if (auto error = finish_token(Token{Token::Kind::String, std::move(current_), {}})) {
                        return std::unexpected(*error);
                    }
                    current_.clear();
                } else if (c == '\r' || c == '\n') {
                    return std::unexpected(ParseError::Malformed);
                } else {
                    current_.push_back(c);
                }
                break;
            case State::QuotedEscape:
                // Whatever follows a backslash is taken as it is, a quote included, but a line end
                // cannot be escaped.
                if (c == '\r' || c == '\n') return std::unexpected(ParseError::Malformed);
                current_.push_back(c);
                state_ = State::Quoted;
                break;
            case State::LiteralSize:
                if (c >= '0' && c <= '9') {
                    literal_left_ = literal_left_ * 10 + static_cast<unsigned>(c - '0');
                    literal_size_seen_ = true;
                    // Checked after each digit, so a size is refused as soon as it passes the cap,
                    // without waiting for the closing brace.
                    if (literal_left_ > limits_.literal_bytes) return std::unexpected(ParseError::LiteralTooLarge);
                    if (weight_ + line_bytes_ + literal_left_ > limits_.response_bytes) {
                        return std::unexpected(ParseError::ResponseTooLarge);
                    }
                } else if (c == '+' && literal_size_seen_) {
                    // a non-synchronising literal reads the same
                } else if (c == '}' && literal_size_seen_) {
                    state_ = State::LiteralLineFeed;
                } else {
                    return std::unexpected(ParseError::Malformed);
                }
                break;
            case State::LiteralLineFeed:
                if (c == '\r') break;
                if (c != '\n') return std::unexpected(ParseError::Malformed);
                current_.clear();
                // Counts the whole literal before its body arrives, so later checks already
                // include it.
                weight_ += literal_left_;
                // An empty literal has no body to wait for, so its empty string is finished at
                // once.
                if (literal_left_ > 0) {
                    current_.reserve(static_cast<std::size_t>(literal_left_));
                    state_ = State::LiteralBody;
                } else {
                    state_ = State::Between;
                    if (auto error = finish_token(Token{Token::Kind::String, {}, {}})) return std::unexpected(*error);
                }
                break;
            case State::RawText:
                if (c == '\r') {
                    state_ = State::LineFeed;
                } else if (c == '\n') {
                    auto response = finish_line();
                    if (!response) return std::unexpected(response.error());
                    return std::optional<Response>(std::move(*response));
                } else {
                    current_.push_back(c);
                }
                break;
            case State::LineFeed:
                // With "a\r\r\n" in free text, the first CR is kept, the second is read again and
                // ends the line with the LF, and the text is "a\r".
                if (c != '\n') {
                    // A lone CR inside text is kept as text; elsewhere it breaks the line's syntax.
                    if (!raw_text_) return std::unexpected(ParseError::Malformed);
                    current_.push_back('\r');
                    input = std::string_view(input.data() - 1, input.size() + 1);
                    --line_bytes_;
                    state_ = State::RawText;
                    break;
                }
                if (stack_.size() != 1) return std::unexpected(ParseError::Malformed);
                if (stack_.front().empty() && !raw_text_) {
                    reset();
                    break;
                }
                {
                    auto response = finish_line();
                    if (!response) return std::unexpected(response.error());
                    return std::optional<Response>(std::move(*response));
                }
            // Handled at the top of the loop, before a character is taken.
            case State::LiteralBody:
                break;
        }
    }
    // The input ran out in mid-response; the members hold the place for the next call.
    return std::optional<Response>();
}

}  // namespace quillpost::imap
