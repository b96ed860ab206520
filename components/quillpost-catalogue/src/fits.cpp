/*
 * Walks a JSON value and its description side by side and reports the first place where they
 * disagree. Checker::check dispatches on the kind of the definition to a check_kind overload,
 * which tests the value's own form and calls check again for elements, members or referenced
 * types. Two stacks are shared by the recursion: path_ records where in the value the walk stands,
 * for the error text, and bindings_ holds the generic arguments in force. Both must be back at
 * their former depth when a check returns, since an untagged enumeration goes on to its next
 * variant after a failed one.
 */
#include "quillpost/catalogue/fits.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace quillpost::catalogue {

namespace {

using contracts::JsonNumber;
using contracts::JsonValue;

using Result = std::expected<void, Misfit>;

// One step from the value's root: a member's key, or an element's index.
struct Segment {
    // A view into a field name of the description or a member key of the value; both outlive the
    // walk, so nothing is copied on the way down.
    std::string_view key;
    std::size_t index = 0;
    bool is_index = false;
};

class Checker {
  public:
    explicit Checker(const TypeCatalogue& catalogue) : catalogue_(catalogue) {}

    [[nodiscard]] Result check(const JsonValue& json, const TypeDefinition& d) {
        return std::visit([&](const auto& kind) { return check_kind(json, kind); }, d.kind);
    }

  private:
    // The path is only spelled out when a value does not fit.
    class Step {
      public:
        // Pushes on construction and pops on destruction, so path_ is restored on early returns as
        // well. A copy would pop a second time for one push, hence the deleted copy operations.
        Step(Checker& checker, Segment segment) : checker_(checker) { checker_.path_.push_back(segment); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;
        ~Step() { checker_.path_.pop_back(); }

      private:
        Checker& checker_;
    };

    // Has to be called while the Steps leading to the fault are still alive, because it reads
    // path_. The key "attendees" followed by index 2 gives "$.attendees[2]"; an empty path_ gives
    // "$", the root. The text is copied into the Misfit, which therefore does not depend on the
    // value.
    [[nodiscard]] Result fail(std::string reason) const {
        std::string path = "$";
        for (const Segment& s : path_) {
            if (s.is_index) {
                path += "[" + std::to_string(s.index) + "]";
            } else {
                path += ".";
                path += s.key;
            }
        }
        return std::unexpected(Misfit{std::move(path), std::move(reason)});
    }

    [[nodiscard]] Result check_member(const JsonValue& json, std::string_view key, const TypeDefinition& d) {
        Step step(*this, Segment{key, 0, false});
        return check(json, d);
    }

    [[nodiscard]] Result check_element(const JsonValue& json, std::size_t index, const TypeDefinition& d) {
        Step step(*this, Segment{{}, index, true});
        return check(json, d);
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const PrimitiveDefinition& p) {
        switch (p.primitive) {
            case Primitive::Bool:
                if (!json.if_bool()) return fail("expected a boolean");
                return {};
            case Primitive::String:
                if (!json.if_string()) return fail("expected a text");
                return {};
            case Primitive::Char:
                if (!json.if_string() || json.if_string()->empty()) return fail("expected one character");
                return {};
            default:
                break;
        }
        const JsonNumber* n = json.if_number();
        if (!n) return fail("expected a number");
        // The floating kinds take whole numbers too, so 3 fits an F64.
        if (p.primitive == Primitive::F16 || p.primitive == Primitive::F32 || p.primitive == Primitive::F64 ||
            p.primitive == Primitive::F128) {
            return {};
        }
        // Must precede check_integer, which reads the storage as std::int64_t or std::uint64_t;
        // std::get throws on another alternative.
        if (n->is_float()) return fail("expected an integer");
        return check_integer(*n, p.primitive);
    }

