// The folder lock between two processes (the second program on one data folder) and within one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "quillpost/contracts/folder_lock.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/testing/planted_files.hpp"

namespace quillpost::contracts {
namespace {

// Whether a child process could lock `folder`: it answers through its exit status.
bool another_process_locks(const std::filesystem::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) _exit(lock_folder(folder) ? 0 : 1);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderLock, OneHolderAtATimeAcrossProcesses) {
    char pattern[] = "/tmp/quillpost-folder-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root(pattern);
    const auto folder = root / "data";
    {
        auto held = lock_folder(folder);
        ASSERT_TRUE(held) << held.error().message();
        struct stat made {};
        ASSERT_EQ(::stat(folder.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((folder / "quillpost.lock").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0600u);

        EXPECT_FALSE(another_process_locks(folder));
        auto second = lock_folder(folder);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), std::make_error_code(std::errc::resource_unavailable_try_again));

        // Moved, it is still held; released with its last owner.
        std::optional<FolderLock> kept(std::move(*held));
        EXPECT_FALSE(another_process_locks(folder));
    }
    EXPECT_TRUE(another_process_locks(folder));
    EXPECT_TRUE(lock_folder(folder));
    std::filesystem::remove_all(root);
}

// A FIFO, socket or folder at the lock's name is refused at once: the program says its data folder cannot be locked
// rather than holding a lock on something that is not its file, or waiting on it.
TEST(FolderLock, SomethingPlantedAtTheLockIsRefusedAtOnce) {
    char pattern[] = "/tmp/quillpost-folder-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    const auto lock = folder / "quillpost.lock";
    for (const auto kind : quillpost::testing::kPlantedKinds) {
        SCOPED_TRACE(::testing::PrintToString(kind));
        quillpost::testing::plant(lock, kind);
        std::optional<std::expected<FolderLock, std::error_code>> held;
        ASSERT_TRUE(quillpost::testing::ends_within([&] { held.emplace(lock_folder(folder)); },
                                                    quillpost::testing::kPlantedStepBound, {lock}));
        ASSERT_FALSE(*held);
        EXPECT_EQ(held->error(), RegularFileError::NotARegularFile);
        std::filesystem::remove_all(lock);
        EXPECT_TRUE(lock_folder(folder));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillpost::contracts
