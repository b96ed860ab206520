// The set-up attempt registry, the presets that need no server, and the parts of account set-up that end before
// any account is stored: a missing settings record, another sign-in route, and a cancel while the server stalls.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/account_setup.hpp"
#include "accounts/setup_attempts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_setup_test {

using namespace std::chrono_literals;

// Registering and cancelling must both give this exact text when the registry is full, so a change
// of wording in the registry has to be made here as well.
constexpr std::string_view kTooMany = "Too many account setup attempts. Try again shortly.";

// Even the shortest result, "attempt-0", has 9 characters, which clears the minimum of 8 that
// IdentifierSyntax pins down, so a refusal in the capacity test cannot come from the syntax check.
std::string attempt(int n) {
    return "attempt-" + std::to_string(n);
}

TEST(SetupAttempts, IdentifierSyntax) {
    contracts::ManualClock clock;
    auto registry = std::make_shared<SetupAttemptRegistry>(&clock);
    // The first four rows sit on both sides of the length limits: 7 fails and 8 passes, 80 passes
    // and 81 fails. The dot, the space and the two-byte letter come in strings of 9 bytes, so
    // their length is in range and the refusal must come from the character itself.
    const std::vector<std::pair<std::string, bool>> cases{{std::string(7, 'a'), false}, {std::string(8, 'a'), true},
                                                          {std::string(80, 'Z'), true}, {std::string(81, 'a'), false},
                                                          {"abc.defgh", false},         {"abc defgh", false},
                                                          {"AZaz09-_", true},           {"", false},
                                                          {"abcdefg\xc3\xa9", false}};
    for (const auto& [id, valid] : cases) {
        auto registered = registry->register_setup_attempt(id);
        EXPECT_EQ(registered.has_value(), valid) << id;
        if (!valid) {
            EXPECT_EQ(registered.error().message, "Invalid account setup attempt") << id;
        }
        // Cancelling checks the syntax too. The added "x" gives an identifier other than the one
        // just registered, so the answer does not depend on the entry that registering may have
        // made.
        auto cancelled = registry->cancel_setup_attempt(id + "x");
        // The row of 7 letters is left out because the "x" makes it 8 long and therefore valid.
        // The other bad rows stay bad: 81 letters become 82, and the empty string becomes a single
        // character.
        if (!valid && id.size() != 7) {
            EXPECT_FALSE(cancelled.has_value()) << id;
        }
    }
}

// A finished set-up keeps its identifier from being used again for 300 seconds, as a cancelled one does, and then
// gives its place back: kept for the whole run, finished attempts would fill the 256 places, and a window left
// open for long would refuse every further set-up and sign-in.
TEST(SetupAttempts, AnIdentifierServesOneSetUpUntilItsEntryIsPurged) {
    contracts::ManualClock clock;
    auto registry = std::make_shared<SetupAttemptRegistry>(&clock);
    {
        auto guard = registry->register_setup_attempt("first-one");
        ASSERT_TRUE(guard);
        // The first guard is still alive here, so this refusal covers a set-up in progress; the
        // one at 299 seconds covers a finished set-up.
        auto again = registry->register_setup_attempt("first-one");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "Account setup attempt already used");
    }
    // Leaving the block destroyed the guard, and that alone moved the entry to Ended. The entry
    // itself stays, which is what keeps the identifier taken.
    EXPECT_EQ(registry->state_of("first-one"), SetupAttemptState::Ended);
    // The clock has not been advanced until now, so the release counts as second 0: at 299 the
    // identifier is still refused and at 300 it is free. The refused registration and the refused
    // cancel in between must not start the wait again, or the last check would fail.
    clock.advance(299s);
    EXPECT_EQ(registry->register_setup_attempt("first-one").error().message, "Account setup attempt already used");
    // A finished set-up cannot be cancelled.
    EXPECT_EQ(registry->cancel_setup_attempt("first-one"), false);
    clock.advance(1s);
    EXPECT_TRUE(registry->register_setup_attempt("first-one"));
}

TEST(SetupAttempts, ACancelThatOvertakesItsSetUpRefusesItUntilPurged) {
    contracts::ManualClock clock;
    auto registry = std::make_shared<SetupAttemptRegistry>(&clock);
    // No entry exists yet, but the cancel still returns true and leaves a cancelled entry behind.
    // The registration that arrives later finds it and is refused with "Cancelled", not with the
    // message for a used identifier.
    EXPECT_EQ(registry->cancel_setup_attempt("early-cancel"), true);
    auto refused = registry->register_setup_attempt("early-cancel");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "Cancelled");
    EXPECT_EQ(refused.error().message, "Account setup cancelled. No account was saved.");
    EXPECT_FALSE(refused.error().retryable);
    clock.advance(300s);
    EXPECT_TRUE(registry->register_setup_attempt("early-cancel"));
}

