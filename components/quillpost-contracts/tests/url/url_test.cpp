/*
 * Compares the URL parser with a table of a browser engine's answers, then checks by hand what
 * needs closer control: error kinds, absent against empty parts, origins, malformed UTF-8 and
 * domain conversion. The table is compiled in as text and parsed as JSON when its test runs; an
 * entry gives an input, a base that may be null, and either a failure mark or the expected parts.
 * Url::parse yields a URL or a UrlError, so the tests establish which one they hold before reading
 * it. Domain conversion is tested both directly and through whole URLs.
 */
#include "quillpost/contracts/url.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quillpost::contracts {
namespace url_test {

// The included file stands between the equals sign and the semicolon, so its content must form an
// expression that initialises a string_view, such as a string literal.
constexpr std::string_view kExpected =
#include "expected.inc"
    ;

// Returns the array by value because the parsed document is a temporary that ends with this
// statement.
boost::json::array load_expected() {
    return boost::json::parse(kExpected).as_array();
}

// Passes the size along with the pointer, so a string with a NUL inside is copied whole.
std::string str(const boost::json::value& v) {
    return std::string(v.as_string().c_str(), v.as_string().size());
}

// Hosts refused here though the engine that generated the table accepts them: it leaves out three rules of
// domain to ASCII. An A-label must not decode to nothing but ASCII; where a domain name holds right-to-left text,
// every label must pass the bidi rule (so none may start with a digit); and no label may begin with a combining
// mark (the engine knows only the older marks).
const std::set<std::string> kRefusedThoughTheEngineAccepts = {
    "http://xn--zz-/",    "http://xn--ss-.com/",     "http://bücher.xn--zz-/",
    "http://\u0661.com/", "http://1\u05d0.il/", "http://1.\u0645\u062b\u0627\u0644/", "http://\u0898.com/",
};

// expected.inc holds what a browser engine's URL parser answers for each case in cases.json.
TEST(UrlParser, AgreesWithBrowserEngineOnEveryTableCase) {
    const auto table = load_expected();
    // Without this floor an empty or badly shortened table would let the loop pass with little or
    // nothing checked.
    ASSERT_GT(table.size(), 300u);
    for (const auto& value : table) {
        const auto& entry = value.as_object();
        const std::string input = str(entry.at("input"));
        // A null base selects the one-argument parse; an empty string would be a base in its own
        // right, and is passed on as one.
        const bool has_base = !entry.at("base").is_null();
        const std::string base = has_base ? str(entry.at("base")) : std::string();
        SCOPED_TRACE("input <" + input + "> base <" + base + ">");
        const auto url = has_base ? Url::parse(input, base) : Url::parse(input);
        // The exceptions are matched on the input alone, whatever the base, and must be spelled
        // byte for byte as in the table.
        if (entry.contains("failure") || kRefusedThoughTheEngineAccepts.contains(input)) {
            // The streamed message is evaluated only when the expectation fails, that is, when
            // there is a URL to take the href from.
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
            continue;
        }
        // Records the failure and goes on, so one bad entry does not hide the results of those
        // after it.
        if (!url.has_value()) {
            ADD_FAILURE() << "failed: " << describe(url.error());
            continue;
        }
        EXPECT_EQ(url->href(), str(entry.at("href")));
        EXPECT_EQ(url->origin(), str(entry.at("origin")));
        // The engine's protocol carries the colon, while scheme() leaves it out.
        EXPECT_EQ(url->scheme() + ":", str(entry.at("protocol")));
        EXPECT_EQ(url->username(), str(entry.at("username")));
        EXPECT_EQ(url->password(), str(entry.at("password")));
        // The names cross over here: the table's "host" includes a port where there is one, and
        // its "hostname" is what host() returns.
        EXPECT_EQ(url->host_and_port(), str(entry.at("host")));
        EXPECT_EQ(url->host(), str(entry.at("hostname")));
        // The table writes a missing port as an empty string, so an absent optional is turned into
        // one before comparing.
        EXPECT_EQ(url->port() ? std::to_string(*url->port()) : std::string(), str(entry.at("port")));
        EXPECT_EQ(url->path(), str(entry.at("pathname")));
        EXPECT_EQ(url->search(), str(entry.at("search")));
        EXPECT_EQ(url->hash(), str(entry.at("hash")));
        // A serialisation reads back as the same URL.
        const auto again = Url::parse(url->href());
        // The href is parsed without the base, so it has to be absolute and complete on its own.
        EXPECT_TRUE(again.has_value());
        if (again) {
            EXPECT_EQ(again->href(), url->href());
        }
    }
}

TEST(UrlParser, ReportsWhyAParseFailed) {
    struct Case {
        const char* input;
        UrlError error;
    };
    for (const auto& [input, error] : {
             Case{"relative/path", UrlError::MissingScheme},
             Case{"http://exa mple.com/", UrlError::InvalidHost},
             Case{"http:///", UrlError::InvalidHost},
             Case{"http://1.2.3.256/", UrlError::InvalidIpv4},
             Case{"http://[1::2::3]/", UrlError::InvalidIpv6},
             Case{"http://example.com:65536/", UrlError::InvalidPort},
             Case{"http://example.com:8a/", UrlError::InvalidPort},
             Case{"http://user@/", UrlError::InvalidCredentials},
         }) {
        const auto url = Url::parse(input);
        // Must stop the test here: reading error() from a result that holds a value is undefined.
        ASSERT_FALSE(url.has_value()) << input;
        EXPECT_EQ(url.error(), error) << input;
        EXPECT_FALSE(describe(url.error()).empty());
    }
}

TEST(UrlParser, KeepsAbsentApartFromEmptyQueryAndFragment) {
    const auto bare = Url::parse("https://example.com/a");
    const auto empty = Url::parse("https://example.com/a?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_FALSE(bare->query().has_value());
    EXPECT_FALSE(bare->fragment().has_value());
    ASSERT_TRUE(empty->query().has_value());
    ASSERT_TRUE(empty->fragment().has_value());
    EXPECT_EQ(*empty->query(), "");
    // search() gives the same empty text for an absent and an empty query; only query() and the
    // href tell them apart.
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->href(), "https://example.com/a?#");
    // Equality also respects the difference, so the two URLs are not interchangeable as keys.
    EXPECT_NE(*bare, *empty);
    // Removing the fragment takes its "#" along but leaves the "?" of the empty query.
    EXPECT_EQ(empty->href_without_fragment(), "https://example.com/a?");
}

TEST(UrlParser, ExposesStructureForCallers) {
    // The path resolves while parsing: %2e counts as a single dot and disappears, then ".."
    // removes b, which leaves a and c%20d. The space stays percent-encoded in the segments, and
    // the scheme is matched without regard to case.
    const auto url = Url::parse("HTTPS://[::1]:8443/a/%2e/b/../c%20d?x#y");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind(), UrlHostKind::Ipv6);
    EXPECT_EQ(url->host(), "[::1]");
    EXPECT_EQ(url->effective_port(), 8443);
    EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "c%20d"}));
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    const auto plain = Url::parse("https://example.com/");
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->port().has_value());
    // port() is empty when the URL names none; effective_port() then falls back on the scheme's
    // default, 443 for https.
    EXPECT_EQ(plain->effective_port(), 443);
    EXPECT_EQ(plain->host_kind(), UrlHostKind::Domain);

    const auto mail = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(mail.has_value());
    // No slash follows the scheme, so what comes after the colon is kept as one opaque string: it
    // has no segments to split, no host and no default port.
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_FALSE(mail->has_host());
    EXPECT_TRUE(mail->path_segments().empty());
    EXPECT_EQ(mail->path(), "someone@example.com");
    EXPECT_FALSE(mail->effective_port().has_value());
}

