#pragma once
// The stable key of an error the page shows: its code and the identifier of the back end's fixed text it carries
// ("NotFound.contracts.ItemNotFound"), with the values a text with "{}" places was filled with. The page translates
// by the key; wording changes in English never break a translation's lookup. Light header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"

namespace quillpost::ipc {

struct ErrorKey {
    std::string key;
    std::vector<std::string> args;

    friend bool operator==(const ErrorKey&, const ErrorKey&) = default;
};

// The key of an error whose message is one of the catalogued texts, whole or as a template filled in; none for a
// message the back end did not write from its texts (a server's own words, say).
[[nodiscard]] std::optional<ErrorKey> error_key(const contracts::CoreError& error);

// For a rejected answer's JSON: {"key":…,"args":[…]} when it is an error record with a key, else "null".
[[nodiscard]] std::string error_key_json(std::string_view error_json);

}  // namespace quillpost::ipc
