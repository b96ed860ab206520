// The configuration exchange on real stores: its state row and generation guard, the credential hand-over, the
// rules by which another device's records reach the local accounts, preferences, order and profiles, and two
// stores that trade their documents until they hold the same settings.

#include "quillpost/store/configuration_exchange.hpp"
#include "shared_configuration/snapshot_records.hpp"

#include <algorithm>

#include "../accounts/account_fixture.hpp"
#include "accounts/outbound_file.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace configuration_exchange_test {

using contracts::JsonValue;
using contracts::LocalId;

// Forged records carry this id as their writer. It is a lower-case version 4 UUID, and
// validate_shared_configuration refuses a device id with an upper-case digit.
constexpr std::string_view kOtherDevice = "f0000000-0000-4000-8000-000000000001";

// Malformed text is recorded as a test failure and then read as a default JsonValue, so the caller
// goes on without touching an empty result.
JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

// Folds a result into one string so that a comparison with an expected refusal prints the real
// outcome. An unexpected success shows up as "accepted" instead of a bare false.
std::string error_text(const auto& result) {
    return result ? std::string("accepted") : std::string(result.error().text());
}

// What the user sees as their shared settings: the server accounts in order, the shareable preferences and the
// profiles with their member accounts.
std::string shared_settings(Store& store) {
    // The text holds no row ids, because the same account can have a different id in each store.
    // The account order does count: two stores with equal accounts in another order give different
    // strings.
    auto read = read_with(store, [](sqlite3& db) -> std::expected<std::string, StoreError> {
        std::string out;
        // The inner SELECT sorts and the outer one joins, and coalesce turns the NULL that
        // group_concat yields for no rows into an empty string. The coalesce around
        // sync_window_days matters too: one NULL operand would make the whole concatenated row
        // NULL, and group_concat would then leave that account out.
        for (const std::string_view sql :
             {"SELECT coalesce(group_concat(x,'|'),'') FROM (SELECT email||','||display_name||','||colour||','||"
              "coalesce(sync_window_days,'all') AS x FROM accounts WHERE kind<>'local' ORDER BY sort_order,id)",
              "SELECT coalesce(group_concat(x,'|'),'') FROM (SELECT p.name||','||p.icon||','||p.colour||':'||"
              "coalesce((SELECT group_concat(e) FROM (SELECT a.email AS e FROM account_profile_members m JOIN accounts "
              "a ON a.id=m.account_id WHERE m.profile_id=p.id ORDER BY a.email)),'') AS x FROM account_profiles p "
              "ORDER BY p.name)"}) {
            auto part = query_value<std::string>(db, sql, {});
            if (!part) return std::unexpected(StoreError(std::move(part.error())));
            out += *part + "\n";
        }
        auto preferences = load_preferences(db);
        if (!preferences) return std::unexpected(std::move(preferences.error()));
        // Device-local preferences may differ between stores that are in step, so they are dropped
        // before the comparison. With appearance.language set on one side only, the two texts
        // would otherwise never match.
        std::erase_if(*preferences, [](const auto& member) { return !is_shareable_preference(member.first); });
        return out + contracts::json::write_json(JsonValue(std::move(*preferences)));
    });
    EXPECT_TRUE(read) << error_text(read);
    return read.value_or("");
}

// The document as it would be written to the shared folder. It carries counters and device ids
// besides the values, so comparing two exports is stricter than comparing shared_settings. A
// failure is recorded and gives an empty string.
std::string exported(Store& store) {
    auto snapshot = load_configuration_snapshot(store);
    EXPECT_TRUE(snapshot) << error_text(snapshot);
    auto text = encode_snapshot(snapshot.value_or(Snapshot{}));
    EXPECT_TRUE(text);
    return text.value_or("");
}

// Reads the generation at the moment of the call, so the generation guard passes here, unlike in
// the fixture's apply, which keeps the number from SetUp. It returns the ids of the changed
// accounts, or the first error on the way.
std::expected<std::vector<LocalId>, StoreError> imported(Store& store, std::string_view document) {
    auto snapshot = decode_snapshot(document);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto meta = read_configuration_meta(store);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return apply_shared_account_records(store, *snapshot, meta->generation);
}

