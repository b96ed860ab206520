// Fuzz target for the message and compose sanitisers: no crash, no script or remote fetch in the output, and
// cleaning the output again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillpost/mime/compose_html.hpp"
#include "quillpost/mime/html_document.hpp"
#include "quillpost/mime/message_html.hpp"

namespace {

using namespace quillpost::mime;

void require(bool condition) {
    if (!condition) std::abort();
}

void require_inert(const std::string& output) {
    html::Document fragment = html::parse_fragment(output);
    html::Node& root = fragment.root();
    for (html::Node* node = root.next_in(&root); node != nullptr; node = node->next_in(&root)) {
        require(node->type() != html::NodeType::Comment);
        if (!node->is_element()) continue;
        require(node->ns() == html::Namespace::Html);
        require(node->name() != "script" && node->name() != "iframe" && node->name() != "object" &&
                node->name() != "embed" && node->name() != "form" && node->name() != "svg");
        for (const html::Attribute& attribute : node->attributes()) {
            require(
                !(attribute.name.size() > 2 && (attribute.name[0] | 0x20) == 'o' && (attribute.name[1] | 0x20) == 'n'));
            if (node->name() == "style") continue;
            if (attribute.name == "style") require(attribute.value.find("url(") == std::string::npos);
        }
        if (node->name() == "style") {
            const std::string css = node->text_content();
            require(css.find('<') == std::string::npos);
            require(css.find("url(") == std::string::npos && css.find("@import") == std::string::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    SanitizedHtml display = sanitize_message_html(input, {}, {});
    require_inert(display.html);
    require(sanitize_message_html(display.html, {}, {}).html == display.html);

    const std::vector<std::string> ids = {"a"};
    const std::string quoted = sanitize_compose_html(input, ids);
    require_inert(quoted);
    require(sanitize_compose_html(quoted, ids) == quoted);

    const std::string draft = mark_quoted_html(input, ids);
    require_inert(draft);
    require(mark_quoted_html(draft, ids) == draft);
    return 0;
}
