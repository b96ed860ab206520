#pragma once
// The user's regional choices handed to every page: locale name, hour cycle and short date pattern, read from the
// time locale each time the script is built (page load, window focus).

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::desktop {

struct RegionalRecord {
    std::optional<std::string> locale;        // "en-GB"
    std::optional<std::string> hour_cycle;    // "h11", "h12", "h23" or "h24"
    std::optional<std::string> date_pattern;  // "dd/MM/yyyy": y, M and d with quoted literals
};

// The hour cycle of a time pattern in pattern letters: the first of H, K, h, k outside apostrophes decides.
[[nodiscard]] std::optional<std::string> hour_cycle_of(std::string_view time_pattern);

// A strftime format ("%d/%m/%Y") in pattern letters ("dd/MM/yyyy"), literal letters quoted. Nothing when it uses a
// conversion with no pattern letter equivalent.
[[nodiscard]] std::optional<std::string> pattern_from_strftime(std::string_view format);

// The record of the named locale ("" = the environment's time locale); members the system cannot give are null.
[[nodiscard]] RegionalRecord read_regional_record(const std::string& locale_name = "");

// "window.__quillpostRegional={...};window.dispatchEvent(new Event('quillpost:regional'));"
[[nodiscard]] std::string regional_script(const RegionalRecord& record);
[[nodiscard]] std::string inject_regional_settings();

}  // namespace quillpost::desktop
