#pragma once
#include <string_view>

namespace quillpost::contracts {

// The program's version as shown to the user and written into outgoing headers.
std::string_view version() noexcept;

}  // namespace quillpost::contracts
