#pragma once
// The maker's autoconfiguration document, and the address check it is looked up from. Pure functions; fetching
// is the discovery's.

#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::jmap {

// The longest address accepted.
inline constexpr std::size_t kMaxAddressBytes = 320;

// The address's domain as a URL host: lower case, an internationalised name in its ASCII form.
[[nodiscard]] contracts::ProviderResult<std::string> check_email_domain(std::string_view address);

struct Autoconfig {
    contracts::AccountSettings settings;
    std::vector<std::string> auth;  // "oauth" / "password", as the document lists them
    friend bool operator==(const Autoconfig&, const Autoconfig&) = default;
};

[[nodiscard]] contracts::ProviderResult<Autoconfig> parse_autoconfig(const contracts::JsonValue& document,
                                                                     std::string_view address);

}  // namespace quillpost::jmap
