// The fake Exchange of the desktop program's window tests, as a program of its own that a CTest fixture starts and
// stops (fixture_daemon.hpp): two mailboxes of the EWS component's fake server on loopback TLS, each with its own
// sign-in and certificate. "pat@ews.test" signs in with NTLM and is found by autodiscovery: its certificate names
// "autodiscover.ews.test", which the test's name server and connect-to override send to it. "lee@contoso.example"
// signs in with Basic and is reached at its URL as typed. Each holds two messages in its Inbox, an appointment today,
// a contact and a task. A third loopback HTTPS server is the test's own control:
//   GET  /state     per mailbox ("ntlm", "basic"): the subjects of what was sent through it, the sign-in violations,
//                   the automatic replies as the last SetUserOofSettings left them ("oof"), the meeting messages
//                   Exchange sent the attendees ("invitations": kind, subject, recipients), and the folders made
//                   through POST /folders that it still holds ("folders": id, name, parent's distinguished name),
//                   how many requests of each item operation it answered ("item_requests"), and when MoveItem or
//                   CopyItem last placed an item ("last_placement_us": microseconds since 1970, 0 before any)
//                   and when DeleteItem last took one out of its folder ("last_removal_us", the same);
//   POST /folders   {"mailbox", "name"}: a folder of the user's at the top of that mailbox; answers {"id"};
//   POST /messages  {"mailbox", "subject", "folder"?} arrives in that mailbox's Inbox, or in the folder of that id;
//   POST /refuse    {"mailbox", "operation", "code", "words"}: the next request of that operation (DeleteFolder,
//                   UpdateFolder...) is refused with that ResponseCode and MessageText, and not carried out.
//
//   quillpost_fake_ews_server start|stop|serve <state file>
//
// The state file: "pid", "ca_pem" (the three servers' CAs), "ntlm_url", "basic_url", "control_origin",
// "connect_to" (the autodiscover host's HOST:443:127.0.0.1:PORT entry) and the two mailboxes' "ntlm_user" and
// "basic_user" (password "secret").

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_servers/fixture_daemon.hpp"
#include "fakes/fake_ews_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/testing/https_server.hpp"

namespace {

using quillpost::contracts::JsonValue;
using quillpost::ews::testing::FakeAppointment;
using quillpost::ews::testing::FakeAuth;
using quillpost::ews::testing::FakeEwsServer;
using quillpost::testing::TestReply;
using quillpost::testing::TestRequest;
namespace json = quillpost::contracts::json;

constexpr const char* kNtlmUser = "pat@ews.test";
constexpr const char* kBasicUser = "lee@contoso.example";
constexpr const char* kPassword = "secret";
constexpr const char* kAutodiscoverHost = "autodiscover.ews.test";

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string message(const std::string& to, const std::string& subject) {
    return "From: Megan Bowen <megan@contoso.example>\r\nTo: <" + to + ">\r\nSubject: " + subject +
           "\r\nDate: Mon, 02 Mar 2026 09:00:00 +0000\r\nMessage-ID: <" + std::to_string(std::time(nullptr)) + "." +
           std::to_string(std::hash<std::string>{}(to + subject)) +
           "@contoso.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + subject +
           ".\r\n";
}

// The Subject header of a message text; empty without one.
std::string subject_of(const std::string& mime) {
    for (std::size_t at = 0; at < mime.size();) {
        const auto end = mime.find("\r\n", at);
        const std::string line = mime.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.empty()) break;
        if (line.rfind("Subject: ", 0) == 0) return line.substr(9);
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return {};
}

// What a mailbox holds at the start: two messages, an appointment from ten to eleven today (UTC), a contact and a
// task, each named after the mailbox's address so the test can tell the two apart; and a colleague in the
// directory with her busy time.
void seed(FakeEwsServer& server, const std::string& user, const std::string& label) {
    const auto inbox = server.folder_id("inbox");
    server.add_item(inbox, "Budget " + label, message(user, "Budget " + label));
    server.add_item(inbox, "Offsite " + label, message(user, "Offsite " + label));
    FakeAppointment appointment;
    appointment.uid = "review-" + label + "@contoso.example";
    appointment.subject = "Review " + label;
    appointment.location = "Room 4";
    appointment.start = today() + "T10:00:00Z";
    appointment.end = today() + "T11:00:00Z";
    appointment.start_zone = "UTC";
    server.add_appointment(server.folder_id("calendar"), appointment);
    server.add_typed_item(server.folder_id("contacts"), "Contact",
                          {{"DisplayName", "Dana " + label}, {"GivenName", "Dana"}, {"Surname", label}},
                          {{"EmailAddresses", {{"EmailAddress1", "dana." + label + "@contoso.example"}}}});
    server.add_typed_item(server.folder_id("tasks"), "Task", {{"Subject", "Expenses " + label}});
    // A colleague of the organisation, in its directory and busy during the morning's review.
    server.add_directory_entry({"Megan Bowen", "megan@contoso.example", {}, "Contoso"});
    server.add_availability("megan@contoso.example", today() + "T10:00:00Z", today() + "T11:00:00Z", "Busy");
}

TestReply json_reply(const JsonValue& value, int status = 200) {
    return TestReply{status, {{"Content-Type", "application/json"}}, json::write_json(value)};
}

struct Servers {
    FakeEwsServer ntlm{FakeAuth::Ntlm, kNtlmUser, kPassword, {kAutodiscoverHost}};
    FakeEwsServer basic{FakeAuth::Basic, kBasicUser, kPassword};
    quillpost::testing::TestCertificates control_certificates = quillpost::testing::make_test_certificates();
    std::unique_ptr<quillpost::testing::HttpsTestServer> control;

