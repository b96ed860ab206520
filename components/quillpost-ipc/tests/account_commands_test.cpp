// The account wizard's commands over a Core whose discovery probes are stand-ins and whose Exchange check talks to
// a loopback HTTPS server: how each command reads its arguments, which Core operation answers, and what reaches the
// page. Set-ups against real servers are covered where the Core's set-up is tested against Dovecot.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "mail_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/testing/https_server.hpp"

namespace quillpost::ipc {
namespace account_commands_test {

using testing::core_error;

constexpr std::string_view kNotFound =
    "Account settings could not be detected. Enter the incoming and outgoing server hostnames below.";
constexpr std::string_view kEwsRefused = "The EWS URL did not answer as a secure Exchange endpoint.";

// The server behind every Exchange host of these tests; the host name says how it answers.
class ExchangeHosts {
  public:
    ExchangeHosts()
        : certificates_(quillpost::testing::make_test_certificates(
              {"ntlm.example.test", "redirect.example.test", "ok.example.test"})),
          server_(certificates_, [](const quillpost::testing::TestRequest& request) { return answer(request); }) {}

    core::DiscoveryNetwork network() const {
        core::DiscoveryNetwork out;
        out.extra_trust_anchors_pem = {certificates_.ca_pem};
        for (auto host : {"ntlm", "redirect", "ok"})
            out.connect_to.push_back(std::string(host) +
                                     ".example.test:443:127.0.0.1:" + std::to_string(server_.port()));
        return out;
    }
    // Counts every request the server has had, which lets a test prove that a refused URL was
    // never sent.
    std::size_t requests() const { return server_.total_requests(); }

  private:
    static quillpost::testing::TestReply answer(const quillpost::testing::TestRequest& request) {
        quillpost::testing::TestReply reply;
        std::string host(request.header("host").value_or(""));
        // The Host header may keep the letter case that was typed, as in NTLM.example.test, so it
        // is lowered before the prefixes are compared. The cast to unsigned char is needed because
        // tolower is undefined for negative values.
        for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (request.header("authorization")) {
            reply.status = 400;  // a probe never sends credentials
        } else if (host.starts_with("ntlm.")) {
            reply.status = 401;
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
        } else if (host.starts_with("redirect.")) {
            reply.status = 302;
            // The target is the host that gives a proper challenge: a probe that followed the
            // redirect would succeed, and the test would notice.
            reply.headers = {{"Location", "https://ntlm.example.test/EWS/Exchange.asmx"}};
        } else {
            reply.status = 200;
            // The same challenge header as the 401 answer but with status 200, so only the status
            // tells the two apart.
            reply.headers = {{"WWW-Authenticate", "NTLM"}};
        }
        return reply;
    }

