// Fuzz target for the message and compose sanitisers: no crash, no script or remote fetch in the output, and
// cleaning the output again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "quillpost/mime/compose_html.hpp"
#include "quillpost/mime/css_syntax.hpp"
#include "quillpost/mime/html_document.hpp"
#include "quillpost/mime/message_html.hpp"

namespace {

using namespace quillpost::mime;

// Calls abort and not assert, so the checks also hold in builds that define NDEBUG.
void require(bool condition) {
    if (!condition) std::abort();
}

// Read as a browser reads CSS: no URL, no function off the lists, no at-rule but @media, no "<".
void require_inert_css(std::string_view css_text, bool sheet) {
    // Inside a style element a "<" could begin the end tag, and whatever followed would be read as
    // markup.
    require(css_text.find('<') == std::string_view::npos);
    static const std::set<std::string> functions = {"rgb",
                                                    "rgba",
                                                    "hsl",
                                                    "hsla",
                                                    "hwb",
                                                    "lab",
                                                    "lch",
                                                    "oklab",
                                                    "oklch",
                                                    "color",
                                                    "calc",
                                                    "min",
                                                    "max",
                                                    "clamp",
                                                    "linear-gradient",
                                                    "radial-gradient",
                                                    "conic-gradient",
                                                    "repeating-linear-gradient",
                                                    "repeating-radial-gradient",
                                                    "is",
                                                    "not",
                                                    "dir",
                                                    "lang",
                                                    "where",
                                                    "nth-child",
                                                    "nth-of-type",
                                                    "nth-last-child",
                                                    "nth-last-of-type"};
    for (const css::Token& token : css::tokenize(css_text)) {
        // Covers only the unquoted form. A url with a quoted argument is tokenized as a function
        // named url and fails below, because that name isn't in the set.
        require(token.type != css::TokenType::Url && token.type != css::TokenType::BadUrl);
        if (token.type == css::TokenType::Function) {
            std::string name = token.value;
            // CSS function names ignore case, so they are lowered before the lookup. The cast
            // keeps bytes of 0x80 and above from reaching tolower as negative values.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            require(functions.contains(name));
        }
        if (token.type == css::TokenType::AtKeyword) require(sheet && token.value == "media");
    }
}

// Parses the output again and checks the resulting tree, so markup is judged by how it parses and
// not by how it is spelled.
void require_inert(const std::string& output) {
    html::Document fragment = html::parse_fragment(output);
    html::Node& root = fragment.root();
    for (html::Node* node = root.next_in(&root); node != nullptr; node = node->next_in(&root)) {
        // Has to come before the element test, which skips every other kind of node, comments
        // included.
        require(node->type() != html::NodeType::Comment);
        if (!node->is_element()) continue;
        require(node->ns() == html::Namespace::Html);
        require(node->name() != "script" && node->name() != "iframe" && node->name() != "object" &&
                node->name() != "embed" && node->name() != "form" && node->name() != "svg");
        for (const html::Attribute& attribute : node->attributes()) {
            // Refuses event handler attributes such as onclick. Setting bit 0x20 lowers an ASCII
            // letter, so ONLOAD is caught too, and the length test comes first to keep both
            // indexes in range.
            require(
                !(attribute.name.size() > 2 && (attribute.name[0] | 0x20) == 'o' && (attribute.name[1] | 0x20) == 'n'));
            // A style attribute holds declarations only, so here even @media is refused.
            if (attribute.name == "style") require_inert_css(attribute.value, false);
        }
        if (node->name() == "style") require_inert_css(node->text_content(), true);
    }
}

// Sanitising again gives the same text, except that empty style elements, which style nothing, may go.
std::string without_empty_styles(std::string text) {
    constexpr std::string_view kEmptyStyle = "<style></style>";
    // The search goes on from the cut itself, so two empty elements in a row are both removed: the
    // second has moved to the position of the first.
    for (std::size_t at = text.find(kEmptyStyle); at != std::string::npos; at = text.find(kEmptyStyle, at)) {
        text.erase(at, kEmptyStyle.size());
    }
    return text;
}

// Both sides are stripped, since it is the second pass that may have dropped an empty element the
// first one left.
void require_stable(const std::string& once, const std::string& twice) {
    require(once == twice || without_empty_styles(once) == without_empty_styles(twice));
}

}  // namespace

// Runs one input through three operations. Display HTML must come back from a second pass byte for
// byte, quoted HTML may lose empty style elements, and a draft is compared only from its second
// save on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    SanitizedHtml display = sanitize_message_html(input, {}, {});
    require_inert(display.html);
    require(sanitize_message_html(display.html, {}, {}).html == display.html);

    // One allowed id lets an image with the source cid:a be kept, while references to other ids
    // take the refusing path.
    const std::vector<std::string> ids = {"a"};
    const std::string quoted = sanitize_compose_html(input, ids);
    require_inert(quoted);
    require_stable(quoted, sanitize_compose_html(quoted, ids));

    // A draft settles by its second save: a first one may still move a quoted block's style element out of a
    // link that the parser had carried around it.
    const std::string draft = mark_quoted_html(input, ids);
    require_inert(draft);
    const std::string saved = mark_quoted_html(draft, ids);
    // The second save is checked for inert output as well, because it can differ from the first.
    require_inert(saved);
    require_stable(saved, mark_quoted_html(saved, ids));
    return 0;
}
