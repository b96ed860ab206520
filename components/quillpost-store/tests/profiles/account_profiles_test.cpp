// Account profiles on a real store: the rules of a saved profile, the user's order and the active profile, the
// profile chosen while an account is added (one profile per creation request, however often it is retried), and
// the records the user's other devices receive.

#include "quillpost/store/profiles/account_profiles.hpp"

#include <algorithm>

#include "../accounts/account_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace account_profiles_test {

using contracts::AccountProfileInput;
using contracts::AccountProfileSelection;
using contracts::AccountProfileState;
using contracts::LocalId;
using contracts::NewAccountProfile;

// Runs the store's profile functions against a database and checks both what they return and the
// rows they leave behind. Profiles are made in three ways: by a save, by a selection applied for
// an account, or by plain SQL when a test only needs many rows. Rule tables turn each result into
// text, so an accepted case and a refusal are compared alike, while missing profiles and accounts
// are recognised by the kind of error. Ids and published records are read back through SQL, and
// each test builds on the rows its earlier lines wrote, so the order of its steps matters.
std::string refusal(const std::expected<AccountProfileState, StoreError>& result) {
    return result ? std::string("accepted") : std::string(result.error().text());
}
// Serves the calls that return no profile state: checking a selection and applying one.
std::string refusal(const std::expected<void, StoreError>& result) {
    return result ? std::string("accepted") : std::string(result.error().text());
}
// Compares the error's kind, not its text, and takes a result of any value type. A success gives
// false before error() is touched, which would be undefined on a result that holds a value.
bool not_found(const auto& result) {
    return !result && result.error().kind() == StoreErrorKind::NotFound;
}

// A text of `n` characters of four bytes each.
std::string wide_name(std::size_t n) {
    std::string name;
    // These four bytes are one code point in UTF-8, so 128 of them take 512 bytes, or 256 UTF-16
    // units. A name limit counted in either of those units would give other results than the tests
    // expect.
    for (std::size_t i = 0; i < n; ++i) name += "\xF0\x9F\x98\x80";
    return name;
}

class AccountProfilesTest : public AccountFixture {
  protected:
    // A failed creation is recorded and yields 0, so the test goes on with an id that names no
    // account; the first failure reported is the one to read.
    std::int64_t server_account(std::string email) {
        auto created = create_account(store(), settings(std::move(email)), std::nullopt);
        EXPECT_TRUE(created) << to_string(created.error());
        return created ? created->id.value() : 0;
    }
    // One call serves both creating and editing: without an id a new profile is made, with one
    // that profile is replaced. The default icon and colour are in the catalogue, so a case that
    // leaves them alone can only be refused for its name, accounts or id.
    std::expected<AccountProfileState, StoreError> save(std::string name, std::vector<std::int64_t> accounts = {},
                                                        std::optional<std::int64_t> id = std::nullopt,
                                                        std::string icon = "house", std::string colour = "#E1190E") {
        AccountProfileInput input;
        if (id) input.id = LocalId(*id);
        input.name = std::move(name);
        input.icon = std::move(icon);
        input.colour = std::move(colour);
        for (const auto a : accounts) input.account_ids.push_back(LocalId(a));
        return create_account_profile(store(), input);
    }
    // For new profiles only, since it passes no id. The returned state is in the user's order and
    // does not point out the new profile, so its id is read as the highest in the table.
    std::int64_t saved(std::string name, std::vector<std::int64_t> accounts = {}) {
        auto state = save(std::move(name), std::move(accounts));
        EXPECT_TRUE(state) << refusal(state);
        return value("SELECT max(id) FROM account_profiles");
    }
    // Gives the ids in the order the store lists them, not sorted, so a test can compare
    // positions. A failed listing throws from value() and ends the test.
    std::vector<std::int64_t> shown_order() {
        std::vector<std::int64_t> order;
        const auto state = list_account_profiles(store()).value();
        for (const auto& profile : state.profiles) order.push_back(profile.id.value());
        return order;
    }
    // A failed read is recorded with its SQL and gives an empty text, so the caller's own
    // comparison still runs.
    std::string text(std::string_view sql, std::initializer_list<SqlParam> params = {}) {
        auto read = query_value<std::string>(db(), sql, params);
        EXPECT_TRUE(read) << sql;
        return read.value_or("");
    }
    // The record other devices receive for a profile, as JSON text.
    std::string record_of(std::int64_t profile) {
        return text(
            "SELECT r.value_json FROM configuration_records r JOIN configuration_profiles p ON "
            "r.key='profile/'||p.uuid WHERE p.profile_id=?1",
            {profile});
    }
    // Records name accounts by this uuid and not by the local id, so expected JSON has to be built
    // from it.
    std::string uuid_of_account(std::int64_t account) {
        return text("SELECT uuid FROM configuration_accounts WHERE account_id=?1", {account});
    }
    // Applying a selection needs an open connection, so it runs inside a write transaction, and a
    // refusal comes back as the transaction's result. The list of changes is left unused.
    std::expected<void, StoreError> apply(std::int64_t account, AccountProfileSelection selection) {
        return write_transaction(store(), [&](sqlite3& conn, std::vector<StoreChange>&) {
            return apply_account_profile_selection(conn, LocalId(account), selection);
        });
    }
    // A selection may join existing profiles and create one at the same time; `ids` are the ones
    // to join. The icon and colour are valid, so refusals come from the request, the name or the
    // ids.
    static AccountProfileSelection with_new(std::string request, std::string name = "New",
                                            std::vector<std::int64_t> ids = {}) {
        AccountProfileSelection selection;
        for (const auto id : ids) selection.profile_ids.push_back(LocalId(id));
        selection.new_profile = NewAccountProfile{std::move(request), std::move(name), "star", "#0EE120"};
        return selection;
    }
    // Plain inserts skip the checks and the publishing of a save. All rows share the name 'p',
    // which the table accepts.
    void fill_profiles(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            run("INSERT INTO account_profiles(name,icon,colour) VALUES('p','house','#E1190E')");
        }
    }
};

