// JSON text into the readers' own tree, with Boost.JSON's event parser: the tree keeps members in text order,
// keeps duplicate keys (the record reader refuses them) and remembers where each token stands.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "quillpost/contracts/json/detail/nodes.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::contracts::json::detail {
namespace {

// Deep enough for any record; bounds the recursion of the walk and of JsonValue.
constexpr std::size_t kMaxDepth = 128;

// What both builders share: the limits Boost.JSON's parser reads by name (none: the depth and the count of values
// bound a text), the count of values still admitted, the text of a string, key or number gathered across the
// parser's parts, and the events that build nothing.
class BuilderBase {
  public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    // Values (a member's key counted as one) still admitted; past them the parse stops.
    std::size_t values_left = static_cast<std::size_t>(-1);
    bool over_limit = false;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  protected:
    bool admit(boost::json::error_code& ec) {
        if (values_left == 0) {
            over_limit = true;
            ec = boost::json::error::too_deep;  // stops the parser; the document says which bound it was
            return false;
        }
        --values_left;
        return true;
    }

    // The float whose text ends with `s`, converted again from its whole text: the parser's own conversion may be
    // off by one unit in the last place, and from_chars rounds correctly. None, with `ec` set, for a float that is
    // not finite, which has no JSON form. `whole`: its text has neither a fraction nor an exponent.
    std::optional<double> exact_float(double value, boost::json::string_view s, boost::json::error_code& ec,
                                      bool& whole) {
        number_.append(s.data(), s.size());
        double exact = 0;
        auto r = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
        if (r.ec == std::errc() && r.ptr == number_.data() + number_.size()) value = exact;
        whole = number_.find_first_of(".eE") == std::string::npos;
        number_.clear();
        if (!std::isfinite(value)) {
            ec = boost::json::error::exponent_overflow;
            return std::nullopt;
        }
        return value;
    }

    std::string key_;
    std::string text_;
    std::string number_;
};

class TreeBuilder : public BuilderBase {
  public:
    std::optional<TextNode> root;
    std::vector<TextNode*> open;
    std::uint32_t key_token = 0;
    bool key_pending = false;
    std::uint32_t token = 0;

    bool on_array_begin(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        TextNode& node = add(NodeKind::Array);
        open.push_back(&node);
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) { return close(); }
    bool on_object_begin(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        TextNode& node = add(NodeKind::Object);
        open.push_back(&node);
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) { return close(); }

    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        text_.append(s.data(), s.size());
        TextNode& node = add(NodeKind::String);
        node.text = std::move(text_);
        text_.clear();
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        key_.append(s.data(), s.size());
        key_token = token++;
        key_pending = true;
        return true;
    }

    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        number_.clear();
        if (value < 0) {
            add(NodeKind::Signed).i = value;
        } else {
            add(NodeKind::Unsigned).u = static_cast<std::uint64_t>(value);
        }
        return true;
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        number_.clear();
        add(NodeKind::Unsigned).u = value;
        return true;
    }
    bool on_double(double value, boost::json::string_view s, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        bool whole = false;
        const auto exact = exact_float(value, s, ec, whole);
        if (!exact) return false;
        TextNode& node = add(NodeKind::Float);
        node.f = *exact;
        node.whole = whole;
        return true;
    }
    bool on_bool(bool value, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        add(NodeKind::Bool).boolean = value;
        return true;
    }
    bool on_null(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        add(NodeKind::Null);
        return true;
    }

    // Marks what the error cut short: every open container, and a member whose key came without its value.
    void broken() {
        if (!open.empty() && open.back()->kind == NodeKind::Object && key_pending) {
            TextNode& node = add(NodeKind::Missing);
            node.first_token = node.last_token = key_token;
        }
        for (TextNode* node : open) node->incomplete = true;
    }

  private:
    TextNode& add(NodeKind kind) {
        TextNode* node = nullptr;
        if (open.empty()) {
            root.emplace();
            node = &*root;
        } else if (open.back()->kind == NodeKind::Array) {
            node = &open.back()->items.emplace_back();
        } else {
            TextMember& member = open.back()->members.emplace_back();
            member.key = std::move(key_);
            member.key_token = key_token;
            key_.clear();
            key_pending = false;
            node = &member.value;
        }
        node->kind = kind;
        if (kind != NodeKind::Missing) {
            node->first_token = node->last_token = token++;
        }
        return *node;
    }

    bool close() {
        open.back()->last_token = token++;
        open.pop_back();
        return true;
    }
};

