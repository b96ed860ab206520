// The priority among discovery's four probes, with probes that answer after chosen delays, and the answers that
// need no network at all.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quillpost/core/account_discovery.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_discovery_test {

using namespace std::chrono_literals;
using contracts::AccountKind;
using contracts::ProbeResult;

// The endpoint text serves as a label: the tests read it back under "url" to tell which probe's
// answer won.
ProbeResult result_of(AccountKind kind, std::string endpoint) {
    ProbeResult result;
    result.kind = kind;
    result.settings.kind = kind;
    result.settings.endpoints = {{"url", std::move(endpoint)}};
    result.needs = {"password"};
    return result;
}

// A probe that answers after `delay` (or gives up at a stop request).
template <class T>
auto after(std::chrono::milliseconds delay, T answer) {
    // Delay and answer are captured by value, so the probe does not depend on the caller's
    // variables. It sleeps in steps of 2 ms to notice a stop request soon, and then returns T{},
    // which for the types used here means nothing found or false.
    return [delay, answer](std::string_view, const contracts::CancelToken& cancel) -> T {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            if (cancel.stop_requested()) return T{};
            std::this_thread::sleep_for(2ms);
        }
        return answer;
    };
}

// Typed as an optional of ProbeResult so that after() deduces the probe's return type; a bare
// std::nullopt would give the wrong one.
const auto kNothing = std::optional<ProbeResult>();

// One row gives each probe its delay and its answer. The Google check answers only yes or no,
// while the other three return a proposal or nothing.
struct Case {
    const char* name;
    std::chrono::milliseconds workspace_delay;
    std::optional<ProbeResult> workspace;
    std::chrono::milliseconds google_delay;
    bool google;
    std::chrono::milliseconds exchange_delay;
    std::optional<ProbeResult> exchange;
    std::chrono::milliseconds mail_delay;
    std::optional<ProbeResult> mail;
    std::optional<std::string> winner;  // the endpoint of the answer; none: not found
};

// The expected order is the workspace first, then Google, then whichever of Exchange and the mail
// servers answers sooner. Delays of 10 ms against 100 ms or more make a lower-ranked probe finish
// first, so the table separates rank from speed.
TEST(AccountDiscovery, ThePriorityAmongTheProbes) {
    const auto workspace = result_of(AccountKind::Ruzuvir, "workspace");
    const auto exchange = result_of(AccountKind::ExchangeEws, "exchange");
    const auto mail = result_of(AccountKind::Imap, "mail");
    // In the first row Exchange answers at 10 ms and the workspace at 150 ms, and the workspace
    // still has to win. In the fifth, Exchange is ready at 10 ms but may be given out only after
    // Google's "no" at 120 ms.
    const std::vector<Case> cases{
        {"workspace after exchange still wins", 150ms, workspace, 0ms, false, 10ms, exchange, 10ms, mail, "workspace"},
        {"google beats servers that answered first", 0ms, kNothing, 150ms, true, 10ms, exchange, 10ms, mail, "gmail"},
        {"the faster of exchange and mail", 0ms, kNothing, 0ms, false, 100ms, exchange, 10ms, mail, "mail"},
        {"the faster of exchange and mail", 0ms, kNothing, 0ms, false, 10ms, exchange, 100ms, mail, "exchange"},
        {"a server waits for the google check", 0ms, kNothing, 120ms, false, 10ms, exchange, 0ms, kNothing, "exchange"},
        {"nothing anywhere", 0ms, kNothing, 0ms, false, 10ms, kNothing, 20ms, kNothing, std::nullopt},
    };
    Runtime runtime;
    for (const auto& c : cases) {
        AccountDiscovery discovery;
        discovery.probes.workspace = after(c.workspace_delay, c.workspace);
        discovery.probes.google_hosted = after(c.google_delay, c.google);
        discovery.probes.exchange = after(c.exchange_delay, c.exchange);
        discovery.probes.mail_servers = after(c.mail_delay, c.mail);
        // The blanks around the address are deliberate: the Gmail row below expects the trimmed
        // form in the settings.
        auto answer = await_on(runtime, discover_account(runtime.pool.get_executor(), " ann@corp.example ", discovery));
        if (!c.winner) {
            // ASSERT rather than EXPECT, since the lines after it read the error, which exists
            // only when there is no answer.
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().code, "DiscoveryNotFound");
            EXPECT_EQ(answer.error().message,
                      "Account settings could not be detected. Enter the incoming and outgoing server hostnames "
                      "below.");
            EXPECT_TRUE(answer.error().retryable);
            continue;
        }
        ASSERT_TRUE(answer) << c.name;
        // "gmail" is a marker, not an endpoint: the Google probe supplies no proposal, so the
        // result is recognised by its kind and by the address filled in.
        if (*c.winner == "gmail") {
            EXPECT_EQ(answer->kind, AccountKind::Gmail) << c.name;
            EXPECT_EQ(answer->settings.email, "ann@corp.example");
        } else {
            EXPECT_EQ(answer->settings.endpoints.at("url"), *c.winner) << c.name;
        }
    }
}

