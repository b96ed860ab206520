#include "fakes/fake_graph.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::graph::fakes {
namespace {

using contracts::JsonValue;
using testing::TestReply;
using testing::TestRequest;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

constexpr std::size_t kDefaultPageSize = 10;

const std::set<std::string> kMessageProperties = {"id",
                                                  "changeKey",
                                                  "parentFolderId",
                                                  "internetMessageId",
                                                  "conversationId",
                                                  "receivedDateTime",
                                                  "sentDateTime",
                                                  "from",
                                                  "sender",
                                                  "toRecipients",
                                                  "ccRecipients",
                                                  "bccRecipients",
                                                  "replyTo",
                                                  "subject",
                                                  "bodyPreview",
                                                  "body",
                                                  "isRead",
                                                  "isDraft",
                                                  "flag",
                                                  "categories",
                                                  "importance",
                                                  "hasAttachments",
                                                  "createdDateTime",
                                                  "lastModifiedDateTime",
                                                  "webLink",
                                                  "inferenceClassification"};
const std::set<std::string> kFolderProperties = {
    "id", "displayName", "parentFolderId", "childFolderCount", "unreadItemCount", "totalItemCount", "isHidden"};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(by, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string json(const JsonValue& value) {
    return contracts::json::write_json(value);
}

TestReply json_reply(int status, const JsonValue& body, std::vector<std::pair<std::string, std::string>> extra = {}) {
    TestReply reply;
    reply.status = status;
    reply.headers = {
        {"Content-Type",
         "application/json; odata.metadata=minimal; odata.streaming=true; IEEE754Compatible=false; charset=utf-8"},
        {"request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"}};
    for (auto& header : extra) reply.headers.push_back(std::move(header));
    reply.body = json(body);
    return reply;
}

TestReply error_reply(int status, std::string_view code, std::string_view message,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
    Object inner{{"date", "2024-03-01T10:15:00"},
                 {"request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"},
                 {"client-request-id", "b2a5a3a5-0c41-4a47-8f64-2c0a3f0e9c1d"}};
    Object error{{"code", std::string(code)}, {"message", std::string(message)}, {"innerError", JsonValue(inner)}};
    return json_reply(status, JsonValue(Object{{"error", JsonValue(error)}}), std::move(extra));
}

JsonValue address_json(const FakeAddress& a) {
    return JsonValue(Object{{"emailAddress", JsonValue(Object{{"name", a.name}, {"address", a.address}})}});
}

}  // namespace

struct FakeGraph::State {
    struct Folder {
        std::string id;
        std::string name;
        std::optional<std::string> parent;
        std::optional<std::string> well_known;
    };
    struct Stored {
        std::string id;
        std::string folder;
        std::string change_key;
        FakeMessage message;
    };
    struct Change {
        std::uint64_t seq;
        std::string id;
        std::string from;  // folder before the change; empty for a new message
        std::string to;    // folder after it; empty for a deletion
    };
    struct Session {
        std::string folder;
        std::vector<JsonValue> entries;
        std::string delta_token;
        std::size_t page_size;
    };

    std::string user_id;
    std::string mail;
    std::string origin;

    mutable std::mutex mutex;
    std::vector<Folder> folders;
    std::map<std::string, Stored> messages;
    std::vector<Change> changes;
    std::uint64_t seq = 0;
    std::uint64_t next_id = 1;
    std::uint64_t epoch = 1;
    std::map<std::string, Session> sessions;
    std::set<std::string> accepted_tokens;
    std::set<std::string> expired_tokens;
    int throttled = 0;
    std::optional<std::string> throttle_retry_after;
    std::string failing_prefix;
    std::size_t page_cap = 1000;
    std::string link_origin;
    std::vector<std::string> paths;
    std::vector<std::string> tokens;

    const Folder* folder(const std::string& id_or_name) const {
        for (const auto& f : folders) {
            if (f.id == id_or_name) return &f;
        }
        std::string lower = id_or_name;
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& f : folders) {
            if (f.well_known == lower) return &f;
        }
        return nullptr;
    }