TEST(UrlParser, ComparesOrigins) {
    const auto a = Url::parse("https://example.com/x");
    const auto b = Url::parse("https://EXAMPLE.com:443/y?z");
    const auto c = Url::parse("http://example.com/x");
    const auto d = Url::parse("file:///tmp/x");
    ASSERT_TRUE(a && b && c && d);
    // The host is lowercased and 443 is the https default, so both sides reduce to the same
    // scheme, host and port. Path and query play no part.
    EXPECT_TRUE(a->same_origin(*b));
    EXPECT_FALSE(a->same_origin(*c));
    EXPECT_FALSE(d->same_origin(*d));  // opaque origins never match a separate parse
}

TEST(UrlParser, FailsWhenTheBaseFails) {
    // The same relative input is used twice, so the base alone decides the outcome.
    EXPECT_FALSE(Url::parse("x", "not a url").has_value());
    EXPECT_TRUE(Url::parse("x", "https://example.com/").has_value());
}

// Each maximal ill-formed subpart of the UTF-8 input reads as one U+FFFD, as a browser decodes it.
TEST(UrlParser, ReadsMalformedUtf8AsReplacementCharacters) {
    // The bytes EF BF BD are U+FFFD in UTF-8, percent-encoded as they appear in an href.
    constexpr std::string_view kFffd = "%EF%BF%BD";
    struct Case {
        std::string_view input;
        std::string expected;
    };
    // The number of replacements depends on how far a sequence was well formed. After E0 the byte
    // 80 is not allowed, so E0 80 80 gives three; F0 9F 98 is a proper start cut short and gives
    // one. C3 does not swallow the "(" after it. The first input is split into two literals
    // because "b" is a hex digit and would otherwise join the \xFF escape.
    for (const auto& [input, expected] : {
             Case{"http://example.com/a\xFF"
                  "b",
                  "http://example.com/a" + std::string(kFffd) + "b"},
             Case{"http://example.com/?\xC3(", "http://example.com/?" + std::string(kFffd) + "("},
             Case{"http://example.com/#\xE0\x80\x80",
                  "http://example.com/#" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
             Case{"http://example.com/\xED\xA0\x80",
                  "http://example.com/" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
             Case{"http://example.com/\xF0\x9F\x98", "http://example.com/" + std::string(kFffd)},
             Case{"http://example.com/\xF0\x9F\x98\x80", "http://example.com/%F0%9F%98%80"},
             Case{"foo:\xC0\xAF", "foo:" + std::string(kFffd) + std::string(kFffd)},
         }) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value()) << expected;
        EXPECT_EQ(url->href(), expected);
    }
    // In a host the replacement character is no valid domain code point.
    EXPECT_EQ(Url::parse("http://exa\xFFmple.com/").error(), UrlError::InvalidHost);
    // Percent-escapes in a host are decoded before it is checked, so %FF is refused just as the
    // raw byte is.
    EXPECT_EQ(Url::parse("http://exa%FFmple.com/").error(), UrlError::InvalidHost);
}

