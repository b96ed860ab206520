/*
 * Gives a test a uniquely named folder on disk and small helpers to write, read and check the
 * permission bits of files in it.
 */
#pragma once
// A private folder per test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quillpost::agents::testing {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-agents-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
        // and not a literal.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal without throwing, which inside
        // a destructor would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the first owner still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& path) {
    // symlink_status does not follow links, so a link reports its own mode. The mask drops the
    // set-ID and sticky bits.
    return static_cast<unsigned>(std::filesystem::symlink_status(path).permissions()) & 0777U;
}

}  // namespace quillpost::agents::testing
