/*
 * Plays a JMAP server over HTTPS for tests, with a fixed user, two accounts and canned answers
 * that tests can change. Each request enters at handle, which logs it, offers it to the test's
 * hook, checks the sign-in and then routes it to the session document, the API or a blob download.
 * The API checks the request as a whole and passes each method call to call, which asks handlers
 * registered through on_method before its built-in answers. The logs, hooks, handlers, blobs and
 * identities are shared state behind mutex_.
 */
#include "fakes/fake_jmap_server.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"

namespace quillpost::jmap::testing {

using contracts::JsonValue;

namespace {

constexpr std::string_view kUser = "alice";
constexpr std::string_view kPassword = "secret";
constexpr std::string_view kToken = "token-1";
// These ids also stand as literal keys in the session document below, and the two places must
// agree: call accepts no other account.
constexpr std::string_view kOwnAccount = "A13824";
constexpr std::string_view kSharedAccount = "A97813";

// Dereferences the result unchecked, so it is meant for the literals here. Text from a client is
// parsed and tested in api instead.
JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

// RFC 8620 section 3.6.1: a request-level error is a problem details object.
TestReply problem(int status, std::string_view type, std::string_view detail) {
    // The HTTP status is repeated inside the body, so both are set from the same argument.
    JsonValue::Object object{{"type", JsonValue(type)}, {"status", JsonValue(status)}, {"detail", JsonValue(detail)}};
    TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/problem+json"}};
    reply.body = contracts::json::write_json(JsonValue(std::move(object)));
    return reply;
}

// RFC 8621 section 2: the two accounts' mailboxes.
JsonValue mailboxes_of(std::string_view account) {
    if (account == kOwnAccount) {
        return parse(R"([
          {"id":"MB23cfa8094c0f41e6","name":"Inbox","parentId":null,"role":"inbox","sortOrder":10,
           "totalEmails":16307,"unreadEmails":13905,"totalThreads":5833,"unreadThreads":5128,
           "myRights":{"mayAddItems":true,"mayRename":false,"maySubmit":true,"mayDelete":false,"maySetKeywords":true,
                       "mayRemoveItems":true,"mayCreateChild":true,"maySetSeen":true,"mayReadItems":true},
           "isSubscribed":true},
          {"id":"MB674cc24095db49ce","name":"Important mail","parentId":null,"role":null,"sortOrder":0,
           "totalEmails":423,"unreadEmails":142,"totalThreads":345,"unreadThreads":121,
           "myRights":{"mayAddItems":true,"mayRename":true,"maySubmit":false,"mayDelete":true,"maySetKeywords":true,
                       "mayRemoveItems":true,"mayCreateChild":true,"maySetSeen":true,"mayReadItems":true},
           "isSubscribed":true}])");
    }
    // Reached for the shared account, since call has refused other ids before. Its rights let the
    // client read mail and set the seen flag, nothing more.
    return parse(R"([
      {"id":"MBshared1","name":"Team","parentId":null,"role":"inbox","sortOrder":0,"totalEmails":2,"unreadEmails":1,
       "totalThreads":2,"unreadThreads":1,
       "myRights":{"mayAddItems":false,"mayRename":false,"maySubmit":false,"mayDelete":false,"maySetKeywords":false,
                   "mayRemoveItems":false,"mayCreateChild":false,"maySetSeen":true,"mayReadItems":true},
       "isSubscribed":true}])");
}

}  // namespace

TestReply json_reply(int status, std::string body) {
    TestReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// The text is pasted in unparsed and must be a JSON array. The session state has to match the
// "state" in session_document and the one api sends, as a differing value tells a client that its
// session is out of date.
TestReply method_responses(const std::string& responses_json) {
    return json_reply(200, R"({"methodResponses":)" + responses_json + R"(,"sessionState":"75128aab4b1b"})");
}

FakeJmapServer::FakeJmapServer(std::vector<std::string> dns_names)
    : certificates_(quillpost::testing::make_test_certificates(dns_names)),
      identities_(parse(R"([{"id":"XD-3301-222-11_22AAz","name":"Joe Bloggs","email":"joe@example.com",
          "replyTo":null,"bcc":[{"name":null,"email":"joe+archive@example.com"}],"textSignature":"-- \nJoe Bloggs",
          "htmlSignature":"<div><b>Joe Bloggs</b></div>","mayDelete":false}])")) {
    // Started in the constructor's body, after the certificates and identities are ready, because
    // its callback reaches back into this object.
    server_ = std::make_unique<quillpost::testing::HttpsTestServer>(
        certificates_, [this](const TestRequest& request) { return handle(request); });
}

