// The Google browser sign-in end to end, through the bridge's dispatcher: the fake browser plays the user, the fake
// Google answers, and the grants go to the real Secret Service (gnome-keyring on a private bus, started by this
// binary).

#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <boost/json/parse.hpp>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/fake_google.hpp"
#include "fakes/oauth_form.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/ipc/command_registry.hpp"
#include "quillpost/ipc/dispatcher.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::core {
namespace google_sign_in_test {

// The fake Google is built with this id, and the tests expect it back in the stored grant and in
// the account's identity row. It is also one of the three parts of a grant's keychain entry name,
// see entry_of().
const std::string kClientId = "480219773561-q1f2v9opl0a3kch7tsc6m9rb0o2ne4ud.apps.googleusercontent.com";
const std::string kSecret = "GOCSYD-Bz1u7Oa2Ff1Ud4Ps6Lc5Hr9Rv9Ed";
// The first field is the Google subject, which names the user's keychain entry and is what the
// identity row keeps; the second is the address. All users must differ in both, since the tests
// tell a wrong person by them.
const fakes::FakeGoogleUser kAna{"109876543210987654321", "ana.lima@gmail.com", true, ""};
const fakes::FakeGoogleUser kBo{"204060801002040608010", "bo.berg@gmail.com", true, ""};
const fakes::FakeGoogleUser kCy{"301030103010301030103", "cy.chen@gmail.com", true, ""};
// There is no "id" here, unlike in reconnect(), so the command adds an account. The blank name and
// the mixed-case colour are deliberate edge cases that must be accepted.
const std::string kNewAccount = R"({"displayName":"  ","colour":"#1A73e8","syncWindow":"All"})";

// Stands in for the account sync: it notes each wake with its refresh flag and starts nothing, so
// a test can tell whether a sign-in reached the point of waking the account. The mutex guards the
// list between a command that adds to it and the test that reads it.
class RecordingSync final : public AccountSync {
  public:
    std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId account, bool refresh) override {
        std::lock_guard lock(mutex);
        woken.emplace_back(account, refresh);
        return {};
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError> scheduled_provider(
        contracts::LocalId) override {
        // Success with a null provider means "no live provider", which is different from an error.
        return nullptr;
    }
    std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId) override { return {}; }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::pair<contracts::LocalId, bool>> wakes() {
        std::lock_guard lock(mutex);
        return woken;
    }
    std::mutex mutex;
    std::vector<std::pair<contracts::LocalId, bool>> woken;
};

// Joins a Core, the command dispatcher, a fake browser and a fake Google, so that a test sends
// JSON commands and then checks the answer, the keyring, the store and the recorded wakes. Time
// moves only by hand: fixture->timers drives the waits and fixture->clock the age of tokens.
// Members are destroyed in reverse order, so google outlives the browser whose callback uses it.
struct GoogleSignInFixture : ::testing::Test {
    fakes::FakeGoogle google{kClientId, kSecret};
    // The callback turns the scripted choice into the redirect the browser follows. It captures
    // this, so the browser must be idle before the fixture goes, which the destructor sees to.
    std::shared_ptr<fakes::FakeBrowser> browser = std::make_shared<fakes::FakeBrowser>(
        [this](const std::string& url, const std::string& choice) { return decide(url, choice); });
    std::shared_ptr<contracts::CredentialStore> vault = secret_service_vault();
    std::shared_ptr<RecordingSync> sync = std::make_shared<RecordingSync>();
    // Optional because it can be built only once the constructor has filled in the services; the
    // dispatcher waits in the same way for the command registry.
    std::optional<ipc::testing::CoreFixture> fixture;
    std::shared_ptr<ipc::ManagedState> states = std::make_shared<ipc::ManagedState>();
    std::optional<ipc::Dispatcher> dispatcher;
    // The user's language: English unless a test switches to German.
    std::atomic<bool> german{false};

