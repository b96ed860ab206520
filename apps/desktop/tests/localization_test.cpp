#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "localization.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::desktop {
namespace {

contracts::JsonValue preferences(std::string_view json) {
    return *contracts::json::parse_json_value(json);
}

std::size_t index_of(std::string_view code) {
    for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
        if (kLanguageCodes[i] == code) return i;
    }
    return kLanguageCodes.size();
}

TEST(Localization, LanguageChoice) {
    struct Case {
        std::string_view preferences;
        std::string_view system;
        std::string_view chosen;
    };
    const Case cases[] = {
        {R"({"appearance.language":"system"})", "fr-CA", "fr"},
        {R"({"appearance.language":"system"})", "zh-CN", "en"},
        {R"({"appearance.language":"system"})", "de", "de"},
        {R"({"appearance.language":"system"})", "pt_BR", "pt"},
        {R"({"appearance.language":"system"})", "sv.UTF-8", "sv"},
        {R"({})", "nl-NL", "nl"},                         // key missing: system
        {R"({"appearance.language":7})", "it-IT", "it"},  // a number counts as system
        {R"({"appearance.language":null})", "it-IT", "it"},
        {R"([1,2])", "da-DK", "da"},                            // not an object
        {R"({"appearance.language":"DE"})", "fr-FR", "de"},     // letters compared without case
        {R"({"appearance.language":"de-DE"})", "de-DE", "en"},  // a requested value is not cut
        {R"({"appearance.language":"german"})", "de-DE", "en"},
        {R"({"appearance.language":"el"})", "en-GB", "el"},
        {R"({"appearance.language":"system"})", "eeeeeeeeeeeeeeeeeeee", "en"},
        {R"({"appearance.language":"system"})", "", "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_language(preferences(c.preferences), c.system), index_of(c.chosen))
            << c.preferences << " / " << c.system;
    }
}

// The back end's texts go by the id of their catalogue text, as on the page: the template of the id, translated, its
// places filled with the values, each translated the same way; words without an id (or an id the catalogue lacks)
// as they came, however much they read like a text of the tables.
TEST(Localization, UserTextsByTheirId) {
    (void)apply_language_preference(preferences(R"({"appearance.language":"de"})"), "en");
    using contracts::UserText;
    const auto server = UserText::verbatim("no route");
    const struct {
        UserText text;
        std::string_view shown;
    } cases[] = {
        {UserText::recorded("core.InvalidReminderKey", "Words that are no text of the tables", {}),
         "Ungültiger Erinnerungsschlüssel"},
        {UserText(contracts::kNetworkUnavailable, {server}), "Netzwerk nicht verfügbar: no route"},
        {UserText(contracts::kNetworkUnavailable, {UserText::recorded("core.InvalidReminderKey", "x", {})}),
         "Netzwerk nicht verfügbar: Ungültiger Erinnerungsschlüssel"},
        {UserText(contracts::kMessageExceedsLimit, {UserText::verbatim("1")}),
         "Die Nachricht überschreitet die Grenze von 1 Byte"},
        {UserText(contracts::kMessageExceedsLimit, {UserText::verbatim("2048")}),
         "Die Nachricht überschreitet die Grenze von 2.048 Bytes"},
        {UserText::verbatim("Invalid reminder key"), "Invalid reminder key"},
        {UserText::recorded("core.NoSuchTextAnywhere", "As it came", {}), "As it came"},
    };
    for (const auto& c : cases) EXPECT_EQ(translate_user_text(c.text), c.shown) << c.text.english();
    (void)apply_language_preference(preferences(R"({"appearance.language":"en"})"), "en");
}

TEST(Localization, ApplyReportsAChangeOfLanguageOrOfTheExplicitChoice) {
    (void)apply_language_preference(preferences(R"({"appearance.language":"system"})"), "en-GB");
    ASSERT_EQ(current_language(), 0u);
    // Same language, now chosen explicitly: a change.
    EXPECT_TRUE(apply_language_preference(preferences(R"({"appearance.language":"en"})"), "en-GB"));
    EXPECT_FALSE(apply_language_preference(preferences(R"({"appearance.language":"en"})"), "en-GB"));
    EXPECT_TRUE(apply_language_preference(preferences(R"({"appearance.language":"fi"})"), "en-GB"));
    EXPECT_EQ(current_language(), index_of("fi"));
    EXPECT_TRUE(apply_language_preference(preferences(R"({"appearance.language":"system"})"), "en-GB"));
    EXPECT_EQ(current_language(), 0u);
}

TEST(Localization, SystemLanguageFromTheEnvironment) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lang;
        std::string_view expected;
    };
    const Case cases[] = {
        {"fr_CA:en", nullptr, "de_DE.UTF-8", "fr-CA"},
        {nullptr, "C", "de_DE.UTF-8", "en"},
        {nullptr, nullptr, "pt_BR.UTF-8@latin", "pt-BR"},
        {nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
        if (c.language) ::setenv("LANGUAGE", c.language, 1);
        if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
        if (c.lang) ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(system_language_name(), c.expected);
    }
}