// Edits add up and run in the order they were added, each time the document is built. One added
// after the client's first fetch therefore shows in the next.
void FakeJmapServer::edit_session(std::function<void(JsonValue&)> edit) {
    std::lock_guard lock(mutex_);
    session_edits_.push_back(std::move(edit));
}

// Holds one hook; a new one replaces it. A hook that returns nullopt lets the request go on to the
// normal handling, so it can pick out single requests.
void FakeJmapServer::intercept(std::function<std::optional<TestReply>(const TestRequest&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void FakeJmapServer::add_blob(const std::string& account, const std::string& blob_id, std::string content) {
    std::lock_guard lock(mutex_);
    // The key has the form that download cuts from the URL, account and blob id joined by a slash,
    // both without percent escapes.
    blobs_[account + "/" + blob_id] = std::move(content);
}

void FakeJmapServer::set_identities(JsonValue list) {
    std::lock_guard lock(mutex_);
    identities_ = std::move(list);
}

// A copy of all requests so far, including those that a hook answered or that failed to sign in,
// because handle logs before it decides.
std::vector<TestRequest> FakeJmapServer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t FakeJmapServer::request_count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

// Either scheme will do, but the header must match to the letter, including the case of "Bearer"
// and "Basic". A missing header counts as not signed in.
bool FakeJmapServer::signed_in(const TestRequest& request) const {
    auto authorization = request.header("authorization");
    if (!authorization) return false;
    if (*authorization == "Bearer " + std::string(kToken)) return true;
    return *authorization ==
           "Basic " + contracts::text::encode_base64(std::string(kUser) + ":" + std::string(kPassword));
}

TestReply FakeJmapServer::handle(const TestRequest& request) {
    // The hook is copied under the lock and run without it, so it can use methods such as
    // requests() or add_blob(), which take mutex_ themselves.
    std::function<std::optional<TestReply>(const TestRequest&)> hook;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
        hook = hook_;
    }
    // Comes before the sign-in check, so a hook can answer requests without valid credentials too,
    // for example to play a failing server.
    if (hook) {
        if (auto reply = hook(request)) return std::move(*reply);
    }
    if (!signed_in(request)) {
        TestReply reply;
        reply.status = 401;
        // Names both schemes that signed_in accepts, so the client can choose.
        reply.headers = {{"WWW-Authenticate", R"(Basic realm="jmap", Bearer realm="jmap")"}};
        return reply;
    }
    const std::string path = request.path();
    if (request.method == "GET" && path == "/.well-known/jmap") return session(request);
    if (request.method == "POST" && path == "/api/") return api(request);
    if (request.method == "GET" && path.starts_with("/download/")) return download(request);
    // Whatever has no route gets 404, and so does a known path with the wrong method, such as GET
    // on "/api/".
    TestReply missing;
    missing.status = 404;
    return missing;
}

// Asks the finished session document, edits included, so an edit that adds the capability is all
// it takes for api to accept it. It takes mutex_ through session_document, so call it without the
// lock.
bool FakeJmapServer::calendars_offered() const {
    const JsonValue document = session_document();
    const JsonValue* capabilities = document.find("capabilities");
    return capabilities != nullptr && capabilities->find("urn:ietf:params:jmap:calendars") != nullptr;
}

TestReply FakeJmapServer::session(const TestRequest&) {
    return json_reply(200, contracts::json::write_json(session_document()));
}

JsonValue FakeJmapServer::session_document() const {
    const std::string base = origin();
    JsonValue document = parse(R"({
      "capabilities": {
        "urn:ietf:params:jmap:core": {"maxSizeUpload": 50000000, "maxConcurrentUpload": 8,
          "maxSizeRequest": 10000000, "maxConcurrentRequests": 8, "maxCallsInRequest": 32,
          "maxObjectsInGet": 256, "maxObjectsInSet": 128,
          "collationAlgorithms": ["i;ascii-numeric", "i;ascii-casemap", "i;unicode-casemap"]},
        "urn:ietf:params:jmap:mail": {},
        "urn:ietf:params:jmap:submission": {},
        "https://example.com/apis/foobar": {"maxFoosFinangled": 42}
      },
      "accounts": {
        "A13824": {"name": "john@example.com", "isPersonal": true, "isReadOnly": false,
                   "accountCapabilities": {"urn:ietf:params:jmap:mail": {"maxMailboxesPerEmail": null,
                     "maxMailboxDepth": 10}, "urn:ietf:params:jmap:submission": {"maxDelayedSend": 0,
                     "submissionExtensions": {}}}},
        "A97813": {"name": "shared@example.com", "isPersonal": false, "isReadOnly": true,
                   "accountCapabilities": {"urn:ietf:params:jmap:mail": {"maxMailboxesPerEmail": 1,
                     "maxMailboxDepth": 10}}}
      },
      "primaryAccounts": {"urn:ietf:params:jmap:mail": "A13824", "urn:ietf:params:jmap:submission": "A13824"},
      "username": "john@example.com",
      "state": "75128aab4b1b"
    })");
    // The URLs are added at run time because they depend on this server's origin. The names in
    // braces stay as they are; they are the template variables that the client fills in.
    auto& object = *document.if_object();
    object["apiUrl"] = JsonValue(base + "/api/");
    object["downloadUrl"] = JsonValue(base + "/download/{accountId}/{blobId}/{name}?accept={type}");
    object["uploadUrl"] = JsonValue(base + "/upload/{accountId}/");
    object["eventSourceUrl"] = JsonValue(base + "/eventsource/?types={types}&closeafter={closeafter}&ping={ping}");
    std::vector<std::function<void(JsonValue&)>> edits;
    {
        std::lock_guard lock(mutex_);
        edits = session_edits_;
    }
    // Edits run last, so they can overwrite anything above, the URLs included. They run on a copy
    // of the list, without the lock, so an edit may call methods that take it.
    for (const auto& edit : edits) edit(document);
    return document;
}

