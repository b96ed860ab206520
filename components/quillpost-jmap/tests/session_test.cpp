/*
 * Checks how a JMAP session document turns into a JmapSession or a ProviderError, using edited
 * copies of one sample document. The helpers build on one another: rfc_session parses the sample
 * anew, with and without change one member of it through set_member, and read passes the result to
 * parse_jmap_session with a fixed session URL and optional configured endpoints. The tests then
 * compare the session's fields, the URLs expanded from its templates, or the exact error value.
 * The one thing the tests share is the constant sample text, so an edit made in one test cannot
 * reach another.
 */
#include "quillpost/jmap/session.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace session_test {

using contracts::JsonValue;
using contracts::ProviderError;

// The session example of RFC 8620 section 2.1, on HTTPS, with the mail capability and its accounts.
constexpr std::string_view kRfcSession = R"({
  "capabilities": {
    "urn:ietf:params:jmap:core": {
      "maxSizeUpload": 50000000, "maxConcurrentUpload": 8, "maxSizeRequest": 10000000,
      "maxConcurrentRequest": 8, "maxCallsInRequest": 32, "maxObjectsInGet": 256, "maxObjectsInSet": 128,
      "collationAlgorithms": ["i;ascii-numeric", "i;ascii-casemap", "i;unicode-casemap"]
    },
    "urn:ietf:params:jmap:mail": {},
    "urn:ietf:params:jmap:contacts": {},
    "https://example.com/apis/foobar": {"maxFoosFinangled": 42}
  },
  "accounts": {
    "A13824": {
      "name": "john@example.com", "isPersonal": true, "isReadOnly": false,
      "accountCapabilities": {"urn:ietf:params:jmap:mail": {}, "urn:ietf:params:jmap:contacts": {}}
    },
    "A97813": {
      "name": "jane@example.com", "isPersonal": false, "isReadOnly": true,
      "accountCapabilities": {"urn:ietf:params:jmap:mail": {}}
    }
  },
  "primaryAccounts": {"urn:ietf:params:jmap:mail": "A13824", "urn:ietf:params:jmap:contacts": "A13824"},
  "username": "john@example.com",
  "apiUrl": "https://jmap.example.com/api/",
  "downloadUrl": "https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}",
  "uploadUrl": "https://jmap.example.com/upload/{accountId}/",
  "eventSourceUrl": "https://jmap.example.com/eventsource/?types={types}&closeafter={closeafter}&ping={ping}",
  "state": "75128aab4b1b"
})";

