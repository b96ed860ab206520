#pragma once
// Google's OAuth 2.0 for installed applications and its OpenID Connect userinfo, on loopback HTTPS, written from
// Google's published OAuth 2.0 installed-app and OpenID Connect pages and RFC 6749 / RFC 7636:
// - the consent step, played by the fake browser, which asks this fake where the user would be sent for an
//   authorization URL ("/o/oauth2/v2/auth": response_type=code, a known client_id, a loopback http redirect_uri,
//   code_challenge with method S256, state passed back; consent redirects with code, state and scope, refusal with
//   error=access_denied);
// - "POST /token": the authorization-code grant (single use, PKCE S256 checked against the challenge seen, same
//   client, secret and redirect URI) and the refresh-token grant (rotation on demand); errors are 400/401 JSON with
//   "error" and "error_description";
// - "GET /v1/userinfo" and, until the Gmail API fake exists, "GET /gmail/v1/users/me/profile", both with a bearer
//   access token this fake issued;
// - a real browser's visit to the authorization page: with a browser user set, the user consents at once and the
//   page answers the redirect (302 to the loopback redirect URI); a malformed request answers Google's 400 page.
// Every path can be scripted to fail, stall or answer too much.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/testing/https_server.hpp"

namespace quillpost::core::fakes {

struct FakeGoogleUser {
    std::string sub;
    std::string email;
    bool email_verified = true;
    std::string mailbox;  // the Gmail profile's address; the email when empty
};

class FakeGoogle {
  public:
    FakeGoogle(std::string client_id, std::string client_secret);
    ~FakeGoogle();

    std::string origin() const { return server_->origin(); }
    const std::string& ca_pem() const { return certificates_.ca_pem; }
    // The registration text the product reads, for this fake's client.
    std::string registration() const;

    // Where the browser goes for `authorization_url`: consent as `user`, or refusal. A malformed authorization
    // request throws, as Google shows its own error page then and never redirects.
    std::string authorize(const std::string& authorization_url, const std::optional<FakeGoogleUser>& user);

    // The user who consents when a browser opens the authorization page; none: the page is not served (404).
    void set_browser_user(std::optional<FakeGoogleUser> user);
    // Called for every access token issued, with its user and the granted scopes (space-separated), for a test to
    // hand to its API fake. Called with the fake's lock held: the hook must not call back into this fake.
    using TokenHook = std::function<void(const std::string& token, const FakeGoogleUser& user, const std::string& scope)>;
    void on_access_token(TokenHook hook);

    // Scripting.
    void grant_only(std::optional<std::string> scope);  // the granted "scope" text; nullopt: all that were asked
    void omit_scope(bool omit);
    void set_expires_in(int seconds);
    void set_rotation(bool rotate);
    void omit_refresh_token(bool omit);
    // The next `count` token requests answer `status` (400 gives invalid_grant, 302 a redirect).
    void fail_next(int count, int status);
    void delay_next(std::chrono::milliseconds delay);
    void oversize_next(std::size_t bytes);
    // The user removed the app's access: every refresh and access token this subject holds now is refused. A later
    // consent makes a new grant, as at Google.
    void revoke(const std::string& sub);

    std::size_t token_requests() const;
    std::size_t refreshes() const;
    std::vector<std::string> refresh_tokens_issued() const;
    std::string last_authorization_query() const;
    std::vector<std::string> access_tokens_issued() const;
    // Every access token handed out so far is forgotten (none is accepted any more): long runs keep the fake small.
    void forget_access_tokens();

  private:
    quillpost::testing::TestReply handle(const quillpost::testing::TestRequest& request);
    quillpost::testing::TestReply token(const quillpost::testing::TestRequest& request);
    quillpost::testing::TestReply exchange_code(const std::map<std::string, std::string>& form);
    quillpost::testing::TestReply refresh(const std::map<std::string, std::string>& form);
    quillpost::testing::TestReply issue(const FakeGoogleUser& user, const std::string& scope,
                                        std::optional<std::string> refresh_token);
    quillpost::testing::TestReply identity(const quillpost::testing::TestRequest& request, bool profile);

    struct Code {
        std::string redirect_uri;
        std::string challenge;
        std::string scope;
        FakeGoogleUser user;
    };
    struct Grant {
        FakeGoogleUser user;
        std::string scope;
    };

    quillpost::testing::TestReply browse(const quillpost::testing::TestRequest& request);

    std::string client_id_;
    std::string client_secret_;
    std::optional<FakeGoogleUser> browser_user_;
    TokenHook hook_;
    quillpost::testing::TestCertificates certificates_;
    mutable std::mutex mutex_;
    std::map<std::string, Code> codes_;
    std::map<std::string, Grant> refresh_tokens_;
    std::map<std::string, FakeGoogleUser> access_tokens_;
    std::vector<std::string> refresh_issued_;
    std::vector<std::string> access_issued_;
    std::string last_query_;
    std::optional<std::string> granted_only_;
    bool omit_scope_ = false;
    int expires_in_ = 3599;
    bool rotate_ = false;
    bool omit_refresh_ = false;
    int fail_count_ = 0;
    int fail_status_ = 0;
    std::chrono::milliseconds delay_{0};
    std::size_t oversize_ = 0;
    std::size_t token_requests_ = 0;
    std::size_t refreshes_ = 0;
    int serial_ = 0;
    std::unique_ptr<quillpost::testing::HttpsTestServer> server_;
};

}  // namespace quillpost::core::fakes
