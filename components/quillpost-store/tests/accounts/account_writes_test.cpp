/*
 * Runs the writes that create, reorder, change and give credentials to accounts, then reads the
 * database back with SQL to check rows, side effects and announcements. Tests share the fixture's
 * store and its list of pending changes, so a test calls announced() just before the act it
 * measures to discard what its preparation published. Adding an account has a fixed order: an id
 * is reserved, the secret is stored under it, and the row is written together with the profile
 * choice. Several cases mark an account for removal, which makes the functions answer NotFound for
 * it even while its row exists.
 */
#include "quillpost/store/accounts/account_writes.hpp"

#include "account_fixture.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace account_writes_test {

using contracts::AccountKind;
using contracts::LocalId;
using contracts::SyncWindowAll;
using contracts::SyncWindowDays;

class AccountWritesTest : public AccountFixture {
  protected:
    // Uses EXPECT because the ASSERT macros can't be used in a function that returns a value.
    // After a failure the test runs on with a default LocalId.
    LocalId create(std::string email) {
        auto account = create_account(store(), settings(std::move(email)), std::nullopt);
        EXPECT_TRUE(account) << to_string(account.error());
        return account ? account->id : LocalId();
    }
    // In SQLite kind='local' yields 0 or 1, so server accounts come first whatever sort_order the
    // local one has. Equal sort_order values fall back to the id.
    std::vector<std::int64_t> order() {
        return ids("SELECT id FROM accounts ORDER BY kind='local',sort_order,id");
    }
    std::vector<std::int64_t> sort_orders() { return ids("SELECT sort_order FROM accounts ORDER BY id"); }
};

TEST_F(AccountWritesTest, CreatedAccountsGoLastWithTheirSettingsAndSharedIdentity) {
    const auto first = create("one@example.org");
    // Leaves a gap in the numbering, so the next account shows how its place is derived: 8 is the
    // highest order plus 1, where a count of accounts would give 1.
    run("UPDATE accounts SET sort_order=7 WHERE id=?1", {first});
    announced();
    auto second = create_account(store(), settings("two@example.org"), std::string("vault-entry"));
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(second->order, 8);
    EXPECT_EQ(second->display_name, "Mail of two@example.org");
    EXPECT_EQ(second->sync_window, contracts::SyncWindow(SyncWindowDays{30}));
    EXPECT_EQ(second->credential_ref, "vault-entry");
    EXPECT_EQ(second->status, contracts::AccountStatus(contracts::AccountOffline{}));
    // Both accounts were made through create_account, and each one got a shared row as well.
    EXPECT_EQ(value("SELECT count(*) FROM configuration_accounts"), 2);
    auto stored = get_account_settings(store(), second->id);
    ASSERT_TRUE(stored);
    // Compares the whole settings document, so a field lost on the way into or out of the database
    // fails here.
    EXPECT_EQ(*stored, settings("two@example.org"));
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Accounts);
    EXPECT_EQ(changes[0].ids, std::vector<LocalId>{second->id});

    // The local kind can't be created this way, so tests that need such an account insert it with
    // add_account("local").
    auto local = create_account(store(), settings("x@example.org", AccountKind::Local), std::nullopt);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().text(), texts::kLocalAccountExists);
}

struct MoveCase {
    const char* name;
    int accounts;  // server accounts, created in id order
    // The local account is created after the server accounts and takes the next creation index:
    // with two server accounts it is index 2.
    bool with_local;
    int move_index;  // which account (by creation) moves
    std::uint32_t position;
    std::optional<std::vector<int>> expected;  // creation indexes in the new order; none: refused
    // Can be false for a move that succeeds, when the account already stands at the requested
    // position.
    bool announces;
};

