#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

struct CredentialsNone {
    static constexpr std::string_view json_name = "None";
};

struct CredentialsPassword {
    static constexpr std::string_view json_name = "Password";
    std::string username;
    std::string password;
};
QUILLPOST_RECORD(CredentialsPassword, (username, password))

struct CredentialsBearer {
    static constexpr std::string_view json_name = "Bearer";
    std::string access_token;
};
QUILLPOST_RECORD(CredentialsBearer, (access_token))

// The secret that the page hands over when an account is added, set up or updated. Only ever read: it goes to the
// provider and the credential vault and must never be written to JSON, a log line or the store (the JSON writer
// refuses to compile for it).
struct Credentials : std::variant<CredentialsNone, CredentialsPassword, CredentialsBearer> {
    using variant::variant;
};
QUILLPOST_NAMED(Credentials)
QUILLPOST_MODULE(Credentials, "quillpost_contracts::support")
QUILLPOST_DOC(Credentials, " No debug or serialised form, so credentials cannot be logged nor stored by accident.")

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {
template <>
inline constexpr bool holds_secret<CredentialsPassword> = true;
template <>
inline constexpr bool holds_secret<CredentialsBearer> = true;
template <>
inline constexpr bool holds_secret<Credentials> = true;
}  // namespace quillpost::contracts::json

namespace quillpost::contracts {

// The reader of the bridge argument. Unlike other records, the data of `Password` and `Bearer` must be an object:
// the array form is refused with the wrong-type error. Use this rather than the generic value reader.
[[nodiscard]] std::expected<Credentials, json::JsonError> read_credentials(const JsonValue& value);

}  // namespace quillpost::contracts
