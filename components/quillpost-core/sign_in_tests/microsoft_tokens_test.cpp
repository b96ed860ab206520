// The Microsoft token road: registrations, token answers, the stored grant, and the token source against the fake
// identity platform and the Graph fake.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_identity_platform.hpp"
#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/store/open_store.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::microsoft {
namespace microsoft_tokens_test {

// Follows the Microsoft sign-in from the registration text to a token that Graph accepts. The
// first tests give literal text to the parsers and writers. TokenSourceFixture then joins a token
// source to two fake servers, a scripted vault and a manual clock: a test gets a refresh token
// through sign_in_as, stores it as a grant, asks the source for access tokens, and compares the
// vault and the request counts. The platform fake reports the tokens it issues to the Graph fake,
// which is how the source can learn whose token it holds. The last test runs provider state on a
// real store in a temporary folder.
constexpr std::string_view kClient = "5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718";
constexpr std::string_view kUser = "87d349ed-44d7-43e1-9a83-5f2406dee5bd";
constexpr std::string_view kPrefix = "https://graph.microsoft.com/";

// Fills only the registration that belongs to the chosen mode and leaves the other empty, so a
// test can tell which of the two was read.
MicrosoftSignInOptions options_with(std::string registration, bool full = true) {
    MicrosoftSignInOptions options;
    (full ? options.full_registration : options.migration_registration) = std::move(registration);
    options.full_client_mode = full;
    return options;
}

// The two accepted texts differ in the fourth group, which starts with a in one and b in the
// other; c there is refused, as is a third group starting with 1 instead of 4. White space around
// the object is allowed, but a second member, a repeated one or trailing text is not.
TEST(MicrosoftRegistration, OnlyALowerCaseVersionFourGuidInAOneMemberObjectIsUsable) {
    struct Case {
        std::string text;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\"}", true},
        {" \n{\"client_id\": \"5b1f3e2a-9c4d-4e8f-b1b2-c3d4e5f60718\"}\t\r\n", true},
        {"{\"client_id\":\"5B1F3E2A-9C4D-4E8F-A1B2-C3D4E5F60718\"}", false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f6071\"}", false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-1e8f-a1b2-c3d4e5f60718\"}", false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-c1b2-c3d4e5f60718\"}", false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\",\"x\":1}", false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\",\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-"
         "c3d4e5f60718\"}",
         false},
        {"{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\"} x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto id = microsoft_client_id(options_with(c.text));
        EXPECT_EQ(id.has_value(), c.usable) << c.text;
        // Every unusable registration gives the same error, so the caller cannot tell an empty
        // text from a malformed one.
        if (!id) {
            EXPECT_EQ(id.error(), contracts::protocol_core_error("Microsoft sign-in returned an invalid response"));
        }
    }
    // No fallback to the other registration.
    auto full_only = options_with("{\"client_id\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\"}");
    // Only the mode changes: the usable id now sits in the slot for full mode, while the migration
    // slot that will be read is empty.
    full_only.full_client_mode = false;
    EXPECT_FALSE(microsoft_client_id(full_only));
}

// offline_access stands without the resource in front because it is a permission of the identity
// platform, the one that asks for a refresh token, and not of Graph. The empty registrations show
// that the list depends on the mode alone.
TEST(MicrosoftRegistration, ScopesNameEveryGraphPermissionWithTheResource) {
    EXPECT_EQ(microsoft_scopes(options_with("", true)),
              "https://graph.microsoft.com/Mail.ReadWrite https://graph.microsoft.com/Mail.Send "
              "https://graph.microsoft.com/Calendars.ReadWrite https://graph.microsoft.com/User.Read offline_access");
    EXPECT_EQ(microsoft_scopes(options_with("", false)),
              "https://graph.microsoft.com/Mail.Read https://graph.microsoft.com/User.Read offline_access");
}

// Scope and rest are pasted in unescaped: rest is one or more JSON members without braces, and a
// backslash escape in either one reaches the parser as JSON. The default for rest is a valid token
// with an hour to live, so a case that is only about permissions can leave it out.
std::string answer(std::string_view scope, std::string_view rest = "\"access_token\":\"at\",\"expires_in\":3600") {
    return "{\"token_type\":\"Bearer\",\"scope\":\"" + std::string(scope) + "\"," + std::string(rest) + "}";
}

// Permissions are judged before the token: a body with too few permissions and an empty token
// gives PermissionDenied, not Protocol. An empty scope is a refusal too, whereas a missing one is
// a malformed answer. Extra names do no harm in full mode, but migration mode refuses a write
// permission.
TEST(MicrosoftTokenAnswer, PermissionsTokensAndLifetimeAreChecked) {
    const std::string full = "Mail.ReadWrite Mail.Send Calendars.ReadWrite User.Read";
    const std::string full_prefixed = std::string(kPrefix) + "Mail.ReadWrite " + std::string(kPrefix) + "Mail.Send " +
                                      std::string(kPrefix) + "Calendars.ReadWrite " + std::string(kPrefix) +
                                      "User.Read openid profile";
    // The expected code is compared by name; the mode is set for each case because the same scope
    // can be right in one mode and refused in the other.
    struct Case {
        const char* name;
        bool full_mode;
        std::string body;
        std::string code;  // empty: accepted
    };
    // Both ends of each range are tried: a token of 65535 bytes passes and one of 65536 does not,
    // and a lifetime of 1 or 86400 seconds passes while 0 and 86401 do not. A refresh token may be
    // absent, but null or empty text in its place spoils the answer.
    const std::vector<Case> cases = {
        {"bare names", true, answer(full), ""},
        {"names behind the resource, with more", true, answer(full_prefixed), ""},
        {"token type in capitals", true,
         "{\"token_type\":\"BEARER\",\"scope\":\"" + full + "\",\"access_token\":\"a\",\"expires_in\":1}", ""},
        {"read-only grant in full mode", true, answer("Mail.Read User.Read"), "PermissionDenied"},
        {"read-only grant in migration mode", false, answer("Mail.Read https://graph.microsoft.com/User.Read"), ""},
        {"write permission in migration mode", false, answer("Mail.Read User.Read Mail.ReadWrite"), "PermissionDenied"},
        {"an empty scope", true, answer(""), "PermissionDenied"},
        {"white space only", true, answer("  \\t "), "PermissionDenied"},
        {"names in other case", true, answer("mail.readwrite mail.send calendars.readwrite user.read"),
         "PermissionDenied"},
        {"permissions before the token check", true, answer("User.Read", "\"access_token\":\"\",\"expires_in\":1"),
         "PermissionDenied"},
        {"no scope", true, "{\"token_type\":\"Bearer\",\"access_token\":\"a\",\"expires_in\":3600}", "Protocol"},
        {"another token type", true,
         "{\"token_type\":\"pop\",\"scope\":\"" + full + "\",\"access_token\":\"a\",\"expires_in\":3600}", "Protocol"},
        {"not an object", true, "[]", "Protocol"},
        {"not JSON", true, "<html>", "Protocol"},
        {"a tab in the token", true, answer(full, "\"access_token\":\"a\\tb\",\"expires_in\":3600"), "Protocol"},
        {"U+0085 in the token", true, answer(full, "\"access_token\":\"a\\u0085b\",\"expires_in\":3600"), "Protocol"},
        {"a token of 65535 bytes", true,
         answer(full, "\"access_token\":\"" + std::string(65535, 't') + "\",\"expires_in\":3600"), ""},
        {"a token of 65536 bytes", true,
         answer(full, "\"access_token\":\"" + std::string(65536, 't') + "\",\"expires_in\":3600"), "Protocol"},
        {"refresh token null", true, answer(full, "\"access_token\":\"a\",\"refresh_token\":null,\"expires_in\":60"),
         "Protocol"},
        {"refresh token empty", true, answer(full, "\"access_token\":\"a\",\"refresh_token\":\"\",\"expires_in\":60"),
         "Protocol"},
        {"expires_in 86400", true, answer(full, "\"access_token\":\"a\",\"expires_in\":86400"), ""},
        {"expires_in 86401", true, answer(full, "\"access_token\":\"a\",\"expires_in\":86401"), "Protocol"},
        {"expires_in 0", true, answer(full, "\"access_token\":\"a\",\"expires_in\":0"), "Protocol"},
        {"expires_in 3600.5", true, answer(full, "\"access_token\":\"a\",\"expires_in\":3600.5"), "Protocol"},
        {"expires_in as text", true, answer(full, "\"access_token\":\"a\",\"expires_in\":\"3600\""), "Protocol"},
        {"expires_in missing", true, answer(full, "\"access_token\":\"a\""), "Protocol"},
    };
    for (const auto& c : cases) {
        MicrosoftSignInOptions options;
        options.full_client_mode = c.full_mode;
        auto parsed = parse_microsoft_token_response(c.body, options);
        if (c.code.empty()) {
            EXPECT_TRUE(parsed) << c.name;
        } else {
            // Stops before error() is read, since an answer that was wrongly accepted holds no
            // error.
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().code, c.code) << c.name;
            // Asking again would bring the same answer, so none of these failures is marked as
            // worth a retry.
            EXPECT_FALSE(parsed.error().retryable) << c.name;
        }
    }
    // Default options accept the full set of permissions here, so full mode is what applies when
    // nobody sets it.
    auto with_refresh = parse_microsoft_token_response(
        answer(full, "\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":3599"), MicrosoftSignInOptions{});
    ASSERT_TRUE(with_refresh);
    EXPECT_EQ(with_refresh->refresh_token, "r");
    EXPECT_EQ(with_refresh->expires_in, 3599u);
}

TEST(MicrosoftGrantRecord, CompactInTableOrderReadLenientlyAndNamedByClientAndUser) {
    // The quotation mark inside the refresh token makes the writer escape it, and reading the text
    // back must give the same token. The address keeps its capitals.
    const MicrosoftGrant grant{1, std::string(kClient), std::string(kUser), "Ana@Contoso.example", "0.AX\"rt"};
    // The comparison is exact, so the order of members and the absence of spaces belong to the
    // stored format.
    EXPECT_EQ(write_microsoft_grant(grant),
              "{\"version\":1,\"client\":\"5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718\",\"user\":"
              "\"87d349ed-44d7-43e1-9a83-5f2406dee5bd\",\"email\":\"Ana@Contoso.example\",\"refresh\":\"0.AX\\\"rt\"}");
    auto read = read_microsoft_grant(write_microsoft_grant(grant));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refresh, grant.refresh);
    // An unknown member is passed over, so a record with extra data still reads. The refusals that
    // follow are a missing member, a version of 256, which is one more than eight bits hold, a
    // repeated name, and an array in place of an object.
    EXPECT_TRUE(read_microsoft_grant(
        "{\"version\":1,\"client\":\"c\",\"user\":\"u\",\"email\":\"e\",\"refresh\":\"r\",\"expires_at\":5}"));
    EXPECT_FALSE(read_microsoft_grant("{\"version\":1,\"client\":\"c\",\"user\":\"u\",\"email\":\"e\"}"));
    EXPECT_FALSE(
        read_microsoft_grant("{\"version\":256,\"client\":\"c\",\"user\":\"u\",\"email\":\"e\",\"refresh\":\"r\"}"));
    EXPECT_FALSE(read_microsoft_grant(
        "{\"version\":1,\"client\":\"c\",\"client\":\"c\",\"user\":\"u\",\"email\":\"e\",\"refresh\":\"r\"}"));
    EXPECT_FALSE(read_microsoft_grant("[1,\"c\",\"u\",\"e\",\"r\"]"));

    const std::string profile(64, 'a');
    // The profile appears in the entry as it is, while client and user are folded into one value
    // of 64 hexadecimal digits. The expected text is spelled out because a changed name would no
    // longer lead to grants already stored under the old one.
    EXPECT_EQ(microsoft_keychain_entry(profile, "c", "u"),
              "quillpost/profile-" + profile +
                  "/microsoft-ac7cb0f181acbd8b77e83073d63a8dda22d7ae71f4994318abc76b4f8ae33706/oauth-v1");
    // Case counts in the user's id: U and u lead to two entries.
    EXPECT_NE(microsoft_keychain_entry(profile, "c", "U"), microsoft_keychain_entry(profile, "c", "u"));
}

// The token source of one account against the fakes, with its grant obtained by a real code exchange.
struct TokenSourceFixture : ::testing::Test {
    // The Graph fake outlives the platform, whose answers hand it their tokens.
    graph::fakes::FakeGraph graph{std::string(kUser), "ana@contoso.example"};
    // Knows a single client id, the one that the registration and the stored grants of this
    // fixture carry.
    fakes::FakeIdentityPlatform platform{std::string(kClient)};
    testing::ScriptedVault vault_double;
    // Made from an empty owner, this pointer shares nothing and deletes nothing: it merely points
    // at the member above. A token source that holds it must not outlive the fixture.
    std::shared_ptr<testing::ScriptedVault> vault{std::shared_ptr<testing::ScriptedVault>{}, &vault_double};
    contracts::ManualClock clock;
    // One lock for every source this fixture makes, so sources for the same account would also
    // take turns at renewing.
    std::shared_ptr<contracts::Mutex> refresh_lock = std::make_shared<contracts::Mutex>();
    // Held by pointer and shared with the sources, so the fixture's constructor can complete the
    // settings and a test can change them afterwards.
    std::shared_ptr<MicrosoftSignInOptions> options = std::make_shared<MicrosoftSignInOptions>();
    const std::string entry = microsoft_keychain_entry(std::string(64, '0'), kClient, kUser);