    [[nodiscard]] Result check_integer(const JsonNumber& n, Primitive p) const {
        // A negative value is held signed, any other unsigned.
        const bool negative = std::holds_alternative<std::int64_t>(n.storage());
        // Compares in the signedness the value is held in. A mixed comparison would turn -1 into
        // 18446744073709551615. For I8, -129 fails against the minimum -128 and 200 against the
        // maximum 127.
        auto within = [&](std::int64_t min, std::uint64_t max) {
            if (negative) return std::get<std::int64_t>(n.storage()) >= min;
            return std::get<std::uint64_t>(n.storage()) <= max;
        };
        bool ok = true;
        switch (p) {
            case Primitive::I8:
                ok = within(INT8_MIN, INT8_MAX);
                break;
            case Primitive::I16:
                ok = within(INT16_MIN, INT16_MAX);
                break;
            case Primitive::I32:
                ok = within(INT32_MIN, INT32_MAX);
                break;
            case Primitive::I64:
            case Primitive::ISize:
                ok = within(INT64_MIN, INT64_MAX);
                break;
            case Primitive::U8:
                ok = !negative && within(0, UINT8_MAX);
                break;
            case Primitive::U16:
                ok = !negative && within(0, UINT16_MAX);
                break;
            case Primitive::U32:
                ok = !negative && within(0, UINT32_MAX);
                break;
            // A value held unsigned has at most 64 bits, so being non-negative is enough here.
            case Primitive::U64:
            case Primitive::USize:
            case Primitive::U128:
                ok = !negative;
                break;
            // I128 arrives here and accepts both storage forms, as either fits in 128 bits.
            default:
                break;
        }
        if (!ok) return fail("integer out of range");
        return {};
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const ListDefinition& l) {
        const JsonValue::Array* items = json.if_array();
        if (!items) return fail("expected an array");
        if (l.length && items->size() != *l.length) {
            return fail("expected exactly " + std::to_string(*l.length) + " elements, found " +
                        std::to_string(items->size()));
        }
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (auto r = check_element((*items)[i], i, *l.element); !r) return r;
            // Searches only the elements before i, so the later of two equal ones is reported: [3,
            // 5, 3] fails at index 2. The cost grows with the square of the length.
            if (l.unique && std::find(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(i), (*items)[i]) !=
                                items->begin() + static_cast<std::ptrdiff_t>(i)) {
                // The step taken by check_element is gone by now, so the index is pushed again for
                // the error path.
                Step step(*this, Segment{{}, i, true});
                return fail("duplicate in a set");
            }
        }
        return {};
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const MapDefinition& m) {
        const JsonValue::Object* members = json.if_object();
        if (!members) return fail("expected an object");
        const bool text_keys = is_text(*m.key);
        for (const auto& [key, value] : *members) {
            // A key with a narrower definition, such as an enumeration, is wrapped as a JSON text
            // and checked like a value. Its failure is reported under the same path as one in the
            // member's value.
            if (!text_keys) {
                if (auto r = check_member(JsonValue(key), key, *m.key); !r) return r;
            }
            if (auto r = check_member(value, key, *m.value); !r) return r;
        }
        return {};
    }

    // Every key of a JSON object is a text already.
    static bool is_text(const TypeDefinition& d) {
        if (const auto* p = d.as<PrimitiveDefinition>()) return p->primitive == Primitive::String;
        // Looks through inline references alone. A named reference answers false, and its keys
        // then go through the ordinary check.
        if (const auto* r = d.as<TypeReference>(); r && r->expanded) return is_text(**r->expanded);
        return false;
    }

    // Shared by structs and by the content of enumeration variants, which have the same three
    // forms.
    [[nodiscard]] Result check_fields(const JsonValue& json, FieldKind kind,
                                      const std::vector<FieldDescription>& fields) {
        switch (kind) {
            case FieldKind::Unit:
                if (!json.is_null()) return fail("expected null");
                return {};
            case FieldKind::Unnamed: {
                // A single field by position stands for the value itself: no array is expected and
                // no index is added to the path.
                if (fields.size() == 1) return check(json, *fields.front().definition);
                const JsonValue::Array* items = json.if_array();
                if (!items || items->size() != fields.size()) {
                    return fail("expected an array of " + std::to_string(fields.size()) + " elements");
                }
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (auto r = check_element((*items)[i], i, *fields[i].definition); !r) return r;
                }
                return {};
            }
            case FieldKind::Named:
                break;
        }
        const JsonValue::Object* members = json.if_object();
        if (!members) return fail("expected an object");
        std::size_t found = 0;
        for (const FieldDescription& field : fields) {
            const JsonValue* value = json.find(field.name);
            if (!value) {
                // Either mark lets the key be missing. A nullable field with neither must be
                // present, if only as null.
                if (field.optional || field.attributes.contains(attribute::kDefaultWhenAbsent)) continue;
                Step step(*this, Segment{field.name, 0, false});
                return fail("missing");
            }
            ++found;
            if (auto r = check_member(*value, field.name, *field.definition); !r) return r;
        }
        // The scan for a stray key runs only when the counts differ. With fields a and b, b
        // optional, the object {a, c} gives found = 1 against 2 members, and the scan names c.
        if (found != members->size()) {
            for (const auto& [key, value] : *members) {
                if (std::ranges::none_of(fields, [&](const FieldDescription& f) { return f.name == key; })) {
                    Step step(*this, Segment{key, 0, false});
                    return fail("no such field");
                }
            }
        }
        return {};
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const StructDefinition& s) {
        return check_fields(json, s.kind, s.fields);
    }

