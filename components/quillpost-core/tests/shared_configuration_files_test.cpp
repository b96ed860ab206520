// The shared configuration snapshot files in a real folder: two devices publish, read, merge and clean up; names,
// counts, sizes and damaged files are refused as a whole; a FIFO or a link named as a snapshot fails at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/shared_configuration_files.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace shared_configuration_files_test {

namespace fs = std::filesystem;

// Device A sorts before device B, and the expectations on files[0] and files[1] rely on that
// order. Each identifier is 36 characters long, which the offsets into a snapshot name further
// down count on.
constexpr std::string_view kDeviceA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kDeviceB = "22222222-2222-4222-a222-222222222222";
constexpr std::string_view kAccount1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kAccount2 = "bbbbbbbb-bbbb-4bbb-9bbb-bbbbbbbbbbbb";

// Removal records of the given accounts, each at `counter` by `device`.
store::Snapshot removals(std::vector<std::string_view> accounts, std::int64_t counter, std::string_view device) {
    store::Snapshot snapshot{1, {}};
    for (auto account : accounts)
        snapshot.records.emplace("deleted/" + std::string(account),
                                 store::Register{counter, std::string(device), contracts::JsonValue(true)});
    return snapshot;
}

void write_file(const fs::path& path, std::string_view bytes) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and a
    // read on the next line sees all of it. Binary mode keeps the bytes as given, so they still
    // match the fingerprint in the name.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string snapshot_name(std::string_view device, std::string_view bytes) {
    // The fingerprint in the name is taken from the content, so a test gets a mismatch by writing
    // other bytes under this name, and a matching but unreadable file by passing the bad bytes
    // here as well.
    return std::string(device) + "-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(bytes)) + ".json";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted. Names with a leading dot
    // are listed too, which is how a staged file left behind would show.
    std::ranges::sort(names);
    return names;
}

// One temporary folder serves as the only root. A successful read() also makes the configuration
// folder below it, so the tests call read() before they put files there: write_file creates no
// directories.
class SnapshotFolder : public ::testing::Test {
  protected:
    std::expected<SharedConfiguration, CoreError> read() {
        const std::vector<fs::path> roots{dir_.path()};
        return read_shared_configuration(roots);
    }
    fs::path folder() const { return dir_.path() / "Quillpost" / "Configuration-v1"; }
    // The fatal check leaves only this helper when the read succeeds; the calling test is marked
    // as failed but goes on to its next step.
    void expect_read_error(std::string_view message) {
        auto result = read();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, message);
    }

    TempDir dir_;
    // The fixed seed makes the writer draw the same values in each run.
    contracts::SeededRandom random_{3};
};