    // Must stay before server_: members are initialised in the order they are declared, and the
    // server is built from these certificates.
    quillpost::testing::TestCertificates certificates_;
    quillpost::testing::HttpsTestServer server_;
};

// Serves both as the answer of the mail-server probe and as the value the probe test expects, so
// the two cannot drift apart.
contracts::ProbeResult mail_proposal(std::string_view address) {
    contracts::ProbeResult result;
    result.kind = contracts::AccountKind::Imap;
    result.settings.kind = contracts::AccountKind::Imap;
    result.settings.email = std::string(address);
    result.settings.display_name = std::string(address);
    result.settings.colour = "#0078d4";
    result.settings.sync_window = contracts::SyncWindowAll{};
    result.settings.endpoints = {{"imap_url", "imaps://imap.corp.example:993"},
                                 {"smtp_url", "smtp+starttls://smtp.corp.example:587"}};
    result.suggested_username = std::string(address);
    result.needs = {"password"};
    return result;
}

// Discovery whose probes answer from memory: the mail-server probe knows corp.example only.
core::CoreServices services_with(core::DiscoveryNetwork network, std::shared_ptr<std::atomic<int>> probes_run) {
    auto discovery = std::make_shared<core::AccountDiscovery>();
    discovery->network = std::move(network);
    // All four probes raise the same counter, so an unchanged count proves that none of them ran.
    discovery->probes.workspace = [probes_run](std::string_view, const contracts::CancelToken&) {
        ++*probes_run;
        return std::optional<contracts::ProbeResult>();
    };
    discovery->probes.google_hosted = [probes_run](std::string_view, const contracts::CancelToken&) {
        ++*probes_run;
        return false;
    };
    discovery->probes.exchange = [probes_run](std::string_view, const contracts::CancelToken&) {
        ++*probes_run;
        return std::optional<contracts::ProbeResult>();
    };
    discovery->probes.mail_servers = [probes_run](std::string_view address, const contracts::CancelToken&) {
        ++*probes_run;
        // For any other domain all four probes come back empty-handed, which is how a test reaches
        // the DiscoveryNotFound answer.
        if (!address.ends_with("@corp.example")) return std::optional<contracts::ProbeResult>();
        return std::optional(mail_proposal(address));
    };
    core::CoreServices services;
    services.discovery = std::move(discovery);
    return services;
}

struct AccountCommands : ::testing::Test {
    ExchangeHosts exchange;
    std::shared_ptr<std::atomic<int>> probes_run = std::make_shared<std::atomic<int>>(0);
    testing::CoreFixture f{services_with(exchange.network(), probes_run)};
    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    std::optional<Dispatcher> dispatcher;

    AccountCommands() {
        // The commands find the Core in the managed state, so it is put there before the
        // dispatcher takes the state.
        states->manage(std::make_shared<core::Core>(*f.core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, f.runtime.io.get_executor()));
    }

