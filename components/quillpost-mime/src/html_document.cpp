/*
 * Turns markup into a tree of nodes, lets callers change and search that tree, and writes it back
 * out as HTML. Gumbo does the parsing; its output is copied into nodes of our own and freed before
 * the parse functions return, so a tree does not depend on the text it came from. A node owns its
 * first child and its next sibling, while parent, previous sibling and last child are plain back
 * pointers that the linking methods keep in step. Copying, walking, serialising and destroying a
 * tree use loops instead of recursion, so deeply nested mail does not exhaust the stack. Selectors
 * are parsed once into compounds and then tested from the rightmost compound up through the
 * ancestors.
 */
#include "quillpost/mime/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <utility>

#include "markup_bounds.hpp"
#include "quillpost/contracts/text/ascii.hpp"

namespace quillpost::mime::html {

namespace text = contracts::text;

// ---------------------------------------------------------------------------------------------------------------
// Node

std::unique_ptr<Node> Node::make_document() {
    return std::make_unique<Node>(NodeType::Document);
}

std::unique_ptr<Node> Node::make_element(std::string name, Namespace ns) {
    auto node = std::make_unique<Node>(NodeType::Element);
    node->name_ = std::move(name);
    node->ns_ = ns;
    return node;
}

std::unique_ptr<Node> Node::make_text(std::string data) {
    auto node = std::make_unique<Node>(NodeType::Text);
    node->data_ = std::move(data);
    return node;
}

std::unique_ptr<Node> Node::make_comment(std::string data) {
    auto node = std::make_unique<Node>(NodeType::Comment);
    node->data_ = std::move(data);
    return node;
}

// Left to the members, destruction would recurse once per sibling and once per level. Here both
// owning links are moved out of a node before it dies, so the destructor that runs for it at the
// end of the loop body finds nothing left to follow.
Node::~Node() {
    std::vector<std::unique_ptr<Node>> pending;
    if (first_child_) pending.push_back(std::move(first_child_));
    if (next_sibling_) pending.push_back(std::move(next_sibling_));
    while (!pending.empty()) {
        std::unique_ptr<Node> node = std::move(pending.back());
        pending.pop_back();
        if (node->first_child_) pending.push_back(std::move(node->first_child_));
        if (node->next_sibling_) pending.push_back(std::move(node->next_sibling_));
    }
}

// The namespace is part of the test: a "title" inside an svg element is not the HTML title.
bool Node::is_html(std::string_view name) const {
    return type_ == NodeType::Element && ns_ == Namespace::Html && name_ == name;
}

// Names compare without regard to ASCII case, so "viewbox" finds "viewBox". The pointer leads into
// the attribute list and is good until that list changes; null means the attribute is absent,
// which differs from a present but empty value.
const std::string* Node::attribute(std::string_view name) const {
    for (const Attribute& attribute : attributes_) {
        if (text::iequals_ascii(attribute.name, name)) return &attribute.value;
    }
    return nullptr;
}

// An existing attribute keeps its place and the spelling of its name and gets the new value; a new
// one goes to the end with its name in lower case.
void Node::set_attribute(std::string_view name, std::string value) {
    for (Attribute& attribute : attributes_) {
        if (text::iequals_ascii(attribute.name, name)) {
            attribute.value = std::move(value);
            return;
        }
    }
    attributes_.push_back(Attribute{text::to_ascii_lower(name), std::move(value)});
}

void Node::remove_attribute(std::string_view name) {
    std::erase_if(attributes_, [&](const Attribute& attribute) { return text::iequals_ascii(attribute.name, name); });
}

// The child must not be null and must come without siblings, as detach() and the make functions
// deliver it: last_child_ is set to this one node, so a chain hanging from it would be missed by
// later appends.
Node* Node::append_child(std::unique_ptr<Node> child) {
    // Taken before the move, which leaves `child` empty.
    Node* raw = child.get();
    child->parent_ = this;
    child->previous_sibling_ = last_child_;
    if (last_child_ != nullptr) {
        last_child_->next_sibling_ = std::move(child);
    } else {
        first_child_ = std::move(child);
    }
    last_child_ = raw;
    return raw;
}

// A null reference means the end of the list; otherwise it must be a child of this node.
// last_child_ needs no update, because the new node always has the reference after it.
Node* Node::insert_before(std::unique_ptr<Node> child, Node* reference) {
    if (reference == nullptr) return append_child(std::move(child));
    Node* raw = child.get();
    child->parent_ = this;
    child->previous_sibling_ = reference->previous_sibling_;
    if (reference->previous_sibling_ != nullptr) {
        // The link that owned the reference is handed to the new node first, and only then does
        // the new node take that link's place. In the other order the assignment would destroy the
        // reference and what follows it.
        child->next_sibling_ = std::move(reference->previous_sibling_->next_sibling_);
        reference->previous_sibling_->next_sibling_ = std::move(child);
    } else {
        child->next_sibling_ = std::move(first_child_);
        first_child_ = std::move(child);
    }
    reference->previous_sibling_ = raw;
    return raw;
}

// Takes the node with its subtree out of its parent and gives ownership to the caller. A node
// without a parent yields null, since no link here owns it and there is nothing to hand over.
std::unique_ptr<Node> Node::detach() {
    Node* parent = parent_;
    if (parent == nullptr) return nullptr;
    std::unique_ptr<Node> self;
    Node* after = nullptr;
    if (previous_sibling_ != nullptr) {
        // `self` has to take the owning link before the following sibling is written into it;
        // overwriting the link while it still held this node would destroy the node in the middle
        // of its own method.
        self = std::move(previous_sibling_->next_sibling_);
        previous_sibling_->next_sibling_ = std::move(next_sibling_);
        after = previous_sibling_->next_sibling_.get();
    } else {
        self = std::move(parent->first_child_);
        parent->first_child_ = std::move(next_sibling_);
        after = parent->first_child_.get();
    }
    // With no node following, this one was the last child, so the parent's last child moves back
    // to the previous sibling, or to null when the list is now empty.
    if (after != nullptr) {
        after->previous_sibling_ = previous_sibling_;
    } else {
        parent->last_child_ = previous_sibling_;
    }
    parent_ = nullptr;
    previous_sibling_ = nullptr;
    return self;
}

// Puts the children in the node's place, in their order: unwrapping b in "x<b>y<i>z</i></b>w"
// leaves "x", "y", the i element and "w" as siblings. The node is gone afterwards, so callers must
// fetch whatever they need from it, such as the next node of a walk, beforehand. Without a parent
// nothing happens.
void Node::unwrap() {
    if (parent_ == nullptr) return;
    while (first_child_) {
        parent_->insert_before(first_child_->detach(), this);
    }
    detach();  // destroys this node
}

void Node::remove_children() {
    // Resetting the first child releases the whole list, as the siblings hang from it. last_child_
    // is a plain pointer and would otherwise point at a destroyed node.
    first_child_.reset();
    last_child_ = nullptr;
}

// Appends the children of `from` in order after those already here. Detaching the first child
// makes its sibling the new first, which ends the loop; `from` must therefore be another node,
// since a node adopting from itself would never run out.
void Node::adopt_children(Node& from) {
    while (from.first_child_) append_child(from.first_child_->detach());
}

// One step of a walk in document order. Having no child to enter, it climbs until a node with a
// next sibling turns up and stops at `scope`, so siblings of the scope are not visited. With
// `descend` false the subtree below this node is skipped, which suits a caller that has just dealt
// with it as a whole.
Node* Node::next_in(const Node* scope, bool descend) const {
    if (descend && first_child_) return first_child_.get();
    const Node* node = this;
    while (node != nullptr && node != scope) {
        if (node->next_sibling_) return node->next_sibling_.get();
        node = node->parent_;
    }
    return nullptr;
}

// Joins the text nodes below this one in document order with nothing between them, so
// "<p>a</p><p>b</p>" gives "ab". Comments are left out, but the text inside style and script
// elements counts.
std::string Node::text_content() const {
    std::string out;
    for (const Node* node = next_in(this); node != nullptr; node = node->next_in(this)) {
        if (node->type_ == NodeType::Text) out += node->data_;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Document

namespace {

// Looks at direct children and returns the first match. Accepting a null parent lets head() and
// body() pass on the result of html() unchecked.
Node* child_element(const Node* parent, std::string_view name) {
    if (parent == nullptr) return nullptr;
    for (Node* child = parent->first_child(); child != nullptr; child = child->next_sibling()) {
        if (child->is_html(name)) return child;
    }
    return nullptr;
}

}  // namespace

Node* Document::html() const {
    return child_element(root_.get(), "html");
}
Node* Document::head() const {
    return child_element(html(), "head");
}
Node* Document::body() const {
    return child_element(html(), "body");
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

namespace {

Namespace namespace_of(GumboNamespaceEnum ns) {
    switch (ns) {
        case GUMBO_NAMESPACE_SVG:
            return Namespace::Svg;
        case GUMBO_NAMESPACE_MATHML:
            return Namespace::MathMl;
        default:
            return Namespace::Html;
    }
}

// SVG has names in mixed case, which Gumbo's own tag names give in lower case: "foreignobject" has
// to become "foreignObject". The lookup for that needs the name as written in the source, and
// returns null when there is nothing to adjust.
std::string element_name(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        if (element.tag_namespace == GUMBO_NAMESPACE_SVG && element.original_tag.length > 0) {
            GumboStringPiece piece = element.original_tag;
            // Cuts the piece down from the full tag, "<svg:x a=1>" style brackets and attributes
            // included, to the bare name. It changes its argument, hence the copy.
            gumbo_tag_from_original_text(&piece);
            if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
        }
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name = text::to_ascii_lower(std::string_view(piece.data, piece.length));
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
    }
    return name;
}

// For foreign elements Gumbo splits the prefix off into the attribute's namespace: "xlink:href"
// arrives as "href". It is put back here so that lookups and output see the name as written; a
// plain "xmlns" has no prefix to restore.
std::string attribute_name(const GumboAttribute& attribute) {
    std::string name = attribute.name;
    switch (attribute.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK:
            return "xlink:" + name;
        case GUMBO_ATTR_NAMESPACE_XML:
            return "xml:" + name;
        case GUMBO_ATTR_NAMESPACE_XMLNS:
            return name == "xmlns" ? name : "xmlns:" + name;
        default:
            return name;
    }
}

std::unique_ptr<Node> copy_node(const GumboNode& source) {
    switch (source.type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& element = source.v.element;
            auto node = Node::make_element(element_name(element), namespace_of(element.tag_namespace));
            node->attributes().reserve(element.attributes.length);
            for (unsigned int i = 0; i < element.attributes.length; ++i) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
                // Added directly instead of through set_attribute(), which would put new names
                // into lower case and so lose the spelling of SVG names such as "viewBox".
                node->attributes().push_back(Attribute{attribute_name(*attribute), attribute->value});
            }
            return node;
        }
        case GUMBO_NODE_COMMENT:
            return Node::make_comment(source.v.text.text);
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            return Node::make_text(source.v.text.text);
        default:
            return nullptr;
    }
}

// Copies the children of `source` below `target`, without recursion.
void copy_children(const GumboNode& source, Node& target) {
    // One level of the copy: the child list being read, the index of its next entry, and the node
    // of ours that receives the copies.
    struct Frame {
        const GumboVector* children;
        unsigned int next;
        Node* target;
    };
    auto children_of = [](const GumboNode& node) -> const GumboVector* {
        if (node.type == GUMBO_NODE_DOCUMENT) return &node.v.document.children;
        if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE) return &node.v.element.children;
        return nullptr;
    };
    std::vector<Frame> stack;
    if (const GumboVector* children = children_of(source)) stack.push_back(Frame{children, 0, &target});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.children->length) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: growing the stack may move its frames, so
        // `frame` must not be used after the push_back below.
        const auto* child = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
        std::unique_ptr<Node> copy = copy_node(*child);
        if (!copy) continue;
        Node* placed = frame.target->append_child(std::move(copy));
        if (const GumboVector* grandchildren = children_of(*child); grandchildren && grandchildren->length > 0) {
            stack.push_back(Frame{grandchildren, 0, placed});
        }
    }
}

