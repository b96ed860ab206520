#pragma once
// The native file dialog over GTK: shown for its window, modal, answering the chosen paths (none when the user
// cancels) on the main thread.

#include <functional>
#include <string>
#include <vector>

#include "file_dialog.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quillpost::desktop {

void show_file_chooser(GtkWindow* parent, const FileDialogSpec& spec,
                       std::function<void(std::vector<std::string>)> done);

}  // namespace quillpost::desktop
