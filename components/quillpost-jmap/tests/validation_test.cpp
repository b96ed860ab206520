/*
 * Checks the JMAP helpers that validate input, read members of server answers, build and parse
 * URLs, and turn server method errors into provider errors. Each test hands literal values to the
 * helpers and compares the results, so no server, store or shared state is involved and the tests
 * can run in any order. Refusals are compared as whole errors built from the shared texts, which
 * pins both the kind of error and its wording. JSON inputs pass through one small parsing helper,
 * while the other tests call the helpers directly.
 */
#include "validation.hpp"

#include <gtest/gtest.h>

#include "method_errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace validation_test {

using contracts::JsonValue;
using contracts::ProviderError;

// Uses EXPECT because ASSERT returns without a value and so compiles only in void functions. Text
// that does not parse marks the test as failed, yet the caller goes on with a default JsonValue.
JsonValue parse(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

TEST(JmapValidation, FolderNames) {
    // The length limit is inclusive: 255 characters pass here and 256 are refused below.
    EXPECT_TRUE(validate_folder_name(std::string(255, 'n')));
    // Blanks around a name do not make it invalid, but a name made only of blanks is refused
    // below. Only acceptance is checked, not whether the blanks are kept.
    EXPECT_TRUE(validate_folder_name(" Work "));
    EXPECT_TRUE(validate_folder_name("Caf\xC3\xA9"));
    for (std::string bad :
         {std::string(256, 'n'), std::string(), std::string("   "), std::string("a\nb"), std::string("\xE2\x80\x83")}) {
        auto result = validate_folder_name(bad);
        // ASSERT leaves the test at the first name that is wrongly accepted, so error() is read
        // only from a refused result.
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error(), contracts::protocol_error(texts::kInvalidFolderName));
    }
}

TEST(JmapValidation, RolesMapByExactText) {
    using contracts::FolderRole;
    EXPECT_EQ(folder_role_from_jmap("inbox"), FolderRole::Inbox);
    EXPECT_EQ(folder_role_from_jmap("all"), FolderRole::All);
    EXPECT_EQ(folder_role_from_jmap("archive"), FolderRole::Archive);
    // Matching is case-sensitive, so "Inbox" gets no role although "inbox" does. Unknown, empty
    // and absent roles all give nullopt rather than an error.
    for (std::string_view other : {"Inbox", "flagged", "important", "subscribed", ""}) {
        EXPECT_EQ(folder_role_from_jmap(other), std::nullopt) << other;
    }
    EXPECT_EQ(folder_role_from_jmap(std::nullopt), std::nullopt);
}

TEST(JmapValidation, KeywordsAreNormalisedAndSystemKeywordsFollowTheFlags) {
    EXPECT_EQ(normalize_mail_keyword("$Seen"), "$seen");
    for (std::string bad : {std::string("a b"), std::string("a]"), std::string(256, 'k'), std::string(),
                            std::string("caf\xC3\xA9"), std::string("{x"), std::string("%")}) {
        auto result = normalize_mail_keyword(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error(), contracts::protocol_error(texts::kInvalidKeyword));
    }
    EXPECT_TRUE(normalize_mail_keyword(std::string(255, 'k')));

    contracts::Flags flags;
    // The flags decide on system keywords, not the list: "$Flagged" is dropped because
    // flags.flagged is not set, while "Custom" is kept in lower case.
    auto unflagged = jmap_keywords_object({"$Flagged", "Custom"}, flags);
    ASSERT_TRUE(unflagged);
    EXPECT_EQ(contracts::json::write_json(*unflagged), R"({"custom":true})");
    flags.flagged = true;
    flags.deleted = true;
    // Here the keyword and the flag both ask for "$flagged", and it appears once. "$qp_deleted"
    // comes from flags.deleted alone. The comparison is on the written text, so it also fixes the
    // order of the members.
    auto flagged = jmap_keywords_object({"$Flagged"}, flags);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(contracts::json::write_json(*flagged), R"({"$flagged":true,"$qp_deleted":true})");
    // One invalid keyword fails the whole object; it is not skipped.
    EXPECT_FALSE(jmap_keywords_object({"bad keyword"}, flags));
}