    std::string new_id(std::string_view kind) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "AAMkAG%.3s%08llu-Qx+_w=", kind.data(),
                      static_cast<unsigned long long>(next_id++));
        return buffer;
    }

    std::string change_key() {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "CQAAABYAAA%06llu", static_cast<unsigned long long>(++seq));
        return buffer;
    }

    JsonValue folder_json(const Folder& f, const std::set<std::string>& select) const {
        std::size_t children = 0;
        std::uint32_t total = 0;
        std::uint32_t unread = 0;
        for (const auto& other : folders) children += other.parent == f.id ? 1 : 0;
        for (const auto& [id, m] : messages) {
            if (m.folder != f.id) continue;
            ++total;
            unread += m.message.is_read ? 0 : 1;
        }
        Object all{{"id", f.id},
                   {"displayName", f.name},
                   {"parentFolderId", f.parent.value_or("AAMkAGroot")},
                   {"childFolderCount", children},
                   {"unreadItemCount", unread},
                   {"totalItemCount", total},
                   {"isHidden", false}};
        return pick(std::move(all), select);
    }

    JsonValue message_json(const Stored& s, const std::set<std::string>& select) const {
        const auto& m = s.message;
        Array to;
        for (const auto& a : m.to) to.push_back(address_json(a));
        Array categories(m.categories.begin(), m.categories.end());
        Object all{{"id", s.id},
                   {"changeKey", s.change_key},
                   {"parentFolderId", s.folder},
                   {"internetMessageId", m.internet_message_id},
                   {"conversationId", "AAQkAG" + s.id.substr(6, 11)},
                   {"receivedDateTime", m.received},
                   {"sentDateTime", m.received},
                   {"from", address_json(m.from)},
                   {"sender", address_json(m.from)},
                   {"toRecipients", JsonValue(std::move(to))},
                   {"ccRecipients", JsonValue(Array{})},
                   {"bccRecipients", JsonValue(Array{})},
                   {"replyTo", JsonValue(Array{})},
                   {"subject", m.subject},
                   {"bodyPreview", "Preview of " + m.subject},
                   {"isRead", m.is_read},
                   {"isDraft", false},
                   {"flag", JsonValue(Object{{"flagStatus", m.flagged ? "flagged" : "notFlagged"}})},
                   {"categories", JsonValue(std::move(categories))},
                   {"importance", m.importance},
                   {"hasAttachments", false}};
        auto out = pick(std::move(all), select);
        out.if_object()->emplace("@odata.etag", "W/\"" + s.change_key + "\"");
        return out;
    }

    static JsonValue pick(Object all, const std::set<std::string>& select) {
        if (select.empty()) return JsonValue(std::move(all));
        Object out;
        for (auto& [key, value] : all) {
            if (key == "id" || select.contains(key)) out.emplace(key, std::move(value));
        }
        return JsonValue(std::move(out));
    }

    std::string link(const std::string& path_and_query) const {
        return (link_origin.empty() ? origin : link_origin) + "/v1.0" + path_and_query;
    }
    std::string key_form(const std::string& folder) const {
        std::string quoted;
        for (const char c : folder) {
            quoted += c;
            if (c == '\'') quoted += '\'';
        }
        return "/me/mailfolders('" + quoted + "')";
    }
};

FakeGraph::FakeGraph(std::string user_id, std::string mail)
    : certificates_(testing::make_test_certificates()), state_(std::make_unique<State>()) {
    state_->user_id = std::move(user_id);
    state_->mail = std::move(mail);
    server_ =
        std::make_unique<testing::HttpsTestServer>(certificates_, [this](const TestRequest& r) { return handle(r); });
    state_->origin = server_->origin();
}

FakeGraph::~FakeGraph() {
    server_.reset();
}

std::string FakeGraph::base_url() const {
    return server_->origin() + "/v1.0/";
}

std::string FakeGraph::add_folder(const std::string& name, const std::optional<std::string>& parent,
                                  const std::optional<std::string>& well_known) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Fld");
    state_->folders.push_back(State::Folder{id, name, parent, well_known});
    return id;
}

std::string FakeGraph::add_message(const std::string& folder, FakeMessage message) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->new_id("Msg");
    if (message.internet_message_id.empty()) message.internet_message_id = "<" + id.substr(6, 11) + "@contoso.test>";
    if (message.mime.empty()) {
        message.mime = "From: " + message.from.name + " <" + message.from.address +
                       ">\r\nTo: " + message.to.front().address + "\r\nSubject: " + message.subject +
                       "\r\nMessage-ID: " + message.internet_message_id +
                       "\r\nDate: Fri, 1 Mar 2024 10:15:00 +0000\r\n"
                       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " +
                       message.subject + "\r\n";
    }
    auto key = state_->change_key();
    state_->messages[id] = State::Stored{id, folder, key, std::move(message)};
    state_->changes.push_back(State::Change{state_->seq, id, "", folder});
    return id;
}

void FakeGraph::update_message(const std::string& id, bool is_read, bool flagged) {
    std::lock_guard lock(state_->mutex);
    auto& stored = state_->messages.at(id);
    stored.message.is_read = is_read;
    stored.message.flagged = flagged;
    stored.change_key = state_->change_key();
    state_->changes.push_back(State::Change{state_->seq, id, stored.folder, stored.folder});
}