TEST_F(AccountProfilesTest, SavedProfilesFollowTheNameCatalogueAndAccountRules) {
    const auto account = server_account("a@example.org");
    std::vector<std::int64_t> too_many(257, account);
    struct Case {
        std::string name;
        std::string icon;
        std::string colour;
        std::vector<std::int64_t> accounts;
        std::string_view expected;
    };
    // The names fail in four ways: only spaces, empty, one character over 128, and a tab inside.
    // Icon and colour must match the catalogue exactly, so a change of case is enough to be
    // refused. A repeated account and a list of 257 get the same text.
    const Case cases[] = {
        {"   ", "house", "#E1190E", {}, texts::kProfileNameOutOfRange},
        {"", "house", "#E1190E", {}, texts::kProfileNameOutOfRange},
        {wide_name(129), "house", "#E1190E", {}, texts::kProfileNameOutOfRange},
        {"Home\tWork", "house", "#E1190E", {}, texts::kProfileNameOutOfRange},
        {"Home", "House", "#E1190E", {}, texts::kProfileNotInCatalogue},
        {"Home", "house", "#e1190e", {}, texts::kProfileNotInCatalogue},
        {"Home", "house", "#E1190E", {account, account}, texts::kTooManyProfileAccounts},
        {"Home", "house", "#E1190E", too_many, texts::kTooManyProfileAccounts},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(save(c.name, c.accounts, std::nullopt, c.icon, c.colour)), c.expected) << c.name;
    }
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 0);

    // Typed, this name has 132 characters: 128 wide ones and two blanks at each end. It is
    // accepted because the ends are trimmed before the length is counted; a tab is refused only
    // when it remains inside.
    auto state = save("\t " + wide_name(128) + " \t", {account});
    ASSERT_TRUE(state) << refusal(state);
    ASSERT_EQ(state->profiles.size(), 1u);
    EXPECT_EQ(state->profiles[0].name, wide_name(128));
    EXPECT_EQ(state->profiles[0].account_ids, std::vector{LocalId(account)});
    EXPECT_EQ(state->icons.size(), 64u);
    EXPECT_EQ(state->colours.size(), 64u);
    EXPECT_TRUE(save("Empty"));  // a profile without accounts
}