// JSON text straight into a JsonValue, for a caller that wants the value and no positions: each string is
// received once and moved into its place, where the readers' tree would hold it and a JsonValue copy it again.
// Members of equal keys: the later wins, as in to_json_value.
class ValueBuilder : public BuilderBase {
  public:
    std::optional<JsonValue> root;

    bool on_array_begin(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        open_.push_back(add(JsonValue(JsonValue::Array{})));
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) { return close(); }
    bool on_object_begin(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        open_.push_back(add(JsonValue(JsonValue::Object{})));
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) { return close(); }

    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        if (text_.empty()) {
            add(JsonValue(std::string(s.data(), s.size())));
        } else {
            text_.append(s.data(), s.size());
            add(JsonValue(std::move(text_)));
            text_.clear();
        }
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        key_.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        number_.clear();
        add(JsonValue(value));
        return true;
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        number_.clear();
        add(JsonValue(value));
        return true;
    }
    bool on_double(double value, boost::json::string_view s, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        bool whole = false;
        const auto exact = exact_float(value, s, ec, whole);
        if (!exact) return false;
        add(JsonValue(*exact));
        return true;
    }
    bool on_bool(bool value, boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        add(JsonValue(value));
        return true;
    }
    bool on_null(boost::json::error_code& ec) {
        if (!admit(ec)) return false;
        add(JsonValue());
        return true;
    }

    // A text cut short is refused whole: nothing to mark.
    void broken() {}

  private:
    // The value's place: the root, the end of the open array, or the open object's member of the pending key. An
    // open container's place stays put while it is open: its own container grows only after it closes.
    JsonValue* add(JsonValue value) {
        if (open_.empty()) {
            root.emplace(std::move(value));
            return &*root;
        }
        JsonValue& container = *open_.back();
        if (auto* array = container.if_array()) return &array->emplace_back(std::move(value));
        auto* object = container.if_object();
        auto placed = object->insert_or_assign(std::move(key_), std::move(value));
        key_.clear();
        return &placed.first->second;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<JsonValue*> open_;
};

JsonPosition position_of_offset(std::string_view text, std::size_t offset) {
    JsonPosition position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = offset - line_start + 1;
    return position;
}

}  // namespace

JsonPosition TextDocument::position_of_token(std::uint32_t token) const {
    // Walks the tokens again up to the one wanted; runs only when an error is reported.
    const std::string_view t = source;
    std::size_t pos = 0;
    std::uint32_t count = 0;
    while (pos < t.size()) {
        const char c = t[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',') {
            ++pos;
            continue;
        }
        std::size_t last = pos;
        if (c == '{' || c == '}' || c == '[' || c == ']') {
            ++pos;
        } else if (c == '"') {
            std::size_t i = pos + 1;
            while (i < t.size() && t[i] != '"') i += (t[i] == '\\') ? 2 : 1;
            last = i < t.size() ? i : t.size() - 1;
            pos = i + 1;
        } else {
            std::size_t i = pos;
            while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && t[i] != ' ' && t[i] != '\t' &&
                   t[i] != '\n' && t[i] != '\r' && t[i] != ':') {
                ++i;
            }
            last = i - 1;
            pos = i;
        }
        if (count == token) return position_of_offset(t, last);
        ++count;
    }
    return position_of_offset(t, t.empty() ? 0 : t.size() - 1);
}

namespace {

// Runs Boost.JSON's parser with `Builder` over the whole text; `take` receives the builder at the end. Answers the
// error that stopped the parse or followed the document, with its position.
template <class Builder, class Take>
std::optional<JsonError> run_parser(std::string_view text, std::size_t max_depth,
                                    std::optional<std::size_t> max_values, Take&& take) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::json::basic_parser<Builder> parser(options);
    if (max_values) parser.handler().values_left = *max_values;
    boost::json::error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    Builder& builder = parser.handler();
    if (!ec && consumed < text.size()) ec = boost::json::error::extra_data;
    std::optional<JsonError> error;
    if (ec) {
        builder.broken();
        std::size_t at = consumed;
        if (at >= text.size() && !text.empty()) at = text.size() - 1;
        if (builder.over_limit) {
            error = JsonError{JsonErrorKind::Limits, "more than " + std::to_string(*max_values) + " values",
                              position_of_offset(text, at)};
        } else if (max_values && ec == boost::json::error::too_deep) {
            error = JsonError{JsonErrorKind::Limits, "nested deeper than " + std::to_string(max_depth) + " levels",
                              position_of_offset(text, at)};
        } else {
            error = JsonError{JsonErrorKind::Syntax, ec.message(), position_of_offset(text, at)};
        }
    }
    take(builder);
    return error;
}

