// The drive link against the loopback fakes of the mail sign-in server and the drive service: addresses and error
// mapping, the saved sign-in, the browser sign-in, drive tokens (rotation, the 60-second margin, a rejected token,
// Retry-After, oversized answers), the trusted-host rule for the mail token, browsing, share links, attaching a drive
// file to a draft and saving messages as a job.

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_drive.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/drive.hpp"
#include "drive/drive_retry.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/core/sign_in_browser.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace drive_test {

using contracts::AccountKind;
using ::quillpost::core::fakes::FakeDrive;

// Gives a default CoreError for a success, so a test that expects a certain message or code fails
// on the comparison instead of reading error() from a result that holds a value.
CoreError error_of(const auto& result) {
    return result ? CoreError{} : result.error();
}

// --- Addresses, errors and the saved sign-in -----------------------------------------------------------------------

TEST(DriveAddresses, DriveUrlsAreNormalisedAndRefusedByTheirRules) {
    const std::string rules = "Enter a Drive HTTPS URL without sign-in details or a query";
    const std::string invalid = "Enter a valid Drive HTTPS URL";
    // Scheme and host are lowered, the default port 443 goes while 8443 stays, trailing slashes
    // are cut and "a/../b/" resolves to "/b". A bare "?" or "#" is refused like a full query. Text
    // without a scheme gets the other message, since it is no URL at all.
    const struct {
        std::string_view text;
        std::string_view normal;  // empty: refused with `error`
        std::string error;
    } cases[] = {
        {"https://drive.example/", "https://drive.example", ""},
        {"HTTPS://Drive.Example:443/", "https://drive.example", ""},
        {"https://drive.example:8443/base//", "https://drive.example:8443/base", ""},
        {"https://drive.example/a/../b/", "https://drive.example/b", ""},
        {"http://drive.example", "", rules},
        {"https://user@drive.example", "", rules},
        {"https://:pw@drive.example", "", rules},
        {"https://drive.example/?", "", rules},
        {"https://drive.example/#", "", rules},
        {"https://drive.example/?a=1", "", rules},
        {"", "", invalid},
        {"drive.example", "", invalid},
    };
    for (const auto& c : cases) {
        auto parsed = parse_drive_url(c.text);
        if (c.normal.empty()) {
            EXPECT_EQ(error_of(parsed).message, c.error) << c.text;
        } else {
            // "refused" equals none of the normal forms in the table, so an address that was
            // wrongly turned down shows up as a readable mismatch.
            EXPECT_EQ(parsed.value_or("refused"), c.normal) << c.text;
        }
    }
}

TEST(DriveAddresses, ApiAndItemPagesAreBuiltFromTheAddress) {
    // The "/api/v1" part is added unless the address ends in it already, with or without a closing
    // slash. That comparison minds the case: "/API/V1" is taken as an ordinary base path and gets
    // the suffix as well.
    EXPECT_EQ(drive_api_url("https://d.example", "/spaces").value(), "https://d.example/api/v1/spaces");
    EXPECT_EQ(drive_api_url("https://d.example/api/v1/", "/spaces").value(), "https://d.example/api/v1/spaces");
    EXPECT_EQ(drive_api_url("https://d.example/x", "/spaces").value(), "https://d.example/x/api/v1/spaces");
    EXPECT_EQ(drive_api_url("https://d.example/API/V1", "/spaces").value(),
              "https://d.example/API/V1/api/v1/spaces");

    const std::string id = "0123abcd-0000-0000-0000-ABCDEF012345";
    // The item page hangs off the origin: the port 8443 is kept, the base path "/x/y" is left out,
    // and the id keeps its mixed case.
    EXPECT_EQ(drive_open_url("https://d.example:8443/x/y", id).value(), "https://d.example:8443/app/open/" + id);
    // An id is checked by length and alphabet, not by where its hyphens stand, so 36 hyphens pass.
    // The refused ones below have 35 or 37 characters, or 36 with a last one that is neither a hex
    // digit nor a hyphen.
    EXPECT_TRUE(drive_open_url("https://d.example", std::string(36, '-')));
    for (std::string bad : {std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g",
                            std::string(35, 'a') + "_", std::string(35, 'a') + " "})
        EXPECT_EQ(error_of(drive_open_url("https://d.example", bad)).message, "Invalid Drive item") << bad;
}

