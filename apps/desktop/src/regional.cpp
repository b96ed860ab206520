/*
 * Turns the system's time locale into a script for the page. The locale name comes from the caller
 * or the environment; its strftime formats for time and date are translated to pattern letters,
 * and the hour cycle is then read off the translated time pattern. A format that cannot be
 * translated leaves its member empty, which reaches the page as a JSON null, and does not cost the
 * other members.
 */
#include "regional.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::desktop {

namespace {

// "fr_CA.UTF-8@euro" -> "fr-CA"; nothing for C and POSIX.
std::optional<std::string> locale_tag(std::string_view name) {
    // The cut comes before the comparison, so "C.UTF-8" also counts as C and gives no tag.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag(name);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

std::string environment_time_locale() {
    // The POSIX order of precedence: LC_ALL overrides LC_TIME, which overrides LANG. A variable
    // set to nothing counts as unset and the next one is tried.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
    }
    return "C";
}

void append_quoted(std::string& out, char c) {
    out += '\'';
    if (c == '\'')
        out += '\'';
    else
        out += c;
    out += '\'';
}

}  // namespace

// In "'h' HH:mm" the quoted h is passed over and the first H gives "h23". Patterns made by
// pattern_from_strftime hold no K or k outside quotes, so they yield h23, h12 or nothing.
std::optional<std::string> hour_cycle_of(std::string_view time_pattern) {
    bool quoted = false;
    for (const char c : time_pattern) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        switch (c) {
            case 'H':
                return "h23";
            case 'K':
                return "h11";
            case 'h':
                return "h12";
            case 'k':
                return "h24";
            default:
                break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> pattern_from_strftime(std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'')
                append_quoted(out, c);
            else
                out += c;
            continue;
        }
        // A format that ends in a lone % is given up as a whole; no partial pattern is returned.
        if (++i >= format.size()) return std::nullopt;
        char conversion = format[i];
        bool unpadded = false;
        bool era = false;
        // glibc's flags and modifiers: "-" drops the padding, "E" asks for the era's reckoning, the others do not
        // change which field is meant.
        while ((conversion == '-' || conversion == '_' || conversion == '0' || conversion == '^' || conversion == '#' ||
                conversion == 'E' || conversion == 'O') &&
               i + 1 < format.size()) {
            // "%-d" sets the flag here and moves on to d, giving "d" instead of "dd". The loop's
            // bound keeps the index inside the format: a closing "%-" leaves '-' as the
            // conversion, which the switch rejects.
            unpadded = unpadded || conversion == '-';
            era = era || conversion == 'E';
            conversion = format[++i];
        }
        // E matters only for these conversions; on others it is ignored, so "%Ed" is still "dd".
        if (era && std::string_view("yYCcxX").find(conversion) != std::string_view::npos) return std::nullopt;
        switch (conversion) {
            case 'd':
                out += unpadded ? "d" : "dd";
                break;
            case 'e':
                // strftime pads this one with a space, not a zero, so the single letter fits; %k
                // and %l are treated the same way.
                out += "d";
                break;
            case 'm':
                out += unpadded ? "M" : "MM";
                break;
            case 'y':
                out += "yy";
                break;
            case 'Y':
                out += "yyyy";
                break;
            case 'H':
                out += unpadded ? "H" : "HH";
                break;
            case 'k':
                out += "H";
                break;
            case 'I':
                out += unpadded ? "h" : "hh";
                break;
            case 'l':
                out += "h";
                break;
            case 'M':
                out += "mm";
                break;
            case 'S':
                out += "ss";
                break;
            case 'p':
            case 'P':
                out += "tt";
                break;
            case 'b':
            case 'h':
                out += "MMM";
                break;
            case 'B':
                out += "MMMM";
                break;
            case 'a':
                out += "ddd";
                break;
            case 'A':
                out += "dddd";
                break;
            case 'T':
                out += "HH:mm:ss";
                break;
            case 'R':
                out += "HH:mm";
                break;
            case 'D':
                out += "MM/dd/yy";
                break;
            case 'F':
                out += "yyyy-MM-dd";
                break;
            case 'r':
                out += "hh:mm:ss tt";
                break;
            case 'Z':
                out += "'Z'";
                break;
            case '%':
                out += '%';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

RegionalRecord read_regional_record(const std::string& locale_name) {
    RegionalRecord record;
    const std::string name = locale_name.empty() ? environment_time_locale() : locale_name;
    // A locale object of its own, so the process's current locale is not touched. A name the
    // system does not know gives null, and the record goes back with its members empty, the tag
    // included.
    locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return record;
    record.locale = locale_tag(name);
    if (const char* time = nl_langinfo_l(T_FMT, locale); time != nullptr && *time != '\0') {
        // In the C locale "%H:%M:%S" becomes "HH:mm:ss" and then "h23", although the tag is empty
        // there.
        if (auto pattern = pattern_from_strftime(time)) record.hour_cycle = hour_cycle_of(*pattern);
    }
    if (const char* date = nl_langinfo_l(D_FMT, locale); date != nullptr && *date != '\0') {
        record.date_pattern = pattern_from_strftime(date);
    }
    // The strings from nl_langinfo_l belong to the locale, so it is freed only after both formats
    // have been converted.
    freelocale(locale);
    return record;
}

std::string regional_script(const RegionalRecord& record) {
    const auto member = [](const std::optional<std::string>& value) {
        return value ? contracts::JsonValue(*value) : contracts::JsonValue(nullptr);
    };
    contracts::JsonValue::Object object{{"datePattern", member(record.date_pattern)},
                                        {"hourCycle", member(record.hour_cycle)},
                                        {"locale", member(record.locale)}};
    // The value is assigned before the event is sent, so a listener reads the new settings.
    return "window.__quillpostRegional=" + contracts::json::write_json(contracts::JsonValue(std::move(object))) +
           ";window.dispatchEvent(new Event('quillpost:regional'));";
}

std::string inject_regional_settings() {
    return regional_script(read_regional_record());
}

}  // namespace quillpost::desktop
