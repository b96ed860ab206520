#pragma once
// A text as one value of a record that the page translates: its words when it has no id (a server's own), else
// {"args": [...], "text": id}, the form a text's place takes in CoreError::args.

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace quillpost::contracts {

[[nodiscard]] JsonValue text_value(const UserText& text);

}  // namespace quillpost::contracts
