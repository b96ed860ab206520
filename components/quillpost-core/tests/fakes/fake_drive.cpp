/*
 * Plays a sign-in server and a drive service behind one loopback HTTPS server and tells them apart
 * by the Host header. A client trades a code from authorize() for a mail token at
 * token_endpoint(), that for a drive token at exchange(), and then calls api() with the drive
 * token; a token is good as long as it is in the set where it was stored at issue. handle() takes
 * the server's requests, records them and serves scripted replies before it routes the rest. Test
 * code and the request handler share this state under mutex_, which is not recursive, so no method
 * may call a locking one while it holds the lock.
 */
#include "fakes/fake_drive.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "fakes/oauth_form.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::core::fakes {

namespace {

using ::quillpost::testing::TestReply;
using ::quillpost::testing::TestRequest;

TestReply drive_json(int status, std::string body) {
    return TestReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The sign-in server's errors are flat, with the code as the value of "error", while the drive's
// errors from drive_error() nest it in an object. The code is pasted in unescaped, so it must need
// no JSON escaping.
TestReply drive_oauth_error(int status, const std::string& code) {
    return drive_json(status, "{\"error\":\"" + code + "\"}");
}

TestReply drive_error(int status, const std::string& code) {
    return drive_json(status, "{\"error\":{\"code\":\"" + code + "\",\"message\":\"refused\"}}");
}

// Gives the text as a JSON string with its quotes included, so callers add none of their own
// around it.
std::string drive_quoted(const std::string& text) {
    return contracts::json::write_json(text);
}

// Lowercase hex, high half of each byte first: the byte 0xAF becomes "af", and the 32 bytes of a
// SHA-256 digest become 64 characters.
std::string drive_sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// The size is taken from the content itself, so a test can't set one that disagrees with the
// download. An empty parent_id is written as null, not as an empty string.
std::string drive_node_json(const FakeDriveFile& file) {
    return "{\"id\":" + drive_quoted(file.id) + ",\"space_id\":" + drive_quoted(file.space_id) +
           ",\"parent_id\":" + (file.parent_id.empty() ? std::string("null") : drive_quoted(file.parent_id)) +
           ",\"name\":" + drive_quoted(file.name) + ",\"kind\":" + drive_quoted(file.kind) +
           ",\"size_bytes\":" + std::to_string(file.content.size()) + ",\"modified_at\":\"2026-01-02T03:04:05Z\"}";
}

// Ids must have the length of a UUID's text form, 36 characters, and consist of hex digits and
// dashes. A short id such as "s1" is refused, so files and folders that a test wants to reach
// through "/nodes/" need ids of the full form.
bool drive_item_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (const char c : id)
        if (hex_value(c) < 0 && c != '-') return false;
    return true;
}

// No query at all and a query that parse_form refuses both give an empty map, so api() sees the
// parameters as absent instead of failing the request.
std::map<std::string, std::string> drive_query_of(const TestRequest& request) {
    const auto mark = request.target.find('?');
    if (mark == std::string::npos) return {};
    return parse_form(std::string_view(request.target).substr(mark + 1)).value_or(std::map<std::string, std::string>{});
}

}  // namespace

// The handler captures this and uses the mutex, the maps and the clock, so the server must be
// built last; server_ is the last member in the class and has to stay there. The certificates
// cover all three host names, as one server answers for all of them.
FakeDrive::FakeDrive(std::function<std::chrono::system_clock::time_point()> now, std::string app_scheme)
    : now_(std::move(now)),
      app_scheme_(std::move(app_scheme)),
      certificates_(::quillpost::testing::make_test_certificates({kIssuerHost, kDriveHost, kOtherHost})),
      server_(std::make_unique<::quillpost::testing::HttpsTestServer>(
          certificates_, [this](const TestRequest& request) { return handle(request); })) {}

// The server goes first, while the state its handler works on still exists.
FakeDrive::~FakeDrive() {
    server_.reset();
}

// The entries have the form of libcurl's CURLOPT_CONNECT_TO. The client keeps using the
// real-looking name and port 443 in its URL, Host header and certificate check, while the
// connection goes to the loopback port.
std::vector<std::string> FakeDrive::connect_to() const {
    const std::string port = std::to_string(server_->port());
    return {std::string(kIssuerHost) + ":443:127.0.0.1:" + port, std::string(kDriveHost) + ":443:127.0.0.1:" + port,
            std::string(kOtherHost) + ":443:127.0.0.1:" + port};
}

