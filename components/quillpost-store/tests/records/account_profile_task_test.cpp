// Account settings, capabilities and download policies as stored; creation tokens, profile setup records,
// portable profiles and the shared account order; the stored task record; the page's unified counts.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "records/account_records.hpp"
#include "records/profile_records.hpp"
#include "records/task_record.hpp"
#include "records/view_records.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace account_profile_task_test {

using contracts::AccountKind;
using contracts::SyncWindowAll;
using contracts::SyncWindowDays;
using contracts::Task;
using contracts::TaskStatus;
using testing::digest;
using testing::digest_json;
using testing::remote;
using testing::StoredDatabase;

// Pins the exact stored text, so a renamed key, a changed order or a changed form of the window
// fails here before it can make saved accounts unreadable.
TEST(AccountSettingsStored, RoundTripAndReadingRules) {
    const AccountSettings settings{AccountKind::Imap,
                                   "a@x.org",
                                   "A",
                                   "#E1190E",
                                   SyncWindowDays{30},
                                   {{"smtp_url", "smtps://s"}, {"imap_url", "imaps://i"}, {"zz_future", "kept"}}};
    const std::string text = serialize_account_settings(settings);
    // The endpoints are given as smtp, imap, zz but written as imap, smtp, zz. The text follows
    // key order and not insertion order, and an endpoint name the code does not know survives the
    // round trip.
    EXPECT_EQ(text, R"({"kind":"Imap","email":"a@x.org","display_name":"A","colour":"#E1190E",)"
                    R"("sync_window":{"Days":30},"endpoints":{"imap_url":"imaps://i","smtp_url":"smtps://s",)"
                    R"("zz_future":"kept"}})");
    EXPECT_EQ(deserialize_account_settings(text).value(), settings);

    // Builds a record with a chosen window and kind. It also carries an unknown top-level member,
    // "extra", so the accepted cases below prove at the same time that such a member does not stop
    // the reading.
    auto with_window = [](std::string_view window, std::string_view kind = "Imap") {
        return R"({"kind":")" + std::string(kind) + R"(","email":"e","display_name":"d","colour":"c","sync_window":)" +
               std::string(window) + R"(,"endpoints":{},"extra":1})";
    };
    // The day count is bounded by 16 unsigned bits: 65535 is read, while 65536 must be refused and
    // not wrap round to 0.
    EXPECT_TRUE(deserialize_account_settings(with_window(R"({"Days":65535})")));
    EXPECT_FALSE(deserialize_account_settings(with_window(R"({"Days":65536})")));
    // "Days" needs its number, so the bare name is refused, whereas "All" has nothing to carry and
    // is written as a plain string.
    EXPECT_FALSE(deserialize_account_settings(with_window(R"("Days")")));
    EXPECT_EQ(deserialize_account_settings(with_window(R"("All")")).value().sync_window,
              contracts::SyncWindow(SyncWindowAll{}));
    // Kind names are matched with their case: "imap" is refused where "Imap" is read.
    EXPECT_FALSE(deserialize_account_settings(with_window(R"("All")", "imap")));
    // An unknown top-level member is dropped once the record is written again, unlike an unknown
    // name inside the endpoints, which is kept.
    EXPECT_EQ(serialize_account_settings(deserialize_account_settings(with_window(R"("All")")).value()).find("extra"),
              std::string::npos);
    EXPECT_EQ(sync_window_from_value(contracts::JsonValue("All")).value(), contracts::SyncWindow(SyncWindowAll{}));
    EXPECT_EQ(account_kind_from_value(contracts::JsonValue("Gmail")).value(), AccountKind::Gmail);
    // A wrong name found in an already parsed value is reported with the same Json kind that
    // callers get for malformed records.
    EXPECT_EQ(account_kind_from_value(contracts::JsonValue("gmail")).error().kind(), StoreErrorKind::Json);
}

