#include "quillpost/contracts/support/external_link.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {
namespace external_link_test {

TEST(CheckExternalLink, OpensWebLinksAndMailAddresses) {
    for (const char* link :
         {"https://example.com/a?b#c", "HTTP://Example.COM", "http://[::1]:8080/", "mailto:someone@example.com",
          "MAILTO:someone@example.com?subject=Hi", "https://bücher.example/", "http://:@example.com/"}) {
        const auto url = check_external_link(link);
        EXPECT_TRUE(url.has_value()) << link;
    }
    const auto url = check_external_link("HTTPS://Example.com/x");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://example.com/x");
}

// A mailto link is handed over with its recipients, subject and body only, not as the URL standard writes it out
// whole: mail programs that honour an "attach" field (or another header) would attach a local file, or set a
// header, that the link in a message names. The fields a mail link needs pass unchanged.
TEST(CheckExternalLink, HandsTheMailHandlerOnlyRecipientsSubjectAndBody) {
    struct Case {
        const char* link;
        const char* passed;
    };
    const Case cases[] = {
        {"mailto:a@example.com?subject=Hi&body=Text", "mailto:a@example.com?subject=Hi&body=Text"},
        {"mailto:a@example.com?attach=/etc/passwd&subject=Hi", "mailto:a@example.com?subject=Hi"},
        {"mailto:a@example.com?Attachment=%2Fhome%2Fx&CC=b@example.com", "mailto:a@example.com?CC=b@example.com"},
        {"mailto:a@example.com?%61ttach=x&To=c@example.com&bcc=d@example.com", "mailto:a@example.com?To=c@example.com&bcc=d@example.com"},
        {"mailto:a@example.com?x-header=1&in-reply-to=%3Cid%3E", "mailto:a@example.com"},
        {"mailto:a@example.com?&&subject=x&", "mailto:a@example.com?subject=x"},
        {"mailto:a@example.com", "mailto:a@example.com"},
    };
    for (const auto& c : cases) {
        const auto url = check_external_link(c.link);
        ASSERT_TRUE(url.has_value()) << c.link;
        EXPECT_EQ(url->href(), c.passed) << c.link;
    }
    // Web links keep their query whole.
    EXPECT_EQ(check_external_link("https://example.com/?attach=x")->href(), "https://example.com/?attach=x");
}

TEST(CheckExternalLink, RefusesMalformedTextAsInvalid) {
    for (const char* link :
         {"", "word", "https://example.com/ ", " https://example.com/", "https://example.com/\n",
          "https://exa\tmple.com/", "https://example.com/\xC2\x85", "https://example.com/\xC2\xA0x",
          "https://example.com/\xE2\x80\x8A", "https://example.com/\xE3\x80\x80", "https://example.com/\xE2\x80\xA8",
          "https://example.com/\x7F", "https://example.com/\xC2\x9F", "https://example.com/\xFF", "http://exa mple.com",
          "https://", "//example.com/x", "http://[::1/"}) {
        const auto url = check_external_link(link);
        ASSERT_FALSE(url.has_value()) << link;
        EXPECT_EQ(url.error(), (CoreError{"Protocol", kInvalidExternalLink, false})) << link;
    }
}

TEST(CheckExternalLink, RefusesOtherSchemesAndCredentials) {
    for (const char* link :
         {"file:///etc/passwd", "javascript:alert(1)", "JavaScript:alert(1)", "data:text/html,x", "ftp://example.com/",
          "mailto:", "mailto:?subject=x", "mailto:#x", "https://user@example.com/", "https://:secret@example.com/",
          "https://user:secret@example.com/", "foo://example.com/", "blob:https://example.com/x"}) {
        const auto url = check_external_link(link);
        ASSERT_FALSE(url.has_value()) << link;
        EXPECT_EQ(url.error(), (CoreError{"Protocol", kExternalLinkNotAllowed, false})) << link;
    }
}

}  // namespace external_link_test
}  // namespace quillpost::contracts