TestReply FakeJmapServer::api(const TestRequest& request) {
    auto type = request.header("content-type");
    // Only the start is compared, so "application/json; charset=utf-8" passes as well.
    if (!type || !type->starts_with("application/json")) {
        return problem(400, "urn:ietf:params:jmap:error:notJSON", "The content type must be application/json.");
    }
    auto body = contracts::json::parse_json_value(request.body);
    if (!body) return problem(400, "urn:ietf:params:jmap:error:notJSON", "The body is not JSON.");
    const JsonValue* using_member = body->find("using");
    const JsonValue* calls = body->find("methodCalls");
    // The object must have exactly the two members "using" and "methodCalls"; one extra member
    // makes it invalid.
    if (body->if_object() == nullptr || body->if_object()->size() != 2 || using_member == nullptr ||
        using_member->if_array() == nullptr || calls == nullptr || calls->if_array() == nullptr) {
        return problem(400, "urn:ietf:params:jmap:error:notRequest", "Not a Request object.");
    }
    std::vector<std::string> capabilities;
    for (const auto& uri : *using_member->if_array()) {
        if (uri.if_string() == nullptr) return problem(400, "urn:ietf:params:jmap:error:notRequest", "using");
        // The document is built for this check only when the URI is the calendars one, as && stops
        // at the first false part.
        const bool calendars = *uri.if_string() == "urn:ietf:params:jmap:calendars" && calendars_offered();
        if (*uri.if_string() != "urn:ietf:params:jmap:core" && *uri.if_string() != "urn:ietf:params:jmap:mail" &&
            *uri.if_string() != "urn:ietf:params:jmap:submission" && !calendars) {
            return problem(400, "urn:ietf:params:jmap:error:unknownCapability",
                           "The Request object used capability '" + *uri.if_string() + "', which is not supported.");
        }
        // The list goes to call, where a method whose capability was not named is answered as
        // unknown.
        capabilities.push_back(*uri.if_string());
    }
    JsonValue::Array responses;
    for (const auto& call : *calls->if_array()) {
        // A call is an array of three: method name, arguments and the client's call id.
        const auto* triple = call.if_array();
        if (triple == nullptr || triple->size() != 3 || (*triple)[0].if_string() == nullptr ||
            (*triple)[2].if_string() == nullptr) {
            return problem(400, "urn:ietf:params:jmap:error:notRequest", "A method call is not an Invocation.");
        }
        // The loop variable has the same name as the method, so this-> is needed to reach the
        // method. Calls run in the order listed, and later ones see the effects of earlier ones.
        JsonValue answer = this->call(*(*triple)[0].if_string(), (*triple)[1], capabilities);
        std::string name = *(*triple)[0].if_string();
        // Errors from call are objects with "type" and no "accountId", while its successful
        // answers carry the account id. That difference decides whether the answer goes out under
        // the method's name or as "error".
        if (answer.find("type") != nullptr && answer.find("accountId") == nullptr) name = "error";
        // The call id goes back unchanged, so the client can match answers to calls.
        responses.push_back(JsonValue(JsonValue::Array{JsonValue(name), std::move(answer), (*triple)[2]}));
    }
    JsonValue::Object answer{{"methodResponses", JsonValue(std::move(responses))},
                             {"sessionState", JsonValue("75128aab4b1b")}};
    return json_reply(200, contracts::json::write_json(JsonValue(std::move(answer))));
}