    // Joins the two fakes and points the options at them, each server with its own certificate
    // authority. Without the callback the Graph fake would not know a freshly issued token or
    // whose it is.
    TokenSourceFixture() {
        platform.on_access_token([this](const std::string& token, const fakes::FakeMicrosoftUser& user) {
            graph.accept_token_of(token, user.id, user.mail);
        });
        options->full_registration = "{\"client_id\":\"" + std::string(kClient) + "\"}";
        options->identity_origin = platform.origin();
        options->extra_ca_pem = platform.ca_pem();
        options->graph.base_url = graph.base_url();
        options->graph.extra_trust_anchors_pem = {graph.ca_pem()};
        // Short enough that the answer delayed by 2500 ms in a later test runs out of time without
        // holding up the run for long.
        options->token_total_timeout = std::chrono::milliseconds(2000);
    }

    // An authorization as the user, redeemed with the PKCE verifier: the refresh token of the first grant.
    std::string sign_in_as(const fakes::FakeMicrosoftUser& user) {
        const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
        // Sent with the authorization and again with each token request. An authorization code is
        // bound to its redirect address, so the two must agree, though nothing listens there.
        const std::string redirect = "http://localhost:1234/microsoft-callback";
        const auto url = platform.origin() + "/organizations/oauth2/v2.0/authorize?" +
                         sign_in::form_encode({{"client_id", std::string(kClient)},
                                               {"response_type", "code"},
                                               {"redirect_uri", redirect},
                                               {"scope", microsoft_scopes(*options)},
                                               {"state", "s"},
                                               {"code_challenge", sign_in::s256_challenge(verifier)},
                                               {"code_challenge_method", "S256"}});
        // Takes the value of the first pair after the question mark, so it depends on the platform
        // putting the code at the front of its redirect.
        auto code_of = [](const std::string& location) {
            return sign_in::read_callback_query(location.substr(location.find('?') + 1))->at(0).second;
        };
        const auto code = code_of(platform.authorize(url, user));
        // The verifier of 43 letters has a valid length but does not hash to the challenge. The
        // refusal shows that the fake really checks the proof, so the success below means
        // something.
        auto wrong = request_microsoft_tokens(*options, {{"client_id", std::string(kClient)},
                                                         {"grant_type", "authorization_code"},
                                                         {"code", code},
                                                         {"redirect_uri", redirect},
                                                         {"code_verifier", std::string(43, 'A')},
                                                         {"scope", microsoft_scopes(*options)}});
        EXPECT_FALSE(wrong) << "a verifier that does not match the challenge";
        // The code was spent by the failed attempt: authorize again.
        auto tokens = request_microsoft_tokens(*options, {{"client_id", std::string(kClient)},
                                                          {"grant_type", "authorization_code"},
                                                          {"code", code_of(platform.authorize(url, user))},
                                                          {"redirect_uri", redirect},
                                                          {"code_verifier", verifier},
                                                          {"scope", microsoft_scopes(*options)}});
        EXPECT_TRUE(tokens);
        // A failed exchange has already been recorded by the expectation above; the empty text
        // lets the caller go on without reading a token that is not there.
        return tokens && tokens->refresh_token ? *tokens->refresh_token : std::string();
    }

