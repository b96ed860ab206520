#pragma once
// What a grant covers (`grant_covers_account`, `grant_covers_folder` in grants.hpp). Items a tool
// addresses are loaded through `load_agent_folder` and `load_agent_message` (sending.hpp) and a search's folders
// through `check_search_scope_size` (search_preparation.hpp), which answer the one Forbidden error, naming nothing.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "access/search_preparation.hpp"
#include "access/sending.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

}  // namespace quillpost::agents