// All four probes would need 10 s, so an answer after about 300 ms can come only from the overall
// limit.
TEST(AccountDiscovery, DeadProbesEndAtTheOverallLimit) {
    Runtime runtime;
    AccountDiscovery discovery;
    discovery.limits.overall = 300ms;
    // Shorter than the overall limit, so the workspace probe's own limit passes first and must not
    // end the discovery while the others are still pending.
    discovery.limits.workspace = 200ms;
    discovery.probes.workspace = after(10s, kNothing);
    discovery.probes.google_hosted = after(10s, false);
    discovery.probes.exchange = after(10s, kNothing);
    discovery.probes.mail_servers = after(10s, kNothing);
    const auto started = std::chrono::steady_clock::now();
    auto answer = await_on(runtime, discover_account(runtime.pool.get_executor(), "ann@corp.example", discovery));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "DiscoveryNotFound");
    // The lower bound allows 10 ms of timer tolerance under the 300 ms limit; the upper one is
    // wide enough for a slow machine yet far below the probes' 10 s.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2s);
}

// The limits are counted on the discovery's clock, whatever passes in real time: while it stands still, an Exchange
// answer waits for a Google check that never ends and a workspace probe for its server; once it passes the overall
// limit (or the workspace probe's) they answer.
TEST(AccountDiscovery, TheLimitsAreCountedOnTheDiscoverysClock) {
    using Answer = std::expected<ProbeResult, contracts::CoreError>;
    Runtime runtime;
    // Moves only when advance is called. It is declared before the discovery that points to it, so
    // it is destroyed after it.
    contracts::ManualClock clock;
    AccountDiscovery discovery;
    discovery.clock = &clock;
    discovery.probes.workspace = after(60s, kNothing);
    discovery.probes.google_hosted = after(60s, false);
    // The only probe that answers at once. The explicit optional gives after() the same return
    // type as the other proposal probes.
    discovery.probes.exchange = after(0ms, std::optional(result_of(AccountKind::ExchangeEws, "exchange")));
    discovery.probes.mail_servers = after(60s, kNothing);
    // Checks three moments: still waiting while the clock stands, still waiting 1 ms before the
    // limit, and answered exactly at it. With a limit of 5000 ms those are clock times 0, 4999 and
    // 5000 after the start.
    const auto answered_at = [&](auto discovering, std::chrono::milliseconds limit) {
        std::promise<Answer> promise;
        auto answer = promise.get_future();
        // await_on blocks until the answer is there, so it runs on its own thread while this one
        // moves the clock.
        std::thread waiting([&] { promise.set_value(await_on(runtime, std::move(discovering))); });
        // These 300 ms pass in real time only; a limit counted on the real clock could end the
        // wait here or in the next step. The wait also gives the discovery time to start before
        // the clock is moved.
        EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
        clock.advance(limit - 1ms);
        EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
        clock.advance(1ms);
        EXPECT_EQ(answer.wait_for(2s), std::future_status::ready);
        // The thread uses locals of this lambda by reference, so it has to be finished before they
        // go out of scope.
        waiting.join();
        return answer.get();
    };
    const auto raced =
        answered_at(discover_account(runtime.pool.get_executor(), "ann@corp.example", discovery), discovery.limits.overall);
    // At the limit the Exchange answer that was held back is given out, rather than a "not found",
    // although the Google check never ended.
    ASSERT_TRUE(raced);
    EXPECT_EQ(raced->settings.endpoints.at("url"), "exchange");
    // The clock is not set back after the first run, so this passes only if the probe's limit is
    // counted from its own start.
    const auto probed = answered_at(probe_workspace(runtime.pool.get_executor(), "ann@corp.example", discovery),
                                    discovery.limits.workspace_probe);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().code, "Unsupported");
}