// Owns a Gumbo parse result. `options` stands before `output` because members are initialised in
// that order and the parse reads the stored copy; the same options are needed again to free the
// output. Copying is ruled out, as two owners would free one output twice.
struct GumboResult {
    GumboOptions options;
    GumboOutput* output;
    GumboResult(const GumboOptions& o, std::string_view text)
        : options(o), output(gumbo_parse_with_options(&options, text.data(), text.size())) {}
    ~GumboResult() {
        if (output != nullptr) gumbo_destroy_output(&options, output);
    }
    GumboResult(const GumboResult&) = delete;
    GumboResult& operator=(const GumboResult&) = delete;
};

GumboOptions base_options() {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the errors are of no use here and cost memory on broken input
    return options;
}

}  // namespace

Document parse_document(std::string_view html) {
    Document document;
    // Kept in a named variable that outlives `result`: Gumbo's original_tag pieces point into the
    // text it parsed, and element_name() reads them during the copy.
    const std::string capped = detail::bound_markup(html);
    GumboResult result(base_options(), capped);
    if (result.output == nullptr || result.output->document == nullptr) return document;
    const GumboDocument& source = result.output->document->v.document;
    // Of the doctype, the name alone is kept; public and system identifiers do not reach the
    // output of serialize_document().
    if (source.has_doctype) document.doctype = source.name;
    copy_children(*result.output->document, document.root());
    return document;
}

