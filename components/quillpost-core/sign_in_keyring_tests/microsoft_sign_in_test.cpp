// The Microsoft browser sign-in end to end, through the bridge's dispatcher: the fake browser plays the user, the
// fake identity platform and the Graph fake answer, and the grants go to the real Secret Service (gnome-keyring on
// a private bus, started by this binary).

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>

#include <boost/json/parse.hpp>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_identity_platform.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"
#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/dispatcher.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::core {
namespace microsoft_sign_in_test {

// The same id goes to the fake platform, the registration JSON, the expected grant and the hashed
// entry name, so all four have to come from this one constant to agree.
constexpr std::string_view kClient = "5b1f3e2a-9c4d-4e8f-a1b2-c3d4e5f60718";
const fakes::FakeMicrosoftUser kAna{"87d349ed-44d7-43e1-9a83-5f2406dee5bd", "ana@contoso.example"};
const fakes::FakeMicrosoftUser kBo{"0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", "bo@contoso.example"};

// The synchronisation registry as the sign-in sees it: it records what it was asked to wake.
class RecordingSync final : public AccountSync {
  public:
    // The flag is kept beside the account because tests tell a new account (false) from a
    // reconnect (true) by it. The lock pairs with the one in wakes(), so a wake arriving on
    // another thread cannot race a test that is reading.
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId account, bool refresh) override {
        std::lock_guard lock(mutex);
        woken.emplace_back(account, refresh);
        return {};
    }
    // A successful null pointer rather than an error: as far as the caller can tell, the lookup
    // worked and no provider is scheduled.
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId) override {
        return nullptr;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }
    // Returns a copy made under the lock, so the caller can compare it after the lock is released
    // while further wakes may still be added.
    std::vector<std::pair<contracts::LocalId, bool>> wakes() {
        std::lock_guard lock(mutex);
        return woken;
    }
    std::mutex mutex;
    std::vector<std::pair<contracts::LocalId, bool>> woken;
};

// SHA-256 as 64 lowercase hex digits, computed here so that the tests can work out the keyring
// entry name for themselves.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first, then the low four: the byte 0xa7 becomes "a7" and 0x05 becomes
        // "05", so every byte gives exactly two digits.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Builds a whole core around the fakes and drives it only through named commands with JSON
// arguments. Members are destroyed in reverse order, so the dispatcher and the core go before the
// browser, platform and Graph fakes they were wired to.
struct SignInFixture : ::testing::Test {
    // The Graph fake outlives the platform, whose answers hand it their tokens.
    graph::fakes::FakeGraph graph{kAna.id, kAna.mail};
    fakes::FakeIdentityPlatform platform{std::string(kClient)};
    // The callback captures this and reads the platform when a page is visited, so no visit may
    // still be running once the fixture's members start to go; the destructor waits for that.
    std::shared_ptr<fakes::FakeBrowser> browser = std::make_shared<fakes::FakeBrowser>(
        [this](const std::string& url, const std::string& choice) { return decide(url, choice); });
    std::shared_ptr<contracts::CredentialStore> vault = secret_service_vault();
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    // Empty until the constructor body has filled in the services, because the core is built from
    // them in one step.
    std::optional<ipc::testing::CoreFixture> fixture;
    std::shared_ptr<ipc::ManagedState> states = std::make_shared<ipc::ManagedState>();
    std::optional<ipc::Dispatcher> dispatcher;
    // The user's language: English unless a test switches to German.
    std::atomic<bool> german{false};