// The workspace probe asked for by name: the discovery's answer when the server takes a password, one refusal when it
// does not, and another for nothing found, a failed discovery or the limit passing.
TEST(AccountDiscovery, TheWorkspaceProbeAnswersFromTheWorkspaceDiscoveryAlone) {
    const std::string not_found =
        "Not supported: The Workspace JMAP address was not found automatically. Check your email address, try again "
        "or set up the server manually.";
    const std::string needs_oauth =
        "Not supported: This Workspace server requires OAuth sign-in. The migrator only supports a password or an app "
        "password here.";
    // The expected proposal is kept whole because the test compares every field of it with the
    // answer.
    ProbeResult password = result_of(AccountKind::Ruzuvir, "https://jmap.corp.example/.well-known/jmap");
    password.settings.email = "ann@corp.example";
    password.suggested_username = "ann@corp.example";
    // Differs from the password proposal only in needs, so the refusal in that row can only come
    // from the sign-in method.
    ProbeResult oauth = password;
    oauth.needs = {"oauth"};
    // A row describes what the workspace discovery does: how long it takes, what it finds and
    // whether it throws. The refusal is the full text shown to the user.
    struct WorkspaceCase {
        const char* name;
        std::chrono::milliseconds delay;
        std::optional<ProbeResult> found;
        bool throws;
        std::optional<std::string> refusal;  // none: the proposal is answered
    };
    // The last row would find a usable server, but only after 10 s against a limit of 300 ms, so
    // it must be answered like nothing found.
    const WorkspaceCase cases[] = {
        {"a server that takes a password", 0ms, password, false, std::nullopt},
        {"a server that wants OAuth", 0ms, oauth, false, needs_oauth},
        {"nothing found", 0ms, kNothing, false, not_found},
        {"a discovery that fails", 0ms, kNothing, true, not_found},
        {"an answer after the limit", 10s, password, false, not_found},
    };
    Runtime runtime;
    for (const auto& c : cases) {
        AccountDiscovery discovery;
        discovery.limits.workspace_probe = 300ms;
        std::string asked;
        std::mutex mutex;
        // The wrapper records the address before it throws or waits, so the check below holds for
        // the failing and the late row too.
        discovery.probes.workspace = [&, probe = after(c.delay, c.found)](std::string_view address,
                                                                          const contracts::CancelToken& cancel) {
            {
                // The probe may run on another thread than the test, so the address is written and
                // read under the same mutex.
                std::lock_guard lock(mutex);
                asked = std::string(address);
            }
            // An exception from the discovery has to turn into the ordinary "not found" refusal
            // and not reach the caller.
            if (c.throws) throw std::runtime_error("lookup failed");
            return probe(address, cancel);
        };
        const auto started = std::chrono::steady_clock::now();
        // The address is wrapped in a no-break space, a space and a tab: the trimming has to cover
        // Unicode white space, not only ASCII blanks.
        auto answer =
            await_on(runtime, probe_workspace(runtime.pool.get_executor(), "\u00a0 ann@corp.example\t", discovery));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 2s) << c.name;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(asked, "ann@corp.example") << c.name;
        }
        if (!c.refusal) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
            // Equality of the whole proposal shows that the probe's answer is passed on unchanged.
            EXPECT_EQ(*answer, password) << c.name;
            continue;
        }
        ASSERT_FALSE(answer) << c.name;
        // Compares code, text and the retry flag together. These refusals are not retryable,
        // unlike the "DiscoveryNotFound" of the full discovery.
        EXPECT_EQ(answer.error(), (contracts::CoreError{"Unsupported", contracts::UserText(*c.refusal), false})) << c.name;
        if (c.delay > 0ms) {
            // Only the late row waits for the limit; this shows it was given its time and not
            // refused at once.
            EXPECT_GE(took, 290ms) << c.name;
        }
    }
}

// Addresses at well-known mail domains are answered from fixed knowledge. The probes count their
// calls instead of failing on the spot, and the count is checked once after all three lookups.
TEST(AccountDiscovery, FixedAnswersNeedNoNetwork) {
    Runtime runtime;
    AccountDiscovery never;  // every probe fails the test if it runs
    // Atomic because the probes may run on pool threads, several of them at the same time.
    std::atomic<int> probed{0};
    never.probes.workspace = [&](std::string_view, const contracts::CancelToken&) {
        ++probed;
        return kNothing;
    };
    // The comma expression raises the counter and then answers false, the type this probe has to
    // return.
    never.probes.google_hosted = [&](std::string_view, const contracts::CancelToken&) { return ++probed, false; };
    never.probes.exchange = never.probes.workspace;
    never.probes.mail_servers = never.probes.workspace;
    const auto discover = [&](std::string address) {
        return await_on(runtime, discover_account(runtime.pool.get_executor(), std::move(address), never));
    };
    // Mixed case shows that the domain is matched without regard to it.
    auto icloud = discover("Ann@ICloud.com");
    ASSERT_TRUE(icloud);
    EXPECT_EQ(icloud->needs, std::vector<std::string>{"app_password"});
    // The domain alone selects iCloud, and the blank inside the address then makes it invalid; the
    // message names iCloud Mail, and no probe is tried instead.
    auto invalid = discover("a n@me.com");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "Enter a valid iCloud Mail email address");
    auto gmail = discover(" ann@GMail.com ");
    ASSERT_TRUE(gmail);
    EXPECT_EQ(gmail->kind, AccountKind::Gmail);
    // The outer blanks are gone but the capitals are kept as typed: only the domain comparison
    // ignores case.
    EXPECT_EQ(gmail->settings.email, "ann@GMail.com");
    EXPECT_EQ(gmail->settings.colour, "#0078D4");
    EXPECT_EQ(gmail->needs, std::vector<std::string>{"oauth"});
    EXPECT_EQ(probed.load(), 0);
}