TextDocument parse_document(std::string_view text, std::size_t max_depth,
                            std::optional<std::size_t> max_values = std::nullopt) {
    TextDocument doc;
    doc.source = text;
    doc.syntax = run_parser<TreeBuilder>(text, max_depth, max_values,
                                         [&doc](TreeBuilder& builder) { doc.root = std::move(builder.root); });
    return doc;
}

// The value of a whole text, refused with the first error: a text cut short by an error or a bound, or followed
// by more than white space.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_value(std::string_view text, std::size_t max_depth,
                                                              std::optional<std::size_t> max_values = std::nullopt) {
    std::optional<JsonValue> root;
    auto error = run_parser<ValueBuilder>(text, max_depth, max_values,
                                          [&root](ValueBuilder& builder) { root = std::move(builder.root); });
    if (error) return std::unexpected(std::move(*error));
    if (!root) return std::unexpected(JsonError{JsonErrorKind::Syntax, "no value", position_of_offset(text, 0)});
    return std::move(*root);
}

}  // namespace

TextDocument parse_text_document(std::string_view text) {
    return parse_document(text, kMaxDepth);
}

TextDocument parse_limited_document(std::string_view text, std::size_t max_depth, std::size_t max_values) {
    return parse_document(text, std::min(max_depth, kMaxDepth), max_values);
}

std::optional<JsonValue> parse_written(std::string_view text) {
    // The input limit does not apply: a value read up to that limit lies deeper once a record wraps it, and its
    // depth was bounded when it was read.
    const TextDocument doc = parse_document(text, std::numeric_limits<std::size_t>::max());
    if (!doc.root || doc.syntax) return std::nullopt;
    auto value = to_json_value(doc, *doc.root);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::expected<JsonValue, JsonError> to_json_value(const TextDocument& doc, const TextNode& node) {
    if (node.incomplete || node.kind == NodeKind::Missing) return std::unexpected(*doc.syntax);
    switch (node.kind) {
        case NodeKind::Null:
            return JsonValue();
        case NodeKind::Bool:
            return JsonValue(node.boolean);
        case NodeKind::Unsigned:
            return JsonValue(node.u);
        case NodeKind::Signed:
            return JsonValue(node.i);
        case NodeKind::Float:
            return JsonValue(node.f);
        case NodeKind::String:
            return JsonValue(node.text);
        case NodeKind::Array: {
            JsonValue::Array items;
            items.reserve(node.items.size());
            for (const TextNode& item : node.items) {
                auto v = to_json_value(doc, item);
                if (!v) return v;
                items.push_back(std::move(*v));
            }
            return JsonValue(std::move(items));
        }
        case NodeKind::Object: {
            JsonValue::Object members;
            for (const TextMember& m : node.members) {
                auto v = to_json_value(doc, m.value);
                if (!v) return v;
                members.insert_or_assign(m.key, std::move(*v));
            }
            return JsonValue(std::move(members));
        }
        case NodeKind::Missing:
            break;
    }
    return std::unexpected(*doc.syntax);
}

NodeKind ValueCursor::kind() const noexcept {
    switch (value_->storage().index()) {
        case 0:
            return NodeKind::Null;
        case 1:
            return NodeKind::Bool;
        case 2:
            switch (value_->if_number()->storage().index()) {
                case 0:
                    return NodeKind::Unsigned;
                case 1:
                    return NodeKind::Signed;
                default:
                    return NodeKind::Float;
            }
        case 3:
            return NodeKind::String;
        case 4:
            return NodeKind::Array;
        default:
            return NodeKind::Object;
    }
}

Found ValueCursor::found() const noexcept {
    Found f;
    f.kind = kind();
    switch (f.kind) {
        case NodeKind::Bool:
            f.boolean = boolean();
            break;
        case NodeKind::Unsigned:
            f.u = unsigned_value();
            break;
        case NodeKind::Signed:
            f.i = signed_value();
            break;
        case NodeKind::Float:
            f.f = float_value();
            break;
        case NodeKind::String:
            f.s = string();
            break;
        default:
            break;
    }
    return f;
}

}  // namespace quillpost::contracts::json::detail

namespace quillpost::contracts::json {

std::expected<JsonValue, JsonError> parse_json_value(std::string_view text) {
    return detail::parse_value(text, detail::kMaxDepth);
}

std::expected<JsonValue, JsonError> parse_json_value(std::string_view text, JsonLimits limits) {
    return detail::parse_value(text, std::min(limits.max_depth, detail::kMaxDepth), limits.max_values);
}

}  // namespace quillpost::contracts::json
