#pragma once
// Checks a tool call's arguments against the input schema the tool publishes, so that what the catalogue forbids
// (a number where it names a string, an identifier outside its pattern, null where no null is allowed) never
// reaches a tool. It reads the JSON Schema keywords the catalogue writes: type, properties, required,
// additionalProperties, items, minItems, maxItems, minimum, maximum, minLength, maxLength, pattern (the catalogue's
// one pattern, checked by hand in linear time), format (the catalogue's "date-time" and "date", read as the tools
// read them; any other format checks nothing), enum, anyOf and oneOf; description is an annotation. Nothing here
// recurses deeper than the schema itself.

#include <optional>
#include <string>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

// None when `arguments` fit `schema`; otherwise the name of the first argument (a missing required one first)
// that does not, empty when the arguments as a whole do not.
[[nodiscard]] std::optional<std::string> misfit_argument(const contracts::JsonValue& arguments,
                                                         const contracts::JsonValue& schema);

}  // namespace quillpost::agents
