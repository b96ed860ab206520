// The fake JMAP calendars of the desktop program's window tests, as a program of its own that a CTest fixture starts
// and stops (fixture_daemon.hpp): the JMAP component's fake server with its calendars (the JMAP Calendars draft),
// which the real Cyrus of the window tests does not offer. Alice (password "secret") signs in to the session of
// "john@example.com", whose calendar "Personal" holds an appointment from ten to eleven today (UTC); its mailboxes
// hold no mail, answered as an empty mailbox answers the mail methods of RFC 8621. A second loopback HTTPS server is
// the test's own control:
//   POST /events  {"uid", "title", "start"} (start a local time of the event's zone, Etc/UTC) stores an event.
//
//   quillpost_fake_jmap_server start|stop|serve <state file>
//
// The state file: "pid", "ca_pem" (both servers' CAs), "session_url", "control_origin", "user" and "email".

#include <ctime>
#include <memory>
#include <string>

#include "fake_servers/fixture_daemon.hpp"
#include "fakes/fake_jmap_calendars.hpp"
#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"

namespace {

using quillpost::contracts::JsonValue;
using quillpost::jmap::testing::FakeJmapCalendars;
using quillpost::jmap::testing::FakeJmapServer;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
namespace json = quillpost::contracts::json;

constexpr const char* kAccount = "A13824";
constexpr const char* kState = "s1";

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

JsonValue event(const std::string& uid, const std::string& title, const std::string& start) {
    return JsonValue(JsonValue::Object{{"@type", JsonValue("Event")},
                                       {"uid", JsonValue(uid)},
                                       {"title", JsonValue(title)},
                                       {"start", JsonValue(start)},
                                       {"timeZone", JsonValue("Etc/UTC")},
                                       {"duration", JsonValue("PT1H")},
                                       {"calendarIds", JsonValue(JsonValue::Object{{"cal1", JsonValue(true)}})}});
}

const JsonValue* member(const JsonValue& arguments, std::string_view name) {
    return arguments.find(name);
}

// The mail methods of a mailbox without messages (RFC 8621 sections 4.4 to 4.6 and RFC 8620 5.2, 5.6): nothing
// found, nothing changed since any state, the same query state throughout.
void answer_empty_mail(FakeJmapServer& server) {
    server.on_method("Email/query", [](const JsonValue&) {
        return JsonValue(JsonValue::Object{{"queryState", JsonValue(kState)},
                                           {"canCalculateChanges", JsonValue(true)},
                                           {"position", JsonValue(std::uint64_t{0})},
                                           {"ids", JsonValue(JsonValue::Array{})},
                                           {"total", JsonValue(std::uint64_t{0})}});
    });
    server.on_method("Email/queryChanges", [](const JsonValue& arguments) {
        const auto* since = member(arguments, "sinceQueryState");
        return JsonValue(JsonValue::Object{{"oldQueryState", since ? *since : JsonValue(kState)},
                                           {"newQueryState", JsonValue(kState)},
                                           {"removed", JsonValue(JsonValue::Array{})},
                                           {"added", JsonValue(JsonValue::Array{})},
                                           {"total", JsonValue(std::uint64_t{0})}});
    });
    server.on_method("Email/get", [](const JsonValue& arguments) {
        JsonValue::Array missing;
        if (const auto* ids = member(arguments, "ids"); ids && ids->if_array()) missing = *ids->if_array();
        return JsonValue(JsonValue::Object{{"state", JsonValue(kState)},
                                           {"list", JsonValue(JsonValue::Array{})},
                                           {"notFound", JsonValue(std::move(missing))}});
    });
    for (const char* name : {"Email/changes", "Mailbox/changes"}) {
        server.on_method(name, [](const JsonValue& arguments) {
            const auto* since = member(arguments, "sinceState");
            return JsonValue(JsonValue::Object{{"oldState", since ? *since : JsonValue(kState)},
                                               {"newState", since ? *since : JsonValue(kState)},
                                               {"hasMoreChanges", JsonValue(false)},
                                               {"created", JsonValue(JsonValue::Array{})},
                                               {"updated", JsonValue(JsonValue::Array{})},
                                               {"destroyed", JsonValue(JsonValue::Array{})}});
        });
    }
}

TestReply json_reply(const JsonValue& value, int status = 200) {
    return TestReply{status, {{"Content-Type", "application/json"}}, json::write_json(value)};
}

struct Servers {
    FakeJmapServer server;
    FakeJmapCalendars calendars{server};
    quillpost::testing::TestCertificates control_certificates = quillpost::testing::make_test_certificates();
    std::unique_ptr<quillpost::testing::HttpsTestServer> control;

    Servers() {
        answer_empty_mail(server);
        calendars.put_event(kAccount, event("standup@example.com", "Standup", today() + "T10:00:00"));
        control = std::make_unique<quillpost::testing::HttpsTestServer>(
            control_certificates, [this](const TestRequest& request) { return handle(request); });
    }

    ~Servers() { control.reset(); }

    TestReply handle(const TestRequest& request) {
        if (request.path() != "/events" || request.method != "POST") return json_reply(JsonValue("not found"), 404);
        auto body = json::parse_json_value(request.body);
        const auto text = [&](std::string_view name) -> std::string {
            const auto* found = body ? body->find(name) : nullptr;
            return found && found->if_string() ? *found->if_string() : std::string();
        };
        if (text("uid").empty() || text("title").empty() || text("start").empty())
            return json_reply(JsonValue("uid, title or start missing"), 400);
        const auto id = calendars.put_event(kAccount, event(text("uid"), text("title"), text("start")));
        return json_reply(JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
    }
};

}  // namespace

int main(int argc, char** argv) {
    return quillpost::fake_servers::fixture_main(argc, argv, [](JsonValue::Object& state) {
        auto servers = std::make_shared<Servers>();
        std::string bundle = servers->server.ca_pem();
        if (!bundle.ends_with('\n')) bundle += '\n';
        bundle += servers->control_certificates.ca_pem;
        state["ca_pem"] = JsonValue(bundle);
        state["session_url"] = JsonValue(servers->server.session_url());
        state["control_origin"] = JsonValue(servers->control->origin());
        state["user"] = JsonValue(std::string("alice"));
        state["email"] = JsonValue(std::string("john@example.com"));
        return std::shared_ptr<void>(servers);
    });
}
