#pragma once
// The two sources the readers walk: a tree parsed from JSON text (with token positions and members in text
// order, duplicates kept) and a JsonValue. Internal to the JSON encoding.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::json::detail {

// Missing stands for a member whose key was read when the text broke off.
enum class NodeKind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object, Missing };

// What a reader found, for the wrong-type and wrong-value texts.
struct Found {
    NodeKind kind = NodeKind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view s;
};

std::string describe(const Found& found);

JsonError wrong_type(const Found& found, std::string_view expected);
JsonError wrong_type(std::string_view found, std::string_view expected);
JsonError wrong_value(const Found& found, std::string_view expected);
JsonError wrong_value(std::string_view found, std::string_view expected);
JsonError wrong_length(std::size_t found, std::size_t expected);
JsonError missing_key(std::string_view key);
JsonError duplicate_key(std::string_view key);
JsonError unknown_key(std::string_view key, std::span<const std::string_view> fields);
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> variants);
JsonError no_fitting_variant(std::string_view type);
JsonError custom_error(std::string_view text);
JsonError trailing_characters();

struct TextMember;

struct TextNode {
    NodeKind kind = NodeKind::Null;
    // A container that a syntax error cut short; every container open at the error is marked.
    bool incomplete = false;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    // A Float written without fraction or exponent: an integer beyond the 64-bit range.
    bool whole = false;
    std::string text;
    std::vector<TextNode> items;
    std::vector<TextMember> members;
    // Ordinals of the node's first and last token in the text, turned into positions only when an error needs one.
    std::uint32_t first_token = 0;
    std::uint32_t last_token = 0;
};

struct TextMember {
    std::string key;
    std::uint32_t key_token = 0;
    TextNode value;
};

struct TextDocument {
    std::string_view source;
    std::optional<TextNode> root;
    // The syntax error, with its position; it may follow a complete root (text after the document).
    std::optional<JsonError> syntax;

    [[nodiscard]] JsonPosition position_of_token(std::uint32_t token) const;
};

TextDocument parse_text_document(std::string_view text);
// Stops at the first value past `max_values` or the first level past `max_depth`, with a Limits error.
TextDocument parse_limited_document(std::string_view text, std::size_t max_depth, std::size_t max_values);

// Members of equal keys: the later wins. Fails with the syntax error on a node cut short.
[[nodiscard]] std::expected<JsonValue, JsonError> to_json_value(const TextDocument& doc, const TextNode& node);

struct NoKey {};

class TextCursor {
  public:
    static constexpr bool from_text = true;
    using KeyHandle = std::uint32_t;

    TextCursor(const TextDocument& doc, const TextNode& node) noexcept : doc_(&doc), node_(&node) {}

    [[nodiscard]] NodeKind kind() const noexcept { return node_->kind; }
    [[nodiscard]] bool boolean() const noexcept { return node_->boolean; }
    [[nodiscard]] std::uint64_t unsigned_value() const noexcept { return node_->u; }
    [[nodiscard]] std::int64_t signed_value() const noexcept { return node_->i; }
    [[nodiscard]] double float_value() const noexcept { return node_->f; }
    [[nodiscard]] bool whole_number() const noexcept { return node_->whole; }
    [[nodiscard]] std::string_view string() const noexcept { return node_->text; }
    [[nodiscard]] Found found() const noexcept {
        return Found{node_->kind, node_->boolean, node_->u, node_->i, node_->f, node_->text};
    }
    [[nodiscard]] std::size_t size() const noexcept {
        return node_->kind == NodeKind::Array ? node_->items.size() : node_->members.size();
    }
    [[nodiscard]] bool incomplete() const noexcept { return node_->incomplete || node_->kind == NodeKind::Missing; }

    // f(index, element) -> std::optional<JsonError>; stops at the first error.
    template <class F>
    std::optional<JsonError> elements(F&& f) const {
        std::size_t index = 0;
        for (const TextNode& item : node_->items) {
            if (auto e = f(index++, TextCursor(*doc_, item))) return e;
        }
        return std::nullopt;
    }