TEST(DriveAddresses, OnlyTheDefaultHostAndTheTrustedDomainReceiveTheMailToken) {
    DriveLinkOptions options;
    options.default_drive_url = "https://drive.ruzuvir.com";
    options.trusted_domain = "ruzuvir.com";
    // The domain itself and its subdomains match, but the match has to begin at a dot: a host that
    // merely ends in the same letters fails, and so does one that carries the domain in its
    // middle. Plain http is refused even for the default host.
    const struct {
        std::string_view url;
        bool trusted;
    } cases[] = {
        {"https://drive.ruzuvir.com", true},       {"https://eu.drive.ruzuvir.com/base", true},
        {"https://ruzuvir.com", true},             {"https://drive.ruzuvir.com.evil.example", false},
        {"https://evilruzuvir.com", false},        {"https://drive.example", false},
        {"https://127.0.0.1", false},              {"http://drive.ruzuvir.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(drive_host_trusted(options, c.url), c.trusted) << c.url;
}

TEST(DriveErrors, StatusesMapToTheDriveLinksCodes) {
    // The body matters for 403 alone, and there the code must be a string under "error", in exact
    // case, in a body that is JSON to its end; otherwise the answer stays NoAccess. A 404 with the
    // same body remains NotFound. From 500 to 599 the tested statuses can be retried, except 507,
    // as a full quota does not clear by waiting. 600 lies outside that range and falls to
    // DriveError.
    const struct {
        int status;
        std::string_view body;
        std::string_view code;
        bool retryable;
    } cases[] = {
        {401, "", "AuthRequired", false},
        {403, R"({"error":{"code":"READ_ONLY_SPACE"}})", "ReadOnly", false},
        {403, R"({"error":{"code":"read_only_space"}})", "NoAccess", false},
        {403, R"({"error":{"code":7}})", "NoAccess", false},
        {403, R"({"code":"READ_ONLY_SPACE"})", "NoAccess", false},
        {403, R"({"error":{"code":"READ_ONLY_SPACE"}} trailing)", "NoAccess", false},
        {404, R"({"error":{"code":"READ_ONLY_SPACE"}})", "NotFound", false},
        {413, "", "FileTooLarge", false},
        {422, "", "InvalidMail", false},
        {423, "", "LegalHold", false},
        {429, "", "Temporary", true},
        {500, "", "Temporary", true},
        {503, "", "Temporary", true},
        {599, "", "Temporary", true},
        {507, "", "QuotaExceeded", false},
        {400, R"({"error":"invalid_grant"})", "DriveError", false},
        {409, "", "DriveError", false},
        {600, "", "DriveError", false},
        {200, "", "DriveError", false},
    };
    for (const auto& c : cases) {
        const auto error = map_drive_error(static_cast<std::uint16_t>(c.status), c.body);
        EXPECT_EQ(error.code, c.code) << c.status << " " << c.body;
        EXPECT_EQ(error.retryable, c.retryable) << c.status;
    }
    EXPECT_EQ(map_drive_error(503, "").message, "Drive is temporarily unavailable");
}

TEST(DriveGrants, StoredTextsReadByTheirRules) {
    // Fixes the stored form: key order, no spaces, and a quote inside the refresh token written as
    // an escape, so that the text can be read back.
    EXPECT_EQ(write_drive_grant(DriveGrant{1, "a@b.c", "r\"1"}),
              R"({"version":1,"email":"a@b.c","refresh_token":"r\"1"})");
    // Reading is looser than writing: keys may come in another order, an unknown key is passed
    // over, and a three-element array is read by position. A repeated or missing key, text after
    // the value, a version given as a string and the version 256 are refused. Version 2 is
    // accepted at this stage; drive_access_token is what turns it down later.
    const struct {
        std::string_view stored;
        bool valid;
    } cases[] = {
        {R"({"refresh_token":"r","email":"a@b.c","version":1,"extra":[1]})", true},
        {R"( [2,"a@b.c","r"] )", true},
        {"{}", false},
        {R"({"version":1,"email":"a@b.c"})", false},
        {R"({"version":1,"version":1,"email":"a@b.c","refresh_token":"r"})", false},
        {R"({"version":256,"email":"a@b.c","refresh_token":"r"})", false},
        {R"({"version":"1","email":"a@b.c","refresh_token":"r"})", false},
        {R"({"version":1,"email":"a@b.c","refresh_token":"r"} x)", false},
        {R"([1,"a@b.c"])", false},
    };
    for (const auto& c : cases) {
        auto grant = read_drive_grant(c.stored);
        EXPECT_EQ(grant.has_value(), c.valid) << c.stored;
        if (!c.valid) {
            EXPECT_EQ(error_of(grant).message, "Saved Drive sign-in is invalid");
        }
    }
}

// --- Against the fakes -------------------------------------------------------------------------------------------

class RecordingLauncher final : public UrlLauncher {
  public:
    // Records the URL before it reports the outcome, so a launch told to fail still leaves its
    // page in the list.
    bool open(std::string_view url) override {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        return !fail_;
    }
    void fail(bool fail) {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    // Returns a copy made under the lock, so a test can look through the list while a later open()
    // appends to the original.
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    // Guards both opened_ and fail_; the three methods above take it for their whole body.
    std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

class DriveLinkTest : public ::testing::Test {
  protected:
    // The order matters. The fake has to exist before the service hook runs, because options()
    // reads its certificate and connection map through fake_, and the hook has to be set before
    // started() builds the Core. The fake reads the fixture's clock, so advancing f_.clock moves
    // the program and the servers together.
    void SetUp() override {
        fake_ = std::make_unique<FakeDrive>([this] { return f_.clock.now(); });
        f_.extra = [this](CoreServices& services) {
            services.url_launcher = launcher_;
            services.drive = std::make_shared<DriveLink>(options());
        };
        core_ = &f_.started();
        // The capital letter is deliberate: the sign-in tests compare this address with one the
        // drive reports in another case.
        account_ = add_account(f_.store(), AccountKind::Ruzuvir, "Ada@ruzuvir.test");
    }

    // Dereferences fake_, so it can be called only after SetUp has created it. The total timeout
    // bounds a request that gets no answer to ten seconds, which keeps a broken test from hanging.
    DriveLinkOptions options() const {
        DriveLinkOptions out;
        out.issuer = std::string("https://") + FakeDrive::kIssuerHost;
        out.default_drive_url = std::string("https://") + FakeDrive::kDriveHost;
        out.trusted_domain = "ruzuvir.test";
        out.app_scheme = FakeDrive::kAppScheme;
        out.extra_ca_pem = fake_->ca_pem();
        out.connect_to = fake_->connect_to();
        out.connect_timeout = std::chrono::seconds(5);
        out.total_timeout = std::chrono::seconds(10);
        return out;
    }

    template <class T>
    T await(contracts::runtime::Awaitable<T> awaitable) {
        return f_.await(std::move(awaitable));
    }
    // A failed read is reported as a test failure and then replaced by an empty status, so the
    // calling test goes on to its own checks without touching a missing value.
    contracts::DriveLinkStatus status() {
        auto out = await(drive_link_status(*core_, account_));
        EXPECT_TRUE(out) << error_of(out).message;
        return out.value_or(contracts::DriveLinkStatus{});
    }
    // Empty when no page has been opened yet, which makes a test that expects a sign-in page fail
    // on the text rather than on an empty vector.
    std::string last_opened() {
        auto opened = launcher_->opened();
        return opened.empty() ? std::string() : opened.back();
    }
    // A browser sign-in through to the saved grant.
    void link() {
        // A failing ASSERT leaves just this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE; without that a test would carry on with an
        // account that was never linked.
        auto started = await(start_drive_sign_in(*core_, account_));
        ASSERT_TRUE(started) << error_of(started).message;
        auto done = await(complete_drive_sign_in(*core_, fake_->authorize(last_opened())));
        ASSERT_TRUE(done) << error_of(done).message;
    }
    // Two layers are folded into one: a failed load is reported and becomes nullopt, and an
    // account without a saved sign-in is nullopt as well. Tests that dereference the result rely
    // on link() having run before.
    std::optional<DriveGrant> grant() {
        auto loaded = await(load_drive_grant(*core_, account_));
        EXPECT_TRUE(loaded) << error_of(loaded).message;
        return loaded.value_or(std::nullopt);
    }

    // Declared first and so destroyed last: the fake holds a function that reads f_.clock, and
    // must be gone before the clock is.
    CoreFixture f_;
    std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
    std::unique_ptr<FakeDrive> fake_;
    // Borrowed from f_, which owns the Core; set by SetUp and valid for the length of one test.
    Core* core_ = nullptr;
    LocalId account_;
};

TEST_F(DriveLinkTest, BrowserSignInSavesTheGrantAndCachesTheFirstToken) {
    auto before = status();
    EXPECT_EQ(before.url, "https://drive.ruzuvir.test");
    EXPECT_FALSE(before.linked_as);

    auto started = await(start_drive_sign_in(*core_, account_));
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->linking);
    const std::string page = last_opened();
    // Compared as a prefix because the text after "state=" is made anew for a sign-in and cannot
    // be written down here. The prefix also pins the encoding: the colon and slash of the redirect
    // are percent-encoded, the space between the scopes is a plus sign.
    EXPECT_TRUE(page.starts_with("https://account.ruzuvir.test/login?response_type=code&client_id=quillpost-desktop"
                                 "&redirect_uri=com.quillpost.test%3A%2Foauth&scope=openid+offline_access&state="))
        << page;

    // The drive reports the mailbox in another case: accepted, and saved as the drive wrote it.
    fake_->set_exchange_email("ADA@ruzuvir.test");
    ASSERT_TRUE(await(complete_drive_sign_in(*core_, fake_->authorize(page))));
    auto after = status();
    EXPECT_EQ(after.linked_as, "ADA@ruzuvir.test");
    EXPECT_FALSE(after.linking);
    EXPECT_FALSE(after.error);
    ASSERT_TRUE(grant());
    EXPECT_TRUE(fake_->refresh_token_valid(grant()->refresh_token));

    // The first API call uses the token the sign-in cached: no refresh at the token endpoint.
    const auto refreshes = fake_->requests_to(FakeDrive::kIssuerHost, "/auth/token");
    auto spaces = await(list_drive_spaces(*core_, account_));
    ASSERT_TRUE(spaces) << error_of(spaces).message;
    EXPECT_EQ(fake_->requests_to(FakeDrive::kIssuerHost, "/auth/token"), refreshes);
    // "Team" with a capital letter is no kind the page shows.
    const auto* listed = &*spaces;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].kind, "personal");
    EXPECT_EQ((*listed)[1].id, "s3");
}