// Parses markup as if it stood inside a `context` element, which decides how it is read:
// "<td>x</td>" keeps its cell in the context "tr" but is reduced to "x" in "body". A context name
// unknown to Gumbo is treated as "body".
Document parse_fragment(std::string_view html, std::string_view context, std::size_t enclosing) {
    Document document;
    GumboOptions options = base_options();
    GumboTag tag = gumbo_tag_enum(std::string(context).c_str());
    options.fragment_context = tag == GUMBO_TAG_UNKNOWN ? GUMBO_TAG_BODY : tag;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    const std::string capped = detail::bound_markup(html, enclosing);
    GumboResult result(options, capped);
    if (result.output == nullptr || result.output->root == nullptr) return document;
    // The fragment's nodes are the children of the html element that the parser creates for the context.
    copy_children(*result.output->root, document.root());
    return document;
}

// ---------------------------------------------------------------------------------------------------------------
// Serialising

namespace {

// Elements written without an end tag. The namespace matters, since a foreign element that happens
// to share one of these names still needs its end tag.
bool is_void_element(const Node& node) {
    static constexpr std::array<std::string_view, 18> kVoid = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return node.ns() == Namespace::Html && std::find(kVoid.begin(), kVoid.end(), node.name()) != kVoid.end();
}

// The parser reads the text of these elements without decoding references, so it has to be written
// as it is: escaping would turn "a > b" in a style sheet into "a &gt; b" for good.
bool is_raw_text_parent(const Node* node) {
    if (node == nullptr || !node->is_element() || node->ns() != Namespace::Html) return false;
    static constexpr std::array<std::string_view, 7> kRaw = {"style",   "script",   "xmp",      "iframe",
                                                             "noembed", "noframes", "plaintext"};
    return std::find(kRaw.begin(), kRaw.end(), node->name()) != kRaw.end();
}

// Quotes are escaped in attribute mode alone, because write_start() puts values between double
// quotes while in text a quote has no meaning.
void escape_into(std::string& out, std::string_view text, bool attribute_mode) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute_mode) {
                    out += "&quot;";
                } else {
                    out += c;
                }
                break;
            case '\xC2':
                if (i + 1 < text.size() && text[i + 1] == '\xA0') {
                    out += "&nbsp;";
                    ++i;
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
}