TEST(CapabilitiesStored, ColumnRules) {
    StoredDatabase store;
    // Selects a literal under the column's name, so the decoder gets a real SQLite value, NULL
    // included, without any row having to be stored first.
    auto decode = [&](std::string_view literal) {
        return query_first_row(store.db(), "SELECT " + std::string(literal) + " AS capabilities_json", {},
                               [](const Row& row) { return decode_capability_column(row, "capabilities_json"); });
    };
    // A NULL column is not an error: it reads as a default set, the same as an account with no
    // capability recorded.
    EXPECT_EQ(decode("NULL").value(), CapabilitySet{});
    CapabilitySet set;
    set.mail = true;
    set.oauth = true;
    set.keyword_limit = 64;
    const std::string text = serialize_capability_set(set);
    // A limit that is not set is written as an explicit null and not left out.
    EXPECT_NE(text.find(R"("keyword_limit":64,"max_message_size":null)"), std::string::npos);
    EXPECT_EQ(decode("'" + text + "'").value(), set);
    // Cuts both limits out of the text. The erased length covers name, value and the comma after
    // it, so this holds while the limits are written as 64 and null and neither is the last
    // member.
    std::string without_limits = text;
    without_limits.erase(without_limits.find(R"("keyword_limit")"), std::string_view(R"("keyword_limit":64,)").size());
    without_limits.erase(without_limits.find(R"("max_message_size")"),
                         std::string_view(R"("max_message_size":null,)").size());
    auto read = decode("'" + without_limits + "'");
    ASSERT_TRUE(read);
    // A record without the two limits is still readable, and the limits then come back unset.
    EXPECT_FALSE(read->keyword_limit || read->max_message_size);
    std::string without_oauth = text;
    // The 13 characters are the leading comma, the seven of the quoted name, the colon and the
    // four of true. Taking the comma along leaves valid JSON, so the refusal below comes from the
    // missing member and not from broken syntax.
    without_oauth.erase(without_oauth.find(R"(,"oauth":true)"), 13);
    auto missing = decode("'" + without_oauth + "'");
    ASSERT_FALSE(missing);
    // Flags are required where limits are optional, and the error must name the flag that is
    // absent.
    EXPECT_NE(to_string(missing.error()).find("`oauth`"), std::string::npos);
    store.add_account(1);
    ASSERT_TRUE(run_statement(store.db(), "UPDATE accounts SET capabilities_json=?1", {text}));
    // Queries can reach into the stored text with json_extract, which gives 1 for a JSON true.
    // Renaming or nesting the oauth member would turn this into 0 without any SQL error.
    EXPECT_EQ(store::testing::count(store.db(),
                                    "SELECT coalesce(json_extract(capabilities_json,'$.oauth'),0) FROM "
                                    "accounts"),
              1);
}

TEST(DownloadPolicyStored, SavedAndReadBack) {
    StoredDatabase store;
    store.add_account(3);
    const MailDownloadPolicy policy{true, SyncWindowDays{14}};
    EXPECT_EQ(mail_download_policy_to_json(policy), R"({"download_on_open":true,"window":{"Days":14}})");
    // With nothing saved the call succeeds and holds an empty value, so a caller can tell "not
    // chosen yet" from a failed read.
    EXPECT_FALSE(load_mail_download_policy(store.db(), LocalId(3)).value());
    ASSERT_TRUE(save_mail_download_policy(store.db(), LocalId(3), policy));
    // A second save for the same account replaces the first. The later read gives this policy and
    // not the 14 days saved just before.
    ASSERT_TRUE(save_mail_download_policy(store.db(), LocalId(3), {false, SyncWindowAll{}}));
    // The settings key ends in the account's id, here 3, which keeps the policies of different
    // accounts apart.
    EXPECT_EQ(store::testing::text(store.db(), "SELECT key FROM settings WHERE key LIKE 'internal.mail%'"),
              "internal.mail_download.v1.3");
    EXPECT_EQ(load_mail_download_policy(store.db(), LocalId(3)).value(), (MailDownloadPolicy{false, SyncWindowAll{}}));
    // A window of 0 days is refused on saving, with a text that can be shown to the user as it
    // stands.
    EXPECT_EQ(save_mail_download_policy(store.db(), LocalId(3), {true, SyncWindowDays{0}}).error().text(),
              "Choose a positive download period");
    // Account 4 was not added, so the save fails with NotFound and does not leave a setting for an
    // account that does not exist.
    EXPECT_EQ(save_mail_download_policy(store.db(), LocalId(4), policy).error().kind(), StoreErrorKind::NotFound);
    // Here an unknown member makes the record invalid, which is stricter than the account
    // settings, where "extra" is skipped. A new member would therefore make saved policies
    // unreadable to code that does not know it.
    EXPECT_EQ(read_saved_download_policy(R"({"download_on_open":true,"window":"All","x":1})").error().text(),
              "Invalid saved download policy");
    EXPECT_EQ(read_saved_download_policy(R"({"download_on_open":true})").error().text(),
              "Invalid saved download policy");
}

