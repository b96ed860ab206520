/*
 * Builds a small tree with loose modes, runs make_entries_private on one folder of it and compares
 * the modes afterwards. The folder beside it can be reached from the treated one only through two
 * symbolic links, so a changed mode there would show that a link was followed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "private_files.hpp"

namespace quillpost::desktop {
namespace {

// Reads the permission bits together with setuid, setgid and sticky. lstat looks at the entry
// itself, so a link would report its own mode and not its target's.
unsigned mode_of(const std::filesystem::path& path) {
    // Zeroed first, so a failed lstat yields mode 0 and not stray memory.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A folder as an older build left it, with a link out of it: every entry of the folder keeps its owner's bits only
// (folders 0700), the link is not followed, and what it points at stays as it was.
TEST(PrivateFiles, EveryEntryKeepsItsOwnersBitsAndNoLinkIsFollowed) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-private-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    const auto data = root / "data";
    const auto outside = root / "outside";
    std::filesystem::create_directories(data / "profile" / "blobs" / "ab");
    std::filesystem::create_directories(outside);
    for (const auto& file : {data / "log", data / "profile" / "store.db", data / "profile" / "blobs" / "ab" / "cd",
                             data / "tool", outside / "shared"}) {
        std::ofstream(file) << "x";
    }
    std::filesystem::create_symlink(outside / "shared", data / "link-to-file");
    std::filesystem::create_directory_symlink(outside, data / "link-to-folder");
    for (const auto& folder : {data, data / "profile", data / "profile" / "blobs", data / "profile" / "blobs" / "ab",
                               outside}) {
        // Modes are set explicitly because those given at creation depend on the umask of whoever
        // runs the test.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    for (const auto& file : {data / "log", data / "profile" / "store.db", data / "profile" / "blobs" / "ab" / "cd",
                             outside / "shared"}) {
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
    // Setuid plus 0755: the setuid bit and the bits of group and others must go while the owner's
    // execute bit stays, which gives 0700 and not the 0600 of the plain files.
    ASSERT_EQ(::chmod((data / "tool").c_str(), 04755), 0);

    make_entries_private(data);
    for (const auto& folder : {data, data / "profile", data / "profile" / "blobs", data / "profile" / "blobs" / "ab"}) {
        EXPECT_EQ(mode_of(folder), 0700U) << folder;
    }
    for (const auto& file : {data / "log", data / "profile" / "store.db", data / "profile" / "blobs" / "ab" / "cd"}) {
        EXPECT_EQ(mode_of(file), 0600U) << file;
    }
    EXPECT_EQ(mode_of(data / "tool"), 0700U);
    EXPECT_EQ(mode_of(outside), 0755U);
    EXPECT_EQ(mode_of(outside / "shared"), 0644U);

    // A missing folder is accepted without an exception and is not created on the way.
    make_entries_private(root / "missing");
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quillpost::desktop
