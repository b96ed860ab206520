#pragma once
// Which account kinds take a change of their messages' flags: one rule for the change itself (`set_message_flags`)
// and for the rights the folder tree reports, so that the window offers no flag control that would be refused.

#include "quillpost/contracts/model/account_kind.hpp"

namespace quillpost::core {

// False for the kinds whose messages keep no flags here at all (POP3, CalDAV).
[[nodiscard]] bool account_kind_keeps_flags(contracts::AccountKind kind);

}  // namespace quillpost::core
