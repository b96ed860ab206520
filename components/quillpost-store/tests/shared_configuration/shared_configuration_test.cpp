// The shared configuration document: what a valid document holds, how two documents merge, when one supersedes
// another, and which shared account records may reach the local accounts.

#include "quillpost/store/shared_configuration.hpp"

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {
namespace shared_configuration_test {

using contracts::JsonValue;

// Test input that does not parse is recorded as a failure and replaced by a default value, so a
// mistake in a table shows the offending text.
JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

// A UUID of version 4 whose digits come from `n`.
std::string uuid(unsigned n, char first = '0') {
    // Room for 12 hex digits and the closing null. For example, uuid(7) gives
    // 00000000-0000-4000-8000-000000000007, and `first` replaces the leading digit.
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012x", n);
    return std::string(1, first) + "0000000-0000-4000-8000-" + tail;
}

// The two device ids differ only in their first digit, so this one sorts below kDeviceF. The merge
// test uses that order to settle equal counters.
const std::string kDeviceA = uuid(1, '0');
const std::string kDeviceF = uuid(1, 'f');

// A valid account record as JSON text. Both arguments are pasted in without escaping, so they must
// not hold quotes or backslashes.
std::string account_value(std::string_view email, std::string_view url = "imaps://mail.example.org") {
    return R"({"kind":"Imap","email":")" + std::string(email) +
           R"(","display_name":"Mail","colour":"#aaBB09","sync_window":{"Days":30},"endpoints":{"imap_url":")" +
           std::string(url) + R"("}})";
}

// Builds a snapshot from key, counter, device and JSON text. The version defaults to 2 because
// profile records are refused in version 1. With emplace, a repeated key would keep its first
// record.
Snapshot document(std::initializer_list<std::tuple<std::string, std::int64_t, std::string, std::string>> records,
                  std::uint32_t version = 2) {
    Snapshot snapshot;
    snapshot.version = version;
    for (const auto& [key, counter, device, value] : records) {
        snapshot.records.emplace(key, Register{counter, device, json(value)});
    }
    return snapshot;
}

// Gives "accepted" or the text of the error, so one table can list valid and refused inputs side
// by side.
std::string refusal(const std::expected<void, StoreError>& result) {
    return result ? std::string("accepted") : std::string(result.error().text());
}

