#pragma once
// A store failure as the page receives it. The technical detail of SQL, I/O, pool and JSON failures stays behind;
// the store's own sentences (Conflict, Invalid) pass through unchanged.

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::sync {

[[nodiscard]] contracts::CoreError storage_error_to_core(const store::StoreError& error);

}  // namespace quillpost::sync