void FakeGraph::move_message(const std::string& id, const std::string& folder) {
    std::lock_guard lock(state_->mutex);
    auto& stored = state_->messages.at(id);
    const auto from = stored.folder;
    stored.folder = folder;
    stored.change_key = state_->change_key();
    state_->changes.push_back(State::Change{state_->seq, id, from, folder});
}

void FakeGraph::delete_message(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    const auto from = state_->messages.at(id).folder;
    state_->messages.erase(id);
    ++state_->seq;
    state_->changes.push_back(State::Change{state_->seq, id, from, ""});
}

void FakeGraph::accept_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.insert(token);
}

void FakeGraph::expire_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accepted_tokens.erase(token);
    state_->expired_tokens.insert(token);
}

void FakeGraph::throttle_next(int count, std::optional<std::string> retry_after) {
    std::lock_guard lock(state_->mutex);
    state_->throttled = count;
    state_->throttle_retry_after = std::move(retry_after);
}

void FakeGraph::forget_delta_tokens() {
    std::lock_guard lock(state_->mutex);
    ++state_->epoch;
    state_->sessions.clear();
}

void FakeGraph::set_page_cap(std::size_t entries) {
    std::lock_guard lock(state_->mutex);
    state_->page_cap = entries;
}

void FakeGraph::set_link_origin(const std::string& origin) {
    std::lock_guard lock(state_->mutex);
    state_->link_origin = origin;
}

void FakeGraph::fail_path(const std::string& prefix) {
    std::lock_guard lock(state_->mutex);
    state_->failing_prefix = prefix;
}

std::map<std::string, std::vector<FakeGraph::Listed>> FakeGraph::mailbox() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::string, std::vector<Listed>> out;
    for (const auto& [id, m] : state_->messages) {
        out[m.folder].push_back(Listed{id, m.message.subject, m.message.is_read, m.message.flagged});
    }
    return out;
}

std::vector<std::string> FakeGraph::message_ids() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& entry : state_->messages) out.push_back(entry.first);
    return out;
}

std::size_t FakeGraph::requests_with_path_prefix(const std::string& prefix) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->paths, [&](const std::string& p) { return p.starts_with(prefix); }));
}

std::vector<std::string> FakeGraph::tokens_seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens;
}