TEST(SharedConfigurationDocument, ValidationRules) {
    const std::string a = uuid(7);
    // A document and the text refusal() must give for it.
    struct Case {
        Snapshot snapshot;
        std::string_view expected;
    };
    // The first document holds a valid record of each kind the table deals with; the others break
    // a rule. Among the edges are a device id with a capital A, the counter 9007199254740992,
    // which is 2 to the power of 53, an account uuid one digit too long, and a profile in a
    // version 1 document.
    const Case cases[] = {
        {document({{"account/" + a, 1, kDeviceA, account_value("me@example.org")},
                   {"deleted/" + uuid(8), 2, kDeviceA, "true"},
                   {"order", 3, kDeviceA, "[\"" + a + "\"]"},
                   {"preference/appearance.theme", 4, kDeviceA, "\"dark\""},
                   {"profile/" + uuid(9), 5, kDeviceA,
                    R"({"name":"Home","icon":"mail","colour":"#E1190E","accounts":[]})"}}),
         "accepted"},
        {document({}, 3), texts::kConfigurationNeedsNewerVersion},
        {document({}, 0), texts::kConfigurationNeedsNewerVersion},
        {document(
             {{"profile/" + uuid(9), 5, kDeviceA, R"({"name":"Home","icon":"mail","colour":"#E1190E","accounts":[]})"}},
             1),
         texts::kInvalidPortableProfileId},
        {document({{"profile_deleted/" + uuid(9), 1, kDeviceA, "false"}}), texts::kInvalidSharedProfileRemoval},
        {document({{"deleted/" + a, 1, uuid(1, 'A'), "true"}}), texts::kInvalidConfigurationRevision},
        {document({{"deleted/" + a, 9007199254740992, kDeviceA, "true"}}), texts::kInvalidConfigurationRevision},
        {document({{"order", 1, kDeviceA, "[\"" + a + "\",\"" + a + "\"]"}}), "Invalid shared account order"},
        {document({{"deleted/" + a, 1, kDeviceA, "false"}}), texts::kInvalidAccountRemovalRecord},
        {document({{"ordex", 1, kDeviceA, "1"}}), texts::kUnknownSharedConfigurationField},
        {document({{"setting/x", 1, kDeviceA, "1"}}), texts::kUnknownSharedConfigurationField},
        {document({{"account/" + a + "0", 1, kDeviceA, account_value("me@example.org")}}),
         texts::kInvalidPortableAccountId},
        {document({{"preference/appearance.language", 1, kDeviceA, "\"en\""}}), texts::kDeviceLocalPreference},
        {document({{"preference/no.such", 1, kDeviceA, "1"}}), texts::kUnknownPreference},
        {document({{"account/" + a, 1, kDeviceA, account_value("me@example.org", "imap://mail.example.org")}}),
         texts::kSharedUrlsNeedTls},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(validate_shared_configuration(c.snapshot)), c.expected);
    // A value of the wrong JSON type is reported by kind as a Json error, apart from the rule
    // texts in the table.
    EXPECT_EQ(validate_shared_configuration(document({{"order", 1, kDeviceA, "5"}})).error().kind(),
              StoreErrorKind::Json);
}

TEST(SharedConfigurationDocument, CountLimits) {
    Snapshot many;
    // Exactly the permitted number of records, which must still pass; the next one added tips it
    // over.
    for (unsigned i = 0; i < kMaxSharedRecords; ++i) many.records.emplace("deleted/" + uuid(i), Register{1, kDeviceA, true});
    EXPECT_TRUE(validate_shared_configuration(many));
    // The number lies outside the range used by the loop, so this is a new key. With a repeated
    // key, emplace would add nothing and the limit would not be passed.
    many.records.emplace("deleted/" + uuid(99999), Register{1, kDeviceA, true});
    EXPECT_EQ(refusal(validate_shared_configuration(many)), texts::kSharedConfigurationTooLarge);

    Snapshot profiles;
    const JsonValue profile = json(R"({"name":"P","icon":"mail","colour":"#E1190E","accounts":[]})");
    for (unsigned i = 0; i < 65; ++i) profiles.records.emplace("profile/" + uuid(i), Register{1, kDeviceA, profile});
    EXPECT_EQ(refusal(validate_shared_configuration(profiles)), texts::kTooManyLiveProfiles);
    // The removal record cancels one of the 65 profiles. There are now 66 records but 64 live
    // profiles, which shows that the limit counts live profiles and not records.
    profiles.records.emplace("profile_deleted/" + uuid(3), Register{2, kDeviceA, true});
    EXPECT_TRUE(validate_shared_configuration(profiles));
}

TEST(SharedConfigurationDocument, MergeTakesTheNewerRegisterInEitherOrder) {
    const std::string key = "preference/appearance.theme";
    // Both documents set the theme with counter 5, so the device id has to decide, and each has a
    // removal the other lacks.
    const Snapshot zero = document({{key, 5, kDeviceA, "\"dark\""}, {"deleted/" + uuid(1), 1, kDeviceA, "true"}});
    const Snapshot eff = document({{key, 5, kDeviceF, "\"light\""}, {"deleted/" + uuid(2), 1, kDeviceF, "true"}}, 1);
    Snapshot left = zero;
    ASSERT_TRUE(merge_configuration_records(left, eff));
    Snapshot right = eff;
    ASSERT_TRUE(merge_configuration_records(right, zero));
    EXPECT_EQ(left, right);
    EXPECT_EQ(left.version, 2U);
    // On equal counters the greater device id wins: f sorts after 0, so "light" stays in both
    // directions. The three records are the theme and the two removals, and the version is the
    // higher of 2 and 1.
    EXPECT_EQ(left.records.at(key).value, JsonValue("light"));
    EXPECT_EQ(left.records.size(), 3U);
    EXPECT_TRUE(snapshot_supersedes(left, zero.records));
    EXPECT_TRUE(snapshot_supersedes(left, eff.records));
    // `zero` lacks one removal and holds the losing theme, so it does not supersede the merged
    // document. Any document supersedes an empty set of records, as the next line shows with
    // `zero`.
    EXPECT_FALSE(snapshot_supersedes(zero, left.records));
    EXPECT_TRUE(snapshot_supersedes(zero, {}));

    // Merging a document with its own copy must change nothing, so a repeated exchange is
    // harmless.
    Snapshot same = left;
    ASSERT_TRUE(merge_configuration_records(same, left));
    EXPECT_EQ(same, left);
}

TEST(SharedConfigurationDocument, ARefusedMergeLeavesTheLocalDocumentAsItWas) {
    const std::string account = "account/" + uuid(7);
    // The theme has counter 1, so an incoming theme with counter 2 would win if the merge got as
    // far as writing it.
    const Snapshot local = document({{"preference/appearance.theme", 1, kDeviceA, "\"dark\""},
                                     {account, 9, kDeviceA, account_value("me@example.org")}});
    struct Case {
        Snapshot incoming;
        std::string_view expected;
    };
    // Each refused document also holds a record that would be taken on its own, either a newer
    // theme or a new density. A merge that wrote records before checking all of them would leave
    // that behind. In the second case counter and device match the local theme but the value
    // differs, so neither revision can win.
    const Case cases[] = {
        // An older register of the account with another address: refused although it would have lost.
        {document({{"preference/appearance.theme", 2, kDeviceA, "\"light\""},
                   {account, 1, kDeviceA, account_value("other@example.org")}}),
         texts::kSharedServerIdentityChanged},
        {document({{"preference/appearance.density", 2, kDeviceA, "\"compact\""},
                   {"preference/appearance.theme", 1, kDeviceA, "\"light\""}}),
         texts::kConflictingConfigurationRecords},
        {document({{"preference/appearance.theme", 2, kDeviceA, "\"light\""}, {"bogus/", 1, kDeviceA, "1"}}),
         texts::kUnknownSharedConfigurationField},
        // Valid alone, but the merge would hold 65 live profiles.
        {[] {
             // These 64 profiles are within the limit by themselves. They pass it only together
             // with the profile that extra_profile adds to the local side.
             Snapshot many;
             const JsonValue profile = json(R"({"name":"P","icon":"mail","colour":"#E1190E","accounts":[]})");
             many.records.emplace("preference/appearance.theme", Register{2, kDeviceA, "light"});
             for (unsigned i = 0; i < 64; ++i)
                 many.records.emplace("profile/" + uuid(i), Register{1, kDeviceA, profile});
             return many;
         }(),
         texts::kTooManyLiveProfiles},
    };
    Snapshot extra_profile = local;
    // Number 100 is outside the 0 to 63 used above, so the keys do not overlap and the merge would
    // hold 65 profiles.
    extra_profile.records.emplace("profile/" + uuid(100),
                                  Register{1, kDeviceA, json(R"({"name":"Q","icon":"mail","colour":"#E1190E","accounts":[]})")});
    for (const auto& c : cases) {
        // The profile case needs the local document with the additional profile; the others start
        // from the plain one.
        Snapshot merged = c.expected == texts::kTooManyLiveProfiles ? extra_profile : local;
        // A copy from before the call, since the merge works on its first argument in place.
        const Snapshot before = merged;
        EXPECT_EQ(refusal(merge_configuration_records(merged, c.incoming)), c.expected);
        EXPECT_EQ(merged, before);
    }
}

TEST(SharedAccountRecords, DecodingRules) {
    // The record as JSON text, which also lets a failing case print its input, and the expected
    // outcome.
    struct Case {
        std::string value;
        std::string_view expected;
    };
    const std::string base = R"("email":"me@example.org","display_name":"Mail","colour":"#aaBB09","sync_window":"All")";
    // Puts a record together from its parts. Leaving `fields` empty takes the valid base;
    // otherwise `fields` replaces the whole set, so a case that spoils one member must spell out
    // the others as well.
    auto record = [&](std::string_view kind, std::string_view endpoints, std::string_view fields = "") {
        return "{\"kind\":\"" + std::string(kind) + "\"," + (fields.empty() ? base : std::string(fields)) +
               ",\"endpoints\":{" + std::string(endpoints) + "}}";
    };
    // Padded so that the whole URL is exactly 2048 characters long. That length is accepted, and
    // the case with one more "p", 2049 characters, is refused.
    const std::string long_path(2048 - std::string_view("https://example.org/").size(), 'p');
    const Case cases[] = {
        {record("Imap", ""), "accepted"},
        {record("Imap", R"("allow_unencrypted":"true","imap_url":"imap://h","smtp_url":"smtp://h")"), "accepted"},
        {record("Pop3", R"("allow_unencrypted":"true","pop3_url":"pop3://h")"), "accepted"},
        {record("Ruzuvir", R"("drive_url":"https://drive.example.org/files","jmap_api":"imaps://h")"), "accepted"},
        {record("Imap", "\"jmap_api\":\"https://example.org/" + long_path + "\""), "accepted"},
        {record("Imap", "\"jmap_api\":\"https://example.org/" + long_path + "p\""), texts::kUnsupportedSharedEndpoint},
        {"[1]", texts::kUnknownSharedAccountField},
        {R"({"kind":"Imap","email":"a@b","display_name":"M","colour":"#aabbcc","sync_window":"All"})",
         texts::kUnknownSharedAccountField},
        {record("Imap", "").insert(1, "\"extra\":1,"), texts::kUnknownSharedAccountField},
        {record("Local", ""), texts::kInvalidSharedAccountSettings},
        {record("Imap", "", R"("email":"no-at-sign","display_name":"M","colour":"#aabbcc","sync_window":"All")"),
         texts::kInvalidSharedAccountSettings},
        {record("Imap", "", R"("email":"a@b","display_name":"   ","colour":"#aabbcc","sync_window":"All")"),
         texts::kInvalidSharedAccountSettings},
        {record("Imap", "", R"("email":"a@b","display_name":"M","colour":"aabbcc1","sync_window":"All")"),
         texts::kInvalidSharedAccountSettings},
        {record("Imap", "", R"("email":"a@b","display_name":"M","colour":"#aabbcg","sync_window":"All")"),
         texts::kInvalidSharedAccountSettings},
        {record("Imap", "", R"("email":"a@b","display_name":"M","colour":"#aabbcc","sync_window":{"Days":0})"),
         texts::kInvalidSharedAccountSettings},
        {record("Imap", R"("allow_unencrypted":"TRUE")"), texts::kInvalidUnencryptedAllowance},
        {record("Ruzuvir", R"("allow_unencrypted":"true")"), texts::kInvalidUnencryptedAllowance},
        {record("Imap", R"("drive_url":"https://h")"), texts::kUnsupportedSharedEndpoint},
        {record("Imap", R"("webdav_url":"https://h")"), texts::kUnsupportedSharedEndpoint},
        {record("Imap", R"("imap_url":"not a url")"), texts::kInvalidSharedServerUrl},
        {record("Imap", R"("allow_unencrypted":"true","imap_url":"pop3://h")"), texts::kSharedUrlsNeedTls},
        {record("Imap", R"("imap_url":"imap://h")"), texts::kSharedUrlsNeedTls},
        {record("Imap", R"("ews_url":"https://user@h/ews")"), texts::kSharedUrlsNeedTls},
        {record("Imap", R"("ews_url":"https://:secret@h/ews")"), texts::kSharedUrlsNeedTls},
        {record("Imap", R"("ews_url":"https://h/ews?x=1")"), texts::kSharedUrlsNeedTls},
        {record("Imap", R"("ews_url":"https://h/ews#top")"), texts::kSharedUrlsNeedTls},
        // The first wrong endpoint in name order decides.
        {record("Imap", R"("smtp_url":"smtp://h","imap_url":"nonsense")"), texts::kInvalidSharedServerUrl},
    };
    for (const auto& c : cases) {
        auto decoded = decode_shared_account(json(c.value));
        EXPECT_EQ(decoded ? std::string("accepted") : std::string(decoded.error().text()), c.expected) << c.value;
    }
    // An endpoint that is not a string fails as a Json error, unlike a string that breaks one of
    // the rules above.
    EXPECT_EQ(decode_shared_account(json(record("Imap", R"("imap_url":1)"))).error().kind(), StoreErrorKind::Json);
    // For a value that is not an object the identity comes back empty instead of failing, so it
    // can be asked for before the record has been decoded.
    EXPECT_EQ(shared_account_identity(json("[1]")), (SharedAccountIdentity{}));
}

}  // namespace shared_configuration_test
}  // namespace quillpost::store