TEST(Localization, LookupFallsBackToEnglishThenToTheText) {
    const LanguageDocument documents[] = {
        {"en", R"({"New mail":"New mail","Only English":"Only English, en","Empty":"Empty"})"},
        {"fi", R"({"@review":["New mail"],"New mail":"Uusi viesti","Empty":""})"},
    };
    const LanguageTables tables(documents);
    const auto fi = index_of("fi");
    EXPECT_EQ(tables.translate(fi, "New mail"), "Uusi viesti");
    EXPECT_EQ(tables.translate(fi, "Only English"), "Only English, en");
    EXPECT_EQ(tables.translate(fi, "Nowhere"), "Nowhere");
    EXPECT_EQ(tables.translate(fi, "Empty"), "");  // an empty translation is a translation
    EXPECT_EQ(tables.translate(0, "Nowhere"), "Nowhere");
    // The list of machine-made translations is no text of the table.
    EXPECT_EQ(tables.translate(fi, "@review"), "@review");
    // A language without a table of its own reads English.
    EXPECT_EQ(tables.translate(index_of("de"), "New mail"), "New mail");
}

TEST(LocalizationDeathTest, ATableThatIsNotFlatStopsTheProcess) {
    const LanguageDocument nested[] = {{"en", R"({"a":{"b":"c"}})"}};
    EXPECT_DEATH(LanguageTables{nested}, "validated localization catalog");
    const LanguageDocument unknown[] = {{"en", "{}"}, {"xx", "{}"}};
    EXPECT_DEATH(LanguageTables{unknown}, "validated localization catalog");
    const LanguageDocument review_not_a_list[] = {{"en", R"({"@review":"New mail"})"}};
    EXPECT_DEATH(LanguageTables{review_not_a_list}, "validated localization catalog");
    const LanguageDocument no_english[] = {{"fi", "{}"}};
    EXPECT_DEATH(LanguageTables{no_english}, "no entry found for key");
}

TEST(Localization, Placeholders) {
    struct Case {
        std::string_view text;
        std::vector<std::string> args;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Quillpost {0} is up to date.", {"0.1.61"}, "Quillpost 0.1.61 is up to date."},
        {"Quillpost {0} is up to date.", {}, "Quillpost {0} is up to date."},
        {"{0} and {1}", {"a"}, "a and {1}"},
        {"{+0}!", {"a"}, "a!"},
        {"{} {-1} {x} {00}", {"a"}, "{} {-1} {x} a"},
        {"{99999999999999999999999}", {"a"}, "{99999999999999999999999}"},
        {"open {", {"a"}, "open {"},
        {"{0}{", {"{1}", "b"}, "{1}{"},  // arguments are not searched again
        {"{1}{0}", {"a", "b"}, "ba"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.args), c.expected) << c.text;
}

TEST(Localization, EmbeddedTablesCoverEveryLanguageAndOnlyEnglishKeys) {
    const auto documents = embedded_language_documents();
    ASSERT_EQ(documents.size(), kLanguageCodes.size());
    contracts::JsonValue english;
    for (const auto& document : documents) {
        if (document.code == "en") english = *contracts::json::parse_json_value(document.json);
    }
    ASSERT_NE(english.if_object(), nullptr);
    // English is its own key, but for a text that counts: its value chooses its words by the count (an ICU plural
    // message on one of its places), which the page formats.
    const auto counts_by_place = [](std::string_view text) {
        for (std::string_view kind : {", plural,", ", select,", ", selectordinal,"})
            if (text.find(kind) != std::string_view::npos) return true;
        return false;
    };
    // A refusal of the maker's service that keeps the Dutch words its server sends; English translates it.
    const std::set<std::string_view> worded_in_dutch{
        "Je mag niet versturen als dit adres",
    };
    for (const auto& [key, value] : *english.if_object()) {
        if (worded_in_dutch.contains(key)) {
            EXPECT_NE(*value.if_string(), key);
        } else if (!counts_by_place(*value.if_string())) {
            EXPECT_EQ(*value.if_string(), key);
        }
    }
    for (const auto& document : documents) {
        auto table = contracts::json::parse_json_value(document.json);
        ASSERT_TRUE(table && table->if_object()) << document.code;
        for (const auto& [key, value] : *table->if_object()) {
            if (key == kReviewKey) {
                // The machine-made translations it lists are texts of the table.
                ASSERT_NE(value.if_array(), nullptr) << document.code;
                for (const auto& listed : *value.if_array())
                    EXPECT_TRUE(listed.if_string() && table->find(*listed.if_string()))
                        << document.code << ": " << key;
                continue;
            }
            EXPECT_NE(english.find(key), nullptr) << document.code << ": " << key;
            // A translation keeps the placeholders of its source: as they stand, or as the place a count message
            // chooses its words by ("{1, plural, …}").
            for (std::string_view index : {"0", "1"}) {
                const std::string placeholder = "{" + std::string(index) + "}";
                const std::string counted = "{" + std::string(index) + ", ";
                const std::string& text = *value.if_string();
                const bool kept = text.find(placeholder) != std::string::npos || text.find(counted) != std::string::npos;
                EXPECT_EQ(key.find(placeholder) != std::string::npos, kept) << document.code << ": " << key;
            }
        }
    }
    EXPECT_EQ(language_tables().translate(index_of("de"), "Settings, Quillpost"), "Einstellungen, Quillpost");
}

}  // namespace
}  // namespace quillpost::desktop