TestReply FakeGraph::handle(const TestRequest& request) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);

    const auto question = request.target.find('?');
    const std::string raw_path = request.target.substr(0, question);
    std::map<std::string, std::string> query;
    if (question != std::string::npos) {
        for (const auto& pair : split(std::string_view(request.target).substr(question + 1), '&')) {
            const auto eq = pair.find('=');
            query[percent_decode(pair.substr(0, eq), true)] =
                eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
        }
    }
    if (!raw_path.starts_with("/v1.0/")) {
        return error_reply(400, "BadRequest", "Invalid version.");
    }
    // Segments decoded one by one, so an id holding "/" stays one segment.
    std::vector<std::string> segments;
    for (const auto& raw : split(std::string_view(raw_path).substr(6), '/'))
        segments.push_back(percent_decode(raw, false));
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    s.paths.push_back(path);

    if (request.method != "GET")
        return error_reply(405, "Request_BadRequest", "Specified HTTP method is not allowed for the request target.");
    const auto authorization = request.header("authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) {
        return error_reply(401, "InvalidAuthenticationToken", "Access token is empty.");
    }
    const std::string token(authorization->substr(7));
    s.tokens.push_back(token);
    if (s.expired_tokens.contains(token)) {
        return error_reply(401, "InvalidAuthenticationToken", "Access token has expired or is not yet valid.",
                           {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
    }
    if (!s.accepted_tokens.contains(token)) {
        return error_reply(401, "InvalidAuthenticationToken", "IDX14100: JWT is not well formed.");
    }
    if (s.throttled > 0) {
        --s.throttled;
        std::vector<std::pair<std::string, std::string>> extra;
        if (s.throttle_retry_after) extra.emplace_back("Retry-After", *s.throttle_retry_after);
        return error_reply(429, "ApplicationThrottled", "Application is over its MailboxConcurrency limit.",
                           std::move(extra));
    }
    if (!s.failing_prefix.empty() && path.starts_with(s.failing_prefix)) {
        return error_reply(500, "UnknownError", "");
    }

    std::set<std::string> select;
    if (auto it = query.find("$select"); it != query.end()) {
        for (auto& name : split(it->second, ',')) select.insert(std::move(name));
    }
    const auto check_select = [&](const std::set<std::string>& known,
                                  std::string_view type) -> std::optional<TestReply> {
        for (const auto& name : select) {
            if (!known.contains(name)) {
                return error_reply(400, "RequestBroker--ParseUri",
                                   "Could not find a property named '" + name + "' on type 'microsoft.graph." +
                                       std::string(type) + "'.");
            }
        }
        return std::nullopt;
    };
    std::size_t top = kDefaultPageSize;
    if (auto it = query.find("$top"); it != query.end()) top = std::max<std::size_t>(1, std::stoul(it->second));
    top = std::min(top, s.page_cap);
    std::size_t skip = 0;
    if (auto it = query.find("$skip"); it != query.end()) skip = std::stoul(it->second);
    const auto not_found = [] {
        return error_reply(404, "ErrorItemNotFound", "The specified object was not found in the store.");
    };

    // The key form of a folder segment, as Graph's own links write it: mailfolders('id').
    if (segments.size() >= 2 && segments[0] == "me") {
        const auto& second = segments[1];
        const auto open = second.find("('");
        if (open != std::string::npos && second.ends_with("')")) {
            std::string word = second.substr(0, open);
            std::ranges::transform(word, word.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (word != "mailfolders") return not_found();
            std::string id;
            const auto inner = second.substr(open + 2, second.size() - open - 4);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                id += inner[i];
                if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
            }
            segments.erase(segments.begin() + 1);
            segments.insert(segments.begin() + 1, {"mailFolders", id});
        }
    }

    if (segments == std::vector<std::string>{"me"}) {
        return json_reply(
            200, JsonValue(Object{{"@odata.context", s.link("/$metadata#users(id,mail,userPrincipalName)/$entity")},
                                  {"id", s.user_id},
                                  {"mail", s.mail},
                                  {"userPrincipalName", s.mail}}));
    }
    if (segments.size() < 2 || segments[0] != "me")
        return error_reply(
            400, "BadRequest",
            "Resource not found for the segment '" + (segments.empty() ? std::string() : segments[0]) + "'.");

    // Folder listings: top level and children, $top/$skip paging.
    const bool top_level = segments.size() == 2 && segments[1] == "mailFolders";
    const bool children = segments.size() == 4 && segments[1] == "mailFolders" && segments[3] == "childFolders";
    if (top_level || children) {
        if (auto bad = check_select(kFolderProperties, "mailFolder")) return *bad;
        std::optional<std::string> parent;
        if (children) {
            const auto* f = s.folder(segments[2]);
            if (f == nullptr) return not_found();
            parent = f->id;
        }
        std::vector<const State::Folder*> listed;
        for (const auto& f : s.folders) {
            if (f.parent == parent) listed.push_back(&f);
        }
        Array value;
        for (std::size_t i = skip; i < listed.size() && i < skip + top; ++i)
            value.push_back(s.folder_json(*listed[i], select));
        Object page{{"@odata.context", s.link("/$metadata#users('" + s.user_id + "')/mailFolders")},
                    {"value", JsonValue(std::move(value))}};
        if (skip + top < listed.size()) {
            std::string next = raw_path.substr(5) + "?%24top=" + std::to_string(top);
            if (!select.empty()) next += "&%24select=" + query["$select"];
            next += "&%24skip=" + std::to_string(skip + top);
            page.emplace("@odata.nextLink", s.link(next));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // One folder, by id or well-known name.
    if (segments.size() == 3 && segments[1] == "mailFolders") {
        if (auto bad = check_select(kFolderProperties, "mailFolder")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        auto body = s.folder_json(*f, select);
        body.if_object()->emplace("@odata.context",
                                  s.link("/$metadata#users('" + s.user_id + "')/mailFolders/$entity"));
        return json_reply(200, body);
    }
    // A folder's messages, in id order, $top/$skip paging.
    if (segments.size() == 4 && segments[1] == "mailFolders" && segments[3] == "messages") {
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        std::vector<const State::Stored*> listed;
        for (const auto& [id, m] : s.messages) {
            if (m.folder == f->id) listed.push_back(&m);
        }
        Array value;
        for (std::size_t i = skip; i < listed.size() && i < skip + top; ++i)
            value.push_back(s.message_json(*listed[i], select));
        Object page{
            {"@odata.context", s.link("/$metadata#users('" + s.user_id + "')/mailFolders('" + f->id + "')/messages")},
            {"value", JsonValue(std::move(value))}};
        if (skip + top < listed.size()) {
            std::string next = raw_path.substr(5) + "?%24top=" + std::to_string(top);
            if (!select.empty()) next += "&%24select=" + query["$select"];
            next += "&%24skip=" + std::to_string(skip + top);
            page.emplace("@odata.nextLink", s.link(next));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // The messages delta of a folder: a first round lists the folder; a delta token lists what changed since.
    if (segments.size() == 5 && segments[1] == "mailFolders" && segments[3] == "messages" && segments[4] == "delta") {
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        const auto* f = s.folder(segments[2]);
        if (f == nullptr) return not_found();
        const auto gone = [] {
            return error_reply(410, "SyncStateNotFound",
                               "The sync state generation is not found. Please start a new sync with an empty token.");
        };
        // A skip token names the pass's session and the offset of the page.
        std::string session_id;
        std::size_t offset = 0;
        if (auto it = query.find("$skiptoken"); it != query.end()) {
            const auto dot = it->second.rfind('.');
            if (dot == std::string::npos) return gone();
            session_id = it->second.substr(0, dot);
            offset = std::stoul(it->second.substr(dot + 1));
            if (!s.sessions.contains(session_id)) return gone();
        } else {
            std::optional<std::uint64_t> since;
            if (auto delta = query.find("$deltatoken"); delta != query.end()) {
                unsigned long long epoch = 0;
                unsigned long long seq = 0;
                if (std::sscanf(delta->second.c_str(), "E%lluS%llu", &epoch, &seq) != 2 || epoch != s.epoch)
                    return gone();
                since = seq;
            }
            State::Session session{f->id, {}, "E" + std::to_string(s.epoch) + "S" + std::to_string(s.seq), top};
            if (!since) {
                for (const auto& [id, m] : s.messages) {
                    if (m.folder == f->id) session.entries.push_back(s.message_json(m, select));
                }
            } else {
                std::map<std::string, std::uint64_t> touched;  // id -> last change
                for (const auto& c : s.changes) {
                    if (c.seq > *since && (c.from == f->id || c.to == f->id)) touched[c.id] = c.seq;
                }
                std::vector<std::pair<std::uint64_t, std::string>> order;
                for (const auto& [id, at] : touched) order.emplace_back(at, id);
                std::ranges::sort(order);
                for (const auto& [at, id] : order) {
                    auto m = s.messages.find(id);
                    if (m != s.messages.end() && m->second.folder == f->id) {
                        session.entries.push_back(s.message_json(m->second, select));
                    } else {
                        session.entries.push_back(JsonValue(
                            Object{{"@odata.type", "#microsoft.graph.message"},
                                   {"id", id},
                                   {"@removed",
                                    JsonValue(Object{{"reason", m == s.messages.end() ? "deleted" : "changed"}})}}));
                    }
                }
            }
            session_id = "GwcB" + std::to_string(s.next_id++) + "x" + std::to_string(s.seq);
            s.sessions[session_id] = std::move(session);
        }
        const auto& session = s.sessions.at(session_id);
        Array value;
        for (std::size_t i = offset; i < session.entries.size() && i < offset + session.page_size; ++i) {
            value.push_back(session.entries[i]);
        }
        Object page{{"@odata.context", s.link("/$metadata#Collection(message)")},
                    {"value", JsonValue(std::move(value))}};
        const std::string base = s.key_form(session.folder) + "/messages/delta";
        if (offset + session.page_size < session.entries.size()) {
            page.emplace("@odata.nextLink",
                         s.link(base + "?$skiptoken=" + session_id + "." + std::to_string(offset + session.page_size)));
        } else {
            page.emplace("@odata.deltaLink", s.link(base + "?$deltatoken=" + session.delta_token));
        }
        return json_reply(200, JsonValue(std::move(page)));
    }
    // One message, or its MIME.
    if (segments.size() >= 3 && segments[1] == "messages") {
        auto m = s.messages.find(segments[2]);
        if (segments.size() == 4 && segments[3] == "$value") {
            if (m == s.messages.end()) return not_found();
            TestReply reply;
            reply.headers = {{"Content-Type", "text/plain"}};
            reply.body = m->second.message.mime;
            return reply;
        }
        if (segments.size() != 3) return error_reply(400, "BadRequest", "Unsupported segment type.");
        if (auto bad = check_select(kMessageProperties, "message")) return *bad;
        if (m == s.messages.end()) return not_found();
        auto body = s.message_json(m->second, select);
        body.if_object()->emplace("@odata.context", s.link("/$metadata#users('" + s.user_id + "')/messages/$entity"));
        return json_reply(200, body);
    }
    return error_reply(400, "BadRequest", "Resource not found for the segment '" + segments[1] + "'.");
}

}  // namespace quillpost::graph::fakes