TEST_F(DriveLinkTest, CallbacksThatDoNotMatchChangeNothingAndRefusalsShowInTheStatus) {
    const std::string scheme = FakeDrive::kAppScheme;
    // Near misses of the accepted form: two slashes after the scheme, a slash after the path, a
    // fragment, a repeated state and a foreign scheme. They fail on their shape, before the
    // question whether a sign-in is pending comes up.
    for (std::string bad : {scheme + "://oauth?state=x&code=y", scheme + ":/oauth/?state=x", scheme + ":/oauth#",
                            scheme + ":/oauth?state=a&state=b", std::string("https://x.example/oauth")})
        EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, bad))).message, "Invalid Drive sign-in callback")
            << bad;
    // This callback has the right shape, so it gets past the check above and fails for another
    // reason: nothing is pending. With no sign-in to blame, no error is recorded in the status
    // either.
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, scheme + ":/oauth?state=x&code=y"))).message,
              "Drive sign-in was not started");
    EXPECT_FALSE(status().error);

    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    // Fetched before the clock moves and used after it, so the same redirect proves that neither
    // the wrong state nor the 600 seconds spoiled the pending sign-in.
    const std::string redirect = fake_->authorize(last_opened());
    // A wrong state leaves the sign-in pending; the right redirect still completes within 600 seconds.
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, scheme + ":/oauth?state=wrong&code=c"))).message,
              "Drive sign-in expired or did not match");
    f_.clock.advance(std::chrono::seconds(600));
    EXPECT_TRUE(status().linking == false);  // 600 s after the start the page no longer shows it
    ASSERT_TRUE(await(complete_drive_sign_in(*core_, redirect)));
    EXPECT_TRUE(status().linked_as);

    // Too late, refused in the browser, another mailbox, no refresh token.
    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    const std::string late = fake_->authorize(last_opened());
    // One second more than the age accepted above: at 600 seconds the redirect still completes, at
    // 601 it is refused. The status uses the narrower bound and has stopped showing the sign-in at
    // 600.
    f_.clock.advance(std::chrono::seconds(601));
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, late))).message, "Drive sign-in expired or did not match");

    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    // The false makes the fake redirect as if the user had said no. Unlike a callback that does
    // not match, this one belongs to the pending sign-in, so it ends it and leaves its message in
    // the status.
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, fake_->authorize(last_opened(), false)))).message,
              "Drive sign-in was cancelled");
    EXPECT_EQ(status().error, "Drive sign-in was cancelled");
    EXPECT_FALSE(status().linking);

    // The reference for the two failures that follow: a sign-in for another mailbox and one
    // without a refresh token must both leave the working grant in place, or a failed attempt
    // would unlink the account.
    const std::string saved_token = grant()->refresh_token;
    fake_->set_exchange_email("eve@ruzuvir.test");
    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    EXPECT_FALSE(status().error) << "a new start clears the recorded error";
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, fake_->authorize(last_opened())))).message,
              "Drive sign-in belongs to another email account");
    EXPECT_EQ(grant()->refresh_token, saved_token);

    // Puts the reported mailbox back to normal, so that the missing refresh token is the one thing
    // wrong with the next sign-in.
    fake_->set_exchange_email(std::nullopt);
    fake_->omit_refresh_token(true);
    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, fake_->authorize(last_opened())))).message,
              "Mail server did not provide a refresh token");
    EXPECT_EQ(grant()->refresh_token, saved_token);

    // A page that could not be opened has no redirect to wait for, so the attempt must not linger
    // as pending in the status.
    launcher_->fail(true);
    EXPECT_EQ(error_of(await(start_drive_sign_in(*core_, account_))).message, "Could not open Drive sign-in");
    EXPECT_FALSE(status().linking);
}

