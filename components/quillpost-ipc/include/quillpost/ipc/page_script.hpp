#pragma once
// JSON text placed into a script of the page (an event's payload as an object literal, say). The JSON writer
// escapes quotes, backslashes and control characters; here "<", ">", "&", U+2028 and U+2029 are escaped as well,
// so the text cannot end a surrounding script element nor a line of older script engines. The result is the same
// JSON value. Light header.

#include <string>
#include <string_view>

namespace quillpost::ipc {

[[nodiscard]] std::string script_safe_json(std::string_view json);

// `function_name(arg1, arg2)` with each argument made script-safe; the arguments are JSON texts.
[[nodiscard]] std::string script_call(std::string_view function_name, std::string_view first_json,
                                      std::string_view second_json);

}  // namespace quillpost::ipc
