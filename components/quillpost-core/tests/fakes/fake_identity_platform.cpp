/*
 * Plays the sign-in and token side of an OAuth exchange for tests, over a loopback HTTPS server.
 * An authorization request is checked and turned into a code kept in codes_; a token request
 * trades that code, or a refresh token kept in refresh_tokens_, for a JSON answer built by
 * issue(). Scripted failures, delays and broken answers are armed by the setters and used up by
 * later token requests. The server's handler and the test's own calls share this state under
 * mutex_. That mutex is not recursive, so a method must release it before calling another one that
 * locks.
 */
#include "fakes/fake_identity_platform.hpp"
#include "fakes/oauth_form.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillpost::core::fakes {

namespace {

constexpr std::string_view kResource = "https://graph.microsoft.com/";

// Only quotes and backslashes are escaped, so the text must hold no control characters, or the
// result is not valid JSON.
std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Callers vary the status, error and description only; the code list, timestamp and ids are the
// same in each reply, whatever number the description starts with.
quillpost::testing::TestReply oauth_error(int status, std::string_view error, std::string_view description) {
    quillpost::testing::TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
    reply.body =
        "{\"error\":" + json_text(error) + ",\"error_description\":" + json_text(description) +
        ",\"error_codes\":[70008],\"timestamp\":\"2026-12-18 05:00:00Z\",\"trace_id\":"
        "\"0a6e4c5e-8d0d-4c59-9d57-7c1b2c3d4e5f\",\"correlation_id\":\"7f3a6c1e-2b4d-4e8a-9c0d-1e2f3a4b5c6d\"}";
    return reply;
}

// Runs of whitespace count as one separator, so an empty or blank scope gives an empty list and
// never an empty piece.
std::vector<std::string> split_scopes(const std::string& scope) {
    std::vector<std::string> out;
    std::istringstream in(scope);
    for (std::string piece; in >> piece;) out.push_back(piece);
    return out;
}

std::string bare(std::string scope) {
    if (scope.starts_with(kResource)) scope.erase(0, kResource.size());
    return scope;
}

}  // namespace

FakeIdentityPlatform::FakeIdentityPlatform(std::string client_id)
    : client_id_(std::move(client_id)), certificates_(quillpost::testing::make_test_certificates()) {
    // The server is created last because its handler captures this and reads the other members.
    server_ = std::make_unique<quillpost::testing::HttpsTestServer>(
        certificates_, [this](const quillpost::testing::TestRequest& request) { return handle(request); });
}

FakeIdentityPlatform::~FakeIdentityPlatform() {
    // Drops the server first, while the mutex and maps its handler uses still exist.
    server_.reset();
}