TEST_F(DriveLinkTest, TokensAreReusedUntilTheMarginAndARotatedRefreshTokenIsSavedFirst) {
    // No saved sign-in: refused before anything leaves the machine.
    EXPECT_EQ(error_of(await(drive_access_token(*core_, account_))).message, "Link Ruzuvir Drive to this account");
    EXPECT_TRUE(fake_->requests().empty());

    ASSERT_NO_FATAL_FAILURE(link());
    // The lifetime applies to tokens issued from now on, while link() has already cached one.
    // Dropping it makes the next call fetch a token that lives 120 seconds. After 59 seconds 61
    // are left, above the 60-second margin, so it is reused; one second later 60 are left and a
    // new one is fetched.
    fake_->set_token_lifetime(std::chrono::seconds(120));
    core_->drive().state().drop_token(account_);
    auto first = await(drive_access_token(*core_, account_));
    ASSERT_TRUE(first);
    // Valid for 61 more seconds: reused; for exactly 60: refreshed.
    f_.clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(await(drive_access_token(*core_, account_)).value_or(""), *first);
    f_.clock.advance(std::chrono::seconds(1));
    auto second = await(drive_access_token(*core_, account_));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);

    // The issuer rotates the refresh token and the drive then reports another user: the new refresh token is kept
    // (the old one is dead), nothing is cached.
    fake_->set_rotation(true);
    fake_->set_exchange_email("eve@ruzuvir.test");
    // Kept before the exchange, because a successful rotation overwrites the stored value and the
    // test needs the old one to see that the issuer no longer accepts it.
    const std::string old_refresh = grant()->refresh_token;
    // Without this the token fetched a moment ago would be reused, and neither the rotation nor
    // the changed identity would come into play.
    core_->drive().state().drop_token(account_);
    EXPECT_EQ(error_of(await(drive_access_token(*core_, account_))).message, "Drive identity changed; link it again");
    EXPECT_FALSE(fake_->refresh_token_valid(old_refresh));
    // The new refresh token has to be in the vault although the call as a whole failed. Were it
    // saved after the identity check, the account would be left with a token the issuer has
    // already retired.
    EXPECT_NE(grant()->refresh_token, old_refresh);
    EXPECT_TRUE(fake_->refresh_token_valid(grant()->refresh_token));
    EXPECT_FALSE(core_->drive().state().cached_token(account_));

    // The refused refresh token (400 invalid_grant) and a 401 at the token endpoint.
    fake_->set_exchange_email(std::nullopt);
    // The scripted answers are used up in order, one for each of the two calls below. The 400 ends
    // in the general DriveError although its body names the grant; the 401 is what gives
    // AuthRequired.
    fake_->script("/auth/token", {{400, R"({"error":"invalid_grant"})"}, {401, R"({"error":"invalid_client"})"}});
    EXPECT_EQ(error_of(await(drive_access_token(*core_, account_))).code, "DriveError");
    EXPECT_EQ(error_of(await(drive_access_token(*core_, account_))).code, "AuthRequired");

    // A saved sign-in of another version.
    ASSERT_TRUE(core_->sign_in().vault->store(drive_keychain_entry(*core_, account_),
                                              R"({"version":2,"email":"Ada@ruzuvir.test","refresh_token":"r"})"));
    EXPECT_EQ(error_of(await(drive_access_token(*core_, account_))).message, "Saved Drive sign-in is outdated");
    // The status shows whom the stored entry names without judging its version, so the account
    // still appears as linked.
    EXPECT_EQ(status().linked_as, "Ada@ruzuvir.test");
}

TEST_F(DriveLinkTest, RequestsRepeatOnceAfterARejectedTokenAndRecordRetryAfter) {
    ASSERT_NO_FATAL_FAILURE(link());
    // The drive dropped its tokens: the 401 drops ours, the second attempt exchanges anew and succeeds.
    fake_->revoke_drive_tokens();
    // The count before the call. One more exchange afterwards shows that the repeat fetched a new
    // drive token instead of sending the rejected one again.
    const auto exchanges = fake_->requests_to(FakeDrive::kDriveHost, "/api/v1/auth/exchange");
    ASSERT_TRUE(await(list_drive_recent_folders(*core_, account_)));
    EXPECT_EQ(fake_->requests_to(FakeDrive::kDriveHost, "/api/v1/auth/exchange"), exchanges + 1);
    // Two 401s: mapped like any other answer.
    fake_->script("/api/v1/spaces", {{401, ""}, {401, ""}});
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).message, "Link Ruzuvir Drive again");

    // The recorded delay is kept between 5 and 3600 seconds: "2" is raised to 5, "7200" is cut to
    // 3600, and "+30" reads as 30. A date in the header is not interpreted and gives the same 60
    // seconds as no header at all.
    const struct {
        int status;
        std::optional<std::string> retry_after;
        std::uint64_t recorded;
    } delays[] = {{429, "2", 5}, {429, "7200", 3600}, {503, "+30", 30},
                  {503, "Fri, 18 Dec 2026 10:00:00 GMT", 60}, {503, std::nullopt, 60}};
    for (const auto& d : delays) {
        fake_->script("/api/v1/spaces", {{d.status, R"({"error":{"code":"BUSY"}})", d.retry_after}});
        auto refused = await(list_drive_spaces(*core_, account_));
        EXPECT_EQ(error_of(refused).code, "Temporary");
        EXPECT_TRUE(error_of(refused).retryable);
        // Taken right after the refused request, so the value compared is the delay of this case
        // and not one left over from the case before.
        EXPECT_EQ(take_drive_retry_after(*core_, account_), d.recorded) << d.retry_after.value_or("none");
    }

    // Answer bodies are bounded at 2 MiB: exactly the limit reads (and is then no record), one byte more does not.
    fake_->script("/api/v1/spaces", {{200, "", std::nullopt, kDriveJsonLimit}});
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).message, "Invalid Drive response");
    fake_->script("/api/v1/spaces", {{200, "", std::nullopt, kDriveJsonLimit + 1}});
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).message, "Drive response is too large");
    // The size is checked before the status is mapped: this 500 would otherwise come back as a
    // retryable Temporary error.
    fake_->script("/api/v1/spaces", {{500, "", std::nullopt, kDriveJsonLimit + 1}});
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).message, "Drive response is too large");
}

