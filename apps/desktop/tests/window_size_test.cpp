/*
 * Checks how the window's size is saved, read back, fitted to a monitor and tracked while the
 * window changes, and how the recovery log behaves when its file name is taken. Tests that touch
 * the disk each work in a new temporary folder, so they share no files and need no order. A size
 * goes through write_window_size or TrackedSize::save into a small JSON file and returns through
 * read_window_size, which gives no size when the text or the numbers can't be used. Writing goes
 * by way of a sibling name ending in .tmp, so a test makes a save fail by occupying that name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "display_recovery.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/testing/planted_files.hpp"
#include "window_size.hpp"

namespace quillpost::desktop {
namespace {

class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and it
        // holds the real folder name only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-desktop-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not let escape.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A file that can't be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(WindowSize, OnlyValidSizesAreWrittenAndAnInvalidOneStillSucceeds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        SavedSize size;
        bool written;
    };
    // Both limits belong to the valid range: 900 by 600 and 7680 by 4320 are written, while 899.9
    // wide or 4320.5 high is not. NaN and infinity are refused as well.
    const Case cases[] = {
        {{900, 600}, true},    {{7680, 4320}, true},   {{1440, 900}, true},
        {{899.9, 600}, false}, {{900, 4320.5}, false}, {{7680.1, 900}, false},
        {{900, 599}, false},   {{nan, 900}, false},    {{1440, inf}, false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto path = folder.path() / "config" / "window-size.json";  // the folder is created
        // Success here means only that nothing went wrong, since a refused size also returns true.
        // Whether the file exists is what tells the two apart.
        ASSERT_TRUE(write_window_size(path, c.size)) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(std::filesystem::exists(path), c.written) << c.size.width << "x" << c.size.height;
    }
}

TEST(WindowSize, FileHoldsWidthThenHeightAndNoTemporaryRemains) {
    TempFolder folder;
    const auto path = folder.path() / "window-size.json";
    ASSERT_TRUE(write_window_size(path, {1440, 900.5}));
    // The text is compared byte for byte, so key order, the absence of spaces and the ".0" on a
    // whole number are all fixed by this line.
    EXPECT_EQ(read_file(path), R"({"width":1440.0,"height":900.5})");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "window-size.json.tmp"));
    EXPECT_EQ(read_window_size(path), (SavedSize{1440, 900.5}));
    // An odd value reads back exactly.
    ASSERT_TRUE(write_window_size(path, {1234.5678901234, 987.654321}));
    EXPECT_EQ(read_window_size(path), (SavedSize{1234.5678901234, 987.654321}));
}

TEST(WindowSize, AFailedWriteKeepsThePreviousFile) {
    TempFolder folder;
    const auto path = folder.path() / "window-size.json";
    ASSERT_TRUE(write_window_size(path, {1500, 950}));
    // The temporary name is taken by a folder: the write fails and the old file stays.
    std::filesystem::create_directory(folder.path() / "window-size.json.tmp");
    EXPECT_FALSE(write_window_size(path, {1600, 1000}));
    EXPECT_EQ(read_window_size(path), (SavedSize{1500, 950}));
}

TEST(WindowSize, ReadingTheSavedFile) {
    struct Case {
        std::string_view text;
        std::optional<SavedSize> expected;
    };
    // Accepted are an object with its keys in either order, extra keys, and an array of exactly
    // two numbers. A repeated or missing key, a number in quotes, text after the closing brace or
    // a size below the minimum gives no size at all, never half of one.
    const Case cases[] = {
        {R"({"width":1500,"height":950})", SavedSize{1500, 950}},
        {"[1500, 950]", SavedSize{1500, 950}},
        {R"({"width": 1500, "height": 950, "x": 10})", SavedSize{1500, 950}},
        {" {\"height\":950.5,\"width\":1500}\n", SavedSize{1500, 950.5}},
        {R"({"width":899,"height":700})", std::nullopt},
        {R"({"width":1500,"width":1600,"height":950})", std::nullopt},
        {R"({"width":1500})", std::nullopt},
        {R"({"width":"1500","height":950})", std::nullopt},
        {"[1500, 950, 1]", std::nullopt},
        {"[1500]", std::nullopt},
        {R"({"width":1500,"height":950} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_size(c.text), c.expected) << c.text;
    EXPECT_EQ(read_window_size("/nonexistent/window-size.json"), std::nullopt);
}

TEST(WindowSize, RestoringFitsTheMonitor) {
    struct Case {
        SavedSize saved;
        std::optional<SavedSize> monitor;
        std::optional<SavedSize> expected;
    };
    // Each side is cut to the monitor separately and the shape is not kept: 2560 by 1600 on a 1280
    // by 720 monitor becomes 1280 by 720. A monitor that is unknown or has a NaN side leaves the
    // saved size as it was.
    const Case cases[] = {
        {{2560, 1600}, SavedSize{1280, 720}, SavedSize{1280, 720}},
        {{1920, 1200}, SavedSize{1600, 900}, SavedSize{1600, 900}},
        {{2000, 1200}, SavedSize{1280, 580}, std::nullopt},  // below 600 high: keep the default
        {{1500, 950}, std::nullopt, SavedSize{1500, 950}},
        {{1500, 950}, SavedSize{std::nan(""), 2000}, SavedSize{1500, 950}},
    };
    for (const auto& c : cases) EXPECT_EQ(restored_size(c.saved, c.monitor), c.expected);
    // Physical pixels are divided by the scale, so 2880 by 1800 at 2.0 is 1440 by 900. A scale of
    // zero or less gives no size.
    EXPECT_EQ(logical_size(2880, 1800, 2.0), (SavedSize{1440, 900}));
    EXPECT_EQ(logical_size(2880, 1800, 0.0), std::nullopt);
    EXPECT_EQ(logical_size(2880, 1800, -1.0), std::nullopt);
}

TEST(WindowSize, TrackedSizeKeepsTheLastNormalSize) {
    TempFolder folder;
    TrackedSize tracked(folder.path() / "window-size.json", {1440, 900});
    // The only call that counts: the window is neither maximised nor full screen and the size is
    // in range. The four calls after it must leave 1600 by 1000 in place.
    tracked.resized({1600, 1000}, false, false);
    tracked.resized({2560, 1400}, true, false);  // maximised
    tracked.resized({2560, 1440}, false, true);  // full screen
    tracked.resized({899, 700}, false, false);   // too narrow
    tracked.resized({0, 0}, false, false);       // minimised
    EXPECT_EQ(tracked.size(), (SavedSize{1600, 1000}));
    tracked.save();
    EXPECT_EQ(read_window_size(tracked.path()), (SavedSize{1600, 1000}));
}

TEST(WindowSize, AFailedSaveIsOneLineOnStandardError) {
    TempFolder folder;
    // A folder at the temporary name makes the save below fail without changing any permissions.
    std::filesystem::create_directory(folder.path() / "window-size.json.tmp");
    TrackedSize tracked(folder.path() / "window-size.json", {1440, 900});
    ::testing::internal::CaptureStderr();
    tracked.save();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("Could not save Quillpost window size: ")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

// A FIFO, socket or folder at any name the window's files use is refused at once: the start reads no size, the quit
// saves none and says so in one line, the recovery log loses its line, and none of them waits for the planted thing.
TEST(WindowSize, SomethingPlantedAtTheFilesNamesNeverHoldsTheStartOrTheQuit) {
    using quillpost::testing::ends_within;
    using quillpost::testing::kPlantedStepBound;
    using quillpost::testing::plant;
    for (const auto kind : quillpost::testing::kPlantedKinds) {
        SCOPED_TRACE(::testing::PrintToString(kind));
        TempFolder folder;
        const auto path = folder.path() / kWindowSizeFileName;
        plant(path, kind);
        std::optional<SavedSize> read;
        ASSERT_TRUE(ends_within([&] { read = read_window_size(path); }, kPlantedStepBound, {path}));
        EXPECT_EQ(read, std::nullopt);

        const auto temporary = folder.path() / "window-size.json.tmp";
        // The planted thing has to go before a real file can be written here; that file is the
        // earlier size the failed save must leave alone.
        std::filesystem::remove_all(path);
        ASSERT_TRUE(write_window_size(path, {1500, 950}));
        plant(temporary, kind);
        // Starts with a size other than the one on disk, so if the save went through after all,
        // the read below would give 1600 by 1000 and not 1500 by 950.
        TrackedSize tracked(path, {1600, 1000});
        std::string printed;
        ASSERT_TRUE(ends_within(
            [&] {
                ::testing::internal::CaptureStderr();
                tracked.save();
                printed = ::testing::internal::GetCapturedStderr();
            },
            kPlantedStepBound, {temporary}));
        EXPECT_TRUE(printed.starts_with("Could not save Quillpost window size: Not a regular file")) << printed;
        EXPECT_EQ(read_window_size(path), (SavedSize{1500, 950}));

        const auto log = folder.path() / "logs" / kRecoveryLogName;
        plant(log, kind);
        // A fixed clock makes the log line predictable, as its first word is the clock's time in
        // whole seconds.
        contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000))};
        EXPECT_TRUE(ends_within([&] { write_recovery_log(log.parent_path(), "main", "manual-unresponsive", clock); },
                                kPlantedStepBound, {log}));
        std::filesystem::remove_all(log);
        write_recovery_log(log.parent_path(), "main", "manual-unresponsive", clock);
        // Equality with the whole file shows both that logging works again once the name is free
        // and that the blocked attempt left no line behind.
        EXPECT_EQ(read_file(log), "1766000000 main manual-unresponsive\n");
    }
}

}  // namespace
}  // namespace quillpost::desktop