    // With registered false no client registration is set, and the core then reports Microsoft
    // sign-in as unavailable. Everything else is wired the same way.
    explicit SignInFixture(bool registered = true) {
        // Links the two fakes: each access token the platform reports is accepted by Graph as
        // belonging to the user who signed in. Without it Graph would not know the tokens the core
        // presents after the exchange.
        platform.on_access_token([this](const std::string& token, const fakes::FakeMicrosoftUser& user) {
            graph.accept_token_of(token, user.id, user.mail);
        });
        graph.add_folder("Inbox", std::nullopt, "inbox");
        MicrosoftSignInOptions options;
        if (registered) options.full_registration = "{\"client_id\":\"" + std::string(kClient) + "\"}";
        options.identity_origin = platform.origin();
        // Both fakes present certificates from their own authorities, so each authority has to be
        // handed over for the core's connections to verify.
        options.extra_ca_pem = platform.ca_pem();
        options.graph.base_url = graph.base_url();
        options.graph.extra_trust_anchors_pem = {graph.ca_pem()};
        CoreServices services;
        services.vault = vault;
        services.microsoft = std::make_shared<MicrosoftSignIn>(options);
        services.url_launcher = browser;
        // Reads the flag at each call, not once at construction, so a test can switch language
        // after the core is built.
        services.translate = [this](contracts::Text text) {
            return german ? fakes::in_german(text) : std::string(text);
        };
        // The timers here are turned by hand to reach the 300 s sign-in limit; the removal worker would wake on them.
        services.cleanup = idle_account_cleanup();
        // Ignores the storage and sign-in context and hands back the fixture's own recorder, which
        // is how tests see the wakes the core asks for.
        services.make_sync = [sync = sync](const store::StorageWorker&, const SignInContext&) { return sync; };
        // The services are moved away here, so every field must be set above this line.
        fixture.emplace(std::move(services));
        states->manage(std::make_shared<Core>(*fixture->core));
        ipc::CommandRegistry registry;
        EXPECT_TRUE(ipc::register_all_commands(registry));
        // Commands run on the fixture runtime's executor. The states must already hold the core,
        // since the commands reach it through them.
        dispatcher.emplace(ipc::make_dispatcher(std::move(registry), states, fixture->runtime.io.get_executor()));
        // Used for visits with no scripted choice, so a test that scripts nothing signs in as Ana.
        browser->set_default_choice("ana");
    }
    // Runs before any member is destroyed: a visit still in progress calls decide(), which needs
    // the platform alive.
    ~SignInFixture() override { browser->wait(); }

    // Turns a scripted choice into the address the browser goes to next. No value means the window
    // was closed and no callback is made; "refuse" asks the platform to answer without a user. Any
    // word other than these and "bo" signs in Ana.
    std::optional<std::string> decide(const std::string& url, const std::string& choice) {
        if (choice == "close") return std::nullopt;
        if (choice == "refuse") return platform.authorize(url, std::nullopt);
        return platform.authorize(url, choice == "bo" ? kBo : kAna);
    }

    // Sends a command and returns without waiting, so a test can act while the sign-in is still
    // open. The pending call is shared with the invocation, which fills in the answer later.
    std::shared_ptr<ipc::testing::PendingCall> start(std::string name, std::string_view args) {
        auto pending = std::make_shared<ipc::testing::PendingCall>();
        ipc::dispatch_or_refuse(*dispatcher, ipc::testing::make_invoke(std::move(name), args, pending));
        return pending;
    }
    // Runs the runtime until the call has an answer, for at most 30 seconds. A timeout is recorded
    // as a test failure and gives an empty answer instead of stopping the test.
    ipc::Answer finish(const std::shared_ptr<ipc::testing::PendingCall>& pending) {
        EXPECT_TRUE(fixture->runtime.run_until([&] { return pending->count() > 0; }, std::chrono::seconds(30)));
        return pending->first().value_or(ipc::Answer{});
    }
    ipc::Answer call(std::string name, std::string_view args) { return finish(start(std::move(name), args)); }

    // The error of a rejected answer.
    static contracts::CoreError error_of(const ipc::Answer& answer) {
        // The raw JSON is printed on failure, so an unexpected success shows what was returned.
        EXPECT_FALSE(answer.resolved) << answer.json;
        auto value = boost::json::parse(answer.json);
        return {std::string(value.at("code").as_string()), contracts::UserText(std::string(value.at("message").as_string())),
                value.at("retryable").as_bool()};
    }
    // Also checks that the call succeeded, which is why some tests call it and drop the id.
    static std::string account_id(const ipc::Answer& answer) {
        EXPECT_TRUE(answer.resolved) << answer.json;
        return std::string(boost::json::parse(answer.json).at("id").as_string());
    }

    // Rebuilds the entry name from its parts instead of asking the core: the store's profile key,
    // then the hash of "client:user". The same person in the same store therefore always maps to
    // the same entry, and another person to a different one.
    std::string entry_of(const fakes::FakeMicrosoftUser& user) {
        return "quillpost/profile-" + sync::store_profile_key(fixture->store()) + "/microsoft-" +
               sha256_hex(std::string(kClient) + ":" + user.id) + "/oauth-v1";
    }
    // No value means there is no entry for this user. A keyring that fails to answer is also
    // reported as a test failure, so it is not mistaken for a missing entry.
    std::optional<std::string> stored_refresh(const fakes::FakeMicrosoftUser& user) {
        auto stored = vault->load(entry_of(user));
        EXPECT_TRUE(stored);
        if (!stored || !*stored) return std::nullopt;
        return std::string(boost::json::parse(**stored).at("refresh").as_string());
    }
    // A sleeping timer shows that the sign-in has reached its wait for the callback. Turning the
    // clock earlier would pass before there was a time limit to reach.
    void wait_until_listening() {
        EXPECT_TRUE(fixture->runtime.run_until([&] { return fixture->timers.sleeping() > 0; }));
    }
};

