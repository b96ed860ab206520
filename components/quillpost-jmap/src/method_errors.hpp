#pragma once
// What a JMAP method-level error ("error" response) means for the caller.

#include <optional>
#include <string_view>
#include "quillpost/contracts/model/json_value.hpp"

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::jmap {

// The largest body the server is assumed to take when it says only "tooLarge".
inline constexpr std::uint64_t kMaxMessageBytes = 104857600;

// The arguments object of the error response; an unknown or missing type is Protocol "JMAP server rejected the
// operation".
[[nodiscard]] contracts::ProviderError jmap_method_error(const contracts::JsonValue& arguments);

// Whether a set or import answer confirms the one change `id` (a record id or a creation id). A change named in
// `refusal_key` fails with the error of its SetError, even when `confirm_key` names it too, except a "notFound" when
// `tolerate_not_found`; a change named in neither is Protocol "Server did not confirm all requested changes". The
// confirmation may be an array of ids or an object keyed by id, whatever the member. No id: success.
[[nodiscard]] contracts::ProviderResult<void> check_set_answer(const contracts::JsonValue& arguments,
                                                               std::string_view confirm_key,
                                                               std::string_view refusal_key,
                                                               const std::optional<std::string_view>& id,
                                                               bool tolerate_not_found);

}  // namespace quillpost::jmap
