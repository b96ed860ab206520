#pragma once
// The maker's mail sign-in server and drive service on loopback HTTPS, written from their published wire forms:
// - the sign-in page ("/login", played by the test or by a browser's GET: `authorize` answers the redirect for a
//   sign-in URL: response_type
//   code, the desktop client, its private-use redirect, scope "openid offline_access", PKCE S256, state passed back);
// - "POST /auth/token" (form body, no Authorization): the authorization-code grant (single use, verifier checked
//   against the challenge) and the refresh-token grant (refresh tokens rotate on demand; a retired one is refused
//   with 400 invalid_grant, as OAuth 2 servers do);
// - "POST /api/v1/auth/exchange" with the mail access token as bearer and a four-member JSON body: a drive token,
//   its expiry (RFC 3339) and the drive user's email (which a test may change to another case or another mailbox);
// - the drive API under "/api/v1" with the drive token as bearer: spaces, folder children with paging, search,
//   recent folders, share links, file downloads and message imports (a message already in the folder, by its
//   bytes, is reported as a duplicate and not stored again);
// Every path can be scripted to answer an error status, a Retry-After, or a body larger than the client's limit.
// Requests carry the Host they were sent to, so a test sees which host a token went to.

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

struct FakeDriveFile {
    std::string id;
    std::string space_id;
    std::string parent_id;
    std::string name;
    std::string kind;  // "file" or "folder"
    std::string content;
};

struct ScriptedReply {
    int status = 500;  // 0: answered as usual
    std::string body;
    std::optional<std::string> retry_after;
    std::size_t oversize = 0;  // when set, a body of this many bytes
};

class FakeDrive {
  public:
    // `now` is the clock the drive tokens' expiry is stamped from; `app_scheme` the client's private-use redirect
    // scheme, as registered at the sign-in server.
    explicit FakeDrive(std::function<std::chrono::system_clock::time_point()> now,
                       std::string app_scheme = kAppScheme);
    ~FakeDrive();

    static constexpr const char* kIssuerHost = "account.ruzuvir.test";
    static constexpr const char* kDriveHost = "drive.ruzuvir.test";
    static constexpr const char* kOtherHost = "drive.elsewhere.test";
    static constexpr const char* kAppScheme = "com.quillpost.test";

    const std::string& ca_pem() const { return certificates_.ca_pem; }
    // "HOST:443:127.0.0.1:PORT" for the three names.
    std::vector<std::string> connect_to() const;

    // The user who consents in the browser, and the address the exchange reports (the user's own when empty).
    void set_user(std::string email);
    void set_exchange_email(std::optional<std::string> email);
    // Where the browser lands for a sign-in URL: the redirect with code and state, or without a code on refusal.
    // The sign-in page answers a browser's GET the same way, as a 302 to that redirect, the user consenting.
    std::string authorize(const std::string& sign_in_url, bool consent = true);

    void set_rotation(bool rotate);
    void omit_refresh_token(bool omit);
    void set_token_lifetime(std::chrono::seconds lifetime);
    // The drive tokens issued so far stop working (the next API call answers 401).
    void revoke_drive_tokens();
    // A refresh token of the user, as a sign-in would have issued it.
    std::string issue_refresh_token();
    bool refresh_token_valid(const std::string& token) const;

    // The next requests whose path starts with `path` answer these replies, in turn.
    void script(const std::string& path, std::vector<ScriptedReply> replies);

    void add_file(FakeDriveFile file);
    // Paths of the folder's children pages hold this many nodes each.
    void set_page_size(std::size_t size);
    void set_share_link(std::optional<std::string> link);
    // Messages stored in the folder, and how many imports arrived (duplicates included).
    std::vector<std::string> imported(const std::string& folder) const;
    std::size_t import_requests() const;
    // Called with the number of import requests so far, after the message is stored and before the answer goes out.
    void on_import(std::function<void(std::size_t)> hook);

    // Every request, with the host it was sent to.
    struct Seen {
        std::string host;
        std::string method;
        std::string target;
        std::optional<std::string> authorization;
        std::optional<std::string> content_type;
        std::string body;
    };
    std::vector<Seen> requests() const;
    std::size_t requests_to(const std::string& host, const std::string& path_prefix) const;

  private:
    ::quillpost::testing::TestReply handle(const ::quillpost::testing::TestRequest& request);
    ::quillpost::testing::TestReply token_endpoint(const ::quillpost::testing::TestRequest& request);
    ::quillpost::testing::TestReply exchange(const ::quillpost::testing::TestRequest& request);
    ::quillpost::testing::TestReply api(const ::quillpost::testing::TestRequest& request, const std::string& path);

    std::function<std::chrono::system_clock::time_point()> now_;
    std::string app_scheme_;
    ::quillpost::testing::TestCertificates certificates_;
    mutable std::mutex mutex_;
    std::string user_ = "ada@ruzuvir.test";
    std::optional<std::string> exchange_email_;
    bool rotate_ = false;
    bool omit_refresh_ = false;
    std::chrono::seconds lifetime_{3600};
    std::size_t page_size_ = 100;
    std::optional<std::string> share_link_ = std::string("https://drive.ruzuvir.test/s/abc/");
    std::map<std::string, std::string> codes_;  // code -> challenge
    std::set<std::string> refresh_tokens_;
    std::set<std::string> mail_tokens_;
    std::set<std::string> drive_tokens_;
    std::map<std::string, std::vector<ScriptedReply>> scripts_;
    std::vector<FakeDriveFile> files_;
    std::map<std::string, std::vector<std::string>> imports_;
    std::size_t import_requests_ = 0;
    std::function<void(std::size_t)> on_import_;
    std::vector<Seen> seen_;
    std::uint64_t counter_ = 0;
    std::unique_ptr<::quillpost::testing::HttpsTestServer> server_;
};

}  // namespace quillpost::core::fakes
