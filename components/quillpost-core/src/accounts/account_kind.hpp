#pragma once
// The kind of a listed account, read before anything that depends on the kind: Local Folders has no settings of a
// server to read and never a connected provider, so a refusal meant for its kind is answered from this alone.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// NotFound "Item not found" for an account that is absent or being removed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AccountKind, contracts::CoreError>>
listed_account_kind(const Core& core, contracts::LocalId account);

}  // namespace quillpost::core
