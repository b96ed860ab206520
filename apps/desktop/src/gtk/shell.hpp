#pragma once
// The desktop application on GTK and WebKitGTK: windows showing the embedded page, the page scheme, the bridge
// transport, navigation guards, the regional script, the main window's size and the Core behind the commands.

#include <filesystem>
#include <string>
#include <vector>

namespace quillpost::desktop {

struct ShellOptions {
    // Started for a test: the web context accepts an automation session that drives the main window.
    bool automation = false;
    std::filesystem::path data_dir;    // the profile folder lives under it
    std::filesystem::path config_dir;  // "window-size.json"
    std::vector<std::string> start_links;
    // Holds the GPU and CPU builds of the local inference server.
    std::filesystem::path ai_runtime_dir;
};

// Runs the application on the calling (main) thread until it quits; the process's exit code.
[[nodiscard]] int desktop_main(int argc, char** argv, ShellOptions options);

}  // namespace quillpost::desktop
