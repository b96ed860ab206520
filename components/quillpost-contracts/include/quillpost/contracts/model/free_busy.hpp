#pragma once
#include <string>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/date_range.hpp"

namespace quillpost::contracts {

// Availability of one person within an asked window; only ever written.
struct FreeBusy {
    // The mail address the answer is for.
    std::string attendee;
    std::vector<DateRange> busy;
    friend bool operator==(const FreeBusy&, const FreeBusy&) = default;
};
QUILLPOST_RECORD(FreeBusy, (attendee, busy))
QUILLPOST_MODULE(FreeBusy, "quillpost_contracts::support")

}  // namespace quillpost::contracts