TEST_F(AccountWritesTest, MovesRenumberDenselyAndKeepTheLocalAccountLast) {
    // Positions count from 0 over the server accounts alone. With three of them, 2 is the last
    // valid position and 3 is refused; with one server account and a local one, only 0 is valid.
    // In the first case, {2, 0, 1, 3} means that the account created third now leads and the
    // others keep their relative order.
    const MoveCase cases[] = {
        {"third of four to the front", 4, false, 2, 0, std::vector<int>{2, 0, 1, 3}, true},
        {"first to the end", 3, false, 0, 2, std::vector<int>{1, 2, 0}, true},
        {"onto its own place", 3, false, 1, 1, std::vector<int>{0, 1, 2}, false},
        {"past the end", 3, false, 0, 3, std::nullopt, false},
        {"only server account to 0", 1, true, 0, 0, std::vector<int>{0, 1}, false},
        {"only server account onto the local place", 1, true, 0, 1, std::nullopt, false},
        {"the local account", 2, true, 2, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM accounts");
        // Ids keep growing from case to case because deleted ones aren't reused, so a case refers
        // to its accounts through this list and not by fixed numbers.
        std::vector<std::int64_t> created;
        for (int i = 0; i < c.accounts; ++i) {
            // Inserted directly with sort_order 0, 1, 2 and so on, so each case starts from a
            // dense numbering that owes nothing to create_account.
            run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at,sort_order) "
                "VALUES('imap','A','a@example.org','#123456','{}',0,?1)",
                {i});
            created.push_back(last_id());
        }
        if (c.with_local) created.push_back(add_account("local"));
        announced();
        auto moved = move_account_position(store(), LocalId(created[c.move_index]), c.position);
        // A bad position and an attempt to move the local account give the same error text, and
        // neither announces anything.
        if (!c.expected) {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error().text(), texts::kAccountPositionOutOfRange);
            EXPECT_TRUE(announced().empty());
            continue;
        }
        ASSERT_TRUE(moved) << to_string(moved.error());
        std::vector<std::int64_t> expected;
        for (int index : *c.expected) expected.push_back(created[index]);
        EXPECT_EQ(order(), expected);
        // Leaves out the last entry when it is the local account. For {0, 1} with a local account
        // only k = 0 is checked, so the local row's sort_order is left open.
        for (std::size_t k = 0; k + (c.with_local ? 1 : 0) < expected.size(); ++k) {
            EXPECT_EQ(value("SELECT sort_order FROM accounts WHERE id=" + std::to_string(expected[k])),
                      static_cast<std::int64_t>(k));
        }
        EXPECT_EQ(announced().size(), c.announces ? 1u : 0u);
    }
}