void FakeDrive::set_user(std::string email) {
    std::lock_guard lock(mutex_);
    user_ = std::move(email);
}

void FakeDrive::set_exchange_email(std::optional<std::string> email) {
    std::lock_guard lock(mutex_);
    exchange_email_ = std::move(email);
}

// Checks the whole request before it takes the lock, and throws for anything a sign-in page would
// not redirect for; handle() turns that into a 400. Only consent stores a code, and it is stored
// with its challenge so that token_endpoint() can check the verifier later.
std::string FakeDrive::authorize(const std::string& sign_in_url, bool consent) {
    auto url = contracts::Url::parse(sign_in_url);
    if (!url || url->host() != kIssuerHost || url->path() != "/login" || !url->query())
        throw std::runtime_error("not a sign-in page URL");
    auto query = parse_form(*url->query());
    if (!query) throw std::runtime_error("a parameter given twice");
    auto get = [&](const char* name) {
        auto found = query->find(name);
        return found == query->end() ? std::string() : found->second;
    };
    const std::string redirect = get("redirect_uri");
    // A S256 challenge is the base64url text of a 32-byte hash without padding, which is always 43
    // characters.
    if (get("response_type") != "code" || get("client_id") != "quillpost-desktop" ||
        redirect != app_scheme_ + ":/oauth" || get("scope") != "openid offline_access" ||
        get("code_challenge_method") != "S256" || get("code_challenge").size() != 43 || get("state").empty())
        throw std::runtime_error("malformed authorization request");
    if (!consent) return redirect + "?state=" + form_escape(get("state")) + "&error=access_denied";
    std::lock_guard lock(mutex_);
    // One counter numbers codes and tokens of all kinds, so no two share a number: a first sign-in
    // gives "code-1", "mail-2", "refresh-3" and then "drive-4".
    const std::string code = "code-" + std::to_string(++counter_);
    codes_[code] = get("code_challenge");
    return redirect + "?state=" + form_escape(get("state")) + "&code=" + form_escape(code);
}

void FakeDrive::set_rotation(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_ = rotate;
}

void FakeDrive::omit_refresh_token(bool omit) {
    std::lock_guard lock(mutex_);
    omit_refresh_ = omit;
}

// Sets the lifetime of drive tokens only; the mail token's "expires_in" stays at 3600. It applies
// to tokens exchanged from now on.
void FakeDrive::set_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

// Mail and refresh tokens stay valid, so a client can recover from the 401 with a new exchange and
// no new sign-in.
void FakeDrive::revoke_drive_tokens() {
    std::lock_guard lock(mutex_);
    drive_tokens_.clear();
}

std::string FakeDrive::issue_refresh_token() {
    std::lock_guard lock(mutex_);
    const std::string token = "refresh-" + std::to_string(++counter_);
    refresh_tokens_.insert(token);
    return token;
}

bool FakeDrive::refresh_token_valid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return refresh_tokens_.contains(token);
}

// Replies are added behind those still waiting for the same prefix. The prefix is matched against
// the full request path, so drive calls need "/api/v1" in front.
void FakeDrive::script(const std::string& path, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[path];
    queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeDrive::add_file(FakeDriveFile file) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
}

void FakeDrive::set_page_size(std::size_t size) {
    std::lock_guard lock(mutex_);
    page_size_ = size;
}

void FakeDrive::set_share_link(std::optional<std::string> link) {
    std::lock_guard lock(mutex_);
    share_link_ = std::move(link);
}

std::vector<std::string> FakeDrive::imported(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    auto found = imports_.find(folder);
    return found == imports_.end() ? std::vector<std::string>{} : found->second;
}

std::size_t FakeDrive::import_requests() const {
    std::lock_guard lock(mutex_);
    return import_requests_;
}

// The hook runs inside api() with mutex_ held, so it must not call this object's locking methods,
// such as imported() or requests().
void FakeDrive::on_import(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    on_import_ = std::move(hook);
}

std::vector<FakeDrive::Seen> FakeDrive::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t FakeDrive::requests_to(const std::string& host, const std::string& path_prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& seen : seen_)
        if (seen.host == host && seen.target.starts_with(path_prefix)) ++count;
    return count;
}