TEST_F(AccountProfilesTest, SavingPublishesTheProfileAndRefusesUnknownOrDepartingAccounts) {
    const auto a = server_account("a@example.org");
    const auto b = server_account("b@example.org");
    (void)announced();
    // The accounts are given as b, a on purpose: the record lists them by uuid, so the order of
    // the call must not show in it.
    const auto profile = saved("Work", {b, a});
    EXPECT_EQ(announced().size(), 1u);
    // Which uuid sorts first is not known beforehand, so the expected list is sorted here as the
    // record's is.
    std::vector<std::string> members{uuid_of_account(a), uuid_of_account(b)};
    std::ranges::sort(members);
    EXPECT_EQ(record_of(profile), R"({"accounts":[")" + members[0] + R"(",")" + members[1] +
                                      R"("],"colour":"#E1190E","icon":"house","name":"Work"})");

    // An edit replaces name and members; the record follows in a new revision.
    const auto counter = value("SELECT counter FROM configuration_meta");
    ASSERT_TRUE(save("Work 2", {a}, profile));
    EXPECT_EQ(record_of(profile),
              R"({"accounts":[")" + uuid_of_account(a) + R"("],"colour":"#E1190E","icon":"house","name":"Work 2"})");
    // Name and members changed together, yet the counter moves by one: a save is one revision.
    EXPECT_EQ(value("SELECT counter FROM configuration_meta"), counter + 1);
    // Saving the same again writes no new revision.
    ASSERT_TRUE(save("Work 2", {a}, profile));
    EXPECT_EQ(value("SELECT counter FROM configuration_meta"), counter + 1);

    // An account on its way out is refused in the same way as one that never existed. The next
    // lines try an unknown account and then an unknown profile id.
    mark_for_removal(b);
    EXPECT_TRUE(not_found(save("Work 3", {b}, profile)));
    EXPECT_TRUE(not_found(save("Work 3", {999}, profile)));
    EXPECT_TRUE(not_found(save("Work 3", {a}, 999)));
    // The refused edits all carried the name "Work 3", so the old name shows that none of them was
    // written in part.
    EXPECT_EQ(text("SELECT name FROM account_profiles WHERE id=?1", {profile}), "Work 2");
    // The second of these saves changed nothing and wrote no revision, but it is still announced.
    EXPECT_TRUE(announced().size() == 2u);  // the two successful saves only
}

TEST_F(AccountProfilesTest, SixtyFourProfilesRefuseAnotherButStayEditable) {
    fill_profiles(64);
    EXPECT_EQ(refusal(save("One more")), texts::kProfileLimitReached);
    // An edit adds no row, so the limit of 64 does not apply to it.
    EXPECT_TRUE(save("Renamed", {}, value("SELECT min(id) FROM account_profiles")));
    EXPECT_TRUE(save("Same name", {}, value("SELECT max(id) FROM account_profiles")));
}

TEST_F(AccountProfilesTest, OrderActiveProfileAndDeletion) {
    const auto account = server_account("a@example.org");
    const auto p1 = saved("One", {account});
    const auto p2 = saved("Two");
    const auto p5 = saved("Five");
    // The order is stored as a JSON array of ids written as strings. This one leaves out p1, which
    // the list must still show, after the ordered ones.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_profile.order',?1)",
        {"[\"" + std::to_string(p5) + "\",\"" + std::to_string(p2) + "\"]"});
    EXPECT_EQ(shown_order(), (std::vector{p5, p2, p1}));

    // In turn: one profile missing, one unknown id added, p2 repeated in place of p5, and p2
    // repeated beside all the others. The third has the right length, so comparing counts alone
    // would let it through; only a full permutation is accepted.
    const std::vector<std::vector<std::int64_t>> wrong_orders{
        {p1, p2}, {p1, p2, p5, 99}, {p1, p2, p2}, {p1, p2, p2, p5}};
    for (const auto& wrong : wrong_orders) {
        std::vector<LocalId> ids;
        for (const auto id : wrong) ids.push_back(LocalId(id));
        EXPECT_EQ(refusal(reorder_account_profiles(store(), ids)), texts::kProfilesChangedReorder);
    }
    auto reordered = reorder_account_profiles(store(), {LocalId(p2), LocalId(p1), LocalId(p5)});
    ASSERT_TRUE(reordered) << refusal(reordered);
    EXPECT_EQ(shown_order(), (std::vector{p2, p1, p5}));

    EXPECT_TRUE(not_found(select_account_profile(store(), LocalId(99))));
    auto selected = select_account_profile(store(), LocalId(p1));
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->active_profile_id, LocalId(p1));

    // Deleting another profile keeps the active one; deleting the active one clears it.
    auto deleted = delete_account_profile(store(), LocalId(p5));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->active_profile_id, LocalId(p1));
    deleted = delete_account_profile(store(), LocalId(p1));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->active_profile_id, std::nullopt);
    // Clearing the active profile stores a JSON null and keeps the settings row.
    EXPECT_EQ(text("SELECT value_json FROM settings WHERE key='internal.account_profile.active'"), "null");
    // Only "One" had a member, so zero here means its membership row went with the profile.
    EXPECT_EQ(value("SELECT count(*) FROM account_profile_members"), 0);
    EXPECT_EQ(shown_order(), (std::vector{p2}));
    // Both deletions travel to the other devices as removal records.
    EXPECT_EQ(value("SELECT count(*) FROM configuration_records WHERE key LIKE 'profile_deleted/%' AND "
                    "value_json='true'"),
              2);
    // A deleted id stays gone: it can't be deleted again, and saving with it does not bring the
    // profile back.
    EXPECT_TRUE(not_found(delete_account_profile(store(), LocalId(p1))));
    EXPECT_TRUE(not_found(save("Back", {}, p1)));
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 1);

    // A stored active profile that no longer exists reads as none.
    run("UPDATE settings SET value_json='\"" + std::to_string(p5) + "\"' WHERE key='internal.account_profile.active'");
    EXPECT_EQ(list_account_profiles(store()).value().active_profile_id, std::nullopt);
}

