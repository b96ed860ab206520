/*
 * Feeds scripted server bytes to ResponseParser and checks the responses, the errors and the input
 * left over. Most tests go through parse_all, which cuts a string into fixed steps, calls next
 * until each piece is used up and stops at the first error. Tests that care how much was consumed
 * call next themselves and look at what remains of their string_view. Each run builds its own
 * parser from a set of limits, so no parser state passes from one run to another.
 */
#include <gtest/gtest.h>

#include "protocol/response.hpp"

namespace quillpost::imap {
namespace response_parser_test {

// In order: the literal cap (a size of 1025 is refused below), the line limit (5000 digits are
// refused) and the nesting depth (ten open parentheses are refused). The fourth limit, on the
// weight of a whole response, is left out here and set where it is tested.
constexpr ParserLimits kLimits{1024, 4096, 8};

// Feeds the bytes in pieces of `step` and collects every response.
std::expected<std::vector<Response>, ParseError> parse_all(std::string_view bytes, std::size_t step,
                                                           ParserLimits limits = kLimits) {
    // One parser serves all pieces because a response may span many of them; at a step of 1 it
    // must keep its state from byte to byte.
    ResponseParser parser(limits);
    std::vector<Response> out;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        std::string_view piece = bytes.substr(at, step);
        // next takes the piece by reference and cuts off what it consumed, so this loop ends only
        // because each call shortens the piece or fails.
        while (!piece.empty()) {
            auto next = parser.next(piece);
            // The result has two layers: the outer one holds the parse error, the inner one is
            // empty while a response is still incomplete.
            if (!next) return std::unexpected(next.error());
            if (*next) out.push_back(std::move(**next));
        }
    }
    // A response still unfinished when the bytes run out is not reported, so callers check how
    // many came back.
    return out;
}

TEST(ImapResponseParser, ReadsTheSameResponsesWhateverTheReadsSplit) {
    // The literal sizes count bytes: "Subject: x" and its line feed make 11, and the same response
    // goes on right after them. The name A)B"C makes 5, and its parenthesis and quote are plain
    // data.
    const std::string stream =
        "* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n"
        "* 12 FETCH (UID 42 FLAGS (\\Seen $Junk) BODY[HEADER] {11}\r\nSubject: x\n INTERNALDATE \" 7-Jul-2024 10:00:00 +0200\")\r\n"
        "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent \\\"Items\\\"\"\r\n"
        "* LIST (\\Noselect) NIL {5}\r\nA)B\"C\r\n"
        "+ go ahead\r\n"
        "A1 NO [NOPERM] you may \"not (\r\n";
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(step);
        auto parsed = parse_all(stream, step);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_EQ(parsed->size(), 6U);
        const auto& greeting = (*parsed)[0];
        EXPECT_EQ(greeting.status, Status::Ok);
        EXPECT_EQ(greeting.text, "[CAPABILITY IMAP4rev1] Dovecot ready.");

        const auto& fetch = (*parsed)[1];
        // The tokens are 12, FETCH and the list; the star is not among them. The lower-case lookup
        // below shows that atoms match without regard to case.
        ASSERT_EQ(fetch.tokens.size(), 3U);
        EXPECT_TRUE(fetch.tokens[1].is_atom("fetch"));
        const auto& items = fetch.tokens[2].items;
        // Four names with their values, so values sit at the odd indexes: 1 for UID, 3 for FLAGS,
        // 5 for the literal, 7 for the date with its leading space.
        ASSERT_EQ(items.size(), 8U);
        EXPECT_EQ(items[3].items.size(), 2U);
        EXPECT_EQ(items[4].text, "BODY[HEADER]");
        EXPECT_EQ(items[5].kind, Token::Kind::String);
        EXPECT_EQ(items[5].text, "Subject: x\n");
        EXPECT_EQ(items[7].text, " 7-Jul-2024 10:00:00 +0200");

        const auto& list = (*parsed)[2];
        EXPECT_EQ(list.tokens[3].text, "Sent \"Items\"");
        const auto& literal_name = (*parsed)[3];
        EXPECT_EQ(literal_name.tokens[2].kind, Token::Kind::Nil);
        EXPECT_EQ(literal_name.tokens[3].text, "A)B\"C");

        EXPECT_EQ((*parsed)[4].kind, Response::Kind::Continuation);
        EXPECT_EQ((*parsed)[4].text, "go ahead");

        const auto& completion = (*parsed)[5];
        EXPECT_EQ(completion.kind, Response::Kind::Tagged);
        EXPECT_EQ(completion.tag, "A1");
        EXPECT_EQ(completion.status, Status::No);
        // The text of a status line is kept as it stands and not split into tokens, so an unpaired
        // quote or parenthesis is no error there.
        EXPECT_EQ(completion.text, "[NOPERM] you may \"not (");
    }
}