    // Writes to the inner store directly, past the scripted double. The defaults make a grant the
    // source accepts; a test changes the version or the user to make one it must turn down.
    void store_grant(const std::string& refresh, std::uint8_t version = 1, std::string user = std::string(kUser)) {
        ASSERT_TRUE(vault->inner.store(entry, write_microsoft_grant({version, std::string(kClient), std::move(user),
                                                                     "ana@contoso.example", refresh})));
    }
    // Gives empty text when the entry is absent. Whatever is stored has to be a readable grant,
    // since the record is opened without a check.
    std::string stored_refresh() {
        auto stored = vault->inner.load(entry);
        return stored && *stored ? read_microsoft_grant(**stored)->refresh : std::string();
    }
    // Each call makes a new source with nothing cached, though vault, lock, options and clock are
    // the fixture's. A test about caching therefore has to keep the source it got.
    std::shared_ptr<MicrosoftTokenSource> source() {
        return std::make_shared<MicrosoftTokenSource>(MicrosoftTokenSource::Setup{
            std::string(kUser), std::string(kClient), entry, vault, refresh_lock, options, &clock});
    }
};

// Id and address match those the Graph fake was built with, so tokens issued to this user belong
// to the account under test.
const fakes::FakeMicrosoftUser kAna{std::string(kUser), "ana@contoso.example"};

// Both calls start with nothing cached. Whichever comes second has to find the first one's token
// instead of renewing again: two renewals would each rotate the refresh token, and the texts could
// differ.
TEST_F(TokenSourceFixture, TwoConcurrentCallsMakeOneRenewalAndTheRotatedTokenIsWritten) {
    store_grant(sign_in_as(kAna));
    auto tokens = source();
    auto first = std::async(std::launch::async, [&] { return tokens->access_token({}); });
    auto second = std::async(std::launch::async, [&] { return tokens->access_token({}); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    // Counts renewals alone; the code exchanges made by sign_in_as are not included.
    EXPECT_EQ(platform.refreshes(), 1u);
    // Rotation replaces the refresh token at each renewal, so the vault has to hold the last one
    // issued, or a later start would have only a retired token.
    EXPECT_EQ(stored_refresh(), platform.refresh_tokens_issued().back());
    // The Graph fake accepts the token: it belongs to the account's user.
    EXPECT_EQ(graph.tokens_seen().back(), *a);
}

// With a lifetime of 3599 seconds and a margin of 60, renewal falls due at second 3539. The steps
// below stop one second short of that and then reach it.
TEST_F(TokenSourceFixture, ATokenIsReusedUntilAMinuteBeforeItsExpiry) {
    store_grant(sign_in_as(kAna));
    auto tokens = source();
    ASSERT_TRUE(tokens->access_token({}));
    clock.advance(std::chrono::seconds(3538));  // expires_in 3599
    ASSERT_TRUE(tokens->access_token({}));
    EXPECT_EQ(platform.refreshes(), 1u);
    // Brings the total to 3539 seconds, where 60 remain and the token counts as due.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(tokens->access_token({}));
    EXPECT_EQ(platform.refreshes(), 2u);

    // Applies to tokens issued from now on; the cached one keeps its 3599 seconds.
    platform.set_expires_in(30);
    tokens->reject_token("some older token");
    ASSERT_TRUE(tokens->access_token({}));  // cached from before: the rejected text was not the cached one
    EXPECT_EQ(platform.refreshes(), 2u);
    // Takes the cached token past its end, so the next call makes the third renewal. That token
    // lives for 30 seconds, which is less than the margin, so the call after it makes the fourth
    // although the clock has not moved.
    clock.advance(std::chrono::seconds(3600));
    ASSERT_TRUE(tokens->access_token({}));
    auto now = tokens->access_token({});
    ASSERT_TRUE(now);
    EXPECT_EQ(platform.refreshes(), 4u) << "a 30-second token is due at once";
    tokens->reject_token(*now);
    ASSERT_TRUE(tokens->access_token({}));
    EXPECT_EQ(platform.refreshes(), 5u);
}

TEST_F(TokenSourceFixture, EndpointFailuresMapToSignInRequiredOrATemporaryNetworkError) {
    store_grant(sign_in_as(kAna));
    // Without rotation the stored token stays good whatever answer the client refused.
    platform.set_rotation(false);
    auto tokens = source();
    // The source reduces an endpoint's failure to two kinds: the user has to sign in again, or the
    // same request may work later.
    const contracts::ProviderError sign_in_required =
        contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
    const contracts::ProviderError unavailable =
        contracts::ProviderError::Network{"Microsoft authorization temporarily unavailable"};
    struct Case {
        const char* name;
        std::function<void()> script;
        contracts::ProviderError expected;
    };
    // Status 400 and an unusable answer ask for a new sign-in, while 429, 503 and a timeout count
    // as passing trouble. The large answer is 131073 bytes, one more than 128 times 1024, and the
    // late one takes 2500 ms against a limit of 2000. A grant short of one permission cannot be
    // cured by waiting.
    const std::vector<Case> cases = {
        {"400", [&] { platform.fail_next(1, 400); }, sign_in_required},
        {"429", [&] { platform.fail_next(1, 429); }, unavailable},
        {"503", [&] { platform.fail_next(1, 503); }, unavailable},
        {"an answer over 128 KiB", [&] { platform.oversize_next(131073); }, sign_in_required},
        {"an answer later than the time limit", [&] { platform.delay_next(std::chrono::milliseconds(2500)); },
         unavailable},
        {"a grant without Mail.Send", [&] { platform.grant_only("Mail.ReadWrite Calendars.ReadWrite User.Read"); },
         sign_in_required},
    };
    for (const auto& c : cases) {
        c.script();
        // The same source serves every case. Nothing is cached while the cases run, since each
        // call fails, so each one goes to the endpoint.
        auto result = tokens->access_token({});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        // Lifts the restriction on permissions, which lasts until it is changed; the other scripts
        // concern only the next answer.
        platform.grant_only("");
    }
    // Scopes answered without the resource prefix are read the same.
    platform.set_scope_form(fakes::FakeIdentityPlatform::ScopeForm::Bare);
    // This also shows that earlier failures are not remembered: after several demands for a
    // sign-in, the same source and stored grant yield a token.
    EXPECT_TRUE(tokens->access_token({}));
}

// The token endpoint's own texts, as sign-in and refresh report them: an answer whose body breaks off is not the
// same failure as no answer at all.
TEST_F(TokenSourceFixture, AnInterruptedTokenAnswerIsReportedAsSuchAndNoAnswerAsUnavailable) {
    // The token is passed directly to the refresh function, with no vault or token source in
    // between, and with rotation off it stays usable from case to case.
    const std::string refresh = sign_in_as(kAna);
    platform.set_rotation(false);
    // Both expected errors share code and retry mark and differ in the text alone, so the text is
    // what tells the user which of the two happened.
    const contracts::CoreError interrupted{"Network", "Microsoft response interrupted", true};
    const contracts::CoreError unavailable{"Network", "Microsoft sign-in is temporarily unavailable", true};
    struct Case {
        const char* name;
        std::function<void()> script;
        contracts::CoreError expected;
    };
    // The case without a server has to stay last: it changes the origin in the shared options, and
    // nothing sets it back.
    const std::vector<Case> cases = {
        {"a body cut off half-way", [&] { platform.interrupt_next(); }, interrupted},
        {"503", [&] { platform.fail_next(1, 503); }, unavailable},
        {"no server", [&] { options->identity_origin = "https://127.0.0.1:1"; }, unavailable},
    };
    for (const auto& c : cases) {
        c.script();
        auto result = refresh_microsoft_token(*options, kClient, refresh);
        ASSERT_FALSE(result) << c.name;
        // The text is compared first so that a failure shows the differing words; the next line
        // then compares the whole error.
        EXPECT_EQ(result.error().message, c.expected.message) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
    }
}

// No sign-in takes place in this test, so the count of token requests starts at zero and has to
// stay there.
TEST_F(TokenSourceFixture, AGrantOfAnotherUserOrVersionNeedsASignInWithoutAnyRequest) {
    auto tokens = source();
    // The vault has no entry yet. A missing grant leads to the same demand as one that was turned
    // down, not to an error about the vault.
    EXPECT_EQ(tokens->access_token({}).error(),
              contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    // The refresh token here was never issued. Had the source tried it, the request would show in
    // the count at the end.
    store_grant("0.AX-rt", 2);
    EXPECT_FALSE(tokens->access_token({}));
    store_grant("0.AX-rt", 1, "someone-else");
    EXPECT_FALSE(tokens->access_token({}));
    // Text that is not a grant is treated like an absent one: the call fails without asking the
    // platform.
    ASSERT_TRUE(vault->inner.store(entry, "not json"));
    EXPECT_FALSE(tokens->access_token({}));
    // Covers all four attempts above at once, so the stored record has to be judged before the
    // network is used.
    EXPECT_EQ(platform.token_requests(), 0u);
}

TEST_F(TokenSourceFixture, ATokenOfAnotherPersonIsRefused) {
    // The refresh token belongs to another person, while store_grant writes the account's own user
    // beside it. Checking the record alone would find nothing wrong.
    store_grant(sign_in_as({"b1a2c3d4-0000-4000-8000-000000000001", "bo@contoso.example"}));
    // The vault's grant names the account's user, but the platform issues tokens to the other person.
    auto stored = read_microsoft_grant(**vault->inner.load(entry));
    ASSERT_TRUE(stored);
    // The renewal itself succeeds, and the mismatch comes to light only when Graph says whose
    // token it is. The result is PermissionDenied and not a demand to sign in.
    auto result = source()->access_token({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    // The order matters: identity first, vault second. Writing the rotated token before the check
    // would leave the other person's newest token in this account's entry.
    EXPECT_EQ(stored_refresh(), stored->refresh) << "nothing is written when the identity check fails";
}

TEST_F(TokenSourceFixture, ARotatedTokenTheVaultRefusedIsWrittenBeforeTheNextRenewal) {
    store_grant(sign_in_as(kAna));
    const auto original = stored_refresh();
    auto tokens = source();
    // From here the platform will rotate the token but the vault will not take the new one, so
    // memory is the only place that has it.
    vault->refuse_save = true;
    auto refused = tokens->access_token({});
    // The call fails although the platform issued an access token, so the caller learns that the
    // renewal was not stored.
    ASSERT_FALSE(refused);
    EXPECT_EQ(stored_refresh(), original);
    // The platform retired the original token when it rotated it: only the held one still works.
    vault->refuse_save = false;
    // This has to be the same source. A new one would start from the vault, find the retired token
    // there and be refused.
    auto renewed = tokens->access_token({});
    ASSERT_TRUE(renewed) << "the rotated token held in memory is used";
    EXPECT_EQ(stored_refresh(), platform.refresh_tokens_issued().back());
    // One renewal is the call whose save was refused, the other the call that succeeded. The
    // second worked from the held token and left its own successor in the vault.
    EXPECT_EQ(platform.refreshes(), 2u);
}

TEST(MicrosoftProviderState, KeysLiveUnderTheirOwnPrefixRunOnTheStateWorkerAndInsertsRaceToOneWinner) {
    // mkdtemp writes the name it chose over the X's, so the text must be changeable and the path
    // is built from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-graph-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir(pattern);
    {
        // The inner block closes the store and everything that uses it before the folder is
        // removed at the end.
        auto store = store::open_store(dir);
        ASSERT_TRUE(store);
        // Provider state belongs to an account, so one is saved first. Its user and client are the
        // values that the sign-in lookup at the end has to find again.
        auto account =
            store::save_microsoft_account_identity(**store,
                                                   contracts::AccountSettings{contracts::AccountKind::MicrosoftGraph,
                                                                              "ana@contoso.example",
                                                                              "Ana",
                                                                              "#0865b9",
                                                                              contracts::SyncWindowAll{},
                                                                              {}},
                                                   kUser, kClient, std::string("entry"), std::nullopt);
        ASSERT_TRUE(account);
        // Every statement runs on the state worker, a thread of its own, and is waited for by its caller.
        auto worker = std::make_shared<MicrosoftStateWorker>();
        auto state = microsoft_provider_state(*store, account->id, worker);
        // The outer star opens the result of the statement, the inner optional is the value: a key
        // never written is a successful read of nothing, not an error.
        EXPECT_EQ(*state->get("receipt"), std::nullopt);
        // Callers that race to insert the same key: exactly one writes it.
        std::vector<std::thread> racers;
        // Both counters are changed by eight threads at once, hence atomics; GoogleTest's own
        // checks wait until the threads have been joined.
        std::atomic<int> winners{0}, failures{0};
        for (int i = 0; i < 8; ++i) {
            // The loop variable is copied, since it changes while the threads run and is gone once
            // the loop ends.
            racers.emplace_back([&, i] {
                auto inserted = state->put_if_absent("race", contracts::JsonValue(static_cast<std::int64_t>(i)));
                // Two answers are kept apart: whether the statement ran at all, and whether this
                // call was the one that wrote. Losing the race is not a failure, so seven callers
                // get false and none an error.
                if (!inserted) ++failures;
                if (inserted && *inserted) ++winners;
            });
        }
        for (auto& racer : racers) racer.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(state->put_if_absent("receipt", contracts::JsonValue("first")), true);
        // False reports that the key was taken, and the read below shows that the first value was
        // left alone. put, in contrast, replaces it.
        EXPECT_EQ(state->put_if_absent("receipt", contracts::JsonValue("second")), false);
        EXPECT_EQ(*state->get("receipt"), contracts::JsonValue("first"));
        ASSERT_TRUE(state->put("receipt", contracts::JsonValue("third")));
        EXPECT_EQ(*state->get("receipt"), contracts::JsonValue("third"));
        // The Google provider's key of the same name is another row.
        EXPECT_EQ(*store::read_google_provider_state(**store, account->id, "receipt"), std::nullopt);
        // Read through the Google function, the same row appears under "graph:receipt": both
        // providers share the storage, and the prefix alone keeps their keys apart.
        EXPECT_EQ(*store::read_google_provider_state(**store, account->id, "graph:receipt"),
                  contracts::JsonValue("third"));
        // A key of 8192 letters is refused on writing with the error for a failed save. Reading
        // the same key afterwards simply finds nothing.
        EXPECT_EQ(state->put(std::string(8192, 'k'), contracts::JsonValue(1)).error(),
                  contracts::protocol_error("Could not save Microsoft state"));
        EXPECT_EQ(*state->get(std::string(8192, 'k')), std::nullopt);

        // Once the worker is gone, no statement runs and every call says so; what was stored stays.
        worker->stop();
        const auto stopped = contracts::protocol_error("Microsoft state worker stopped");
        EXPECT_EQ(state->get("receipt").error(), stopped);
        EXPECT_EQ(state->put("receipt", contracts::JsonValue("fourth")).error(), stopped);
        EXPECT_EQ(state->put_if_absent("other", contracts::JsonValue(1)).error(), stopped);
        // Read on this thread through the store, past the stopped worker: the value is still
        // "third", so the refused put of "fourth" left no trace.
        EXPECT_EQ(*store::read_google_provider_state(**store, account->id, "graph:receipt"),
                  contracts::JsonValue("third"));

        // What the provider factory gets for the account: its user, full mode, a token source and this state.
        auto microsoft =
            std::make_shared<MicrosoftSignIn>(options_with("{\"client_id\":\"" + std::string(kClient) + "\"}"));
        // The lookup gets a store, a credential store and the shared sign-in settings, and returns
        // a function from an account's id to what its provider needs.
        auto sign_ins =
            microsoft_graph_sign_ins(*store, std::make_shared<contracts::InMemoryCredentialStore>(), microsoft);
        auto found = sign_ins(account->id);
        // Checks both layers, the lookup having worked and the account having been found, before
        // the fields are read.
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->user_id, kUser);
        EXPECT_TRUE((*found)->full_access);
        EXPECT_TRUE((*found)->tokens && (*found)->state_store);
        // The pointers are equal, so two lookups share one cached token and do not renew
        // separately for the same account.
        EXPECT_EQ((*found)->tokens, (*sign_ins(account->id))->tokens) << "one token source per account";
        // An unknown account is an empty answer, not an error, so the caller can tell it from a
        // store that failed.
        EXPECT_EQ(*sign_ins(contracts::LocalId(999)), std::nullopt);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace microsoft_tokens_test
}  // namespace quillpost::core::microsoft