    // With registered false the options carry no registration, which is the state
    // UnregisteredFixture tests.
    explicit GoogleSignInFixture(bool registered = true) {
        GoogleSignInOptions options;
        if (registered) options.registration = google.registration();
        // All four origins point to the fake, so each kind of request, from the authorization page
        // to Gmail, is directed there. Its certificate authority is added below so that TLS
        // connections to it verify.
        options.accounts_origin = options.oauth_origin = options.openid_origin = options.gmail_origin =
            google.origin();
        options.extra_ca_pem = google.ca_pem();
        CoreServices services;
        services.vault = vault;
        services.google = std::make_shared<GoogleAccounts>(options);
        services.url_launcher = browser;
        services.translate = [this](contracts::Text text) {
            return german ? fakes::in_german(text) : std::string(text);
        };
        // The timers here are turned by hand to reach the 300 s limit; the removal worker would wake on them.
        services.cleanup = idle_account_cleanup();
        // Ignores the storage and sign-in context it is offered and hands out the one recorder the
        // test also holds. The capture copies the shared pointer, so the recorder lives as long as
        // the factory does.
        services.make_sync = [sync = sync](const store::StorageWorker&, const SignInContext&) { return sync; };
        // This takes the services by move, so everything must be set in them before this line; the
        // Core used on the next line exists only after it.
        fixture.emplace(std::move(services));
        states->manage(std::make_shared<Core>(*fixture->core));
        ipc::CommandRegistry registry;
        EXPECT_TRUE(ipc::register_all_commands(registry));
        // The dispatcher works on the fixture's io executor, so a request makes progress only
        // while the fixture's runtime is being run, as finish() does.
        dispatcher.emplace(ipc::make_dispatcher(std::move(registry), states, fixture->runtime.io.get_executor()));
        // decide() has no branch for this name: whatever it does not recognise falls through to
        // its last line and signs in kAna.
        browser->set_default_choice("ana");
    }
    // The order matters: decide() may start raw_thread from the browser, so only after the browser
    // is idle is it certain whether there is a thread to join. A std::thread destroyed while still
    // joinable would end the whole test program.
    ~GoogleSignInFixture() override {
        browser->wait();
        if (raw_thread.joinable()) raw_thread.join();
    }

