// The fake Google of the desktop program's window tests, as a program of its own that a CTest fixture starts and
// stops (fixture_daemon.hpp): the core component's fake OAuth 2.0 and OpenID Connect server, whose authorization
// page a browser's visit answers with the user's consent, and the Gmail component's fake Gmail, Calendar, People and
// Tasks APIs of that user's account, which accept every access token the OAuth server issues with the scopes it
// granted. A third loopback HTTPS server is the test's own control:
//   GET  /state     the mailbox, calendar, contacts and tasks as the fake holds them, the sent mail, the Gmail
//                   message requests answered ("requests") and the sign-in counters;
//   POST /revoke    the user removes the program's access: every refresh token and access token is refused;
//   POST /messages  {"raw": RFC 5322 text, "labels": [label ids]} arrives in the mailbox; answers {"id"};
//   POST /relabel   {"having", "add", "remove"}: every message with the label id `having` gains the label ids of
//                   `add` and loses those of `remove`, as a change the user made elsewhere; answers {"messages"}, how
//                   many changed;
//   POST /refuse    {"method", "path", "code", "status", "reason", "message"}: the next API request of that method
//                   whose path holds `path` is refused so, in Google's error form;
//   POST /throttle  {"path", "count", "retry_after"}: the next `count` API requests whose path starts with `path` are
//                   refused for their rate (429 rateLimitExceeded, with Retry-After when given) and not carried out;
//   GET  /counts    {"units", "requests"}: the Gmail quota units of the Gmail requests received so far, at the costs
//                   the program's pacing reserves for them, and how many they were; {"messages"}: how many messages
//                   the mailbox holds; {"labels"} and {"inbox"}: by label name, how many messages have the label, in
//                   all and among those in the Inbox.
//
//   quillpost_fake_google_server start|stop|serve <state file>
//
// The state file: "pid", "ca_pem" (the three servers' CAs), "accounts_origin" (authorization, token and userinfo),
// "api_origin" (the four APIs), "control_origin", "registration" (the installed-application client configuration
// of the fake's client) and "user" ({"sub", "email"}).

#include <chrono>
#include <algorithm>
#include <ctime>
#include <map>
#include <string_view>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_servers/fixture_daemon.hpp"
#include "fakes/fake_google.hpp"
#include "fakes/fake_google_api.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"
#include "transport.hpp"

namespace {

using quillpost::contracts::JsonValue;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
namespace json = quillpost::contracts::json;

constexpr const char* kClientId = "1062846953-quillpost-e2e.apps.googleusercontent.com";
constexpr const char* kClientSecret = "GOCSPX-fake-e2e-secret";
constexpr const char* kSubject = "108234567890123456789";
constexpr const char* kEmail = "ada.lovelace@gmail.com";

JsonValue parse(const std::string& text) {
    auto parsed = json::parse_json_value(text);
    return parsed ? std::move(*parsed) : JsonValue();
}

// "YYYY-MM-DD" of today, in UTC.
std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

TestReply json_reply(const JsonValue& value, int status = 200) {
    return TestReply{status, {{"Content-Type", "application/json"}}, json::write_json(value)};
}

struct Servers {
    quillpost::core::fakes::FakeGoogle oauth{kClientId, kClientSecret};
    quillpost::gmail::fakes::FakeGoogleApi api{kEmail};
    std::mutex mutex;
    std::vector<std::string> access_tokens;
    std::string primary_calendar = kEmail;
    std::string task_list;
    quillpost::testing::TestCertificates control_certificates = quillpost::testing::make_test_certificates();
    std::unique_ptr<quillpost::testing::HttpsTestServer> control;

    Servers() {
        const quillpost::core::fakes::FakeGoogleUser user{kSubject, kEmail, true, {}};
        oauth.set_browser_user(user);
        oauth.on_access_token([this](const std::string& token, const auto&, const std::string& scope) {
            api.accept_token(token, scope);
            std::lock_guard lock(mutex);
            access_tokens.push_back(token);
        });
        seed();
        control = std::make_unique<quillpost::testing::HttpsTestServer>(
            control_certificates, [this](const TestRequest& request) { return handle(request); });
    }

