#include "time_zones.hpp"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>

#include "quillpost/ical/embedded_zones.hpp"

namespace quillpost::ews {
namespace {

// Longer than any zone name of either kind; longer text is no zone name and never reaches ICU.
constexpr std::size_t kMaxNameBytes = 128;
using Buffer = std::array<UChar, kMaxNameBytes + 1>;

struct Utf16 {
    Buffer text{};
    int32_t length = 0;
};

// Zone names of both kinds are printable ASCII; anything else (a NUL that ICU would cut the name at) names no zone.
bool is_zone_text(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes &&
           std::ranges::all_of(name, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<Utf16> to_utf16(std::string_view name) {
    if (!is_zone_text(name)) return std::nullopt;
    Utf16 out;
    std::ranges::transform(name, out.text.begin(), [](char c) { return static_cast<UChar>(c); });
    out.length = static_cast<int32_t>(name.size());
    return out;
}

std::optional<std::string> to_utf8(const Buffer& text, int32_t length) {
    if (length <= 0) return std::nullopt;
    std::array<char, 4 * kMaxNameBytes + 1> out{};
    int32_t written = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, text.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(written));
}

// The id ICU files the zone under, so that every alias of a zone finds its pairing.
std::optional<Utf16> canonical_zone(const Utf16& id) {
    Utf16 out;
    UBool system = false;
    UErrorCode status = U_ZERO_ERROR;
    out.length = ucal_getCanonicalTimeZoneID(id.text.data(), id.length, out.text.data(),
                                             static_cast<int32_t>(out.text.size()), &system, &status);
    if (U_FAILURE(status) || !system || out.length <= 0 || out.length > static_cast<int32_t>(kMaxNameBytes))
        return std::nullopt;
    return out;
}

std::optional<std::string> icu_windows_zone(std::string_view iana) {
    auto id = to_utf16(iana);
    if (!id) return std::nullopt;
    auto canonical = canonical_zone(*id);
    if (!canonical) return std::nullopt;
    Buffer windows{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucal_getWindowsTimeZoneID(canonical->text.data(), canonical->length, windows.data(),
                                                     static_cast<int32_t>(windows.size()), &status);
    if (U_FAILURE(status) || length > static_cast<int32_t>(kMaxNameBytes)) return std::nullopt;
    return to_utf8(windows, length);
}

bool is_region(std::string_view region) {
    return region.size() == 2 && std::ranges::all_of(region, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<std::string> icu_iana_zone(std::string_view windows, std::string_view region) {
    auto id = to_utf16(windows);
    if (!id) return std::nullopt;
    // ICU reads the region up to its terminator; anything but a plain region code asks for the worldwide zone.
    const std::string region_code = is_region(region) ? std::string(region) : std::string();
    Buffer iana{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucal_getTimeZoneIDForWindowsID(id->text.data(), id->length, region_code.empty() ? nullptr : region_code.c_str(),
                                       iana.data(), static_cast<int32_t>(iana.size()), &status);
    if (U_FAILURE(status) || length > static_cast<int32_t>(kMaxNameBytes)) return std::nullopt;
    return to_utf8(iana, length);
}

}  // namespace

std::optional<std::string> ews_windows_zone_for(std::string_view iana) {
    if (auto name = icu_windows_zone(iana)) return name;
    // ICU data older than the calendar's zone: the project's own pairing may still know it.
    if (auto name = ical::iana_zone_to_windows(iana)) return std::string(*name);
    return std::nullopt;
}

std::optional<std::string> ews_iana_zone_for(std::string_view windows, std::string_view region) {
    if (auto name = icu_iana_zone(windows, region)) return name;
    const std::string_view paired = ical::windows_zone_to_iana(windows);
    // The table answers a name it does not know with that same text.
    if (paired.data() == windows.data()) return std::nullopt;
    return std::string(paired);
}

}  // namespace quillpost::ews