TEST(JmapValidation, AnswerMembers) {
    const JsonValue value = parse(R"({"s":"x","n":1,"ids":["a","b"],"mixed":["a",1],"null":null})");
    EXPECT_EQ(json_string_field(value, "s"), "x");
    // A member of the wrong type gets the missing-field error, not one of its own.
    EXPECT_EQ(json_string_field(value, "n").error(), contracts::protocol_error(texts::kResultFieldMissing));
    // Despite its name, the function reads a member that is an array of strings.
    EXPECT_EQ(json_object_field(value, "ids"), (std::vector<std::string>{"a", "b"}));
    // Only an absent member counts as a missing list. One that is present but null, or that holds
    // a single non-string such as the 1 in "mixed", is malformed.
    EXPECT_EQ(json_object_field(value, "gone").error(), contracts::protocol_error(texts::kIdListMissing));
    EXPECT_EQ(json_object_field(value, "mixed").error(), contracts::protocol_error(texts::kMalformedIdList));
    EXPECT_EQ(json_object_field(value, "null").error(), contracts::protocol_error(texts::kMalformedIdList));
    EXPECT_EQ(collect_result_ids(*parse(R"([{"id":"a"},{"id":"b"}])").if_array()),
              (std::vector<std::string>{"a", "b"}));
    // An entry that is not an object with an id fails the whole collection, so no partial list is
    // returned.
    EXPECT_FALSE(collect_result_ids(*parse(R"([{"id":"a"},"b"])").if_array()));
}

TEST(JmapValidation, PositiveLimits) {
    const JsonValue value =
        parse(R"({"one":1,"max":18446744073709551615,"zero":0,"neg":-1,"frac":1.5,"text":"5","float":1.0})");
    EXPECT_EQ(json_positive_limit(value, "one"), 1u);
    // The largest unsigned 64-bit value must come back exactly; reading it through a double would
    // round it.
    EXPECT_EQ(json_positive_limit(value, "max"), 18446744073709551615u);
    // The kind of number matters as well as its value: 1.0 is refused though it equals 1, and the
    // text "5" is not converted. An absent limit gets the same error and no default.
    for (std::string_view bad : {"zero", "neg", "frac", "text", "float", "gone"}) {
        auto result = json_positive_limit(value, bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error(), contracts::protocol_error(texts::kInvalidLimits));
    }
}

TEST(JmapValidation, JsonPointerTokens) {
    // The tilde has to be escaped before the slash. In the other order "a/b" would first become
    // "a~1b" and then "a~01b", which no longer reads back as a slash.
    EXPECT_EQ(json_pointer_escape("a/b~c"), "a~1b~0c");
    EXPECT_EQ(json_pointer_escape("~1"), "~01");
}

TEST(JmapValidation, UrlTemplates) {
    auto download = expand_jmap_url_template(
        "https://jmap.example.test/d/{accountId}/{blobId}/{name}?type={type}",
        {{"accountId", "A"}, {"blobId", "B 1"}, {"name", "message.eml"}, {"type", "message/rfc822"}});
    ASSERT_TRUE(download);
    // Values are encoded alike in path and query: the space becomes %20, the slash in the type
    // %2F, and even the dot of the file name %2E.
    EXPECT_EQ(download->href(), "https://jmap.example.test/d/A/B%201/message%2Eeml?type=message%2Frfc822");
    // A placeholder may occur more than once, and a value that no placeholder uses is ignored.
    auto repeated = expand_jmap_url_template("https://h.test/{a}/{a}", {{"a", "x"}, {"unused", "y"}});
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->href(), "https://h.test/x/x");
    // Holds a template and the text its refusal must carry. The template is an owned string
    // because one of them is assembled at run time.
    struct Bad {
        std::string url_template;
        std::string_view text;
    };
    for (const auto& bad : std::vector<Bad>{
             {"https://h.test/{a", texts::kInvalidTemplate},
             {"https://h.test/a}", texts::kInvalidTemplate},
             {"https://h.test/{b}", texts::kUnknownTemplateParameter},
             {"http://h.test/{a}", texts::kEndpointNotHttps},
             {"https://h.test/" + std::string(8192, 'x'), texts::kTemplateTooLong},
         }) {
        auto result = expand_jmap_url_template(bad.url_template, {{"a", "x"}});
        ASSERT_FALSE(result) << bad.url_template;
        EXPECT_EQ(result.error(), contracts::protocol_error(quillpost::contracts::UserText::verbatim(bad.text))) << bad.url_template;
    }
    // A value cannot smuggle a brace or a path: it is percent-encoded.
    auto smuggled = expand_jmap_url_template("https://h.test/{a}", {{"a", "}/../@evil.test"}});
    ASSERT_TRUE(smuggled);
    EXPECT_EQ(smuggled->host(), "h.test");
}