// Holds a store with sharing switched on. The tests forge another device's document with changed
// or account_changed, which start from the store's own records, and hand it to apply. Since each
// forged document is built from the current mirror, it has to be built after the local writes it
// is meant to overtake.
class ConfigurationExchangeTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        ASSERT_TRUE(set_configuration_sync_enabled(store(), true, std::string("/shared")));
        // Read after the switch, because switching sharing on moves the generation by one; a
        // number taken earlier would already be stale.
        generation_ = read_configuration_meta(store()).value().generation;
    }
    // Returns the row id of the new account, or 0 once the failed creation has been recorded.
    std::int64_t server_account(std::string email) {
        auto created = create_account(store(), settings(std::move(email)), std::nullopt);
        EXPECT_TRUE(created) << error_text(created);
        return created ? created->id.value() : 0;
    }
    // Reads one text value straight from the database, past the store's own functions, with params
    // bound to ?1 and onwards. An error is recorded with its SQL and gives an empty string.
    std::string text(std::string_view sql, std::initializer_list<SqlParam> params = {}) {
        auto read = query_value<std::string>(db(), sql, params);
        EXPECT_TRUE(read) << sql;
        return read.value_or("");
    }
    // The portable name of an account. Document keys such as "account/" and "deleted/" are built
    // from it, because row ids mean nothing in another store.
    std::string uuid_of(std::int64_t account) {
        return text("SELECT uuid FROM configuration_accounts WHERE account_id=?1", {account});
    }
    // The local mirror, with the record of `key` replaced by `value` as another device's newer revision.
    Snapshot changed(std::string key, JsonValue value) {
        auto snapshot = load_configuration_snapshot(store());
        EXPECT_TRUE(snapshot) << error_text(snapshot);
        // One more than the highest counter in the mirror beats the local revision of any key.
        // With counters 3 and 7 the forged record gets 8, so the counter decides and the device id
        // is not needed to break a tie.
        std::int64_t top = 0;
        for (const auto& [k, r] : snapshot->records) top = std::max(top, r.counter);
        // Profile records belong to version 2: validation refuses a "profile/" record in a version
        // 1 document. The prefix also matches "profile_deleted/".
        if (key.starts_with("profile")) snapshot->version = 2;
        // The key may name an existing record, as with a changed account, or a new one, as with a
        // removal, so the record is replaced or added.
        snapshot->records.insert_or_assign(std::move(key),
                                           Register{top + 1, std::string(kOtherDevice), std::move(value)});
        return *snapshot;
    }
    // The account's record with one member changed.
    Snapshot account_changed(std::int64_t account, std::string member, JsonValue value) {
        // Starts from the complete current record, so the other members equal the local values and
        // the named member is the one difference apply can find.
        const std::string key = "account/" + uuid_of(account);
        auto record = load_configuration_snapshot(store()).value().records.at(key).value;
        record.if_object()->insert_or_assign(std::move(member), std::move(value));
        return changed(key, std::move(record));
    }
    // Passes the generation from SetUp on purpose. Once a test switches sharing off or on, this
    // call stands for work begun before the switch.
    std::expected<std::vector<LocalId>, StoreError> apply(const Snapshot& incoming) {
        return apply_shared_account_records(store(), incoming, generation_);
    }

    // The generation right after SetUp switched sharing on. It is not refreshed later, which is
    // what lets the tests act as overtaken work.
    std::int64_t generation_ = 0;
};

