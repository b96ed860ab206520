#pragma once
// The program's folders kept to their user: a folder an older build made, or one whose entries it left readable by
// everyone (0755 folders, 0644 files), is tightened at start.

#include <filesystem>

namespace quillpost::desktop {

// Every entry in `folder` (the folder itself too) that belongs to this user and lets the group or others in: a
// folder becomes 0700, any other entry keeps only its owner's bits (0644 becomes 0600). Symbolic links are neither
// changed nor followed, another user's entries are left alone. Each entry is changed by its name, no descriptor of
// it opened, so the walk may pass databases that SQLite has open. An entry that cannot be read or changed is passed
// over: the start goes on, and the next start tries again. A missing folder is nothing to do.
void make_entries_private(const std::filesystem::path& folder) noexcept;

// The folder alone, as above: what is in it is out of others' reach at once, before the walk of its entries.
void make_folder_private(const std::filesystem::path& folder) noexcept;

}  // namespace quillpost::desktop
