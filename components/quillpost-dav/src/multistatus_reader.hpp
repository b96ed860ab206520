#pragma once
// The one multistatus engine behind caldav_parse_multistatus and dav_multistatus_parse: they differ only in a few
// failure texts and in the URL rule their hrefs pass.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/dav/multistatus.hpp"
#include "texts.hpp"

namespace quillpost::dav::detail {

struct MultistatusTexts {
    contracts::Text undeclared_prefix;
    contracts::Text dtd;
    // No root element, or more than one at the top level.
    contracts::Text not_one_root;
    contracts::Text missing_href;
};

inline constexpr MultistatusTexts kCalDavTexts{texts::kCalDavInvalidNamespace, texts::kCalDavDtdForbidden,
                                               texts::kIncompleteXml, texts::kCalDavResponseLacksHref};
inline constexpr MultistatusTexts kDavClientTexts{texts::kDavUnknownNamespace, texts::kDavDtdNotPermitted,
                                                  texts::kDavInvalidDocument, texts::kDavMissingHref};

// Turns a trimmed href into the response's URL text, or the caller's URL error.
using HrefResolver = std::function<contracts::ProviderResult<std::string>(std::string_view href)>;

// The root element of a well-formed body within the limits, before the root test.
[[nodiscard]] contracts::ProviderResult<DavElement> read_dav_document(std::string_view body,
                                                                      const MultistatusTexts& texts);

[[nodiscard]] contracts::ProviderResult<std::vector<DavResponse>> parse_multistatus(std::string_view body,
                                                                                    const MultistatusTexts& texts,
                                                                                    const HrefResolver& resolve);

}  // namespace quillpost::dav::detail