// Text that is not JSON records a non-fatal failure and yields a default JsonValue, so the test
// runs on without dereferencing an empty result. Later failures in the same test may then just
// follow from this one.
JsonValue parse(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

// Parses anew on each call and returns by value, so a caller may edit its document freely.
JsonValue rfc_session() {
    return parse(kRfcSession);
}

// The parse result is dereferenced unchecked, so the text must be a valid URL. The default has the
// same scheme, host and port as the sample's endpoints, which is why the sample is accepted
// without any configured endpoints.
contracts::Url session_url(std::string_view text = "https://jmap.example.com/.well-known/jmap") {
    return *contracts::Url::parse(text);
}

// With the default empty map, the session URL is the sole source of a trusted origin; entries in
// the map add further ones.
contracts::ProviderResult<JmapSession> read(const JsonValue& document,
                                            std::map<std::string, std::string> endpoints = {}) {
    contracts::AccountSettings settings;
    settings.endpoints = std::move(endpoints);
    return parse_jmap_session(document, session_url(), settings);
}

// Sets the member at a "/"-separated path of objects (created as needed), or removes it for a null pointer.
void set_member(JsonValue& document, std::string_view path, const JsonValue* value) {
    JsonValue* current = &document;
    // One pass per path segment: "accounts/A97813/name" visits accounts, then A97813, then sets
    // name. A trailing slash leaves an empty last key, so "accounts/" addresses the member named
    // "". A key that itself holds a slash, such as the foobar capability's URL, cannot be reached
    // this way.
    while (true) {
        auto slash = path.find('/');
        // On the last segment find gives npos, and substr(0, npos) is the whole rest, so that
        // segment needs no branch of its own here.
        std::string key(path.substr(0, slash));
        // The pointer is dereferenced unchecked, so a path must not run through a string, number
        // or array.
        auto& object = *current->if_object();
        if (slash == std::string_view::npos) {
            if (value == nullptr) {
                // Erasing an absent key changes nothing. A misspelt path given to without
                // therefore leaves the sample intact, and a test expecting a refusal then fails
                // because the document is accepted.
                object.erase(key);
            } else {
                object.insert_or_assign(key, *value);
            }
            return;
        }
        current = &object[key];
        path.remove_prefix(slash + 1);
    }
}

// Edits the caller's document in place, where with and without return a changed copy of the
// sample. The value is taken by value so that its address stays good for the whole call.
void put(JsonValue& document, std::string_view path, JsonValue value) {
    set_member(document, path, &value);
}

// Replaces the member if the sample has it and adds it if not.
JsonValue with(std::string_view path, const JsonValue& value) {
    JsonValue document = rfc_session();
    set_member(document, path, &value);
    return document;
}

// The null pointer is what selects removal in set_member; a JSON null could not, since it is an
// ordinary value there.
JsonValue without(std::string_view path) {
    JsonValue document = rfc_session();
    set_member(document, path, nullptr);
    return document;
}

// Covers the accepted case from document to expanded URLs. The sample names A13824 as primary mail
// account, so that id becomes the session's account_id, and both accounts have the mail
// capability, so both are listed.
TEST(JmapSessionDocument, ReadsTheRfcExample) {
    auto session = read(rfc_session());
    ASSERT_TRUE(session) << contracts::provider_error_message(session.error());
    EXPECT_EQ(session->account_id, "A13824");
    ASSERT_EQ(session->accounts.size(), 2u);
    EXPECT_EQ(session->accounts[0], (JmapSessionAccount{"A13824", "john@example.com", true, false, false}));
    EXPECT_EQ(session->accounts[1], (JmapSessionAccount{"A97813", "jane@example.com", false, true, false}));
    EXPECT_EQ(session->state, "75128aab4b1b");
    EXPECT_EQ(session->api_url.href(), "https://jmap.example.com/api/");
    EXPECT_EQ(session->max_size_upload, 50000000u);
    EXPECT_EQ(session->max_size_request, 10000000u);
    // The document offers 256 objects per get, but the session holds 200: the larger offer is
    // capped. The set limit of 128 passes through unchanged.
    EXPECT_EQ(session->max_objects_in_get, 200u);
    EXPECT_EQ(session->max_objects_in_set, 128u);
    // Follows the primary account A13824, which is writable, although A97813 is read-only.
    EXPECT_FALSE(session->read_only);
    // Core counts as supported from the top-level capabilities alone, as no account lists it. The
    // foobar URL is also listed at top level but not by the account, and is reported as
    // unsupported.
    EXPECT_TRUE(session_supports_capability(*session, capability::kCore));
    EXPECT_TRUE(session_supports_capability(*session, capability::kMail));
    EXPECT_TRUE(session_supports_capability(*session, capability::kContacts));
    EXPECT_FALSE(session_supports_capability(*session, "https://example.com/apis/foobar"));
    EXPECT_FALSE(session_supports_capability(*session, capability::kSubmission));

    // An account other than the primary one may be used too. The slash in the blob id must come
    // out as %2F, or "Bb/1" would split into two path segments and shift the name that follows.
    auto download = jmap_download_url(*session, "A97813", "Bb/1", "message.eml", "message/rfc822");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->href(),
              "https://jmap.example.com/download/A97813/Bb%2F1/message%2Eeml?accept=message%2Frfc822");
    EXPECT_EQ(jmap_upload_url(*session, "A13824")->href(), "https://jmap.example.com/upload/A13824/");
    // The commas between the types are escaped as %2C, and the template's other two variables
    // receive the fixed values no and 300.
    EXPECT_EQ(jmap_event_source_url(*session)->href(),
              "https://jmap.example.com/eventsource/?types=Email%2CMailbox%2CThread&closeafter=no&ping=300");
    // An id missing from the session's accounts gives an error instead of a URL.
    EXPECT_EQ(jmap_upload_url(*session, "Unknown").error(),
              ProviderError::Auth{contracts::AuthReason::PermissionDenied});
}

