// The program's own log: nothing before it is opened, one clean line per event, and one previous generation kept
// when the file reaches its size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "quillpost/contracts/program_log.hpp"

namespace quillpost::contracts {
namespace program_log_test {

// Reads in binary so that line ends arrive unchanged; a file that cannot be opened gives an empty
// string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a log folder that does not exist yet, under a parent named after the process id
// so that test binaries running at once do not collide. The clock moves only when a test advances
// it, which makes the time stamps exact.
class ProgramLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("quillpost-log-test-" + std::to_string(::getpid())) / "logs";
        std::filesystem::remove_all(folder_.parent_path());
    }
    void TearDown() override {
        // The log is reached through free functions and would stay open into the next test, so it
        // is closed before its folder is removed.
        close_program_log();
        std::filesystem::remove_all(folder_.parent_path());
    }
    std::filesystem::path folder_;
    ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000))};
};

TEST_F(ProgramLogTest, WritesCleanLinesOnlyWhileOpen) {
    log_event("sync", "before the log is opened");
    // An event logged too early must not even create the folder.
    EXPECT_FALSE(std::filesystem::exists(folder_));
    open_program_log(folder_, clock_);
    log_event("sync", "account 3 round failed: Network");
    clock_.advance(std::chrono::seconds(5));
    // Each control character becomes one space. The line end after updater, followed by the usual
    // separator, gives two spaces, and so does the \r\n inside the text.
    log_event("updater\n", "refused\r\npackage: SignatureInvalid");
    close_program_log();
    log_event("sync", "after it closed");
    EXPECT_EQ(read_file(folder_ / kProgramLogName),
              "1766000000 sync account 3 round failed: Network\n"
              "1766000005 updater  refused  package: SignatureInvalid\n");
    // Only the owner may read or write the log, whatever else is in the folder.
    EXPECT_EQ(std::filesystem::status(folder_ / kProgramLogName).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ProgramLogTest, KeepsOnePreviousGeneration) {
    open_program_log(folder_, clock_);
    const std::string filler(1000, 'x');
    // The 17 is the rest of a line: ten digits of time, a space, test, another space and the line
    // end. The sum therefore follows the real bytes and passes twice the rotation size.
    for (std::uintmax_t written = 0; written < 2 * kProgramLogRotation + 1; written += filler.size() + 17) {
        log_event("test", filler);
    }
    EXPECT_TRUE(std::filesystem::exists(folder_ / kPreviousProgramLogName));
    // A file may pass the rotation size by about one line, which the filler's length plus 32 bytes
    // covers.
    EXPECT_LE(std::filesystem::file_size(folder_ / kProgramLogName), kProgramLogRotation + filler.size() + 32);
    EXPECT_LE(std::filesystem::file_size(folder_ / kPreviousProgramLogName), kProgramLogRotation + filler.size() + 32);
    // Exactly two files remain, so an older generation is replaced rather than piled up beside the
    // newer one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 2);
}

}  // namespace program_log_test
}  // namespace quillpost::contracts
