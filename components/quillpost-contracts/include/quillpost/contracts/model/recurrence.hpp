#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// How an event repeats, in iCalendar terms. The rule text is carried as given; whether it is well formed is for
// the code that expands or exports it to decide.
struct Recurrence {
    // An RRULE value without the property name; absent when the event repeats only on `rdates`.
    std::optional<std::string> rrule;
    std::vector<DateTime> rdates;
    std::vector<DateTime> exdates;
    friend bool operator==(const Recurrence&, const Recurrence&) = default;
};
QUILLPOST_RECORD(Recurrence, (rrule, rdates, exdates))
QUILLPOST_MODULE(Recurrence, "quillpost_contracts::model")

}  // namespace quillpost::contracts
