#include "compose/quote_time.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace quillpost::core::compose {
namespace {

std::string iso_utc(const contracts::DateTime& when) {
    const auto civil = when.civil();
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02u:%02u UTC", static_cast<int>(civil.year),
                  static_cast<unsigned>(civil.month), static_cast<unsigned>(civil.day),
                  static_cast<unsigned>(civil.hour), static_cast<unsigned>(civil.minute));
    return out;
}

// The locale the environment names for times, without its encoding or modifier ("de_DE.UTF-8" gives "de_DE");
// empty for none, C or POSIX.
std::string time_locale_name() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string_view name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX") return {};
        return std::string(name);
    }
    return {};
}

// The locale of an interface language, with the country the window pairs it with; empty for another code.
std::string language_locale_name(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kLocales{{
        {"en", "en_GB"}, {"bg", "bg_BG"}, {"hr", "hr_HR"}, {"cs", "cs_CZ"}, {"da", "da_DK"}, {"nl", "nl_NL"},
        {"et", "et_EE"}, {"fi", "fi_FI"}, {"fr", "fr_FR"}, {"de", "de_DE"}, {"el", "el_GR"}, {"hu", "hu_HU"},
        {"ga", "ga_IE"}, {"it", "it_IT"}, {"lv", "lv_LV"}, {"lt", "lt_LT"}, {"mt", "mt_MT"}, {"pl", "pl_PL"},
        {"pt", "pt_PT"}, {"ro", "ro_RO"}, {"sk", "sk_SK"}, {"sl", "sl_SI"}, {"es", "es_ES"}, {"sv", "sv_SE"},
    }};
    for (const auto& [known, locale] : kLocales) {
        if (known == code) return std::string(locale);
    }
    return {};
}

}  // namespace

std::string quote_time(const contracts::DateTime& when, std::string_view interface_language) {
    std::string name = language_locale_name(interface_language);
    if (name.empty()) name = time_locale_name();
    if (name.empty()) return iso_utc(when);
    const icu::Locale locale(name.c_str());
    if (locale.isBogus()) return iso_utc(when);
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    if (!format) return iso_utc(when);
    // The zone TZ names now, not the one ICU read when the process started.
    format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.to_sys().time_since_epoch()).count();
    icu::UnicodeString shown;
    format->format(static_cast<UDate>(ms), shown);
    std::string out;
    shown.toUTF8String(out);
    return out.empty() ? iso_utc(when) : out;
}

}  // namespace quillpost::core::compose
