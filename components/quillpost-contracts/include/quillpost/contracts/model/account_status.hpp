/*
 * Models an account's connection state as a variant with two spellings: the JSON names held by the
 * alternatives, and the lower-case words of the accounts table. account_status_columns turns a
 * state into its column pair and account_status_from_columns reads the pair back, so the words in
 * both must stay the same.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// As the first alternative, this is what a default-constructed AccountStatus holds; Account names
// AccountOffline in its initialiser instead.
struct AccountConnected {
    static constexpr std::string_view json_name = "Connected";
    friend bool operator==(const AccountConnected&, const AccountConnected&) = default;
};

struct AccountOffline {
    static constexpr std::string_view json_name = "Offline";
    friend bool operator==(const AccountOffline&, const AccountOffline&) = default;
};

struct AccountAuthRequired {
    static constexpr std::string_view json_name = "AuthRequired";
    friend bool operator==(const AccountAuthRequired&, const AccountAuthRequired&) = default;
};

struct AccountError {
    static constexpr std::string_view json_name = "Error";
    // The member name `value` makes the JSON encoding carry this text as the variant's data.
    std::string value;  // why the last attempt failed
    friend bool operator==(const AccountError&, const AccountError&) = default;
};

// An account's connection state.
struct AccountStatus : std::variant<AccountConnected, AccountOffline, AccountAuthRequired, AccountError> {
    using variant::variant;
};
QUILLPOST_NAMED(AccountStatus)
QUILLPOST_MODULE(AccountStatus, "quillpost_contracts::model")

// The state as the accounts table keeps it: `status` holds the word, `status_detail` the text of an error.
struct AccountStatusColumns {
    // Views a string literal when filled by account_status_columns, so it outlives the status; the
    // detail is an owned copy.
    std::string_view status;
    std::optional<std::string> detail;
    friend bool operator==(const AccountStatusColumns&, const AccountStatusColumns&) = default;
};

[[nodiscard]] inline AccountStatusColumns account_status_columns(const AccountStatus& status) {
    // One overload for each alternative and no catch-all: a new alternative does not compile until
    // it has a word here.
    struct Visitor {
        AccountStatusColumns operator()(const AccountConnected&) const { return {"connected", std::nullopt}; }
        AccountStatusColumns operator()(const AccountOffline&) const { return {"offline", std::nullopt}; }
        AccountStatusColumns operator()(const AccountAuthRequired&) const { return {"auth_required", std::nullopt}; }
        AccountStatusColumns operator()(const AccountError& e) const { return {"error", e.value}; }
    };
    return std::visit(Visitor{}, static_cast<const AccountStatus::variant&>(status));
}

// None for a word that the column's spellings do not include. An error without a stored detail has an empty text.
[[nodiscard]] inline std::optional<AccountStatus> account_status_from_columns(std::string_view status,
                                                                              std::optional<std::string_view> detail) {
    // Matching is exact, so the JSON name "Connected" yields none. A detail beside this word is
    // ignored.
    if (status == "connected") return AccountStatus{AccountConnected{}};
    if (status == "offline") return AccountStatus{AccountOffline{}};
    if (status == "auth_required") return AccountStatus{AccountAuthRequired{}};
    // ("error", none) becomes AccountError{""}, which is written back with an empty detail, not an
    // absent one.
    if (status == "error") return AccountStatus{AccountError{std::string(detail.value_or(std::string_view{}))}};
    return std::nullopt;
}

}  // namespace quillpost::contracts