// Apart from the first row, which is no object at all, each row changes a single member of a
// document that is otherwise accepted, so the expected error can be traced to that change.
TEST(JmapSessionDocument, RefusesDocumentsTheProviderCannotUse) {
    const ProviderError malformed = contracts::protocol_error(texts::kMalformedSession);
    const ProviderError limits = contracts::protocol_error(texts::kInvalidLimits);
    struct Case {
        std::string name;
        JsonValue document;
        ProviderError expected;
    };
    // Near misses matter here. A state of 4097 bytes is one past the limit, and a limit of 0, 1.5
    // or "10" fails as not a positive whole number. A missing core capability has its own error,
    // while a core that is not an object counts as bad limits. Port 8443 on the same host is
    // another origin. The templates are checked while the session is read, before any URL is
    // expanded. The last row's path ends in a slash to add an account whose id is empty.
    const std::vector<Case> cases{
        {"not an object", JsonValue("session"), malformed},
        {"no state", without("state"), malformed},
        {"no eventSourceUrl", without("eventSourceUrl"), malformed},
        {"accounts not an object", with("accounts", JsonValue(JsonValue::Array{})), malformed},
        {"account without isReadOnly", without("accounts/A97813/isReadOnly"), malformed},
        {"account name a number", with("accounts/A97813/name", JsonValue(1)), malformed},
        {"no core", without("capabilities/urn:ietf:params:jmap:core"),
         contracts::protocol_error(texts::kCoreCapabilityMissing)},
        {"no primary mail account", without("primaryAccounts/urn:ietf:params:jmap:mail"),
         ProviderError::Unsupported{"JMAP mail account"}},
        {"primary account not listed", with("primaryAccounts/urn:ietf:params:jmap:mail", JsonValue("Gone")),
         contracts::protocol_error(texts::kPrimaryAccountMissing)},
        {"no mail capability", without("capabilities/urn:ietf:params:jmap:mail"),
         ProviderError::Unsupported{"JMAP mail"}},
        {"mail account without mail", without("accounts/A13824/accountCapabilities/urn:ietf:params:jmap:mail"),
         ProviderError::Unsupported{"JMAP mail"}},
        {"state of 4097 bytes", with("state", JsonValue(std::string(4097, 's'))),
         contracts::protocol_error(texts::kInvalidAccountOrState)},
        {"maxObjectsInGet 0", with("capabilities/urn:ietf:params:jmap:core/maxObjectsInGet", JsonValue(0)), limits},
        {"maxObjectsInGet 1.5", with("capabilities/urn:ietf:params:jmap:core/maxObjectsInGet", JsonValue(1.5)), limits},
        {"maxSizeRequest text", with("capabilities/urn:ietf:params:jmap:core/maxSizeRequest", JsonValue("10")), limits},
        {"no maxSizeUpload", without("capabilities/urn:ietf:params:jmap:core/maxSizeUpload"), limits},
        {"core not an object", with("capabilities/urn:ietf:params:jmap:core", JsonValue(true)), limits},
        {"plain HTTP API", with("apiUrl", JsonValue("http://jmap.example.com/api/")),
         contracts::protocol_error(texts::kEndpointNotHttps)},
        {"API on another host", with("apiUrl", JsonValue("https://api.elsewhere.test/api/")),
         contracts::protocol_error(texts::kUntrustedOrigin)},
        {"API on another port", with("apiUrl", JsonValue("https://jmap.example.com:8443/api/")),
         contracts::protocol_error(texts::kUntrustedOrigin)},
        {"download template to another origin",
         with("downloadUrl", JsonValue("https://cdn.elsewhere.test/{accountId}/{blobId}")),
         contracts::protocol_error(texts::kUntrustedOrigin)},
        {"upload template with an unknown variable", with("uploadUrl", JsonValue("https://jmap.example.com/{x}")),
         contracts::protocol_error(texts::kUnknownTemplateParameter)},
        {"event source template unclosed", with("eventSourceUrl", JsonValue("https://jmap.example.com/{types")),
         contracts::protocol_error(texts::kInvalidTemplate)},
        {"another mail account with an empty id",
         with("accounts/", parse(R"({"isReadOnly":false,"accountCapabilities":{"urn:ietf:params:jmap:mail":{}}})")),
         contracts::protocol_error(texts::kInvalidMailAccount)},
    };
    for (const auto& c : cases) {
        auto session = read(c.document);
        // Must be fatal, because the next line takes the error of the result. The first document
        // accepted by mistake thus ends the loop, and the rows after it are not tried.
        ASSERT_FALSE(session) << c.name;
        EXPECT_EQ(session.error(), c.expected) << c.name << ": " << contracts::provider_error_message(session.error());
    }
}

