#pragma once
// The sent time in a quote's header, as the user reads dates and times.

#include <string>
#include <string_view>

#include "quillpost/contracts/datetime.hpp"

namespace quillpost::core::compose {

// In the local time zone, its medium date and short time by ICU's patterns ("5 Mar 2026, 23:30", "06.03.2026,
// 00:30"): those of the interface language the user chose (a language code of the preference "appearance.language",
// "de" gives Germany's), as the window writes its dates in a chosen language; for "system", an empty or an unknown
// code, those of the environment's time locale (LC_ALL, else LC_TIME, else LANG). Without a regional locale (unset,
// C, POSIX) or when ICU has no pattern for it, the ISO form in UTC ("2026-03-05 23:30 UTC").
[[nodiscard]] std::string quote_time(const contracts::DateTime& when, std::string_view interface_language = {});

}  // namespace quillpost::core::compose
