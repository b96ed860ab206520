/*
 * Looks for a render node and, where none is found, sets the engine variables that the environment
 * leaves unset.
 */
#include "painting.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quillpost::desktop {

bool paint_on_cpu(const std::filesystem::path& dri, const char* user_choice) {
    if (user_choice != nullptr) return false;
    std::error_code error;
    // A folder that is missing or cannot be read sets the error and ends the loop, so it counts as
    // having no render node.
    for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) return false;
    }
    return true;
}

void choose_painting(bool automated, const std::filesystem::path& dri) {
    constexpr const char* kPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
    if (paint_on_cpu(dri, std::getenv(kPainting))) ::setenv(kPainting, "1", 0);
    if (!automated && paint_on_cpu(dri, std::getenv(kCompositing))) ::setenv(kCompositing, "1", 0);
}

}  // namespace quillpost::desktop