    ~Servers() { control.reset(); }

    void seed() {
        const auto projects = api.add_label("Projects");
        api.add_message({"From: Grace Hopper <grace@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n"
                         "Subject: Welcome to the analytical engine\r\nDate: Mon, 02 Mar 2026 09:00:00 +0000\r\n"
                         "Message-ID: <welcome@example.com>\r\n\r\nThe first program runs on Monday.\r\n",
                         {"INBOX", "UNREAD"}});
        api.add_message({"From: Charles Babbage <charles@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n"
                         "Subject: Quarterly plan\r\nDate: Tue, 03 Mar 2026 10:00:00 +0000\r\n"
                         "Message-ID: <plan@example.com>\r\n\r\nThe plan for the difference engine.\r\n",
                         {"INBOX", projects}});
        api.add_message({"From: Mary Somerville <mary@example.com>\r\nTo: Ada Lovelace <ada.lovelace@gmail.com>\r\n"
                         "Subject: Old receipt\r\nDate: Wed, 04 Mar 2026 11:00:00 +0000\r\n"
                         "Message-ID: <receipt@example.com>\r\n\r\nA receipt nobody needs.\r\n",
                         {"INBOX"}});
        api.add_calendar(primary_calendar, "Ada Lovelace", true, "UTC");
        const auto day = today();
        api.add_event(primary_calendar,
                      parse("{\"summary\": \"Engine design review\", \"iCalUID\": \"review@example.com\","
                            "\"start\": {\"dateTime\": \"" +
                            day + "T12:00:00Z\"}, \"end\": {\"dateTime\": \"" + day + "T13:00:00Z\"}}"));
        api.add_person(parse("{\"names\": [{\"displayName\": \"Grace Hopper\", \"givenName\": \"Grace\","
                             " \"familyName\": \"Hopper\"}], \"emailAddresses\": [{\"value\": \"grace@example.com\"}]}"));
        task_list = api.add_task_list("My Tasks");
        api.add_task(task_list, parse("{\"title\": \"Oil the gears\"}"));
    }

    JsonValue snapshot() const {
        JsonValue::Object labels;
        for (const auto& label : api.labels()) labels[label.id] = JsonValue(label.name);
        JsonValue::Array messages;
        for (const auto& id : api.message_ids()) {
            const auto stored = api.message(id);
            if (!stored) continue;
            JsonValue::Array label_ids;
            for (const auto& label : stored->label_ids) label_ids.emplace_back(label);
            messages.emplace_back(JsonValue::Object{{"id", JsonValue(stored->id)},
                                                    {"thread_id", JsonValue(stored->thread_id)},
                                                    {"labels", JsonValue(std::move(label_ids))},
                                                    {"raw", JsonValue(stored->raw)}});
        }
        JsonValue::Array deliveries;
        for (const auto& delivery : api.deliveries()) {
            JsonValue::Array recipients;
            for (const auto& address : delivery.recipients) recipients.emplace_back(address);
            deliveries.emplace_back(JsonValue::Object{{"message_id", JsonValue(delivery.message_id)},
                                                      {"recipients", JsonValue(std::move(recipients))},
                                                      {"delivered_raw", JsonValue(delivery.delivered_raw)},
                                                      {"submitted_raw", JsonValue(delivery.submitted_raw)}});
        }
        JsonValue::Array events;
        for (const auto& id : api.event_ids(primary_calendar))
            if (auto event = api.event(primary_calendar, id)) events.push_back(std::move(*event));
        JsonValue::Array people;
        for (const auto& name : api.person_names())
            if (auto person = api.person(name)) people.push_back(std::move(*person));
        JsonValue::Array tasks;
        for (const auto& id : api.task_ids(task_list))
            if (auto task = api.task(task_list, id)) tasks.push_back(std::move(*task));
        return JsonValue(JsonValue::Object{{"labels", JsonValue(std::move(labels))},
                                           {"messages", JsonValue(std::move(messages))},
                                           {"deliveries", JsonValue(std::move(deliveries))},
                                           {"events", JsonValue(std::move(events))},
                                           {"people", JsonValue(std::move(people))},
                                           {"tasks", JsonValue(std::move(tasks))},
                                           {"requests", JsonValue(JsonValue::Object{
                                                            {"GET messages", JsonValue(static_cast<std::uint64_t>(api.count_requests("GET", "/gmail/v1/users/me/messages")))},
                                                            {"POST messages", JsonValue(static_cast<std::uint64_t>(api.count_requests("POST", "/gmail/v1/users/me/messages")))},
                                                            {"POST batchModify", JsonValue(static_cast<std::uint64_t>(api.count_requests("POST", "batchModify")))},
                                                            {"POST trash", JsonValue(static_cast<std::uint64_t>(api.count_requests("POST", "/trash")))}})},
                                           {"token_requests", JsonValue(oauth.token_requests())},
                                           {"refreshes", JsonValue(oauth.refreshes())},
                                           {"last_authorization", JsonValue(oauth.last_authorization_query())}});
    }

