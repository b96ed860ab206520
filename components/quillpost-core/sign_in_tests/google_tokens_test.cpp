// The Google token road: the registration, the scope rules, the stored grant, the token answers, the transport and
// the refresh with its token state, against the fake Google and a scripted HTTPS server.

#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_google.hpp"
#include "fakes/oauth_form.hpp"
#include "google_oauth/google_oauth.hpp"
#include "quillpost/testing/https_server.hpp"
#include "sign_in/pkce.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::google {
namespace google_tokens_test {

// The id has the shape that parse_google_client_config accepts, and the fake Google is built with
// this same id and secret, so the sign-in in RefreshFixture passes its client check.
const std::string kClientId = "480219773561-q1f2v9opl0a3kch7tsc6m9rb0o2ne4ud.apps.googleusercontent.com";
const std::string kSecret = "GOCSYD-Bz1u7Oa2Ff1Ud4Ps6Lc5Hr9Rv9Ed";
const std::string kProfile(64, 'a');
const std::string kPrefix = "https://www.googleapis.com/auth/";
const fakes::FakeGoogleUser kAna{"109876543210987654321", "ana.lima@gmail.com", true, ""};

// Wraps raw member text, so a case can write duplicate, empty or odd members that a JSON builder
// would not produce. The result ends in two closing braces, which the padding further down counts
// on.
std::string config(std::string_view installed) {
    return "{\"installed\":{" + std::string(installed) + "}}";
}

TEST(GoogleRegistration, TheInstalledClientConfigurationIsCheckedStrictly) {
    // The suffix is 27 characters, so id28 has a single character before it and id256 has 229.
    // They sit on the two accepted edges: the table refuses the bare suffix (27) and id256 with
    // one more character in front (257).
    const std::string suffix = ".apps.googleusercontent.com";
    const std::string id28 = "x" + suffix;
    const std::string id256 = std::string(256 - suffix.size(), 'a') + suffix;
    struct Case {
        std::string text;
        bool accepted;
    };
    // Refusals cover a space or plus sign in the id, an empty secret, an endpoint that is not an
    // exact match, a repeated member at either level, text after the closing brace and a missing
    // "installed" object. Unknown members are tolerated: the "web" row drops the opening brace of
    // config() with substr(1) and puts another member in front, and that row also carries a
    // project_id.
    const std::vector<Case> cases = {
        {config("\"client_id\":\"" + kClientId + "\",\"client_secret\":\"" + kSecret + "\""), true},
        {config("\"client_id\":\"" + id28 + "\""), true},
        {config("\"client_id\":\"" + id256 + "\""), true},
        {config("\"client_id\":\"" + suffix + "\""), false},
        {config("\"client_id\":\"a" + id256 + "\""), false},
        {config("\"client_id\":\"a b" + suffix + "\""), false},
        {config("\"client_id\":\"a+b" + suffix + "\""), false},
        {config("\"client_id\":\"" + kClientId + "\",\"client_secret\":\"\""), false},
        {config("\"client_id\":\"" + kClientId + "\",\"auth_uri\":\"https://accounts.google.com/o/oauth2/auth\""), true},
        {config("\"client_id\":\"" + kClientId + "\",\"auth_uri\":\"https://accounts.google.com/o/oauth2/v2/auth\""),
         true},
        {config("\"client_id\":\"" + kClientId + "\",\"auth_uri\":\"https://accounts.google.com/o/oauth2/v3/auth\""),
         false},
        {config("\"client_id\":\"" + kClientId + "\",\"token_uri\":\"https://oauth2.googleapis.com/token\""), true},
        {config("\"client_id\":\"" + kClientId + "\",\"token_uri\":\"https://oauth2.googleapis.com/token/\""), false},
        {"{\"web\":1," + config("\"client_id\":\"" + kClientId + "\",\"project_id\":\"p\"").substr(1), true},
        {config("\"client_id\":\"" + kClientId + "\"") + " x", false},
        {"{\"installed\":{\"client_id\":\"" + kClientId + "\"},\"installed\":{\"client_id\":\"" + kClientId + "\"}}",
         false},
        {config("\"client_id\":\"" + kClientId + "\",\"client_id\":\"" + kClientId + "\""), false},
        {"{\"other\":{}}", false},
        {"", false},
    };
    // The refused texts share one error, so a caller cannot tell from it which rule failed. The
    // text itself is printed on a mismatch to identify the row.
    for (const auto& c : cases) {
        auto parsed = parse_google_client_config(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
        if (!parsed) {
            EXPECT_EQ(parsed.error(), contracts::protocol_core_error("Google sign-in configuration or response is invalid."));
        }
    }
    // Valid JSON, but too long to be read at all.
    auto padded = config("\"client_id\":\"" + kClientId + "\",\"pad\":\"\"");
    // The last three characters are the closing quote of "pad" and two braces, so inserting there
    // fills the string value and leaves the JSON well formed. The length comes to exactly 65537,
    // one byte past 65536, which makes the size the sole reason for the refusal.
    padded.insert(padded.size() - 3, std::string(65537 - padded.size(), 'p'));
    ASSERT_EQ(padded.size(), 65537u);
    EXPECT_FALSE(parse_google_client_config(padded));
    // A missing secret is legal and reads as nullopt, whereas the table above refuses a secret
    // that is present but empty. Code that uses the configuration has to handle the absent case.
    auto secretless = parse_google_client_config(config("\"client_id\":\"" + kClientId + "\""));
    ASSERT_TRUE(secretless);
    EXPECT_EQ(secretless->client_secret, std::nullopt);
}

// The short name "email" and the userinfo.email address stand for each other in both directions.
// Full mail covers gmail.modify, but not the reverse, and it does not reach beyond mail to
// calendar.events. Other names are compared exactly, including case.
TEST(GoogleScopes, CoverageKnowsOnlyItsTwoEquivalences) {
    const std::string email = kPrefix + "userinfo.email";
    const std::string modify = kPrefix + "gmail.modify";
    const std::string full = "https://mail.google.com/";
    struct Case {
        std::vector<std::string> granted;
        std::vector<std::string> required;
        bool covered;
    };
    // Thirty-two granted entries are still judged, and the 31 repeated "x" values do no harm. The
    // 33rd makes the whole list unacceptable, even when nothing is required, so the size check
    // cannot be skipped for an empty requirement.
    std::vector<std::string> many(32, "x");
    many[0] = email;
    auto too_many = many;
    too_many.push_back(modify);
    const std::vector<Case> cases = {
        {{"email", full}, {email, modify}, true},
        {{email}, {"email"}, true},
        {{modify}, {full}, false},
        {{full}, {kPrefix + "calendar.events"}, false},
        {{}, {}, true},
        {many, {}, true},
        {many, {email}, true},
        {too_many, {}, false},
        {{kPrefix + "Gmail.modify"}, {modify}, false},
        {standard_scopes(), deletion_scopes(), false},
        {deletion_scopes(), deletion_scopes(), true},
    };
    // Coverage is directional: the deletion scopes cover themselves, while the standard set does
    // not cover them. A standard grant therefore has to be replaced by a new consent before
    // deletion.
    for (const auto& c : cases) EXPECT_EQ(google_scopes_cover(c.granted, c.required), c.covered) << c.granted.size();

    EXPECT_TRUE(is_standard_scope_set(standard_scopes()));
    auto reordered = standard_scopes();
    // The same scopes in another order no longer count as the standard set. is_standard_scope_set
    // compares the sequence, unlike google_scopes_cover, which looks for members.
    std::swap(reordered[1], reordered[2]);
    EXPECT_FALSE(is_standard_scope_set(reordered));
    EXPECT_FALSE(is_standard_scope_set(deletion_scopes()));
    EXPECT_EQ(deletion_scopes().back(), full);
}

// The order of the checks decides which error a doubly bad answer gets. With "bad token" and no
// scope, the result is the missing confirmation and not the general invalid response, so the user
// is told about permissions first.
TEST(GoogleTokenAnswer, ScopesAreJudgedBeforeTheTokenItself) {
    // A fixed time point makes the computed expiry exact, so it can be compared for equality
    // without any tolerance for elapsed time.
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const std::vector<std::string> required{kPrefix + "gmail.modify"};
    // Builds an answer that differs from a good one in just the arguments given. A nullopt scope
    // means that Google sent no scope member, which is different from a list that lacks the
    // required scope.
    auto response = [&](std::optional<std::vector<std::string>> scope, std::int64_t expires, std::string token = "at",
                        std::string type = "Bearer") {
        return TokenResponse{std::move(token), std::move(type), expires, std::nullopt, std::move(scope)};
    };
    const contracts::CoreError not_confirmed{"PermissionRequired", "Google did not confirm the required permissions.",
                                             false};
    const contracts::CoreError not_granted{"PermissionRequired",
                                           "Google mail permission was not granted. Sign in again to enable mail.",
                                           false};
    const auto invalid = contracts::protocol_core_error("Google sign-in configuration or response is invalid.");
    struct Case {
        TokenResponse answer;
        std::optional<std::vector<std::string>> previous;
        std::optional<contracts::CoreError> error;
    };
    // A missing scope passes if previous scopes are supplied, because those then stand in for it.
    // Lifetimes are accepted from 61 to 86400 seconds; 60 is refused since the 60 second margin
    // would leave nothing to use. The token must be non-empty, free of spaces and below 16385
    // characters, and the type must be Bearer rather than MAC.
    const std::vector<Case> cases = {
        {response(required, 3599), std::nullopt, std::nullopt},
        {response(std::nullopt, 3599), std::nullopt, not_confirmed},
        {response(std::nullopt, 3599, "bad token"), std::nullopt, not_confirmed},
        {response(std::nullopt, 3599), required, std::nullopt},
        {response(std::vector<std::string>{kPrefix + "tasks"}, 3599, "bad token"), std::nullopt, not_granted},
        {response(required, 60), std::nullopt, invalid},
        {response(required, 61), std::nullopt, std::nullopt},
        {response(required, 86400), std::nullopt, std::nullopt},
        {response(required, 86401), std::nullopt, invalid},
        {response(required, 3599, "a b"), std::nullopt, invalid},
        {response(required, 3599, ""), std::nullopt, invalid},
        {response(required, 3599, std::string(16385, 'a')), std::nullopt, invalid},
        {response(required, 3599, "at", "MAC"), std::nullopt, invalid},
    };
    for (const auto& c : cases) {
        auto checked = check_google_token_response(c.answer, c.previous, required, now);
        // With no expected error the row demands success. ASSERT stops the test before error() or
        // a value is read from the wrong state of the result.
        if (c.error) {
            ASSERT_FALSE(checked) << c.answer.access_token.size();
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            ASSERT_TRUE(checked) << checked.error().message;
        }
    }
    // The stored expiry already has the 60 second margin taken off: 61 - 60 leaves one second
    // after now. Users of expires_at must not subtract the margin again.
    auto short_lived = check_google_token_response(response(required, 61), std::nullopt, required, now);
    ASSERT_TRUE(short_lived);
    EXPECT_EQ(short_lived->expires_at, now + std::chrono::seconds(1));
    // A lifetime that is absent is refused rather than replaced by a default. The 0 passed here is
    // just a placeholder, as reset() removes the value before the check.
    auto missing_expiry = response(required, 0);
    missing_expiry.expires_in.reset();
    EXPECT_FALSE(check_google_token_response(missing_expiry, std::nullopt, required, now));
}

// The base grant for the record tests. It is valid for kClientId and kAna, so a test that alters
// one member can put a refusal down to that member.
GoogleGrant grant_of(std::string subject = kAna.sub, std::string email = kAna.email) {
    return GoogleGrant{1, "https://accounts.google.com", kClientId, std::move(subject), std::move(email),
                       standard_scopes(), "1//0r-refresh"};
}

// The text is pinned member by member, in order, because grants already in a keychain must remain
// readable. Reordering or renaming a member in write_google_grant breaks this test even if the new
// form round-trips.
TEST(GoogleGrantRecord, TheStoredFormIsExactAndReadStrictly) {
    const auto written = write_google_grant(grant_of());
    EXPECT_TRUE(written.starts_with("{\"version\":1,\"issuer\":\"https://accounts.google.com\",\"client_id\":\"" +
                                    kClientId + "\",\"subject\":\"" + kAna.sub + "\",\"email\":\"" + kAna.email +
                                    "\",\"scopes\":[\"openid\","))
        << written;
    EXPECT_NE(written.find("\"scopes\":[\"openid\",\"https://www.googleapis.com/auth/userinfo.email\""),
              std::string::npos);
    EXPECT_TRUE(written.ends_with(",\"refresh_token\":\"1//0r-refresh\"}"));
    // White space around the record is tolerated on reading, although the writer produces none.
    auto read = read_google_grant("  " + written + "\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, grant_of());

    // Dropping the opening brace lets each variant put its own member in front of an otherwise
    // valid record. The variants are an unknown member, a repeated version, trailing text, a
    // record with its other members missing, and a version of 256. All five fail while being read,
    // before grant_accepted could look at them.
    const auto tail = written.substr(1);
    for (const std::string& refused : {"{\"expires_at\":1," + tail,
                                       "{\"version\":1," + tail,
                                       written + "x",
                                       std::string("{\"version\":1}"),
                                       "{\"version\":256," + written.substr(written.find("\"issuer\""))}) {
        EXPECT_EQ(read_google_grant(refused).error(),
                  contracts::protocol_core_error("Google sign-in configuration or response is invalid."))
            << refused;
    }
    // The length limit counts bytes of the stored text, white space included.
    auto at_limit = written + std::string(65536 - written.size(), ' ');
    // The padded text is 65536 bytes long and passes, and one more space is refused. Trailing
    // white space is therefore not trimmed before the length is measured.
    EXPECT_TRUE(read_google_grant(at_limit));
    EXPECT_FALSE(read_google_grant(at_limit + " "));
}

// A record that parses is not yet usable: grant_accepted ties it to the running client id and to
// the expected identity. Using a grant without this step could hand one account the tokens of
// another.
TEST(GoogleGrantRecord, AcceptanceChecksEveryIdentityMemberExactly) {
    const GoogleIdentity ana{kAna.sub, kAna.email};
    EXPECT_TRUE(grant_accepted(grant_of(), kClientId, ana));
    struct Case {
        std::function<void(GoogleGrant&)> change;
        std::string what;
    };
    // Each row spoils a single member. The comparison is exact, so the changed issuer has the same
    // length as the real one and the address differs in letter case alone. The refresh token must
    // be non-empty, without spaces and at most 16384 characters, the edge that is accepted after
    // the loop.
    const std::vector<Case> cases = {
        {[](GoogleGrant& g) { g.version = 2; }, "version"},
        {[](GoogleGrant& g) { g.issuer = "https://accounts.google.con"; }, "issuer"},
        {[](GoogleGrant& g) { g.client_id = "other" + g.client_id; }, "client"},
        {[](GoogleGrant& g) { g.subject += "1"; }, "subject"},
        {[](GoogleGrant& g) { g.email = "Ana.Lima@gmail.com"; }, "email case"},
        {[](GoogleGrant& g) { g.refresh_token = "1//0r refresh"; }, "space"},
        {[](GoogleGrant& g) { g.refresh_token.clear(); }, "empty"},
        {[](GoogleGrant& g) { g.refresh_token = std::string(16385, 'r'); }, "too long"},
    };
    for (const auto& c : cases) {
        // A fresh grant for each row keeps one change from leaking into the next and hiding a
        // check that no longer works.
        auto grant = grant_of();
        c.change(grant);
        EXPECT_FALSE(grant_accepted(grant, kClientId, ana)) << c.what;
    }
    auto longest = grant_of();
    longest.refresh_token = std::string(16384, 'r');
    EXPECT_TRUE(grant_accepted(longest, kClientId, ana));
}

// The address is validated but does not enter the name. Because of that, a grant loaded by its
// entry name still has to be compared with the address of the account.
TEST(GoogleGrantRecord, EntryNamesFollowRegistrationAndSubjectOnly) {
    auto entry = [](std::string client, std::string subject, std::string email) {
        return google_keychain_entry(kProfile, client, GoogleIdentity{std::move(subject), std::move(email)});
    };
    const auto ana = entry(kClientId, kAna.sub, kAna.email);
    ASSERT_TRUE(ana);
    // SHA-256 of the compact JSON array [client id, issuer, subject].
    const std::string digest_input = "[\"" + kClientId + "\",\"https://accounts.google.com\",\"" + kAna.sub + "\"]";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The expected name is computed here with OpenSSL directly and not with the code under test,
    // so a change to the hashed text or its encoding shows up as a difference.
    EVP_Digest(digest_input.data(), digest_input.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Writes the high half of the byte first, in lower case: a byte 0x3c becomes "3c". The 32
    // bytes of SHA-256 give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    EXPECT_EQ(*ana, "quillpost/profile-" + kProfile + "/google-" + hex + "/oauth-v1");
    // A changed address leads to the same entry, while another client id or a subject that differs
    // in letter case leads to another one. Folding the case of subjects would make two accounts
    // share one entry.
    EXPECT_EQ(entry(kClientId, kAna.sub, "other@gmail.com"), ana);
    EXPECT_NE(entry("9" + kClientId, kAna.sub, kAna.email), ana);
    EXPECT_NE(entry(kClientId, "Abc", kAna.email), entry(kClientId, "abc", kAna.email));

    const auto invalid = contracts::protocol_core_error("Google sign-in configuration or response is invalid.");
    // The subject may have 1 to 255 characters and no dot. The address needs exactly one @ with
    // text on both sides and no white space or control character, including the two-byte UTF-8
    // no-break space. The last row is 309 + 12 = 321 characters long, one too many.
    for (const auto& [subject, email] : std::vector<std::pair<std::string, std::string>>{
             {std::string(256, '1'), kAna.email},
             {"1.2", kAna.email},
             {"", kAna.email},
             {kAna.sub, "ana@@gmail.com"},
             {kAna.sub, "@gmail.com"},
             {kAna.sub, "ana@"},
             {kAna.sub, "ana lima@gmail.com"},
             {kAna.sub, "ana\xc2\xa0lima@gmail.com"},
             {kAna.sub, "ana\x7f@gmail.com"},
             {kAna.sub, std::string(309, 'a') + "@gmail.com.x"}}) {
        EXPECT_EQ(entry(kClientId, subject, email), std::unexpected(invalid)) << subject << " " << email;
    }
    // Both upper edges at once: a subject of 255 characters and an address of 310 + 10 = 320.
    EXPECT_TRUE(entry(kClientId, std::string(255, '1'), std::string(310, 'a') + "@gmail.com"));
}

// Errors are translated in two steps. A failed token request first becomes a CoreError for the
// sign-in side, and google_authorization_error then turns a CoreError into the form that mail
// provider calls return.
TEST(GoogleErrors, TokenRequestFailuresAndTheirProviderForm) {
    using Kind = TokenRequestFailure::Kind;
    struct Case {
        TokenRequestFailure failure;
        contracts::CoreError error;
    };
    const auto invalid = contracts::protocol_core_error("Google sign-in configuration or response is invalid.");
    const contracts::CoreError denied{"PermissionRequired",
                                      "Google access was denied. Check permissions or contact your administrator.",
                                      false};
    const contracts::CoreError unavailable{"Network", "Google sign-in is temporarily unavailable. Try again later.",
                                           true};
    // For a ServerError the OAuth error text selects the result and is matched with its case, so
    // "Invalid_grant" does not end the sign-in but counts as an invalid response. A Transport
    // failure has no such text and is told apart by its TransportError.
    const std::vector<Case> cases = {
        {{Kind::ServerError, "invalid_grant"},
         {"AuthRequired", "Google access has expired or was revoked. Sign in again.", false}},
        {{Kind::ServerError, "Invalid_grant"}, invalid},
        {{Kind::ServerError, "invalid_scope"}, invalid},
        {{Kind::ServerError, "access_denied"}, denied},
        {{Kind::ServerError, "admin_policy_enforced"}, denied},
        {{Kind::ServerError, "server_error"}, unavailable},
        {{Kind::ServerError, "temporarily_unavailable"}, unavailable},
        {{Kind::Transport, "", TransportError::Network}, {"Network", "Could not contact Google. Try again.", true}},
        {{Kind::Transport, "", TransportError::Unavailable},
         {"Throttled", "Google is temporarily unavailable. Try again later.", true}},
        {{Kind::Transport, "", TransportError::Invalid}, invalid},
        {{Kind::Unreadable}, invalid},
        {{Kind::Other}, invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(google_token_request_error(c.failure), c.error) << c.failure.error;

    const contracts::ProviderError sign_in = contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
    struct Conversion {
        contracts::CoreError error;
        contracts::ProviderError provider;
    };
    // The code selects the result, and the closing boolean matters for CredentialStorage: true
    // gives a Network error with a fixed text, false a Protocol error that keeps the message.
    // AuthRequired asks for a new sign-in even with true. Lower-case "auth" is not recognised and
    // falls through to Protocol.
    const std::vector<Conversion> conversions = {
        {{"AuthRequired", "x", true}, sign_in},
        {{"IdentityMismatch", "x", false}, sign_in},
        {{"PermissionDenied", "x", false}, sign_in},
        {{"Auth", "x", false}, sign_in},
        {{"auth", "x", false}, contracts::ProviderError::Protocol{"x"}},
        {{"CredentialStorage", "Could not access the local Google sign-in in the OS keychain.", true},
         contracts::ProviderError::Network{"Google authorization is temporarily unavailable"}},
        {{"CredentialStorage", "Could not access the local Google sign-in in the OS keychain.", false},
         contracts::ProviderError::Protocol{"Could not access the local Google sign-in in the OS keychain."}},
        {{"PermissionRequired", "p", false}, contracts::ProviderError::Protocol{"p"}},
    };
    for (const auto& c : conversions) EXPECT_EQ(google_authorization_error(c.error), c.provider) << c.error.code;
}

// A Google client against the fake, with a grant for Ana obtained through a real code exchange.
struct RefreshFixture : ::testing::Test {
    fakes::FakeGoogle google{kClientId, kSecret};
    // The client receives a pointer to this clock, so the clock is declared before it and is
    // destroyed after it. Tests move time by hand instead of waiting for tokens to run out.
    contracts::ManualClock clock;
    std::shared_ptr<testing::ScriptedVault> vault = std::make_shared<testing::ScriptedVault>();
    std::shared_ptr<GoogleClient> client;
    GoogleIdentity ana{kAna.sub, kAna.email};

    RefreshFixture() {
        GoogleSignInOptions options;
        // All four origins point at the fake, so no request goes to the real service. The fake's
        // certificate authority has to be added as well, or the TLS connection would fail.
        options.accounts_origin = options.oauth_origin = options.openid_origin = options.gmail_origin =
            google.origin();
        options.extra_ca_pem = google.ca_pem();
        client = *GoogleClient::build({kClientId, kSecret, options, kProfile, vault, &clock});
    }

    // The name under which the client looks up Ana's grant. The helpers use it to reach the same
    // record behind the client's back.
    std::string entry() { return *google_keychain_entry(kProfile, kClientId, ana); }

    // Consent and code exchange as the sign-in does them; the grant is stored with the scopes Google granted.
    void sign_in(std::vector<std::string> scopes = standard_scopes()) {
        // The challenge derived from this value goes into the consent request and the value itself
        // into the exchange. Both must come from the same string for the PKCE check to pass.
        const std::string verifier = "dBjftJeZ4CVP-mJ92FdWcBUJ6-v4aVz8-rVnvr7Z1Mo";
        std::string joined;
        // Joins with single spaces, as the scope parameter requires: "a" and "b" become "a b",
        // with no space in front of the first.
        for (const auto& s : scopes) joined += (joined.empty() ? "" : " ") + s;
        const std::string redirect = "http://127.0.0.1:1/oauth/google/callback";
        // Nothing has to listen on the redirect address. The fake returns the location it would
        // send the browser to, and the code is cut out of its query. The exchange repeats the same
        // redirect address.
        const auto location = google.authorize(
            client->authorization_url() + "?" +
                sign_in::form_encode({{"response_type", "code"},
                                      {"client_id", kClientId},
                                      {"state", "s"},
                                      {"code_challenge", sign_in::s256_challenge(verifier)},
                                      {"code_challenge_method", "S256"},
                                      {"redirect_uri", redirect},
                                      {"scope", joined}}),
            kAna);
        auto query = fakes::parse_form(location.substr(location.find('?') + 1));
        ASSERT_TRUE(query);
        // This exchange counts in token_requests() but not in refreshes(), which is why tests take
        // the former as a baseline and expect the latter to start at 0.
        auto answer = client->request_tokens({{"grant_type", "authorization_code"},
                                              {"code", query->at("code")},
                                              {"code_verifier", verifier},
                                              {"redirect_uri", redirect},
                                              {"client_id", kClientId},
                                              {"client_secret", kSecret}});
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->refresh_token);
        GoogleGrant grant{1, "https://accounts.google.com", kClientId, ana.subject, ana.email, *answer->scope,
                          *answer->refresh_token};
        // Goes to the inner store and so bypasses the scripted refusals and the saves counter.
        // vault->saves then reflects the client's own writes alone.
        ASSERT_TRUE(vault->inner.store(entry(), write_google_grant(grant)));
    }
    GoogleGrant stored() {
        // The load has two layers, an outer one for a failed access and an inner one for a missing
        // entry. Both must hold a value before the text is read. Like the store in sign_in, this
        // works while the vault refuses the client's writes.
        auto text = vault->inner.load(entry());
        EXPECT_TRUE(text && *text);
        return *read_google_grant(**text);
    }
};

TEST_F(RefreshFixture, TokensAreCachedUntilSixtySecondsBeforeTheirEnd) {
    sign_in();
    google.set_expires_in(3599);
    auto first = refresh_google_token(*client, ana);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(google.refreshes(), 1u);
    EXPECT_EQ(refresh_google_token(*client, ana), first);
    // A lifetime of 3599 seconds less the 60 second margin gives 3539 seconds of use. The clock
    // stops one nanosecond short of that, where the cached token must still be served without a
    // new request.
    clock.advance(std::chrono::seconds(3599 - 60) - std::chrono::nanoseconds(1));
    EXPECT_EQ(refresh_google_token(*client, ana), first);
    EXPECT_EQ(google.refreshes(), 1u);
    // The instant of expiry itself is stale.
    clock.advance(std::chrono::nanoseconds(1));
    auto second = refresh_google_token(*client, ana);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(google.refreshes(), 2u);
    // The grant was written back after each answer, also when nothing in it changed.
    EXPECT_EQ(vault->saves, 2);

    // A cached token of another address is not handed out.
    EXPECT_EQ(refresh_google_token(*client, GoogleIdentity{ana.subject, "other@gmail.com"}).error().code,
              "AuthRequired");
}

// Without a scope in the answer, the scopes of the stored grant are the previous ones that the
// token check falls back on. Writing an empty list instead would make the grant fail that check at
// the next refresh.
TEST_F(RefreshFixture, ARotatedRefreshTokenIsWrittenBackAndAnAnswerWithoutScopeKeepsTheStoredOnes) {
    sign_in();
    const auto before = stored();
    google.set_rotation(true);
    google.omit_scope(true);
    ASSERT_TRUE(refresh_google_token(*client, ana));
    const auto after = stored();
    EXPECT_NE(after.refresh_token, before.refresh_token);
    EXPECT_EQ(after.refresh_token, google.refresh_tokens_issued().back());
    EXPECT_EQ(after.scopes, before.scopes);
    // The next refresh is accepted with the new token (the old one is retired at Google).
    clock.advance(std::chrono::hours(2));
    EXPECT_TRUE(refresh_google_token(*client, ana));
}

TEST_F(RefreshFixture, ARotatedTokenSurvivesAVaultThatRefusesTheWrite) {
    sign_in();
    google.set_rotation(true);
    vault->refuse_save = true;
    // Google has answered with a usable token, yet the call fails, since the old refresh token is
    // now retired and its successor exists in memory alone. Handing out the access token would
    // hide that the stored grant has become useless.
    EXPECT_EQ(refresh_google_token(*client, ana),
              std::unexpected(contracts::CoreError{
                  "CredentialStorage", "Could not access the local Google sign-in in the OS keychain.", false}));
    const auto rotated = google.refresh_tokens_issued().back();
    // The vault still holds the retired token, so the new one must be remembered by the client.
    // Reloading from the vault at this point would lose the sign-in.
    EXPECT_NE(stored().refresh_token, rotated);
    // Nothing was cached, and while the vault still refuses nothing is sent with a retired token.
    const auto requests = google.token_requests();
    EXPECT_EQ(refresh_google_token(*client, ana).error().code, "CredentialStorage");
    EXPECT_EQ(google.token_requests(), requests);
    // Once the vault takes writes again, the rotated grant goes in first and the refresh succeeds with it.
    vault->refuse_save = false;
    auto token = refresh_google_token(*client, ana);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(stored().refresh_token, google.refresh_tokens_issued().back());
}

// invalid_grant is final for the token state of this entry. The first call learns it from Google;
// the next ones repeat the error without a request and without reading the vault, which the two
// counters prove.
TEST_F(RefreshFixture, AnInvalidGrantEndsEveryLaterCallWithoutTheNetwork) {
    sign_in();
    google.revoke(kAna.sub);
    const contracts::CoreError revoked{"AuthRequired", "Google access has expired or was revoked. Sign in again.",
                                       false};
    EXPECT_EQ(refresh_google_token(*client, ana), std::unexpected(revoked));
    const auto requests = google.token_requests();
    const int loads = vault->loads;
    EXPECT_EQ(refresh_google_token(*client, ana), std::unexpected(revoked));
    EXPECT_EQ(google.token_requests(), requests);
    EXPECT_EQ(vault->loads, loads);
    // The account goes through the same client and so meets the remembered failure. It reports it
    // in provider form, as a demand to sign in.
    GoogleAccount account(ana, nullptr, client, contracts::LocalId(5));
    EXPECT_EQ(account.access_token(),
              std::unexpected(contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired})));
}

TEST_F(RefreshFixture, StoredGrantsThatDoNotFitAreRefusedBeforeGoogleIsAsked) {
    // With no entry stored the error is the same as for a revoked grant, but it is not remembered:
    // once sign_in has stored a grant, the next call reads the vault again and gets as far as
    // comparing the address.
    EXPECT_EQ(refresh_google_token(*client, ana).error(),
              (contracts::CoreError{"AuthRequired", "Google access has expired or was revoked. Sign in again.", false}));
    sign_in();
    auto grant = stored();
    grant.email = "Ana.Lima@gmail.com";
    ASSERT_TRUE(vault->inner.store(entry(), write_google_grant(grant)));
    EXPECT_EQ(refresh_google_token(*client, ana).error(),
              (contracts::CoreError{"AuthRequired", "Stored Google sign-in does not match this account. Sign in again.",
                                    false}));
    // A record that cannot be read is a Protocol error and a vault that cannot be opened is
    // CredentialStorage. Neither is reported as a lost sign-in.
    ASSERT_TRUE(vault->inner.store(entry(), "{\"version\":1}"));
    EXPECT_EQ(refresh_google_token(*client, ana).error().code, "Protocol");
    vault->refuse_load = true;
    EXPECT_EQ(refresh_google_token(*client, ana).error().code, "CredentialStorage");
    EXPECT_EQ(google.refreshes(), 0u);
}

TEST_F(RefreshFixture, AFullMailGrantMustKeepItsFullMailScope) {
    sign_in(deletion_scopes());
    // Set after the sign-in, so the stored grant has the full mail scope while the refresh answer
    // lists just the standard ones. Done earlier, it would have narrowed the consent too.
    google.grant_only([] {
        std::string joined;
        for (const auto& s : standard_scopes()) joined += (joined.empty() ? "" : " ") + s;
        return joined;
    }());
    EXPECT_EQ(refresh_google_token(*client, ana).error().code, "PermissionRequired");
    const auto requests = google.token_requests();
    // The refusal sticks. The second call asks for a new sign-in and sends nothing, since
    // repeating the refresh could not bring the scope back.
    EXPECT_EQ(refresh_google_token(*client, ana).error().code, "AuthRequired");
    EXPECT_EQ(google.token_requests(), requests);
    EXPECT_EQ(stored().scopes, deletion_scopes()) << "the refused answer did not change the grant";
}

TEST_F(RefreshFixture, SimultaneousCallersShareOneRefresh) {
    sign_in();
    // The delay holds the first refresh open long enough for the second caller to arrive during
    // it. A caller that comes late gets the cached token, so the expectations do not depend on how
    // the threads are scheduled.
    google.delay_next(std::chrono::milliseconds(300));
    auto a = std::async(std::launch::async, [&] { return refresh_google_token(*client, ana); });
    auto b = std::async(std::launch::async, [&] { return refresh_google_token(*client, ana); });
    auto first = a.get();
    auto second = b.get();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(google.refreshes(), 1u);
}

TEST_F(RefreshFixture, TheProviderRejectsOnlyTheTokenItStillHolds) {
    sign_in();
    GoogleAccount account(ana, nullptr, client, contracts::LocalId(5));
    auto first = account.access_token();
    ASSERT_TRUE(first);
    // A rejection can arrive late, for a token that has since been replaced. It must not discard
    // the newer token, so the rejected text is compared with the cached one first.
    account.invalidate_access_token("ya29.some-older-token");
    EXPECT_EQ(account.access_token(), first);
    EXPECT_EQ(google.refreshes(), 1u);
    // The clock has not moved, so the second refresh is due to the rejection and not to expiry.
    account.invalidate_access_token(*first);
    auto second = account.access_token();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(google.refreshes(), 2u);
    // An identity that names no entry changes nothing and reports nothing.
    GoogleAccount(GoogleIdentity{"bad.subject", kAna.email}, nullptr, client, contracts::LocalId(5))
        .invalidate_access_token(*second);
    // The dot in "bad.subject" makes the entry name invalid, so there is no token state to change.
    // Ana's token stays cached even though the rejected text matched it.
    EXPECT_EQ(account.access_token(), second);
}

TEST_F(RefreshFixture, DeletionAccessNeedsTheFullMailScopeAndAUsableGrant) {
    GoogleAccount account(ana, nullptr, client, contracts::LocalId(5));
    const contracts::ProviderError denied = contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied};
    EXPECT_EQ(account.ensure_deletion_access(), std::unexpected(denied)) << "no grant stored";
    sign_in();
    // The stored scopes are enough to refuse here, so no token request is made; the count of 1
    // below is the exchange in sign_in.
    EXPECT_EQ(account.ensure_deletion_access(), std::unexpected(denied));
    EXPECT_EQ(google.token_requests(), 1u) << "only the sign-in's exchange";
    // Same client and subject, hence the same entry: this grant replaces the standard one, and the
    // earlier refusals do not linger.
    sign_in(deletion_scopes());
    EXPECT_TRUE(account.ensure_deletion_access());
    EXPECT_TRUE(*google_grant_allows_deletion(*client, ana));
    // The stored scopes still include full mail, so the scope check passes and the failure comes
    // from the token. Moving the clock matters, because a cached token would hide the revocation.
    // The result is SignInRequired, not PermissionDenied.
    google.revoke(kAna.sub);
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(account.ensure_deletion_access(),
              std::unexpected(contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired})));
}

