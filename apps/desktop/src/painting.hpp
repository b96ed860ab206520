#pragma once
// How the web views paint: on the GPU where the machine has one, on the CPU where GL itself runs in software.

#include <filesystem>

namespace quillpost::desktop {

// Whether the web views should paint with the CPU: true when no GPU render node exists under `dri` (Mesa then draws
// GL on the CPU, where the web engine's own CPU painting is about twice as fast), false when one does, or when the
// user already set the engine's choice (`user_choice` is the WEBKIT_SKIA_ENABLE_CPU_RENDERING variable or null).
[[nodiscard]] bool paint_on_cpu(const std::filesystem::path& dri, const char* user_choice);

// Sets the engine's CPU painting for this process and the web processes it starts, when `paint_on_cpu` says so for
// /dev/dri and the environment. Before any web context exists.
void choose_painting();

}  // namespace quillpost::desktop
