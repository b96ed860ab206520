/*
 * Builds the text of a JavaScript call from a function name and two JSON arguments, escaping
 * characters that could end a script element or, in older engines, a string literal. The function
 * name is written as it stands.
 */
#include "quillpost/ipc/page_script.hpp"

namespace quillpost::ipc {

std::string script_safe_json(std::string_view json) {
    // In well-formed JSON these characters can stand only inside strings, where the escaped form means the same.
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            // The three bytes E2 80 A8 or E2 80 A9 are U+2028 or U+2029 in UTF-8; the index then
            // skips the two already read.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string script_call(std::string_view function_name, std::string_view first_json, std::string_view second_json) {
    std::string out(function_name);
    out += '(';
    out += script_safe_json(first_json);
    out += ',';
    out += script_safe_json(second_json);
    out += ");";
    return out;
}

}  // namespace quillpost::ipc
