// Opening a file by its name: a regular file is read and written, and whatever else stands at the name (a FIFO, a
// socket, a folder, a link) is refused at once with its own error, whatever the open was for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quillpost/contracts/program_log.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/testing/planted_files.hpp"

namespace quillpost::contracts {
namespace regular_file_test {

using quillpost::testing::ends_within;
using quillpost::testing::kPlantedKinds;
using quillpost::testing::kPlantedStepBound;
using quillpost::testing::plant;
using quillpost::testing::Planted;

std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RegularFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillpost-regular-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(RegularFileTest, ReadsWritesAndReplacesARegularFile) {
    const auto path = folder_ / "state.json";
    auto created = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_FALSE(write_all(created->get(), "first, longer content"));
    ASSERT_TRUE(created->close());
    // O_TRUNC still truncates a regular file.
    auto again = open_regular_file(path, O_WRONLY | O_TRUNC);
    ASSERT_TRUE(again);
    EXPECT_FALSE(write_all(again->get(), "second"));
    again->reset();
    EXPECT_EQ(read_regular_file(path, 1024), "second");
    // The descriptor blocks as usual once it is known to be a regular file.
    auto read = open_regular_file(path, O_RDONLY);
    ASSERT_TRUE(read);
    EXPECT_EQ(::fcntl(read->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(read->get(), F_GETFD) & FD_CLOEXEC, 0);

    EXPECT_FALSE(replace_regular_file(path, "{\"replaced\":true}"));
    EXPECT_EQ(content_of(path), "{\"replaced\":true}");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "state.json.tmp"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(read_regular_file(path, 17), "{\"replaced\":true}");
    EXPECT_EQ(read_regular_file(path, 16).error(), std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(read_regular_file(folder_ / "missing", 16).error(),
              std::make_error_code(std::errc::no_such_file_or_directory));
}

// Every way the program opens a name, against every kind of thing planted there: each open ends at once with the
// one error, and leaves what was planted in place.
TEST_F(RegularFileTest, RefusesAnythingPlantedAtTheNameWithoutWaiting) {
    const struct {
        const char* open_for;
        int flags;
    } kOpens[] = {
        {"reading", O_RDONLY},
        {"writing", O_WRONLY | O_CREAT | O_TRUNC},
        {"appending", O_WRONLY | O_CREAT | O_APPEND},
        {"locking", O_RDWR | O_CREAT},
    };
    for (const Planted kind : kPlantedKinds) {
        const auto path = folder_ / "planted";
        plant(path, kind);
        for (const auto& open : kOpens) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(kind) << " opened for " << open.open_for);
            std::expected<FileDescriptor, std::error_code> opened;
            ASSERT_TRUE(ends_within([&] { opened = open_regular_file(path, open.flags); }, kPlantedStepBound, {path}));
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), RegularFileError::NotARegularFile);
            EXPECT_EQ(opened.error().message(),
                      "Not a regular file (a link, folder, FIFO, socket or device stands at its name)");
        }
        std::expected<std::string, std::error_code> read;
        ASSERT_TRUE(ends_within([&] { read = read_regular_file(path, 1024); }, kPlantedStepBound, {path}));
        EXPECT_EQ(read.error(), RegularFileError::NotARegularFile) << ::testing::PrintToString(kind);
        // A temporary planted where a replacement is written refuses the write and leaves the file as it was.
        const auto target = folder_ / "settings.json";
        ASSERT_FALSE(replace_regular_file(target, "kept"));
        plant(folder_ / "settings.json.tmp", kind);
        std::error_code replaced;
        ASSERT_TRUE(ends_within([&] { replaced = replace_regular_file(target, "lost"); }, kPlantedStepBound,
                                {folder_ / "settings.json.tmp"}));
        EXPECT_EQ(replaced, RegularFileError::NotARegularFile) << ::testing::PrintToString(kind);
        EXPECT_EQ(content_of(target), "kept");
        std::filesystem::remove_all(folder_ / "settings.json.tmp");
    }
}

TEST_F(RegularFileTest, RefusesALinkWithoutFollowingIt) {
    const auto elsewhere = folder_ / "elsewhere";
    ASSERT_FALSE(replace_regular_file(elsewhere, "not yours"));
    std::filesystem::create_symlink(elsewhere, folder_ / "log");
    auto opened = open_regular_file(folder_ / "log", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), RegularFileError::NotARegularFile);
    EXPECT_EQ(content_of(elsewhere), "not yours");
}

// The program's log and any log kept like it: a FIFO, socket or folder at the log's name costs the line, never the
// caller's time, and the log goes on once the name is free again.
TEST_F(RegularFileTest, ALogWithSomethingPlantedAtItsNameGoesOn) {
    const RotatedLog log{"quillpost.log", "quillpost.previous.log", 64};
    const auto path = folder_ / "logs" / "quillpost.log";
    for (const Planted kind : kPlantedKinds) {
        SCOPED_TRACE(::testing::PrintToString(kind));
        plant(path, kind);
        std::error_code appended;
        ASSERT_TRUE(ends_within([&] { appended = append_rotated_line(folder_ / "logs", log, "lost\n"); },
                                kPlantedStepBound, {path}));
        EXPECT_EQ(appended, RegularFileError::NotARegularFile);
        std::filesystem::remove_all(path);
        EXPECT_FALSE(append_rotated_line(folder_ / "logs", log, "kept\n"));
        EXPECT_EQ(content_of(path), "kept\n");
        std::filesystem::remove_all(path);
    }
    // The program's own log goes through the same door.
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000))};
    const auto program_log = folder_ / "program" / kProgramLogName;
    plant(program_log, Planted::Fifo);
    open_program_log(program_log.parent_path(), clock);
    EXPECT_TRUE(ends_within([] { log_event("start", "core ready"); }, kPlantedStepBound, {program_log}));
    std::filesystem::remove(program_log);
    log_event("start", "core ready");
    close_program_log();
    EXPECT_EQ(content_of(program_log), "1766000000 start core ready\n");
}

}  // namespace regular_file_test
}  // namespace quillpost::contracts