    // Whether `written` is the variant name after the enumeration's rename rule ("lowercase", "snake_case").
    static bool written_as(std::string_view name, const std::string* rule, std::string_view written) {
        // Without a rule the names must be equal. A rule other than "snake_case" is treated as
        // lowercase. The walk matches is_snake_case_of and is_lower_case_of in describe.hpp, and
        // the two sides have to change together.
        if (!rule) return name == written;
        const bool snake = *rule == "snake_case";
        std::size_t w = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper && i > 0 && snake) {
                // The bounds test comes first, so written[w++] is neither read nor advanced past
                // the end.
                if (w >= written.size() || written[w++] != '_') return false;
            }
            if (w >= written.size() || written[w++] != (upper ? static_cast<char>(c - 'A' + 'a') : c)) return false;
        }
        return w == written.size();
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const EnumDefinition& e) {
        // Variants are tried in order and the first that fits ends the search. The reasons of the
        // failed attempts are discarded, so the error points at the enumeration as a whole.
        if (e.attributes.contains(attribute::kUntagged)) {
            for (const VariantDescription& v : e.variants) {
                if (!v.skip && check_fields(json, v.kind, v.fields)) return {};
            }
            return fail("fits no variant");
        }
        const auto rename = e.attributes.find(attribute::kRenameForWriting);
        // The pointer is also null when the attribute holds a boolean; names are then compared as
        // declared.
        const std::string* rule = rename == e.attributes.end() ? nullptr : std::get_if<std::string>(&rename->second);
        auto find = [&](std::string_view written) -> const VariantDescription* {
            for (const VariantDescription& v : e.variants) {
                if (!v.skip && written_as(v.name, rule, written)) return &v;
            }
            return nullptr;
        };
        // A unit variant is written as its bare name and one with data as an object of one member,
        // for example "none" and {"custom": 3}. Using one form for the other kind is an error, not
        // a match.
        if (const std::string* name = json.if_string()) {
            const VariantDescription* v = find(*name);
            if (!v) return fail("unknown variant \"" + *name + "\"");
            if (v->kind != FieldKind::Unit) return fail("variant \"" + *name + "\" carries data");
            return {};
        }
        const JsonValue::Object* members = json.if_object();
        // The size test also guards the dereference of begin() below, which an empty object would
        // not allow.
        if (!members || members->size() != 1) return fail("expected a variant name or an object of one member");
        const auto& [name, value] = *members->begin();
        const VariantDescription* v = find(name);
        if (!v) return fail("unknown variant \"" + name + "\"");
        if (v->kind == FieldKind::Unit) return fail("variant \"" + name + "\" carries no data");
        Step step(*this, Segment{name, 0, false});
        return check_fields(value, v->kind, v->fields);
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const TupleDefinition& t) {
        if (t.elements.empty()) {
            if (!json.is_null()) return fail("expected null");
            return {};
        }
        // Unlike a struct with one field by position, a tuple of one element still needs its
        // array.
        const JsonValue::Array* items = json.if_array();
        if (!items || items->size() != t.elements.size()) {
            return fail("expected an array of " + std::to_string(t.elements.size()) + " elements");
        }
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (auto r = check_element((*items)[i], i, *t.elements[i]); !r) return r;
        }
        return {};
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const NullableDefinition& n) {
        if (json.is_null()) return {};
        return check(json, *n.inner);
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const GenericParameterDefinition& g) {
        // Searches from the innermost binding outwards, so an inner "T" hides an outer one.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            for (const GenericArgument& a : **it) {
                if (a.name != g.name) continue;
                // The argument was written where only the bindings outside this one were in force.
                std::vector<const std::vector<GenericArgument>*> inner = std::move(bindings_);
                // Move construction hands the buffer to inner, so the iterator still points at the
                // found binding, and this range stops just before it. With bindings {T: text} and
                // then {T: generic T}, the inner T is checked with only the outer binding in force
                // and resolves to text. Were the inner one kept, it would find itself again
                // without end.
                bindings_.assign(inner.begin(), std::prev(it.base()));
                Result r = check(json, *a.definition);
                // Puts the full stack back, so that the pop_back in the TypeReference overload
                // removes the entry it pushed.
                bindings_ = std::move(inner);
                return r;
            }
        }
        return fail("generic parameter " + g.name + " is not bound");
    }

    [[nodiscard]] Result check_kind(const JsonValue& json, const TypeReference& ref) {
        if (ref.expanded) return check(json, **ref.expanded);
        const NamedTypeRecord* record = catalogue_.find(ref.identity);
        // A record whose definition is unset, as during its registration, is reported like an
        // unknown identity.
        if (!record || !record->definition) return fail(ref.identity + " is not in the catalogue");
        // Pushed even when there are no arguments, which keeps push and pop paired. The pointer
        // refers into the description or the catalogue, so neither may change during the walk.
        bindings_.push_back(&ref.arguments);
        Result r = check(json, *record->definition);
        bindings_.pop_back();
        return r;
    }

    const TypeCatalogue& catalogue_;
    // The generic arguments in force, innermost last.
    std::vector<const std::vector<GenericArgument>*> bindings_;
    std::vector<Segment> path_;
};

}  // namespace

// A new Checker per call starts with both stacks empty, so no state passes from one check to the
// next.
std::expected<void, Misfit> fits(const contracts::JsonValue& json, const TypeDefinition& description,
                                 const TypeCatalogue& catalogue) {
    Checker checker(catalogue);
    return checker.check(json, description);
}

}  // namespace quillpost::catalogue
