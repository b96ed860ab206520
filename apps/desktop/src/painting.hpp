#pragma once
// How the web views paint: on the GPU where the machine has one, on the CPU and without compositing where GL itself
// runs in software.

#include <filesystem>

namespace quillpost::desktop {

// Whether the web views should paint with the CPU: true when no GPU render node exists under `dri` (Mesa then draws
// GL on the CPU, where the web engine's own CPU painting is about twice as fast), false when one does, or when the
// user already set the engine's choice (`user_choice` is the WEBKIT_SKIA_ENABLE_CPU_RENDERING variable or null).
[[nodiscard]] bool paint_on_cpu(const std::filesystem::path& dri, const char* user_choice);

// For this process and the web processes it starts, where `paint_on_cpu` says so for `dri` and each variable: the
// engine paints on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING) and draws the page straight into the window without
// compositing layers (WEBKIT_DISABLE_COMPOSITING_MODE; composited in software, a scrolled list took about twice as
// long a frame). A program under automation keeps compositing: without it the engine never answers the driver's
// screenshots. A variable the user set stays as they set it. Before any web context exists.
void choose_painting(bool automated, const std::filesystem::path& dri = "/dev/dri");

}  // namespace quillpost::desktop
