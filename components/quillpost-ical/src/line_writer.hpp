#pragma once
// The content-line form every written property takes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/ical/content_line.hpp"

namespace quillpost::ical {

// NAME;PARAM=value...:value folded to 75 octets with CR LF; a TEXT value (by VALUE or by name) is escaped first.
// None when the property cannot be written as one content line: a parameter value with a control character or a
// double quote that does not enclose a whole item of its comma-separated list, or a non-TEXT value with a line
// break or control character.
std::optional<std::string> serialize_property_line(std::string_view name, const std::vector<Parameter>& parameters,
                                                   std::string_view value);

}  // namespace quillpost::ical
