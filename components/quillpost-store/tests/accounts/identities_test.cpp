/*
 * Checks how signatures are saved on an account's identities and how verifying an account replaces
 * those identities. Rows are planted with SQL, including duplicates, then save_identity_signature
 * or record_account_capabilities runs and the result is read back. Both look up identities by
 * exact address, and both refuse the local account with NotFound.
 */
#include "quillpost/store/accounts/identities.hpp"

#include "account_fixture.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace identities_test {

using contracts::Identity;
using contracts::LocalId;

class IdentitiesTest : public AccountFixture {
  protected:
    // The base set-up must run first, because add_account() works on the fixture it prepares.
    void SetUp() override {
        AccountFixture::SetUp();
        account_ = add_account();
    }
    // A signature form that is left out is stored as NULL, which the tests keep apart from an
    // empty text.
    void add_identity(std::string_view email, std::optional<std::string_view> html = std::nullopt,
                      std::optional<std::string_view> plain = std::nullopt) {
        run("INSERT INTO identities(account_id,name,email,signature_html,signature_text) VALUES(?1,'N',?2,?3,?4)",
            {account_, email, html, plain});
    }
    std::int64_t account_ = 0;
};

TEST_F(IdentitiesTest, SignatureTextIsCheckedAndReplacesTheHtmlForm) {
    add_identity("me@example.org", "<b>old</b>");
    const std::string longest(16384, 's');
    // Tab and line feed are allowed, a carriage return is not. 16384 bytes pass and 16385 do not.
    // The bytes C2 85 are valid UTF-8 for a control character outside ASCII, and a lone FF is not
    // UTF-8 at all.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {{"Regards\n\tMe", true},  {"Regards\r\nMe", false},         {longest, true},
                 {longest + "s", false},  {"Bell \x07", false},            {"Next line \xC2\x85", false},
                 {"Grüße", true},         {std::string("\xFF", 1), false}};
    for (const auto& c : cases) {
        auto saved = save_identity_signature(store(), LocalId(account_), "me@example.org", c.text);
        EXPECT_EQ(saved.has_value(), c.accepted) << c.text.substr(0, 20);
        if (!saved) {
            EXPECT_EQ(saved.error().text(), texts::kSignatureOutOfRange);
            continue;
        }
        // The text is stored exactly as given. The HTML form goes with the first accepted text, so
        // it can't contradict the new one.
        EXPECT_EQ(saved->identities.at(0).signature_text, c.text);
        EXPECT_FALSE(saved->identities.at(0).signature_html);
    }
    // Addresses are compared with their case, so "ME@" does not find the identity stored as "me@".
    auto other = save_identity_signature(store(), LocalId(account_), "ME@example.org", "x");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), StoreErrorKind::NotFound);
}

// Two identities of one account that share an address: the update must not write both and then report failure.
TEST_F(IdentitiesTest, AmbiguousSignatureUpdateWritesNothing) {
    add_identity("shared@example.org", std::nullopt, "first");
    add_identity("shared@example.org", std::nullopt, "second");
    announced();
    auto saved = save_identity_signature(store(), LocalId(account_), "shared@example.org", "new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), StoreErrorKind::NotFound);
    // Two rows match, so the update must not stick on either of them, and without a write there is
    // nothing to announce.
    EXPECT_EQ(ids("SELECT count(*) FROM identities WHERE signature_text='new'"), std::vector<std::int64_t>{0});
    EXPECT_TRUE(announced().empty());

    const auto local = add_account("local");
    run("INSERT INTO identities(account_id,email) VALUES(?1,'me@local')", {local});
    auto refused = save_identity_signature(store(), LocalId(local), "me@local", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(IdentitiesTest, VerificationReplacesIdentitiesAndCarriesSignaturesByExactAddress) {
    // The three rows cover the possible outcomes: an exact match, a match in all but case, and an
    // address that the server no longer reports.
    add_identity("kept@example.org", "<p>stored html</p>", std::nullopt);
    add_identity("Case@example.org", "<p>case</p>", "case");
    add_identity("dropped@example.org", "<p>gone</p>", "gone");
    // Starts from an error, so the Connected status seen below must come from the verification.
    run("UPDATE accounts SET status='error',status_detail='down' WHERE id=?1", {account_});
    contracts::CapabilitySet capabilities;
    capabilities.mail = true;
    const std::vector<Identity> reported{
        {.name = "Kept", .email = "kept@example.org", .signature_text = "server text", .is_default = true},
        {.name = "Case", .email = "case@example.org"},
    };
    announced();
    ASSERT_TRUE(record_account_capabilities(store(), LocalId(account_), capabilities, reported));
    auto account = read_with(store(), [&](sqlite3& db) { return read_listed_account(db, LocalId(account_)); });
    ASSERT_TRUE(account);
    EXPECT_EQ(account->status, contracts::AccountStatus(contracts::AccountConnected{}));
    EXPECT_TRUE(account->capabilities.mail);
    ASSERT_EQ(account->identities.size(), 2u);
    // The stored row had only HTML and the server reported only text, so the result holds both:
    // the stored form fills what the report lacks.
    EXPECT_EQ(account->identities[0].signature_html, "<p>stored html</p>");
    EXPECT_EQ(account->identities[0].signature_text, "server text");
    // "Case@" and "case@" are different addresses here, so the stored signature isn't carried
    // over.
    EXPECT_FALSE(account->identities[1].signature_html);
    EXPECT_FALSE(account->identities[1].signature_text);
    EXPECT_EQ(announced().size(), 1u);

    // An empty report is taken at its word and removes every identity.
    ASSERT_TRUE(record_account_capabilities(store(), LocalId(account_), capabilities, {}));
    EXPECT_EQ(value("SELECT count(*) FROM identities"), 0);
}

// When two stored identities share the address, the newer row decides, whatever order SQLite reads them in.
TEST_F(IdentitiesTest, DuplicateStoredAddressesCarryTheNewestSignature) {
    add_identity("dup@example.org", "<p>older</p>", "older");
    add_identity("dup@example.org", "<p>newer</p>", std::nullopt);
    // Lets SQLite read the newer row first. Code that simply kept the last row it read would then
    // end up with the older signature.
    run("CREATE INDEX identities_newest_first ON identities(account_id, id DESC)");
    const std::vector<Identity> reported{{.name = "Dup", .email = "dup@example.org"}};
    ASSERT_TRUE(record_account_capabilities(store(), LocalId(account_), {}, reported));
    EXPECT_EQ(text(db(), "SELECT signature_html FROM identities"), "<p>newer</p>");
    // The newer row counts as a whole: its missing text stays missing and isn't filled with
    // "older".
    EXPECT_EQ(value("SELECT signature_text IS NULL FROM identities"), 1);
}

TEST_F(IdentitiesTest, VerificationOfTheLocalAccountChangesNothing) {
    const auto local = add_account("local");
    auto refused = record_account_capabilities(store(), LocalId(local), {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::NotFound);
    // A verification that went through would have set the status to connected, so "offline" shows
    // that the refusal came without a write.
    EXPECT_EQ(text(db(), "SELECT status FROM accounts WHERE kind='local'"), "offline");
}

}  // namespace identities_test
}  // namespace quillpost::store::testing
