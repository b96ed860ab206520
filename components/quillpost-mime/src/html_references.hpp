#pragma once
// Small readers of parsed HTML that the compose sanitiser uses: inline image references and the attributes of
// the html and body elements that a quoted message keeps.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/mime/html_document.hpp"

namespace quillpost::mime {

// A walk over selected elements that yields at most `remaining` content ids. The elements must outlive it.
struct CidWalk {
    std::span<html::Node* const> elements;
    std::size_t remaining = 0;
    std::size_t position = 0;
};

// The next "cid:" reference of a src attribute (prefix in lower case, compared exactly), without the prefix and
// otherwise unchanged; none when the count or the elements run out. Each call uses up one of the count.
std::optional<std::string> next_cid_reference(CidWalk& walk);

// ` name="value"` for the first element of the selection, the value escaped for a double-quoted attribute; none
// when the selection is empty or its first element lacks the attribute.
std::optional<std::string> format_attribute(std::span<html::Node* const> selection, std::string_view name);

// The class, id and dir attributes of the first element that matches the selector, formatted as above.
std::string compose_kept_attributes(const html::Document& document, std::string_view selector);

}  // namespace quillpost::mime
