#pragma once
// The shared model's types as the page sees them: the records, enumerations and value types of the contracts
// component that cross the bridge. reference_to<T> is instantiated here for each of them, so callers need only
// type_catalogue.hpp and the type's own header.

#include <array>
#include <expected>
#include <string_view>

#include "quillpost/catalogue/type_catalogue.hpp"

namespace quillpost::catalogue {

// The identities of the shared model's 74 named types.
extern const std::array<std::string_view, 74> kSharedModelIdentities;

// References every type of the shared model, registering each (and the library entries they use) once.
[[nodiscard]] std::expected<void, DescriptionError> describe_shared_model(TypeCatalogue& catalogue);

}  // namespace quillpost::catalogue
