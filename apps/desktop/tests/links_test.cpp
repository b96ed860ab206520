/*
 * Checks, row by row, the string functions that decide what an address may do in the desktop
 * program. One group takes a window's label and a URL and decides whether the navigation stays,
 * goes outside or is refused; a stricter one decides which pages may call the bridge. Another
 * turns links from outside into routes or recognises a redirect by its scheme. The last builds
 * window labels and page addresses, whose form the first group then has to accept. The functions
 * are called directly, without a window or a shared fixture, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "links.hpp"
#include "windows.hpp"

namespace quillpost::desktop {
namespace {

TEST(MessageLinks, NavigationOfEveryWindow) {
    struct Case {
        std::string_view label;
        std::string_view url;
        Navigation expected;
    };
    // In these rows an address under the page's own scheme is either allowed or refused, never
    // opened outside: a port or another host turns Allow into Refuse. The http and https rows go
    // outside whatever their host, port or user part.
    const Case cases[] = {
        {"main", "quillpost-page://localhost/index.html?view=message&id=4", Navigation::Allow},
        {"main", "quillpost-page://localhost/assets/x.js", Navigation::Allow},
        // The page is served only under its own scheme: http(s) on the same host name is a local web server.
        {"main", "https://localhost/index.html", Navigation::OpenOutside},
        {"main", "http://localhost/", Navigation::OpenOutside},
        {"main", "https://localhost:8443/", Navigation::OpenOutside},  // another port is outside
        {"main", "quillpost-page://localhost:8443/", Navigation::Refuse},
        {"main", "quillpost-page://elsewhere/index.html", Navigation::Refuse},
        {"main", "https://user@localhost/", Navigation::OpenOutside},  // credentials: never the origin
        {"main", "https://example.org/page", Navigation::OpenOutside},
        {"message-42", "mailto:someone@example.org", Navigation::OpenOutside},
        {"message-42", "ftp://example.org/file", Navigation::Refuse},
        {"message-42", "javascript:alert(1)", Navigation::Refuse},
        {"message-42", "about:blank", Navigation::Allow},
        {"message-42", "about:srcdoc", Navigation::Allow},
        {"message-42", "about:config", Navigation::Refuse},
        {"main", "not a url", Navigation::Refuse},
        // Every window is guarded, not only the main and message windows.
        {"message-042", "https://example.org/", Navigation::OpenOutside},
        {"settings", "https://example.org/", Navigation::OpenOutside},
        {"accounts", "http://127.0.0.1:8080/", Navigation::OpenOutside},
        {"compose-1b4e28ba", "ftp://example.org/", Navigation::Refuse},
        {"compose-1b4e28ba", "quillpost-page://localhost/index.html?view=compose", Navigation::Allow},
        {"settings", "data:text/html,<script>1</script>", Navigation::Refuse},
        {"settings", "file:///etc/passwd", Navigation::Refuse},
    };
    for (const auto& c : cases) {
        // The label and the URL are printed with a failure because the loop has one assertion for
        // the whole table; EXPECT lets the remaining rows run after one fails.
        EXPECT_EQ(guard_message_navigation(c.label, c.url), c.expected) << c.label << " " << c.url;
    }
}

TEST(MessageLinks, OnlyTheProgramsOwnPageCallsTheBridge) {
    for (std::string_view url : {"quillpost-page://localhost/index.html", "quillpost-page://localhost/index.html?view=settings"}) {
        EXPECT_TRUE(accepts_bridge_calls_from(url)) << url;
    }
    // This is narrower than the navigation guard: about:blank and about:srcdoc may be loaded in a
    // window but may not call the bridge. Under the page's own scheme a port, another host or a
    // user part is each enough to be turned down.
    for (std::string_view url : {"https://localhost/index.html", "http://localhost/", "https://example.org/",
                                 "quillpost-page://localhost:8443/index.html", "quillpost-page://elsewhere/",
                                 "quillpost-page://user@localhost/", "about:blank", "about:srcdoc", "", "data:,x"}) {
        EXPECT_FALSE(accepts_bridge_calls_from(url)) << url;
    }
}

TEST(MessageLinks, ErrorEventCannotBreakOutOfTheScript) {
    // The detail object is written as JSON, so a double quote inside either text comes out escaped
    // and cannot end its string. The apostrophe needs no escape, as the strings stand in double
    // quotes. The URL is the first argument but the second member of the object.
    const auto script = message_link_error_script("https://example.org/\"'</script>\u2028", "Could not \"open\"");
    EXPECT_EQ(script,
              "window.dispatchEvent(new CustomEvent('quillpost:message-link-error',{detail:{\"message\":\"Could not "
              "\\\"open\\\"\",\"url\":\"https://example.org/\\\"'</script>\u2028\"}}));");
}

TEST(DeepLinks, RouteLinks) {
    struct Case {
        std::string_view link;
        std::optional<Route> expected;
    };
    // An id is plain decimal without a leading zero and must fit a signed 64-bit number:
    // 9223372036854775807 is the largest, and one more gives no route instead of wrapping round.
    // The kind is matched with its case, and a further path part or a trailing space spoils the
    // link.
    const Case cases[] = {
        {"quillpost://message/42", Route{Route::Kind::Message, contracts::LocalId(42)}},
        {"quillpost://event/7", Route{Route::Kind::Event, contracts::LocalId(7)}},
        {"quillpost://message/9223372036854775807",
         Route{Route::Kind::Message, contracts::LocalId(9223372036854775807)}},
        {"quillpost://message/9223372036854775808", std::nullopt},
        {"quillpost://message/", std::nullopt},
        {"quillpost://message/012", std::nullopt},
        {"quillpost://message/4/2", std::nullopt},
        {"quillpost://Message/42", std::nullopt},
        {"quillpost://contact/42", std::nullopt},
        {"quillpost://message", std::nullopt},
        {"quillpost://", std::nullopt},
        {"https://message/42", std::nullopt},
        {"quillpost://message/42 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_route_link(c.link), c.expected) << c.link;
}

TEST(DeepLinks, DriveRedirectsAreKnownByTheirScheme) {
    constexpr std::string_view scheme = "com.quillpost.desktop";
    // The scheme is compared without regard to case, and at least one character must follow the
    // colon: "x" is enough, while the bare scheme with its colon is refused below.
    for (std::string_view link : {"com.quillpost.desktop:/oauth?code=a&state=b", "COM.Quillpost.Desktop:/oauth",
                                  "com.quillpost.desktop:x"})
        EXPECT_TRUE(is_drive_redirect_link(link, scheme)) << link;
    for (std::string_view link : {"com.quillpost.desktop", "com.quillpost.desktop:", "com.quillpost.desktopx:/oauth",
                                  "com.quillpost.deskto:/oauth", "quillpost://message/42", "https://drive/oauth",
                                  " com.quillpost.desktop:/oauth"})
        EXPECT_FALSE(is_drive_redirect_link(link, scheme)) << link;
    EXPECT_FALSE(is_drive_redirect_link("x:/oauth", ""));
}

TEST(Windows, LabelsAndAddresses) {
    // The nineteen-digit number still fits a signed 64-bit id; the twenty-digit one is above
    // 9223372036854775807 and is refused.
    EXPECT_TRUE(is_message_window_label("message-1"));
    EXPECT_TRUE(is_message_window_label("message-1234567890123456789"));
    EXPECT_FALSE(is_message_window_label("message-12345678901234567890"));
    EXPECT_FALSE(is_message_window_label("message-0"));
    EXPECT_FALSE(is_message_window_label("message-"));
    EXPECT_FALSE(is_message_window_label("message-1a"));
    // An unknown theme does not refuse the window: "blue" becomes "system" in the address. A
    // malformed id does refuse it, as "01" shows.
    auto message = message_window_spec("42", "blue");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->label, "message-42");
    EXPECT_EQ(message->address, "index.html?view=message&id=42&theme=system");
    EXPECT_FALSE(message_window_spec("01", "dark"));
    // The folder of the list it was opened from goes with it when it is one the page shows; anything else is left out.
    struct Folder {
        const char* given;
        const char* address;
    };
    // A folder that is not accepted drops its parameter but still yields a window. Colons are
    // percent-encoded, so "unified:inbox" becomes "unified%3Ainbox", and "7&view=settings" cannot
    // add a second view to the address.
    const Folder folders[] = {
        {"7", "index.html?view=message&id=42&theme=dark&folder=7"},
        {"unified:inbox", "index.html?view=message&id=42&theme=dark&folder=unified%3Ainbox"},
        {"unified:trash:3", "index.html?view=message&id=42&theme=dark&folder=unified%3Atrash%3A3"},
        {"unified:junk", "index.html?view=message&id=42&theme=dark"},
        {"unified:inbox:", "index.html?view=message&id=42&theme=dark"},
        {"7&view=settings", "index.html?view=message&id=42&theme=dark"},
        {"", "index.html?view=message&id=42&theme=dark"},
    };
    for (const auto& [given, address] : folders)
        EXPECT_EQ(message_window_spec("42", "dark", given)->address, address) << given;
    // The account is encoded in the address alone (space as %20, ampersand as %26); the account
    // field keeps the text as given.
    EXPECT_EQ(accounts_window_spec("a b&c").address, "index.html?view=accounts&account=a%20b%26c");
    EXPECT_EQ(accounts_window_spec("a b&c").account, "a b&c");
    EXPECT_EQ(accounts_window_spec(std::nullopt).account, std::nullopt);
    EXPECT_EQ(page_url(settings_window_spec().address), "quillpost-page://localhost/index.html?view=settings");
}

}  // namespace
}  // namespace quillpost::desktop