    // One request on its own connection to the listener; the status line of the answer ("" when none came).
    static std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A closed port gives an empty status, which a test can tell from a refusal by the
        // listener, as that has a status line.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            ::close(fd);
            return {};
        }
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Reads until the other end closes the connection or an error comes, because an answer may
        // arrive in several pieces. The exchange therefore ends only when the listener closes its
        // side.
        std::string answer;
        char buffer[1024];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        // Without a line break find() gives npos and substr() returns the whole answer, so an
        // empty answer stays empty.
        return answer.substr(0, answer.find("\r\n"));
    }
    // The head begun with `start`, padded with a header value to exactly `size` bytes, blank line included.
    static std::string padded(const std::string& start, std::size_t size) {
        // The 4 is the length of the closing two line breaks. With a start of 189 bytes and a size
        // of 8193, 8000 bytes of padding are added: 189 + 8000 + 4 = 8193. The start must be at
        // most size - 4 bytes long, as the subtraction is unsigned.
        return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    }
    void hostile_then_real(const std::string& location) {
        const auto authority_start = location.find("://") + 3;
        const auto path_start = location.find('/', authority_start);
        const auto authority = location.substr(authority_start, path_start - authority_start);
        const auto port = static_cast<std::uint16_t>(std::stoi(authority.substr(authority.find(':') + 1)));
        const auto target = location.substr(path_start);
        // The first five each spoil one thing: the path, the Host name, the HTTP version, extra
        // bytes after the head, and a head of 8193 bytes. Only the last is the true redirect. It
        // must stay last, because accepting it ends the wait and later requests would find no
        // listener.
        const std::vector<std::string> requests = {
            "GET /favicon.ico HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
            "GET " + target + " HTTP/1.1\r\nHost: localhost:" + authority.substr(authority.find(':') + 1) + "\r\n\r\n",
            "GET " + target + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n",
            "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
            padded("GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nX-Pad: ", 8193),
            "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
        };
        // Collected in a local list first, so the mutex is not held during the network exchanges.
        std::vector<std::string> statuses;
        for (const auto& request : requests) statuses.push_back(raw_exchange(port, request));
        std::lock_guard lock(raw_mutex);
        raw_statuses = std::move(statuses);
    }
    std::thread raw_thread;
    std::mutex raw_mutex;
    std::vector<std::string> raw_statuses;

    // Maps a scripted choice to the address the browser is sent to. An empty result means the
    // browser follows no redirect, so the sign-in goes on waiting until something else ends it.
    std::optional<std::string> decide(const std::string& url, const std::string& choice) {
        if (choice == "close") return std::nullopt;
        if (choice == "hostile") {
            // Others reach the listener first; the real redirect comes last, over a raw socket too.
            raw_thread = std::thread([this, location = google.authorize(url, kAna)] { hostile_then_real(location); });
            // The browser itself must not follow the redirect, as it would reach the listener
            // before the odd requests. The thread already holds the location, since the capture
            // was evaluated before it started.
            return std::nullopt;
        }
        // Authorizing with no user yields a redirect that reports the refusal, so the sign-in ends
        // at once instead of waiting for its time limit.
        if (choice == "refuse") return google.authorize(url, std::nullopt);
        if (choice == "bo") return google.authorize(url, kBo);
        if (choice == "cy") return google.authorize(url, kCy);
        return google.authorize(url, kAna);
    }

    // Sends the command and returns without waiting, which lets a test keep one sign-in open while
    // it makes other calls. The result goes to finish() when its answer is wanted.
    std::shared_ptr<ipc::testing::PendingCall> start(std::string name, std::string_view args) {
        auto pending = std::make_shared<ipc::testing::PendingCall>();
        ipc::dispatch_or_refuse(*dispatcher, ipc::testing::make_invoke(std::move(name), args, pending));
        return pending;
    }
    // Runs the runtime until an answer is there, for at most 30 seconds. If none comes the test is
    // marked failed and an empty answer returned, so the caller still gets a value to work with.
    ipc::Answer finish(const std::shared_ptr<ipc::testing::PendingCall>& pending) {
        EXPECT_TRUE(fixture->runtime.run_until([&] { return pending->count() > 0; }, std::chrono::seconds(30)));
        return pending->first().value_or(ipc::Answer{});
    }
    ipc::Answer call(std::string name, std::string_view args) { return finish(start(std::move(name), args)); }

    // Rebuilds the error from the code, message and retryable fields, so a test can compare all
    // three at once. Other fields, such as "text", are left out and must be read from the JSON
    // directly.
    static contracts::CoreError error_of(const ipc::Answer& answer) {
        EXPECT_FALSE(answer.resolved) << answer.json;
        auto value = boost::json::parse(answer.json);
        return {std::string(value.at("code").as_string()), contracts::UserText(std::string(value.at("message").as_string())),
                value.at("retryable").as_bool()};
    }
    // Gives an empty string when the command was refused, so a test can go on to check for that
    // without parsing an error as an account.
    static std::string account_id(const ipc::Answer& answer) {
        EXPECT_TRUE(answer.resolved) << answer.json;
        if (!answer.resolved) return {};
        return std::string(boost::json::parse(answer.json).at("id").as_string());
    }
    // The "id" turns the same command into a new sign-in for an existing account. It is pasted in
    // without escaping, so it must be an id as account_id() returned it.
    static std::string reconnect(const std::string& id) {
        return R"({"id":")" + id + R"(","displayName":"","colour":"#000000","syncWindow":"All"})";
    }

    // Computes the entry name from the store's profile key, the client id and the subject. The
    // address plays no part, so a renewed sign-in of the same person lands on the same entry.
    std::string entry_of(const fakes::FakeGoogleUser& user) {
        return google_keychain_entry_for(sync::store_profile_key(fixture->store()), kClientId, user.sub);
    }
    // Keeps two cases apart: a vault that cannot be read fails the test, while an entry that does
    // not exist is an ordinary empty result that tests use to prove a grant was not kept.
    std::optional<boost::json::value> stored_grant(const fakes::FakeGoogleUser& user) {
        auto stored = vault->load(entry_of(user));
        EXPECT_TRUE(stored);
        if (!stored || !*stored) return std::nullopt;
        return boost::json::parse(**stored);
    }
    std::optional<std::string> stored_refresh(const fakes::FakeGoogleUser& user) {
        auto grant = stored_grant(user);
        if (!grant) return std::nullopt;
        return std::string(grant->at("refresh_token").as_string());
    }
    // Reaches the account through the Core instead of a command, to use its token and state as a
    // provider would. The id must be one that parses; a lookup that finds nothing fails the test
    // and gives null.
    std::shared_ptr<GoogleAccount> account_object(const std::string& id) {
        auto object = google_account(fixture->core->google_accounts_handle(), fixture->core->store(),
                                     *contracts::parse_local_id(id));
        EXPECT_TRUE(object && *object);
        return object && *object ? **object : nullptr;
    }
    // A sleeping timer is the sign that the sign-in has begun its wait. The removal worker is idle
    // here, so it cannot be the sleeper. Turning the timers before this point would move time
    // before the 300 s limit was set.
    void wait_until_listening() {
        EXPECT_TRUE(fixture->runtime.run_until([&] { return fixture->timers.sleeping() > 0; }));
    }
    // The entries are in the keyring, outside the fixture's own data, so each test removes them at
    // its end. Results are ignored because most tests never stored a grant for every user.
    void cleanup_vault() {
        for (const auto* user : {&kAna, &kBo, &kCy}) (void)vault->remove(entry_of(*user));
    }
};