    JsonValue counts() const {
        constexpr std::string_view kGmail = "/gmail/v1/users/me/";
        std::uint64_t units = 0;
        std::uint64_t requests = 0;
        for (const auto& logged : api.requests()) {
            std::string_view target = logged.target;
            target = target.substr(0, target.find('?'));
            if (!target.starts_with(kGmail)) continue;
            target.remove_prefix(kGmail.size());
            quillpost::gmail::GooglePath segments;
            for (std::size_t at = 0; at <= target.size();) {
                const auto slash = std::min(target.find('/', at), target.size());
                segments.emplace_back(target.substr(at, slash - at));
                at = slash + 1;
            }
            units += quillpost::gmail::google_request_cost(logged.method, segments);
            ++requests;
        }
        std::map<std::string, double> labels;
        std::map<std::string, double> inbox;
        double messages = 0;
        for (const auto& id : api.message_ids()) {
            const auto stored = api.message(id);
            if (!stored) continue;
            ++messages;
            const bool in_inbox = std::ranges::find(stored->label_ids, "INBOX") != stored->label_ids.end();
            for (const auto& label : stored->label_ids) {
                std::string name = label;
                for (const auto& known : api.labels())
                    if (known.id == label) name = known.name;
                ++labels[name];
                if (in_inbox) ++inbox[name];
            }
        }
        const auto object = [](const std::map<std::string, double>& counted) {
            JsonValue::Object out;
            for (const auto& [name, count] : counted) out[name] = JsonValue(count);
            return JsonValue(std::move(out));
        };
        return JsonValue(JsonValue::Object{{"units", JsonValue(static_cast<double>(units))},
                                           {"requests", JsonValue(static_cast<double>(requests))},
                                           {"messages", JsonValue(messages)},
                                           {"labels", object(labels)},
                                           {"inbox", object(inbox)}});
    }