TEST_F(SignInFixture, ANewAccountIsAddedWithItsGrantInTheKeyringAndItsSyncRequested) {
    EXPECT_EQ(call("accounts.microsoft_availability", "{}"),
              (ipc::Answer{true, R"({"available":true,"detail":null})"}));
    const auto added = call("accounts.microsoft_sign_in", "{}");
    const auto id = account_id(added);
    // The command can be answered before the fake browser has finished with its page, so wait
    // before reading what it recorded.
    browser->wait();
    ASSERT_EQ(browser->answers().size(), 1u);
    EXPECT_EQ(browser->answers()[0].status, 200);
    EXPECT_EQ(browser->answers()[0].body, "Microsoft sign-in response received. Return to Quillpost.");

    // The grant, under the name account removal computes, in the real keyring.
    auto stored = vault->load(entry_of(kAna));
    ASSERT_TRUE(stored && *stored);
    // Compared as one exact string, so a change in field order, version or spacing of the saved
    // grant fails here. The newest refresh token issued is the one that must be kept.
    EXPECT_EQ(**stored, "{\"version\":1,\"client\":\"" + std::string(kClient) + "\",\"user\":\"" + kAna.id +
                            "\",\"email\":\"ana@contoso.example\",\"refresh\":\"" +
                            platform.refresh_tokens_issued().back() + "\"}");
    // The identity row, the connection check's capabilities and identities, and the wake-up.
    const auto account = *contracts::parse_local_id(id);
    auto identity = store::get_microsoft_account_identity(fixture->store(), account);
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(**identity, std::make_pair(kAna.id, std::string(kClient)));
    auto listed = store::list_account_records(fixture->store());
    ASSERT_TRUE(listed);
    // Looked up by id because the list can hold other accounts, such as the local one.
    const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& a) { return a.id == account; });
    ASSERT_NE(found, listed->end());
    EXPECT_EQ(found->kind, contracts::AccountKind::MicrosoftGraph);
    EXPECT_EQ(found->credential_ref, entry_of(kAna));
    EXPECT_EQ(found->colour, "#0865b9");
    EXPECT_TRUE(found->capabilities.mail && found->capabilities.calendar && found->capabilities.oauth) << added.json;
    ASSERT_EQ(found->identities.size(), 1u);
    EXPECT_EQ(found->identities[0].email, "ana@contoso.example");
    EXPECT_TRUE(std::holds_alternative<contracts::AccountConnected>(found->status)) << added.json;
    // Exactly one wake, with false because the account is new and there is nothing to start over.
    EXPECT_EQ(sync->wakes(), (std::vector<std::pair<contracts::LocalId, bool>>{{account, false}}));

    // A second sign-in can start at once (the gate was given back); the user closes that window.
    browser->script("close");
    auto second = start("accounts.microsoft_sign_in", "{}");
    wait_until_listening();
    EXPECT_EQ(second->count(), 0u);
    // A third one while the second waits is refused at once.
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", "{}")),
              (contracts::CoreError{"Protocol", "Microsoft sign-in is already open", false}));
    // No callback within 300 seconds frees the gate.
    fixture->timers.advance(std::chrono::seconds(299));
    fixture->runtime.settle();
    EXPECT_EQ(second->count(), 0u);
    fixture->timers.advance(std::chrono::seconds(1));
    EXPECT_EQ(error_of(finish(second)),
              (contracts::CoreError{"Cancelled", "Microsoft sign-in timed out. Try again.", false}));
    browser->script("refuse");
    EXPECT_EQ(
        error_of(call("accounts.microsoft_sign_in", R"({"id":null,"loginHint":"ana@contoso.example"})")),
        (contracts::CoreError{"Cancelled", "Microsoft sign-in was not authorized. No account was changed.", false}));
    // The hint reaches the authorization address percent-encoded, with "@" as "%40". The null id
    // in the call above still means a new sign-in.
    EXPECT_NE(platform.last_authorization_query().find("login_hint=ana%40contoso.example"), std::string::npos);
}

// Test fixtures are created without arguments, so the unregistered variant needs a type of its
// own.
struct UnregisteredMicrosoftFixture : SignInFixture {
    UnregisteredMicrosoftFixture() : SignInFixture(false) {}
};