// Called on its own, domain to ASCII refuses what the host parser refuses. The host text goes to the converter
// with its length, so a NUL cannot end it early and hide what follows from the checks.
TEST(UrlParser, ConvertsDomainsToAsciiAsTheHostParserDoes) {
    using namespace std::string_literals;
    struct Case {
        // The rows with a NUL inside need the s suffix: a plain literal converted to std::string
        // would end at the NUL and drop the very part under test.
        std::string domain;
        std::optional<std::string> ascii;
    };
    for (const auto& [domain, ascii] : {
             Case{"Example.COM", "example.com"},
             Case{"B\u00fccher.de", "xn--bcher-kva.de"},
             Case{"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
             Case{"fa\u00df.de", "xn--fa-hia.de"},  // nontransitional: the sharp s stays
             Case{"\u2603", "xn--n3h"},
             Case{"\u2665.net", "xn--g6h.net"},
             Case{"-b\u00fccher-.com", "xn---bcher--o2a.com"},
             Case{"b\u00fc--cher.com", "xn--b--cher-n2a.com"},
             Case{std::string(70, 'a') + ".\u00fc", std::string(70, 'a') + ".xn--tda"},
             Case{"a..\u00fc.", "a..xn--tda."},
             Case{"b\u00fccher\u3002de", "xn--bcher-kva.de"},
             Case{"b\u00fccher\uff0ede", "xn--bcher-kva.de"},
             Case{"b\u00fccher\uff61de", "xn--bcher-kva.de"},
             Case{"1\u30022\u30023\u30024", "1.2.3.4"},
             Case{"example.com\0\u00e4"s, std::nullopt},
             Case{"b\u00fccher.de\0.attacker.example"s, std::nullopt},
             Case{"\0\u00e4"s, std::nullopt},
             Case{"exa\0mple.com"s, std::nullopt},
             Case{"ex ample.com", std::nullopt},
             Case{"\u00e4 b", std::nullopt},
             Case{"\u00e4%41", std::nullopt},
             Case{"\u00e4\uff05", std::nullopt},  // full-width percent sign maps to "%"
             Case{"\u00e4/b", std::nullopt},
             Case{"\u00e4\x7f", std::nullopt},
             Case{"a@b", std::nullopt},
             Case{"", std::nullopt},
             Case{"\u00ad", std::nullopt},  // maps to nothing
             Case{"xn--a.com", std::nullopt},
             Case{"xn--zz-.com", std::nullopt},
             Case{"\u0300x.com", std::nullopt},
             Case{"\u0661.com", std::nullopt},
             Case{"exa\xffmple.com", std::nullopt},
         }) {
        EXPECT_EQ(domain_to_ascii(domain), ascii) << domain;
    }
}

TEST(UrlParser, RefusesANulInAnInternationalisedHost) {
    // Here the NUL arrives as %00 and appears only once the host is decoded. If the text ended
    // there, the first input would read as plain example.com and parse.
    for (const auto* input : {"https://example.com%00\u00e4/", "https://b\u00fccher.de%00.attacker.example/",
                              "http://1%00.\u00e4/", "http://\u00e4%00/"}) {
        const auto url = Url::parse(input);
        EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
        // EXPECT_FALSE does not leave the loop body, so the error is read only when there is one.
        if (!url) {
            EXPECT_EQ(url.error(), UrlError::InvalidHost) << input;
        }
    }
}

}  // namespace url_test
}  // namespace quillpost::contracts