// Adds the sources from weakest to strongest, so each step shows the new one winning over those
// before it: account column, device row, account's mobile row, saved policy.
TEST(DownloadPolicyStored, PolicyInForceFallsBackInOrder) {
    StoredDatabase store;
    store.add_account(3);
    auto in_force = [&] { return read_mail_download_policy(store.db(), LocalId(3)); };
    // With none of the sources filled in, mail is downloaded on open and the window has no limit.
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{true, SyncWindowAll{}}));
    store.exec("UPDATE accounts SET sync_window_days=60 WHERE id=3");
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{true, SyncWindowDays{60}}));
    // The row gives a cache size and no day count, yet 30 days now apply and displace the
    // account's own 60. The mere presence of the device row changes the window.
    store.exec("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1000)");
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{true, SyncWindowDays{30}}));
    // The account's mobile row is more specific than the device row, so its 90 days win over the
    // 30.
    store.exec("INSERT INTO mobile_account_policy(account_id,mail_days) VALUES(3,90)");
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{true, SyncWindowDays{90}}));
    // A saved policy wins over the rest, and it is also what turns download on open off here; the
    // weaker sources above all left it on.
    ASSERT_TRUE(save_mail_download_policy(store.db(), LocalId(3), {false, SyncWindowDays{7}}));
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{false, SyncWindowDays{7}}));

    // A saved policy that cannot be read is an error. Falling back to the 90 days below it would
    // hide the damage and apply a window the user did not choose.
    store.exec("UPDATE settings SET value_json='{\"download_on_open\":true}' WHERE key='internal.mail_download.v1.3'");
    EXPECT_EQ(in_force().error().text(), "Invalid saved download policy");
    // Saving works over the damaged value, so choosing a policy again is a way out of the error
    // above.
    ASSERT_TRUE(save_mail_download_policy(store.db(), LocalId(3), {true, SyncWindowDays{14}}));
    EXPECT_EQ(in_force().value(), (MailDownloadPolicy{true, SyncWindowDays{14}}));
    // This record has the right shape but a window of 0 days. It passes the reading and fails the
    // period check, hence a different text from the one for a damaged record.
    store.exec(
        "UPDATE settings SET value_json='{\"download_on_open\":true,\"window\":{\"Days\":0}}' "
        "WHERE key='internal.mail_download.v1.3'");
    EXPECT_EQ(in_force().error().text(), "Choose a positive download period");
    // The 90-day row of the account is not deleted here, yet the account column's 0 is what gets
    // reported. Without a device row that mobile row does not come into force. The 0 is refused
    // too, and not taken as "no limit".
    store.exec("DELETE FROM settings; DELETE FROM mobile_device_policy; UPDATE accounts SET sync_window_days=0");
    EXPECT_EQ(in_force().error().text(), "Choose a positive download period");
    EXPECT_EQ(in_force().error().kind(), StoreErrorKind::Invalid);

    // A calendar account and a local one have no mail to download. Reading and saving are refused
    // with the same text, so neither path can give such an account a policy.
    for (const std::int64_t id : {5, 6}) {
        store.add_account(id, id == 5 ? "caldav" : "local");
        auto refused = read_mail_download_policy(store.db(), LocalId(id));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), StoreErrorKind::Invalid);
        EXPECT_EQ(refused.error().text(), "This account has no mail download policy");
        EXPECT_EQ(save_mail_download_policy(store.db(), LocalId(id), {true, SyncWindowAll{}}).error().text(),
                  "This account has no mail download policy");
    }
    // An account that does not exist gives NotFound, distinct from the Invalid of an account that
    // exists but has no mail.
    EXPECT_EQ(read_mail_download_policy(store.db(), LocalId(9)).error().kind(), StoreErrorKind::NotFound);
}