// Tests both sides of the account id limit, 255 bytes accepted and 256 refused, and the accepted
// edge of the state limit, 4096 bytes. The refused edge of the state, 4097, is in the table above.
TEST(JmapSessionDocument, LengthLimitsAreInclusive) {
    JsonValue document = rfc_session();
    std::string long_id(255, 'i');
    // A reference into the document, so the accounts added through it are part of what read
    // receives. The put calls in between replace other members and leave this object in place.
    auto& accounts = *document.if_object()->at("accounts").if_object();
    accounts.emplace(long_id, accounts.at("A13824"));
    // The primary entry has to name the long id and the id has to be listed; otherwise the
    // document would be refused for a missing primary account and the length would not be tested.
    put(document, "primaryAccounts/urn:ietf:params:jmap:mail", JsonValue(long_id));
    put(document, "state", JsonValue(std::string(4096, 's')));
    EXPECT_TRUE(read(document));
    accounts.emplace(std::string(256, 'i'), accounts.at("A13824"));
    put(document, "primaryAccounts/urn:ietf:params:jmap:mail", JsonValue(std::string(256, 'i')));
    // The id and the state share this error. The state is still at its accepted 4096 bytes, so the
    // refusal comes from the id of 256.
    EXPECT_EQ(read(document).error(), contracts::protocol_error(texts::kInvalidAccountOrState));
}

// The document also holds the smallest accepted values: limits of 1, an empty state, templates
// without variables and accounts without isPersonal.
TEST(JmapSessionDocument, AccountsOrderPersonalFirstThenByNameInByteOrder) {
    JsonValue document = parse(R"({
      "capabilities": {"urn:ietf:params:jmap:core": {"maxSizeUpload": 1, "maxSizeRequest": 1,
                        "maxObjectsInGet": 1, "maxObjectsInSet": 1}, "urn:ietf:params:jmap:mail": {}},
      "accounts": {
        "b": {"name": "Zed", "isPersonal": true, "isReadOnly": false,
              "accountCapabilities": {"urn:ietf:params:jmap:mail": {}}},
        "a": {"name": "  ", "isPersonal": false, "isReadOnly": true,
              "accountCapabilities": {"urn:ietf:params:jmap:mail": {}, "urn:ietf:params:jmap:calendars": {}}},
        "c": {"name": "Alpha", "isReadOnly": false, "accountCapabilities": {"urn:ietf:params:jmap:mail": {}}},
        "d": {"name": "Contacts only", "isReadOnly": false, "accountCapabilities": {}}
      },
      "primaryAccounts": {"urn:ietf:params:jmap:mail": "a"},
      "apiUrl": "https://jmap.example.com/api", "downloadUrl": "https://jmap.example.com/d",
      "uploadUrl": "https://jmap.example.com/u", "eventSourceUrl": "https://jmap.example.com/e", "state": ""
    })");
    auto session = read(document);
    ASSERT_TRUE(session) << contracts::provider_error_message(session.error());
    // Four accounts go in and three come out: "d" has no mail capability and is left out.
    ASSERT_EQ(session->accounts.size(), 3u);
    // "Zed" comes before the name "a" because the byte Z (0x5A) is lower than a (0x61); an order
    // that ignored case would swap them.
    EXPECT_EQ(session->accounts[0], (JmapSessionAccount{"b", "Zed", true, false, false}));
    // The blank name is replaced by the id. The first flag is true although isPersonal is false,
    // since "a" is the primary mail account, and that places it ahead of "c". The last flag
    // reflects the calendars capability.
    EXPECT_EQ(session->accounts[1], (JmapSessionAccount{"a", "a", true, true, true}));
    // "Alpha" is the lowest name in byte order, yet it comes last because the account is neither
    // personal nor primary.
    EXPECT_EQ(session->accounts[2], (JmapSessionAccount{"c", "Alpha", false, false, false}));
    EXPECT_TRUE(session->read_only);
    EXPECT_EQ(session->max_objects_in_get, 1u);
    // Being in the document is not enough: an account left out of the session's list is refused
    // like an unknown one.
    EXPECT_EQ(jmap_upload_url(*session, "d").error(), ProviderError::Auth{contracts::AuthReason::PermissionDenied});
}

