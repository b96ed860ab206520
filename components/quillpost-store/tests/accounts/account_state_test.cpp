// The smaller account records: connection status, sign-in provider state and the change announcements.
#include "account_fixture.hpp"
#include "change_announcements.hpp"
#include "quillpost/store/accounts/account_status.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/store/texts.hpp"
#include "remote_items.hpp"

namespace quillpost::store::testing {
namespace account_state_test {

using contracts::JsonValue;
using contracts::LocalId;

class AccountStateTest : public AccountFixture {};

TEST_F(AccountStateTest, StatusIsWrittenAndAnnouncedOnlyWhenItChanges) {
    const LocalId account(add_account());
    using namespace contracts;
    // The steps run in order on one account, so each is compared with the status the step before
    // it left. A repeat of the same error detail is silent, but going from "down" to "refused" is
    // announced: the detail counts as part of the status.
    const struct {
        AccountStatus status;
        bool announced;
    } steps[] = {{AccountConnected{}, true},       {AccountConnected{}, false}, {AccountError{"down"}, true},
                 {AccountError{"down"}, false},    {AccountError{"refused"}, true}, {AccountOffline{}, true}};
    // Empties the list of pending changes. Each later call gives just what came in since the call
    // before, which is why every step can expect exactly 1 or 0.
    announced();
    for (const auto& step : steps) {
        ASSERT_TRUE(set_account_status(store(), account, step.status));
        EXPECT_EQ(announced().size(), step.announced ? 1u : 0u);
    }
    // The dash stands for a NULL detail, so "offline-" shows that leaving the error state also
    // removed the earlier "refused" text.
    EXPECT_EQ(text(db(), "SELECT status||coalesce(status_detail,'-') FROM accounts"), "offline-");
    auto missing = set_account_status(store(), LocalId(99), AccountConnected{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(AccountStateTest, ProviderStateLimitsAndInsertOnlyRace) {
    const LocalId account(add_account());
    const std::string longest_key(kMaxProviderStateKeyBytes, 'k');
    // A JSON string's text is its content and two quotation marks.
    const JsonValue largest(std::string(kMaxProviderStateValueBytes - 2, 'v'));
    // Key and value both sit exactly on their limits, which are inclusive.
    auto saved = save_google_provider_state(store(), account, longest_key, largest, false);
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_TRUE(*saved);
    // Each pair breaks one limit by a single byte. The second value has
    // kMaxProviderStateValueBytes - 1 letters, and its two quotation marks bring it to the limit
    // plus 1.
    for (auto [key, value] :
         {std::pair{longest_key + "k", JsonValue(1)},
          std::pair{std::string("k"), JsonValue(std::string(kMaxProviderStateValueBytes - 1, 'v'))}}) {
        auto refused = save_google_provider_state(store(), account, key, value, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kGoogleStateTooLarge);
    }
    const JsonValue first(JsonValue::Array{JsonValue(1), JsonValue("two")});
    // The last argument asks for insert only. The first call writes and answers true; the second
    // finds the key taken, answers false and leaves the array in place. With false as the
    // argument, an existing value may be overwritten.
    EXPECT_EQ(save_google_provider_state(store(), account, "grant", first, true).value(), true);
    EXPECT_EQ(save_google_provider_state(store(), account, "grant", JsonValue(5), true).value(), false);
    EXPECT_EQ(read_google_provider_state(store(), account, "grant").value(), std::optional<JsonValue>(first));
    EXPECT_EQ(save_google_provider_state(store(), account, "grant", first, false).value(), true);
    // A key that was never saved is a successful read with an empty optional, not an error.
    EXPECT_EQ(read_google_provider_state(store(), account, "none").value(), std::optional<JsonValue>());
    // An unknown account surfaces here as a Sql error, unlike the NotFound that set_account_status
    // gives.
    auto orphan = save_google_provider_state(store(), LocalId(99), "k", JsonValue(1), false);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind(), StoreErrorKind::Sql);

    run("INSERT INTO google_accounts(account_id,subject,email,client_id) VALUES(?1,'sub','a@example.org','cid')",
        {account});
    // Deleting the account takes its provider state along, while the row in google_accounts stays
    // and can still be read by the old id.
    run("DELETE FROM accounts");
    EXPECT_EQ(value("SELECT count(*) FROM google_provider_state"), 0);
    auto identity = get_google_account_identity(store(), account);
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (GoogleAccountIdentity{"sub", "a@example.org", "cid"}));
}

TEST_F(AccountStateTest, AnnouncementsNameTheAccountAndTheJobsMessages) {
    announced();
    publish_account_change(store(), LocalId(4));
    records::TransferPlan plan;
    // Target account 9, source account 5 and job 77 all differ, so an announcement that picks the
    // wrong id can't pass by chance.
    plan.target.account_id = LocalId(9);
    for (int id : {31, 32, 33}) {
        contracts::TransferSource source;
        source.id = LocalId(id);
        source.remote.account_id = LocalId(5);
        plan.sources.push_back(source);
    }
    publish_folder_and_message_changes(store(), LocalId(77), plan);
    const auto changes = announced();
    // One change from the first call and two from the second, in the order they were published.
    // The job change carries the target's account, the message change the account of the sources.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], account_change(LocalId(4)));
    EXPECT_EQ(changes[0].ids, std::vector<LocalId>{LocalId(4)});
    EXPECT_EQ(changes[1].kind, ChangeKind::Jobs);
    EXPECT_EQ(changes[1].ids, std::vector<LocalId>{LocalId(77)});
    EXPECT_EQ(changes[1].account_id, LocalId(9));
    EXPECT_EQ(changes[2].kind, ChangeKind::Messages);
    EXPECT_EQ(changes[2].ids, (std::vector<LocalId>{LocalId(31), LocalId(32), LocalId(33)}));
    EXPECT_EQ(changes[2].account_id, LocalId(5));
}

TEST(SmallStoreOperations, ReferencesTextsAndCase) {
    const contracts::RemoteRef a{LocalId(1), "x", std::string("rev1")};
    // The revision is ignored; the account and the identifier must match, and the identifier is
    // case-sensitive.
    EXPECT_TRUE(same_remote_object(a, {LocalId(1), "x", std::nullopt}));
    EXPECT_FALSE(same_remote_object(a, {LocalId(2), "x", std::string("rev1")}));
    EXPECT_FALSE(same_remote_object(a, {LocalId(1), "X", std::string("rev1")}));
    // Only a JSON string has a text value: the number 5 isn't turned into "5", and null gives
    // nothing.
    EXPECT_EQ(json_text_value(JsonValue(5)), std::nullopt);
    EXPECT_EQ(json_text_value(JsonValue("5")), std::optional<std::string>("5"));
    EXPECT_EQ(json_text_value(JsonValue()), std::nullopt);
    EXPECT_FALSE(differs_ignoring_ascii_case("#AABBCC", "#aabbcc"));
    // Only A to Z are folded, so the two forms of the umlaut count as different although the ASCII
    // letter after them is equal.
    EXPECT_TRUE(differs_ignoring_ascii_case("Äa", "äa"));
    EXPECT_TRUE(differs_ignoring_ascii_case("abc", "abcd"));
    // The parser's own message does not reach the error text, which is fixed.
    EXPECT_EQ(canonical_task_parse_error(std::string("anything")).text(), texts::kInvalidCanonicalTask);
}

}  // namespace account_state_test
}  // namespace quillpost::store::testing
