#pragma once
// The native file dialog the page asks for ("shell.choose_files" with {"purpose": "attach" | "image" | "import" |
// "folder"}): what the dialog offers for each purpose, and the answer made of the paths the user chose. Every path
// chosen is recorded in the ChosenFiles set: the only files the Core reads and the only folders it writes into.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/core/compose_files.hpp"

namespace quillpost::desktop {

inline constexpr std::string_view kChooseFilesRequest = "shell.choose_files";

enum class FilePurpose { Attach, Image, Import, Folder };

struct FileFilter {
    std::string name;  // English; translated when the dialog is shown
    std::vector<std::string> patterns;
};

struct FileDialogSpec {
    FilePurpose purpose = FilePurpose::Attach;
    std::string title;    // English
    std::string accept;   // the label of the accepting button, English
    bool folder = false;  // chooses a folder, not files
    bool multiple = false;
    std::vector<FileFilter> filters;  // empty: every file
};

// The dialog for the page's request, or the text the page shows for a request it cannot make.
[[nodiscard]] std::expected<FileDialogSpec, contracts::Text> file_dialog_request(const contracts::JsonValue& args);

// The page's answer for what the dialog returned: the absolute paths, in the dialog's order (a relative one,
// which no dialog returns, is dropped), each added to `chosen`.
[[nodiscard]] contracts::JsonValue take_chosen_paths(const FileDialogSpec& spec, const std::vector<std::string>& paths,
                                                     core::ChosenFileSet& chosen);

// The paths a test hands to the dialog instead of the user: one per line; empty lines are skipped.
[[nodiscard]] std::vector<std::string> paths_from_lines(std::string_view text);

}  // namespace quillpost::desktop