// Two kinds of answer to a stale generation are pinned here. State and directory writes report
// success and leave the row alone, while applying records returns an error.
TEST_F(ConfigurationExchangeTest, StateFollowsTheSwitchAndIgnoresOvertakenWork) {
    auto meta = read_configuration_meta(store()).value();
    EXPECT_TRUE(meta.enabled);
    EXPECT_EQ(meta.state, "waiting");
    EXPECT_EQ(meta.directory, "/shared");
    // The text length of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(meta.device.size(), 36u);

    // The last argument asks for a new last_exchange_at. The later call with false has to leave
    // the stamp as it is.
    ASSERT_TRUE(set_configuration_exchange_state(store(), generation_, "ready", std::nullopt, true));
    const auto stamped = read_configuration_meta(store()).value().last_exchange_at;
    ASSERT_TRUE(stamped);
    // Replaces the stamp with a value the clock would not give, so that reading 5 after the
    // "error" state proves the time was kept and not just written again within the same moment.
    run("UPDATE configuration_meta SET last_exchange_at=5");
    ASSERT_TRUE(set_configuration_exchange_state(store(), generation_, "error", std::string("Disk full"), false));
    meta = read_configuration_meta(store()).value();
    EXPECT_EQ(meta.state, "error");
    EXPECT_EQ(meta.detail, "Disk full");
    EXPECT_EQ(meta.last_exchange_at, 5);

    // Switching off keeps the folder; work of the earlier generation changes nothing afterwards.
    ASSERT_TRUE(set_configuration_sync_enabled(store(), false, std::nullopt));
    // Carries the generation from before the switch. The call succeeds, yet the state stays "off"
    // and the old "Disk full" detail stays cleared.
    ASSERT_TRUE(set_configuration_exchange_state(store(), generation_, "syncing", std::nullopt, false));
    meta = read_configuration_meta(store()).value();
    EXPECT_EQ(meta.state, "off");
    EXPECT_EQ(meta.detail, std::nullopt);
    EXPECT_EQ(meta.directory, "/shared");
    EXPECT_EQ(meta.generation, generation_ + 1);
    EXPECT_EQ(error_text(apply(Snapshot{})), texts::kConfigurationSharingChanged);

    // On again twice, reusing the folder; a directory is set only once and only under the current generation.
    ASSERT_TRUE(set_configuration_sync_enabled(store(), true, std::nullopt));
    ASSERT_TRUE(set_configuration_sync_enabled(store(), true, std::nullopt));
    meta = read_configuration_meta(store()).value();
    // Three steps since SetUp: one for off and one for each switch to on. Switching on while
    // sharing is already on also starts a new generation.
    EXPECT_EQ(meta.generation, generation_ + 3);
    EXPECT_EQ(meta.state, "waiting");
    EXPECT_EQ(meta.directory, "/shared");
    // Empties the folder so that each rule can show itself: "/stale" comes with an old generation
    // and is ignored, "/first" fills the empty place, and "/second" finds it taken. All three
    // calls report success.
    run("UPDATE configuration_meta SET directory=NULL");
    ASSERT_TRUE(set_configuration_directory(store(), generation_, "/stale"));
    ASSERT_TRUE(set_configuration_directory(store(), meta.generation, "/first"));
    ASSERT_TRUE(set_configuration_directory(store(), meta.generation, "/second"));
    EXPECT_EQ(read_configuration_meta(store()).value().directory, "/first");
}

TEST_F(ConfigurationExchangeTest, CredentialHandOverAndAccountsRemovedElsewhere) {
    const auto kept = server_account("kept@example.org");
    const auto gone = server_account("gone@example.org");
    // The result has two layers: the outer one fails on an error, the inner one is empty when
    // there is no account to hand over. Both are checked before the value is used.
    auto account = read_credential_sync_account(store(), LocalId(kept));
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->uuid, uuid_of(kept));
    EXPECT_EQ((*account)->settings.email, "kept@example.org");
    // A new account starts at -1, and finish_credential_sync below brings it to 0.
    EXPECT_EQ((*account)->credential_sync_pending, -1);

    EXPECT_TRUE(list_accounts_removed_elsewhere(store()).value().empty());
    // A removal record does not delete the local row. The account is listed as removed elsewhere
    // and is no longer offered for the credential hand-over, but its row stays until something
    // else deletes it.
    ASSERT_TRUE(apply(changed("deleted/" + uuid_of(gone), JsonValue(true))));
    EXPECT_EQ(list_accounts_removed_elsewhere(store()).value(), std::vector{LocalId(gone)});
    EXPECT_EQ(read_credential_sync_account(store(), LocalId(gone)).value(), std::nullopt);
    // The record of an account without its local row lists nothing.
    run("DELETE FROM accounts WHERE id=?1", {gone});
    EXPECT_TRUE(list_accounts_removed_elsewhere(store()).value().empty());

    // Finishing writes to two tables: the reference goes into accounts and the pending mark in
    // configuration_accounts is cleared. The next two checks read one each.
    ASSERT_TRUE(finish_credential_sync(store(), LocalId(kept), "vault-entry", generation_));
    EXPECT_EQ(text("SELECT credential_ref FROM accounts WHERE id=?1", {kept}), "vault-entry");
    EXPECT_EQ(read_credential_sync_account(store(), LocalId(kept)).value()->credential_sync_pending, 0);
    // The row of this account was deleted above, so finishing the hand-over must report NotFound
    // and not pass as an update of nothing.
    auto missing = finish_credential_sync(store(), LocalId(gone), "x", generation_);
    EXPECT_TRUE(!missing && missing.error().kind() == StoreErrorKind::NotFound);

    // Sets the mark to 1 so that a refused hand-over can be told from a finished one, which would
    // leave 0.
    run("UPDATE configuration_accounts SET credential_sync_pending=1 WHERE account_id=?1", {kept});
    ASSERT_TRUE(set_configuration_sync_enabled(store(), false, std::nullopt));
    // Unlike a state write, a hand-over under an old generation is an error. Neither the reference
    // "vault-entry" nor the pending mark may change.
    EXPECT_EQ(error_text(finish_credential_sync(store(), LocalId(kept), "other", generation_)),
              texts::kConfigurationSharingChanged);
    EXPECT_EQ(text("SELECT credential_ref FROM accounts WHERE id=?1", {kept}), "vault-entry");
    EXPECT_EQ(
        value("SELECT credential_sync_pending FROM configuration_accounts WHERE account_id=" + std::to_string(kept)),
        1);
}

