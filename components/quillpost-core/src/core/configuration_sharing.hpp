#pragma once
// The Core's one write to the shared configuration at start-up.

#include <expected>

#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core {

// Configuration sharing is not offered by this program: a sharing recorded as enabled is switched off (state
// "off", generation advanced, detail cleared, directory kept). Answers whether it was on; nothing is written when
// it was off.
[[nodiscard]] std::expected<bool, store::StoreError> switch_off_configuration_sharing(store::Store& store);

}  // namespace quillpost::core
