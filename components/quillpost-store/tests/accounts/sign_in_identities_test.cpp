// Google and Microsoft sign-ins: who may create an account, and who may reconnect to one.

#include "quillpost/store/accounts/sign_in_identities.hpp"

#include "account_fixture.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace sign_in_identities_test {

using contracts::AccountKind;
using contracts::AccountProfileSelection;
using contracts::LocalId;

class SignInIdentitiesTest : public AccountFixture {
  protected:
    // Stands in for the real profile step: it only notes the account it was called for and
    // succeeds, so a test can see whether and for which id it ran.
    AccountProfileSteps steps() {
        return AccountProfileSteps{[this](sqlite3&, LocalId account, const AccountProfileSelection&)
                                       -> std::expected<void, StoreError> {
            selections_.push_back(account);
            return {};
        }};
    }
    // Without an existing account this is a first sign-in; with one it is a reconnect to that
    // account. The kind is fixed to Gmail.
    std::expected<contracts::Account, StoreError> google(std::string email, std::string_view subject,
                                                         std::optional<LocalId> existing = std::nullopt,
                                                         std::optional<AccountProfileSelection> selection = {},
                                                         std::string_view client = "client") {
        return add_google_account(store(), steps(), settings(std::move(email), AccountKind::Gmail), subject, client,
                                  existing, selection);
    }
    // value() throws when the read itself fails, so an empty result means that the account has no
    // Google identity.
    std::optional<GoogleAccountIdentity> identity(LocalId account) {
        return get_google_account_identity(store(), account).value();
    }

    std::vector<LocalId> selections_;
};

TEST_F(SignInIdentitiesTest, GoogleFirstSignInAndReconnect) {
    auto added = google("Person@Example.org", "subject-1", std::nullopt, AccountProfileSelection{});
    ASSERT_TRUE(added) << to_string(added.error());
    const LocalId account = added->id;
    // The profile step ran exactly once, with the id of the account just created.
    EXPECT_EQ(selections_, std::vector<LocalId>{account});
    EXPECT_EQ(value("SELECT count(*) FROM configuration_accounts WHERE account_id=" + account.to_string()), 1);
    EXPECT_EQ(identity(account), (GoogleAccountIdentity{"subject-1", "Person@Example.org", "client"}));

    // The same address in other ASCII case is the same Google account.
    EXPECT_EQ(google("person@example.ORG", "subject-2").error().text(), texts::kGoogleAccountAlreadyAdded);

    // The same user reconnects, with a new client id; the stored identity follows.
    auto again = google("person@example.org", "subject-1", account, std::nullopt, "");
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ(again->id, account);
    EXPECT_EQ(identity(account), (GoogleAccountIdentity{"subject-1", "person@example.org", ""}));
    // The reconnect updated the existing row, and the refused sign-in before it left none behind.
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE kind='gmail'"), 1);
}