    Servers() {
        seed(ntlm, kNtlmUser, "ntlm");
        seed(basic, kBasicUser, "basic");
        control = std::make_unique<quillpost::testing::HttpsTestServer>(
            control_certificates, [this](const TestRequest& request) { return handle(request); });
    }

    ~Servers() { control.reset(); }

    FakeEwsServer* mailbox(const std::string& name) {
        if (name == "ntlm") return &ntlm;
        if (name == "basic") return &basic;
        return nullptr;
    }

    // The folders made through the control, by mailbox; the control may answer on more than one thread.
    std::mutex made_mutex;
    std::map<const FakeEwsServer*, std::vector<std::string>> made_folders;

    JsonValue state_of(const FakeEwsServer& server) {
        JsonValue::Array sent;
        for (const auto& each : server.sent()) sent.emplace_back(subject_of(each.mime));
        JsonValue::Array violations;
        for (const auto& each : server.violations()) violations.emplace_back(each);
        JsonValue::Object oof;
        for (const auto& [key, value] : server.oof()) oof.emplace(key, JsonValue(value));
        JsonValue::Array invitations;
        for (const auto& each : server.meeting_messages()) {
            JsonValue::Array recipients;
            for (const auto& address : each.recipients) recipients.emplace_back(address);
            invitations.emplace_back(JsonValue::Object{{"kind", JsonValue(each.kind)},
                                                       {"subject", JsonValue(each.subject)},
                                                       {"recipients", JsonValue(std::move(recipients))}});
        }
        JsonValue::Array folders;
        std::lock_guard lock(made_mutex);
        if (const auto made = made_folders.find(&server); made != made_folders.end())
            for (const auto& id : made->second)
                if (const auto folder = server.folder(id)) {
                    const auto parent = server.folder(folder->parent_id);
                    folders.emplace_back(JsonValue::Object{
                        {"id", JsonValue(id)},
                        {"name", JsonValue(folder->name)},
                        {"parent", JsonValue(parent ? parent->distinguished : std::string())}});
                }
        return JsonValue(
            JsonValue::Object{{"sent", JsonValue(std::move(sent))},
                              {"folders", JsonValue(std::move(folders))},
                              {"folder_requests",
                               JsonValue(JsonValue::Object{
                                   {"DeleteFolder", JsonValue(static_cast<std::uint64_t>(server.requests("DeleteFolder")))},
                                   {"UpdateFolder", JsonValue(static_cast<std::uint64_t>(server.requests("UpdateFolder")))}})},
                              {"item_requests",
                               JsonValue(JsonValue::Object{
                                   {"GetItem", JsonValue(static_cast<std::uint64_t>(server.requests("GetItem")))},
                                   {"DeleteItem", JsonValue(static_cast<std::uint64_t>(server.requests("DeleteItem")))},
                                   {"FindItem", JsonValue(static_cast<std::uint64_t>(server.requests("FindItem")))},
                                   {"SyncFolderItems",
                                    JsonValue(static_cast<std::uint64_t>(server.requests("SyncFolderItems")))}})},
                              {"last_placement_us", JsonValue(server.last_placement_us())},
                              {"last_removal_us", JsonValue(server.last_removal_us())},
                              {"violations", JsonValue(std::move(violations))},
                              {"ntlm_handshakes", JsonValue(static_cast<std::uint64_t>(server.ntlm_handshakes()))},
                              {"oof", JsonValue(std::move(oof))},
                              {"invitations", JsonValue(std::move(invitations))}});
    }

