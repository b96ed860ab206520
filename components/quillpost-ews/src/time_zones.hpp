#pragma once
// Zone names as Exchange writes them (Windows names) and as calendars write them (IANA names), taken from the
// CLDR pairing that ICU carries, so that a zone tzdata gained or renamed is paired without a release of ours.

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::ews {

// The Windows zone name for an IANA zone name, any alias of it included ("Asia/Calcutta" and "Asia/Kolkata"
// alike); none when Exchange has no zone for it.
std::optional<std::string> ews_windows_zone_for(std::string_view iana);

// The IANA zone name for a Windows zone name: the zone of `region` (a two-letter CLDR region such as "CA") when
// the pairing has one there, else the zone the name stands for worldwide; none for a name that is no Windows zone.
std::optional<std::string> ews_iana_zone_for(std::string_view windows, std::string_view region = {});

}  // namespace quillpost::ews
