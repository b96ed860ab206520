/*
 * Decides what a launch of the program becomes: an agent session on standard input and output, a
 * short printed answer, or the desktop window. The order of these checks matters, since the first
 * two must be settled before the window's start-up begins. Only for the window are the folders
 * worked out from the environment and the arguments gathered into options, which are then handed
 * over together with the unchanged argument list.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent_stdio.hpp"
#include "gtk/shell.hpp"
#include "quillpost/contracts/version.hpp"
#include "quillpost/core/process_memory.hpp"
#include "start_trace.hpp"

namespace {

constexpr std::string_view kAutomationFlag = "--automation";

constexpr std::string_view kUsage =
    "Usage: quillpost [quillpost://message/<id> | quillpost://event/<id>]\n"
    "       quillpost --agent-stdio --discovery <path>\n"
    "\n"
    "Mail, calendars, contacts and tasks.\n"
    "\n"
    "  --agent-stdio   serve an AI agent over standard input and output (no window)\n"
    "  --version       print the version and exit\n"
    "  --help          print this help and exit\n";

std::filesystem::path home_folder() {
    // Without HOME the paths built on this are relative to the working directory.
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : ".";
}

// QUILLPOST_DATA_DIR, else $XDG_DATA_HOME/quillpost, else ~/.local/share/quillpost.
std::filesystem::path application_data_folder() {
    // An empty variable counts as unset, here and below. With XDG_DATA_HOME=/srv/d and no
    // QUILLPOST_DATA_DIR the result is /srv/d/quillpost.
    if (const char* dir = std::getenv("QUILLPOST_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "quillpost";
    }
    return home_folder() / ".local" / "share" / "quillpost";
}

// QUILLPOST_DATA_DIR (a test keeps everything in one folder), else $XDG_CONFIG_HOME/quillpost, else
// ~/.config/quillpost.
std::filesystem::path application_config_folder() {
    // The override is returned as it is, without a "quillpost" folder added, so data and
    // configuration then share it.
    if (const char* dir = std::getenv("QUILLPOST_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "quillpost";
    }
    return home_folder() / ".config" / "quillpost";
}

// Beside the program; a test's program (under automation) may name another folder in QUILLPOST_AI_RUNTIME_DIR, so
// that it starts the fake inference server.
std::filesystem::path ai_runtime_folder(bool automation) {
    if (const char* dir = std::getenv("QUILLPOST_AI_RUNTIME_DIR"); automation && dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::error_code ec;
    // The link names the running executable whatever path or symbolic link started it:
    // /opt/q/quillpost gives /opt/q/ai-runtime. If it cannot be read, the working directory takes
    // the place of the program's folder.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::current_path(ec) : program.parent_path()) / "ai-runtime";
}

}  // namespace

int main(int argc, char** argv) {
    quillpost::desktop::trace_start("main");
    quillpost::core::keep_freed_memory_for_reuse();
    // The agent bridge builds no window: decided before anything of the desktop starts.
    if (quillpost::desktop::is_agent_stdio_mode(argc, argv)) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        // The token is read from the environment, not from the arguments; the pointer is null when
        // the variable is unset.
        return quillpost::desktop::run_agent_stdio_mode(
            args, std::getenv(std::string(quillpost::desktop::kAgentTokenVariable).c_str()), std::cin, std::cout,
            std::cerr, quillpost::desktop::loopback_agent_endpoint);
    }
    // Answered before anything of GTK starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--version") {
            std::cout << "Quillpost " << quillpost::contracts::version() << "\n";
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    quillpost::desktop::ShellOptions options;
    options.data_dir = application_data_folder();
    options.config_dir = application_config_folder();
    // Arguments that are neither the flag nor a link are passed over here. Only the scheme of a
    // link is tested, not what follows it.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == kAutomationFlag)
            options.automation = true;
        else if (arg.starts_with("quillpost:"))
            options.start_links.emplace_back(arg);
    }
    // Comes after the loop because --automation may stand behind other arguments.
    options.ai_runtime_dir = ai_runtime_folder(options.automation);
    return quillpost::desktop::desktop_main(argc, argv, std::move(options));
}