TEST_F(DriveLinkTest, TheMailTokenGoesToAnotherHostOnlyAfterTheUserConfirmedIt) {
    ASSERT_NO_FATAL_FAILURE(link());
    const std::string other = std::string("https://") + FakeDrive::kOtherHost;
    // The trailing slash is taken off before the address is stored, as the comparison below shows.
    // Confirmations are given with and without it later in this test.
    auto moved = await(set_drive_url(*core_, account_, other + "/"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->url, other);
    // The reference for the refusals below. An unconfirmed address has to stop the work before the
    // refresh token is spent, so this count must not move.
    const auto token_requests = fake_->requests_to(FakeDrive::kIssuerHost, "/auth/token");

    // Neither an API call nor a new sign-in sends anything: not even a refresh at the issuer.
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).code, "DriveHostUnconfirmed");
    EXPECT_EQ(error_of(await(start_drive_sign_in(*core_, account_))).code, "DriveHostUnconfirmed");
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/"), 0u);
    EXPECT_EQ(fake_->requests_to(FakeDrive::kIssuerHost, "/auth/token"), token_requests);

    // A sign-in begun while the address was trusted does not complete at an address that is not.
    ASSERT_TRUE(await(set_drive_url(*core_, account_, "https://drive.ruzuvir.test")));
    ASSERT_TRUE(await(start_drive_sign_in(*core_, account_)));
    // The redirect is obtained while the address still passes and delivered after it has changed.
    // The check must therefore be made again on completion; a check at the start alone would let
    // the mail token go to the new host.
    const std::string redirect = fake_->authorize(last_opened());
    ASSERT_TRUE(await(set_drive_url(*core_, account_, other)));
    EXPECT_EQ(error_of(await(complete_drive_sign_in(*core_, redirect))).code, "DriveHostUnconfirmed");
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/"), 0u);

    // The confirmation names the address in force; another one is refused and records nothing.
    EXPECT_EQ(error_of(await(confirm_drive_host(*core_, account_, other + "/elsewhere"))).code,
              "DriveHostUnconfirmed");
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).code, "DriveHostUnconfirmed");
    // Confirmed: the exchange goes there. A later change of address needs its own confirmation.
    auto confirmed = await(confirm_drive_host(*core_, account_, other + "/"));
    ASSERT_TRUE(confirmed) << error_of(confirmed).message;
    EXPECT_EQ(confirmed->url, other);
    ASSERT_TRUE(await(list_drive_spaces(*core_, account_)));
    // Exactly one exchange: the refused attempts above sent nothing there, and the confirmation
    // did not start an exchange of its own either.
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/api/v1/auth/exchange"), 1u);
    // The host is the same and just the path differs, yet the request is refused. A confirmation
    // covers the whole address, not the host alone.
    ASSERT_TRUE(await(set_drive_url(*core_, account_, other + "/elsewhere")));
    EXPECT_EQ(error_of(await(list_drive_spaces(*core_, account_))).code, "DriveHostUnconfirmed");
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/api/v1/auth/exchange"), 1u);
    // Back at the confirmed address, its confirmation holds again.
    ASSERT_TRUE(await(set_drive_url(*core_, account_, other)));
    ASSERT_TRUE(await(list_drive_spaces(*core_, account_)));
    // The count goes from 1 to 2, so the drive token of the first exchange was not carried over
    // the two changes of address.
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/api/v1/auth/exchange"), 2u);
}

TEST_F(DriveLinkTest, OnlyAccountsOfTheMakersKindAreLinked) {
    const LocalId imap = add_account(f_.store(), AccountKind::Imap, "bob@example.net");
    // Local Folders keeps no settings of a server ("{}"), which must not read as a broken store.
    for (const LocalId other : {imap, core_->local_account_id()}) {
        // The three calls are made while the list is built, before the loop body runs, so one
        // account's status, browsing and sign-in are tried together and must give the same error.
        for (auto result : {error_of(await(drive_link_status(*core_, other))),
                            error_of(await(list_drive_spaces(*core_, other))),
                            error_of(await(start_drive_sign_in(*core_, other)))}) {
            EXPECT_EQ(result.code, "Unsupported") << other.to_string();
            EXPECT_EQ(result.message, "Not supported: Ruzuvir Drive requires a Ruzuvir account");
        }
    }
    // No account has this id. It must be told apart from an account of the wrong kind, which gives
    // Unsupported.
    EXPECT_EQ(error_of(await(drive_link_status(*core_, LocalId(9999)))).message, "Item not found");
    // A stored address that is no JSON string.
    execute(f_.store(), "INSERT INTO settings(key,value_json) VALUES(?1,'42')", {"internal.drive.url." + account_.to_string()});
    EXPECT_EQ(error_of(await(drive_link_status(*core_, account_))).message, "Local storage operation failed");
}

TEST_F(DriveLinkTest, BrowsingPagesSearchesAndSharesLinks) {
    ASSERT_NO_FATAL_FAILURE(link());
    const std::string folder = "aaaaaaaa-0000-0000-0000-000000000001";
    // The ids differ in their last digit and the contents are six bytes long, such as "%PDF-2",
    // which is the size_bytes of 6 in the JSON further down.
    for (int i = 0; i < 3; ++i)
        fake_->add_file({"bbbbbbbb-0000-0000-0000-00000000000" + std::to_string(i), "s1", folder,
                         "report " + std::to_string(i) + ".pdf", "file", "%PDF-" + std::to_string(i)});
    // With three files this gives a full page of two, a cursor, then a page of one without a
    // cursor; both ends of the paging are covered.
    fake_->set_page_size(2);

    auto first = await(list_drive_children(*core_, account_, folder, std::nullopt));
    ASSERT_TRUE(first) << error_of(first).message;
    EXPECT_EQ(first->first.size(), 2u);
    ASSERT_TRUE(first->second);
    auto second = await(list_drive_children(*core_, account_, folder, *first->second));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->first.size(), 1u);
    EXPECT_EQ(second->first[0].name, "report 2.pdf");
    EXPECT_FALSE(second->second);
    // The page receives the pair as a two-element array.
    EXPECT_EQ(contracts::json::write_json(*second),
              R"([[{"id":"bbbbbbbb-0000-0000-0000-000000000002","space_id":"s1",)"
              R"("parent_id":"aaaaaaaa-0000-0000-0000-000000000001","name":"report 2.pdf","kind":"file",)"
              R"("size_bytes":6}],null])");
    EXPECT_EQ(error_of(await(list_drive_children(*core_, account_, "not-an-id", std::nullopt))).message,
              "Invalid Drive item");

    // Search hits of other shapes are skipped, not failures.
    fake_->script("/api/v1/search",
                  {{200, R"([{"node":{"id":"n1","space_id":"s","name":"a","kind":"file","size_bytes":1},"x":1},)"
                         R"({"other":1},5,{"node":{"id":"n2","name":"b","kind":"file","size_bytes":1}}])"},
                   {200, R"({"nodes":[]})"}});
    auto hits = await(search_drive(*core_, account_, "a"));
    ASSERT_TRUE(hits);
    // The hit had no parent_id, and the page gets it as an explicit null rather than as a missing
    // key.
    EXPECT_EQ(contracts::json::write_json(*hits),
              R"([{"id":"n1","space_id":"s","parent_id":null,"name":"a","kind":"file","size_bytes":1}])");
    EXPECT_EQ(error_of(await(search_drive(*core_, account_, "a"))).message, "Invalid Drive response");
    // The two scripted answers are used up by now, so this search runs against the files added to
    // the fake at the start.
    auto found = await(search_drive(*core_, account_, "report 1"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].name, "report 1.pdf");
    EXPECT_NE(fake_->requests().back().target.find("q=report+1"), std::string::npos);
    // Sent untrimmed: a leading space is a leading plus sign.
    ASSERT_TRUE(await(search_drive(*core_, account_, " report")));
    EXPECT_NE(fake_->requests().back().target.find("q=+report"), std::string::npos);

    // Queries empty once Unicode white space is taken off, or over 200 bytes, are refused before any request.
    const auto searches = fake_->requests().size();
    // UTF-8 bytes of U+3000, U+00A0 and U+0085, which a trim that knows ASCII alone would leave in
    // place.
    const std::string ideographic = "\xe3\x80\x80", no_break = "\xc2\xa0", next_line = "\xc2\x85";
    // The last entry shows where the length is measured. Two letters are replaced by the two bytes
    // of a no-break space, so it still has 201 bytes; trimmed it would have 199 and pass. The
    // limit thus applies to the text as typed.
    const std::vector<std::string> refused{std::string(),
                                           std::string(" \t\n"),
                                           ideographic + no_break + next_line,
                                           std::string("\xe2\x80\x83\xe2\x80\xa9"),
                                           std::string(201, 'a'),
                                           std::string(201, 'a').replace(0, 2, no_break)};
    for (const std::string& query : refused) {
        EXPECT_EQ(error_of(await(search_drive(*core_, account_, query))).message, "Enter a short Drive search")
            << query;
    }
    EXPECT_EQ(fake_->requests().size(), searches);
    // A zero-width space is no white space; 200 bytes and 100 two-byte letters pass.
    std::string letters;
    // Two bytes for each of the 100 letters make 200, the largest length allowed. The limit counts
    // bytes, so 101 such letters would be too many.
    for (int i = 0; i < 100; ++i) letters += "\xc3\xa9";
    const std::vector<std::string> accepted{std::string("\xe2\x80\x8b"), std::string(200, 'r'), letters};
    for (const std::string& query : accepted) {
        EXPECT_TRUE(await(search_drive(*core_, account_, query))) << query;
    }

    const std::string file = "bbbbbbbb-0000-0000-0000-000000000000";
    // The request count is compared after both refusals, to show that the range of days is checked
    // before the drive hears of it.
    const auto before = fake_->requests().size();
    EXPECT_EQ(error_of(await(create_drive_link(*core_, account_, file, 0))).message, "Choose 1 to 30 days");
    EXPECT_EQ(error_of(await(create_drive_link(*core_, account_, file, 31))).message, "Choose 1 to 30 days");
    EXPECT_EQ(fake_->requests().size(), before);
    EXPECT_EQ(await(create_drive_link(*core_, account_, file, 7)).value_or(""), "https://drive.ruzuvir.test/s/abc");
    EXPECT_EQ(fake_->requests().back().body, R"({"kind":"link","valid_for_days":7})");
    // An answer without a link is an error of its own; the caller must not receive an empty string
    // as if it were a link.
    fake_->set_share_link(std::nullopt);
    EXPECT_EQ(error_of(await(create_drive_link(*core_, account_, file, 7))).message, "Drive returned no link");
    // The link in the drive's answer passes the same rules as an address typed by the user, so one
    // with a query is refused instead of being handed on.
    fake_->set_share_link("https://drive.ruzuvir.test/s/abc?x=1");
    EXPECT_EQ(error_of(await(create_drive_link(*core_, account_, file, 7))).message,
              "Enter a Drive HTTPS URL without sign-in details or a query");

    // The item page opens in the browser.
    ASSERT_TRUE(await(open_drive_item(*core_, account_, file)));
    EXPECT_EQ(last_opened(), "https://drive.ruzuvir.test/app/open/" + file);
}