    TestReply handle(const TestRequest& request) {
        const auto path = request.path();
        if (path == "/state" && request.method == "GET") {
            return json_reply(JsonValue(JsonValue::Object{{"ntlm", state_of(ntlm)}, {"basic", state_of(basic)}}));
        }
        if (request.method != "POST") return json_reply(JsonValue("not found"), 404);
        auto body = json::parse_json_value(request.body);
        const auto text = [&](const char* key) -> std::string {
            const auto* member = body ? body->find(key) : nullptr;
            return member != nullptr && member->if_string() != nullptr ? *member->if_string() : std::string();
        };
        auto* server = mailbox(text("mailbox"));
        if (server == nullptr) return json_reply(JsonValue("no such mailbox"), 400);
        if (path == "/messages") {
            if (text("subject").empty()) return json_reply(JsonValue("subject missing"), 400);
            const auto folder = text("folder").empty() ? server->folder_id("inbox") : text("folder");
            if (!server->folder(folder)) return json_reply(JsonValue("no such folder"), 400);
            const std::string to = server == &ntlm ? kNtlmUser : kBasicUser;
            const auto id = server->add_item(folder, text("subject"), message(to, text("subject")));
            return json_reply(JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
        }
        if (path == "/folders") {
            if (text("name").empty()) return json_reply(JsonValue("name missing"), 400);
            const auto id = server->add_folder(server->folder_id("msgfolderroot"), text("name"));
            std::lock_guard lock(made_mutex);
            made_folders[server].push_back(id);
            return json_reply(JsonValue(JsonValue::Object{{"id", JsonValue(id)}}));
        }
        if (path == "/refuse") {
            if (text("operation").empty() || text("code").empty())
                return json_reply(JsonValue("operation and code are needed"), 400);
            server->refuse_next(text("operation"), text("code"), text("words"));
            return json_reply(JsonValue(JsonValue::Object{}));
        }
        return json_reply(JsonValue("not found"), 404);
    }
};

// The port of a "https://127.0.0.1:PORT/..." URL.
std::string port_of(const std::string& url) {
    const auto colon = url.find(':', url.find("://") + 3);
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

}  // namespace

int main(int argc, char** argv) {
    return quillpost::fake_servers::fixture_main(argc, argv, [](JsonValue::Object& state) {
        auto servers = std::make_shared<Servers>();
        std::string bundle;
        for (const std::string& pem :
             {servers->ntlm.ca_pem(), servers->basic.ca_pem(), servers->control_certificates.ca_pem}) {
            bundle += pem;
            if (!bundle.ends_with('\n')) bundle += '\n';
        }
        state["ca_pem"] = JsonValue(bundle);
        state["ntlm_url"] = JsonValue(servers->ntlm.url());
        state["basic_url"] = JsonValue(servers->basic.url());
        state["control_origin"] = JsonValue(servers->control->origin());
        state["connect_to"] = JsonValue(JsonValue::Array{
            JsonValue(std::string(kAutodiscoverHost) + ":443:127.0.0.1:" + port_of(servers->ntlm.url()))});
        state["ntlm_user"] = JsonValue(std::string(kNtlmUser));
        state["basic_user"] = JsonValue(std::string(kBasicUser));
        return std::shared_ptr<void>(servers);
    });
}