    // f(key, key_handle, value) -> std::optional<JsonError>; members in text order, duplicates included.
    template <class F>
    std::optional<JsonError> members(F&& f) const {
        for (const TextMember& m : node_->members) {
            if (auto e = f(std::string_view(m.key), m.key_token, TextCursor(*doc_, m.value))) return e;
        }
        return std::nullopt;
    }

    // The syntax error where this node was cut short, if it was.
    [[nodiscard]] std::optional<JsonError> cut_short() const {
        if (incomplete()) return *doc_->syntax;
        return std::nullopt;
    }

    // Positions: a scalar's last character; a container's opening bracket.
    [[nodiscard]] JsonError located(JsonError e) const {
        e.position = doc_->position_of_token(node_->first_token);
        if (node_->kind != NodeKind::Array && node_->kind != NodeKind::Object) {
            e.position = doc_->position_of_token(node_->last_token);
        }
        return e;
    }
    [[nodiscard]] JsonError located_at_end(JsonError e) const {
        e.position = doc_->position_of_token(node_->last_token);
        return e;
    }
    [[nodiscard]] JsonError located_at_key(KeyHandle key, JsonError e) const {
        e.position = doc_->position_of_token(key);
        return e;
    }
    // The error for elements beyond a fixed length, found at the first surplus element.
    [[nodiscard]] JsonError surplus(const TextCursor& element, std::size_t /*expected*/) const {
        JsonError e = trailing_characters();
        e.position = doc_->position_of_token(element.node_->first_token);
        return e;
    }

    [[nodiscard]] std::expected<JsonValue, JsonError> value() const { return to_json_value(*doc_, *node_); }

  private:
    const TextDocument* doc_;
    const TextNode* node_;
};

class ValueCursor {
  public:
    static constexpr bool from_text = false;
    using KeyHandle = NoKey;

    explicit ValueCursor(const JsonValue& value) noexcept : value_(&value) {}

    [[nodiscard]] NodeKind kind() const noexcept;
    [[nodiscard]] bool boolean() const noexcept { return *value_->if_bool(); }
    [[nodiscard]] std::uint64_t unsigned_value() const noexcept {
        return std::get<std::uint64_t>(value_->if_number()->storage());
    }
    [[nodiscard]] std::int64_t signed_value() const noexcept {
        return std::get<std::int64_t>(value_->if_number()->storage());
    }
    [[nodiscard]] double float_value() const noexcept { return std::get<double>(value_->if_number()->storage()); }
    // A parsed value keeps no trace of how its number was written.
    [[nodiscard]] bool whole_number() const noexcept { return false; }
    [[nodiscard]] std::string_view string() const noexcept { return *value_->if_string(); }
    [[nodiscard]] Found found() const noexcept;
    [[nodiscard]] std::size_t size() const noexcept {
        if (const auto* a = value_->if_array()) return a->size();
        if (const auto* o = value_->if_object()) return o->size();
        return 0;
    }
    [[nodiscard]] bool incomplete() const noexcept { return false; }

    template <class F>
    std::optional<JsonError> elements(F&& f) const {
        std::size_t index = 0;
        for (const JsonValue& item : *value_->if_array()) {
            if (auto e = f(index++, ValueCursor(item))) return e;
        }
        return std::nullopt;
    }

    // Members in ascending byte order of their keys.
    template <class F>
    std::optional<JsonError> members(F&& f) const {
        for (const auto& [key, item] : *value_->if_object()) {
            if (auto e = f(std::string_view(key), NoKey{}, ValueCursor(item))) return e;
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<JsonError> cut_short() const noexcept { return std::nullopt; }
    [[nodiscard]] JsonError located(JsonError e) const noexcept { return e; }
    [[nodiscard]] JsonError located_at_end(JsonError e) const noexcept { return e; }
    [[nodiscard]] JsonError located_at_key(NoKey, JsonError e) const noexcept { return e; }
    [[nodiscard]] JsonError surplus(const ValueCursor& /*element*/, std::size_t expected) const {
        return wrong_length(size(), expected);
    }

    [[nodiscard]] std::expected<JsonValue, JsonError> value() const { return *value_; }

  private:
    const JsonValue* value_;
};

}  // namespace quillpost::contracts::json::detail
