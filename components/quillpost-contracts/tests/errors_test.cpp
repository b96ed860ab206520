/*
 * Pins down what users, the page and the store see of an error: its code, words, text id, values
 * and whether a retry makes sense. The tests follow a provider error into a core error, its JSON
 * record and a stored column and back, then cover how Retry-After and HTTP dates are read, how
 * addresses compare and how errors print in failed checks. Most are tables whose rows stand alone,
 * so a new case is a new row.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {
namespace errors_test {

using namespace std::chrono_literals;

TEST(ProviderErrorTest, CodesTextsAndCoreErrors) {
    using E = ProviderError;
    // The last row's value holds "{}" itself and must come out unchanged: a value put into a text
    // is not searched for places to fill.
    const struct {
        ProviderError error;
        std::string_view code;
        std::string message;
        bool retryable;
    } cases[] = {
        {E::Auth{AuthReason::SignInRequired}, "Auth", "Sign in required", false},
        {E::Auth{AuthReason::TokenExpired}, "Auth", "Access token expired", false},
        {E::Auth{AuthReason::PermissionDenied}, "Auth", "Permission denied", false},
        {E::Network{"timed out"}, "Network", "Network unavailable: timed out", true},
        {E::Tls{"expired"}, "Tls", "TLS certificate validation failed: expired", false},
        {E::UnencryptedConnection{"incoming mail"}, "UnencryptedConnection",
         "Could not connect securely to incoming mail. Check the hostname or explicitly allow an unencrypted "
         "connection.",
         false},
        {E::Throttled{30s, true, 429, "mail.example", false}, "Throttled", "Provider temporarily throttled requests",
         true},
        {E::Throttled{}, "Throttled", "Provider temporarily throttled requests", true},
        {E::NotFound{}, "NotFound", "Item not found", false},
        {E::Conflict{}, "Conflict", "Item changed or conflicts with existing data", false},
        {E::SenderForbidden{}, "SenderForbidden", "You are not allowed to send as this address", false},
        {E::TooLarge{104857600}, "TooLarge", "Message exceeds the limit of 104857600 bytes", false},
        {E::Unsupported{"Recent Inbox preview"}, "Unsupported", "Not supported: Recent Inbox preview", false},
        {protocol_error("bad {} answer"), "Protocol", "Invalid data or provider response: bad {} answer", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code_name(), c.code);
        EXPECT_EQ(provider_error_message(c.error), c.message);
        // The core error takes its code and message from the provider error, and only Network and
        // Throttled are retryable in these rows.
        EXPECT_EQ(core_error_from_provider(c.error),
                  (CoreError{std::string(c.code), UserText(c.message), c.retryable}));
    }
    EXPECT_EQ(ProviderError(E::NotFound{}).kind(), ProviderErrorKind::NotFound);
    // Pins the number itself: counted from zero in the order of the table above, Auth is 0 and
    // Protocol 10, so a kind inserted before it fails here.
    EXPECT_EQ(static_cast<int>(ProviderError(E::Protocol{}).kind()), 10);
    // Words without an id give a record without "text" and "args", not one with empty members.
    EXPECT_EQ(json::write_json(protocol_core_error("Bad")), R"({"code":"Protocol","message":"Bad","retryable":false})");
}

// A catalogued text keeps its id and values from where the error is made to the record the page receives; words
// from outside the catalogue (a server's) have none.
TEST(ProviderErrorTest, CoreErrorsCarryTheIdsOfTheirTexts) {
    using E = ProviderError;
    // Values reach the page as strings, so the limit 25 is "25" and not a number. A text without
    // values has an empty array.
    const struct {
        ProviderError error;
        std::string_view text;
        std::string_view args;  // as the page receives them
    } cases[] = {
        {E::NotFound{}, "contracts.ItemNotFound", "[]"},
        {E::Auth{AuthReason::TokenExpired}, "contracts.AccessTokenExpired", "[]"},
        {E::Network{"timed out"}, "contracts.NetworkUnavailable", R"(["timed out"])"},
        {E::TooLarge{25}, "contracts.MessageExceedsLimit", R"(["25"])"},
        // A value that is a text of its own keeps its id, at any depth.
        {E::Unsupported{kRecentInboxPreview}, "contracts.NotSupported",
         R"([{"args":[],"text":"contracts.RecentInboxPreview"}])"},
        {protocol_error(text::fill(kNotSupported, kPreparedFolderRename)), "contracts.InvalidProviderData",
         R"([{"args":[{"args":[],"text":"contracts.PreparedFolderRename"}],"text":"contracts.NotSupported"}])"},
    };
    for (const auto& c : cases) {
        const auto core = core_error_from_provider(c.error);
        EXPECT_EQ(core.text, c.text) << core.message;
        // Inside a value "args" comes before "text", while the record further down has "text"
        // first; the strings compared here depend on both orders.
        EXPECT_EQ(json::write_json(JsonValue(JsonValue::Array(core.args))), c.args) << core.message;
    }
    // Two texts deep: the folder text fills the "not supported" text, which fills the protocol
    // one, and the English message reads through all three.
    const auto nested = core_error_from_provider(protocol_error(text::fill(kNotSupported, kPreparedFolderRename)));
    EXPECT_EQ(nested.message, "Invalid data or provider response: Not supported: Prepared folder rename");
    // The record as the page receives it, and again after the layer above passes the text on.
    EXPECT_EQ(json::write_json(core_error_from_provider(E::Network{"offline"})),
              R"({"code":"Network","message":"Network unavailable: offline","retryable":true,)"
              R"("text":"contracts.NetworkUnavailable","args":["offline"]})");
    // Rebuilding the error from its text must lose neither the id nor the nested values, otherwise
    // the page could only show the English words.
    const auto passed_on = CoreError("Protocol", user_text_of(nested));
    EXPECT_EQ(passed_on.message, nested.message);
    EXPECT_EQ(passed_on.text, nested.text);
    EXPECT_EQ(json::write_json(JsonValue(JsonValue::Array(passed_on.args))),
              json::write_json(JsonValue(JsonValue::Array(nested.args))));
    // A server's words are a value shown as it is; words put together from pieces have no id.
    const auto server = core_error_from_provider(protocol_error("NO [OVERQUOTA] Quota exceeded"));
    // The sentence around the server's words is catalogued and has an id; the words themselves are
    // a plain string among its values, not an object with an id of its own.
    EXPECT_EQ(json::write_json(JsonValue(JsonValue::Array(server.args))), R"(["NO [OVERQUOTA] Quota exceeded"])");
    // One added full stop makes these words differ from the catalogued text, so the record carries
    // the message alone.
    EXPECT_EQ(json::write_json(CoreError("Protocol", UserText(std::string(kItemNotFound) + "."))),
              R"({"code":"Protocol","message":"Item not found.","retryable":false})");
}

// A text kept in a column of the store comes back with its id and values; what an older row holds, a server's
// words and anything that is not the stored form exactly are words without an id, as they were written.
TEST(ProviderErrorTest, StoredTextsKeepTheirIdsAndOlderWordsStayWords) {
    // The stored form must bring back the nested id too, not just the outer one.
    const UserText nested = text::fill(kNotSupported, kPreparedFolderRename);
    const UserText back = text_from_column(text_column(nested));
    EXPECT_EQ(back.english(), "Not supported: Prepared folder rename");
    EXPECT_EQ(back.id(), "contracts.NotSupported");
    EXPECT_EQ(json::write_json(JsonValue(JsonValue::Array(text_args(back)))),
              R"([{"args":[],"text":"contracts.PreparedFolderRename"}])");
    // Words without an id are stored as they are, with no JSON around them.
    EXPECT_EQ(text_column(UserText("554 5.7.1 Relay access denied")), "554 5.7.1 Relay access denied");
    // Near misses of the stored form, besides plain words, an empty string and broken JSON: no
    // "args", an empty id, "args" as an object, a member too many, and an array instead of an
    // object. Each must come back whole as words, so a server's answer that happens to be JSON is
    // not taken for a stored text.
    for (std::string_view words : {"554 5.7.1 Relay access denied", "", "{not json", R"({"text":"a.B","words":"x"})",
                                   R"({"args":[],"text":"","words":"x"})", R"({"args":{},"text":"a.B","words":"x"})",
                                   R"({"args":[],"text":"a.B","words":"x","more":1})", R"(["a.B"])"}) {
        const UserText read = text_from_column(std::string(words));
        EXPECT_EQ(read.english(), words);
        EXPECT_TRUE(read.id().empty()) << words;
    }
}

TEST(RetryAfterTest, DelaySeconds) {
    const DateTime now = *parse_rfc3339("2024-05-01T10:00:00Z");
    const auto def = 60s;
    // The flag is true when the header's value was used and false when the default stands in. Zero
    // is raised to one second, and large numbers are capped at 4294967295 (2^32 - 1), even 2^64 -
    // 1; the 25-digit number falls back to the default. Spaces around the number are dropped,
    // Unicode ones included (U+00A0 and U+2003 here), but signs and fractions are refused.
    const struct {
        std::optional<std::string_view> value;
        RetryAfter expected;
    } cases[] = {
        {std::nullopt, {def, false}},
        {"120", {120s, true}},
        {"0", {1s, true}},
        {"99999999999", {4294967295s, true}},
        {"18446744073709551615", {4294967295s, true}},
        {"1234567890123456789012345", {def, false}},
        {"  120\t", {120s, true}},
        {"\xC2\xA0"
         "120\xE2\x80\x83",
         {120s, true}},
        {"", {def, false}},
        {"   ", {def, false}},
        {"soon", {def, false}},
        {"-5", {def, false}},
        {"+5", {def, false}},
        {"1.5", {def, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_retry_after(c.value, now, def), c.expected) << c.value.value_or("<none>");
    }
}

TEST(RetryAfterTest, HttpDates) {
    // Ninety seconds before 08:49:37, the time in most rows, hence the 90s expected from each of
    // the three date forms.
    const DateTime now = *parse_rfc3339("1994-11-06T08:48:07Z");
    const auto def = 30s;
    // A date that is now or past gives one second, not zero and not the default. The default is
    // for dates that do not parse: a weekday that does not fit, a zone other than GMT, a one-digit
    // day, a 31 November, or names in the wrong case.
    const struct {
        std::string_view value;
        RetryAfter expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", {90s, true}},
        {"Sunday, 06-Nov-94 08:49:37 GMT", {90s, true}},
        {"Sun Nov  6 08:49:37 1994", {90s, true}},
        {"Sun, 06 Nov 1994 08:48:07 GMT", {1s, true}},
        {"Sat, 05 Nov 1994 08:49:37 GMT", {1s, true}},
        {"Mon, 06 Nov 1994 08:49:37 GMT", {def, false}},  // wrong weekday
        {"Sun, 06 Nov 1994 08:49:37 UTC", {def, false}},
        {"Sun, 6 Nov 1994 08:49:37 GMT", {def, false}},
        {"Sun, 31 Nov 1994 08:49:37 GMT", {def, false}},
        {"sun, 06 nov 1994 08:49:37 GMT", {def, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value, now, def), c.expected) << c.value;

    // The current time's fraction counts: 1.2 seconds ahead rounds up to 2.
    const DateTime late = DateTime::from_unix(now.unix_seconds() + 88, 800'000'000);
    EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", late, def), (RetryAfter{2s, true}));
    // Only a thousandth of a second is left, which rounds up to one second.
    const DateTime just_before = DateTime::from_unix(now.unix_seconds() + 89, 999'000'000);
    EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", just_before, def), (RetryAfter{1s, true}));
}

TEST(HttpDateTest, TwoDigitYearsStayWithinFiftyYearsAhead) {
    // Fifty years ahead ends on 2074-05-01. January 2074 lies before that, so 74 is 2074; January
    // 2075 lies after it, so 75 becomes 1975. The weekday in each string is that of the expected
    // year, because a date with the wrong weekday is refused.
    const DateTime now = *parse_rfc3339("2024-05-01T00:00:00Z");
    EXPECT_EQ(parse_http_date("Monday, 01-Jan-74 00:00:00 GMT", now), parse_rfc3339("2074-01-01T00:00:00Z"));
    EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-75 00:00:00 GMT", now), parse_rfc3339("1975-01-01T00:00:00Z"));
    // This form writes the year with four digits, so the window plays no part.
    EXPECT_EQ(parse_http_date("Wed Jan 01 00:00:00 2025", now), parse_rfc3339("2025-01-01T00:00:00Z"));

    // Late in a century the window reaches into the next one.
    const DateTime late = *parse_rfc3339("2080-05-01T00:00:00Z");
    EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-21 00:00:00 GMT", late), parse_rfc3339("2121-01-01T00:00:00Z"));
    EXPECT_EQ(parse_http_date("Sunday, 01-Jan-30 00:00:00 GMT", late), parse_rfc3339("2130-01-01T00:00:00Z"));
    EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-31 00:00:00 GMT", late), parse_rfc3339("2031-01-01T00:00:00Z"));
}

TEST(AddressesMatch, LocalPartExactDomainCaseless) {
    const struct {
        std::string_view a, b;
        bool match;
    } cases[] = {
        {"ann@example.org", "ann@EXAMPLE.org", true},
        {"ann@example.org", "Ann@example.org", false},
        {"a@b@example.org", "a@b@Example.ORG", true},
        {"a@b@example.org", "a@B@example.org", false},
        {"ann@ex\xc3\xa4mple.org", "ann@EX\xc3\xa4MPLE.org", true},
        {"ann@ex\xc3\xa4mple.org", "ann@ex\xc3\x84mple.org", false},
        {"ann", "ann", true},
        {"ann", "ANN", false},
        {"ann", "ann@", false},
        {"ann@", "ann@", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addresses_match(c.a, c.b), c.match) << c.a << " / " << c.b;
        // Swapping the two addresses must not change the answer.
        EXPECT_EQ(addresses_match(c.b, c.a), c.match) << c.b << " / " << c.a;
    }
}

// A failing check shows the error it met, and a result shows its error or its value, never the bytes of an object.
TEST(ErrorPrinting, ErrorsAndResultsPrintWhatTheySay) {
    const ProviderError network = ProviderError::Network{"timed out"};
    const CoreError core = core_error_from_provider(network);
    const json::JsonError json{json::JsonErrorKind::Syntax, "expected value", json::JsonPosition{2, 5}};
    // The same failure prints "retryable" only as a core error, which has that field. A result
    // prints its value where the row holds an int, "success" for void and just "a value" for a
    // vector; a failed one puts "error" before what its error prints alone.
    const struct {
        std::string printed;
        std::string expected;
    } cases[] = {
        {::testing::PrintToString(network),
         "Network: \"Network unavailable: timed out\" (contracts.NetworkUnavailable)"},
        {::testing::PrintToString(core),
         "Network: \"Network unavailable: timed out\" (contracts.NetworkUnavailable), retryable"},
        {::testing::PrintToString(json), "\"expected value at line 2 column 5\""},
        {::testing::PrintToString(std::expected<int, CoreError>(7)), "value 7"},
        {::testing::PrintToString(std::expected<void, ProviderError>()), "success"},
        {::testing::PrintToString(std::expected<std::vector<int>, ProviderError>(std::vector<int>{1})), "a value"},
        {::testing::PrintToString(std::expected<int, ProviderError>(std::unexpected(network))),
         "error Network: \"Network unavailable: timed out\" (contracts.NetworkUnavailable)"},
        {::testing::PrintToString(std::expected<std::string, json::JsonError>(std::unexpected(json))),
         "error \"expected value at line 2 column 5\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace errors_test
}  // namespace quillpost::contracts