// Records the request first, so that scripted, misdirected and refused requests show up in
// requests() too. The lock covers only the recording and the scripts, because authorize(),
// token_endpoint(), exchange() and api() each lock for themselves.
TestReply FakeDrive::handle(const TestRequest& request) {
    std::string host(request.header("host").value_or(""));
    // Drops the port, so "drive.ruzuvir.test:443" matches kDriveHost.
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    const std::string path = request.path();
    {
        std::lock_guard lock(mutex_);
        auto optional_text = [](std::optional<std::string_view> v) {
            return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        };
        seen_.push_back(Seen{host, request.method, request.target, optional_text(request.header("authorization")),
                             optional_text(request.header("content-type")), request.body});
        // Prefixes are tried in the map's sorted order and the first one with a reply left wins,
        // so "/api/v1/" is used up before "/api/v1/search". Scripted replies come ahead of the
        // host and token checks.
        for (auto& [prefix, queue] : scripts_) {
            if (queue.empty() || !path.starts_with(prefix)) continue;
            // Copied, because the erase destroys the queue's own entry.
            ScriptedReply reply = queue.front();
            queue.erase(queue.begin());
            // The entry is used up all the same, which lets a script place a normal answer between
            // errors: statuses 500, 0, 429 give an error, the usual answer, then a 429. The break
            // also keeps other prefixes from answering this request.
            if (reply.status == 0) break;  // this one is answered as usual
            TestReply out = drive_json(reply.status, reply.oversize > 0 ? std::string(reply.oversize, ' ') : reply.body);
            if (reply.retry_after) out.headers.emplace_back("Retry-After", *reply.retry_after);
            return out;
        }
    }
    if (host == kIssuerHost) {
        if (path == "/auth/token" && request.method == "POST") return token_endpoint(request);
        if (path == "/login" && request.method == "GET") {
            try {
                return TestReply{302, {{"Location", authorize("https://" + host + request.target)}}, ""};
            } catch (const std::runtime_error&) {
                return drive_json(400, "{}");
            }
        }
        return drive_json(404, "{}");
    }
    // The second drive host serves the same API as the first, so a client sent there gets working
    // answers and the test can tell from the recorded host where its token went. Other names get
    // 421, misdirected request.
    if (host != kDriveHost && host != kOtherHost) return drive_json(421, "{}");
    if (path == "/api/v1/auth/exchange" && request.method == "POST") return exchange(request);
    // Cuts off the 7 characters of "/api/v1" and keeps the slash: "/api/v1/spaces" is passed on as
    // "/spaces".
    if (path.starts_with("/api/v1/")) return api(request, path.substr(7));
    return drive_json(404, "{}");
}

// Checks the form and the client first, then the grant under the lock. The answer carries a
// refresh token after a code grant, or after a refresh while rotation is on; a refresh without
// rotation leaves the client to keep the one it has.
TestReply FakeDrive::token_endpoint(const TestRequest& request) {
    if (request.header("authorization")) return drive_oauth_error(400, "invalid_request");
    if (request.header("content-type") != "application/x-www-form-urlencoded") return drive_oauth_error(400, "invalid_request");
    auto form = parse_form(request.body);
    if (!form) return drive_oauth_error(400, "invalid_request");
    auto get = [&](const char* name) {
        auto found = form->find(name);
        return found == form->end() ? std::string() : found->second;
    };
    if (get("client_id") != "quillpost-desktop") return drive_oauth_error(401, "invalid_client");
    std::lock_guard lock(mutex_);
    const std::string grant = get("grant_type");
    bool issue_refresh = false;
    if (grant == "authorization_code") {
        auto code = codes_.find(get("code"));
        if (code == codes_.end() || get("redirect_uri") != app_scheme_ + ":/oauth")
            return drive_oauth_error(400, "invalid_grant");
        // Copied before the erase, which would leave a reference into the map dangling.
        const std::string challenge = code->second;
        codes_.erase(code);  // single use, whatever the outcome
        if (!valid_verifier(get("code_verifier")) || s256(get("code_verifier")) != challenge)
            return drive_oauth_error(400, "invalid_grant");
        issue_refresh = true;
    } else if (grant == "refresh_token") {
        auto token = refresh_tokens_.find(get("refresh_token"));
        if (token == refresh_tokens_.end()) return drive_oauth_error(400, "invalid_grant");
        if (rotate_) {
            // The old token is retired as soon as it is used, so sending it a second time gets
            // invalid_grant.
            refresh_tokens_.erase(token);
            issue_refresh = true;
        }
    } else {
        return drive_oauth_error(400, "unsupported_grant_type");
    }
    const std::string access = "mail-" + std::to_string(++counter_);
    mail_tokens_.insert(access);
    std::string body = "{\"access_token\":" + drive_quoted(access) + ",\"token_type\":\"Bearer\",\"expires_in\":3600";
    // Omission changes only the answer: with rotation on, the old token is already retired and the
    // client is left without a valid one.
    if (issue_refresh && !omit_refresh_) {
        const std::string refresh = "refresh-" + std::to_string(++counter_);
        refresh_tokens_.insert(refresh);
        body += ",\"refresh_token\":" + drive_quoted(refresh);
    }
    return drive_json(200, body + "}");
}

