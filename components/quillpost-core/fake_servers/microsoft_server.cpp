// The fake Microsoft 365 of the desktop program's window tests, as a program of its own that a CTest fixture starts
// and stops (fixture_daemon.hpp): the core component's fake identity platform for work and school accounts, whose
// authorization page a browser's visit answers with the user's consent, and the Graph component's fake Graph
// mailbox and calendars of that user, which accept every access token the platform issues. A third loopback HTTPS
// server is the test's own control:
//   GET  /state     the folders with their messages, the submissions, the calendar's events, the requests of each
//                   method the Graph fake answered ("requests", with the $value reads, the moves and the batches apart),
//                   when a move or copy last placed a message ("last_placement_us": microseconds since 1970, 0 before
//                   any) and the sign-in counters;
//   POST /revoke    the user's consent is revoked: every refresh token is refused and every access token expired;
//   POST /messages  {"subject", "from", "folder"} arrives in the Inbox, or in the folder of that name (made where
//                   there is none yet); answers {"id"};
//   POST /token     an access token of the user's that the Graph fake accepts, for another client of the mailbox
//                   (a benchmark's floor); answers {"token"}.
//
//   quillpost_fake_microsoft_server start|stop|serve <state file>
//
// The state file: "pid", "ca_pem" (the three servers' CAs), "identity_origin", "graph_url" (ending in "/v1.0/"),
// "control_origin", "client_id" (the fake's one registration) and "user" ({"id", "mail"}).

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_servers/fixture_daemon.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_identity_platform.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"

namespace {

using quillpost::contracts::JsonValue;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
namespace json = quillpost::contracts::json;
using quillpost::graph::fakes::FakeEvent;
using quillpost::graph::fakes::FakeMessage;

constexpr const char* kClientId = "6731de76-14a6-49ae-97bc-6eba6914391e";
constexpr const char* kUserId = "87d349ed-44d7-43e1-9a83-5f2406dee5bd";
constexpr const char* kMail = "AdeleV@contoso.onmicrosoft.com";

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

JsonValue strings(const std::vector<std::string>& texts) {
    JsonValue::Array out;
    for (const auto& text : texts) out.emplace_back(text);
    return JsonValue(std::move(out));
}

struct Servers {
    quillpost::core::fakes::FakeIdentityPlatform identity{kClientId};
    quillpost::graph::fakes::FakeGraph graph{kUserId, kMail};
    std::mutex mutex;
    std::vector<std::string> access_tokens;
    std::map<std::string, std::string> folder_names;  // id -> name
    std::string inbox;
    std::string calendar;
    quillpost::testing::TestCertificates control_certificates = quillpost::testing::make_test_certificates();
    std::unique_ptr<quillpost::testing::HttpsTestServer> control;

    Servers() {
        identity.set_browser_user(quillpost::core::fakes::FakeMicrosoftUser{kUserId, kMail});
        identity.on_access_token([this](const std::string& token, const auto&) {
            graph.accept_token(token);
            std::lock_guard lock(mutex);
            access_tokens.push_back(token);
        });
        seed();
        control = std::make_unique<quillpost::testing::HttpsTestServer>(
            control_certificates, [this](const TestRequest& request) { return handle(request); });
    }

    ~Servers() { control.reset(); }

    std::string folder(const std::string& name, const std::optional<std::string>& well_known) {
        const auto id = graph.add_folder(name, std::nullopt, well_known);
        folder_names[id] = name;
        return id;
    }

    void seed() {
        inbox = folder("Inbox", "inbox");
        folder("Drafts", "drafts");
        folder("Sent Items", "sentitems");
        folder("Deleted Items", "deleteditems");
        folder("Junk Email", "junkemail");
        folder("Archive", "archive");
        const auto projects = folder("Projects", std::nullopt);
        graph.add_message(inbox, FakeMessage{.subject = "Quarterly numbers",
                                             .from = {"Megan Bowen", "MeganB@contoso.onmicrosoft.com"},
                                             .to = {{"Adele Vance", kMail}},
                                             .received = "2026-03-02T09:00:00Z"});
        graph.add_message(inbox, FakeMessage{.subject = "Lunch on Friday",
                                             .from = {"Alex Wilber", "AlexW@contoso.onmicrosoft.com"},
                                             .to = {{"Adele Vance", kMail}},
                                             .received = "2026-03-03T10:00:00Z"});
        graph.add_message(projects, FakeMessage{.subject = "Project Mark 8",
                                                .from = {"Lee Gu", "LeeG@contoso.onmicrosoft.com"},
                                                .to = {{"Adele Vance", kMail}},
                                                .received = "2026-03-04T11:00:00Z",
                                                .is_read = true});
        calendar = graph.add_calendar("Calendar", true);
        const auto day = today();
        graph.add_event(calendar, FakeEvent{.subject = "Team sync", .start = day + "T12:00:00", .end = day + "T13:00:00"});
    }

