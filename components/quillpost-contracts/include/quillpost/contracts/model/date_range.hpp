#pragma once
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// A window between two UTC instants.
struct DateRange {
    DateTime from;
    DateTime to;
    friend bool operator==(const DateRange&, const DateRange&) = default;
};
QUILLPOST_RECORD(DateRange, (from, to))
QUILLPOST_MODULE(DateRange, "quillpost_contracts::support")

}  // namespace quillpost::contracts