TEST(SetupAttempts, CancelBeforeTheClaimWinsAndAfterItLoses) {
    contracts::ManualClock clock;
    auto registry = std::make_shared<SetupAttemptRegistry>(&clock);
    Runtime runtime;
    {
        auto guard = registry->register_setup_attempt("cancel-me");
        ASSERT_TRUE(guard);
        bool woke = false;
        // The coroutine stands in for a set-up waiting on its guard. It refers to guard and woke
        // in this block, so it has to finish before the block ends; the later wait for woke sees
        // to that.
        runtime.spawn([&]() -> rt::Awaitable<void> {
            co_await guard->cancelled();
            woke = true;
        });
        // The condition is never true, so the runtime runs for the whole 20 ms and the coroutine
        // gets its chance to reach the wait. Without this step, woke would be false merely because
        // nothing had run.
        runtime.run_until([] { return false; }, 20ms);
        EXPECT_FALSE(woke);
        EXPECT_EQ(registry->cancel_setup_attempt("cancel-me"), true);
        // A repeated cancel gives the same answer as the first, so a caller may send it twice
        // without harm.
        EXPECT_EQ(registry->cancel_setup_attempt("cancel-me"), true);
        EXPECT_TRUE(runtime.run_until([&] { return woke; }));
        // The claim is the point of decision between saving and cancelling. After a cancel it must
        // fail even though the guard is still held, or the set-up could go on to store an account
        // the user has given up.
        auto claimed = registry->claim_setup_attempt(*guard);
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().code, "Cancelled");
    }
    // Released, a cancelled entry stays cancelled.
    EXPECT_EQ(registry->state_of("cancel-me"), SetupAttemptState::Cancelled);

    auto guard = registry->register_setup_attempt("claim-first");
    ASSERT_TRUE(guard);
    ASSERT_TRUE(registry->claim_setup_attempt(*guard));
    // Once claimed, the entry is Committing and the cancel comes too late. That is reported as the
    // value false, not as an error, and the state does not change.
    EXPECT_EQ(registry->cancel_setup_attempt("claim-first"), false);
    EXPECT_EQ(registry->state_of("claim-first"), SetupAttemptState::Committing);
}

TEST(SetupAttempts, TheRegistryHoldsAtMost256Entries) {
    contracts::ManualClock clock;
    auto registry = std::make_shared<SetupAttemptRegistry>(&clock);
    // The guards are kept here so that all 256 entries belong to set-ups still running; a guard
    // dropped inside the loop would end its entry at once.
    std::vector<SetupAttemptGuard> live;
    for (int i = 0; i < 256; ++i) {
        auto guard = registry->register_setup_attempt(attempt(i));
        ASSERT_TRUE(guard) << i;
        live.push_back(std::move(*guard));
    }
    EXPECT_EQ(registry->register_setup_attempt("one-too-many").error().message, kTooMany);
    // Cancelling an unknown identifier needs a place as well, since it would leave a cancelled
    // entry. Cancelling attempt-3, which already has one, works although the registry is full.
    EXPECT_EQ(registry->cancel_setup_attempt("one-too-many").error().message, kTooMany);
    EXPECT_EQ(registry->cancel_setup_attempt(attempt(3)), true);
    // Finished set-ups (wrong passwords among them) leave the registry once purged, so set-up stays possible.
    live.clear();
    // The entries ended by the clear and the cancelled attempt-3 were all left at the same clock
    // time, so 300 seconds is enough for them to be purged.
    clock.advance(300s);
    EXPECT_TRUE(registry->register_setup_attempt("after-the-purge"));
}