TEST_F(ConfigurationExchangeTest, AccountRecordsChangeOnlyWhatTheyChanged) {
    const auto account = server_account("a@example.org");
    // The folder's sync token and the calendar's own colour are local state that a shared record
    // does not carry. They show which side effects a changed member has on this device.
    const auto folder = add_folder(account);
    run("UPDATE folders SET sync_token='token' WHERE id=?1", {folder});
    run("INSERT INTO calendars(account_id,remote_id,name,colour,colour_override) "
        "VALUES(?1,'c','C','#000000','#E1190E')",
        {account});
    // One changed member with its new value as JSON text, and whether the calendar colour and the
    // folder token survive the change.
    struct Case {
        std::string member;
        std::string value;
        bool overrides_kept;
        bool tokens_kept;
    };
    // A new name leaves both alone, a new account colour clears the calendar's override, and a new
    // sync window clears the folder token.
    const Case cases[] = {
        {"display_name", R"("Renamed")", true, true},
        {"colour", R"("#0EE120")", false, true},
        {"sync_window", R"({"Days":90})", true, false},
    };
    for (const auto& c : cases) {
        (void)announced();
        // The cases build on each other, because account_changed starts from the record the
        // previous case left behind. The check after the loop relies on this to find all three
        // changes together.
        auto result = apply(account_changed(account, c.member, json(c.value)));
        ASSERT_TRUE(result) << c.member << ": " << error_text(result);
        EXPECT_EQ(*result, std::vector{LocalId(account)}) << c.member;
        // The announcements were read out just before apply, so the one counted here belongs to
        // this change.
        EXPECT_EQ(announced().size(), 1u) << c.member;
        // There is one calendar and one folder, so a count of 1 means kept and 0 means cleared;
        // the comparison turns that into the flag of the case.
        EXPECT_EQ(value("SELECT count(*) FROM calendars WHERE colour_override IS NOT NULL") == 1, c.overrides_kept)
            << c.member;
        EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL") == 1, c.tokens_kept) << c.member;
        // Puts back what the case may have cleared, so the next one starts from the same local
        // state.
        run("UPDATE folders SET sync_token='token' WHERE id=?1", {folder});
        run("UPDATE calendars SET colour_override='#E1190E'");
    }
    // Three columns in one string: "Renamed", "#0EE120" and 90 days.
    EXPECT_EQ(text("SELECT display_name||colour||sync_window_days FROM accounts WHERE id=?1", {account}),
              "Renamed#0EE12090");

    // The same document again writes nothing and announces nothing.
    const auto counter = value("SELECT counter FROM configuration_meta");
    auto again = apply(load_configuration_snapshot(store()).value());
    ASSERT_TRUE(again) << error_text(again);
    EXPECT_TRUE(again->empty());
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(value("SELECT counter FROM configuration_meta"), counter);
}

// Three refusals in a row: a changed server identity, a running outbound job and an old
// generation. The checks at the end cover all of them, so a partial write by any one would show
// there.
TEST_F(ConfigurationExchangeTest, RefusedDocumentsChangeNothing) {
    const auto account = server_account("a@example.org");
    const auto other = server_account("b@example.org");
    const std::string before = exported(store());

    // Another address for a known account fails the whole step, whichever revision is newer.
    Snapshot moved = account_changed(account, "email", json(R"("new@example.org")"));
    // The second record repeats the value the account already has and differs at most in its
    // revision, so the refusal comes from the changed address alone.
    moved.records.insert_or_assign(
        "account/" + uuid_of(other),
        Register{1, std::string(kOtherDevice),
                 load_configuration_snapshot(store()).value().records.at("account/" + uuid_of(other)).value});
    EXPECT_EQ(error_text(apply(moved)), texts::kSharedServerIdentityChanged);

    // An account whose outbound work runs cannot change under it.
    auto held = detail::lock_outbound_file(dir(), LocalId(account));
    ASSERT_TRUE(held);
    auto busy = apply(account_changed(account, "display_name", json(R"("Renamed")")));
    EXPECT_TRUE(!busy && busy.error().kind() == StoreErrorKind::Busy) << error_text(busy);
    // Given back before the next case, whose error has to come from the generation and not from
    // the lock.
    held->reset();

    // Work begun under an older generation writes nothing.
    auto stale = apply_shared_account_records(store(), account_changed(account, "display_name", json(R"("R")")),
                                              generation_ - 1);
    EXPECT_EQ(error_text(stale), texts::kConfigurationSharingChanged);
    // The export covers the records with their revisions, and the count below looks at the account
    // rows themselves. LIKE 'R%' catches both attempted names, "Renamed" and "R", while the names
    // given at creation start with "Mail of".
    EXPECT_EQ(exported(store()), before);
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE display_name LIKE 'R%'"), 0);
}

TEST_F(ConfigurationExchangeTest, NewAccountsOrderAndPreferences) {
    const auto first = server_account("first@example.org");
    const auto second = server_account("second@example.org");
    const std::string arriving = "a0000000-0000-4000-8000-00000000000a";
    const std::string unknown = "b0000000-0000-4000-8000-00000000000b";
    // The record describes an account this store has no row for, so apply has to create one under
    // the uuid from the key.
    Snapshot incoming =
        changed("account/" + arriving,
                json(R"({"kind":"Imap","email":"new@example.org","display_name":"New","colour":"#123456",)"
                     R"("sync_window":"All","endpoints":{"imap_url":"imaps://mail.example.net"}})"));
    // The order names the new account and one this device never heard of, and leaves out `first`.
    incoming.records.insert_or_assign(
        "order", Register{99, std::string(kOtherDevice),
                          json("[\"" + unknown + "\",\"" + arriving + "\",\"" + uuid_of(second) + "\"]")});
    // Counter 99 puts this record ahead of the few local writes made so far, so it is taken as the
    // newer one.
    incoming.records.insert_or_assign("preference/appearance.theme",
                                      Register{99, std::string(kOtherDevice), json(R"("dark")")});
    (void)announced();
    auto result = apply(incoming);
    ASSERT_TRUE(result) << error_text(result);
    const auto created = value("SELECT id FROM accounts WHERE email='new@example.org'");
    // The shared record brings addresses and settings but no credential, so the new account waits
    // for a sign-in.
    EXPECT_EQ(text("SELECT status FROM accounts WHERE id=?1", {created}), "auth_required");
    EXPECT_EQ(uuid_of(created), arriving);
    // The document's order is unknown, arriving, second. The unknown uuid is skipped and the
    // account the order leaves out goes to the end, which gives created, second, first.
    EXPECT_EQ(ids("SELECT id FROM accounts WHERE kind<>'local' ORDER BY sort_order"),
              (std::vector<std::int64_t>{created, second, first}));
    // `second` kept its place and is not rewritten.
    std::vector<LocalId> expected{LocalId(first), LocalId(created)};
    // Apply returns the changed ids in ascending order, so the expected list is sorted the same
    // way.
    std::ranges::sort(expected);
    EXPECT_EQ(*result, expected);
    // One settings change and one change per changed account, each announced once.
    EXPECT_EQ(announced().size(), 3u);
    auto preferences = json(text("SELECT value_json FROM settings WHERE key='ui.preferences'"));
    EXPECT_EQ(preferences.if_object()->at("appearance.theme"), JsonValue("dark"));
    // A default nobody set stays unwritten, so it follows this build's default.
    EXPECT_EQ(preferences.if_object()->count("appearance.density"), 0u);

    // An account removed on another device is left to the removal, not updated.
    Snapshot removed = account_changed(first, "display_name", json(R"("Changed")"));
    removed.records.insert_or_assign("deleted/" + uuid_of(first),
                                     Register{200, std::string(kOtherDevice), JsonValue(true)});
    ASSERT_TRUE(apply(removed));
    EXPECT_EQ(text("SELECT display_name FROM accounts WHERE id=?1", {first}), "Mail of first@example.org");
    EXPECT_EQ(list_accounts_removed_elsewhere(store()).value(), std::vector{LocalId(first)});
}

TEST_F(ConfigurationExchangeTest, ProfileRecordsFromAnotherDevice) {
    const auto account = server_account("a@example.org");
    // The Local Folders account exists on this device only, and its membership in a shared profile
    // must survive records that know nothing of it.
    const auto local = ensure_local_account(store(), contracts::CapabilitySet{}).value().value();
    const std::string shared_profile = "c0000000-0000-4000-8000-00000000000c";
    const std::string unknown_account = "d0000000-0000-4000-8000-00000000000d";
    // Names one account this store has and one it has not met, so the row and the record must end
    // up with different member lists.
    const std::string record = R"({"name":"Travel","icon":"plane","colour":"#0EE120","accounts":[")" +
                               uuid_of(account) + R"(",")" + unknown_account + R"("]})";
    ASSERT_TRUE(apply(changed("profile/" + shared_profile, json(record))));
    // The mapping table links the uuid from the record key to the local profile row.
    const auto profile = value("SELECT profile_id FROM configuration_profiles WHERE uuid='" + shared_profile + "'");
    EXPECT_EQ(text("SELECT name||icon||colour FROM account_profiles WHERE id=?1", {profile}), "Travelplane#0EE120");
    // Just the known account becomes a member row. The other uuid has no account to point at and
    // lives on in the shared record.
    EXPECT_EQ(ids("SELECT account_id FROM account_profile_members WHERE profile_id=" + std::to_string(profile)),
              std::vector{account});

    // Publishing the profile here keeps the member this device has not met yet; a Local Folders member stays local.
    auto local_member = create_account_profile(
        store(), {LocalId(profile), "Trips", "plane", "#0EE120", {LocalId(account), LocalId(local)}});
    ASSERT_TRUE(local_member) << error_text(local_member);
    auto published =
        json(text("SELECT value_json FROM configuration_records WHERE key='profile/" + shared_profile + "'"));
    // Two members: the known account and the uuid not met yet. A count of 1 would mean that
    // publishing dropped the unknown one, 3 that the Local Folders account had leaked into the
    // document.
    EXPECT_EQ(published.if_object()->at("accounts").if_array()->size(), 2u);
    EXPECT_EQ(published.if_object()->at("name"), JsonValue("Trips"));
    // The first record again, now with a newer counter. It takes the name back to "Travel", while
    // the Local Folders member stays although the record does not list it.
    ASSERT_TRUE(apply(changed("profile/" + shared_profile, json(record))));
    // Expected in ascending id order to match the query, whichever of the two accounts has the
    // lower id.
    EXPECT_EQ(ids("SELECT account_id FROM account_profile_members WHERE profile_id=" + std::to_string(profile) +
                  " ORDER BY account_id"),
              (std::vector{std::min(local, account), std::max(local, account)}));
    EXPECT_EQ(text("SELECT name FROM account_profiles WHERE id=?1", {profile}), "Travel");

    // Deleted elsewhere: the active profile goes, the setting reads null, and the record is not created again.
    ASSERT_TRUE(select_account_profile(store(), LocalId(profile)));
    ASSERT_TRUE(apply(changed("profile_deleted/" + shared_profile, JsonValue(true))));
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 0);
    // This is the JSON text null in a row that still exists, not a missing row or an SQL NULL.
    EXPECT_EQ(text("SELECT value_json FROM settings WHERE key='internal.account_profile.active'"), "null");
    // Feeds the store its own mirror. If a profile record were followed without regard to its
    // removal record, the profile would come back here.
    ASSERT_TRUE(apply(load_configuration_snapshot(store()).value()));
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 0);
}

