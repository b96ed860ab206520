#pragma once
// Handing a verified package over to the system. The program is one executable file (the bundle); installing
// writes the new bundle beside the old one and renames it over it, so a crash leaves either the old program or the
// new one, never half of either. Restarting replaces the process with the installed program.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::desktop::updater {

class Installer {
  public:
    virtual ~Installer() = default;
    // Called only with a package whose signature was verified. The error is for the standard error stream.
    [[nodiscard]] virtual std::expected<void, std::string> install(std::span<const std::byte> package,
                                                                   std::string_view version) = 0;
    // Starts the installed program in place of this process; returns only when that failed (or, in tests, when
    // the restart is only recorded).
    [[nodiscard]] virtual std::expected<void, std::string> restart() = 0;
};

class BundleInstaller final : public Installer {
  public:
    // `bundle`: the installed program's file; `arguments`: what the restarted program is given after its name.
    BundleInstaller(std::filesystem::path bundle, std::vector<std::string> arguments)
        : bundle_(std::move(bundle)), arguments_(std::move(arguments)) {}
    [[nodiscard]] std::expected<void, std::string> install(std::span<const std::byte> package,
                                                           std::string_view version) override;
    [[nodiscard]] std::expected<void, std::string> restart() override;

  private:
    std::filesystem::path bundle_;
    std::vector<std::string> arguments_;
};

// The running program's own file (/proc/self/exe).
[[nodiscard]] std::filesystem::path running_bundle();

}  // namespace quillpost::desktop::updater
