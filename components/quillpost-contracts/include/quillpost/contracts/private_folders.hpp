#pragma once
// Folders the program makes for itself, open to their user alone from the moment they exist.

#include <filesystem>
#include <system_error>

namespace quillpost::contracts {

// Makes `folder` and each missing parent with mode 0700 (as filtered by the umask, which can only take more away);
// folders that exist already are left as they are. Answers the error of the level that could not be made, or none.
[[nodiscard]] std::error_code make_private_folders(const std::filesystem::path& folder);

}  // namespace quillpost::contracts