TEST_F(GoogleSignInFixture, ANewGmailAccountIsAddedWithItsGrantItsFirstTokenAndItsSync) {
    EXPECT_EQ(call("accounts.google_availability", "{}"), (ipc::Answer{true, R"({"available":true,"detail":null})"}));
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    ASSERT_FALSE(id.empty());
    // Lets the browser finish with the callback page before its answers are read.
    browser->wait();
    ASSERT_EQ(browser->answers().size(), 1u);
    EXPECT_EQ(browser->answers()[0].status, 200);
    EXPECT_EQ(browser->answers()[0].body, "Google sign-in response received. Return to Quillpost.");

    // The authorization request: PKCE S256, offline access, the standard scopes, no hint.
    auto query = fakes::parse_form(google.last_authorization_query());
    ASSERT_TRUE(query);
    EXPECT_EQ(query->at("code_challenge_method"), "S256");
    EXPECT_EQ(query->at("access_type"), "offline");
    EXPECT_EQ(query->at("prompt"), "consent select_account");
    // Only the start and the end are checked, because the port between them belongs to this run's
    // listener.
    EXPECT_TRUE(query->at("redirect_uri").starts_with("http://127.0.0.1:"));
    EXPECT_TRUE(query->at("redirect_uri").ends_with("/oauth/google/callback"));
    EXPECT_EQ(query->at("state").size(), 22u);
    // Full mail access must not be asked for at a plain sign-in; it comes only with the deletion
    // permission.
    EXPECT_FALSE(query->at("scope").contains("https://mail.google.com/"));
    EXPECT_TRUE(google.last_authorization_query().starts_with("response_type=code&client_id="));

    // The grant in the real keyring, under the name the removal computes.
    auto grant = stored_grant(kAna);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->at("version").as_int64(), 1);
    EXPECT_EQ(grant->at("issuer").as_string(), "https://accounts.google.com");
    EXPECT_EQ(grant->at("client_id").as_string(), kClientId);
    EXPECT_EQ(grant->at("subject").as_string(), kAna.sub);
    EXPECT_EQ(grant->at("email").as_string(), kAna.email);
    EXPECT_EQ(grant->at("refresh_token").as_string(), google.refresh_tokens_issued().back());
    EXPECT_EQ(grant->at("scopes").as_array().size(), 7u);

    // The account row and its Google identity; a name of only spaces gives way to the address.
    const auto account = *contracts::parse_local_id(id);
    auto identity = store::get_google_account_identity(fixture->store(), account);
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(**identity, (store::GoogleAccountIdentity{kAna.sub, kAna.email, kClientId}));
    auto listed = store::list_account_records(fixture->store());
    ASSERT_TRUE(listed);
    const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& a) { return a.id == account; });
    ASSERT_NE(found, listed->end());
    EXPECT_EQ(found->kind, contracts::AccountKind::Gmail);
    EXPECT_EQ(found->display_name, kAna.email);
    // Exactly one wake, with the refresh flag false for a new account; a reconnect sends true.
    EXPECT_EQ(sync->wakes(), (std::vector<std::pair<contracts::LocalId, bool>>{{account, false}}));

    // The first use takes the token of the sign-in from the cache: no refresh.
    auto object = account_object(id);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->access_token(), google.access_tokens_issued().back());
    EXPECT_EQ(google.refreshes(), 0u);
    // The Gmail provider's state lives beside it.
    EXPECT_EQ(object->put_if_absent("checkpoints:inbox", contracts::JsonValue(std::string("h1"))), true);
    // The second write reports false and changes nothing, so the read below must still give "h1".
    EXPECT_EQ(object->put_if_absent("checkpoints:inbox", contracts::JsonValue(std::string("h2"))), false);
    auto kept = object->get("checkpoints:inbox");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, contracts::JsonValue(std::string("h1")));
    EXPECT_EQ(object->put(std::string(8193, 'k'), contracts::JsonValue(1.0)),
              std::unexpected(contracts::ProviderError(
                  contracts::ProviderError::Protocol{"Could not save Google synchronization state"})));
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, ReconnectingReplacesTheGrantAndAnotherPersonIsRefused) {
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    const auto first = stored_refresh(kAna);
    EXPECT_EQ(account_id(call("accounts.google_sign_in", reconnect(id))), id);
    const auto second = stored_refresh(kAna);
    ASSERT_TRUE(second);
    // Both grants went to the same keychain entry, so a different token shows that the entry was
    // replaced.
    EXPECT_NE(second, first);
    EXPECT_EQ(sync->wakes().back(), std::make_pair(*contracts::parse_local_id(id), true));
    // The reconnect named the stored address as hint.
    EXPECT_TRUE(google.last_authorization_query().contains("login_hint=ana.lima%40gmail.com"));
    // The "&" proves that "consent" is the whole value: a new account asks for "consent
    // select_account", but a reconnect already knows whom it wants.
    EXPECT_TRUE(google.last_authorization_query().contains("prompt=consent&"));

    browser->script("bo");
    EXPECT_EQ(error_of(call("accounts.google_sign_in", reconnect(id))),
              (contracts::CoreError{"IdentityMismatch",
                                    "Google signed in to a different account. The existing sign-in was retained.",
                                    false}));
    // Neither side was touched: the old grant is the one from before the refusal, and the other
    // person's was not kept.
    EXPECT_EQ(stored_refresh(kAna), second);
    EXPECT_EQ(stored_refresh(kBo), std::nullopt);

    // A second new sign-in of Ana is refused by the store; her grant stays usable.
    EXPECT_FALSE(call("accounts.google_sign_in", kNewAccount).resolved);
    EXPECT_TRUE(account_object(id)->access_token());
    cleanup_vault();
}

