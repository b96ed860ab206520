#pragma once
// The gate in front of every link opened outside the application (the system's browser or mail handler).

#include <expected>
#include <string_view>

#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::contracts {

struct CoreError;

// Allows http and https links with a host and mailto links with an address, none carrying a user name or password.
// Nothing is trimmed: a control or white-space character anywhere refuses the link. Errors are CoreError values
// with code "Protocol", not retryable, and `kInvalidExternalLink` or `kExternalLinkNotAllowed`. The caller opens
// the returned URL only.
[[nodiscard]] std::expected<Url, CoreError> check_external_link(std::string_view link);

}  // namespace quillpost::contracts
