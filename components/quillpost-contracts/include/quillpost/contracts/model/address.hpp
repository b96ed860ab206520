#pragma once
#include <optional>
#include <string>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// One mail address. Lists of addresses keep their order of appearance.
struct Address {
    std::optional<std::string> name;  // display name
    std::string email;
    friend bool operator==(const Address&, const Address&) = default;
};
QUILLPOST_RECORD(Address, (name, email))
QUILLPOST_MODULE(Address, "quillpost_contracts::model")

}  // namespace quillpost::contracts