// With no identity row the subject cannot be compared, so the address decides, and the error is
// "Protocol" instead of "IdentityMismatch". What happens to the wrong person's new grant depends
// on whether another account in this store uses it.
TEST_F(GoogleSignInFixture, AWrongPersonOnAnAccountWithoutIdentityLosesOnlyAGrantNoAccountHolds) {
    const auto ana = account_id(call("accounts.google_sign_in", kNewAccount));
    browser->script("bo");
    const auto bo = account_id(call("accounts.google_sign_in", kNewAccount));
    const auto bo_refresh = stored_refresh(kBo);
    // Ana's account lost its identity row (as after an older build): a reconnect has no expected identity.
    ASSERT_TRUE(store::delete_google_account_identity(fixture->store(), *contracts::parse_local_id(ana)));
    const contracts::CoreError wrong{
        "Protocol", "Google signed in to a different account. Choose the existing account's email address.", false};

    browser->script("cy");
    EXPECT_EQ(error_of(call("accounts.google_sign_in", reconnect(ana))), wrong);
    EXPECT_EQ(stored_refresh(kCy), std::nullopt) << "nobody here holds Cy: the grant goes again";

    browser->script("bo");
    EXPECT_EQ(error_of(call("accounts.google_sign_in", reconnect(ana))), wrong);
    ASSERT_TRUE(stored_refresh(kBo)) << "Bo's account keeps its sign-in";
    // The token did change: the refused sign-in had replaced the entry with a newer grant.
    // Removing it would have signed out the account that shares the entry.
    EXPECT_NE(stored_refresh(kBo), bo_refresh);
    auto token = account_object(bo)->access_token();
    EXPECT_TRUE(token) << "Bo's account still signs in";
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, OneSignInAtATimeAndTheWindowEndsAfterThreeHundredSeconds) {
    browser->script("close");
    auto waiting = start("accounts.google_sign_in", kNewAccount);
    wait_until_listening();
    EXPECT_EQ(error_of(call("accounts.google_sign_in", kNewAccount)),
              (contracts::CoreError{"Protocol", "Google sign-in is already open. Complete it in your browser.", false}));
    // Stops one second short of the limit, so 299 + 1 checks the boundary itself and not just that
    // the wait ends at some time.
    fixture->timers.advance(std::chrono::seconds(299));
    // Lets any work set off by the timers run first; otherwise a count of zero would prove
    // nothing.
    fixture->runtime.settle();
    EXPECT_EQ(waiting->count(), 0u);
    fixture->timers.advance(std::chrono::seconds(1));
    EXPECT_EQ(error_of(finish(waiting)),
              (contracts::CoreError{"Timeout", "Google sign-in expired. Start sign-in again.", false}));
    // The gate is free again; a refusal in the browser changes nothing.
    browser->script("refuse");
    EXPECT_EQ(error_of(call("accounts.google_sign_in", kNewAccount)),
              (contracts::CoreError{"Cancelled", "Google sign-in was not authorized. No account was changed.", false}));
    EXPECT_EQ(stored_refresh(kAna), std::nullopt);
    EXPECT_TRUE(sync->wakes().empty());
    // Arguments the bridge refuses open no browser.
    const auto opened = browser->opened().size();
    EXPECT_FALSE(call("accounts.google_sign_in", R"({"displayName":"A","colour":"#000000"})").resolved);
    EXPECT_EQ(error_of(call("accounts.google_sign_in", R"({"displayName":"A","colour":"#00000","syncWindow":"All"})")),
              (contracts::CoreError{"Protocol", "Invalid Google account preferences", false}));
    EXPECT_EQ(error_of(call("accounts.google_sign_in",
                            R"({"displayName":"A","colour":"#000000","syncWindow":"All","loginHint":"ana@gmail"})")),
              (contracts::CoreError{"InvalidInput", "Enter a valid Google email address.", false}));
    // Of the three calls, the missing syncWindow and the bad login hint open nothing, while the
    // five-digit colour is found only after the browser opened: 0 + 1 + 0 = 1.
    EXPECT_EQ(browser->opened().size(), opened + 1) << "only the preferences check comes after the browser";
    cleanup_vault();
}

// The desktop's URL handler cannot show the page: the sign-in ends at once with its own text, keeps nothing, and
// the next sign-in may start.
TEST_F(GoogleSignInFixture, ALauncherThatFailsEndsTheSignInWithItsTextAndFreesTheGate) {
    browser->fail_launches(true);
    const auto failed = call("accounts.google_sign_in", kNewAccount);
    EXPECT_EQ(error_of(failed),
              (contracts::CoreError{"Protocol", "Could not open Google sign-in in your browser", false}));
    // error_of() drops this field, so the text's key is read from the answer itself.
    EXPECT_EQ(boost::json::parse(failed.json).at("text").as_string(), "core.GoogleBrowserFailed");
    // The attempt was handed to the browser once, but no redirect was followed.
    EXPECT_EQ(browser->opened().size(), 1u);
    EXPECT_TRUE(browser->followed().empty());
    EXPECT_EQ(stored_refresh(kAna), std::nullopt);
    EXPECT_TRUE(sync->wakes().empty());
    browser->fail_launches(false);
    EXPECT_FALSE(account_id(call("accounts.google_sign_in", kNewAccount)).empty());
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, TheWindowCancelsAWaitingSignInByItsAttemptAndNothingIsWritten) {
    const std::string attempt = R"("attemptId":"sign-in-cancel-1")";
    // The same attempt fragment goes into the sign-in and its cancel, so the two names cannot
    // drift apart.
    const std::string args = R"({"displayName":"A","colour":"#000000","syncWindow":"All",)" + attempt + "}";
    // A deletion permission waits in the browser as a sign-in does, and its cancel names its own attempt.
    browser->script("close");
    auto waiting = start("accounts.google_sign_in", args);
    wait_until_listening();
    // The answer is true even though no sign-in bears this name, so it does not show whether
    // anything was cancelled. The count below does.
    EXPECT_EQ(call("accounts.cancel_setup", R"({"attemptId":"sign-in-cancel-2"})"), (ipc::Answer{true, "true"}));
    fixture->runtime.settle();
    EXPECT_EQ(waiting->count(), 0u) << "another attempt's cancel leaves this one waiting";
    EXPECT_EQ(call("accounts.cancel_setup", "{" + attempt + "}"), (ipc::Answer{true, "true"}));
    EXPECT_EQ(error_of(finish(waiting)),
              (contracts::CoreError{"Cancelled", "Account setup cancelled. No account was saved.", false}));
    EXPECT_TRUE(sync->wakes().empty());
    EXPECT_EQ(stored_refresh(kAna), std::nullopt);
    // The gate is free at once, and the cancelled name is not taken again.
    EXPECT_EQ(error_of(call("accounts.google_sign_in", args)),
              (contracts::CoreError{"Cancelled", "Account setup cancelled. No account was saved.", false}));
    const auto added = account_id(call("accounts.google_sign_in", kNewAccount));
    // A single wake in total: neither the cancelled sign-in nor its repeat added one.
    EXPECT_EQ(sync->wakes(), (std::vector<std::pair<contracts::LocalId, bool>>{{*contracts::parse_local_id(added), false}}));
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, RefreshesRotateAndARevokedGrantWaitsForANewSignIn) {
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    auto object = account_object(id);
    google.set_rotation(true);
    // An hour makes the cached access token too old, so the next use has to refresh. This is the
    // clock, not the timers that drive the sign-in window.
    fixture->clock.advance(std::chrono::hours(1));
    auto token = object->access_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(google.refreshes(), 1u);
    // With rotation on, each refresh also brings a new refresh token. It must be saved, or the
    // next refresh would use the old one.
    EXPECT_EQ(stored_refresh(kAna), google.refresh_tokens_issued().back());

    google.revoke(kAna.sub);
    fixture->clock.advance(std::chrono::hours(1));
    const contracts::ProviderError sign_in = contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired};
    EXPECT_EQ(object->access_token(), std::unexpected(sign_in));
    // The count is taken after the first failure, so an equal count later shows that the second
    // call failed without asking Google again.
    const auto requests = google.token_requests();
    EXPECT_EQ(object->access_token(), std::unexpected(sign_in));
    EXPECT_EQ(google.token_requests(), requests);

    // A new sign-in makes the grant usable again, from the cache.
    google.set_rotation(false);
    EXPECT_EQ(account_id(call("accounts.google_sign_in", reconnect(id))), id);
    // The object was obtained before the new sign-in and still sees its token, so a holder need
    // not fetch the account again.
    EXPECT_EQ(object->access_token(), google.access_tokens_issued().back());
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, PermanentDeletionWaitsForTheFullMailPermission) {
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    const auto account = *contracts::parse_local_id(id);
    auto& deletion = fixture->core->google_deletion();
    const contracts::CoreError needed{
        "GoogleDeletionPermissionRequired",
        "Google requires additional permission to permanently delete mail. Allow access in Google, then confirm "
        "deletion again.",
        false};
    // Asked of the Core directly, as no command is involved in checking the permission.
    EXPECT_EQ(deletion.google_deletion_access(fixture->store(), account), std::unexpected(needed));

    EXPECT_EQ(call("accounts.google_authorize_deletion", R"({"id":")" + id + R"("})"), (ipc::Answer{true, "null"}));
    // The raw query is searched, so the scope appears in its percent-encoded form.
    EXPECT_TRUE(google.last_authorization_query().contains("https%3A%2F%2Fmail.google.com%2F"));
    EXPECT_TRUE(deletion.google_deletion_access(fixture->store(), account));
    EXPECT_TRUE(account_object(id)->ensure_deletion_access());
    // A reconnect keeps asking for it once it was granted.
    EXPECT_EQ(account_id(call("accounts.google_sign_in", reconnect(id))), id);
    EXPECT_TRUE(google.last_authorization_query().contains("https%3A%2F%2Fmail.google.com%2F"));

    // Another person in the browser is refused and the grant stays.
    browser->script("bo");
    EXPECT_EQ(error_of(call("accounts.google_authorize_deletion", R"({"id":")" + id + R"("})")).code,
              "IdentityMismatch");
    EXPECT_TRUE(deletion.google_deletion_access(fixture->store(), account));
    // An IMAP account is no Google account, and says so even while a Google sign-in waits in the browser.
    contracts::AccountSettings imap_settings;
    imap_settings.kind = contracts::AccountKind::Imap;
    imap_settings.email = imap_settings.display_name = "ana@example.org";
    imap_settings.colour = "#0078d4";
    // Written straight to the store, since only the account's kind matters here and no sign-in is
    // needed.
    auto imap = store::create_account(fixture->store(), imap_settings, std::nullopt);
    ASSERT_TRUE(imap);
    browser->script("close");
    auto waiting = start("accounts.google_sign_in", kNewAccount);
    wait_until_listening();
    // Shows the order of the checks: the account's kind comes before the gate. With the same
    // sign-in waiting, the Google account below is told that one is already open.
    EXPECT_EQ(error_of(call("accounts.google_authorize_deletion", R"({"id":")" + imap->id.to_string() + R"("})")),
              (contracts::CoreError{"Protocol", "Choose a Google account", false}));
    EXPECT_EQ(error_of(call("accounts.google_authorize_deletion", R"({"id":")" + id + R"("})")),
              (contracts::CoreError{"Protocol", "Google sign-in is already open. Complete it in your browser.", false}));
    // Ends the waiting sign-in by its time limit, so that none is left open when the test
    // finishes.
    fixture->timers.advance(std::chrono::seconds(300));
    EXPECT_EQ(error_of(finish(waiting)).code, "Timeout");
    cleanup_vault();
}

TEST_F(GoogleSignInFixture, RequestsOtherThanTheRedirectAreRefusedAndTheWaitGoesOn) {
    browser->script("hostile");
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    EXPECT_FALSE(id.empty());
    // The sign-in can end before the thread has stored its list. After the join the list is
    // complete and can be read without the mutex.
    raw_thread.join();
    const std::string refused = "HTTP/1.1 400 Bad Request";
    EXPECT_EQ(raw_statuses, (std::vector<std::string>{refused, refused, refused, refused, refused, "HTTP/1.1 200 OK"}));
    cleanup_vault();
}

// TEST_F builds its fixture without arguments, so this type exists to pass false for the
// registration.
struct UnregisteredFixture : GoogleSignInFixture {
    UnregisteredFixture() : GoogleSignInFixture(false) {}
};

TEST_F(UnregisteredFixture, WithoutARegistrationGoogleIsNotOffered) {
    EXPECT_EQ(call("accounts.google_availability", "{}"),
              (ipc::Answer{true, R"({"available":false,"detail":"Google sign-in is not configured in this build.",)"
                                 R"("detail_text":"core.GoogleNotConfiguredDetail"})"}));
    const contracts::CoreError unsupported{"Unsupported",
                                           "Not supported: Google sign-in is not configured in this build", false};
    EXPECT_EQ(error_of(call("accounts.google_sign_in", kNewAccount)), unsupported);
    // The refusal comes before any page is opened, so the user never sees a sign-in that could not
    // succeed.
    EXPECT_TRUE(browser->opened().empty());
}

// A launcher that returns only once the browser it started has its answer (xdg-open waits for a browser it had to
// start): the callback is answered at once, in the user's language, while the browser keeps its connection open,
// and the callback's port is closed as soon as the sign-in has ended.
TEST_F(GoogleSignInFixture, TheCallbackIsAnsweredInTheUsersLanguageWhileTheLauncherStillRunsAndItsPortClosesAfter) {
    german = true;
    // The launcher now returns only after the callback was answered. A sign-in that waited for the
    // launcher before serving the callback would never get that far.
    browser->follow_before_returning(true);
    const auto id = account_id(call("accounts.google_sign_in", kNewAccount));
    EXPECT_FALSE(id.empty());
    ASSERT_EQ(browser->answers().size(), 1u);
    EXPECT_EQ(browser->answers()[0].status, 200);
    EXPECT_EQ(browser->answers()[0].body, "Antwort der Google-Anmeldung erhalten. Kehren Sie zu Quillpost zurück.");
    ASSERT_EQ(browser->followed().size(), 1u);
    // Takes the port from the redirect that was followed and tries to connect again, which must
    // now fail.
    EXPECT_FALSE(fakes::accepts_connections(fakes::port_of(browser->followed()[0])));
    cleanup_vault();
}

}  // namespace google_sign_in_test
}  // namespace quillpost::core