TEST_F(AccountWritesTest, MoveWritesOnlyRowsWhoseOrderChanges) {
    for (int i = 0; i < 4; ++i) create("a" + std::to_string(i) + "@example.org");
    run("CREATE TABLE written(id INTEGER)");
    // This trigger fires for each row whose UPDATE sets sort_order, even to the value it already
    // had. Renumbering all four rows blindly would therefore show up as four entries.
    run("CREATE TRIGGER note_order AFTER UPDATE OF sort_order ON accounts BEGIN INSERT INTO written VALUES(new.id); "
        "END");
    // Account 2 goes from place 1 to place 0 and account 1 takes place 1. Accounts 3 and 4 keep 2
    // and 3, so they must not be written. The final list is in id order, hence 1, 0, 2, 3.
    ASSERT_TRUE(move_account_position(store(), LocalId(2), 0));
    EXPECT_EQ(ids("SELECT id FROM written ORDER BY id"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(sort_orders(), (std::vector<std::int64_t>{1, 0, 2, 3}));
}

// Other devices learn the account order from one shared record, which changes once per move that changes it.
TEST_F(AccountWritesTest, TheSharedOrderRecordFollowsMoves) {
    std::vector<std::string> uuids;
    std::vector<LocalId> created;
    for (int i = 0; i < 3; ++i) {
        created.push_back(create("o" + std::to_string(i) + "@example.org"));
        // The shared record names accounts by uuid and not by local id, so the uuids are collected
        // in creation order for the comparisons below.
        uuids.push_back(text(db(), "SELECT uuid FROM configuration_accounts WHERE account_id=" + created.back().to_string()));
    }
    auto order_record = [&] { return text(db(), "SELECT value_json FROM configuration_records WHERE key='order'"); };
    // Builds the exact JSON text expected, without spaces. Once out holds more than the opening
    // bracket, an element is already there and a comma is needed.
    auto quoted = [&](std::initializer_list<int> indexes) {
        std::string out = "[";
        for (int k : indexes) out += (out.size() > 1 ? ",\"" : "\"") + uuids[static_cast<std::size_t>(k)] + "\"";
        return out + "]";
    };
    EXPECT_EQ(order_record(), quoted({0, 1, 2}));
    // Read after the accounts exist, so only the moves count from here. The first move raises the
    // counter by exactly 1; repeating it changes no order and must leave the counter alone.
    const auto counter = value("SELECT counter FROM configuration_meta");
    ASSERT_TRUE(move_account_position(store(), created[2], 0));
    EXPECT_EQ(order_record(), quoted({2, 0, 1}));
    EXPECT_EQ(value("SELECT counter FROM configuration_meta"), counter + 1);
    ASSERT_TRUE(move_account_position(store(), created[2], 0));
    EXPECT_EQ(value("SELECT counter FROM configuration_meta"), counter + 1);
}

TEST_F(AccountWritesTest, MoveCountsAccountsBeingRemoved) {
    for (int i = 0; i < 3; ++i) create("a" + std::to_string(i) + "@example.org");
    // Account 1 is on its way out but still holds a place: moving account 3 to the front gives 3,
    // 1, 2, with the marked account in between.
    mark_for_removal(1);
    auto moved = move_account_position(store(), LocalId(3), 0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{3, 1, 2}));
    // The move is carried out although the answer is NotFound: the order goes from 3, 1, 2 to 3,
    // 2, 1. This NotFound therefore doesn't tell a caller that nothing was written.
    auto marked = move_account_position(store(), LocalId(1), 2);
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(order(), (std::vector<std::int64_t>{3, 2, 1}));
}

// When refusal is set, the loop stops before it looks at the stored_ fields and the two flags, so
// refused cases fill them with placeholders. An empty stored_window means that the column must be
// NULL, which is how a window of all mail is stored.
struct UpdateCase {
    const char* name;
    AccountSettingsUpdate update;
    std::optional<std::string_view> refusal;
    const char* stored_name;
    const char* stored_colour;
    std::optional<std::int64_t> stored_window;
    bool overrides_cleared;
    bool tokens_cleared;
};

TEST_F(AccountWritesTest, SettingsUpdatesAndTheirSideEffects) {
    // 4 + 250 + 3 = 257 bytes. The trimmed name of 250 would fit, so the refusal shows that the
    // length is measured before trimming.
    const std::string long_name = "    " + std::string(250, 'n') + "   ";
    const UpdateCase cases[] = {
        {"trimmed name", {.name = "  Work  "}, std::nullopt, "Work", "#AABBCC", 30, false, false},
        {"name of spaces", {.name = "   "}, texts::kAccountNameOutOfRange, "", "", 30, false, false},
        {"name with control", {.name = "Wo\x01rk"}, texts::kAccountNameOutOfRange, "", "", 30, false, false},
        {"name over 256 bytes with its spaces",
         {.name = long_name},
         texts::kAccountNameOutOfRange,
         "",
         "",
         30,
         false,
         false},
        {"colour in other case",
         {.colour = "#aabbcc"},
         std::nullopt,
         "Mail of a@example.org",
         "#aabbcc",
         30,
         false,
         false},
        {"new colour", {.colour = "#112233"}, std::nullopt, "Mail of a@example.org", "#112233", 30, true, false},
        {"bad colour", {.colour = "#12345G"}, texts::kAccountColourInvalid, "", "", 30, false, false},
        {"short colour", {.colour = "112233"}, texts::kAccountColourInvalid, "", "", 30, false, false},
        {"same window",
         {.sync_window = SyncWindowDays{30}},
         std::nullopt,
         "Mail of a@example.org",
         "#AABBCC",
         30,
         false,
         false},
        {"all mail",
         {.sync_window = SyncWindowAll{}},
         std::nullopt,
         "Mail of a@example.org",
         "#AABBCC",
         std::nullopt,
         false,
         true},
        {"other days",
         {.sync_window = SyncWindowDays{7}},
         std::nullopt,
         "Mail of a@example.org",
         "#AABBCC",
         7,
         false,
         true},
        {"zero days", {.sync_window = SyncWindowDays{0}}, texts::kOfflineWindowTooShort, "", "", 30, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM accounts");
        const auto account = create("a@example.org");
        // The override and the sync token below are there to be cleared. The later queries have no
        // WHERE clause, so each case needs exactly one calendar and one folder.
        run("INSERT INTO calendars(account_id,name,colour,colour_override) VALUES(?1,'C','#000000','#FFFFFF')",
            {account});
        run("INSERT INTO folders(account_id,name,full_path,sync_token) VALUES(?1,'F','F','token')", {account});
        announced();
        auto updated = update_account_settings(store(), account, c.update);
        // A refused update must leave the account as it was and announce nothing.
        if (c.refusal) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().text(), *c.refusal);
            EXPECT_TRUE(announced().empty());
            EXPECT_EQ(text(db(), "SELECT display_name FROM accounts"), "Mail of a@example.org");
            continue;
        }
        ASSERT_TRUE(updated) << to_string(updated.error());
        EXPECT_EQ(updated->display_name, c.stored_name);
        EXPECT_EQ(updated->colour, c.stored_colour);
        // The NULL check comes first because a NULL window can't be compared as a number.
        EXPECT_EQ(value("SELECT sync_window_days IS NULL FROM accounts"), c.stored_window ? 0 : 1);
        if (c.stored_window) {
            EXPECT_EQ(value("SELECT sync_window_days FROM accounts"), *c.stored_window);
        }
        // The settings document is read separately from the account returned by the update, and
        // the two must agree on name, colour and window.
        auto document = get_account_settings(store(), account);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->display_name, updated->display_name);
        EXPECT_EQ(document->colour, updated->colour);
        EXPECT_EQ(document->sync_window, updated->sync_window);
        // A really new colour drops the calendar override; a really new window drops the folder's
        // sync token. Neither change may touch the other's data.
        EXPECT_EQ(value("SELECT colour_override IS NULL FROM calendars"), c.overrides_cleared ? 1 : 0);
        EXPECT_EQ(value("SELECT sync_token IS NULL FROM folders"), c.tokens_cleared ? 1 : 0);
        // An accepted update announces once even if it sets the value already stored, as in the
        // "same window" case.
        EXPECT_EQ(announced().size(), 1u);
    }
}