// An answer that announces more body than it sends before the connection closes.
std::string http_raw_cut() {
    // Announces 100 bytes but carries 7, so the reader has to notice the early close instead of
    // returning the fragment as a body.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"sub\":";
}

// A token endpoint that answers what the test scripts, to see how the transport classifies answers.
struct TransportFixture : ::testing::Test {
    // The server is built from the certificates and its handler uses the mutex, next and seen, so
    // these are declared first. They are then ready before a request can arrive and are destroyed
    // after the server.
    quillpost::testing::TestCertificates certificates = quillpost::testing::make_test_certificates();
    std::mutex mutex;
    quillpost::testing::TestReply next;
    std::vector<std::string> seen;
    quillpost::testing::HttpsTestServer server{certificates, [this](const quillpost::testing::TestRequest& request) {
                                                   std::lock_guard lock(mutex);
                                                   seen.push_back(request.target);
                                                   return next;
                                               }};
    std::shared_ptr<GoogleClient> client;

    TransportFixture() {
        GoogleSignInOptions options;
        options.accounts_origin = options.oauth_origin = options.openid_origin = options.gmail_origin =
            server.origin();
        options.extra_ca_pem = certificates.ca_pem;
        // Short enough to keep the test quick, and well below the 3000 milliseconds of the slow
        // reply that has to run into it.
        options.total_timeout = std::chrono::milliseconds(1500);
        client = *GoogleClient::build({kClientId, std::nullopt, options, kProfile,
                                       std::make_shared<contracts::InMemoryCredentialStore>(), nullptr});
    }
    void reply(quillpost::testing::TestReply r) {
        std::lock_guard lock(mutex);
        // Replaces the current answer rather than queueing one. The handler returns a copy, so a
        // repeated request gets the same answer until the next call.
        next = std::move(r);
    }
};

