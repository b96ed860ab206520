/*
 * Pins the JSON forms of the account settings, probe, profile and status records, by comparing
 * written text exactly and by reading small literals back. Reading goes through read_value or
 * json::read_json_text, and refusals are checked with fails_with, which takes an error kind and,
 * in many calls, the texts expected with it. The two profile catalogues are checked by property
 * and then entry for entry against full lists. The tests build their own records and share nothing
 * but constants, so they can run in any order.
 */
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace account_settings_records_test {

using json::JsonErrorKind;
using testing::fails_with;
using testing::read_value;

// The endpoints stand here with smtp_url before imap_url on purpose: the write test could not tell
// sorted output from output in input order if they were already sorted.
constexpr std::string_view kImapSettings =
    R"({"kind":"Imap","email":"ann@example.org","display_name":"Ann","colour":"#0E78E1","sync_window":{"Days":30},)"
    R"("endpoints":{"smtp_url":"smtp+starttls://mail.example.org:587","imap_url":"imaps://mail.example.org:993"}})";

TEST(AccountSettings, ReadsFromValueAndStoredTextAndWritesEndpointsSorted) {
    // The same text goes through both readers, and the two records must be equal, so neither route
    // may accept or interpret the settings differently.
    const auto from_value = read_value<AccountSettings>(kImapSettings);
    ASSERT_TRUE(from_value) << from_value.error().message();
    const auto from_text = json::read_json_text<AccountSettings>(kImapSettings);
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(*from_value, *from_text);
    EXPECT_EQ(from_value->kind, AccountKind::Imap);
    EXPECT_EQ(from_value->sync_window, SyncWindow{SyncWindowDays{30}});
    EXPECT_EQ(from_value->endpoints.at(std::string(endpoint_key::kImapUrl)), "imaps://mail.example.org:993");

    // Apart from the endpoints, the keys come out in the order they had in the input. Inside
    // endpoints, imap_url now precedes smtp_url because the keys are sorted.
    const auto written = json::write_json(*from_value);
    EXPECT_EQ(written, R"({"kind":"Imap","email":"ann@example.org","display_name":"Ann","colour":"#0E78E1",)"
                       R"("sync_window":{"Days":30},"endpoints":{"imap_url":"imaps://mail.example.org:993",)"
                       R"("smtp_url":"smtp+starttls://mail.example.org:587"}})");
    // Reading the sorted text back must give the first record again, so the order of endpoints in
    // the text carries no meaning.
    EXPECT_EQ(json::read_json_text<AccountSettings>(written), *from_value);
}

TEST(AccountSettings, EveryKeyIsRequiredAndEndpointsHoldOnlyTexts) {
    // An empty endpoints object and an empty email are accepted. What the reader insists on is
    // that the key is there, as the next cases show.
    const auto empty = read_value<AccountSettings>(
        R"({"kind":"Local","email":"","display_name":"On this device","colour":"#E1190E","sync_window":"All",)"
        R"("endpoints":{}})");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->endpoints.empty());

    // A missing key is refused under its own name. One case goes through each reader, so a default
    // slipped into either of them for endpoints or sync_window would show.
    EXPECT_TRUE(fails_with(read_value<AccountSettings>(R"({"kind":"Imap","email":"a","display_name":"b",)"
                                                       R"("colour":"c","sync_window":"All"})"),
                           JsonErrorKind::MissingKey, {"endpoints"}));
    EXPECT_TRUE(fails_with(json::read_json_text<AccountSettings>(R"({"kind":"Imap","email":"a","display_name":"b",)"
                                                                 R"("colour":"c","endpoints":{}})"),
                           JsonErrorKind::MissingKey, {"sync_window"}));
    // The port is the number 993, not the text "993". Numbers are not turned into text for an
    // endpoint value.
    EXPECT_TRUE(fails_with(read_value<AccountSettings>(R"({"kind":"Imap","email":"a","display_name":"b",)"
                                                       R"("colour":"c","sync_window":"All","endpoints":{"port":993}})"),
                           JsonErrorKind::WrongType));
    // An empty array is not taken for an empty map, even though neither holds an entry.
    EXPECT_TRUE(fails_with(read_value<AccountSettings>(R"({"kind":"Imap","email":"a","display_name":"b",)"
                                                       R"("colour":"c","sync_window":"All","endpoints":[]})"),
                           JsonErrorKind::WrongType));
}

// The record can also be read from an array, where position alone decides the field: kind, email,
// display_name, colour, sync_window, endpoints. Reordering the fields on the reading side would
// therefore change what such an array means.
TEST(AccountSettings, ArrayForm) {
    const auto six =
        read_value<AccountSettings>(R"(["Pop3","a@b","A","#E1190E",{"Days":7},{"pop3_url":"pop3s://h:995"}])");
    ASSERT_TRUE(six) << six.error().message();
    EXPECT_EQ(six->kind, AccountKind::Pop3);
    EXPECT_EQ(six->endpoints.size(), 1U);
    // Without the endpoints element five values remain. The error carries the length found and
    // then the length wanted, "5" and "6".
    EXPECT_TRUE(fails_with(read_value<AccountSettings>(R"(["Pop3","a@b","A","#E1190E",{"Days":7}])"),
                           JsonErrorKind::WrongLength, {"5", "6"}));
}

TEST(ProbeResult, WrittenWithEmptyNeedsAndNullUserName) {
    ProbeResult probe;
    probe.kind = AccountKind::ExchangeEws;
    // The kind sits both in the probe and in its settings, and both are written, so the test sets
    // the two fields separately.
    probe.settings.kind = AccountKind::ExchangeEws;
    probe.settings.email = "ann@corp.example";
    probe.settings.sync_window = SyncWindowAll{};
    probe.settings.endpoints = {{"ews_url", "https://corp.example/EWS/Exchange.asmx"}};
    // Unset texts such as display_name and colour are written as "", an unset optional as null and
    // an empty list as []. No key is dropped, so a reader that requires each key still finds it.
    EXPECT_EQ(json::write_json(probe),
              R"({"kind":"ExchangeEws","settings":{"kind":"ExchangeEws","email":"ann@corp.example",)"
              R"("display_name":"","colour":"","sync_window":"All",)"
              R"("endpoints":{"ews_url":"https://corp.example/EWS/Exchange.asmx"}},)"
              R"("suggested_username":null,"needs":[]})");
    probe.suggested_username = "CORP\\ann";
    probe.needs = {"password"};
    // The C++ literal "CORP\\ann" holds one backslash; the raw string holds two, which is its JSON
    // escape. The closing brace in the pattern also pins these two keys as the last ones.
    EXPECT_NE(json::write_json(probe).find(R"("suggested_username":"CORP\\ann","needs":["password"]})"),
              std::string::npos);
}

TEST(AccountProfileSelection, AbsentNullAndEmptyChoices) {
    // A null in place of the whole selection reads as nullopt when the target is optional, which
    // differs from a selection that is present but empty.
    EXPECT_EQ(read_value<std::optional<AccountProfileSelection>>("null"), std::nullopt);

    const auto empty = read_value<AccountProfileSelection>(R"({"profile_ids":[],"new_profile":null})");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->profile_ids.empty());
    EXPECT_EQ(empty->new_profile, std::nullopt);

    const auto full = read_value<AccountProfileSelection>(
        R"({"profile_ids":["3","12"],"new_profile":{"request_id":"r-1","name":"Work","icon":"briefcase",)"
        R"("colour":"#E1190E"}})");
    ASSERT_TRUE(full) << full.error().message();
    // Ids travel as JSON texts, "3" and "12", and are compared as LocalId numbers in the order
    // given.
    EXPECT_EQ(full->profile_ids, (std::vector<LocalId>{LocalId{3}, LocalId{12}}));
    ASSERT_TRUE(full->new_profile.has_value());
    EXPECT_EQ(full->new_profile->request_id, "r-1");

    // The list may be empty but its key may not be left out. The same strictness reaches into
    // new_profile, where the next case lacks request_id.
    EXPECT_TRUE(fails_with(read_value<AccountProfileSelection>(R"({"new_profile":null})"), JsonErrorKind::MissingKey,
                           {"profile_ids"}));
    EXPECT_TRUE(fails_with(read_value<AccountProfileSelection>(
                               R"({"profile_ids":[],"new_profile":{"name":"W","icon":"star","colour":"#E1190E"}})"),
                           JsonErrorKind::MissingKey, {"request_id"}));
    // A bare number 3 is refused, although the text "3" is accepted as an id above.
    EXPECT_TRUE(fails_with(read_value<AccountProfileSelection>(R"({"profile_ids":[3]})"), JsonErrorKind::WrongType));
}

TEST(AccountProfileInput, IdIsOptionalButMustBeAValidRowId) {
    const auto created = read_value<AccountProfileInput>(
        R"({"id":null,"name":"Home","icon":"house","colour":"#0EE120","account_ids":["1"]})");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->id, std::nullopt);
    // A missing id and a null id both give nullopt, so code that receives the record cannot tell
    // the two apart.
    const auto missing_id =
        read_value<AccountProfileInput>(R"({"name":"Home","icon":"house","colour":"#0EE120","account_ids":[]})");
    ASSERT_TRUE(missing_id) << missing_id.error().message();
    EXPECT_EQ(missing_id->id, std::nullopt);
    const auto changed = read_value<AccountProfileInput>(
        R"({"id":"5","name":"Home","icon":"house","colour":"#0EE120","account_ids":["2","1"]})");
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(changed->id, LocalId{5});
    // The ids stay in the order sent, 2 before 1; the reader does not sort them.
    EXPECT_EQ(changed->account_ids, (std::vector<LocalId>{LocalId{2}, LocalId{1}}));

    // "0" has the right JSON type but breaks the rule that ids are positive, hence a Custom error
    // with its own message instead of WrongType.
    EXPECT_TRUE(fails_with(read_value<AccountProfileInput>(
                               R"({"id":"0","name":"Home","icon":"house","colour":"#0EE120","account_ids":[]})"),
                           JsonErrorKind::Custom, {kIdNotPositive}));
    EXPECT_TRUE(
        fails_with(read_value<AccountProfileInput>(R"({"id":"7","icon":"house","colour":"#0EE120","account_ids":[]})"),
                   JsonErrorKind::MissingKey, {"name"}));
}

TEST(AccountProfileState, WrittenWithCataloguesInFullEvenWithoutProfiles) {
    AccountProfileState state;
    state.icons = account_profile_icons();
    state.colours = account_profile_colours();
    const auto text = json::write_json(state);
    // Comparing the two ends is enough here to show that the lists are present and in their
    // places; ListsAreWrittenEntryForEntry checks what lies between.
    EXPECT_TRUE(text.starts_with(R"({"profiles":[],"active_profile_id":null,"icons":["briefcase","building",)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("#114D88","#431188","#88116A"]})")) << text;

    state.profiles = {AccountProfile{LocalId{4}, "Work", "briefcase", "#E1190E", {LocalId{10}, LocalId{9}}}};
    state.active_profile_id = LocalId{4};
    // Once cleared, the lists must be written as [], which shows that the writer takes them from
    // the record and does not refill them from the catalogue. The account ids 10 and 9 likewise
    // keep their order.
    state.icons.clear();
    state.colours.clear();
    EXPECT_EQ(json::write_json(state),
              R"({"profiles":[{"id":"4","name":"Work","icon":"briefcase","colour":"#E1190E",)"
              R"("account_ids":["10","9"]}],"active_profile_id":"4","icons":[],"colours":[]})");
}

TEST(ProfileCatalogue, HoldsSixtyFourOfEachInOrder) {
    const auto icons = account_profile_icons();
    const auto colours = account_profile_colours();
    ASSERT_EQ(icons.size(), 64U);
    ASSERT_EQ(colours.size(), 64U);
    EXPECT_EQ(icons.front(), "briefcase");
    // A probe from the middle, so that a shift inside the list is noticed even when both ends are
    // right: index 17 is 2 * 8 + 1, the second entry of the third row in kWrittenIcons.
    EXPECT_EQ(icons[17], "graduation-cap");
    EXPECT_EQ(icons.back(), "sparkles");
    EXPECT_EQ(colours.front(), "#E1190E");
    EXPECT_EQ(colours[8], "#B9160E");  // the second shade starts the second row
    EXPECT_EQ(colours.back(), "#88116A");
    // A set drops duplicates, so 64 distinct entries prove that no icon or colour is listed twice.
    EXPECT_EQ(std::set<std::string>(icons.begin(), icons.end()).size(), 64U);
    EXPECT_EQ(std::set<std::string>(colours.begin(), colours.end()).size(), 64U);
    for (const auto& icon : icons) {
        // all_of is true for an empty text, so an empty name would pass this test. The lookup
        // after it catches that case, since is_profile_icon must refuse "".
        EXPECT_TRUE(std::ranges::all_of(icon, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        })) << icon;
        EXPECT_TRUE(is_profile_icon(icon));
    }
    for (const auto& colour : colours) {
        // The length has to hold before the parts are examined: substr(1) throws on an empty text,
        // and ASSERT leaves the test before that can happen.
        ASSERT_EQ(colour.size(), 7U) << colour;
        EXPECT_EQ(colour[0], '#');
        // Hex letters must be upper case. Membership is compared exactly, so a lower-case entry
        // would not match the usual spelling of the same colour.
        EXPECT_TRUE(std::ranges::all_of(colour.substr(1), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        })) << colour;
        EXPECT_TRUE(is_palette_colour(colour));
    }
}

// Both catalogues in full, as the page receives them. Stored profiles and calendar overrides keep these exact texts,
// so an entry changed, dropped or moved here strands the data that chose it.
constexpr std::string_view kWrittenIcons =
    R"(["briefcase","building","building-2","house","users","user","heart","star",)"
    R"("globe","mail","inbox","folder","archive","calendar","clock","coffee",)"
    R"("book","graduation-cap","school","landmark","store","shopping-bag","wallet","credit-card",)"
    R"("chart","rocket","lightbulb","code","terminal","monitor","laptop","smartphone",)"
    R"("headphones","camera","palette","music","film","plane","car","bike",)"
    R"("train","ship","compass","map","mountain","tree","leaf","flower",)"
    R"("sun","moon","shield","key","lock","wrench","hammer","stethoscope",)"
    R"("paw","gift","trophy","flag","gem","crown","smile","sparkles"])";
// Eight rows of eight, so entry i stands in row i / 8 and column i % 8, both counted from zero.
// Index 8 is thus "#B9160E", the start of the second row.
constexpr std::string_view kWrittenColours =
    R"(["#E1190E","#E1710E","#E1B70E","#0EE120","#0EE1DA","#0E78E1","#660EE1","#E10EAD",)"
    R"("#B9160E","#B95E0E","#B9970E","#0EB91C","#0EB9B3","#0E63B9","#550EB9","#B90E8E",)"
    R"("#F12D22","#F18322","#F1C822","#22F134","#22F1EA","#228AF1","#7822F1","#F122BD",)"
    R"("#CF2017","#CF6D17","#CFAA17","#17CF26","#17CFC8","#1773CF","#6317CF","#CF17A1",)"
    R"("#A11912","#A15412","#A18412","#12A11E","#12A19C","#1259A1","#4D12A1","#A1127D",)"
    R"("#F04B42","#F09342","#F0CD42","#42F051","#42F0EA","#4299F0","#8B42F0","#F042C4",)"
    R"("#E72C23","#E77E23","#E7BF23","#23E733","#23E7E0","#2385E7","#7423E7","#E723B6",)"
    R"("#881711","#884911","#887011","#11881B","#118884","#114D88","#431188","#88116A"])";

TEST(ProfileCatalogue, ListsAreWrittenEntryForEntry) {
    // Comparing the whole text catches a changed spelling, a moved entry and a wrong count in one
    // step.
    EXPECT_EQ(json::write_json(account_profile_icons()), kWrittenIcons);
    EXPECT_EQ(json::write_json(account_profile_colours()), kWrittenColours);
}

TEST(ProfileCatalogue, MembershipIsByteForByte) {
    // Near misses of real entries: lower case, a trailing space, no hash, one digit short, and
    // nothing at all. Lookup neither trims nor folds case, so callers must pass the exact stored
    // text.
    for (std::string_view refused : {"#e1190e", "#E1190E ", "E1190E", "#E1190", ""}) {
        EXPECT_FALSE(is_palette_colour(refused)) << refused;
    }
    for (std::string_view refused : {"briefcase ", "Briefcase", "BRIEFCASE", " sparkles", "building 2", ""}) {
        EXPECT_FALSE(is_profile_icon(refused)) << refused;
    }
}

TEST(SettingsStatusRecords, WrittenForms) {
    // Only state and detail are set, so the text below also pins the defaults of the rest: flags
    // false, the count 0 and optionals null.
    ConfigurationStatus off;
    off.state = std::string(kConfigurationStateUnsupported);
    off.detail = std::string(kConfigurationUnsupportedDetail);
    EXPECT_EQ(kConfigurationUnsupportedDetail.size(), 95U);
    EXPECT_EQ(json::write_json(off),
              R"({"configuration_sync_available":false,"enabled":false,"directory":null,"suggested_directory":null,)"
              R"("state":"unsupported","last_exchange_at":null,"detail":"Accounts and settings are stored on this )"
              R"(device. Add accounts separately on your other devices.","pending_removals":0,)"
              R"("credential_sync_available":false,"credential_sync_detail":null})");

    EXPECT_EQ(json::write_json(GoogleAvailability{false, "Not configured in this build"}),
              R"({"available":false,"detail":"Not configured in this build"})");
    // detail_text behaves unlike detail: its key is left out when unset, as in the case above,
    // whereas an unset detail is written as null, as in the case below.
    EXPECT_EQ(json::write_json(GoogleAvailability{false, "Not configured in this build", "core.NotConfigured", {}}),
              R"({"available":false,"detail":"Not configured in this build","detail_text":"core.NotConfigured"})");
    EXPECT_EQ(json::write_json(GoogleAvailability{true, std::nullopt}), R"({"available":true,"detail":null})");
    // The byte counts exceed small integer types: 2147483648 is 2^31, one more than a signed
    // 32-bit number holds, and 107374182400 is 100 * 2^30. They must come out as plain digits,
    // without wrapping or an exponent.
    EXPECT_EQ(json::write_json(ContentCacheStatus{1073741824, 2147483648ULL, 107374182400ULL, true}),
              R"({"cache_limit":1073741824,"cached_bytes":2147483648,"max_limit":107374182400,"over_limit":true})");
}

}  // namespace account_settings_records_test
}  // namespace quillpost::contracts