// --- Saving messages and attaching drive files ----------------------------------------------------------------------

std::string numbered_message(int i) {
    // The text depends on the number alone, Message-ID and date included. Building the same number
    // twice gives identical bytes, which is how the job test puts a message on the drive ahead of
    // the job.
    return "From: Ada <ada@ruzuvir.test>\r\nTo: bob@example.net\r\nSubject: Note " + std::to_string(i) +
           "\r\nMessage-ID: <note." + std::to_string(i) + "@ruzuvir.test>\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000" +
           "\r\n\r\nBody " + std::to_string(i) + "\r\n";
}

// Creates the account's Inbox and returns the ids in the order of delivery, so ids[i] is the
// message that numbered_message(i) built. Tests count on that order when they script one answer
// for each upload.
std::vector<LocalId> deliver_messages(store::Store& store, const contracts::Clock& clock, LocalId account, int count) {
    auto folders = apply_folders(store, account, {remote_folder(account, "INBOX", contracts::FolderRole::Inbox)});
    std::vector<LocalId> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(deliver(store, clock, folders.front(), "m" + std::to_string(i), numbered_message(i), true));
    return ids;
}

// Has the 36-character form that the item check demands; a plain word in its place is refused when
// the save is queued.
constexpr std::string_view kFolder = "cccccccc-0000-0000-0000-000000000001";

// Adds the job side to the linked account. Queueing just notes the job's id in f_.jobs and runs
// nothing, so a test decides through run() when a job works and can inspect its stored record
// between two runs.
class DriveSaveTest : public DriveLinkTest {
  protected:
    // A missing record is reported as a failure and replaced by an empty job, so a test's later
    // comparisons fail in the open instead of reading a value that is not there.
    contracts::Job job(LocalId id) {
        auto read = store::get_job_record(f_.store(), id);
        EXPECT_TRUE(read);
        return read.value_or(contracts::Job{});
    }
    // Reads the stored text afresh on each call, so a result taken before a run does not change
    // with it. Options that do not parse make value() throw, which ends the test.
    contracts::DriveOptions options_of(LocalId id) { return parse_drive_options(job(id).options).value(); }
    // One run as the job's worker makes it, handing the job back at its end.
    std::expected<void, CoreError> run(LocalId id) {
        // The result is held back so that the job is handed back after a failed dispatch too. A
        // test that calls run() twice on one job, as below, relies on both steps having happened.
        auto out = await(dispatch_job(*core_, id));
        core_->job_worker_ended(id);
        return out;
    }
};