TEST_F(AccountWritesTest, WindowChangeWaitsForNoOneAndLocalSettingsAreRefused) {
    const auto account = create("a@example.org");
    // The fixture owns the store, so the shared pointer gets a deleter that does nothing. The
    // guard stays in scope and holds the outbound lock for the rest of the test.
    auto guard = lock_account_outbound(std::shared_ptr<Store>(&store(), [](Store*) {}), account);
    ASSERT_TRUE(guard);
    // A window change needs the outbound lock and answers Busy when another holder has it. Waiting
    // would never end here, since this same test holds the guard.
    auto busy = update_account_settings(store(), account, {.sync_window = SyncWindowAll{}});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind(), StoreErrorKind::Busy);
    EXPECT_EQ(value("SELECT sync_window_days FROM accounts"), 30);
    // A name change does not need the lock.
    EXPECT_TRUE(update_account_settings(store(), account, {.name = "Work"}));

    const auto local = add_account("local");
    auto refused = update_account_settings(store(), LocalId(local), {.name = "Mine"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kLocalSettingsManaged);
}

// The new name reaches the row although the caller gets NotFound, so the error alone does not mean
// that the update was dropped.
TEST_F(AccountWritesTest, UpdateOfAMarkedAccountWritesAndAnswersNotFound) {
    const auto account = create("a@example.org");
    mark_for_removal(account.value());
    auto updated = update_account_settings(store(), account, {.name = "Later"});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(text(db(), "SELECT display_name FROM accounts"), "Later");
}

