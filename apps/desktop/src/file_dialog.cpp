/*
 * Maps the page's purpose word to a description of the dialog, and the paths that come back to the
 * page's answer. The same description serves both steps: its `multiple` flag also limits how many
 * paths are accepted.
 */
#include "file_dialog.hpp"

#include <filesystem>

#include "texts.hpp"

namespace quillpost::desktop {

std::expected<FileDialogSpec, contracts::Text> file_dialog_request(const contracts::JsonValue& args) {
    const auto* value = args.find("purpose");
    const std::string* purpose = value != nullptr ? value->if_string() : nullptr;
    // A missing purpose, one that is no string and an unknown word all end in the same text for
    // the page.
    if (purpose == nullptr) return std::unexpected(texts::kFilesNotChosen);
    if (*purpose == "attach") {
        return FileDialogSpec{
            FilePurpose::Attach, std::string(texts::kAttachFilesTitle), std::string(texts::kAttach), false, true, {}};
    }
    // Patterns are listed in both cases because glob matching may tell them apart.
    if (*purpose == "image") {
        return FileDialogSpec{
            FilePurpose::Image,
            std::string(texts::kInsertPictureTitle),
            std::string(texts::kInsert),
            false,
            false,
            {{std::string(texts::kPictures),
              {"*.png", "*.PNG", "*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.gif", "*.GIF", "*.webp", "*.WEBP"}}}};
    }
    // The second filter lets the user pick a message saved under another extension.
    if (*purpose == "import") {
        return FileDialogSpec{
            FilePurpose::Import,
            std::string(texts::kImportMessagesTitle),
            std::string(texts::kImport),
            false,
            true,
            {{std::string(texts::kMessageFiles), {"*.eml", "*.EML"}}, {std::string(texts::kAllFiles), {"*"}}}};
    }
    if (*purpose == "folder") {
        return FileDialogSpec{
            FilePurpose::Folder, std::string(texts::kSaveAttachmentsTitle), std::string(texts::kSave), true, false, {}};
    }
    return std::unexpected(texts::kFilesNotChosen);
}

contracts::JsonValue take_chosen_paths(const FileDialogSpec& spec, const std::vector<std::string>& paths,
                                       core::ChosenFileSet& chosen) {
    contracts::JsonValue::Array answer;
    for (const auto& path : paths) {
        if (path.empty() || !std::filesystem::path(path).is_absolute()) continue;
        // Recorded before it enters the answer, so the page gets no path that the set lacks.
        chosen.add(path);
        answer.emplace_back(path);
        // Reached only after a path was kept, so dropped ones do not use up the single choice: "",
        // "a.png", "/x/b.png", "/x/c.png" gives just "/x/b.png". A cancelled dialog, with no
        // paths, gives an empty array.
        if (!spec.multiple) break;
    }
    return contracts::JsonValue(std::move(answer));
}

// Accepts both line endings, and a last line without one: "/a\r\n\n/b" gives "/a" and "/b".
std::vector<std::string> paths_from_lines(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) paths.emplace_back(line);
        // Must come before the prefix is removed: `npos + 1` wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return paths;
}

}  // namespace quillpost::desktop