// Without a registration in this build the answer says why, with the text's id, and a sign-in opens no browser.
TEST_F(UnregisteredMicrosoftFixture, WithoutARegistrationMicrosoftIsNotOffered) {
    EXPECT_EQ(call("accounts.microsoft_availability", "{}"),
              (ipc::Answer{true, R"({"available":false,"detail":"Microsoft sign-in is not configured in this build.",)"
                                 R"("detail_text":"core.MicrosoftUnavailableDetail"})"}));
    const contracts::CoreError unsupported{"Unsupported", "Not supported: Microsoft desktop sign-in required", false};
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", "{}")), unsupported);
    // The refusal has to come before the launcher is used, not after a page was shown.
    EXPECT_TRUE(browser->opened().empty());
}

TEST_F(SignInFixture, TheWindowCancelsAWaitingSignInByItsAttemptAndTheGateIsFree) {
    browser->script("close");
    // The attempt id chosen by the caller is the only link between this call and the cancel
    // command below, so both must carry the same text.
    auto waiting = start("accounts.microsoft_sign_in", R"({"attemptId":"microsoft-cancel-1"})");
    wait_until_listening();
    // The cancel command succeeds with true by itself; the waiting sign-in gets its own answer
    // separately, as a Cancelled error.
    EXPECT_EQ(call("accounts.cancel_setup", R"({"attemptId":"microsoft-cancel-1"})"), (ipc::Answer{true, "true"}));
    EXPECT_EQ(error_of(finish(waiting)),
              (contracts::CoreError{"Cancelled", "Account setup cancelled. No account was saved.", false}));
    EXPECT_EQ(vault->load(entry_of(kAna)).value_or(std::nullopt), std::nullopt);
    EXPECT_TRUE(sync->wakes().empty());
    // The scripted "close" covered one visit only, so this one signs in as Ana. Its success shows
    // the gate is free, and the single wake below belongs to it alone.
    account_id(call("accounts.microsoft_sign_in", "{}"));
    EXPECT_EQ(sync->wakes().size(), 1u);
}

// The desktop's URL handler cannot show the page: the sign-in ends at once with its own text, keeps nothing, and
// the next sign-in may start.
TEST_F(SignInFixture, ALauncherThatFailsEndsTheSignInWithItsTextAndFreesTheGate) {
    browser->fail_launches(true);
    const auto failed = call("accounts.microsoft_sign_in", "{}");
    EXPECT_EQ(error_of(failed),
              (contracts::CoreError{"Protocol", "Could not open Microsoft sign-in in your browser", false}));
    EXPECT_EQ(boost::json::parse(failed.json).at("text").as_string(), "core.MicrosoftBrowserFailed");
    // A launch that fails still counts as opened, while followed stays empty because no page was
    // visited.
    EXPECT_EQ(browser->opened().size(), 1u);
    EXPECT_TRUE(browser->followed().empty());
    EXPECT_EQ(vault->load(entry_of(kAna)).value_or(std::nullopt), std::nullopt);
    EXPECT_TRUE(sync->wakes().empty());
    browser->fail_launches(false);
    EXPECT_FALSE(account_id(call("accounts.microsoft_sign_in", "{}")).empty());
}

TEST_F(SignInFixture, ReconnectingKeepsTheEntryAndRefusesAnotherPerson) {
    const auto id = account_id(call("accounts.microsoft_sign_in", "{}"));
    const auto first_refresh = stored_refresh(kAna);
    const auto args = "{\"id\":\"" + id + "\"}";
    // Passing the id makes this a reconnect: the answer must carry the same account id, not that
    // of a second account.
    EXPECT_EQ(account_id(call("accounts.microsoft_sign_in", args)), id);
    const auto second_refresh = stored_refresh(kAna);
    ASSERT_TRUE(second_refresh);
    // The entry name is unchanged but its content is not: the reconnect replaces the old refresh
    // token with the newest one issued.
    EXPECT_NE(second_refresh, first_refresh);
    EXPECT_EQ(second_refresh, platform.refresh_tokens_issued().back());
    const auto account = *contracts::parse_local_id(id);
    // Only the last wake is checked, since the first sign-in already left one with false.
    EXPECT_EQ(sync->wakes().back(), std::make_pair(account, true)) << "a reconnect starts the account over";

    browser->script("bo");
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", args)),
              (contracts::CoreError{"IdentityMismatch",
                                    "Choose the original Microsoft account. Your saved data is unchanged.", false}));
    // Bo's sign-in got as far as proving who he is, yet it must neither overwrite Ana's grant nor
    // leave an entry under his own name.
    EXPECT_EQ(stored_refresh(kAna), second_refresh);
    EXPECT_EQ(stored_refresh(kBo), std::nullopt);
    EXPECT_EQ(**store::get_microsoft_account_identity(fixture->store(), account),
              std::make_pair(kAna.id, std::string(kClient)));

    // A reconnect of an account without a Microsoft identity opens no browser.
    const auto opened = browser->opened().size();
    EXPECT_EQ(
        error_of(
            call("accounts.microsoft_sign_in", "{\"id\":\"" + fixture->core->local_account_id().to_string() + "\"}")),
        (contracts::CoreError{"AuthRequired", "Sign in to Microsoft again. Your saved data is preserved.", false}));
    EXPECT_EQ(browser->opened().size(), opened);
    // Neither does an id that is not a decimal string.
    EXPECT_FALSE(call("accounts.microsoft_sign_in", R"({"id":7})").resolved);
    EXPECT_EQ(browser->opened().size(), opened);
}