TEST_F(AccountWritesTest, CredentialReferenceMarksTheSharedAccount) {
    const auto account = create("a@example.org");
    ASSERT_TRUE(set_account_credential_ref(store(), account, "vault/1"));
    EXPECT_EQ(text(db(), "SELECT credential_ref FROM accounts"), "vault/1");
    // The new reference also sets the pending flag on the shared row, so both tables have to
    // change together.
    EXPECT_EQ(value("SELECT credential_sync_pending FROM configuration_accounts"), 1);
    auto missing = set_account_credential_ref(store(), LocalId(99), "vault/2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

// A stand-in for the profiles store: records what it was asked, or fails.
struct ProfileStepsProbe {
    std::vector<std::int64_t> applied;
    // While set, each profile step fails with this error and records nothing.
    std::optional<StoreError> failure;
    // The lambda keeps a pointer to this probe, so the probe must outlive the steps it returns. It
    // reads failure when it is called, which lets a test set it between two adds.
    AccountProfileSteps steps() {
        return {[this](sqlite3&, LocalId account, const contracts::AccountProfileSelection&)
                    -> std::expected<void, StoreError> {
            if (failure) return std::unexpected(*failure);
            applied.push_back(account.value());
            return {};
        }};
    }
};

TEST_F(AccountWritesTest, AddingAReservedAccountAppliesItsProfilesAndAnnouncesBoth) {
    // Uses up id 1 and then empties the table. An id taken from the highest existing row would be
    // 1 again; the reservation must give 2.
    create("first@example.org");
    run("DELETE FROM accounts");
    auto reserved = reserve_account_id(store());
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, LocalId(2));  // identifiers are never handed out twice
    ProfileStepsProbe profiles;
    announced();
    auto added = add_account_record(store(), profiles.steps(), *reserved, settings("a@example.org"),
                                    std::string("vault/2"), {});
    ASSERT_TRUE(added) << to_string(added.error());
    EXPECT_EQ(added->id, *reserved);
    // The deleted account left no place behind, so the first account in an empty table gets order
    // 0.
    EXPECT_EQ(added->order, 0);
    EXPECT_EQ(profiles.applied, std::vector<std::int64_t>{2});
    // One add publishes two changes, the accounts first and the profiles second.
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Accounts);
    EXPECT_EQ(changes[1].kind, ChangeKind::Profiles);
}