TEST(SetUpPresets, ICloudMailSettings) {
    // The input has a space and a UTF-8 no-break space in front and a space behind, and all three
    // must be trimmed. The literal is split because a hex escape takes in every hex digit after
    // it: joined up, the "a" of "ann" would become part of the escape.
    auto preset = icloud_account_settings(
        " \xc2\xa0"
        "ann@icloud.com ");
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->kind, contracts::AccountKind::Imap);
    EXPECT_EQ(preset->settings.email, "ann@icloud.com");
    EXPECT_EQ(preset->settings.display_name, "ann@icloud.com");
    EXPECT_EQ(preset->suggested_username, "ann@icloud.com");
    EXPECT_EQ(preset->settings.colour, "#0078D4");
    EXPECT_EQ(preset->needs, std::vector<std::string>{"app_password"});
    EXPECT_EQ(preset->settings.endpoints.at("imap_url"), "imaps://imap.mail.me.com:993");
    EXPECT_EQ(preset->settings.endpoints.at("smtp_url"), "smtp+starttls://smtp.mail.me.com:587");
    // A custom domain is accepted when the user has chosen iCloud, while is_icloud_address says
    // false for the same address further down. The first checks the form of an address, the second
    // recognises the domain.
    EXPECT_TRUE(icloud_account_settings("ann@custom.example"));

    // 321 less the 11 characters of "@icloud.com" leaves 310 letters, so the whole address has 321
    // characters and is refused for length alone.
    const std::string long_local(321 - std::string("@icloud.com").size(), 'a');
    for (const std::string& bad :
         std::vector<std::string>{"an n@icloud.com", "@icloud.com", "ann@icloud", "ann@-icloud.com", "ann@icloud..com",
                                  "ann@ic_loud.com", "ann\x01@icloud.com", long_local + "@icloud.com"}) {
        auto refused = icloud_account_settings(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "Enter a valid iCloud Mail email address") << bad;
    }
    // Recognition ignores case and outer blanks and covers icloud.com, me.com and mac.com. The
    // domain must match as a whole: mail.icloud.com is not accepted, nor is a bare domain without
    // "@".
    EXPECT_TRUE(is_icloud_address("Ann@ICLOUD.COM"));
    EXPECT_TRUE(is_icloud_address(" ann@me.com"));
    EXPECT_TRUE(is_icloud_address("ann@Mac.com"));
    EXPECT_FALSE(is_icloud_address("ann@mail.icloud.com"));
    EXPECT_FALSE(is_icloud_address("ann@custom.example"));
    EXPECT_FALSE(is_icloud_address("icloud.com"));
}

TEST(SetUpPresets, PasswordRouteAndSharedSignIn) {
    contracts::ProbeResult workspace;
    workspace.needs = {"app_password"};
    // The list of needs lacks "password", and "app_password" alone does not open the password
    // route. With both present, the probe result comes back unchanged.
    auto refused = require_password_route(workspace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "Unsupported");
    EXPECT_EQ(refused.error().message,
              "Not supported: This Workspace server requires OAuth sign-in. The migrator only supports a password or an "
              "app password here.");
    workspace.needs = {"password", "app_password"};
    EXPECT_EQ(require_password_route(workspace), workspace);

    // This makes a view, not a copy, so the string passed in must outlive the call that reads the
    // bytes.
    const auto bytes = [](const std::string& text) { return std::as_bytes(std::span(text.data(), text.size())); };
    // The closing brace is left off so that spaces can be put before it. JSON ignores them there,
    // which lets the size grow while the content stays valid.
    const std::string head = R"({"version":1,"username":"ann","password":"pw")";
    // The padding is 65536 less the head and less one for the brace, which makes the total exactly
    // 65536 bytes, the largest size accepted. One more space gives 65537 and the message about
    // size.
    std::string exact = head + std::string(65536 - head.size() - 1, ' ') + "}";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_TRUE(validate_shared_sign_in(bytes(exact)));
    std::string over = head + std::string(65537 - head.size() - 1, ' ') + "}";
    EXPECT_EQ(validate_shared_sign_in(bytes(over)).error().message, "Shared sign-in is too large; sign in again");
    for (std::string bad :
         {R"({"version":2,"username":"ann","password":"pw"})", R"({"version":1,"username":"","password":"pw"})",
          R"({"version":1,"username":"ann","password":""})", "not json"}) {
        auto unread = validate_shared_sign_in(bytes(bad));
        ASSERT_FALSE(unread) << bad;
        EXPECT_EQ(unread.error().message, "Shared sign-in could not be read; sign in again") << bad;
    }
}