TEST_F(AccountProfilesTest, AccountsBeingRemovedLeaveTheListedMembers) {
    const auto a = server_account("a@example.org");
    const auto b = server_account("b@example.org");
    const auto profile = saved("Both", {a, b});
    mark_for_removal(b);
    auto state = list_account_profiles(store());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->profiles[0].account_ids, std::vector{LocalId(a)});
    // The membership row of the departing account is still stored. It is left out when the list is
    // read, so two rows stand behind the one member shown.
    EXPECT_EQ(value("SELECT count(*) FROM account_profile_members WHERE profile_id=" + std::to_string(profile)), 2);
}

TEST_F(AccountProfilesTest, SelectionWhileAddingAnAccountIsChecked) {
    const auto account = server_account("a@example.org");
    const auto p = saved("Existing");
    std::vector<std::int64_t> many;
    // That is 65 ids, one more than the 64 profiles a store can hold. None of them exists, yet the
    // expected refusal is about the choice, so the count is judged before the ids are looked up.
    for (int i = 0; i < 65; ++i) many.push_back(1000 + i);
    struct Case {
        AccountProfileSelection selection;
        std::string_view expected;
    };
    auto ids = [](std::vector<std::int64_t> list) {
        AccountProfileSelection s;
        for (const auto id : list) s.profile_ids.push_back(LocalId(id));
        return s;
    };
    // An empty selection is fine: an account need not join a profile. A request id of 7 characters
    // is too short and one of 9 passes elsewhere in these tests; at the upper end 80 pass and 81
    // do not. Letters, digits and a hyphen are accepted, a dot or a space is not.
    const Case cases[] = {
        {ids({}), "accepted"},
        {ids({p, p}), texts::kChooseDifferentProfiles},
        {ids(many), texts::kChooseDifferentProfiles},
        {with_new("request-1", "  "), texts::kProfileNameOutOfRange},
        {with_new("request-1", "a\tb"), texts::kProfileNameOutOfRange},
        {with_new("request", "Name"), texts::kInvalidProfileRequest},
        {with_new(std::string(81, 'r'), "Name"), texts::kInvalidProfileRequest},
        {with_new("request.1", "Name"), texts::kInvalidProfileRequest},
        {with_new("request 1", "Name"), texts::kInvalidProfileRequest},
        {with_new(std::string(80, 'r'), "Name"), "accepted"},
    };
    for (const auto& c : cases) {
        // The check runs on a reading connection, so it can judge a selection before anything is
        // written.
        auto checked =
            read_with(store(), [&](sqlite3& conn) { return validate_account_profile_selection(conn, c.selection); });
        EXPECT_EQ(refusal(checked), c.expected);
    }
    AccountProfileSelection catalogue = with_new("request-1");
    catalogue.new_profile->icon = "Star";
    EXPECT_EQ(refusal(apply(account, catalogue)), texts::kProfileNotInCatalogue);
    // Profile 999 does not exist, and applying the selection reports it as not found.
    EXPECT_TRUE(not_found(apply(account, ids({999}))));
    // Only "Existing" is left, so the refused selections created nothing.
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 1);
}

