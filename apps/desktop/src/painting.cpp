#include "painting.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quillpost::desktop {

bool paint_on_cpu(const std::filesystem::path& dri, const char* user_choice) {
    if (user_choice != nullptr) return false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

void choose_painting() {
    constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (paint_on_cpu("/dev/dri", std::getenv(kVariable))) ::setenv(kVariable, "1", 0);
}

}  // namespace quillpost::desktop