TEST_F(SnapshotFolder, TwoDevicesPublishReadMergeAndCleanUp) {
    // Reading a root that holds nothing is a success: the folder is reported without snapshots,
    // and the merge result is an empty snapshot of version 1, not an error.
    auto first = read();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(first->configuration_folders.size(), 1u);
    EXPECT_EQ(first->configuration_folders[0].path, folder());
    EXPECT_TRUE(first->configuration_folders[0].snapshots.empty());
    EXPECT_EQ(first->merged, (store::Snapshot{1, {}}));
    EXPECT_FALSE(first->placeholders_pending);

    // The fourth argument lists the snapshots the writer already knows of. It is empty for these
    // two writes, so neither has an older file to clean up.
    ASSERT_TRUE(write_configuration_snapshot(folder(), kDeviceA, removals({kAccount1}, 1, kDeviceA), {}, &random_));
    ASSERT_TRUE(write_configuration_snapshot(folder(), kDeviceB, removals({kAccount2}, 1, kDeviceB), {}, &random_));
    auto both = read();
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->configuration_folders[0].snapshots.size(), 2u);
    // The two devices removed different accounts, so their keys do not clash and the merge is the
    // union: 1 + 1 = 2 records.
    EXPECT_EQ(both->merged.records.size(), 2u);

    // A newer snapshot of A covering its old one replaces it; B's file stays whatever its age.
    const auto newer = removals({kAccount1, kAccount2}, 2, kDeviceA);
    ASSERT_TRUE(
        write_configuration_snapshot(folder(), kDeviceA, newer, both->configuration_folders[0].snapshots, &random_));
    auto after = read();
    ASSERT_TRUE(after) << after.error().message;
    // This refers into `after`, which has to stay alive because the two later writes still pass
    // the list on.
    const auto& files = after->configuration_folders[0].snapshots;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].device, kDeviceA);
    EXPECT_EQ(files[0].snapshot, newer);
    EXPECT_EQ(files[1].device, kDeviceB);
    // Both files hold a record for this account, counter 1 from device B and counter 2 from device
    // A. The higher counter wins, so the merged record shows 2.
    EXPECT_EQ(after->merged.records.at("deleted/" + std::string(kAccount2)).counter, 2);
    // Nothing staged is left behind.
    for (const auto& name : names_in(folder())) EXPECT_FALSE(name.starts_with(".quillpost-")) << name;

    // The same bytes again publish nothing new and still clean up; a snapshot lacking a key keeps the older file.
    ASSERT_TRUE(write_configuration_snapshot(folder(), kDeviceA, newer, files, &random_));
    EXPECT_EQ(names_in(folder()).size(), 2u);
    // Counter 3 is newer, but this snapshot says nothing of the second account. Deleting the older
    // file of device A would lose that device's record of it, so both stay: 2 + 1 = 3 files.
    ASSERT_TRUE(write_configuration_snapshot(folder(), kDeviceA, removals({kAccount1}, 3, kDeviceA), files, &random_));
    EXPECT_EQ(names_in(folder()).size(), 3u);

    // Two roots that lead to the same folder are read once.
    const fs::path link = dir_.path() / "again";
    // The link sits inside the root and points back at it, so the same configuration folder has
    // two different paths. Comparing path text would count it twice; one entry shows that the
    // folder itself is recognized.
    fs::create_directory_symlink(dir_.path(), link);
    const std::vector<fs::path> roots{dir_.path(), link};
    auto twice = read_shared_configuration(roots);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->configuration_folders.size(), 1u);
}

TEST_F(SnapshotFolder, NamesThatAreIgnoredAndNamesThatFailTheRead) {
    ASSERT_TRUE(read());
    for (auto ignored : {"notes.txt", ".DS_Store", "backup.json.bak", ".quillpost-Ab3dE9", "a.js"})
        write_file(folder() / ignored, "x");
    ASSERT_TRUE(read());
    EXPECT_TRUE(read()->configuration_folders[0].snapshots.empty());

    // A name that ends in .json but lacks the device and fingerprint fails the whole read, where
    // the names above were passed over.
    write_file(folder() / "notes.json", "{}");
    expect_read_error("Unrecognized shared configuration file. No configuration was replaced");
    // Each bad file is removed before the next case, since a single leftover would make the
    // following reads fail for the wrong reason.
    fs::remove(folder() / "notes.json");

    const std::string body = R"({"records":{},"version":1})";
    auto upper = snapshot_name(kDeviceA, body);
    // The device takes characters 0 to 35 and the dash is at 36, so the 64 hex digits run from 37
    // up to 101. Only they change case: the bytes still match, but a fingerprint in capitals is no
    // valid name.
    std::transform(upper.begin() + 37, upper.begin() + 101, upper.begin() + 37, ::toupper);
    write_file(folder() / upper, body);
    expect_read_error("Unrecognized shared configuration file. No configuration was replaced");
    fs::remove(folder() / upper);

    // A placeholder alone: nothing read yet, read again later.
    const auto name = snapshot_name(kDeviceB, body);
    // The placeholder is the full snapshot name between a leading dot and .icloud. It has no
    // content to check, so the read succeeds and only raises the pending flag.
    write_file(folder() / ("." + name + ".icloud"), "");
    auto pending = read();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->placeholders_pending);
    // The name inside this placeholder is not a snapshot name, so it is an error of its own. The
    // good placeholder is still in the folder and does not soften it.
    write_file(folder() / ".short.json.icloud", "");
    expect_read_error("Unrecognized iCloud configuration placeholder");
}