TEST(ImapResponseParser, KeepsSpacesAndParenthesesInsideSectionBrackets) {
    auto parsed = parse_all("* 1 FETCH (BODY[HEADER.FIELDS (DATE FROM)] {0}\r\n UID 3)\r\n", 3);
    ASSERT_TRUE(parsed.has_value());
    const auto& items = (*parsed)[0].tokens[2].items;
    // The section name with its inner list is one atom, and {0} must still yield a string token;
    // if it were dropped, UID would move to index 1.
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].text, "BODY[HEADER.FIELDS (DATE FROM)]");
    EXPECT_EQ(items[1].kind, Token::Kind::String);
    EXPECT_TRUE(items[1].text.empty());
}

TEST(ImapResponseParser, LeavesTheBytesAfterOneResponseUnread) {
    ResponseParser parser(kLimits);
    std::string_view input = "A1 OK Begin TLS\r\n\x16\x03\x01 not imap";
    auto first = parser.next(input);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(input, "\x16\x03\x01 not imap");
}

TEST(ImapResponseParser, RefusesALiteralPastTheCapBeforeReadingIt) {
    ResponseParser parser(kLimits);
    std::string_view input = "* 1 FETCH (BODY[] {1025}\r\n";
    auto result = parser.next(input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ParseError::LiteralTooLarge);
    // The size alone decides: nothing after its digits was taken.
    EXPECT_EQ(input, "}\r\n");
}

// A response weighs its bytes, its literals and the bookkeeping of each token; the bound refuses a line of many
// tiny atoms (cheap on the wire, dear in memory) and a literal that would pass it as soon as its size is read.
TEST(ImapResponseParser, BoundsWhatOneResponseWeighs) {
    // SEARCH and the ones make 1001 tokens in a line of 2010 bytes, which is under the line limit
    // of 4096, so the weight alone can refuse it.
    std::string atoms = "* SEARCH";
    for (int i = 0; i < 1000; ++i) atoms += " 1";
    struct Case {
        std::string name;
        std::string bytes;
        std::uint64_t bound;
        bool refused;
    };
    // 900 is under the literal cap of 1024, so the error there names the response and not the
    // literal. In the fourth case the literals come to 600 bytes and the line text to 30; what
    // carries it past 800 is the weight of the tokens.
    const std::vector<Case> cases{
        {"many one-character atoms", atoms + "\r\n", 500 * sizeof(Token), true},
        {"the same atoms within their weight", atoms + "\r\n", 1002 * sizeof(Token) + atoms.size() + 2, false},
        {"a literal announced past the bound", "* 1 FETCH (BODY[] {900}\r\n", 600, true},
        {"a second literal past the bound", "* 1 FETCH (A {300}\r\n" + std::string(300, 'x') + " B {300}\r\n", 800,
         true},
        {"two literals within the bound",
         "* 1 FETCH (A {300}\r\n" + std::string(300, 'x') + " B {300}\r\n" + std::string(300, 'x') + ")\r\n",
         2000, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto parsed = parse_all(test.bytes, 64, ParserLimits{1024, 4096, 8, test.bound});
        if (test.refused) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), ParseError::ResponseTooLarge);
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->size(), 1U);
        }
    }
    // Refused before a byte of the literal is taken.
    ResponseParser parser(ParserLimits{1024, 4096, 8, 600});
    std::string_view input = "* 1 FETCH (BODY[] {900}\r\nxxxx";
    ASSERT_FALSE(parser.next(input).has_value());
    EXPECT_EQ(input, "}\r\nxxxx");
}

TEST(ImapResponseParser, RefusesMalformedResponses) {
    const std::vector<std::pair<std::string, ParseError>> cases{
        {"* LIST (\\Noselect \"/\" x\r\n", ParseError::Malformed},      // unclosed list
        {"* 1 FETCH (UID 1))\r\n", ParseError::Malformed},             // one ")" too many
        {"* X \"line\r\nbreak\"\r\n", ParseError::Malformed},           // line break in a quoted string
        {"* X {abc}\r\n", ParseError::Malformed},                      // literal without a size
        {"A1 STORED\r\n", ParseError::Malformed},                      // a tagged line without status
        {"* X ((((((((((1))))))))))\r\n", ParseError::Malformed},      // nesting past the limit
        {"* SEARCH " + std::string(5000, '1') + "\r\n", ParseError::LineTooLong},
    };
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(bytes);
        // Steps of 5 split most faults across calls; the unclosed list, for one, can be told only
        // once its line ends.
        auto parsed = parse_all(bytes, 5);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), error);
    }
}

TEST(ImapResponseParser, ReadsResponseCodes) {
    // The name runs to the first space inside the brackets and the rest is the arguments, kept as
    // text: this number would not fit a signed 32-bit integer. A bracket further along the text is
    // no code.
    auto code = response_code("[UIDVALIDITY 3857529045] UIDs valid");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->name, "UIDVALIDITY");
    EXPECT_EQ(code->arguments, "3857529045");
    EXPECT_EQ(response_code("[ALERT] x")->arguments, "");
    EXPECT_FALSE(response_code("no code [X]").has_value());
}

}  // namespace response_parser_test
}  // namespace quillpost::imap
