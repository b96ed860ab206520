#include "line_writer.hpp"

#include <algorithm>

namespace quillpost::ical {
namespace {

bool is_line_breaking(char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// A parameter value is a list of comma-separated items (DELEGATED-FROM and MEMBER carry several addresses); each
// item is either quoted, without a quote inside, or has no quote at all. A value that is one quoted stretch
// holding commas is one item.
bool is_writable_parameter_value(std::string_view value) {
    if (std::ranges::any_of(value, is_line_breaking)) return false;
    while (true) {
        std::size_t end = 0;
        if (value.starts_with('"')) {
            std::size_t close = value.find('"', 1);
            if (close == std::string_view::npos) return false;
            end = close + 1;
            if (end < value.size() && value[end] != ',') return false;
        } else {
            end = std::min(value.find(','), value.size());
            if (value.substr(0, end).find('"') != std::string_view::npos) return false;
        }
        if (end >= value.size()) return true;
        value.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::string> serialize_property_line(std::string_view name, const std::vector<Parameter>& parameters,
                                                   std::string_view value) {
    for (const Parameter& parameter : parameters) {
        if (parameter.value && !is_writable_parameter_value(*parameter.value)) return std::nullopt;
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
