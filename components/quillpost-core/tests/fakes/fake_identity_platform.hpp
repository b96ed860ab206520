#pragma once
// The Microsoft identity platform's work and school endpoints for an installed application, on loopback HTTPS:
// the authorization step (played by the fake browser, which asks this fake where the user would be redirected) and
// the token endpoint "/organizations/oauth2/v2.0/token" with the authorization-code grant (PKCE S256 checked
// against the challenge of the authorization, one use per code, same client and redirect URI) and the refresh-token
// grant (with rotation). Written from the identity platform's published protocol pages and RFC 6749 / RFC 7636:
// errors are 400 JSON bodies with "error" and "error_description". With a browser user set, a real browser's visit
// to the authorization page is answered as that user's consent: a 302 to the loopback redirect URI.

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

struct FakeMicrosoftUser {
    std::string id;    // the Graph user id
    std::string mail;  // the address Graph reports
};

class FakeIdentityPlatform {
  public:
    // `client_id` is the one registration the platform knows.
    explicit FakeIdentityPlatform(std::string client_id);
    ~FakeIdentityPlatform();

    std::string origin() const { return server_->origin(); }
    const std::string& ca_pem() const { return certificates_.ca_pem; }

    // Called for every access token issued, with the user it was issued to (the tests hand it to their Graph fake).
    void on_access_token(std::function<void(const std::string& token, const FakeMicrosoftUser& user)> hook);

    // The user's decision on the authorization page at `authorization_url`: the location the browser is sent to.
    // Consent as `user`, or refusal (error=access_denied). A malformed authorization request throws: a real
    // platform would show its own error page and never redirect.
    std::string authorize(const std::string& authorization_url, const std::optional<FakeMicrosoftUser>& user);

    // The user who consents when a browser opens the authorization page; none: the page is not served (404).
    void set_browser_user(std::optional<FakeMicrosoftUser> user);

    // Scripting.
    enum class ScopeForm { Prefixed, Bare };
    void set_scope_form(ScopeForm form);
    // The scopes granted from now on (space-separated, without the resource prefix); empty: all that were asked.
    void grant_only(std::string scopes);
    void set_expires_in(int seconds);
    // Each refresh answers a new refresh token and retires the old one (on by default).
    void set_rotation(bool rotate);
    // Authorization-code answers leave out the refresh token.
    void omit_refresh_token(bool omit);
    // The next `count` token requests answer this status (429 with Retry-After, 503, or 400 invalid_grant).
    void fail_next(int count, int status);
    // The next token answer takes this long / is this many bytes of valid JSON padding.
    void delay_next(std::chrono::milliseconds delay);
    void oversize_next(std::size_t bytes);
    // The next token answer announces its body and closes the connection half-way through it.
    void interrupt_next();
    // Every token of this user is refused from now on (revoked consent).
    void revoke(const std::string& refresh_token);

    // What was seen.
    std::size_t token_requests() const;
    std::size_t refreshes() const;
    std::vector<std::string> refresh_tokens_issued() const;
    std::string last_authorization_query() const;

  private:
    quillpost::testing::TestReply handle(const quillpost::testing::TestRequest& request);
    quillpost::testing::TestReply exchange_code(const std::map<std::string, std::string>& form);
    quillpost::testing::TestReply refresh(const std::map<std::string, std::string>& form);
    quillpost::testing::TestReply issue(const FakeMicrosoftUser& user, const std::string& scope, bool with_refresh);

    struct Authorization {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
        std::string scope;
        FakeMicrosoftUser user;
    };
    struct Grant {
        FakeMicrosoftUser user;
        std::string scope;
    };

    std::string client_id_;
    std::optional<FakeMicrosoftUser> browser_user_;
    quillpost::testing::TestCertificates certificates_;
    mutable std::mutex mutex_;
    std::function<void(const std::string&, const FakeMicrosoftUser&)> hook_;
    std::map<std::string, Authorization> codes_;
    std::map<std::string, Grant> refresh_tokens_;
    std::vector<std::string> refresh_issued_;
    std::string last_query_;
    ScopeForm scope_form_ = ScopeForm::Prefixed;
    std::string granted_only_;
    int expires_in_ = 3599;
    bool rotate_ = true;
    bool omit_refresh_ = false;
    int fail_count_ = 0;
    int fail_status_ = 0;
    std::chrono::milliseconds delay_{0};
    std::size_t oversize_ = 0;
    bool interrupt_ = false;
    std::size_t token_requests_ = 0;
    std::size_t refreshes_ = 0;
    int serial_ = 0;
    std::unique_ptr<quillpost::testing::HttpsTestServer> server_;
};

}  // namespace quillpost::core::fakes