// Compares the body as text, so another member order or added white space is a 400. The body is
// judged before the token, so a request wrong in both gets 400 and not 401.
TestReply FakeDrive::exchange(const TestRequest& request) {
    auto authorization = request.header("authorization");
    if (request.header("content-type") != "application/json") return drive_error(400, "BAD_REQUEST");
    // The body is exactly the four documented members, in order.
    const std::string expected = "{\"client\":\"quillpost\",\"device_name\":\"Quillpost\",\"issuer\":\"https://" +
                                 std::string(kIssuerHost) + "\",\"platform\":\"windows\"}";
    if (request.body != expected) return drive_error(400, "BAD_REQUEST");
    std::lock_guard lock(mutex_);
    // The token starts after the 7 characters of "Bearer ". It must be a mail token from
    // token_endpoint(); a drive token is not in this set.
    if (!authorization || !authorization->starts_with("Bearer ") ||
        !mail_tokens_.contains(std::string(authorization->substr(7))))
        return drive_error(401, "UNAUTHENTICATED");
    const std::string token = "drive-" + std::to_string(++counter_);
    drive_tokens_.insert(token);
    // The expiry is only told to the client. api() does not compare it with the clock and takes
    // the token until revoke_drive_tokens(), so a lifetime of zero or less makes a client see an
    // expired token that still works.
    const auto expires = contracts::DateTime::from_sys(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(now_() + lifetime_));
    return drive_json(200, "{\"token\":" + drive_quoted(token) + ",\"expires_at\":" + drive_quoted(contracts::format_rfc3339(expires)) +
                         ",\"user\":{\"email\":" + drive_quoted(exchange_email_.value_or(user_)) + ",\"id\":\"u1\"}}");
}