TEST_F(AccountProfilesTest, ARetriedCreationRequestLandsInItsFirstProfile) {
    const auto account = server_account("a@example.org");
    const auto other = server_account("b@example.org");
    const auto existing = saved("Existing");
    ASSERT_TRUE(apply(account, with_new("request-1", "  Travel ", {existing})));
    ASSERT_TRUE(apply(account, with_new("request-1", "  Travel ", {existing})));
    // "Existing" and one "Travel": the second call found the profile of its request and made no
    // other.
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 2);
    const auto created = value("SELECT max(id) FROM account_profiles");
    EXPECT_EQ(text("SELECT name FROM account_profiles WHERE id=?1", {created}), "Travel");
    // One row in each of the two profiles. Joining again adds no row, otherwise there would be
    // four.
    EXPECT_EQ(value("SELECT count(*) FROM account_profile_members WHERE account_id=" + std::to_string(account)), 2);
    // The setup record keeps the name as typed.
    EXPECT_EQ(text("SELECT json_extract(value_json,'$.intent.name') FROM settings WHERE "
                   "key='internal.account_profile.setup.request-1'"),
              "  Travel ");
    // The new profile is published with its member.
    EXPECT_NE(record_of(created).find(uuid_of_account(account)), std::string::npos);

    // The same request with another name, or for another account, is refused.
    for (const auto& [target, selection] :
         {std::pair{account, with_new("request-1", "Travel")}, std::pair{other, with_new("request-1", "  Travel ")}}) {
        // The request is compared by the name as typed. "Travel" and "  Travel " would be saved
        // under the same name, but they count as different requests.
        EXPECT_EQ(refusal(apply(target, selection)), texts::kProfileRequestChanged);
    }
    // The request is still tied to the deleted profile, so a retry is refused and does not quietly
    // create a second one.
    ASSERT_TRUE(delete_account_profile(store(), LocalId(created)));
    EXPECT_TRUE(not_found(apply(account, with_new("request-1", "  Travel "))));
}

TEST_F(AccountProfilesTest, ProfileAndMembershipLimitsWhileAddingAnAccount) {
    const auto account = server_account("a@example.org");
    ASSERT_TRUE(apply(account, with_new("request-1")));
    // Together with the profile made by request-1 this gives exactly 64, so request-2 would be the
    // 65th.
    fill_profiles(63);
    EXPECT_EQ(refusal(apply(account, with_new("request-2"))), texts::kProfileLimitReached);
    // Joining an existing profile still works, and so does a retry of a request whose profile exists.
    const auto first = value("SELECT min(id) FROM account_profiles");
    // The retry also lists a profile to join, which the first call did not. That is accepted,
    // while a changed name or account is refused.
    EXPECT_TRUE(apply(account, with_new("request-1", "New", {first})));

    // A profile of 256 members takes no 257th account but accepts one of its members again.
    const auto full = value("SELECT max(id) FROM account_profiles");
    // The highest id belongs to one of the plainly inserted profiles, which starts without
    // members, so it ends with exactly 256 different accounts.
    for (int i = 0; i < 256; ++i) {
        run("INSERT INTO account_profile_members(profile_id,account_id) VALUES(?1,?2)", {full, add_account()});
    }
    const auto member =
        value("SELECT min(account_id) FROM account_profile_members WHERE profile_id=" + std::to_string(full));
    AccountProfileSelection join;
    join.profile_ids = {LocalId(full)};
    EXPECT_EQ(refusal(apply(account, join)), texts::kTooManyProfileAccounts);
    // The same selection passes here because this account is already a member and the count stays
    // at 256.
    EXPECT_TRUE(apply(member, join));
}

TEST_F(AccountProfilesTest, TheStoreSelectionStepServesTheAccountAddingOperations) {
    // The id is reserved before the account's record exists, and the new profile's member at the
    // end must be this same id.
    auto reserved = reserve_account_id(store());
    ASSERT_TRUE(reserved);
    // The profile steps are handed to the adding operation together with the selection, so one
    // call adds the account, creates "Mine" and makes the account its member.
    auto added = add_account_record(store(), account_profile_steps(), *reserved, settings("a@example.org"),
                                    std::nullopt, with_new("request-1", "Mine"));
    ASSERT_TRUE(added) << to_string(added.error());
    auto state = list_account_profiles(store()).value();
    ASSERT_EQ(state.profiles.size(), 1u);
    EXPECT_EQ(state.profiles[0].name, "Mine");
    EXPECT_EQ(state.profiles[0].account_ids, std::vector{*reserved});
}

}  // namespace account_profiles_test
}  // namespace quillpost::store::testing
