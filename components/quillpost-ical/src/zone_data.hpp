#pragma once
// What a Zone handle points to: the date library's zone and the rule its file states for the later years.

#include <date/tz.h>

#include <optional>

#include "zone_rule.hpp"

namespace quillpost::ical {

struct ZoneData {
    const date::time_zone* zone = nullptr;
    // What the zone file says for the years after its last listed transition.
    std::optional<ZoneRule> final_rule;
};

// The date library marks the period after the last listed transition with an end in the year 32767.
inline bool is_final_period(const date::sys_info& info) {
    return info.end >= date::sys_days{date::year{32000} / date::January / 1};
}

}  // namespace quillpost::ical