// Holds the lock for the whole call, so the file list and the imports can't change while an answer
// is built. The token is checked before the path, so an unknown path without a valid token is a
// 401, not a 404.
TestReply FakeDrive::api(const TestRequest& request, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ") ||
        !drive_tokens_.contains(std::string(authorization->substr(7))))
        return drive_error(401, "UNAUTHENTICATED");
    auto query = drive_query_of(request);
    if (path == "/spaces" && request.method == "GET") {
        // The kinds "Team" and "team" differ in case, so a client that compares them exactly
        // treats the second and third space differently.
        return drive_json(200,
                    "[{\"id\":\"s1\",\"name\":\"My files\",\"kind\":\"personal\",\"permission\":\"write\","
                    "\"root_node_id\":\"00000000-0000-0000-0000-000000000001\"},"
                    "{\"id\":\"s2\",\"name\":\"Shared\",\"kind\":\"Team\",\"permission\":\"read\","
                    "\"root_node_id\":\"00000000-0000-0000-0000-000000000002\"},"
                    "{\"id\":\"s3\",\"name\":\"Team\",\"kind\":\"team\",\"permission\":\"read\","
                    "\"root_node_id\":\"00000000-0000-0000-0000-000000000003\"}]");
    }
    if (path == "/mail-imports/recent-folders" && request.method == "GET") {
        return drive_json(200,
                    "{\"folders\":[{\"folder_id\":\"00000000-0000-0000-0000-0000000000f1\",\"space_id\":\"s1\","
                    "\"space_name\":\"My files\",\"path\":[\"Mail\",\"2026\"]}]}");
    }
    // Matches a case-sensitive part of the name. Without "q" the search text is empty, which every
    // name contains, so all files are returned.
    if (path == "/search" && request.method == "GET") {
        const std::string q = query["q"];
        std::string body = "[";
        bool first = true;
        for (const auto& file : files_) {
            if (file.name.find(q) == std::string::npos) continue;
            if (!first) body += ",";
            first = false;
            body += "{\"score\":1,\"node\":" + drive_node_json(file) + "}";
        }
        return drive_json(200, body + "]");
    }
    if (path.starts_with("/nodes/")) {
        // Splits "/nodes/ID/children" into the id and the tail "/children", slash included.
        // Without a second slash the tail is empty and the request ends in a 404.
        const std::string rest = path.substr(7);
        const std::string id = rest.substr(0, rest.find('/'));
        const std::string tail = rest.substr(id.size());
        if (!drive_item_id(id)) return drive_error(404, "NOT_FOUND");
        // The folder itself is not looked up, so one without files, known or not, gives an empty
        // list.
        if (tail == "/children" && request.method == "GET") {
            std::vector<const FakeDriveFile*> children;
            for (const auto& file : files_)
                if (file.parent_id == id) children.push_back(&file);
            // The page token is the index of the next child. With five children and pages of two,
            // the first answer holds 0 and 1 and the token "2", the next holds 2 and 3 and the
            // token "4", and the last holds 4 and no token. New files go to the end of the list,
            // so tokens already given out keep their meaning.
            std::size_t start = 0;
            if (auto token = query.find("page_token"); token != query.end()) start = std::stoul(token->second);
            std::string body = "{\"nodes\":[";
            const std::size_t end = std::min(children.size(), start + page_size_);
            for (std::size_t i = start; i < end; ++i) body += (i > start ? "," : "") + drive_node_json(*children[i]);
            body += "]";
            if (end < children.size()) body += ",\"next_page_token\":\"" + std::to_string(end) + "\"";
            return drive_json(200, body + "}");
        }
        for (const auto& file : files_) {
            if (file.id != id) continue;
            if (tail == "/content" && request.method == "GET" && query["download"] == "1")
                return TestReply{200, {{"Content-Type", "application/octet-stream"}}, file.content};
            if (tail == "/shares" && request.method == "POST") {
                // Only the form is checked: a kind must be present and the days must be a number,
                // but neither changes the link that is returned.
                auto body = contracts::json::parse_json_value(request.body);
                const auto* days = body ? body->find("valid_for_days") : nullptr;
                if (request.header("content-type") != "application/json" || !body || body->find("kind") == nullptr ||
                    days == nullptr || days->if_number() == nullptr)
                    return drive_error(400, "BAD_REQUEST");
                return drive_json(200, "{\"link_url\":" + (share_link_ ? drive_quoted(*share_link_) : std::string("null")) + "}");
            }
        }
        return drive_error(404, "NOT_FOUND");
    }
    if (path == "/mail-imports" && request.method == "POST") {
        // Counted before the checks, so an import refused with 404 or 422 counts as well; one
        // without a valid token or with a scripted reply never gets here.
        ++import_requests_;
        const std::string folder = query["parent_id"];
        if (!drive_item_id(folder)) return drive_error(404, "NOT_FOUND");
        if (request.header("content-type") != "message/rfc822" || request.body.empty())
            return drive_error(422, "INVALID_MAIL");
        auto& stored = imports_[folder];
        const std::string digest = drive_sha256_hex(request.body);
        bool duplicate = false;
        // Duplicates are looked for in this folder alone, so the same message can be stored once
        // in each of two folders.
        for (const auto& existing : stored)
            if (drive_sha256_hex(existing) == digest) duplicate = true;
        if (!duplicate) stored.push_back(request.body);
        // Runs for duplicates too, but not for refused imports.
        if (on_import_) on_import_(import_requests_);
        // The 24 fixed characters and 12 digits of the digest make an id of 36 that
        // drive_item_id() accepts, and the same bytes get the same id each time. The node exists
        // only in this answer: it is not added to files_, so listings and searches don't show it.
        FakeDriveFile node{"11111111-2222-3333-4444-" + digest.substr(0, 12), "s1", folder, digest + ".eml", "file",
                           request.body};
        return drive_json(200, std::string("{\"duplicate\":") + (duplicate ? "true" : "false") + ",\"node\":" +
                             drive_node_json(node) + "}");
    }
    return drive_error(404, "NOT_FOUND");
}

}  // namespace quillpost::core::fakes
