#pragma once

// A small mutable HTML tree built by an HTML5 parser, its serialiser and a selector matcher.
//
// Every operation here is iterative: hostile documents nest elements hundreds of thousands deep, and neither
// parsing, walking, serialising nor destroying such a tree may exhaust the stack.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::mime::html {

enum class NodeType { Document, Element, Text, Comment };

enum class Namespace { Html, Svg, MathMl };

// An attribute name as the serialiser writes it: lower-case local name, with "xlink:", "xml:" or "xmlns:" in front
// for attributes in those namespaces.
struct Attribute {
    std::string name;
    std::string value;
};

// One node. A node owns its children; siblings are linked, so a node holds no index into its parent.
class Node {
  public:
    static std::unique_ptr<Node> make_document();
    static std::unique_ptr<Node> make_element(std::string name, Namespace ns = Namespace::Html);
    static std::unique_ptr<Node> make_text(std::string data);
    static std::unique_ptr<Node> make_comment(std::string data);

    explicit Node(NodeType type) : type_(type) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    NodeType type() const { return type_; }
    bool is_element() const { return type_ == NodeType::Element; }
    // True for an element of the HTML namespace with this (lower-case) name.
    bool is_html(std::string_view name) const;

    // Element name: the lower-case local name for HTML elements, the adjusted name for SVG and MathML elements.
    const std::string& name() const { return name_; }
    Namespace ns() const { return ns_; }

    const std::vector<Attribute>& attributes() const { return attributes_; }
    std::vector<Attribute>& attributes() { return attributes_; }
    const std::string* attribute(std::string_view name) const;
    bool has_attribute(std::string_view name) const { return attribute(name) != nullptr; }
    // Replaces the value of an existing attribute in place, or appends the attribute.
    void set_attribute(std::string_view name, std::string value);
    void remove_attribute(std::string_view name);

    // The text of a text or comment node.
    const std::string& data() const { return data_; }
    std::string& data() { return data_; }

    Node* parent() const { return parent_; }
    Node* first_child() const { return first_child_.get(); }
    Node* last_child() const { return last_child_; }
    Node* next_sibling() const { return next_sibling_.get(); }
    Node* previous_sibling() const { return previous_sibling_; }

    Node* append_child(std::unique_ptr<Node> child);
    Node* insert_before(std::unique_ptr<Node> child, Node* reference);
    // Unlinks this node from its parent and hands it over; the node keeps its children.
    std::unique_ptr<Node> detach();
    // Moves every child of this node to the place of the node, then destroys the node.
    void unwrap();
    void remove_children();
    // Moves every child of `from` to the end of this node's children.
    void adopt_children(Node& from);

    // The next node after this one in document order within `scope`'s subtree, or null. With
    // `descend` false the children of this node are passed over.
    Node* next_in(const Node* scope, bool descend = true) const;

    // The concatenated data of all descendant text nodes.
    std::string text_content() const;

  private:
    NodeType type_;
    Namespace ns_ = Namespace::Html;
    std::string name_;
    std::vector<Attribute> attributes_;
    std::string data_;
    Node* parent_ = nullptr;
    std::unique_ptr<Node> first_child_;
    Node* last_child_ = nullptr;
    std::unique_ptr<Node> next_sibling_;
    Node* previous_sibling_ = nullptr;
};

// A parsed document or fragment. For a fragment, `root()` is a document node whose children are the fragment's
// top-level nodes, and `html()`, `head()` and `body()` are null.
class Document {
  public:
    Document() : root_(Node::make_document()) {}

    Node& root() { return *root_; }
    const Node& root() const { return *root_; }
    Node* html() const;
    Node* head() const;
    Node* body() const;

    // The doctype's name when the document has a doctype.
    std::optional<std::string> doctype;

  private:
    std::unique_ptr<Node> root_;
};

// Parses a complete document by the HTML5 parsing rules; never fails (errors are recovered as the rules say).
Document parse_document(std::string_view html);
// Parses a fragment as the HTML fragment parsing algorithm does with an HTML context element of that name. Where
// the text will later be read inside `enclosing` further elements, these count towards the bound on nesting.
Document parse_fragment(std::string_view html, std::string_view context = "body", std::size_t enclosing = 0);

// The HTML fragment serialisation of the node's children (its "inner HTML"). Beyond the standard algorithm, "<"
// and ">" are escaped inside attribute values too, so that no re-parse can read markup out of a value.
std::string serialize_children(const Node& node);
// The node itself followed by its children and end tag (its "outer HTML").
std::string serialize_node(const Node& node);
// A document: its doctype (when present) and the serialisation of its children.
std::string serialize_document(const Document& document);
// Appends `text` as the serialisation writes the content of a text node outside raw-text elements: what a text
// node of that content would give, without building one.
void append_serialized_text(std::string& out, std::string_view text);

// Replaces the children of an element by the fragment parsed in its context.
void set_inner_html(Node& element, std::string_view html);

// A selector list of the forms the message code needs: compound selectors of a type (or "*"), "#id", ".class" and
// attribute conditions ([a], [a=v], [a~=v], [a|=v], [a^=v], [a$=v], [a*=v], with values quoted or not),
// joined by descendant (whitespace) and child (">") combinators, separated by commas. Type and attribute names
// match ASCII case-insensitively; attribute values match exactly.
class Selector {
  public:
    // Nothing when the text uses a form outside the list above.
    static std::optional<Selector> parse(std::string_view text);

    bool matches(const Node& element) const;

    struct Condition {
        enum class Kind { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
        std::string name;
        Kind kind = Kind::Exists;
        std::string value;
    };
    struct Compound {
        std::string type;  // empty for any element
        std::vector<Condition> conditions;
        bool child_of_previous = false;  // joined to the compound before it by ">"
    };
    using Complex = std::vector<Compound>;

  private:
    std::vector<Complex> alternatives_;
};

// Elements under `scope` (not `scope` itself) that match, in document order.
std::vector<Node*> select_all(const Node& scope, const Selector& selector);
Node* select_first(const Node& scope, const Selector& selector);
// As above with a selector text; a text that does not parse selects nothing.
std::vector<Node*> select_all(const Node& scope, std::string_view selector);

}  // namespace quillpost::mime::html
