#pragma once

// Every URL decision of the HTML sanitisers goes through these functions.

#include <optional>
#include <string>
#include <string_view>

namespace quillpost::mime::detail {

// The lower-case scheme a browser reads from an attribute value (leading and trailing C0 controls and spaces
// ignored, tabs and newlines removed), or nothing when the value is relative.
std::optional<std::string> url_scheme(std::string_view value);

// True when the value parses as an absolute URL without a base.
bool is_absolute_url(std::string_view value);

// The remote image source as it is fetched and reported: values over 8 KiB are refused, "//" gets "https:" in
// front, the result must be an absolute http or https URL, and comes back serialised without its fragment.
std::optional<std::string> normalise_remote_image_url(std::string_view value);

}  // namespace quillpost::mime::detail