    JsonValue snapshot() const {
        JsonValue::Array folders;
        for (const auto& [id, listed] : graph.mailbox()) {
            JsonValue::Array messages;
            for (const auto& message : listed) {
                messages.emplace_back(JsonValue::Object{{"id", JsonValue(message.id)},
                                                        {"subject", JsonValue(message.subject)},
                                                        {"is_read", JsonValue(message.is_read)},
                                                        {"flagged", JsonValue(message.flagged)}});
            }
            const auto name = folder_names.find(id);
            folders.emplace_back(JsonValue::Object{{"id", JsonValue(id)},
                                                   {"name", JsonValue(name == folder_names.end() ? id : name->second)},
                                                   {"messages", JsonValue(std::move(messages))}});
        }
        JsonValue::Array submissions;
        for (const auto& sent : graph.submissions()) {
            submissions.emplace_back(JsonValue::Object{{"id", JsonValue(sent.id)},
                                                       {"subject", JsonValue(sent.subject)},
                                                       {"to", strings(sent.to)},
                                                       {"cc", strings(sent.cc)},
                                                       {"bcc", strings(sent.bcc)}});
        }
        JsonValue::Array events;
        for (const auto& id : graph.event_ids(calendar)) {
            if (auto event = graph.event(id)) {
                events.emplace_back(JsonValue::Object{{"id", JsonValue(id)},
                                                      {"subject", JsonValue(event->subject)},
                                                      {"start", JsonValue(event->start)},
                                                      {"end", JsonValue(event->end)}});
            }
        }
        return JsonValue(JsonValue::Object{{"folders", JsonValue(std::move(folders))},
                                           {"submissions", JsonValue(std::move(submissions))},
                                           {"events", JsonValue(std::move(events))},
                                           {"requests", JsonValue(JsonValue::Object{
                                                            {"GET", JsonValue(static_cast<std::uint64_t>(graph.requests("GET")))},
                                                            {"GET $value", JsonValue(static_cast<std::uint64_t>(graph.requests("GET", "/$value")))},
                                                            {"POST", JsonValue(static_cast<std::uint64_t>(graph.requests("POST")))},
                                                            {"POST move", JsonValue(static_cast<std::uint64_t>(graph.requests("POST", "/move")))},
                                                            {"POST $batch", JsonValue(static_cast<std::uint64_t>(graph.requests("POST", "/$batch")))},
                                                            {"DELETE", JsonValue(static_cast<std::uint64_t>(graph.requests("DELETE")))},
                                                            {"PATCH", JsonValue(static_cast<std::uint64_t>(graph.requests("PATCH")))}})},
                                           {"last_placement_us", JsonValue(graph.last_placement_us())},
                                           {"token_requests", JsonValue(identity.token_requests())},
                                           {"refreshes", JsonValue(identity.refreshes())},
                                           {"last_authorization", JsonValue(identity.last_authorization_query())}});
    }

    TestReply handle(const TestRequest& request) {
        const auto path = request.path();
        if (path == "/state" && request.method == "GET") return json_reply(snapshot());
        if (path == "/revoke" && request.method == "POST") {
            for (const auto& token : identity.refresh_tokens_issued()) identity.revoke(token);
            std::vector<std::string> tokens;
            {
                std::lock_guard lock(mutex);
                tokens = access_tokens;
            }
            for (const auto& token : tokens) graph.expire_token(token);
            return json_reply(JsonValue(JsonValue::Object{}));
        }
        if (path == "/token" && request.method == "POST") {
            std::string token;
            {
                std::lock_guard lock(mutex);
                token = "control-token-" + std::to_string(access_tokens.size());
                access_tokens.push_back(token);
            }
            graph.accept_token(token);
            return json_reply(JsonValue(JsonValue::Object{{"token", JsonValue(token)}}));
        }
        if (path == "/messages" && request.method == "POST") {
            auto body = json::parse_json_value(request.body);
            const auto* subject = body ? body->find("subject") : nullptr;
            if (subject == nullptr || subject->if_string() == nullptr)
                return json_reply(JsonValue("subject missing"), 400);
            // A folder named in the request takes the message; one of that name not there yet is made first.
            auto into = inbox;
            if (const auto* named = body->find("folder"); named != nullptr && named->if_string() != nullptr) {
                const auto known = std::ranges::find_if(folder_names, [&](const auto& each) {
                    return each.second == *named->if_string();
                });
                into = known != folder_names.end() ? known->first : folder(*named->if_string(), std::nullopt);
            }
            // Received when the request says ("2027-01-02T08:00:00Z"), as new mail is; else on a fixed day.
            const auto* received = body->find("received");
            const std::string when = received != nullptr && received->if_string() != nullptr
                                         ? *received->if_string()
                                         : std::string("2026-03-05T08:00:00Z");
            const auto id = graph.add_message(
                into, FakeMessage{.subject = *subject->if_string(), .to = {{"Adele Vance", kMail}}, .received = when});
            return json_reply(JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
        }
        return json_reply(JsonValue("not found"), 404);
    }
};

}  // namespace

int main(int argc, char** argv) {
    return quillpost::fake_servers::fixture_main(argc, argv, [](JsonValue::Object& state) {
        auto servers = std::make_shared<Servers>();
        std::string bundle;
        for (const std::string& pem : {servers->identity.ca_pem(), servers->graph.ca_pem(), servers->control_certificates.ca_pem}) {
            bundle += pem;
            if (!bundle.ends_with('\n')) bundle += '\n';
        }
        state["ca_pem"] = JsonValue(bundle);
        state["identity_origin"] = JsonValue(servers->identity.origin());
        state["graph_url"] = JsonValue(servers->graph.base_url());
        state["control_origin"] = JsonValue(servers->control->origin());
        state["client_id"] = JsonValue(kClientId);
        state["user"] = JsonValue(JsonValue::Object{{"id", JsonValue(kUserId)}, {"mail", JsonValue(kMail)}});
        return std::shared_ptr<void>(servers);
    });
}