TEST(JmapSessionDocument, ConfiguredEndpointsExtendTheTrustedOrigins) {
    JsonValue document = with("apiUrl", JsonValue("https://api.example.net/jmap/"));
    // Without configured endpoints the foreign API host is refused; this is the baseline for the
    // calls below.
    EXPECT_EQ(read(document).error(), contracts::protocol_error(texts::kUntrustedOrigin));
    // The configured jmap_api matches the document's apiUrl although it differs in letter case,
    // spells out port 443 and has another path, because origins compare by scheme, host and
    // effective port.
    auto session = read(
        document, {{"jmap_upload", "https://files.example.net/"}, {"jmap_api", "https://API.example.net:443/other"}});
    ASSERT_TRUE(session) << contracts::provider_error_message(session.error());
    // The session URL's origin plus the two configured ones.
    EXPECT_EQ(session->trusted_origins.size(), 3u);
    // The document's own apiUrl uses HTTPS here, so the refusal is caused by the plain HTTP
    // setting.
    EXPECT_EQ(read(document, {{"jmap_api", "http://api.example.net/"}}).error(),
              contracts::protocol_error(texts::kEndpointNotHttps));
}

TEST(JmapSessionDocument, RelativeEndpointsResolveAgainstTheSessionUrl) {
    // As Cyrus writes them: endpoints relative to the session document are resolved against its URL rather than
    // refused as no absolute HTTPS address, which would leave no Cyrus account able to connect.
    JsonValue document = rfc_session();
    put(document, "apiUrl", JsonValue("/jmap/"));
    put(document, "downloadUrl", JsonValue("/jmap/download/{accountId}/{blobId}/{name}?accept={type}"));
    put(document, "uploadUrl", JsonValue("/jmap/upload/{accountId}/"));
    put(document, "eventSourceUrl", JsonValue("/jmap/eventsource/?types={types}&closeafter={closeafter}&ping={ping}"));
    auto session = read(document);
    ASSERT_TRUE(session) << contracts::provider_error_message(session.error());
    EXPECT_EQ(session->api_url.href(), "https://jmap.example.com/jmap/");
    EXPECT_EQ(jmap_upload_url(*session, "A13824")->href(), "https://jmap.example.com/jmap/upload/A13824/");
    // A relative reference cannot leave the trusted origins either.
    put(document, "apiUrl", JsonValue("//elsewhere.test/jmap/"));
    // A reference starting with two slashes keeps the HTTPS scheme of the session URL but brings
    // its own host. It therefore fails on the origin and not on the scheme.
    EXPECT_EQ(read(document).error(), contracts::protocol_error(texts::kUntrustedOrigin));
}

TEST(JmapSessionDocument, DeliveryReceiptExtension) {
    // Puts the given JSON in as the primary account's submission capability and returns the
    // session by value. The result of read is dereferenced unchecked, so the document must be
    // accepted whatever the JSON is, even a bare true.
    auto submission = [](std::string_view capability_json) {
        JsonValue document = rfc_session();
        put(document, "accounts/A13824/accountCapabilities/urn:ietf:params:jmap:submission", parse(capability_json));
        return *read(document);
    };
    // The extension is recognised by its key, and an empty argument list is enough. The name as an
    // argument of another key, or in an array in place of the object, does not count, and a
    // capability that is no object gives false.
    EXPECT_TRUE(jmap_submission_capability(submission(R"({"submissionExtensions":{"DSN":[]}})")));
    EXPECT_FALSE(jmap_submission_capability(submission(R"({"submissionExtensions":{"x":["dsn"]}})")));
    EXPECT_FALSE(jmap_submission_capability(submission(R"({"submissionExtensions":["dsn"]})")));
    EXPECT_FALSE(jmap_submission_capability(submission(R"(true)")));
}

}  // namespace session_test
}  // namespace quillpost::jmap
