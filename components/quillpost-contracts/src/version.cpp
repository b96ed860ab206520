/*
 * Returns the QUILLPOST_VERSION macro as a view, without allocating or throwing.
 */
#include "quillpost/contracts/version.hpp"

namespace quillpost::contracts {

std::string_view version() noexcept { return QUILLPOST_VERSION; }

}  // namespace quillpost::contracts