JsonValue FakeJmapServer::call(const std::string& name, const JsonValue& arguments,
                               const std::vector<std::string>& using_capabilities) {
    auto error = [](std::string_view type) { return JsonValue(JsonValue::Object{{"type", JsonValue(type)}}); };
    auto uses = [&](std::string_view uri) {
        return std::find(using_capabilities.begin(), using_capabilities.end(), uri) != using_capabilities.end();
    };
    // Demanded before the method name is looked at, so even an unknown method with no account is
    // answered "invalidArguments".
    const JsonValue* account = arguments.find("accountId");
    if (account == nullptr || account->if_string() == nullptr) return error("invalidArguments");
    const std::string& account_id = *account->if_string();
    if (account_id != kOwnAccount && account_id != kSharedAccount) return error("accountNotFound");
    {
        std::lock_guard lock(mutex_);
        // Recorded before the method is looked up, so calls_of also returns calls that end as
        // "unknownMethod", but not those refused above for their account.
        calls_.emplace_back(name, arguments);
        // Registered handlers go first, so a test can put its own Mailbox/get or Email/set in
        // place of the built-in answer.
        auto method = methods_.find(name);
        if (method != methods_.end()) {
            // The Calendars draft's methods need its capability in "using"; the others need mail.
            const bool calendar_method = name.starts_with("Calendar");
            if (!uses(calendar_method ? "urn:ietf:params:jmap:calendars" : "urn:ietf:params:jmap:mail")) {
                return error("unknownMethod");
            }
            // The handler runs with mutex_ held, and so does any hook it calls in turn. Registered
            // methods are thus answered one at a time, and other threads asking for requests()
            // wait until the answer is done.
            JsonValue answer = method->second(arguments);
            // Handlers need not add the account id, but must return an object and keep a top-level
            // "type" for errors, since that member marks an answer as failed here and in api.
            if (answer.find("type") == nullptr) (*answer.if_object())["accountId"] = JsonValue(account_id);
            return answer;
        }
    }
    if (name == "Mailbox/get") {
        if (!uses("urn:ietf:params:jmap:mail")) return error("unknownMethod");
        return JsonValue(JsonValue::Object{{"accountId", JsonValue(account_id)},
                                           {"state", JsonValue("78540")},
                                           {"list", mailboxes_of(account_id)},
                                           {"notFound", JsonValue(JsonValue::Array{})}});
    }
    if (name == "Identity/get") {
        if (!uses("urn:ietf:params:jmap:submission")) return error("unknownMethod");
        // In the session document the shared account has no submission capability, so it has no
        // identities to offer.
        if (account_id != kOwnAccount) return error("accountNotSupportedByMethod");
        // The lock from the handler lookup was released at the end of its block, so it is taken
        // anew to copy the identities.
        std::lock_guard lock(mutex_);
        return JsonValue(JsonValue::Object{{"accountId", JsonValue(account_id)},
                                           {"state", JsonValue("5")},
                                           {"list", identities_},
                                           {"notFound", JsonValue(JsonValue::Array{})}});
    }
    // Holds for both accounts: without a registered handler, mail cannot be changed here at all.
    if (name == "Email/set" || name == "Mailbox/set") return error("accountReadOnly");
    return error("unknownMethod");
}

// A second handler for the same name replaces the first.
void FakeJmapServer::on_method(std::string name, MethodHandler handler) {
    std::lock_guard lock(mutex_);
    methods_[std::move(name)] = std::move(handler);
}

// The arguments of each call with exactly this name, in order of arrival. They are copies, so a
// test can look at them while the server goes on.
std::vector<JsonValue> FakeJmapServer::calls_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<JsonValue> out;
    for (const auto& [method, arguments] : calls_) {
        if (method == name) out.push_back(arguments);
    }
    return out;
}

TestReply FakeJmapServer::download(const TestRequest& request) {
    // /download/{accountId}/{blobId}/{name}
    std::string rest = request.path().substr(std::string("/download/").size());
    auto slash = rest.find('/');
    // Two slashes are needed, one after the account and one after the blob id; a path without the
    // second is answered with 404.
    auto second = slash == std::string::npos ? std::string::npos : rest.find('/', slash + 1);
    if (second == std::string::npos) {
        TestReply reply;
        reply.status = 404;
        return reply;
    }
    // The file name after the second slash plays no part in the lookup. Decoding comes after the
    // split, so an escaped slash in a blob id does not shift the parts: "A13824/B%2F1/x.eml" looks
    // up "A13824/B/1".
    const std::string key = contracts::text::percent_decode(rest.substr(0, second));
    std::lock_guard lock(mutex_);
    auto blob = blobs_.find(key);
    if (blob == blobs_.end()) {
        TestReply reply;
        reply.status = 404;
        return reply;
    }
    TestReply reply;
    // The type is the same for each blob, whatever the "accept" part of the URL asks for.
    reply.headers = {{"Content-Type", "message/rfc822"}};
    reply.body = blob->second;
    return reply;
}

}  // namespace quillpost::jmap::testing
