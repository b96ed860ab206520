#pragma once
// Google People resources as vCard text and back. The whole card travels with the person in its clientData, so
// what Google has no field for comes back unchanged, and only what Google changed replaces the kept lines.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kMaxPersonVcardBytes = 16384;
inline constexpr std::string_view kClientDataUidKey = "quillpost.uid";
inline constexpr std::string_view kClientDataVcardKey = "quillpost.vcard";

// The person body of a create (no server copy) or of an update (the current server copy, whose details the card has
// no place for are carried over).
[[nodiscard]] std::expected<contracts::JsonValue, contracts::ProviderError> vcard_to_person(
    std::string_view vcard, const contracts::JsonValue* server_copy);

// The stored card of a person read from Google.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> person_to_vcard(const contracts::JsonValue& person);

// The value of the first clientData entry with exactly this key ("" when its value is no text), or nothing.
[[nodiscard]] std::optional<std::string> client_data_value(const contracts::JsonValue& person, std::string_view key);

// The identifier after "people/", for the requests that name one person.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> google_contact_id(std::string_view resource_name);

}  // namespace quillpost::gmail
