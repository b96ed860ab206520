#include "quillpost/store/preferences.hpp"

#include "account_fixture.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {
namespace preferences_test {

using contracts::JsonValue;

JsonValue parse(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JsonValue());
}

class PreferencesTest : public AccountFixture {
  protected:
    JsonValue::Object load() {
        auto object = read_with(store(), [](sqlite3& db) { return load_preferences(db); });
        EXPECT_TRUE(object) << to_string(object.error());
        return object.value_or(JsonValue::Object{});
    }
    std::int64_t revisions() { return value("SELECT count(*) FROM configuration_records WHERE key LIKE 'preference/%'"); }
};

TEST_F(PreferencesTest, PatchesAreChecked) {
    const struct {
        const char* patch;
        std::optional<std::string_view> refusal;
    } cases[] = {
        {"{}", std::nullopt},
        {R"({"appearance.theme":"dark","layout.folder_width":420,"ai.writing_length":1})", std::nullopt},
        {R"({"mail.view_sort":"subject_asc","mail.signature_text":"Me"})", std::nullopt},
        {"[]", texts::kSettingsMustBeObject},
        {R"({"appearance.Theme":"dark"})", texts::kUnknownPreference},
        {R"({"appearance.theme":"Dark"})", texts::kInvalidPreference},
        {R"({"layout.folder_width":159})", texts::kInvalidPreference},
        {R"({"layout.folder_width":208.0})", texts::kInvalidPreference},
        {R"({"layout.folder_width":"208"})", texts::kInvalidPreference},
        {R"({"mail.notifications":null})", texts::kInvalidPreference},
        {R"({"mail.view_sort":"subject_up"})", texts::kInvalidPreference},
        {R"({"ai.writing_greeting":"a\u0000b"})", texts::kInvalidPreference},
        // Members are checked in key order: the unknown key sorts first.
        {R"({"zzz":1,"appearance.theme":"bad"})", texts::kInvalidPreference},
    };
    for (const auto& c : cases) {
        auto checked = validate_preferences(parse(c.patch));
        EXPECT_EQ(checked.has_value(), !c.refusal) << c.patch;
        if (!checked && c.refusal) {
            EXPECT_EQ(checked.error().text(), *c.refusal) << c.patch;
        }
    }
    const std::string longest = R"({"mail.signature_text":")" + std::string(16384, 's') + "\"}";
    EXPECT_TRUE(validate_preferences(parse(longest)));
    const std::string longer = R"({"mail.signature_text":")" + std::string(16385, 's') + "\"}";
    EXPECT_FALSE(validate_preferences(parse(longer)));
}

TEST_F(PreferencesTest, DefaultsFollowTheDevicePolicy) {
    auto object = load();
    EXPECT_EQ(object.size(), 26u);
    EXPECT_EQ(object.at("layout.calendar_overview"), JsonValue(true));
    EXPECT_EQ(object.at("ai.writing_greeting"), JsonValue("auto"));
    run("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1024)");
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(false));
}

TEST_F(PreferencesTest, SavingMergesRecordsChangedSharedValuesAndAnnounces) {
    announced();
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.language":"de"})")));
    EXPECT_EQ(revisions(), 0);  // device-local
    EXPECT_EQ(load().at("appearance.language"), JsonValue("de"));
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.theme":"system","layout.list_width":500})")));
    EXPECT_EQ(revisions(), 1);  // the theme kept its value
    EXPECT_EQ(load().at("layout.list_width"), JsonValue(500));
    EXPECT_EQ(load().at("appearance.language"), JsonValue("de"));
    EXPECT_EQ(announced().size(), 2u);
    EXPECT_EQ(value("SELECT json_extract(value_json,'$.\"layout.list_width\"') FROM settings WHERE "
                    "key='ui.preferences'"),
              500);

    auto refused = save_setting(store(), parse(R"({"layout.list_width":5})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(load().at("layout.list_width"), JsonValue(500));
    EXPECT_TRUE(announced().empty());
}

TEST_F(PreferencesTest, MembersOfOtherBuildsReadAsDefaultsAndStayStored) {
    // Written by a newer build: a preference this one does not know and a value outside its list.
    run("INSERT INTO settings(key,value_json) VALUES('ui.preferences',"
        "'{\"appearance.theme\":\"neon\",\"future.flag\":7,\"layout.list_width\":400}')");
    auto object = load();
    EXPECT_EQ(object.size(), 26u);
    EXPECT_EQ(object.at("appearance.theme"), JsonValue("system"));
    EXPECT_EQ(object.at("layout.list_width"), JsonValue(400));

    ASSERT_TRUE(save_setting(store(), parse(R"({"mail.view_unread":true})")));
    EXPECT_EQ(load().at("mail.view_unread"), JsonValue(true));
    // Only what was stored and what the patch named is written; the other build's members are kept as they were.
    EXPECT_EQ(value("SELECT count(*) FROM settings, json_each(settings.value_json) WHERE settings.key='ui.preferences'"), 4);
    EXPECT_EQ(value("SELECT json_extract(value_json,'$.\"future.flag\"') FROM settings WHERE key='ui.preferences'"),
              7);

    run("UPDATE settings SET value_json='{' WHERE key='ui.preferences'");
    auto broken = read_with(store(), [](sqlite3& db) { return load_preferences(db); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), StoreErrorKind::Json);
}

TEST_F(PreferencesTest, ASaveLeavesTheDeviceDerivedDefaultFree) {
    ASSERT_TRUE(save_setting(store(), parse("{}")));
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(true));
    // The device becomes managed after the save: the overview's default follows it, as it was never written.
    run("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1024)");
    ASSERT_TRUE(save_setting(store(), parse(R"({"appearance.theme":"dark"})")));
    EXPECT_EQ(load().at("layout.calendar_overview"), JsonValue(false));
    EXPECT_EQ(load().at("appearance.theme"), JsonValue("dark"));
}

}  // namespace preferences_test
}  // namespace quillpost::store::testing
