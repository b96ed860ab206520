#pragma once
// Which URLs a DAV server may make the client visit. Every href of an answer and every redirect target passes one
// of these rules: resolved against the account's URL, it must stay on that URL's origin over HTTPS and carry no user
// information, query, fragment or escaped path separator.

#include <string_view>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::dav {

// The CalDAV provider's rule, judged against the configured CalDAV URL.
[[nodiscard]] contracts::ProviderResult<contracts::Url> resolve_caldav_url(const contracts::Url& base,
                                                                           std::string_view href);

// The DAV client's rule, judged against the API URL of the account's session.
[[nodiscard]] contracts::ProviderResult<contracts::Url> resolve_dav_url(const contracts::Url& api_url,
                                                                        std::string_view href);

}  // namespace quillpost::dav