// The caller removes the vault secret it stored under the reserved id whenever adding fails; so a failure must
// never leave the account row behind.
TEST_F(AccountWritesTest, AFailedAddLeavesNoAccountWhoseSecretTheCallerWouldRemove) {
    auto reserved = reserve_account_id(store());
    ASSERT_TRUE(reserved);
    // The mark is set on an id that has no account row yet, so the add itself has to notice it.
    mark_for_removal(reserved->value());  // a removal of this id began meanwhile
    ProfileStepsProbe profiles;
    auto hidden = add_account_record(store(), profiles.steps(), *reserved, settings("a@example.org"),
                                     std::string("vault/1"), {});
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(value("SELECT count(*) FROM accounts"), 0);

    // Lifts the removal mark, so that the second attempt gets as far as the profile step and fails
    // there instead.
    run("DELETE FROM settings WHERE key LIKE 'internal.account_removal.%'");
    profiles.failure = StoreError::invalid("Choose different profiles");
    auto refused = add_account_record(store(), profiles.steps(), *reserved, settings("a@example.org"),
                                      std::string("vault/1"), {});
    ASSERT_FALSE(refused);
    // The profile step's failure must undo the whole add: neither the account row nor its shared
    // counterpart may remain.
    EXPECT_EQ(value("SELECT count(*) FROM accounts"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM configuration_accounts"), 0);
}

// The adding flow as its callers run it: reserve an id, put the secret in the vault under it, add the row, and
// take the secret back out when adding fails. Every account row that stays keeps its secret.
TEST_F(AccountWritesTest, EveryStoredAccountKeepsItsVaultSecret) {
    contracts::InMemoryCredentialStore vault;
    ProfileStepsProbe profiles;
    // The secret's name contains the reserved id, so the reservation has to come first. With
    // removal_begun the mark is set after the secret is stored, so the add fails while the vault
    // already holds an entry that must be taken out.
    const auto add = [&](bool removal_begun) -> std::optional<LocalId> {
        auto id = reserve_account_id(store());
        EXPECT_TRUE(id);
        const std::string entry = "quillpost/account/" + std::to_string(id->value());
        EXPECT_TRUE(vault.store(entry, "secret"));
        if (removal_begun) mark_for_removal(id->value());
        auto added = add_account_record(store(), profiles.steps(), *id, settings("a@example.org"), entry, {});
        if (!added) {
            EXPECT_TRUE(vault.remove(entry));
            return std::nullopt;
        }
        return added->id;
    };
    // The failed add comes first and must leave no row; the single row found below belongs to the
    // second one.
    EXPECT_FALSE(add(true));
    const auto kept = add(false);
    ASSERT_TRUE(kept);
    auto rows = ids("SELECT id FROM accounts");
    ASSERT_EQ(rows, std::vector<std::int64_t>{kept->value()});
    for (auto id : rows) {
        auto entry = text(db(), "SELECT credential_ref FROM accounts WHERE id=" + std::to_string(id));
        auto secret = vault.load(entry);
        // This only says that the vault could be read. Whether an entry was found is in the
        // optional inside, checked on the next line.
        ASSERT_TRUE(secret);
        EXPECT_EQ(*secret, std::optional<std::string>("secret")) << entry;
    }
}

TEST_F(AccountWritesTest, ReplacingACredentialRefusesLocalAndDepartingAccounts) {
    const auto account = create("a@example.org");
    const auto local = add_account("local");
    const auto departing = create("b@example.org");
    mark_for_removal(departing.value());
    ProfileStepsProbe profiles;
    ASSERT_TRUE(replace_account_credential_ref(store(), profiles.steps(), account, "vault/new", {}));
    EXPECT_EQ(text(db(), "SELECT credential_ref FROM accounts WHERE id=" + std::to_string(account.value())),
              "vault/new");
    // Local, departing and unknown accounts all get the same NotFound answer.
    for (auto id : {LocalId(local), departing, LocalId(99)}) {
        auto refused = replace_account_credential_ref(store(), profiles.steps(), id, "vault/x", {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), StoreErrorKind::NotFound);
    }
    // The profile step ran once, for the accepted account; the three refusals never reached it.
    EXPECT_EQ(profiles.applied, std::vector<std::int64_t>{account.value()});
}

TEST_F(AccountWritesTest, SharedSyncKeyLowersOnlyAsciiCapitals) {
    // The key joins the account id and the name, here 12 and the folder text. Only A to Z become
    // small letters, so the capital umlaut stays while the rest of its word is lowered.
    EXPECT_EQ(shared_sync_setting_key(LocalId(12), "Team ÄRGER Box"), "mail.shared_sync.12.team Ärger box");
}

}  // namespace account_writes_test
}  // namespace quillpost::store::testing