    TestReply handle(const TestRequest& request) {
        const auto path = request.path();
        if (path == "/state" && request.method == "GET") return json_reply(snapshot());
        if (path == "/counts" && request.method == "GET") return json_reply(counts());
        if (path == "/requests" && request.method == "GET") {
            // The requests the API servers answered, oldest first: method, target and arrival in milliseconds.
            JsonValue::Array log;
            for (const auto& logged : api.requests()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    logged.wall_at.time_since_epoch()).count();
                log.emplace_back(JsonValue::Object{{"method", JsonValue(logged.method)},
                                                   {"target", JsonValue(logged.target)},
                                                   {"at_ms", JsonValue(static_cast<double>(ms))}});
            }
            return json_reply(JsonValue(std::move(log)));
        }
        if (path == "/revoke" && request.method == "POST") {
            oauth.revoke(kSubject);
            std::vector<std::string> tokens;
            {
                std::lock_guard lock(mutex);
                tokens = access_tokens;
            }
            for (const auto& token : tokens) api.revoke_token(token);
            return json_reply(JsonValue(JsonValue::Object{}));
        }
        if (path == "/messages" && request.method == "POST") {
            const auto body = parse(request.body);
            const auto* raw = body.find("raw");
            const auto* labels = body.find("labels");
            if (raw == nullptr || raw->if_string() == nullptr) return json_reply(JsonValue("raw missing"), 400);
            quillpost::gmail::fakes::FakeGmailMessage message{*raw->if_string(), {"INBOX", "UNREAD"}};
            if (labels != nullptr && labels->if_array() != nullptr) {
                message.label_ids.clear();
                for (const auto& label : *labels->if_array())
                    if (label.if_string() != nullptr) message.label_ids.push_back(*label.if_string());
            }
            const auto id = api.add_message(std::move(message));
            return json_reply(JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
        }
        if (path == "/relabel" && request.method == "POST") {
            const auto body = parse(request.body);
            const auto* having = body.find("having");
            if (having == nullptr || having->if_string() == nullptr)
                return json_reply(JsonValue("having missing"), 400);
            const auto ids_of = [&](const char* key) {
                std::vector<std::string> ids;
                const auto* member = body.find(key);
                if (member != nullptr && member->if_array() != nullptr)
                    for (const auto& label : *member->if_array())
                        if (label.if_string() != nullptr) ids.push_back(*label.if_string());
                return ids;
            };
            const auto add = ids_of("add");
            const auto remove = ids_of("remove");
            double changed = 0;
            for (const auto& id : api.message_ids()) {
                const auto stored = api.message(id);
                if (!stored || std::ranges::find(stored->label_ids, *having->if_string()) == stored->label_ids.end())
                    continue;
                api.modify_message(id, add, remove);
                ++changed;
            }
            return json_reply(JsonValue(JsonValue::Object{{"messages", JsonValue(changed)}}));
        }
        if (path == "/refuse" && request.method == "POST") {
            const auto body = parse(request.body);
            const auto text = [&](const char* key) -> std::string {
                const auto* member = body.find(key);
                return member != nullptr && member->if_string() != nullptr ? *member->if_string() : std::string();
            };
            const auto* code = body.find("code");
            if (text("method").empty() || text("path").empty() || code == nullptr || code->if_number() == nullptr)
                return json_reply(JsonValue("method, path and code are needed"), 400);
            api.refuse_next(text("method"), text("path"),
                            quillpost::gmail::fakes::FakeGoogleRefusal{static_cast<int>(code->if_number()->as_double()),
                                                                       text("status"), text("reason"), text("message")});
            return json_reply(JsonValue(JsonValue::Object{}));
        }
        if (path == "/throttle" && request.method == "POST") {
            const auto body = parse(request.body);
            const auto* prefix = body.find("path");
            const auto* count = body.find("count");
            const auto* retry_after = body.find("retry_after");
            if (prefix == nullptr || prefix->if_string() == nullptr || count == nullptr ||
                count->if_number() == nullptr)
                return json_reply(JsonValue("path and count are needed"), 400);
            quillpost::gmail::fakes::FakeGoogleThrottle throttle;
            throttle.path_prefix = *prefix->if_string();
            if (retry_after != nullptr && retry_after->if_string() != nullptr)
                throttle.retry_after = *retry_after->if_string();
            api.throttle_next(static_cast<int>(count->if_number()->as_double()), throttle);
            return json_reply(JsonValue(JsonValue::Object{}));
        }
        return json_reply(JsonValue("not found"), 404);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return quillpost::fake_servers::fixture_main(argc, argv, [](JsonValue::Object& state) {
        auto servers = std::make_shared<Servers>();
        std::string bundle;
        for (const std::string& pem : {servers->oauth.ca_pem(), servers->api.ca_pem(), servers->control_certificates.ca_pem}) {
            bundle += pem;
            if (!bundle.ends_with('\n')) bundle += '\n';
        }
        state["ca_pem"] = JsonValue(bundle);
        state["accounts_origin"] = JsonValue(servers->oauth.origin());
        state["api_origin"] = JsonValue(servers->api.origin());
        state["control_origin"] = JsonValue(servers->control->origin());
        state["registration"] = JsonValue(servers->oauth.registration());
        state["user"] = JsonValue(JsonValue::Object{{"sub", JsonValue(kSubject)}, {"email", JsonValue(kEmail)}});
        return std::shared_ptr<void>(servers);
    });
}
