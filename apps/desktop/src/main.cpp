#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillpost/contracts/version.hpp"
#include "quillpost/store/content_cache/device_policy.hpp"
#include "quillpost/store/open_store.hpp"

namespace {

// This build bounds downloaded content by the desktop budget.
constexpr auto kDeviceContentPolicy = quillpost::store::DeviceContentPolicy::Desktop;

// QUILLPOST_DATA_DIR, else $XDG_DATA_HOME/quillpost, else ~/.local/share/quillpost.
std::filesystem::path application_data_folder() {
    if (const char* dir = std::getenv("QUILLPOST_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
        return std::filesystem::path(xdg) / "quillpost";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "quillpost";
}

}  // namespace

int main() {
    const auto v = quillpost::contracts::version();
    std::printf("Quillpost %.*s\n", static_cast<int>(v.size()), v.data());
    const auto folder = application_data_folder() / "profile-default";
    auto store = quillpost::store::open_store(folder);
    if (!store) {
        std::fprintf(stderr, "Cannot open the local store in %s: %s\n", folder.c_str(),
                     quillpost::store::to_string(store.error()).c_str());
        return 1;
    }
    if (auto policy = quillpost::store::apply_device_content_policy(**store, kDeviceContentPolicy); !policy) {
        std::fprintf(stderr, "The content cache budget could not be applied: %s\n",
                     quillpost::store::to_string(policy.error()).c_str());
    }
    std::printf("Store ready in %s\n", (*store)->data_dir().c_str());
    return 0;
}