TEST_F(DriveSaveTest, QueueingChecksTheSelectionAndTheLink) {
    auto ids = deliver_messages(f_.store(), f_.clock, account_, 3);
    // The selection is good here and the link is what is missing; the same selection is queued
    // successfully at the end of the test.
    EXPECT_EQ(error_of(await(queue_drive_save(*core_, account_, ids, std::string(kFolder)))).message,
              "Link Ruzuvir Drive first");
    ASSERT_NO_FATAL_FAILURE(link());
    EXPECT_EQ(error_of(await(queue_drive_save(*core_, account_, {}, std::string(kFolder)))).message,
              "Select 1 to 50 messages");
    // One id repeated 51 times: the number of entries is what counts, whether or not they name
    // different messages.
    EXPECT_EQ(error_of(await(queue_drive_save(*core_, account_, std::vector<LocalId>(51, ids[0]),
                                              std::string(kFolder))))
                  .message,
              "Select 1 to 50 messages");
    EXPECT_EQ(error_of(await(queue_drive_save(*core_, account_, ids, "folder"))).message, "Invalid Drive item");
    const LocalId other = add_account(f_.store(), AccountKind::Ruzuvir, "bob@ruzuvir.test");
    auto foreign = deliver_messages(f_.store(), f_.clock, other, 1);
    // Two fitting messages do not carry the third: one from another account refuses the whole
    // selection, and the job is not queued for a part of it.
    EXPECT_EQ(error_of(await(queue_drive_save(*core_, account_, {ids[0], ids[1], foreign[0]}, std::string(kFolder))))
                  .message,
              "Choose messages from the linked account");
    // Looks at the table itself: none of the refusals above may leave a row that a later start
    // would pick up.
    EXPECT_EQ(read_number(f_.store(), "SELECT count(*) FROM jobs"), 0);

    auto queued = await(queue_drive_save(*core_, account_, ids, std::string(kFolder)));
    ASSERT_TRUE(queued) << error_of(queued).message;
    EXPECT_EQ(queued->kind, contracts::JobKind::SaveDrive);
    const auto options = options_of(queued->id);
    // The stored options are what a later run goes by: the ids in their order, how many are
    // finished, and one slot for an error per message, here three empty ones.
    EXPECT_EQ(options.ids, ids);
    EXPECT_EQ(options.completed, 0u);
    EXPECT_EQ(options.errors, std::vector<std::optional<std::string>>(3));
    EXPECT_EQ(f_.jobs->taken(), std::vector<LocalId>{queued->id});
}

TEST_F(DriveSaveTest, AJobSavesEachMessageOnceRecordsFailuresAndPausesForTheDrive) {
    ASSERT_NO_FATAL_FAILURE(link());
    auto ids = deliver_messages(f_.store(), f_.clock, account_, 4);
    // The second message is in the folder already.
    DriveRequest seed{account_, "POST", "/mail-imports?parent_id=" + std::string(kFolder)};
    seed.content_type = "message/rfc822";
    seed.body = numbered_message(1);
    ASSERT_TRUE(await(send_drive_request(*core_, seed)));
    auto queued = await(queue_drive_save(*core_, account_, ids, std::string(kFolder)));
    ASSERT_TRUE(queued);
    // The third is refused for good; the fourth meets a busy drive that asks for 2 seconds.
    fake_->script("/api/v1/mail-imports", {{0, ""}, {0, ""}, {404, R"({"error":{"code":"NOT_FOUND"}})"},
                                           {429, R"({"error":{"code":"BUSY"}})", "2"}});
    // Other timers may be asleep already, so the test waits for one more than before. Advancing
    // the time before the job's own timer sleeps would not count towards its delay.
    const auto sleepers = f_.timers.sleeping();
    ASSERT_TRUE(run(queued->id));
    ASSERT_TRUE(f_.runtime.run_until([&] { return f_.timers.sleeping() > sleepers; }, std::chrono::seconds(5)));
    auto paused = job(queued->id);
    EXPECT_EQ(paused.state, contracts::JobState::Paused);
    EXPECT_EQ(paused.error, "Drive is temporarily unavailable");
    auto options = options_of(queued->id);
    // Counts what is settled, not what was stored: one upload, one duplicate and one final refusal
    // make 3. The fourth message is not counted, because a busy drive is a reason to try it again.
    EXPECT_EQ(options.completed, 3u);
    // Kept with its text's id, which the job's details give the page.
    ASSERT_TRUE(options.errors[2]);
    const contracts::UserText gone = contracts::text_from_column(*options.errors[2]);
    EXPECT_EQ(gone, "This Drive item is no longer available");
    EXPECT_EQ(gone.id(), "core.DriveItemGone");
    EXPECT_EQ(options.duplicates, 1u);
    // The restart comes after the 5 seconds the drive's delay is raised to.
    f_.timers.advance(std::chrono::seconds(4));
    // The one entry is from the queueing itself. Four seconds have passed, more than the 2 the
    // drive asked for, and the job has still not been handed out again.
    EXPECT_EQ(f_.jobs->taken().size(), 1u);
    f_.timers.advance(std::chrono::seconds(1));
    // Waits in real time for the woken timer to hand the job over; the clock has been advanced,
    // but the work that follows still has to run.
    EXPECT_TRUE(f_.runtime.run_until([&] { return f_.jobs->taken().size() == 2; }, std::chrono::seconds(5)));

    // Continues from the stored count of 3, so just the fourth message is sent. The script is used
    // up and the fake stores it.
    ASSERT_TRUE(run(queued->id));
    auto done = job(queued->id);
    EXPECT_EQ(done.state, contracts::JobState::Done);
    // Four messages in all: two saved, one failed, one duplicate. The job counts as done in spite
    // of the failure, and the refused message's text stays as its error.
    EXPECT_EQ(done.progress, (contracts::JobProgress{4, 2, 1, 1}));
    EXPECT_EQ(done.error, "This Drive item is no longer available");
    // The message sent ahead, the first and the fourth. The duplicate added no second copy and the
    // refused one never arrived.
    EXPECT_EQ(fake_->imported(std::string(kFolder)).size(), 3u);

    // A rejected sign-in pauses without a restart; the next completed sign-in wakes the job.
    auto again = await(queue_drive_save(*core_, account_, {ids[0]}, std::string(kFolder)));
    ASSERT_TRUE(again);
    // Two answers again, since the request layer repeats once after a 401. With one the repeat
    // would succeed and the job would not pause.
    fake_->script("/api/v1/mail-imports", {{401, ""}, {401, ""}});
    ASSERT_TRUE(run(again->id));
    EXPECT_EQ(job(again->id).state, contracts::JobState::Paused);
    EXPECT_EQ(job(again->id).error, "Link Ruzuvir Drive again");
    // Taken after the job has paused, so the one extra entry below can come only from the
    // completed sign-in.
    const auto woken = f_.jobs->taken().size();
    ASSERT_NO_FATAL_FAILURE(link());
    EXPECT_EQ(f_.jobs->taken().size(), woken + 1);
    EXPECT_EQ(f_.jobs->taken().back(), again->id);
}

