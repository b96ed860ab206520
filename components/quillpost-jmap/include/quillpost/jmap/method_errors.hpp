#pragma once
// What a JMAP method-level error ("error" response) means for the caller.

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::jmap {

// The largest body the server is assumed to take when it says only "tooLarge".
inline constexpr std::uint64_t kMaxMessageBytes = 104857600;

// The arguments object of the error response; an unknown or missing type is Protocol "JMAP server rejected the
// operation".
[[nodiscard]] contracts::ProviderError jmap_method_error(const contracts::JsonValue& arguments);

}  // namespace quillpost::jmap