    // Sends one command, runs the runtime until an answer arrives and checks that there is exactly
    // one. The answer keeps the identifier of its text, which call drops so that most tests can
    // compare words alone.
    Answer keyed_call(std::string name, std::string_view args) {
        auto pending = std::make_shared<testing::PendingCall>();
        dispatch_or_refuse(*dispatcher, testing::make_invoke(std::move(name), args, pending));
        EXPECT_TRUE(f.runtime.run_until([&] { return pending->count() > 0; })) << args;
        EXPECT_EQ(pending->count(), 1u);
        // If no answer came, the expectations above have already failed; the empty Answer lets the
        // test go on without reading a missing value.
        return pending->first().value_or(Answer{});
    }
    Answer call(std::string name, std::string_view args) { return testing::words_only(keyed_call(std::move(name), args)); }
    // For commands that must succeed: a refusal fails the test and shows its JSON, and the parsed
    // answer is returned for a look at single members.
    contracts::JsonValue value(std::string name, std::string_view args) {
        auto answered = call(name, args);
        EXPECT_TRUE(answered.resolved) << name << " " << args << ": " << answered.json;
        auto parsed = contracts::json::parse_json_value(answered.json);
        EXPECT_TRUE(parsed) << answered.json;
        return parsed.value_or(contracts::JsonValue());
    }
    std::int64_t accounts() {
        auto count = store::read_with(f.store(), [](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            // Counts the rows themselves, so an account saved by mistake shows even if no command
            // lists it.
            auto read = store::query_value<std::int64_t>(db, "SELECT COUNT(*) FROM accounts", {});
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        // A failed read gives -1, which no count can equal.
        return count.value_or(-1);
    }
};

// Recognises a refusal made while the arguments were read: its text holds "invalid args" and the
// name of the argument. Refusals by the Core have a code and message and are compared with
// core_error instead.
bool refused_by_bridge(const Answer& answer, std::string_view key) {
    return !answer.resolved && answer.json.find("invalid args") != std::string::npos &&
           answer.json.find(key) != std::string::npos;
}

// A missing member and one that is not a string both read as an empty text.
std::string text_of(const contracts::JsonValue& value, std::string_view key) {
    const auto* member = value.find(key);
    return member != nullptr && member->if_string() != nullptr ? std::string(*member->if_string()) : "";
}

TEST_F(AccountCommands, ProbeAnswersTheProposalOfTheAddress) {
    auto expected = contracts::json::write_page_json(mail_proposal("ann@corp.example"));
    ASSERT_TRUE(expected);
    // The whole JSON is compared, so a member added to or lost from the proposal shows here.
    EXPECT_EQ(call("accounts.probe", R"({"email":"ann@corp.example"})"), (Answer{true, *expected}));

    // Fixed answers come without any probe.
    const int before = probes_run->load();
    // The spaces around the address are part of the case: it has to be trimmed before its domain
    // is recognised.
    auto icloud = value("accounts.probe", R"({"email":" ann@icloud.com "})");
    EXPECT_EQ(text_of(icloud, "kind"), "Imap");
    EXPECT_EQ(contracts::json::write_page_json(*icloud.find("needs")).value_or(""), R"(["app_password"])");
    auto gmail = value("accounts.probe", R"({"email":"ann@gmail.com"})");
    EXPECT_EQ(text_of(gmail, "kind"), "Gmail");
    EXPECT_EQ(contracts::json::write_page_json(*gmail.find("needs")).value_or(""), R"(["oauth"])");
    // The count is compared with the one taken after the first call, since that call did run
    // probes.
    EXPECT_EQ(probes_run->load(), before);

    EXPECT_EQ(call("accounts.probe", R"({"email":"ann@nowhere.example"})"),
              core_error("DiscoveryNotFound", kNotFound, true));
    // A missing, a numeric and a null address all fail while the arguments are read, before
    // discovery begins.
    for (auto args : {"{}", R"({"email":7})", R"({"email":null})"})
        EXPECT_TRUE(refused_by_bridge(call("accounts.probe", args), "email")) << args;
}

TEST_F(AccountCommands, ICloudSettingsNeedNoNetwork) {
    // The address may be on a domain of the user's own, so its domain alone does not decide
    // whether these settings apply.
    auto trimmed = value("accounts.icloud_settings", R"({"email":"  ann@custom.example.org "})");
    EXPECT_EQ(text_of(trimmed, "kind"), "Imap");
    EXPECT_EQ(text_of(trimmed, "suggested_username"), "ann@custom.example.org");
    EXPECT_EQ(text_of(*trimmed.find("settings"), "email"), "ann@custom.example.org");
    // In turn: a domain without a dot, nothing before the @, and a domain label that starts with a
    // hyphen.
    for (auto bad : {R"({"email":"ann@example"})", R"({"email":"@icloud.com"})", R"({"email":"ann@-x.example.org"})"})
        EXPECT_EQ(call("accounts.icloud_settings", bad),
                  core_error("Protocol", "Enter a valid iCloud Mail email address"))
            << bad;
    EXPECT_TRUE(refused_by_bridge(call("accounts.icloud_settings", "{}"), "email"));
    // Counted over the whole test: neither the accepted nor the refused addresses started a probe.
    EXPECT_EQ(probes_run->load(), 0);
}

TEST_F(AccountCommands, RefusalsCarryTheIdOfTheirTextAndItsValues) {
    // Uses keyed_call because call would drop the "text" member. This text has no values to fill
    // in, so the JSON carries no member for them.
    EXPECT_EQ(keyed_call("accounts.icloud_settings", R"({"email":"ann@example"})"),
              (Answer{false, R"({"code":"Protocol","message":"Enter a valid iCloud Mail email address",)"
                             R"("retryable":false,"text":"core.InvalidICloudAddress"})"}));
}

TEST_F(AccountCommands, ProbeExchangeChecksTheTypedUrlOnce) {
    // Kept exactly as typed, host letter case included; the address is echoed unchecked.
    const std::string typed = "https://NTLM.example.test/EWS/Exchange.asmx";
    auto found = value("accounts.probe_exchange", R"({"email":"","ewsUrl":")" + typed + R"("})");
    EXPECT_EQ(text_of(found, "kind"), "ExchangeEws");
    EXPECT_EQ(text_of(found, "suggested_username"), "");
    // The server lowers the host only for its own comparison; the URL in the proposal must still
    // have NTLM in capitals.
    EXPECT_EQ(text_of(*found.find("settings")->find("endpoints"), "ews_url"), typed);
    EXPECT_EQ(contracts::json::write_page_json(*found.find("needs")).value_or(""), R"(["password"])");
    EXPECT_EQ(exchange.requests(), 1u);

    // Each entry departs from the accepted form in one way: plain http, a path in lower case, a
    // user with and without a password, a query, a fragment, a slash at the end, no scheme, and
    // nothing at all.
    const std::vector<std::string> refused_unsent{
        "http://ntlm.example.test/EWS/Exchange.asmx",
        "https://ntlm.example.test/ews/exchange.asmx",
        "https://u:p@ntlm.example.test/EWS/Exchange.asmx",
        "https://u@ntlm.example.test/EWS/Exchange.asmx",
        "https://ntlm.example.test/EWS/Exchange.asmx?x=1",
        "https://ntlm.example.test/EWS/Exchange.asmx#f",
        "https://ntlm.example.test/EWS/Exchange.asmx/",
        "ntlm.example.test/EWS/Exchange.asmx",
        "",
    };
    for (const auto& url : refused_unsent)
        EXPECT_EQ(call("accounts.probe_exchange", R"({"email":"ann@corp.example","ewsUrl":")" + url + R"("})"),
                  core_error("Protocol", kEwsRefused))
            << url;
    // Still the one request of the accepted URL, so all nine were refused before anything was
    // sent.
    EXPECT_EQ(exchange.requests(), 1u);

    // A redirect is not followed and a plain answer is no challenge.
    for (auto host : {"redirect", "ok"})
        EXPECT_EQ(call("accounts.probe_exchange", R"({"email":"a@b.c","ewsUrl":"https://)" + std::string(host) +
                                                      R"(.example.test/EWS/Exchange.asmx"})"),
                  core_error("Protocol", kEwsRefused))
            << host;
    // One request before plus one for each of the two hosts makes three; following the redirect
    // would have made a fourth.
    EXPECT_EQ(exchange.requests(), 3u);
    EXPECT_TRUE(refused_by_bridge(call("accounts.probe_exchange", R"({"email":"a@b.c"})"), "ewsUrl"));
    EXPECT_TRUE(
        refused_by_bridge(call("accounts.probe_exchange", R"({"ewsUrl":"https://x/EWS/Exchange.asmx"})"), "email"));
}

// Both endpoints name port 1 on the loopback address, where no server is expected, so a set-up
// that gets as far as the check fails there without leaving the machine.
constexpr std::string_view kSettings =
    R"({"kind":"Imap","email":"ann@corp.example","display_name":"Ann","colour":"#0078d4","sync_window":"All",)"
    R"("endpoints":{"imap_url":"imaps://127.0.0.1:1","smtp_url":"smtp+starttls://127.0.0.1:1"}})";
constexpr std::string_view kPassword = R"({"Password":{"username":"ann","password":"secret"}})";

// Adds the outer braces, so each case below can leave members out or put them in another order.
std::string setup_args(std::string_view members) {
    return "{" + std::string(members) + "}";
}

TEST_F(AccountCommands, SetupTakesOneOfItsTwoForms) {
    const std::string settings = R"("settings":)" + std::string(kSettings);
    const std::string credentials = R"("credentials":)" + std::string(kPassword);
    // The cases are: settings and an account together, neither of them, both given as null, which
    // counts as absent, and an existing account with a profile selection. Each has its own attempt
    // identifier, so no refusal can come from one already used.
    const std::vector<std::string> neither_form{
        settings + "," + credentials + R"(,"attemptId":"attempt-01","accountId":"1")",
        credentials + R"(,"attemptId":"attempt-02")",
        credentials + R"(,"attemptId":"attempt-03","settings":null,"accountId":null)",
        credentials +
            R"(,"attemptId":"attempt-04","accountId":"1","profileSelection":{"profile_ids":[],"new_profile":null})",
    };
    for (const auto& args : neither_form)
        EXPECT_EQ(call("accounts.setup", setup_args(args)),
                  core_error("Protocol", "Choose new account settings or an existing account"))
            << args;

    // Arguments are read in order; the first bad one is named.
    const std::vector<std::pair<std::string, std::string_view>> unreadable{
        {R"("settings":7,)" + credentials + R"(,"attemptId":"attempt-05")", "settings"},
        {settings + R"(,"attemptId":"attempt-06")", "credentials"},
        {settings + R"(,"credentials":{"Password":["ann","secret"]},"attemptId":"attempt-07")", "credentials"},
        {settings + "," + credentials, "attemptId"},
        {settings + "," + credentials + R"(,"attemptId":"attempt-08","accountId":true)", "accountId"},
    };
    // The cases also show the form of the values: credentials must be an object with named
    // members, not a list, and accountId must not be a boolean.
    for (const auto& [args, key] : unreadable)
        EXPECT_TRUE(refused_by_bridge(call("accounts.setup", setup_args(args)), key)) << args;

    // Everything else here is readable and in the right form, so the refusal can only concern the
    // five-character identifier.
    EXPECT_EQ(call("accounts.setup", setup_args(settings + "," + credentials + R"(,"attemptId":"short")")),
              core_error("Protocol", "Invalid account setup attempt"));
    EXPECT_EQ(accounts(), 1);  // Local Folders only
}

TEST_F(AccountCommands, CancelBeforeAndAfterASetup) {
    // The closing brace is left off on purpose; each call below adds its attemptId and the brace.
    const std::string args = R"({"settings":)" + std::string(kSettings) + R"(,"credentials":)" + std::string(kPassword);
    const auto before = accounts();

    // Cancelled before it began: the set-up ends at once.
    EXPECT_EQ(call("accounts.cancel_setup", R"({"attemptId":"wizard-try-1"})"), (Answer{true, "true"}));
    // The cancel is remembered under its identifier and meets the set-up that comes later with the
    // same one.
    EXPECT_EQ(call("accounts.setup", args + R"(,"attemptId":"wizard-try-1"})"),
              core_error("Cancelled", "Account setup cancelled. No account was saved."));

    // A server that cannot be reached: the failure is the check's, and the identifier is spent.
    auto failed = call("accounts.setup", args + R"(,"attemptId":"wizard-try-2"})");
    EXPECT_FALSE(failed.resolved);
    // The refusals about attempts and cancelling begin with "Account setup"; its absence shows
    // that the failure came from somewhere else, namely the connection.
    EXPECT_EQ(failed.json.find("Account setup"), std::string::npos) << failed.json;
    // The same arguments again now get a different refusal, so a failed attempt cannot be repeated
    // under its old identifier.
    EXPECT_EQ(call("accounts.setup", args + R"(,"attemptId":"wizard-try-2"})"),
              core_error("Protocol", "Account setup attempt already used"));
    EXPECT_EQ(accounts(), before);

    // One identifier is too short; the other is long enough but contains spaces.
    for (auto bad : {R"({"attemptId":"short"})", R"({"attemptId":"has space 123"})"})
        EXPECT_EQ(call("accounts.cancel_setup", bad), core_error("Protocol", "Invalid account setup attempt")) << bad;
    EXPECT_TRUE(refused_by_bridge(call("accounts.cancel_setup", "{}"), "attemptId"));
}

}  // namespace account_commands_test
}  // namespace quillpost::ipc
