#pragma once
// Searching the server directory of an account (the global address list of its organisation). Brings in
// Boost.Asio.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// A query is 2 bytes at least once trimmed and 256 bytes at most as given; the server answers 50 entries at most.
inline constexpr std::size_t kMinDirectoryQueryBytes = 2;
inline constexpr std::size_t kMaxDirectoryQueryBytes = 256;
inline constexpr std::uint32_t kDirectorySearchLimit = 50;

// The query checked and trimmed of Unicode white space, or the "Protocol" error that asks for a usable query.
[[nodiscard]] std::expected<std::string, contracts::CoreError> check_directory_query(std::string_view query);

// The directory's entries in its own order. A bad query is refused before the account is looked at.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::DirectoryEntry>, contracts::CoreError>>
search_directory(const Core& core, contracts::LocalId account, std::string query);

}  // namespace quillpost::core