// A creation record goes through two states: reserved, with a stamp and a null id, then completed,
// with the id filled in. The stamp is set on reservation and must not change afterwards.
TEST(CreationRecord, ReservedOnceAndCompletedOnce) {
    // 1714555800 is 09:30 UTC on 1 May 2024. The missing id is written as null, so both states
    // have the same members.
    EXPECT_EQ(serialize_creation_record({DateTime::from_unix(1714555800), std::nullopt}),
              R"({"stamp":"2024-05-01T09:30:00Z","id":null})");
    // 11:30 at +02:00 is the same instant as 09:30 UTC, so offsets are resolved on reading. A
    // record without the id member reads as reserved.
    EXPECT_EQ(deserialize_creation_record(R"({"stamp":"2024-05-01T11:30:00+02:00"})").value(),
              (Creation{DateTime::from_unix(1714555800), std::nullopt}));
    EXPECT_NE(testing::error_text(deserialize_creation_record(R"({"id":"4"})").error()).find("`stamp`"),
              std::string::npos);
    EXPECT_FALSE(deserialize_creation_record(R"({"stamp":"yesterday"})"));

    StoredDatabase store;
    const std::string key = creation_setting_key(LocalId(2), "tok");
    EXPECT_EQ(key, "internal.event_creation.2.tok");
    // The 999 given besides the seconds does not reach the stored text, which stops at whole
    // seconds.
    ASSERT_TRUE(reserve_creation_token(store.db(), key, DateTime::from_unix(1714555800, 999)));
    EXPECT_EQ(store::testing::text(store.db(), "SELECT value_json FROM settings"),
              R"({"stamp":"2024-05-01T09:30:00Z","id":null})");
    // A token already taken is refused. The stamp read back further down is still that of 2024 and
    // not of 1970, so the second attempt overwrote nothing.
    EXPECT_FALSE(reserve_creation_token(store.db(), key, DateTime::from_unix(0)));
    EXPECT_TRUE(complete_creation_record(store.db(), key, LocalId(77)).value());
    const std::string completed = store::testing::text(store.db(), "SELECT value_json FROM settings");
    EXPECT_EQ(completed, R"({"stamp":"2024-05-01T09:30:00Z","id":"77"})");
    // A second completion is no error but answers false and leaves id 77 in place. A repeated
    // request can thus not redirect the token to another appointment.
    EXPECT_FALSE(complete_creation_record(store.db(), key, LocalId(78)).value());
    EXPECT_EQ(store::testing::text(store.db(), "SELECT value_json FROM settings"), completed);
    // 253402300800 is the first second of the year 10000, one past the last instant that a
    // four-digit year can write.
    EXPECT_EQ(reserve_creation_token(store.db(), "k2", DateTime::from_unix(253402300800)).error().text(),
              "Invalid creation time");
}