void write_start(std::string& out, const Node& node) {
    switch (node.type()) {
        case NodeType::Element:
            out += '<';
            out += node.name();
            for (const Attribute& attribute : node.attributes()) {
                out += ' ';
                out += attribute.name;
                out += "=\"";
                escape_into(out, attribute.value, true);
                out += '"';
            }
            out += '>';
            break;
        case NodeType::Text:
            if (is_raw_text_parent(node.parent())) {
                out += node.data();
            } else {
                escape_into(out, node.data(), false);
            }
            break;
        case NodeType::Comment:
            out += "<!--";
            out += node.data();
            out += "-->";
            break;
        case NodeType::Document:
            break;
    }
}

void write_end(std::string& out, const Node& node) {
    if (!node.is_element() || is_void_element(node)) return;
    out += "</";
    out += node.name();
    out += '>';
}

// Writes what lies below `scope` but not the scope's own tags. For "<p>a<b>c</b></p>" it goes down
// writing "<p>", "a", "<b>", "c"; c has no sibling, so the inner loop climbs and writes "</b>" and
// "</p>" until it reaches the scope.
void write_children(std::string& out, const Node& scope) {
    const Node* current = scope.first_child();
    while (current != nullptr) {
        write_start(out, *current);
        // An element without children falls through to write_end() and gets its end tag at once.
        // Children that were attached to a void element are not written.
        if (current->is_element() && !is_void_element(*current) && current->first_child() != nullptr) {
            current = current->first_child();
            continue;
        }
        write_end(out, *current);
        while (current != nullptr && current->next_sibling() == nullptr) {
            current = current->parent();
            if (current == &scope || current == nullptr) {
                current = nullptr;
                break;
            }
            write_end(out, *current);
        }
        if (current != nullptr) current = current->next_sibling();
    }
}

}  // namespace

