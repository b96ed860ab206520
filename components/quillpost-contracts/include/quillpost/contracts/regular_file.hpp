#pragma once
// Opening a file by its name in the program's own folders (data, configuration, cache, runtime) or in any folder
// where something else may stand at that name: only a regular file is ever opened. A FIFO, a socket, a directory,
// a device or a link planted there is refused at once with `RegularFileError::NotARegularFile`, so that nothing
// planted can hold the program in an open (a FIFO with no other end), take its writes elsewhere (a link) or feed it
// what never ends (a device). Every caller that opens such a name goes through here.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "quillpost/contracts/file_descriptor.hpp"

namespace quillpost::contracts {

enum class RegularFileError { NotARegularFile = 1 };

[[nodiscard]] const std::error_category& regular_file_category() noexcept;
[[nodiscard]] std::error_code make_error_code(RegularFileError error) noexcept;

// Opens `path` with the open(2) `flags` (O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, ...; a new file gets `mode`)
// when it names a regular file or, with O_CREAT, nothing yet. The descriptor is close-on-exec and blocking as
// usual once it is known to be a regular file. Anything else at the name answers NotARegularFile; other failures
// answer open's own error. With O_TRUNC, what stands at the name is only truncated when it is a regular file.
[[nodiscard]] std::expected<FileDescriptor, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                               int flags, mode_t mode = 0600);

// The whole content of the regular file at `path`; a file longer than `limit` bytes answers
// `std::errc::file_too_large` (at most `limit` + 1 bytes are read).
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                            std::uint64_t limit);

// Writes all of `bytes` to `fd`, going on after interrupted and partial writes.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes) noexcept;

// Replaces the file at `path` by one holding `bytes` (mode 0600, the user's alone): written whole to the name with
// ".tmp" added, then renamed onto `path`, so that a reader never sees half of it. A temporary left by an earlier
// run is overwritten; one that is not a regular file refuses the write.
[[nodiscard]] std::error_code replace_regular_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillpost::contracts

template <>
struct std::is_error_code_enum<quillpost::contracts::RegularFileError> : std::true_type {};
