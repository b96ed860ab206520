#pragma once
// Any JSON value. Objects keep their members ordered by key, so they are written in ascending byte order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// An unsigned 64-bit integer, a negative signed 64-bit integer, or a 64-bit float. Integers are normalised: a
// non-negative signed value is held as unsigned, so equal integers compare equal.
class JsonNumber {
  public:
    using Storage = std::variant<std::uint64_t, std::int64_t, double>;

    constexpr JsonNumber() noexcept = default;
    template <class I>
    requires(std::is_integral_v<I> &&
             !std::is_same_v<I, bool>) constexpr JsonNumber(I value) noexcept {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<I>) {
            if (value < 0) {
                storage_ = static_cast<std::int64_t>(value);
                return;
            }
        }
        storage_ = static_cast<std::uint64_t>(value);
    }
    // A float that is not finite has no JSON form and is written as null.
    constexpr JsonNumber(double value) noexcept : storage_(value) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] constexpr const Storage& storage() const noexcept { return storage_; }
    [[nodiscard]] constexpr bool is_float() const noexcept { return std::holds_alternative<double>(storage_); }
    [[nodiscard]] double as_double() const noexcept;

    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;

  private:
    Storage storage_{std::uint64_t{0}};
};

class JsonValue {
  public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;
    using Storage = std::variant<std::nullptr_t, bool, JsonNumber, std::string, Array, Object>;

    JsonValue() noexcept = default;
    JsonValue(std::nullptr_t) noexcept {}                      // NOLINT(google-explicit-constructor)
    JsonValue(bool value) noexcept : storage_(value) {}        // NOLINT(google-explicit-constructor)
    JsonValue(JsonNumber value) noexcept : storage_(value) {}  // NOLINT(google-explicit-constructor)
    template <class N>
    requires((std::is_integral_v<N> || std::is_floating_point_v<N>)&&!std::is_same_v<N, bool>) JsonValue(N value)
    noexcept  // NOLINT(google-explicit-constructor)
        : storage_(std::is_floating_point_v<N> ? JsonNumber(static_cast<double>(value)) : JsonNumber(value)) {}
    JsonValue(std::string value) noexcept : storage_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    JsonValue(std::string_view value) : storage_(std::string(value)) {}    // NOLINT(google-explicit-constructor)
    JsonValue(const char* value) : storage_(std::string(value)) {}         // NOLINT(google-explicit-constructor)
    JsonValue(Array value) noexcept : storage_(std::move(value)) {}        // NOLINT(google-explicit-constructor)
    JsonValue(Object value) noexcept : storage_(std::move(value)) {}       // NOLINT(google-explicit-constructor)

    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }
    [[nodiscard]] Storage& storage() noexcept { return storage_; }

    [[nodiscard]] bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(storage_); }
    [[nodiscard]] const bool* if_bool() const noexcept { return std::get_if<bool>(&storage_); }
    [[nodiscard]] const JsonNumber* if_number() const noexcept { return std::get_if<JsonNumber>(&storage_); }
    [[nodiscard]] const std::string* if_string() const noexcept { return std::get_if<std::string>(&storage_); }
    [[nodiscard]] const Array* if_array() const noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] const Object* if_object() const noexcept { return std::get_if<Object>(&storage_); }
    [[nodiscard]] Array* if_array() noexcept { return std::get_if<Array>(&storage_); }
    [[nodiscard]] Object* if_object() noexcept { return std::get_if<Object>(&storage_); }

    // The member of an object, or nullptr when this is no object or has no such key.
    [[nodiscard]] const JsonValue* find(std::string_view key) const noexcept;

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

  private:
    Storage storage_{nullptr};
};
QUILLPOST_MODULE(JsonValue, "quillpost_contracts::model")
QUILLPOST_DOC(JsonValue,
              " Named, recursive JSON schema: it avoids the endless inline recursion that describing a generic JSON "
              "value would give.\n"
              " Existing store payloads keep the generic JSON value; their serialisation is unchanged.")

}  // namespace quillpost::contracts
