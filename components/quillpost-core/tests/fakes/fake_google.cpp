/*
 * Plays Google's authorization, token and identity endpoints on one local HTTPS server.
 * authorize(), called by a test or through browse() by a browser's GET, stores a code bound to its
 * redirect, challenge, scope and user; exchange_code() uses it up, refresh() works from the stored
 * grants, and both end in issue(), which makes the access token that identity() later looks up.
 * Switches set by the test shape the token answers, and one-shot faults are served before a token
 * request is even read. Test code and the request handler share all this under mutex_.
 */
#include "fakes/fake_google.hpp"

#include <stdexcept>
#include <thread>

#include "fakes/oauth_form.hpp"

namespace quillpost::core::fakes {

namespace {

using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;

// Escapes the quote and the backslash and nothing else, so the text must hold no control
// characters, which JSON does not allow raw. The text a"b becomes "a\"b", with the outer quotes
// included.
std::string google_json(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TestReply google_reply(int status, std::string body) {
    return TestReply{status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

// RFC 6749 section 5.2, as Google words its answers.
TestReply google_error(int status, std::string_view error, std::string_view description) {
    return google_reply(status,
                      "{\"error\":" + google_json(error) + ",\"error_description\":" + google_json(description) + "}");
}

bool google_loopback_redirect(std::string_view uri) {
    return uri.starts_with("http://127.0.0.1:") || uri.starts_with("http://[::1]:");
}

}  // namespace

// The server is started in the body, when all other members exist, because its handler uses them
// through this.
FakeGoogle::FakeGoogle(std::string client_id, std::string client_secret)
    : client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      certificates_(quillpost::testing::make_test_certificates()) {
    server_ = std::make_unique<quillpost::testing::HttpsTestServer>(
        certificates_, [this](const TestRequest& request) { return handle(request); });
}

// Ends the server before the state its handler uses goes away.
FakeGoogle::~FakeGoogle() {
    server_.reset();
}

std::string FakeGoogle::registration() const {
    // The shape of the client configuration file Google's console hands out for a desktop application.
    return "{\"installed\":{\"client_id\":" + google_json(client_id_) +
           ",\"project_id\":\"quillpost-tests\",\"auth_uri\":\"https://accounts.google.com/o/oauth2/auth\","
           "\"token_uri\":\"https://oauth2.googleapis.com/token\","
           "\"auth_provider_x509_cert_url\":\"https://www.googleapis.com/oauth2/v1/certs\","
           "\"client_secret\":" +
           google_json(client_secret_) + ",\"redirect_uris\":[\"http://localhost\"]}}";
}

// Throws where the user would be left on an error page, and browse() turns that into a 400. Once
// the request is accepted, the user's decision travels in the redirect: no user means a refusal
// with access_denied, and a user gets a code.
std::string FakeGoogle::authorize(const std::string& authorization_url, const std::optional<FakeGoogleUser>& user) {
    const auto query_start = authorization_url.find('?');
    if (query_start == std::string::npos || authorization_url.substr(0, query_start) != origin() + "/o/oauth2/v2/auth") {
        throw std::runtime_error("not the authorization endpoint");
    }
    const auto query = authorization_url.substr(query_start + 1);
    auto params = parse_form(query);
    if (!params) throw std::runtime_error("repeated parameter");
    auto get = [&](const std::string& name) {
        auto found = params->find(name);
        return found == params->end() ? std::string() : found->second;
    };
    {
        // Kept before the checks, so a test can also read the query of a request that is then
        // refused. The lock ends with this block because it is taken again further down for the
        // code.
        std::lock_guard lock(mutex_);
        last_query_ = query;
    }
    // Google's error page for a request it cannot trust with a redirect.
    if (get("client_id") != client_id_) throw std::runtime_error("invalid_client");
    if (get("response_type") != "code") throw std::runtime_error("unsupported_response_type");
    if (!google_loopback_redirect(get("redirect_uri"))) throw std::runtime_error("redirect_uri_mismatch");
    // A SHA-256 hash in base64url without padding is 43 characters long.
    if (get("code_challenge_method") != "S256" || get("code_challenge").size() != 43) {
        throw std::runtime_error("invalid_request: code_challenge");
    }
    if (get("scope").empty()) throw std::runtime_error("invalid_request: missing scope");
    const auto state = get("state");
    const auto redirect = get("redirect_uri");
    std::string location = redirect + "?";
    // Left out when the client sent no state, so the redirect never carries an empty one.
    if (!state.empty()) location += "state=" + form_escape(state) + "&";
    if (!user) return location + "error=access_denied";
    std::lock_guard lock(mutex_);
    // The first code is "4/0A1-code" if nothing else was issued before. The slash is part of the
    // code, and the client has to send back the decoded value, as that is the key in codes_.
    const auto code = "4/0A" + std::to_string(++serial_) + "-code";
    codes_[code] = Code{redirect, get("code_challenge"), get("scope"), *user};
    // Google sends the granted scopes back beside the code, and which signed-in session was used.
    return location + "code=" + form_escape(code) + "&scope=" + form_escape(get("scope")) + "&authuser=0&prompt=consent";
}

// With no user set, browse() answers 404, not a refusal; refusing is possible only by calling
// authorize() without a user.
void FakeGoogle::set_browser_user(std::optional<FakeGoogleUser> user) {
    std::lock_guard lock(mutex_);
    browser_user_ = std::move(user);
}
// The hook runs inside issue() with mutex_ held and before the answer goes out, so it must not
// wait for another thread that needs this object.
void FakeGoogle::on_access_token(TokenHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Replaces the requested scope in code exchanges and refreshes. An exchange stores the replaced
// scope in the grant, so later refreshes still report it after this is cleared; a refresh changes
// only its own answer.
void FakeGoogle::grant_only(std::optional<std::string> scope) {
    std::lock_guard lock(mutex_);
    granted_only_ = std::move(scope);
}
void FakeGoogle::omit_scope(bool omit) {
    std::lock_guard lock(mutex_);
    omit_scope_ = omit;
}
// Only the number told to the client changes. identity() knows no expiry and takes a token until
// it is revoked or forgotten.
void FakeGoogle::set_expires_in(int seconds) {
    std::lock_guard lock(mutex_);
    expires_in_ = seconds;
}
void FakeGoogle::set_rotation(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
}
// Applies to code exchanges; a refresh with rotation on still returns the new token, since the old
// one is gone.
void FakeGoogle::omit_refresh_token(bool omit) {
    std::lock_guard lock(mutex_);
    omit_refresh_ = omit;
}
// Counts token requests only. Status 400 gives invalid_grant, 302 a redirect and 429 a Retry-After
// of 30 seconds; any other status comes with an HTML body, which a client can't parse as JSON.
void FakeGoogle::fail_next(int count, int status) {
    std::lock_guard lock(mutex_);
    fail_count_ = count;
    fail_status_ = status;
}
void FakeGoogle::delay_next(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}
void FakeGoogle::oversize_next(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    oversize_ = bytes;
}
// Ends all grants and access tokens of one user and leaves other users alone. A code not yet
// exchanged is untouched, and the lists of issued tokens keep their entries.
void FakeGoogle::revoke(const std::string& sub) {
    std::lock_guard lock(mutex_);
    std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second.user.sub == sub; });
    std::erase_if(access_tokens_, [&](const auto& entry) { return entry.second.sub == sub; });
}
// Includes requests that got a scripted failure or were refused as malformed.
std::size_t FakeGoogle::token_requests() const {
    std::lock_guard lock(mutex_);
    return token_requests_;
}
// Counts refreshes that reached refresh(), also those with an unknown token, but not requests
// stopped earlier by a scripted failure or a wrong client.
std::size_t FakeGoogle::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}
std::vector<std::string> FakeGoogle::refresh_tokens_issued() const {
    std::lock_guard lock(mutex_);
    return refresh_issued_;
}
std::vector<std::string> FakeGoogle::access_tokens_issued() const {
    std::lock_guard lock(mutex_);
    return access_issued_;
}
// Refresh tokens stay valid, so a client whose access token now gets a 401 can fetch a new one.
// The list of issued tokens starts again from empty.
void FakeGoogle::forget_access_tokens() {
    std::lock_guard lock(mutex_);
    access_tokens_.clear();
    access_issued_.clear();
}
std::string FakeGoogle::last_authorization_query() const {
    std::lock_guard lock(mutex_);
    return last_query_;
}

// Both identity paths share one token check and differ only in the answer, chosen by the flag.
TestReply FakeGoogle::handle(const TestRequest& request) {
    const auto path = request.path();
    if (path == "/token") return token(request);
    if (path == "/o/oauth2/v2/auth" && request.method == "GET") return browse(request);
    if (path == "/v1/userinfo") return identity(request, false);
    if (path == "/gmail/v1/users/me/profile") return identity(request, true);
    return TestReply{404, {{"Content-Type", "text/html"}}, "<html>Not Found</html>"};
}

// Copies the user and releases the lock first, because authorize() takes the same lock itself.
TestReply FakeGoogle::browse(const TestRequest& request) {
    std::optional<FakeGoogleUser> user;
    {
        std::lock_guard lock(mutex_);
        user = browser_user_;
    }
    if (!user) return TestReply{404, {{"Content-Type", "text/html"}}, "<html>Not Found</html>"};
    try {
        return TestReply{302, {{"Location", authorize(origin() + request.target, user)}}, ""};
    } catch (const std::exception& error) {
        // Google's own error page: the request is not trusted with a redirect.
        return TestReply{400, {{"Content-Type", "text/html"}}, std::string("<html>Error 400: ") + error.what() + "</html>"};
    }
}

// Serves scripted faults first, whatever the request holds, then checks method, content type, form
// and client in turn before it hands over to the grant. The lock covers only the first part;
// exchange_code() and refresh() take it again.
TestReply FakeGoogle::token(const TestRequest& request) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        ++token_requests_;
        // Taken and cleared in one step, so exactly one request uses it. A request that also meets
        // a scripted failure or an oversized answer uses up the delay but is answered at once.
        delay = std::exchange(delay_, std::chrono::milliseconds(0));
        if (fail_count_ > 0) {
            --fail_count_;
            switch (fail_status_) {
                case 400:
                    return google_error(400, "invalid_grant", "Token has been expired or revoked.");
                case 302:
                    return TestReply{302, {{"Location", origin() + "/elsewhere"}}, ""};
                case 429:
                    return TestReply{429, {{"Retry-After", "30"}}, "{\"error\":\"rate_limit_exceeded\"}"};
                default:
                    return TestReply{fail_status_, {{"Content-Type", "text/html"}}, "<html>Error</html>"};
            }
        }
        if (oversize_ > 0) {
            // The answer is valid JSON of exactly this many bytes, so its size is the only thing a
            // client can object to. The opening text takes 67 bytes and the closing quote and
            // brace 2, so 1000 bytes means 931 of padding; the size asked for must be at least 69.
            const auto size = std::exchange(oversize_, 0);
            const std::string head = "{\"access_token\":\"x\",\"token_type\":\"Bearer\",\"expires_in\":3599,\"pad\":\"";
            return google_reply(200, head + std::string(size - head.size() - 2, 'a') + "\"}");
        }
    }
    // Sleeps without the lock, so the test and other requests can go on meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (request.method != "POST") return google_error(400, "invalid_request", "POST required");
    const auto type = request.header("content-type");
    // Compares the beginning only, so a charset after the type is accepted.
    if (!type || !type->starts_with("application/x-www-form-urlencoded")) {
        return google_error(400, "invalid_request", "Unsupported content type");
    }
    auto form = parse_form(request.body);
    if (!form) return google_error(400, "invalid_request", "Duplicate parameter");
    // Client authentication in the body (RFC 6749 section 2.3.1), as Google's installed-app flow does it.
    auto client = form->find("client_id");
    auto secret = form->find("client_secret");
    if (client == form->end() || client->second != client_id_) {
        return google_error(401, "invalid_client", "The OAuth client was not found.");
    }
    if (secret == form->end() || secret->second != client_secret_) {
        return google_error(401, "invalid_client", "Unauthorized");
    }
    auto grant = form->find("grant_type");
    if (grant == form->end()) return google_error(400, "invalid_request", "Missing required parameter: grant_type");
    if (grant->second == "authorization_code") return exchange_code(*form);
    if (grant->second == "refresh_token") return refresh(*form);
    return google_error(400, "unsupported_grant_type", "Invalid grant_type: " + grant->second);
}