TEST_F(SignInFixture, ANewSignInOfAnAddedUserIsAConflictAndTheGrantIsRestored) {
    account_id(call("accounts.microsoft_sign_in", "{}"));
    // The token from the first sign-in. The second one obtains a grant for the same user, hence
    // the same entry name, so comparing with this value shows the account's working grant survives
    // the conflict.
    const auto saved = stored_refresh(kAna);
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", "{}")),
              (contracts::CoreError{"Conflict", "This Microsoft account is already added. Reconnect the saved account.",
                                    false}));
    EXPECT_EQ(stored_refresh(kAna), saved);
    auto listed = store::list_account_records(fixture->store());
    ASSERT_TRUE(listed);
    // Counts only Microsoft accounts, so other accounts in the list do not affect the result of
    // one.
    EXPECT_EQ(std::count_if(listed->begin(), listed->end(),
                            [](const auto& a) { return a.kind == contracts::AccountKind::MicrosoftGraph; }),
              1);
}

TEST_F(SignInFixture, TokenEndpointRefusalsEndTheSignInAndSaveNothing) {
    // A 400 from the token endpoint means signing in again and is not retryable, while the 503
    // below is a passing network error marked retryable.
    platform.fail_next(1, 400);
    EXPECT_EQ(
        error_of(call("accounts.microsoft_sign_in", "{}")),
        (contracts::CoreError{"AuthRequired", "Sign in to Microsoft again. Your saved data is preserved.", false}));
    platform.fail_next(1, 503);
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", "{}")),
              (contracts::CoreError{"Network", "Microsoft sign-in is temporarily unavailable", true}));
    // An otherwise good token answer without a refresh token is refused too, since there would be
    // no lasting grant to save.
    platform.omit_refresh_token(true);
    EXPECT_EQ(error_of(call("accounts.microsoft_sign_in", "{}")).code, "AuthRequired");
    // Checked once after all three refusals: none of them may have left an entry or a wake.
    EXPECT_EQ(stored_refresh(kAna), std::nullopt);
    EXPECT_TRUE(sync->wakes().empty());
}

// A launcher that returns only once the browser it started has its answer (xdg-open waits for a browser it had to
// start): the callback is answered at once, in the user's language, while the browser keeps its connection open,
// and the callback's port is closed as soon as the sign-in has ended.
TEST_F(SignInFixture, TheCallbackIsAnsweredInTheUsersLanguageWhileTheLauncherStillRunsAndItsPortClosesAfter) {
    german = true;
    // The launcher now returns only after the visit is over, so a core that waited for it before
    // serving the callback would never finish this sign-in.
    browser->follow_before_returning(true);
    const auto id = account_id(call("accounts.microsoft_sign_in", "{}"));
    EXPECT_FALSE(id.empty());
    ASSERT_EQ(browser->answers().size(), 1u);
    EXPECT_EQ(browser->answers()[0].status, 200);
    EXPECT_EQ(browser->answers()[0].body, "Antwort der Microsoft-Anmeldung erhalten. Kehren Sie zu Quillpost zurück.");
    ASSERT_EQ(browser->followed().size(), 1u);
    // The port is taken from the address the browser actually followed, and a new connection to it
    // must be refused once the sign-in has answered.
    EXPECT_FALSE(fakes::accepts_connections(fakes::port_of(browser->followed()[0])));
}

}  // namespace microsoft_sign_in_test
}  // namespace quillpost::core