TEST_F(ConfigurationExchangeTest, LiveProfileLimitCountsDeletionsFirst) {
    // Fills the store up to the limit. An empty id asks for a new profile each time, and equal
    // names are allowed.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(create_account_profile(store(), {std::nullopt, "Local", "house", "#E1190E", {}}));
    const std::string arriving = "e0000000-0000-4000-8000-00000000000e";
    Snapshot incoming =
        changed("profile/" + arriving, json(R"({"name":"Shared","icon":"star","colour":"#E1190E","accounts":[]})"));
    // 65 live profiles in the document: refused before anything is written.
    EXPECT_EQ(error_text(apply(incoming)), texts::kTooManyLiveProfiles);
    // Any local profile will do; sorting by uuid just picks one without doubt.
    const std::string gone = text("SELECT uuid FROM configuration_profiles ORDER BY uuid LIMIT 1");
    // The document now has 65 profile records, one of them cancelled by its removal record, so 64
    // are live. The forged document can be reused because the refused attempt left the store
    // unchanged.
    incoming.records.insert_or_assign("profile_deleted/" + gone,
                                      Register{500, std::string(kOtherDevice), JsonValue(true)});
    auto applied = apply(incoming);
    ASSERT_TRUE(applied) << error_text(applied);
    // One local profile went and "Shared" arrived, so the total is the same as before. The next
    // check tells this apart from a document that did nothing.
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles"), 64);
    EXPECT_EQ(value("SELECT count(*) FROM account_profiles WHERE name='Shared'"), 1);
}

// A second store in a folder of its own, as another device holds one.
class OtherDevice {
  public:
    OtherDevice() {
        const auto file = dir_.path() / kDatabaseFileName;
        { auto db = database_at(file, kCurrentSchemaVersion); }
        // The braces above release the handle that created the database before the pools open the
        // same file. The store gets a writer queue of its own, as a separate device would have.
        auto opened = Store::open_pools(dir_.path(), std::make_shared<WriterQueue>());
        EXPECT_TRUE(opened);
        store_ = std::move(*opened);
        EXPECT_TRUE(set_configuration_sync_enabled(*store_, true, std::string("/shared")));
    }
    Store& store() { return *store_; }

  private:
    // Declared before the store, so that on destruction the store handle is released first and the
    // folder goes after it.
    TempDir dir_;
    std::shared_ptr<Store> store_;
};

TEST_F(ConfigurationExchangeTest, TwoDevicesTradingDocumentsReachTheSameSettings) {
    OtherDevice other;
    // Equal counters are settled by the device id, so two stores sharing one id could not settle
    // such a tie.
    ASSERT_NE(read_configuration_meta(store()).value().device, read_configuration_meta(other.store()).value().device);

    // This device: an account in a profile, a preference.
    const auto mine = server_account("mine@example.org");
    ASSERT_TRUE(create_account_profile(store(), {std::nullopt, "Work", "briefcase", "#0E78E1", {LocalId(mine)}}));
    // The theme is shared and the language is local to the device; the one must reach the other
    // store and the other must not.
    ASSERT_TRUE(save_setting(store(), json(R"({"appearance.theme":"dark","appearance.language":"de"})")));
    // The other device: an account of its own and another preference.
    auto theirs = create_account(other.store(), settings("theirs@example.org"), std::nullopt);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(save_setting(other.store(), json(R"({"mail.view_groups":false})")));

    // First trade: the other store receives the account and the "Work" profile, which it can then
    // edit.
    auto here = imported(other.store(), exported(store()));
    ASSERT_TRUE(here) << error_text(here);
    // The other device renames the profile it received and adds its own account to it.
    auto received = list_account_profiles(other.store()).value().profiles.at(0);
    // Both the list and the added id are row ids of the other store. The id in `mine` belongs to
    // this store and must not be mixed in.
    received.account_ids.push_back(theirs->id);
    // Passing the received id changes that profile instead of creating a second one.
    ASSERT_TRUE(create_account_profile(
        other.store(), {received.id, "Work and more", received.icon, received.colour, received.account_ids}));
    auto back = imported(store(), exported(other.store()));
    ASSERT_TRUE(back) << error_text(back);
    // The third trade returns the merged document, so the other store also gets what this one
    // wrote while applying the second.
    auto there = imported(other.store(), exported(store()));
    ASSERT_TRUE(there) << error_text(there);

    EXPECT_EQ(shared_settings(store()), shared_settings(other.store()));
    // Stronger than equal settings: both stores must also hold the same counters and device ids,
    // or they would still have something to trade.
    EXPECT_EQ(exported(store()), exported(other.store()));
    // Members are sorted by email, so "mine" comes before "theirs" whatever their row ids are.
    EXPECT_NE(shared_settings(store()).find("Work and more,briefcase,#0E78E1:mine@example.org,theirs@example.org"),
              std::string::npos)
        << shared_settings(store());
    // Device-local preferences stay on their device.
    EXPECT_EQ(
        text("SELECT json_extract(value_json,'$.\"appearance.language\"') FROM settings WHERE key='ui.preferences'"),
        "de");
    // Once in step, trading again changes nothing on either side.
    EXPECT_TRUE(imported(store(), exported(other.store())).value().empty());
    EXPECT_TRUE(imported(other.store(), exported(store())).value().empty());
}

TEST(ConfigurationDocumentText, OnlyTheDocumentShapeReads) {
    EXPECT_TRUE(decode_snapshot(R"({"records":{},"version":1})"));
    // The cases in turn: not an object, no version, a negative version, an extra member, a record
    // without a value, a fractional counter and an extra member inside a record.
    for (const std::string_view text :
         {R"([])", R"({"records":{}})", R"({"records":{},"version":-1})", R"({"records":{},"version":1,"x":1})",
          R"({"records":{"order":{"counter":1,"device":"d"}},"version":1})",
          R"({"records":{"order":{"counter":1.5,"device":"d","value":[]}},"version":1})",
          R"({"records":{"order":{"counter":1,"device":"d","value":[],"extra":0}},"version":1})"}) {
        auto decoded = decode_snapshot(text);
        // Comparing the kind makes sure the text is refused for its shape and not by a later rule
        // on its content.
        EXPECT_TRUE(!decoded && decoded.error().kind() == StoreErrorKind::Json) << text;
    }
}

// The records member: two forms of one register, exact 64-bit counters, the later of two equal keys, any JSON value,
// and nothing else; one bad record refuses them all.
TEST(ConfigurationDocumentText, RecordsReadStrictly) {
    auto empty = parse_configuration_snapshot("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // "a" is the object form with its members in another order, "b" the array form as counter,
    // device, value, and "c" appears twice. Reading takes any signed 64-bit counter, up to
    // INT64_MAX for "b"; the narrower range is left to validate_shared_configuration.
    auto both = parse_configuration_snapshot(
        R"({"a":{"value":{"x":[1,null]},"device":"d","counter":-1},"b":[9223372036854775807,"e",true],)"
        R"("c":[1,"f",null],"c":[2,"g","later"]})");
    ASSERT_TRUE(both) << to_string(both.error());
    EXPECT_EQ(both->at("a").counter, -1);
    EXPECT_EQ(both->at("a").value, *contracts::json::parse_json_value(R"({"x":[1,null]})"));
    EXPECT_EQ(both->at("b"), (Register{INT64_MAX, "e", contracts::JsonValue(true)}));
    EXPECT_EQ(both->at("c"), (Register{2, "g", contracts::JsonValue("later")}));
    EXPECT_EQ(parse_configuration_snapshot(R"({"k":[1,"d",5]})")->at("k"),
              parse_configuration_snapshot(R"({"k":{"counter":1,"device":"d","value":5}})")->at("k"));

    // Some near misses: 1.0 is refused although it is whole, and 18446744073709551615 does not fit
    // a signed 64-bit counter. A repeated member inside a record is refused, although a repeated
    // record key is not. The valid "ok" record does not save the document with a null beside it.
    for (const std::string_view text :
         {R"([])", R"({"k":{"counter":1,"device":"d"}})", R"({"k":{"counter":1.0,"device":"d","value":1}})",
          R"({"k":{"counter":18446744073709551615,"device":"d","value":1}})",
          R"({"k":{"counter":"1","device":"d","value":1}})", R"({"k":{"counter":1,"device":2,"value":1}})",
          R"({"k":{"counter":1,"device":"d","value":1,"other":1}})",
          R"({"k":{"counter":1,"counter":2,"device":"d","value":1}})", R"({"k":[1,"d"]})", R"({"k":[1,"d",1,2]})",
          R"({"k":5})", R"({"ok":[1,"d",1],"k":null})", R"({"k":[1,"d",1],})", R"({"k":[1,"d",1])"}) {
        auto parsed = parse_configuration_snapshot(text);
        EXPECT_TRUE(!parsed && parsed.error().kind() == StoreErrorKind::Json) << text;
    }
}

// 127 levels in the whole document, its own object the first: a value may nest 124 more.
TEST(ConfigurationDocumentText, DepthIsBoundedAt127Levels) {
    // Builds a value of nested arrays. The document, the records object and the register take
    // three levels, so 124 arrays reach 127 and pass, while 125 reach 128 and are refused.
    auto document = [](std::size_t value_depth) {
        return R"({"version":1,"records":{"k":{"counter":1,"device":"d","value":)" + std::string(value_depth, '[') +
               std::string(value_depth, ']') + "}}}";
    };
    EXPECT_TRUE(decode_snapshot(document(124)));
    auto deep = decode_snapshot(document(125));
    EXPECT_TRUE(!deep && deep.error().kind() == StoreErrorKind::Json);
}

}  // namespace configuration_exchange_test
}  // namespace quillpost::store::testing