// Checks redirect and verifier against what authorize() stored, so a code is useless to a client
// that did not start the sign-in.
TestReply FakeGoogle::exchange_code(const std::map<std::string, std::string>& form) {
    auto get = [&](const std::string& name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    std::lock_guard lock(mutex_);
    auto found = codes_.find(get("code"));
    if (found == codes_.end()) return google_error(400, "invalid_grant", "Malformed auth code.");
    // One use per code, whatever the outcome.
    const Code code = found->second;
    codes_.erase(found);
    if (get("redirect_uri") != code.redirect_uri) return google_error(400, "redirect_uri_mismatch", "Bad Request");
    if (!valid_verifier(get("code_verifier")) || s256(get("code_verifier")) != code.challenge) {
        return google_error(400, "invalid_grant", "Invalid code verifier.");
    }
    const auto scope = granted_only_.value_or(code.scope);
    std::optional<std::string> refresh;
    if (!omit_refresh_) {
        refresh = "1//0r" + std::to_string(++serial_) + "-refresh";
        // Stores the scope really granted, not the one requested, so refreshes report the narrowed
        // scope too.
        refresh_tokens_[*refresh] = Grant{code.user, scope};
        refresh_issued_.push_back(*refresh);
    }
    return issue(code.user, scope, refresh);
}

// A missing token is looked up as an empty one and refused like an unknown one. The token is
// checked before the scope, so a request wrong in both gets invalid_grant.
TestReply FakeGoogle::refresh(const std::map<std::string, std::string>& form) {
    std::lock_guard lock(mutex_);
    ++refreshes_;
    auto found = refresh_tokens_.find(form.contains("refresh_token") ? form.at("refresh_token") : std::string());
    if (found == refresh_tokens_.end()) {
        return google_error(400, "invalid_grant", "Token has been expired or revoked.");
    }
    // A refresh may not widen the grant (RFC 6749 section 6).
    if (form.contains("scope")) return google_error(400, "invalid_scope", "Scope may not be widened on refresh.");
    // Copied because rotation erases the entry, while the user and scope must pass to the new
    // token and to issue().
    const Grant grant = found->second;
    std::optional<std::string> rotated;
    if (rotate_) {
        refresh_tokens_.erase(found);
        rotated = "1//0r" + std::to_string(++serial_) + "-rotated";
        refresh_tokens_[*rotated] = grant;
        refresh_issued_.push_back(*rotated);
    }
    return issue(grant.user, granted_only_.value_or(grant.scope), rotated);
}

// Takes no lock of its own: both callers hold mutex_ already. The token is stored before the hook
// runs, and the hook returns before the answer is built, so whatever the hook sets up is in place
// when the client first sees the token.
TestReply FakeGoogle::issue(const FakeGoogleUser& user, const std::string& scope,
                            std::optional<std::string> refresh_token) {
    const auto access = "ya29.a0" + std::to_string(++serial_) + "-access";
    access_tokens_[access] = user;
    access_issued_.push_back(access);
    if (hook_) hook_(access, user, scope);
    std::string body = "{\"access_token\":" + google_json(access) + ",\"expires_in\":" + std::to_string(expires_in_);
    // Absent after a refresh without rotation, where the client goes on with the token it has.
    if (refresh_token) body += ",\"refresh_token\":" + google_json(*refresh_token);
    if (!omit_scope_) body += ",\"scope\":" + google_json(scope);
    body += ",\"token_type\":\"Bearer\",\"id_token\":\"eyJhbGciOiJSUzI1NiJ9.e30.sig\"}";
    return google_reply(200, std::move(body));
}

// Looks the user up by the access token and answers 401 in the same form for a missing header,
// another scheme and an unknown token, so a client can't tell a revoked token from a wrong one.
TestReply FakeGoogle::identity(const TestRequest& request, bool profile) {
    const auto authorization = request.header("authorization");
    std::lock_guard lock(mutex_);
    const auto unauthorized = TestReply{401,
                                        {{"WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\""},
                                         {"Content-Type", "application/json"}},
                                        "{\"error\":\"invalid_token\"}"};
    if (!authorization || !authorization->starts_with("Bearer ")) return unauthorized;
    auto found = access_tokens_.find(std::string(authorization->substr(7)));
    if (found == access_tokens_.end()) return unauthorized;
    const auto& user = found->second;
    if (profile) {
        // A user's mailbox address may differ from the account's address, and only this answer
        // shows it; with none set, both answers give the same one.
        return google_reply(200, "{\"emailAddress\":" + google_json(user.mailbox.empty() ? user.email : user.mailbox) +
                                   ",\"messagesTotal\":12,\"threadsTotal\":9,\"historyId\":\"4711\"}");
    }
    return google_reply(200, "{\"sub\":" + google_json(user.sub) + ",\"picture\":\"https://lh3.example/a.png\",\"email\":" +
                               google_json(user.email) +
                               ",\"email_verified\":" + (user.email_verified ? "true" : "false") + "}");
}

}  // namespace quillpost::core::fakes