void FakeIdentityPlatform::on_access_token(std::function<void(const std::string&, const FakeMicrosoftUser&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::string FakeIdentityPlatform::authorize(const std::string& authorization_url,
                                            const std::optional<FakeMicrosoftUser>& user) {
    // The "?" is part of the prefix, so a URL with no query at all is turned down here.
    const std::string prefix = origin() + "/organizations/oauth2/v2.0/authorize?";
    if (!authorization_url.starts_with(prefix)) throw std::runtime_error("not the authorization endpoint");
    const auto query = authorization_url.substr(prefix.size());
    auto params = parse_form(query);
    if (!params) throw std::runtime_error("repeated parameter");
    // Returns a reference into params, which must therefore stay alive and unchanged while
    // redirect, scope, state and challenge are in use.
    auto need = [&](const std::string& name) -> const std::string& {
        auto found = params->find(name);
        if (found == params->end()) throw std::runtime_error("missing " + name);
        return found->second;
    };
    if (need("client_id") != client_id_) throw std::runtime_error("unknown client");
    if (need("response_type") != "code") throw std::runtime_error("response_type");
    const auto& redirect = need("redirect_uri");
    // Native clients may register http://localhost with any port.
    if (!redirect.starts_with("http://localhost:")) throw std::runtime_error("redirect_uri");
    if (params->contains("response_mode") && need("response_mode") != "query") throw std::runtime_error("mode");
    const auto& scope = need("scope");
    const auto& state = need("state");
    const auto& challenge = need("code_challenge");
    // An S256 challenge is a 32-byte SHA-256 digest in unpadded base64url: 256 bits at 6 per
    // character need 43 characters.
    if (need("code_challenge_method") != "S256" || challenge.size() != 43) throw std::runtime_error("PKCE");
    {
        std::lock_guard lock(mutex_);
        // Recorded only after the checks pass, so a malformed request leaves the previous query in
        // place, while a refusal is still recorded.
        last_query_ = query;
    }
    if (!user) {
        return redirect + "?error=access_denied&error_description=" +
               form_escape("AADSTS65004: User declined to consent to access the app.") + "&state=" + form_escape(state);
    }
    std::string code;
    {
        std::lock_guard lock(mutex_);
        const auto serial = ++serial_;
        // The serial makes the code unique: serial 3 gives "M.C3_BAY.2.U.code-23757". issue()
        // draws from the same counter, so code numbers can have gaps.
        code = "M.C" + std::to_string(serial) + "_BAY.2.U.code-" + std::to_string(serial * 7919);
        codes_[code] = Authorization{client_id_, redirect, challenge, scope, *user};
    }
    return redirect + "?code=" + form_escape(code) + "&state=" + form_escape(state);
}

void FakeIdentityPlatform::set_browser_user(std::optional<FakeMicrosoftUser> user) {
    std::lock_guard lock(mutex_);
    browser_user_ = std::move(user);
}

quillpost::testing::TestReply FakeIdentityPlatform::handle(const quillpost::testing::TestRequest& request) {
    if (request.path() == "/organizations/oauth2/v2.0/authorize" && request.method == "GET") {
        std::optional<FakeMicrosoftUser> user;
        {
            std::lock_guard lock(mutex_);
            // Copied so that the lock is free again before authorize() takes it; holding it across
            // that call would deadlock.
            user = browser_user_;
        }
        if (!user) return oauth_error(404, "invalid_request", "AADSTS90027: Unknown endpoint.");
        try {
            // The request target is only path and query, so the origin is put in front to form the
            // absolute URL that authorize() compares with its prefix.
            return quillpost::testing::TestReply{302, {{"Location", authorize(origin() + request.target, user)}}, ""};
        } catch (const std::exception& error) {
            // The platform's own error page: the request is not trusted with a redirect.
            return quillpost::testing::TestReply{
                400, {{"Content-Type", "text/html"}}, std::string("<html>AADSTS50011: ") + error.what() + "</html>"};
        }
    }
    if (request.path() != "/organizations/oauth2/v2.0/token") {
        return oauth_error(404, "invalid_request", "AADSTS90027: Unknown endpoint.");
    }
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        // Counts each request to the token path, including those that fail by script or have the
        // wrong method.
        ++token_requests_;
        delay = std::exchange(delay_, std::chrono::milliseconds{0});
        // Scripted failures return before the form is read, so the code or refresh token sent
        // stays usable for a retry. After fail_next(2, 503), two requests answer 503 and the third
        // is handled normally.
        if (fail_count_ > 0) {
            --fail_count_;
            if (fail_status_ == 429) {
                auto reply = oauth_error(429, "temporarily_unavailable", "AADSTS50196: Request throttled.");
                reply.headers.emplace_back("Retry-After", "5");
                return reply;
            }
            if (fail_status_ >= 500) {
                return oauth_error(fail_status_, "temporarily_unavailable", "AADSTS90033: Service unavailable.");
            }
            return oauth_error(fail_status_, "invalid_grant", "AADSTS70000: The provided grant is invalid.");
        }
    }
    // Sleeps without the lock, so other requests and the test's own calls go on meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    bool interrupt = false;
    {
        std::lock_guard lock(mutex_);
        interrupt = std::exchange(interrupt_, false);
    }
    if (interrupt) {
        quillpost::testing::TestReply reply;
        // The header announces 400 bytes but only 31 follow, cutting the JSON off before the
        // scope's value. No grant has been looked up yet, so the client can send the same one
        // again.
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 400\r\n\r\n"
                    "{\"token_type\":\"Bearer\",\"scope\":";
        return reply;
    }
    if (request.method != "POST") return oauth_error(405, "invalid_request", "AADSTS900561: POST required.");
    const auto type = request.header("content-type");
    // A prefix match, so that a trailing "; charset=utf-8" is accepted.
    if (!type || !type->starts_with("application/x-www-form-urlencoded")) {
        return oauth_error(400, "invalid_request", "AADSTS900144: The request body must be form-encoded.");
    }
    auto form = parse_form(request.body);
    if (!form) return oauth_error(400, "invalid_request", "AADSTS90015: Duplicate parameter.");
    if (!form->contains("client_id")) return oauth_error(400, "invalid_request", "AADSTS900144: client_id missing.");
    if (form->at("client_id") != client_id_) {
        return oauth_error(400, "unauthorized_client", "AADSTS700016: Application not found in the directory.");
    }
    // A missing grant_type becomes an empty string and ends as unsupported_grant_type below.
    const auto grant = form->contains("grant_type") ? form->at("grant_type") : std::string();
    if (grant == "authorization_code") return exchange_code(*form);
    if (grant == "refresh_token") return refresh(*form);
    return oauth_error(400, "unsupported_grant_type", "AADSTS70003: The grant type is not supported.");
}

quillpost::testing::TestReply FakeIdentityPlatform::exchange_code(const std::map<std::string, std::string>& form) {
    // Checked before the lookup, so a request that lacks a field does not use up its code.
    for (const char* name : {"code", "redirect_uri", "code_verifier", "scope"}) {
        if (!form.contains(name)) return oauth_error(400, "invalid_request", std::string("AADSTS900144: ") + name);
    }
    Authorization authorization;
    {
        std::lock_guard lock(mutex_);
        auto found = codes_.find(form.at("code"));
        if (found == codes_.end()) {
            return oauth_error(400, "invalid_grant", "AADSTS70008: The authorization code has expired or was used.");
        }
        // Copied before the erase, which would leave found dangling. Lookup and erase share one
        // lock, so of two requests racing with the same code only one gets it.
        authorization = found->second;
        codes_.erase(found);  // one use, whatever the outcome
    }
    if (form.at("redirect_uri") != authorization.redirect_uri) {
        return oauth_error(400, "invalid_grant", "AADSTS50148: The redirect_uri does not match.");
    }
    const auto& verifier = form.at("code_verifier");
    // The code is already gone here: after a wrong verifier, a second try with the right one gets
    // the "expired or was used" answer.
    if (!valid_verifier(verifier) || s256(verifier) != authorization.challenge) {
        return oauth_error(400, "invalid_grant", "AADSTS501481: The Code_Verifier does not match the code_challenge.");
    }
    bool omit = false;
    {
        std::lock_guard lock(mutex_);
        omit = omit_refresh_;
    }
    // issue() locks for itself, so it is called with the mutex released; the scope passed on is
    // the one in this token request.
    return issue(authorization.user, form.at("scope"), !omit);
}

quillpost::testing::TestReply FakeIdentityPlatform::refresh(const std::map<std::string, std::string>& form) {
    if (!form.contains("refresh_token") || !form.contains("scope")) {
        return oauth_error(400, "invalid_request", "AADSTS900144: refresh_token or scope missing.");
    }
    Grant grant;
    bool rotate = true;
    {
        std::lock_guard lock(mutex_);
        // Unknown or retired tokens count as refreshes too; scripted failures and requests with
        // missing fields do not get this far.
        ++refreshes_;
        auto found = refresh_tokens_.find(form.at("refresh_token"));
        if (found == refresh_tokens_.end()) {
            return oauth_error(400, "invalid_grant", "AADSTS70000: The refresh token is invalid or was revoked.");
        }
        grant = found->second;
        rotate = rotate_;
        // With rotation off the old token stays valid and the answer carries no refresh_token, so
        // the client has to keep the one it has.
        if (rotate) refresh_tokens_.erase(found);
    }
    return issue(grant.user, form.at("scope"), rotate);
}

// Builds the successful answer for both grants and holds the lock to the end, so callers must not
// hold it.
quillpost::testing::TestReply FakeIdentityPlatform::issue(const FakeMicrosoftUser& user, const std::string& scope,
                                               bool with_refresh) {
    std::lock_guard lock(mutex_);
    const auto serial = ++serial_;
    const auto access = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.at-" + std::to_string(serial) + "." + user.id;
    std::vector<std::string> granted;
    // A grant_only() text replaces the requested scopes outright; it is not intersected with them.
    for (const auto& piece : split_scopes(granted_only_.empty() ? scope : granted_only_)) {
        const auto name = bare(piece);
        if (name == "offline_access") continue;
        granted.push_back(scope_form_ == ScopeForm::Prefixed ? std::string(kResource) + name : name);
    }
    std::string scopes;
    for (const auto& name : granted) scopes += (scopes.empty() ? "" : " ") + name;
    std::string body = "{\"token_type\":\"Bearer\",\"scope\":" + json_text(scopes) +
                       ",\"expires_in\":" + std::to_string(expires_in_) +
                       ",\"ext_expires_in\":" + std::to_string(expires_in_) + ",\"access_token\":" + json_text(access);
    if (with_refresh) {
        const auto refresh = "0.AXEA" + std::to_string(serial) + "-rt-" + user.id;
        refresh_tokens_[refresh] = Grant{user, scope};
        refresh_issued_.push_back(refresh);
        body += ",\"refresh_token\":" + json_text(refresh);
    }
    if (oversize_ > 0) {
        // The padding is taken only by a successful answer; error replies leave it armed. The body
        // grows by the requested bytes plus the field's own name and quotes.
        body += ",\"padding\":\"" + std::string(std::exchange(oversize_, 0), 'x') + "\"";
    }
    body += "}";
    // Runs under the lock and before the reply is returned, so the test knows the token before the
    // client can use it. A hook that calls back into this object would deadlock.
    if (hook_) hook_(access, user);
    quillpost::testing::TestReply reply;
    reply.headers = {
        {"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    reply.body = std::move(body);
    return reply;
}

void FakeIdentityPlatform::set_scope_form(ScopeForm form) {
    std::lock_guard lock(mutex_);
    scope_form_ = form;
}
void FakeIdentityPlatform::grant_only(std::string scopes) {
    std::lock_guard lock(mutex_);
    granted_only_ = std::move(scopes);
}
void FakeIdentityPlatform::set_expires_in(int seconds) {
    std::lock_guard lock(mutex_);
    expires_in_ = seconds;
}
void FakeIdentityPlatform::set_rotation(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
}
void FakeIdentityPlatform::omit_refresh_token(bool omit) {
    std::lock_guard lock(mutex_);
    omit_refresh_ = omit;
}
// Replaces what is left of an earlier script; a count of 0 cancels it.
void FakeIdentityPlatform::fail_next(int count, int status) {
    std::lock_guard lock(mutex_);
    fail_count_ = count;
    fail_status_ = status;
}
// Replaces a pending delay and does not add to it.
void FakeIdentityPlatform::delay_next(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}
void FakeIdentityPlatform::oversize_next(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    oversize_ = bytes;
}
// Stays armed through scripted failures, and is used by the next token request that gets past
// them.
void FakeIdentityPlatform::interrupt_next() {
    std::lock_guard lock(mutex_);
    interrupt_ = true;
}
// Forgets this one refresh token, so a later refresh with it answers invalid_grant; an unknown
// token changes nothing.
void FakeIdentityPlatform::revoke(const std::string& refresh_token) {
    std::lock_guard lock(mutex_);
    refresh_tokens_.erase(refresh_token);
}
std::size_t FakeIdentityPlatform::token_requests() const {
    std::lock_guard lock(mutex_);
    return token_requests_;
}
std::size_t FakeIdentityPlatform::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}
// A copy in order of issue, which still lists tokens since rotated out or revoked.
std::vector<std::string> FakeIdentityPlatform::refresh_tokens_issued() const {
    std::lock_guard lock(mutex_);
    return refresh_issued_;
}
// The raw text after the "?", still escaped as the client sent it; empty until a first request is
// accepted.
std::string FakeIdentityPlatform::last_authorization_query() const {
    std::lock_guard lock(mutex_);
    return last_query_;
}

}  // namespace quillpost::core::fakes
