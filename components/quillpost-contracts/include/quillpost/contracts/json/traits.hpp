#pragma once
// How a shared record, enumeration or enumeration-with-data declares itself to the one JSON encoding.
//
// This header is light on purpose: every record header includes it. The generic writer and the two generic
// readers live in quillpost/contracts/json/encoding.hpp and are included only where records are encoded.
//
// Records
//   struct Folder { ... };
//   QUILLPOST_RECORD(Folder, (id, account_id, name, ...))   // every field, in declaration order
//   Rules that differ from the default encoding are given by specialising RecordTraits<Folder> (below).
//   A field's key is its member's name unless RecordTraits<Folder>::json_keys gives another (a key that is a C++
//   keyword, say).
//
// Unit enumerations
//   enum class JobState { Queued, Running, ... };
//   QUILLPOST_ENUM(JobState, Queued, Running, ...)
//   The JSON names are the enumerator names unless EnumTraits<JobState>::json_names says otherwise; store
//   spellings, where a Part gives them, are EnumTraits<E>::store_names. Both arrays follow declaration order.
//
// Enumerations with data
//   struct SyncWindowAll  { static constexpr std::string_view json_name = "All"; };            // unit variant
//   struct SyncWindowDays { static constexpr std::string_view json_name = "Days"; std::uint32_t value; }; // newtype
//   struct SyncWindow : std::variant<SyncWindowAll, SyncWindowDays> { using variant::variant; };
//   QUILLPOST_NAMED(SyncWindow)
//   An alternative with a member named `value` and no field list carries that value as its data; an alternative
//   declared with QUILLPOST_RECORD carries itself, written as an object; any other alternative is a unit variant.
//
// The type catalogue
//   QUILLPOST_MODULE(Folder, "quillpost_contracts::model")   // beside the type, in the type's namespace
//   QUILLPOST_DOC(Folder, " Doc text, with its leading blank.")
//   RecordTraits<Folder>::field_docs gives the doc texts of single fields the same way, by key.
//   The catalogue (components/quillpost-catalogue) describes a type from the same field list and traits that drive
//   its encoding; QUILLPOST_MODULE gives what they cannot: the module path under which the page's bindings name it.
//
// Secrets
//   template <> inline constexpr bool holds_secret<Credentials> = true;
//   A type that holds a secret can be read but never written: the writer does not compile for it, nor for any
//   record, list or enumeration that holds it.

#include <array>
#include <cstddef>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

namespace quillpost::contracts::json {

// The key under which a record's member is written and read, where it is not the member's own name.
struct JsonKey {
    std::string_view member;
    std::string_view key;
};

// The doc text of one field for the page's bindings, with its leading blank.
struct FieldDoc {
    std::string_view key;
    std::string_view doc;
};

// Specialise for a record whose rules differ from the default; any member left out keeps its default.
template <class T>
struct RecordTraits {
    // Fail with the unknown-key error on a key that names no field, instead of skipping it.
    static constexpr bool refuses_unknown_keys = false;
    // Written through a sorted value: members in ascending byte order of their keys, not declaration order.
    static constexpr bool write_sorted = false;
    // Keys whose absence reads as the field's value in a value-initialised T (or in default_value(), below).
    // In the array form, elements may stop early when every field after the last one given is listed here.
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
    // Keys the writer leaves out while the field holds its value in a value-initialised T (false, absent, empty);
    // such keys must also be readable when missing (optional, or listed in defaulted_fields).
    static constexpr std::array<std::string_view, 0> omitted_when_default{};
    // Members whose key is not their name; every other rule here, and every error text, speaks of keys.
    static constexpr std::array<JsonKey, 0> json_keys{};
    // Keys of list fields that hold no duplicates (kept sorted): described to the page as sets.
    static constexpr std::array<std::string_view, 0> set_fields{};
    // Keys of fields whose description is given by hand for the page, not derived from the stored type (a free JSON
    // value, say): the description carries the mark "definition given explicitly".
    static constexpr std::array<std::string_view, 0> explicit_definitions{};
    // Doc texts of fields for the page's bindings, by key.
    static constexpr std::array<FieldDoc, 0> field_docs{};
    // Optionally: static T default_value(); the record that reading starts from, for defaults other than the
    // value-initialised ones.
};

// True for a type that carries a password, token or key; see "Secrets" above.
template <class T>
inline constexpr bool holds_secret = false;

template <class E>
struct EnumTraits {
    // Specialise with either or both of:
    //   static constexpr std::array<std::string_view, N> json_names{...};
    //   static constexpr std::array<std::string_view, N> store_names{...};
    // and, where the JSON names of single words fit both lower case and snake case, the rule they follow for the
    // page's bindings:
    //   static constexpr std::string_view case_rule = "snake_case";
};

// Where a type is declared, for the type catalogue; see QUILLPOST_MODULE.
struct DeclaredIn {
    std::string_view name;
    std::string_view module_path;
    std::string_view file;
    unsigned line = 0;
};

}  // namespace quillpost::contracts::json

// The type's name and module path for the page's bindings. Found by argument-dependent lookup.
#define QUILLPOST_MODULE(T, MODULE_PATH)                                                                           \
    [[maybe_unused]] constexpr ::quillpost::contracts::json::DeclaredIn quillpost_declared_in(const T*) noexcept { \
        return {#T, MODULE_PATH, __FILE__, __LINE__};                                                              \
    }

// The type's doc comment for the page's bindings, with its leading blank. Found by argument-dependent lookup.
#define QUILLPOST_DOC(T, TEXT)                                                          \
    [[maybe_unused]] constexpr std::string_view quillpost_type_doc(const T*) noexcept { \
        return TEXT;                                                                    \
    }

// The type's own name, used by the readers' error texts. Found by argument-dependent lookup.
#define QUILLPOST_NAMED(T)                                                               \
    [[maybe_unused]] constexpr std::string_view quillpost_type_name(const T*) noexcept { \
        return #T;                                                                       \
    }

#define QUILLPOST_RECORD(T, FIELDS)      \
    BOOST_DESCRIBE_STRUCT(T, (), FIELDS) \
    QUILLPOST_NAMED(T)

#define QUILLPOST_ENUM(E, ...)          \
    BOOST_DESCRIBE_ENUM(E, __VA_ARGS__) \
    QUILLPOST_NAMED(E)
