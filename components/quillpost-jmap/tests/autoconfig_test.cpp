/*
 * Checks the two steps that lead from an e-mail address to account settings: taking a normalised
 * domain out of the address, and turning an autoconfig JSON document into endpoints and sign-in
 * methods. The refusals are tables of an input and the exact error it must give, since the error
 * text tells one kind of refusal from another. Documents go through the local parse helper first,
 * so what is tested is the reading of valid JSON, not the JSON parser.
 */
#include "autoconfig.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace autoconfig_test {

using contracts::JsonValue;

TEST(JmapEmailDomain, NormalisedDomains) {
    EXPECT_EQ(check_email_domain("me@EXAMPLE.Test"), "example.test");
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // c of "cher" is one. The u-umlaut is two UTF-8 bytes, and the domain comes back in its ASCII
    // (Punycode) form.
    EXPECT_EQ(check_email_domain("me@b\xC3\xBC"
                                 "cher.example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(check_email_domain("a@b@example.test").error(), contracts::protocol_error(contracts::kEnterValidEmail));
    EXPECT_EQ(check_email_domain("me@192.168.0.1"), "192.168.0.1");
    // The suffix "@example.test" is 13 characters, so 307 letters before it make an address of
    // exactly 320, the longest accepted. The refused table has 308 letters, 321 in all.
    std::string longest = std::string(320 - 13, 'l') + "@example.test";
    EXPECT_TRUE(check_email_domain(longest));
}

TEST(JmapEmailDomain, RefusedAddresses) {
    struct Case {
        std::string address;
        std::string_view text;
    };
    // Faults in the address as a whole, such as a missing part, white space (the bytes E2 80 83
    // are an em space), excess length, a port or a path, give the general text. An address of
    // sound shape whose host name breaks the label rules, as with a trailing dot, a leading
    // hyphen, an underscore or an empty label, gives the domain text.
    const std::vector<Case> cases{
        {"@example.test", contracts::kEnterValidEmail},
        {"me@", contracts::kEnterValidEmail},
        {"me", contracts::kEnterValidEmail},
        {"m e@example.test", contracts::kEnterValidEmail},
        {"me\t@example.test", contracts::kEnterValidEmail},
        {"me@exa\xE2\x80\x83mple.test", contracts::kEnterValidEmail},
        {std::string(320 - 12, 'l') + "@example.test", contracts::kEnterValidEmail},
        {"me@example.test:443", contracts::kEnterValidEmail},
        {"me@example.test/path", contracts::kEnterValidEmail},
        {"me@example.test.", texts::kInvalidEmailDomain},
        {"me@-example.test", texts::kInvalidEmailDomain},
        {"me@exa_mple.test", texts::kInvalidEmailDomain},
        {"me@a..test", texts::kInvalidEmailDomain},
    };
    for (const auto& c : cases) {
        auto domain = check_email_domain(c.address);
        ASSERT_FALSE(domain) << c.address;
        EXPECT_EQ(domain.error(), contracts::protocol_error(quillpost::contracts::UserText::verbatim(c.text))) << c.address;
    }
}

// The result is dereferenced without a check, so callers must pass well-formed JSON.
JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

TEST(JmapAutoconfig, DocumentBecomesSettings) {
    auto config = parse_autoconfig(parse(R"({
        "provider": "ruzuvir", "jmap_session_url": "https://JMAP.example.test", "auth": ["password", "oauth"],
        "meet_api": "https://meet.example.test/api", "drive": "https://drive.example.test/files",
        "portal_url": null, "caldav_url": "https://dav.example.test/cal/", "extra": 1})"),
                                   "me@example.test");
    ASSERT_TRUE(config) << contracts::provider_error_message(config.error());
    EXPECT_EQ(config->auth, (std::vector<std::string>{"password", "oauth"}));
    EXPECT_EQ(config->settings.kind, contracts::AccountKind::Ruzuvir);
    EXPECT_EQ(config->settings.email, "me@example.test");
    // The whole map is compared, so a surplus key fails too. The host is lowercased and a bare
    // host gains its slash, "drive" is filed as drive_url, and the null portal_url and the unknown
    // "extra" leave no entry.
    EXPECT_EQ(config->settings.endpoints, (std::map<std::string, std::string>{
                                              {"jmap_session_url", "https://jmap.example.test/"},
                                              {"meet_api", "https://meet.example.test/api"},
                                              {"drive_url", "https://drive.example.test/files"},
                                              {"caldav_url", "https://dav.example.test/cal/"},
                                          }));
}

TEST(JmapAutoconfig, RefusedDocuments) {
    struct Case {
        std::string document;
        contracts::ProviderError expected;
    };
    const auto invalid = contracts::protocol_error(texts::kInvalidAutoconfig);
    const auto unsupported = contracts::protocol_error(texts::kUnsupportedAutoconfig);
    // A field that is missing or of the wrong type makes the document invalid. A well-formed one
    // with no usable provider or sign-in method is unsupported; both names are matched with case,
    // so "Ruzuvir" and "Password" fail. A user name in a URL is refused with the same text as
    // plain http.
    const std::vector<Case> cases{
        {R"({"provider":"ruzuvir","auth":["password"]})", invalid},
        {R"({"provider":"ruzuvir","jmap_session_url":1,"auth":["password"]})", invalid},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":"password"})", invalid},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":["password"],"drive":3})", invalid},
        {R"(["ruzuvir"])", invalid},
        {R"({"provider":"Ruzuvir","jmap_session_url":"https://h.test","auth":["password"]})", unsupported},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":[]})", unsupported},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":["Password"]})", unsupported},
        {R"({"provider":"ruzuvir","jmap_session_url":"http://h.test","auth":["oauth"]})",
         contracts::protocol_error(texts::kEndpointNotHttps)},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":["oauth"],"drive":"https://d.test/?"})",
         contracts::protocol_error(texts::kInvalidEndpoint)},
        {R"({"provider":"ruzuvir","jmap_session_url":"https://h.test","auth":["oauth"],"carddav_url":"https://u@d.test/"})",
         contracts::protocol_error(texts::kEndpointNotHttps)},
    };
    for (const auto& c : cases) {
        auto config = parse_autoconfig(parse(c.document), "me@example.test");
        ASSERT_FALSE(config) << c.document;
        EXPECT_EQ(config.error(), c.expected) << c.document;
    }
}

}  // namespace autoconfig_test
}  // namespace quillpost::jmap