TEST(AccountDiscovery, GoogleMailExchangers) {
    using Records = std::vector<MxRecord>;
    // The Google record comes second in the list but has the lower preference, so it decides. Its
    // capitals and the trailing root dot must not hinder the match.
    EXPECT_TRUE(google_mail_exchangers(Records{{10, "mx.corp.example"}, {1, "ASPMX.L.GOOGLE.COM."}}));
    EXPECT_TRUE(google_mail_exchangers(Records{{5, "smtp.google.com"}}));
    // Only the lowest preference counts.
    EXPECT_FALSE(google_mail_exchangers(Records{{1, "mx.corp.example"}, {5, "aspmx.l.google.com"}}));
    // Every exchanger of the lowest preference must be Google's: a domain that also delivers elsewhere first is not
    // Google-hosted.
    EXPECT_FALSE(google_mail_exchangers(Records{{1, "aspmx.l.google.com"}, {1, "mx.corp.example"}}));
    // The mixed pair again in the other order, so the answer cannot depend on which record of the
    // lowest preference is seen first.
    EXPECT_FALSE(google_mail_exchangers(Records{{1, "mx.corp.example."}, {1, "ALT1.ASPMX.L.GOOGLE.COM"}}));
    EXPECT_TRUE(google_mail_exchangers(Records{{1, "aspmx.l.google.com"}, {1, "alt1.aspmx.l.google.com"}}));
    // No records must not pass as "all are Google's", which a plain check over an empty list would
    // yield.
    EXPECT_FALSE(google_mail_exchangers(Records{}));
    // A list of 65 records is refused even though each one is Google's; removing one leaves 64,
    // the largest accepted number.
    Records many(65, MxRecord{1, "aspmx.l.google.com"});
    EXPECT_FALSE(google_mail_exchangers(many));
    many.pop_back();
    EXPECT_TRUE(google_mail_exchangers(many));
}

TEST(AccountDiscovery, HostedMailTellsMicrosoft365FromGoogleAndOthers) {
    using Records = std::vector<MxRecord>;
    // The first two Microsoft rows cover a root dot, capitals and a record that is not first in
    // the list. The later rows leave out the bare protection domain, which has no host name in
    // front, and a name that merely contains the domain but ends differently.
    const std::vector<std::pair<Records, HostedMail>> cases{
        {{{0, "contoso-com.mail.protection.outlook.com."}}, HostedMail::Microsoft},
        {{{10, "backup.corp.example"}, {0, "Contoso-COM.MAIL.Protection.Outlook.com"}}, HostedMail::Microsoft},
        {{{1, "aspmx.l.google.com"}, {5, "contoso-com.mail.protection.outlook.com"}}, HostedMail::Google},
        // Only the lowest preference counts, and the name must be a host under the protection domain.
        {{{1, "mx.corp.example"}, {5, "contoso-com.mail.protection.outlook.com"}}, HostedMail::None},
        {{{1, "mail.protection.outlook.com"}}, HostedMail::None},
        {{{1, "contoso.mail.protection.outlook.com.evil.example"}}, HostedMail::None},
        {{}, HostedMail::None},
    };
    // The failure text names the last record's host; the empty row needs its own word because
    // back() requires at least one record.
    for (const auto& [records, hosted] : cases)
        EXPECT_EQ(hosted_mail_exchangers(records), hosted) << (records.empty() ? "none" : records.back().host);
    // This proposal is built from the address alone: it has no endpoints, and the kind has to
    // agree in the result and in its settings.
    const auto proposal = microsoft_probe_result("adele@contoso.example");
    EXPECT_EQ(proposal.kind, AccountKind::MicrosoftGraph);
    EXPECT_EQ(proposal.settings.kind, AccountKind::MicrosoftGraph);
    EXPECT_EQ(proposal.settings.email, "adele@contoso.example");
    EXPECT_TRUE(proposal.settings.endpoints.empty());
    EXPECT_EQ(proposal.needs, std::vector<std::string>{"oauth"});
}

}  // namespace account_discovery_test
}  // namespace quillpost::core::testing