TEST_F(SnapshotFolder, DamagedOversizedAndTooManyFiles) {
    ASSERT_TRUE(read());
    const std::string body = R"({"records":{},"version":1})";
    const auto name = snapshot_name(kDeviceA, body);
    // The name carries the fingerprint of the version 1 text while the file holds version 2. The
    // mismatch is reported as a damaged file, as a half-copied one would be.
    write_file(folder() / name, R"({"records":{},"version":2})");
    expect_read_error(
        "A shared configuration file is incomplete or damaged. Quillpost will retry without replacing local settings");
    fs::remove(folder() / name);

    // Here the name does match the bytes, so the file gets past the fingerprint check and fails at
    // decoding, with a different message.
    const std::string garbage = "not json";
    write_file(folder() / snapshot_name(kDeviceA, garbage), garbage);
    expect_read_error("A shared configuration file could not be decoded");
    fs::remove(folder() / snapshot_name(kDeviceA, garbage));

    // One byte over the limit, under a name that matches the content, so size is the only thing
    // wrong with it.
    const std::string big(kMaxSnapshotFileBytes + 1, ' ');
    write_file(folder() / snapshot_name(kDeviceA, big), big);
    auto refused = read();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "TooLarge");
    EXPECT_EQ(refused.error().message, "Message exceeds the limit of 2097152 bytes");
    fs::remove(folder() / snapshot_name(kDeviceA, big));

    // 512 files are read; a 513th fails the whole read.
    for (int i = 0; i < 512; ++i) {
        // The growing tail of spaces leaves the JSON valid but makes each text different. Without
        // it all 512 would share one fingerprint and one name, and the loop would keep rewriting a
        // single file.
        const auto text = R"({"records":{},"version":1}         )" + std::string(static_cast<std::size_t>(i), ' ');
        write_file(folder() / snapshot_name(kDeviceA, text), text);
    }
    auto full = read();
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->configuration_folders[0].snapshots.size(), 512u);
    // 600 spaces are more than the longest tail made in the loop, so this text gets a new name and
    // really is file number 513.
    const std::string one_more = std::string(R"({"records":{},"version":1})") + std::string(600, ' ');
    write_file(folder() / snapshot_name(kDeviceA, one_more), one_more);
    expect_read_error("Too many shared configuration files to process safely");
}

TEST_F(SnapshotFolder, AFifoOrALinkNamedAsASnapshotFailsWithoutHanging) {
    ASSERT_TRUE(read());
    const auto fifo = folder() / snapshot_name(kDeviceA, "fifo");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    expect_read_error("Select a regular file");
    fs::remove(fifo);

    const fs::path outside = dir_.path() / "outside.json";
    // The target is a valid snapshot, so the refusal can only come from the link and not from what
    // it leads to.
    write_file(outside, R"({"records":{},"version":1})");
    fs::create_symlink(outside, folder() / snapshot_name(kDeviceA, "link"));
    expect_read_error("Select a regular file, not a link or directory");
    fs::remove(folder() / snapshot_name(kDeviceA, "link"));

    // A link in place of the configuration folder is refused too.
    fs::remove_all(folder());
    // The real folder had to go first, or the link could not take its name. The link leads to an
    // existing directory, so merely asking whether the path is a directory would accept it.
    fs::create_directory_symlink(dir_.path(), folder());
    expect_read_error("The shared configuration folder must be a directory, not a link");

    // A root that does not exist is reported as unavailable and not created, unlike the
    // configuration folder below an existing root.
    const std::vector<fs::path> missing{dir_.path() / "nowhere"};
    EXPECT_EQ(read_shared_configuration(missing).error().message,
              "iCloud Drive is unavailable. Check that it is enabled and the selected folder is still available");
}

}  // namespace shared_configuration_files_test
}  // namespace quillpost::core::testing