TEST_F(SignInIdentitiesTest, GoogleReconnectRefusals) {
    const LocalId account = google("person@example.org", "subject-1").value().id;
    struct Case {
        std::string email;
        std::string subject;
        std::optional<LocalId> existing;
        std::optional<AccountProfileSelection> selection;
        std::string_view refusal;
    };
    // Each case departs from a valid reconnect in one respect, so the refusal can be put down to
    // it. An account id that does not exist gets the same text as a changed subject or address,
    // and a profile selection is refused even when the identity matches.
    const Case cases[] = {
        // Another Google user now holding the address may not take over the mailbox.
        {"person@example.org", "subject-2", account, std::nullopt, texts::kGoogleAccountChanged},
        {"other@example.org", "subject-1", account, std::nullopt, texts::kGoogleAccountChanged},
        {"person@example.org", "subject-1", LocalId(98765), std::nullopt, texts::kGoogleAccountChanged},
        {"person@example.org", "subject-1", account, AccountProfileSelection{}, texts::kProfileSelectionOnlyWhenAdding},
        {"person@example.org", std::string(257, 's'), account, std::nullopt, texts::kInvalidGoogleIdentity},
        {"person@example.org", "", account, std::nullopt, texts::kInvalidGoogleIdentity},
    };
    for (const auto& c : cases) {
        auto refused = google(c.email, c.subject, c.existing, c.selection);
        // Stops here on an unexpected success, since error() may only be read from a failed
        // result.
        ASSERT_FALSE(refused) << c.subject;
        EXPECT_EQ(refused.error().text(), c.refusal) << c.email << " " << c.subject;
    }
    // None of the refused attempts touched the stored identity, the client id included.
    EXPECT_EQ(identity(account), (GoogleAccountIdentity{"subject-1", "person@example.org", "client"}));
    // Called directly because google() always passes the Gmail kind; these settings keep the
    // fixture's default kind and are refused despite the short subject and client id.
    EXPECT_EQ(add_google_account(store(), steps(), settings("x@example.org"), "s", "c", std::nullopt, std::nullopt)
                  .error()
                  .text(),
              texts::kInvalidGoogleIdentity);
    // The client id has a length limit too: 1025 characters are refused on a first sign-in.
    EXPECT_EQ(google("x@example.org", "s", std::nullopt, std::nullopt, std::string(1025, 'c')).error().text(),
              texts::kInvalidGoogleIdentity);
}

TEST_F(SignInIdentitiesTest, MicrosoftIdentityMustMatchExactly) {
    const auto graph = settings("user@example.org", AccountKind::MicrosoftGraph);
    // The first sign-in stores the user and client ids with the account, together with the
    // credential reference passed along.
    auto added = save_microsoft_account_identity(store(), graph, "user-1", "client-1", "vault-ref", std::nullopt);
    ASSERT_TRUE(added) << to_string(added.error());
    EXPECT_EQ(get_microsoft_account_identity(store(), added->id).value(),
              (std::pair<std::string, std::string>{"user-1", "client-1"}));
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE credential_ref='vault-ref'"), 1);
    // Naming the existing account turns the call that would otherwise be a duplicate into a
    // reconnect, and it needs no new credential reference.
    EXPECT_TRUE(save_microsoft_account_identity(store(), graph, "user-1", "client-1", std::nullopt, added->id));

    // An account without a Microsoft identity, used below to show that a sign-in cannot attach one
    // to it.
    const LocalId bare = LocalId(add_account("imap"));
    struct Case {
        std::string user;
        std::string client;
        std::optional<LocalId> existing;
        std::string_view refusal;
    };
    // Here the client id is part of the match: "client-2" is refused for the same user, whereas a
    // Google reconnect may bring a new one. The first case repeats the stored pair without naming
    // the account, so it counts as adding it twice.
    const Case cases[] = {
        {"user-1", "client-1", std::nullopt, texts::kMicrosoftAccountAlreadyAdded},
        {"user-2", "client-1", added->id, texts::kMicrosoftIdentityChanged},
        {"user-1", "client-2", added->id, texts::kMicrosoftIdentityChanged},
        {"user-1", "client-1", bare, texts::kMicrosoftIdentityChanged},
        {"user-1", "", std::nullopt, texts::kInvalidMicrosoftIdentity},
        {std::string(129, 'u'), "client-1", std::nullopt, texts::kInvalidMicrosoftIdentity},
    };
    for (const auto& c : cases) {
        auto refused = save_microsoft_account_identity(store(), graph, c.user, c.client, std::nullopt, c.existing);
        ASSERT_FALSE(refused) << c.user << " " << c.client;
        EXPECT_EQ(refused.error().text(), c.refusal) << c.user << " " << c.client;
    }
    // The refused reconnect to this account did not leave an identity on it.
    EXPECT_FALSE(get_microsoft_account_identity(store(), bare).value());
    // Only the first sign-in created a graph account; the reconnect and the refusals added none.
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE kind='graph'"), 1);
}

}  // namespace sign_in_identities_test
}  // namespace quillpost::store::testing