TEST_F(TransportFixture, OnlyAPostToTheConfiguredTokenUrlIsSentAndAnswersAreClassified) {
    reply({200, {}, "{}"});
    const auto url = client->token_url();
    // A trailing slash, a path in capitals and another method are turned down before anything is
    // sent, as the empty list of seen targets shows. A good answer is scripted beforehand, so a
    // request that slipped out would not fail by accident.
    EXPECT_EQ(client->token_transport("POST", url + "/", ""), std::unexpected(TransportError::Invalid));
    EXPECT_EQ(client->token_transport("POST", server.origin() + "/TOKEN", ""), std::unexpected(TransportError::Invalid));
    EXPECT_EQ(client->token_transport("HEAD", url, ""), std::unexpected(TransportError::Invalid));
    EXPECT_TRUE(seen.empty());

    struct Case {
        quillpost::testing::TestReply reply;
        std::optional<TransportError> error;
    };
    const std::string error_body = "{\"error\":\"invalid_request\"}";
    // The status is judged before the size, so a 503 with 100000 bytes stays Unavailable. A 400 is
    // handed back, since its body holds the OAuth error to interpret. The body limit is 65536
    // bytes and also binds chunked answers, which announce no total: hex 10000 is 65536, and the
    // next chunk adds the one byte too many.
    const std::vector<Case> cases = {
        {{302, {{"Location", server.origin() + "/elsewhere"}}, ""}, TransportError::Invalid},
        {{503, {}, std::string(100000, 'x')}, TransportError::Unavailable},
        {{501, {}, ""}, TransportError::Unavailable},
        {{429, {}, ""}, TransportError::Unavailable},
        {{400, {}, error_body}, std::nullopt},
        {{200, {}, std::string(65536, 'b')}, std::nullopt},
        {{200, {}, std::string(65537, 'b')}, TransportError::Invalid},
        {{200, {}, "", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + "10000\r\n" +
                           std::string(65536, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n"},
         TransportError::Invalid},
        {{200, {}, "{}", "", false, std::chrono::milliseconds(3000), 1}, TransportError::Network},
    };
    for (const auto& c : cases) {
        reply(c.reply);
        auto answer = client->token_transport("POST", url, "grant_type=refresh_token");
        if (c.error) {
            EXPECT_EQ(answer, std::unexpected(*c.error)) << c.reply.status;
        } else {
            ASSERT_TRUE(answer) << c.reply.status;
            EXPECT_EQ(answer->status, c.reply.status);
            EXPECT_EQ(answer->body, c.reply.body);
        }
    }
    // The redirect was reported as Invalid and not followed, so the form with its credentials did
    // not travel to another address.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "/elsewhere"), 0);
}

TEST_F(TransportFixture, IdentityReadsMapStatusesAndLimits) {
    struct Case {
        quillpost::testing::TestReply reply;
        std::optional<std::string> code;
    };
    // Here the status alone decides between signing in again, missing permission and waiting, in
    // contrast to the token transport, which passes a 400 on. The body comes back uninterpreted:
    // 65536 "x" characters are not JSON and still succeed, so parsing is left to the caller.
    const std::vector<Case> cases = {
        {{200, {}, "{\"sub\":\"1\"}"}, std::nullopt},
        {{200, {}, std::string(65536, 'x')}, std::nullopt},
        {{200, {}, std::string(65537, 'x')}, "Protocol"},
        {{401, {}, ""}, "AuthRequired"},
        {{403, {}, ""}, "PermissionRequired"},
        {{429, {}, ""}, "Throttled"},
        {{503, {}, ""}, "Throttled"},
        {{302, {{"Location", "/x"}}, ""}, "Protocol"},
        {{404, {}, ""}, "Protocol"},
        {{200, {}, "", http_raw_cut()}, "Network"},
    };
    for (const auto& c : cases) {
        reply(c.reply);
        auto body = client->google_bearer_get(client->userinfo_url(), "ya29.token");
        if (c.code) {
            ASSERT_FALSE(body) << c.reply.status;
            EXPECT_EQ(body.error().code, *c.code) << c.reply.status;
        } else {
            ASSERT_TRUE(body) << body.error().message;
            EXPECT_EQ(*body, c.reply.body);
        }
    }
    std::lock_guard lock(mutex);
    // The first recorded target confirms that userinfo_url() keeps its path when the origin is
    // replaced by that of the test server.
    EXPECT_EQ(seen.front(), "/v1/userinfo");
}

}  // namespace google_tokens_test
}  // namespace quillpost::core::google
