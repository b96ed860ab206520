/*
 * Reads attributes from parsed HTML for callers that need content ids or a ready piece of
 * start-tag text. A CidWalk carries its position and remaining count from call to call, so
 * repeated calls go through the elements once.
 */
#include "html_references.hpp"

#include <vector>

#include "quillpost/contracts/text/encodings.hpp"
namespace quillpost::mime {

std::optional<std::string> next_cid_reference(CidWalk& walk) {
    if (walk.remaining == 0) return std::nullopt;
    // Spent once per call, not per element passed over, and also when no reference is found.
    --walk.remaining;
    while (walk.position < walk.elements.size()) {
        const std::string* source = walk.elements[walk.position++]->attribute("src");
        if (source != nullptr && source->starts_with("cid:")) return source->substr(4);
    }
    return std::nullopt;
}

std::optional<std::string> format_attribute(std::span<html::Node* const> selection, std::string_view name) {
    if (selection.empty()) return std::nullopt;
    const std::string* value = selection.front()->attribute(name);
    if (value == nullptr) return std::nullopt;
    // The leading space lets results be joined straight after a tag name.
    return " " + std::string(name) + "=\"" +
           contracts::text::escape_html(*value, contracts::text::HtmlEscaping::Attribute) + "\"";
}

std::string compose_kept_attributes(const html::Document& document, std::string_view selector) {
    std::vector<html::Node*> selection = html::select_all(document.root(), selector);
    std::string kept;
    for (std::string_view name : {"class", "id", "dir"}) {
        if (auto attribute = format_attribute(selection, name)) kept += *attribute;
    }
    return kept;
}

}  // namespace quillpost::mime
