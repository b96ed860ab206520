#include "line_writer.hpp"

#include <algorithm>

namespace quillpost::ical {
namespace {

bool is_line_breaking(char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

}  // namespace

std::optional<std::string> serialize_property_line(std::string_view name, const std::vector<Parameter>& parameters,
                                                   std::string_view value) {
    for (const Parameter& parameter : parameters) {
        if (!parameter.value) continue;
        std::string_view v = *parameter.value;
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.find('"') != std::string_view::npos || std::ranges::any_of(v, is_line_breaking)) return std::nullopt;
    }
    std::string written;
    if (is_text_property(name, parameters)) {
        written = escape_text_value(value);
    } else {
        written = std::string(value);
    }
    if (std::ranges::any_of(written, is_line_breaking)) return std::nullopt;
    return fold_content_line(format_content_line(name, parameters, written));
}

}  // namespace quillpost::ical