std::string serialize_children(const Node& node) {
    std::string out;
    if (node.is_element() && is_void_element(node)) return out;
    write_children(out, node);
    return out;
}

// Includes the node's own tags, unlike serialize_children(). A Document node has none, so its
// result is just its children; text and comments are complete after write_start().
std::string serialize_node(const Node& node) {
    std::string out;
    write_start(out, node);
    if (node.type() == NodeType::Element || node.type() == NodeType::Document) {
        if (!(node.is_element() && is_void_element(node))) write_children(out, node);
        write_end(out, node);
    }
    return out;
}

void append_serialized_text(std::string& out, std::string_view text) {
    escape_into(out, text, false);
}

std::string serialize_document(const Document& document) {
    std::string out;
    if (document.doctype) out += "<!DOCTYPE " + *document.doctype + ">";
    write_children(out, document.root());
    return out;
}

void set_inner_html(Node& element, std::string_view html) {
    // Parsing comes before the old children go, so `html` may be a view into text that this
    // element still holds. Foreign elements use the "body" context, as their names are not HTML
    // contexts.
    Document fragment = parse_fragment(html, element.ns() == Namespace::Html ? element.name() : "body");
    element.remove_children();
    element.adopt_children(fragment.root());
}

// ---------------------------------------------------------------------------------------------------------------
// Selectors

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// A cursor over selector text. At the end peek() returns NUL, which no branch of the parser
// accepts, so callers can test the next character without asking at_end() first; advance() does
// not check and belongs after a successful peek().
class SelectorReader {
  public:
    explicit SelectorReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    void advance() { ++pos_; }
    bool skip_space() {
        std::size_t start = pos_;
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f')) {
            ++pos_;
        }
        return pos_ != start;
    }
    std::string name() {
        std::size_t start = pos_;
        while (!at_end() && is_name_char(peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    // Reads a quoted string, which may be empty, or a bare run of name characters, which may not.
    // Backslashes have no special meaning. A missing closing quote makes the whole selector
    // invalid.
    std::optional<std::string> value() {
        char quote = peek();
        if (quote == '"' || quote == '\'') {
            advance();
            std::size_t end = text_.find(quote, pos_);
            if (end == std::string_view::npos) return std::nullopt;
            std::string out(text_.substr(pos_, end - pos_));
            pos_ = end + 1;
            return out;
        }
        std::string out = name();
        if (out.empty()) return std::nullopt;
        return out;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Expects the "[" to be consumed already and takes the "]" itself. A bare value ends at the first
// character that is not a name character, so [width=100%] is rejected at the "%" while
// [width="100%"] is accepted.
std::optional<Selector::Condition> read_attribute_condition(SelectorReader& reader) {
    using Kind = Selector::Condition::Kind;
    Selector::Condition condition;
    reader.skip_space();
    condition.name = text::to_ascii_lower(reader.name());
    if (condition.name.empty()) return std::nullopt;
    reader.skip_space();
    if (reader.peek() == ']') {
        reader.advance();
        return condition;
    }
    switch (reader.peek()) {
        case '=':
            condition.kind = Kind::Equals;
            break;
        case '~':
            condition.kind = Kind::Includes;
            break;
        case '|':
            condition.kind = Kind::DashMatch;
            break;
        case '^':
            condition.kind = Kind::Prefix;
            break;
        case '$':
            condition.kind = Kind::Suffix;
            break;
        case '*':
            condition.kind = Kind::Substring;
            break;
        default:
            return std::nullopt;
    }
    reader.advance();
    if (condition.kind != Kind::Equals) {
        if (reader.peek() != '=') return std::nullopt;
        reader.advance();
    }
    reader.skip_space();
    std::optional<std::string> value = reader.value();
    if (!value) return std::nullopt;
    condition.value = std::move(*value);
    reader.skip_space();
    if (reader.peek() != ']') return std::nullopt;
    reader.advance();
    return condition;
}

// Reads one compound such as "p.note[lang]": the type "p", then "note" as a word of class, then
// the presence of lang. At least one piece is required, which is what makes "a,,b", "a >" and a
// trailing comma invalid.
std::optional<Selector::Compound> read_compound(SelectorReader& reader) {
    using Kind = Selector::Condition::Kind;
    Selector::Compound compound;
    bool any = false;
    if (reader.peek() == '*') {
        reader.advance();
        any = true;
    } else if (is_name_char(reader.peek())) {
        compound.type = text::to_ascii_lower(reader.name());
        any = true;
    }
    for (;;) {
        char c = reader.peek();
        if (c == '#' || c == '.') {
            reader.advance();
            std::string name = reader.name();
            if (name.empty()) return std::nullopt;
            compound.conditions.push_back(
                Selector::Condition{c == '#' ? "id" : "class", c == '#' ? Kind::Equals : Kind::Includes, name});
        } else if (c == '[') {
            reader.advance();
            std::optional<Selector::Condition> condition = read_attribute_condition(reader);
            if (!condition) return std::nullopt;
            compound.conditions.push_back(std::move(*condition));
        } else {
            break;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return compound;
}

bool condition_matches(const Selector::Condition& condition, const Node& element) {
    using Kind = Selector::Condition::Kind;
    const std::string* value = element.attribute(condition.name);
    if (value == nullptr) return false;
    std::string_view v = *value;
    std::string_view want = condition.value;
    switch (condition.kind) {
        case Kind::Exists:
            return true;
        case Kind::Equals:
            return v == want;
        case Kind::Includes: {
            // An empty word or one containing white space cannot equal a single word of the list,
            // so it matches nothing.
            if (want.empty() || want.find_first_of(" \t\n\r\f") != std::string_view::npos) return false;
            std::size_t pos = 0;
            while (pos < v.size()) {
                std::size_t start = v.find_first_not_of(" \t\n\r\f", pos);
                if (start == std::string_view::npos) break;
                std::size_t end = v.find_first_of(" \t\n\r\f", start);
                if (end == std::string_view::npos) end = v.size();
                if (v.substr(start, end - start) == want) return true;
                pos = end;
            }
            return false;
        }
        case Kind::DashMatch:
            // "en" matches "en" and "en-GB" but not "english": after the prefix the next character
            // has to be a hyphen.
            return v == want || (v.size() > want.size() && v.starts_with(want) && v[want.size()] == '-');
        case Kind::Prefix:
            return !want.empty() && v.starts_with(want);
        case Kind::Suffix:
            return !want.empty() && v.ends_with(want);
        case Kind::Substring:
            return !want.empty() && v.find(want) != std::string_view::npos;
    }
    return false;
}

bool compound_matches(const Selector::Compound& compound, const Node& element) {
    if (!element.is_element()) return false;
    if (!compound.type.empty() && !text::iequals_ascii(compound.type, element.name())) return false;
    return std::all_of(compound.conditions.begin(), compound.conditions.end(),
                       [&](const Selector::Condition& condition) { return condition_matches(condition, element); });
}

// Matches compounds [0, index] with compound `index` standing on `element`.
bool complex_matches(const Selector::Complex& complex, std::size_t index, const Node& element) {
    if (!compound_matches(complex[index], element)) return false;
    if (index == 0) return true;
    const bool child = complex[index].child_of_previous;
    for (const Node* ancestor = element.parent(); ancestor != nullptr && ancestor->is_element();
         ancestor = ancestor->parent()) {
        // For a descendant relation a failed ancestor does not end the search. With "div > ul li"
        // and li in ul in li in ul in div, the nearest ul fails because its parent is not the div,
        // and the outer ul then succeeds. For ">" the parent is the sole candidate.
        if (complex_matches(complex, index - 1, *ancestor)) return true;
        if (child) return false;
    }
    return false;
}

}  // namespace

// Reads comma-separated alternatives of compounds joined by white space or ">". Anything else,
// such as "+" or a pseudo-class, makes the result absent as a whole; no alternative is kept from a
// partly valid list.
std::optional<Selector> Selector::parse(std::string_view text) {
    Selector selector;
    SelectorReader reader(text);
    for (;;) {
        Complex complex;
        reader.skip_space();
        bool child = false;
        for (;;) {
            std::optional<Compound> compound = read_compound(reader);
            if (!compound) return std::nullopt;
            // The flag belongs to the right-hand compound: in "a > b c" it is set on b and clear
            // on a and c.
            compound->child_of_previous = child;
            complex.push_back(std::move(*compound));
            bool space = reader.skip_space();
            if (reader.at_end() || reader.peek() == ',') break;
            if (reader.peek() == '>') {
                reader.advance();
                reader.skip_space();
                child = true;
            } else if (space) {
                child = false;
            } else {
                return std::nullopt;
            }
        }
        selector.alternatives_.push_back(std::move(complex));
        if (reader.at_end()) break;
        reader.advance();  // ','
    }
    return selector;
}

bool Selector::matches(const Node& element) const {
    if (!element.is_element()) return false;
    return std::any_of(alternatives_.begin(), alternatives_.end(),
                       [&](const Complex& complex) { return complex_matches(complex, complex.size() - 1, element); });
}

// The scope itself is not a candidate, but ancestors outside it may satisfy the left part of a
// selector. The pointers do not own their nodes: destroying one match also destroys matches nested
// in it.
std::vector<Node*> select_all(const Node& scope, const Selector& selector) {
    std::vector<Node*> out;
    for (Node* node = scope.next_in(&scope); node != nullptr; node = node->next_in(&scope)) {
        if (selector.matches(*node)) out.push_back(node);
    }
    return out;
}

Node* select_first(const Node& scope, const Selector& selector) {
    for (Node* node = scope.next_in(&scope); node != nullptr; node = node->next_in(&scope)) {
        if (selector.matches(*node)) return node;
    }
    return nullptr;
}

std::vector<Node*> select_all(const Node& scope, std::string_view selector) {
    std::optional<Selector> parsed = Selector::parse(selector);
    // An invalid selector gives the same empty result as one that matches nothing.
    if (!parsed) return {};
    return select_all(scope, *parsed);
}

}  // namespace quillpost::mime::html