// A TCP listener that accepts connections and never says a word, like a server that stalls during TLS.
class SilentServer {
  public:
    // The address starts zeroed, so the port is 0 and the kernel picks a free one; parallel test
    // runs do not collide. There is no call to accept: the kernel completes connections into the
    // listen queue, and a client then waits for a TLS answer that never comes.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            std::abort();
        // getsockname reads this as the size of the buffer and writes back the size used, so it
        // must be set before the call. Only after it does the address hold the port that was
        // chosen.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Both endpoints use the one loopback port. Tests that expect a refusal without a server simply
// pass port 1.
contracts::AccountSettings imap_settings(std::uint16_t imap_port, std::string email = "pat@example.test") {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = email;
    settings.display_name = "Pat";
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowAll{};
    settings.endpoints = {{"imap_url", "imaps://127.0.0.1:" + std::to_string(imap_port)},
                          {"smtp_url", "smtps://127.0.0.1:" + std::to_string(imap_port)}};
    return settings;
}

// Local accounts are left out, so one in the store would not upset the expected count of zero.
std::int64_t server_accounts(store::Store& store) {
    return read_number(store, "SELECT count(*) FROM accounts WHERE kind<>'local'");
}

TEST(AccountSetup, FailuresBeforeSavingStoreNothing) {
    CoreFixture fixture;
    auto& core = fixture.started();
    const contracts::Credentials password = contracts::CredentialsPassword{"pat", "secret"};

    auto missing = fixture.await(setup_account(core, {std::nullopt, password, "no-settings-1"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Provide account settings");
    // The attempt was registered before the check, so its identifier is spent.
    auto reused = fixture.await(setup_account(core, {imap_settings(1), password, "no-settings-1"}));
    EXPECT_EQ(reused.error().message, "Account setup attempt already used");

    // The kind's number goes into the identifier because a refused attempt still uses it up; with
    // a shared one, the second round would fail for the wrong reason.
    for (auto kind :
         {contracts::AccountKind::Gmail, contracts::AccountKind::MicrosoftGraph, contracts::AccountKind::Local}) {
        auto settings = imap_settings(1);
        settings.kind = kind;
        auto refused = fixture.await(
            setup_account(core, {settings, password, "other-route-" + std::to_string(static_cast<int>(kind))}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "Unsupported");
        EXPECT_EQ(refused.error().message, "Not supported: Use the supported account sign-in route");
    }

    // An invalid profile selection is refused before registration: the identifier stays usable.
    contracts::AccountProfileSelection bad_profiles;
    bad_profiles.profile_ids = {LocalId{999}};
    auto invalid =
        fixture.await(setup_account(core, {imap_settings(1), password, "profile-check", std::nullopt, bad_profiles}));
    ASSERT_FALSE(invalid);
    // No entry at all is different from an Ended one: the identifier was never taken, so the user
    // can correct the profiles and send the same request again.
    EXPECT_EQ(core.setup_attempts().state_of("profile-check"), std::nullopt);
    EXPECT_EQ(server_accounts(fixture.store()), 0);
}

TEST(AccountSetup, ACancelWhileTheServerStallsEndsAtOnceWithNothingSaved) {
    CoreFixture fixture;
    auto& core = fixture.started();
    SilentServer server;
    // The outer optional tells whether the set-up has finished, the inner expected how it ended.
    std::optional<std::expected<contracts::Account, CoreError>> outcome;
    fixture.runtime.spawn([&]() -> rt::Awaitable<void> {
        AccountSetupRequest request{imap_settings(server.port()), contracts::CredentialsPassword{"pat", "secret"},
                                    "stalling-set-up"};
        auto setting_up = setup_account(core, std::move(request));
        auto result = co_await std::move(setting_up);
        outcome.emplace(std::move(result));
    });
    // This always runs the full 200 ms, giving the set-up time to reach the silent server. The
    // check after it proves that the cancel meets a set-up still in progress.
    fixture.runtime.run_until([] { return false; }, 200ms);
    ASSERT_FALSE(outcome.has_value());
    const auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(cancel_account_setup(core, "stalling-set-up"), true);
    // The 5 seconds merely keep a hung set-up from blocking the run. The real demand is the next
    // check: under one second from the cancel, so the wait on the network must be interrupted, not
    // left to time out.
    ASSERT_TRUE(fixture.runtime.run_until([&] { return outcome.has_value(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().code, "Cancelled");
    EXPECT_EQ(outcome->error().message, "Account setup cancelled. No account was saved.");
    EXPECT_EQ(server_accounts(fixture.store()), 0);
    // The set-up is over, but its entry stays Cancelled, so a late second cancel still gets true.
    // A set-up that had ended without a cancel would give false.
    EXPECT_EQ(cancel_account_setup(core, "stalling-set-up"), true);
}

}  // namespace account_setup_test
}  // namespace quillpost::core::testing