TEST_F(DriveSaveTest, ASaveWaitsForTheUsersConfirmationOfAnotherDriveHost) {
    ASSERT_NO_FATAL_FAILURE(link());
    auto ids = deliver_messages(f_.store(), f_.clock, account_, 2);
    const std::string other = std::string("https://") + FakeDrive::kOtherHost;
    ASSERT_TRUE(await(set_drive_url(*core_, account_, other)));
    // Queueing is allowed while the address waits for its confirmation, as the link itself exists.
    // The refusal comes when the job first tries to send.
    auto queued = await(queue_drive_save(*core_, account_, ids, std::string(kFolder)));
    ASSERT_TRUE(queued) << error_of(queued).message;

    // Nothing reaches the unconfirmed host; the job waits with the reason shown, without a timed restart.
    const auto sleepers = f_.timers.sleeping();
    ASSERT_TRUE(run(queued->id));
    auto waiting = job(queued->id);
    EXPECT_EQ(waiting.state, contracts::JobState::Paused);
    EXPECT_EQ(waiting.error, "Confirm this Drive address before Quillpost signs in to it");
    // Nothing is settled and no message is marked as failed, so the run after the confirmation
    // begins with the first message.
    EXPECT_EQ(options_of(queued->id).completed, 0u);
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/"), 0u);
    // No new sleeper: a timer could not help here, because the user's answer is what the job waits
    // for.
    EXPECT_EQ(f_.timers.sleeping(), sleepers);
    const auto taken = f_.jobs->taken().size();

    // A save paused for another reason is left alone by the confirmation.
    auto other_job = await(queue_drive_save(*core_, account_, {ids[0]}, std::string(kFolder)));
    ASSERT_TRUE(other_job);
    // Set by hand instead of run, which gives a second paused job of the same account that differs
    // in its reason. A confirmation that woke every paused save would restart this one too.
    ASSERT_TRUE(store::update_job_state(f_.store(), other_job->id, contracts::JobState::Paused,
                                        contracts::JobProgress{1, 0, 0, 0}, "Link Ruzuvir Drive again"));
    const auto before_confirm = f_.jobs->taken().size();
    // The extra entry is from queueing the second job. The count is taken again here so that it is
    // not mistaken for a restart below.
    EXPECT_EQ(before_confirm, taken + 1);

    ASSERT_TRUE(await(confirm_drive_host(*core_, account_, other)));
    // Exactly one job is handed out, and the next line checks that it is the one that waited for
    // the confirmation.
    ASSERT_EQ(f_.jobs->taken().size(), before_confirm + 1);
    EXPECT_EQ(f_.jobs->taken().back(), queued->id);
    ASSERT_TRUE(run(queued->id));
    auto done = job(queued->id);
    EXPECT_EQ(done.state, contracts::JobState::Done);
    EXPECT_EQ(done.progress, (contracts::JobProgress{2, 2, 0, 0}));
    EXPECT_EQ(fake_->imported(std::string(kFolder)).size(), 2u);
    // Two uploads for two messages at the confirmed host: the paused attempt left nothing behind
    // that had to be sent again.
    EXPECT_EQ(fake_->requests_to(FakeDrive::kOtherHost, "/api/v1/mail-imports"), 2u);
    EXPECT_EQ(job(other_job->id).state, contracts::JobState::Paused);
}

TEST_F(DriveSaveTest, ADriveFileIsAttachedToTheDraftAsACopy) {
    ASSERT_NO_FATAL_FAILURE(link());
    contracts::CapabilitySet caps;
    caps.mail = true;
    caps.drafts_on_server = true;
    caps.sent_on_server = true;
    apply_folders(f_.store(), account_,
                  {remote_folder(account_, "INBOX", contracts::FolderRole::Inbox),
                   remote_folder(account_, "Drafts", contracts::FolderRole::Drafts),
                   remote_folder(account_, "Sent", contracts::FolderRole::Sent)});
    // The account gets its folders and a default identity before the draft is created, and the
    // identity's address is the one the account was added with.
    contracts::Identity ada;
    ada.name = "Ada";
    ada.email = "Ada@ruzuvir.test";
    ada.is_default = true;
    const std::vector<contracts::Identity> identities{ada};
    ASSERT_TRUE(store::record_account_capabilities(f_.store(), account_, caps, identities));
    auto draft = await(create_draft(*core_, ComposeKind::New, std::nullopt, account_));
    ASSERT_TRUE(draft) << error_of(draft).message;
    draft->subject = "Numbers";
    // A draft has an id once it has been saved, and the attachment is added by that id; this is
    // why the save comes before attach_drive_copy and the id is checked before it is read.
    auto saved = await(save_draft(*core_, *draft));
    ASSERT_TRUE(saved) << error_of(saved).message;
    ASSERT_TRUE(saved->id);
    const LocalId draft_id = *saved->id;

    const std::string folder = "aaaaaaaa-0000-0000-0000-000000000001";
    const std::string content = "%PDF-1.4 quarterly numbers";
    fake_->add_file({"bbbbbbbb-0000-0000-0000-000000000009", "s1", folder, "numbers.pdf", "file", content});
    // What the page would hold from browsing: a description of the file with its size as last
    // seen. It agrees with the fake's file here, and the refusals below change one field at a
    // time.
    contracts::DriveNode node{"bbbbbbbb-0000-0000-0000-000000000009", "s1", folder, "numbers.pdf", "file",
                              content.size()};
    auto attached = await(attach_drive_copy(*core_, account_, node, draft_id));
    ASSERT_TRUE(attached) << error_of(attached).message;
    ASSERT_EQ(attached->attachments.size(), 1u);
    EXPECT_EQ(attached->attachments[0].filename, "numbers.pdf");
    EXPECT_EQ(attached->attachments[0].size, content.size());

    // Takes its node by value, so the caller's copy stays as it was. An attachment that wrongly
    // succeeds gives an empty message, which matches none of the expected texts.
    auto refuse = [&](contracts::DriveNode changed) {
        return error_of(await(attach_drive_copy(*core_, account_, std::move(changed), draft_id))).message;
    };
    auto folder_node = node;
    // A folder gets the same message as an oversized file, so the text alone does not tell the two
    // apart.
    folder_node.kind = "folder";
    EXPECT_EQ(refuse(folder_node), "This Drive file is too large to attach");
    auto huge = node;
    // The size in the node is enough to refuse it: the file on the fake has 26 bytes, so the limit
    // is not reached by the content.
    huge.size_bytes = kDriveDownloadLimit + 1;
    EXPECT_EQ(refuse(huge), "This Drive file is too large to attach");
    auto changed = node;
    // The node now claims 27 bytes and the drive delivers 26. The size is thus compared with what
    // arrives, and a file altered since the page was loaded is not attached under its old
    // description.
    changed.size_bytes += 1;
    EXPECT_EQ(refuse(changed), "Drive file changed while attaching");
    // The name becomes that of an attachment, so path separators, a drive-style colon, the parent
    // folder and a control character are refused. The escape in the last name ends before the dot,
    // which is no hex digit, so it is the single byte 7.
    for (std::string name : {"../x.pdf", "a/b", "C:x", "..", "bell\x07.pdf"}) {
        auto renamed = node;
        renamed.name = name;
        EXPECT_EQ(refuse(renamed), "Invalid Drive file name") << name;
    }
}

}  // namespace drive_test
}  // namespace quillpost::core::testing
