/*
 * Checks how account rows are read back: their order, their identities, the hiding of marked
 * accounts and the mapping of columns to typed values. Rows are arranged with raw SQL, so a test
 * can store values that the reader must refuse, and are then read through list_account_records. A
 * last test covers the conversion of Unix seconds by itself.
 */
#include "quillpost/store/accounts/account_list.hpp"

#include "account_fixture.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::testing {
namespace account_list_test {

using contracts::AccountKind;
using contracts::LocalId;

class AccountListTest : public AccountFixture {};

TEST_F(AccountListTest, ListsServerAccountsByOrderThenIdAndTheLocalAccountLast) {
    const auto local = add_account("local");
    const auto b = add_account("imap");
    const auto a = add_account("gmail");
    const auto c = add_account("ews");
    // The local account falls to ELSE and gets 0, the same as `a`, and it has the lowest id. By
    // order and id alone it would come first, so its last place must come from its kind. `b` and
    // `c` tie at 5 and are told apart by id.
    run("UPDATE accounts SET sort_order=CASE id WHEN ?1 THEN 0 WHEN ?2 THEN 5 WHEN ?3 THEN 5 ELSE 0 END",
        {a, b, c});
    auto accounts = list_account_records(store());
    ASSERT_TRUE(accounts) << to_string(accounts.error());
    std::vector<std::int64_t> order;
    for (const auto& account : *accounts) order.push_back(account.id.value());
    EXPECT_EQ(order, (std::vector<std::int64_t>{a, b, c, local}));
}

TEST_F(AccountListTest, IdentitiesComeDefaultFirstAndMarkedAccountsAreHidden) {
    const auto kept = add_account();
    const auto marked = add_account();
    const auto bare = add_account();
    run("INSERT INTO identities(account_id,name,email) VALUES(?1,'First','first@example.org')", {kept});
    // The default identity is inserted second and expected first, so insertion order cannot
    // satisfy the test. Its NULL name must read as an empty string.
    run("INSERT INTO identities(account_id,name,email,is_default) VALUES(?1,NULL,'default@example.org',1)", {kept});
    run("INSERT INTO identities(account_id,name,email) VALUES(?1,'Gone','gone@example.org')", {marked});
    mark_for_removal(marked);
    auto accounts = list_account_records(store());
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 2u);
    EXPECT_EQ((*accounts)[0].id, LocalId(kept));
    ASSERT_EQ((*accounts)[0].identities.size(), 2u);
    EXPECT_EQ((*accounts)[0].identities[0].email, "default@example.org");
    EXPECT_EQ((*accounts)[0].identities[0].name, "");
    EXPECT_TRUE((*accounts)[0].identities[0].is_default);
    EXPECT_EQ((*accounts)[1].id, LocalId(bare));
    EXPECT_TRUE((*accounts)[1].identities.empty());
    // The row of the marked account is still in the table, yet reading it singly must give
    // NotFound, in line with its absence from the list.
    auto hidden = get_account_settings(store(), LocalId(marked));
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().kind(), StoreErrorKind::NotFound);
}

// The ids run from 1 to 12 in a fresh store. Marking 1 must not hide 10, 11 or 12, whose ids begin
// with the same digit, so 11 accounts stay, from 2 to 12.
TEST_F(AccountListTest, MarkerKeyIsComparedWhole) {
    for (int i = 0; i < 12; ++i) add_account();
    mark_for_removal(1);
    auto accounts = list_account_records(store());
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 11u);
    EXPECT_EQ(accounts->front().id, LocalId(2));
    EXPECT_EQ(accounts->back().id, LocalId(12));
}

// One stored row and what it should read as. When `readable` is false the expected values are not
// looked at, because the whole listing must fail with an Sql error.
struct RowCase {
    const char* name;
    const char* kind;
    const char* status;
    std::optional<const char*> detail;
    std::optional<std::int64_t> window_days;
    bool readable;
    AccountKind expected_kind;
    contracts::AccountStatus expected_status;
    contracts::SyncWindow expected_window;
};

TEST_F(AccountListTest, RowMappingTable) {
    using namespace contracts;
    // A NULL window means all mail, while 0 stays a window of zero days. 65535 is accepted, 70000
    // and -1 are refused. Status texts are matched by exact case: "Error" is not "error" and reads
    // as offline.
    const RowCase cases[] = {
        {"imap", "imap", "connected", std::nullopt, 30, true, AccountKind::Imap, AccountConnected{}, SyncWindowDays{30}},
        {"ews", "ews", "auth_required", std::nullopt, std::nullopt, true, AccountKind::ExchangeEws,
         AccountAuthRequired{}, SyncWindowAll{}},
        {"error without detail", "gmail", "error", std::nullopt, 0, true, AccountKind::Gmail, AccountError{""},
         SyncWindowDays{0}},
        {"error with detail", "pop3", "error", "refused", 65535, true, AccountKind::Pop3, AccountError{"refused"},
         SyncWindowDays{65535}},
        {"capitalised status", "caldav", "Error", std::nullopt, 1, true, AccountKind::CalDav, AccountOffline{},
         SyncWindowDays{1}},
        {"window too large", "imap", "offline", std::nullopt, 70000, false, AccountKind::Imap, AccountOffline{},
         SyncWindowAll{}},
        {"negative window", "imap", "offline", std::nullopt, -1, false, AccountKind::Imap, AccountOffline{},
         SyncWindowAll{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, since the listing is expected to hold just the one
        // row, and an unreadable row left behind would fail the next case too.
        run("DELETE FROM accounts");
        run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at,status,status_detail,"
            "sync_window_days) VALUES(?1,'A','a@example.org','#123456','{}',0,?2,?3,?4)",
            {c.kind, c.status, c.detail, c.window_days});
        auto accounts = list_account_records(store());
        ASSERT_EQ(accounts.has_value(), c.readable);
        if (!c.readable) {
            EXPECT_EQ(accounts.error().kind(), StoreErrorKind::Sql);
            continue;
        }
        ASSERT_EQ(accounts->size(), 1u);
        EXPECT_EQ((*accounts)[0].kind, c.expected_kind);
        EXPECT_EQ((*accounts)[0].status, c.expected_status);
        EXPECT_EQ((*accounts)[0].sync_window, c.expected_window);
        EXPECT_EQ((*accounts)[0].capabilities, contracts::CapabilitySet{});
    }
}

TEST_F(AccountListTest, UnixSecondsBeforeTheEpochReadAsUtc) {
    auto instant = utc_from_unix_seconds(-1);
    ASSERT_TRUE(instant);
    EXPECT_EQ(*instant, contracts::DateTime::from_unix(-1));
    // A count of seconds too large for a date must give an error instead of a wrapped or clamped
    // instant.
    EXPECT_FALSE(utc_from_unix_seconds(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace account_list_test
}  // namespace quillpost::store::testing