TEST(ProfileSetupRecord, ReuseOrConflict) {
    const NewAccountProfile intent{"req-1", "Work", "briefcase", "#E1190E"};
    const std::string text = serialize_profile_setup_record(LocalId(3), LocalId(4), intent);
    EXPECT_EQ(text, R"({"account":"3","profile":"4","intent":{"request_id":"req-1","name":"Work",)"
                    R"("icon":"briefcase","colour":"#E1190E"}})");
    const ProfileSetupRecord record = deserialize_profile_setup_record(text).value();
    // The same account with the same intent gets the profile made earlier, 4, so a repeated
    // request does not need a second one.
    EXPECT_EQ(reusable_setup_profile(record, LocalId(3), intent).value(), LocalId(4));
    // Changes the colour alone: the request id still matches, but one differing member is enough
    // to make it a conflict and not a reuse.
    NewAccountProfile other_colour = intent;
    other_colour.colour = "#E1710E";
    EXPECT_EQ(reusable_setup_profile(record, LocalId(3), other_colour).error().text(),
              "Profile creation request changed. Try adding the account again.");
    // The account belongs to the comparison as well, so the same intent sent for account 5 cannot
    // take over the profile made for account 3.
    EXPECT_EQ(reusable_setup_profile(record, LocalId(5), intent).error().kind(), StoreErrorKind::Conflict);
    // The key is built from the request id, which lets a retry with the same id find the earlier
    // record.
    EXPECT_EQ(profile_setup_setting_key("req-1"), "internal.account_profile.setup.req-1");
    // In the array form an intent must have all its members; three values without the colour are
    // refused.
    EXPECT_FALSE(deserialize_new_account_profile(*contracts::json::parse_json_value(R"(["r","n","i"])")));
    // Gives JSON text in both cases: a bare null, or the id as a quoted string.
    EXPECT_EQ(optional_local_id_to_json(std::nullopt), "null");
    EXPECT_EQ(optional_local_id_to_json(LocalId(4)), "\"4\"");
}

// Makes distinct identifiers from a number: uuid(1) gives 00000001-0000-4000-8000-000000000000.
// The fixed 4 and 8 carry the version and variant, and the buffer holds 36 characters and the
// closing zero.
std::string uuid(int n) {
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000", n);
    return buf;
}

TEST(PortableProfileRecord, SharedRules) {
    std::vector<std::string> accounts;
    // 256 different accounts is the largest list accepted; the case with one more is refused
    // below.
    for (int i = 0; i < 256; ++i) accounts.push_back(uuid(i));
    const contracts::JsonValue value = portable_profile_to_value("Work", "briefcase", "#E1190E", accounts);
    // The accounts are passed last but written first, so the text does not follow the order of the
    // arguments.
    EXPECT_TRUE(contracts::json::write_json(value).starts_with(R"({"accounts":[)"));
    EXPECT_EQ(read_portable_profile(value).value().accounts.size(), 256U);

    struct Case {
        std::string name, icon, colour;
        std::vector<std::string> accounts;
    };
    std::vector<std::string> too_many = accounts;
    // 999 lies outside the 0 to 255 used above, so the 257 entries are all different and the count
    // is the one rule broken.
    too_many.push_back(uuid(999));
    // Each row breaks a single rule and is otherwise valid, so an accepted row points to the check
    // that was lost. In the name with the control character the escape ends at the k; a following
    // hex digit would be read as part of it.
    const Case refused[] = {
        {"Work ", "briefcase", "#E1190E", {}},
        {" Work", "briefcase", "#E1190E", {}},
        {"", "briefcase", "#E1190E", {}},
        {std::string(129, 'a'), "briefcase", "#E1190E", {}},
        {"Wo\x7Fk", "briefcase", "#E1190E", {}},
        {"Work", "rocketship", "#E1190E", {}},
        {"Work", "briefcase", "#e1190e", {}},
        {"Work", "briefcase", "#E1190E", too_many},
        {"Work", "briefcase", "#E1190E", {uuid(1), uuid(1)}},
        {"Work", "briefcase", "#E1190E", {"not-a-uuid"}},
    };
    for (const Case& c : refused) {
        auto read = read_portable_profile(portable_profile_to_value(c.name, c.icon, c.colour, c.accounts));
        ASSERT_FALSE(read) << c.name;
        // The text is the same for all these rules and does not say which one failed.
        EXPECT_EQ(read.error().text(), "Invalid shared profile") << c.name;
    }
    // 128 characters is the longest name, one less than the refused row above, and an empty
    // account list is allowed.
    EXPECT_TRUE(read_portable_profile(portable_profile_to_value(std::string(128, 'a'), "briefcase", "#E1190E", {})));
    // An unknown member already stops the reading, with the Json kind, before the rules on names
    // and accounts have a say.
    auto extra = *contracts::json::parse_json_value(
        R"({"name":"W","icon":"briefcase","colour":"#E1190E","accounts":[],"extra":1})");
    EXPECT_EQ(read_portable_profile(extra).error().kind(), StoreErrorKind::Json);
}

TEST(SharedAccountOrder, UuidRuleAndDuplicates) {
    const std::string good = "0123abcd-ef01-4abc-9def-0123456789ab";
    EXPECT_TRUE(is_uuid_v4_text(good));
    // Hex digits must be lower case, and the length must be exact: the second text is the good one
    // less its 36th character.
    for (std::string bad : {std::string("0123ABCD-ef01-4abc-9def-0123456789ab"), good.substr(0, 35)}) {
        EXPECT_FALSE(is_uuid_v4_text(bad)) << bad;
    }
    // Index 14 holds the version digit, which must be 4. Index 19 holds the variant, one of 8, 9,
    // a or b, so c is just outside.
    std::string version_1 = good;
    version_1[14] = '1';
    std::string variant_c = good;
    variant_c[19] = 'c';
    EXPECT_FALSE(is_uuid_v4_text(version_1));
    EXPECT_FALSE(is_uuid_v4_text(variant_c));
    // The bad entry comes second, so the check has to go on past a good first one.
    const std::vector<std::string> list{good, version_1};
    EXPECT_TRUE(any_breaks_uuid_v4_text(list));

    auto order = [](std::string_view json) {
        return read_shared_account_order(*contracts::json::parse_json_value(json));
    };
    EXPECT_EQ(order("[\"" + good + "\"]").value().size(), 1U);
    // Both entries are well formed; it is the repetition that is refused, since an account can
    // have just one place in the order.
    EXPECT_EQ(order("[\"" + good + "\",\"" + good + "\"]").error().text(), "Invalid shared account order");
    EXPECT_EQ(order("[1]").error().kind(), StoreErrorKind::Json);
}

// Fills the two dates in their two different forms, a plain day and an instant, so one round trip
// covers both. The time zone stays unset.
Task sample_task() {
    Task task;
    task.id = LocalId(1);
    task.list_id = LocalId(2);
    task.uid = "t1";
    task.remote = remote(1, "t1", "r");
    task.vtodo_blob_ref = digest(4);
    task.title = "Pay";
    task.due = contracts::TaskDate(contracts::TaskDateDay{"2024-05-03"});
    task.start = contracts::TaskDate(contracts::TaskDateInstant{DateTime::from_unix(1714555800)});
    task.status = TaskStatus::Completed;
    // 255 is the top of the accepted range. The record does not limit the value to 100.
    task.percent_complete = 255;
    task.completed_at = DateTime::from_unix(1714555800);
    return task;
}

TEST(TaskStored, RecordAndStatusColumn) {
    const std::string text = serialize_task(sample_task());
    // A date is stored under the name of its form, so a whole-day date is not mistaken for
    // midnight of that day.
    EXPECT_NE(text.find(R"("start":{"Instant":"2024-05-01T09:30:00Z"},"due":{"Date":"2024-05-03"},"tz":null,)"
                        R"("status":"Completed","percent_complete":255)"),
              std::string::npos);
    EXPECT_EQ(deserialize_task(text).value(), sample_task());

    // A record in its loosest accepted shape: dates and zone left out, the remote reference as an
    // array, the status as an object with null, and an unknown member at the end.
    const std::string minimal = R"({"id":"1","list_id":"2","uid":"u","remote":["1","t",null],"vtodo_blob_ref":)" +
                                digest_json(4) +
                                R"(,"title":"T","description":"","status":{"Completed":null},"percent_complete":0,)"
                                R"("priority":0,"later":[1]})";
    auto read = deserialize_task(minimal);
    ASSERT_TRUE(read) << testing::error_text(read.error());
    EXPECT_FALSE(read->tz || read->start || read->due || read->completed_at);
    // Members missing on reading are written back as null, so a rewritten record has a fuller set
    // of keys than the one read.
    EXPECT_NE(serialize_task(*read).find(R"("start":null,"due":null,"tz":null)"), std::string::npos);
    // Changes the first match in a fresh copy and reads the result. The searched text must occur
    // in the record, otherwise replace throws.
    auto change = [&](std::string_view from, std::string_view to) {
        std::string changed = minimal;
        changed.replace(changed.find(from), from.size(), to);
        return deserialize_task(changed);
    };
    EXPECT_FALSE(change(R"({"Completed":null})", R"("completed")"));
    // 256 and -1 lie just outside the accepted 0 to 255. They are refused and not cut down to fit.
    EXPECT_FALSE(change(R"("percent_complete":0)", R"("percent_complete":256)"));
    EXPECT_FALSE(change(R"("percent_complete":0)", R"("percent_complete":-1)"));
    // A date must have exactly one form. Giving both is refused even though they name the same
    // day.
    EXPECT_FALSE(
        change(R"("title":"T")", R"("title":"T","due":{"Date":"2024-05-03","Instant":"2024-05-03T00:00:00Z"})"));
    EXPECT_FALSE(change(R"("title":"T")", R"("title":"T","due":"Date")"));
    EXPECT_EQ(
        change(R"("title":"T")", R"("title":"T","completed_at":"2024-05-01T11:30:00+02:00")").value().completed_at,
        DateTime::from_unix(1714555800));
    // Unlike the dates, the uid is required, and the error names it.
    auto no_uid = change(R"("uid":"u",)", "");
    EXPECT_NE(testing::error_text(no_uid.error()).find("`uid`"), std::string::npos);

    EXPECT_EQ(task_status_column_text(TaskStatus::NeedsAction), "\"NeedsAction\"");
    // The quotes belong to the column's text: 11 letters and 2 quotes make 13, and the 9 of
    // Completed make 11. SQL that compares the column has to include them.
    EXPECT_EQ(task_status_column_text(TaskStatus::NeedsAction).size(), 13U);
    EXPECT_EQ(task_status_column_text(TaskStatus::Completed).size(), 11U);
}

TEST(ViewRecords, UnifiedCountsForm) {
    // Counts are signed and written as they are, so the -1 comes out unchanged and is not raised
    // to 0.
    EXPECT_EQ(contracts::json::write_json(UnifiedFolderCounts{3, 1, 0, -1}),
              R"({"inbox":3,"drafts":1,"sent":0,"trash":-1})");
}

}  // namespace account_profile_task_test
}  // namespace quillpost::store::records
