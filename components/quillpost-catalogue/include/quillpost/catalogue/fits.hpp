#pragma once
// Whether a JSON value has the form that a description gives the page: the check that records' tests run on what the
// project's own writer produces, and on the shapes the page must not send.

#include <expected>
#include <string>

#include "quillpost/catalogue/type_catalogue.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::catalogue {

struct Misfit {
    std::string path;  // where in the value, for example "$.flags.seen" or "$.attendees[2]"
    std::string reason;
    friend bool operator==(const Misfit&, const Misfit&) = default;
};

// Strict, as the page's typed bindings are: every key that is neither optional nor default when absent must be
// present (a nullable one as null), no key beyond the fields may appear, integers stay within their width, a list of
// fixed length has exactly that many elements and a set no duplicates, enumerations use their written names. Named
// references are followed through the catalogue.
[[nodiscard]] std::expected<void, Misfit> fits(const contracts::JsonValue& json, const TypeDefinition& description,
                                               const TypeCatalogue& catalogue);

}  // namespace quillpost::catalogue