TEST(JmapValidation, HttpsEndpoints) {
    // The host is put in lower case, while port, path and query stay as given.
    auto good = parse_https_endpoint("https://Jmap.Example.TEST:8443/api/?q=1");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->href(), "https://jmap.example.test:8443/api/?q=1");
    // An https address with user information or a fragment is refused with the same error as
    // another scheme. Text that is no URL at all gets a different one, as checked below.
    for (std::string_view refused : {"https://user@h.test/", "https://user:pw@h.test/", "https://h.test/#frag",
                                     "http://h.test/", "wss://h.test/"}) {
        auto result = parse_https_endpoint(refused);
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error(), contracts::protocol_error(texts::kEndpointNotHttps)) << refused;
    }
    EXPECT_EQ(parse_https_endpoint("not a url").error(), contracts::protocol_error(texts::kInvalidEndpoint));
    EXPECT_EQ(parse_https_endpoint("https://exa mple.test/").error(),
              contracts::protocol_error(texts::kInvalidEndpoint));
}

TEST(JmapValidation, DiscoveredAccountSettings) {
    auto settings = jmap_account_settings("me@example.test", {{"jmap_session_url", "https://h.test/jmap"}});
    EXPECT_EQ(settings.kind, contracts::AccountKind::Ruzuvir);
    EXPECT_EQ(settings.email, "me@example.test");
    // With no name to go by, the address also serves as the display name.
    EXPECT_EQ(settings.display_name, "me@example.test");
    EXPECT_EQ(settings.colour, "#0865b9");
    EXPECT_EQ(settings.sync_window, contracts::SyncWindow(contracts::SyncWindowAll{}));
    EXPECT_EQ(settings.endpoints.at("jmap_session_url"), "https://h.test/jmap");
}

TEST(JmapMethodErrors, TypesMapToProviderErrors) {
    using contracts::AuthReason;
    struct Case {
        std::string type;
        ProviderError expected;
    };
    // Expected sentences are spelled out here instead of taken from the shared texts, so a change
    // of wording shows up as a failure. Types outside the known groups end in the general
    // rejection, as does "TooLarge", since case counts.
    const std::vector<Case> cases{
        {"notFound", ProviderError::NotFound{}},
        {"blobNotFound", ProviderError::NotFound{}},
        {"accountNotFound", ProviderError::NotFound{}},
        {"tooLarge", ProviderError::TooLarge{104857600}},
        {"forbidden", ProviderError::Auth{AuthReason::PermissionDenied}},
        {"accountReadOnly", ProviderError::Auth{AuthReason::PermissionDenied}},
        {"forbiddenToSend", ProviderError::SenderForbidden{}},
        {"overQuota", contracts::protocol_error("Account storage quota is exceeded")},
        {"serverFail", ProviderError::Network{"Mail server could not complete the operation"}},
        {"serverUnavailable", ProviderError::Network{"Mail server could not complete the operation"}},
        {"stateMismatch", ProviderError::Conflict{}},
        {"alreadyExists", ProviderError::Conflict{}},
        {"tooManyChanges", ProviderError::Conflict{}},
        {"cannotCalculateChanges", ProviderError::Conflict{}},
        {"unknownMethod", ProviderError::Unsupported{"JMAP server method"}},
        {"unknownCapability", ProviderError::Unsupported{"JMAP server method"}},
        {"accountNotSupportedByMethod", ProviderError::Unsupported{"JMAP server method"}},
        {"requestTooLarge", contracts::protocol_error("JMAP server rejected the operation")},
        {"invalidArguments", contracts::protocol_error("JMAP server rejected the operation")},
        {"TooLarge", contracts::protocol_error("JMAP server rejected the operation")},
    };
    for (const auto& c : cases) {
        // The arguments carry a description that no expected error contains, so the server's own
        // wording must not reach the result. They carry no size either, so the limit in TooLarge
        // does not come from the answer.
        JsonValue::Object arguments{{"type", JsonValue(c.type)}, {"description", JsonValue("ignored")}};
        EXPECT_EQ(jmap_method_error(JsonValue(arguments)), c.expected) << c.type;
    }
    // Malformed arguments still give an ordinary error. A type that is not text, or a bare string
    // in place of the object, falls back to the general rejection, even when that string is a
    // known type.
    EXPECT_EQ(jmap_method_error(parse(R"({"type":1})")), contracts::protocol_error(texts::kServerRejectedOperation));
    EXPECT_EQ(jmap_method_error(parse(R"("notFound")")), contracts::protocol_error(texts::kServerRejectedOperation));
}

}  // namespace validation_test
}  // namespace quillpost::jmap
