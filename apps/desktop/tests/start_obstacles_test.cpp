/*
 * Lays obstacles into a temporary data folder and checks which one find_start_obstacle reports, at
 * which path, and what advice describe_obstacle gives for it. The probe supplies the user and the
 * free space, so neither the real disk nor the superuser's rights decide the result. The order is
 * to lay the obstacle first, then build the probe, then search, because under the superuser
 * building the probe also changes the owner of the entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "start_obstacles.hpp"
#include "texts.hpp"

namespace quillpost::desktop {
namespace {

// A data folder as a start leaves it, in a folder of its own that goes with the test.
class StartObstacles : public ::testing::Test {
  public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-obstacles-XXXXXX").string();
        // mkdtemp fills in the X's in place and returns the same buffer; root_ takes a copy of the
        // path before pattern goes away.
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(data() / "profile-default");
        for (const auto& file : {data() / "quillpost.lock", db(), data() / "profile-default" / "store-hold.lock"})
            std::ofstream(file) << "";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // The space, the parentheses and the apostrophe all need quoting in a shell, which the advice
    // checked in the last test depends on.
    std::filesystem::path data() const { return root_ / "data (Ann's)"; }
    std::filesystem::path db() const { return data() / "profile-default" / "quillpost.db"; }

    // This user, with room to spare; the superuser looks as an ordinary user would, the folder given to one.
    ObstacleProbe probe(std::uint64_t free_bytes = 1ULL << 30) const {
        // The superuser passes permission checks that stop others, so under it the probe names
        // user 4321 and hands that user everything below root_. lchown changes a link itself and
        // not its target. Entries made after this call keep the superuser as owner.
        ObstacleProbe probe;
        probe.user = ::geteuid() == 0 ? 4321 : ::geteuid();
        if (::geteuid() == 0) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
                (void)::lchown(entry.path().c_str(), probe.user, probe.user);
        }
        // Reports the same room for whatever path is asked about, so a test decides how full the
        // disk looks.
        probe.room = [free_bytes](const std::filesystem::path&) { return Room{free_bytes, 1000}; };
        return probe;
    }
    // Without a failure argument the error code is empty, and the result rests on the entries and
    // the probe alone.
    StartObstacle find(const ObstacleProbe& with, std::error_code failure = {}) const {
        const auto needed = store_entries(data());
        return find_start_obstacle(needed, failure, "Local storage operation failed", with);
    }

    std::filesystem::path root_;
};

// What stands in the way, parents before what they hold, and the full disk only once every entry may be used.
TEST_F(StartObstacles, TheFirstEntryInTheWayIsNamedWithItsCause) {
    // One obstacle and the answer expected for it. The expected path is a function because root_
    // gets a new name for each case, after this table has been built.
    struct Case {
        const char* name;
        std::function<void(const StartObstacles&)> lay;
        Obstacle obstacle;
        std::function<std::filesystem::path(const StartObstacles&)> where;
        std::uint64_t free_bytes = 1ULL << 30;
        std::error_code failure{};
    };
    const std::vector<Case> cases{
        {"nothing in the way", [](const StartObstacles&) {}, Obstacle::Failed,
         [](const StartObstacles& t) { return t.data(); }},
        {"a FIFO at the lock",
         [](const StartObstacles& t) {
             // The regular file has to go first, since mkfifo fails on a path that exists.
             std::filesystem::remove(t.data() / "quillpost.lock");
             ASSERT_EQ(::mkfifo((t.data() / "quillpost.lock").c_str(), 0600), 0);
         },
         Obstacle::NotAFile, [](const StartObstacles& t) { return t.data() / "quillpost.lock"; }},
        {"a link at the database",
         [](const StartObstacles& t) {
             // The target is not created, so the link dangles; the link itself is what gets
             // reported.
             std::filesystem::remove(t.db());
             std::filesystem::create_symlink(t.root_ / "elsewhere.db", t.db());
         },
         Obstacle::NotAFile, [](const StartObstacles& t) { return t.db(); }},
        {"a file at the store's folder",
         [](const StartObstacles& t) {
             std::filesystem::remove_all(t.data() / "profile-default");
             std::ofstream(t.data() / "profile-default") << "x";
         },
         Obstacle::NotAFolder, [](const StartObstacles& t) { return t.data() / "profile-default"; }},
        {"a read-only database, and a full disk",
         [](const StartObstacles& t) { ASSERT_EQ(::chmod(t.db().c_str(), 0400), 0); }, Obstacle::NoPermission,
         [](const StartObstacles& t) { return t.db(); }, 0},
        {"a store folder closed to its user",
         [](const StartObstacles& t) { ASSERT_EQ(::chmod((t.data() / "profile-default").c_str(), 0500), 0); },
         Obstacle::NoPermission, [](const StartObstacles& t) { return t.data() / "profile-default"; }},
        {"less than a mebibyte left", [](const StartObstacles&) {}, Obstacle::DiskFull,
         [](const StartObstacles& t) { return t.data() / "profile-default"; }, kNearlyFullBytes - 1},
        {"a failure that says the disk is full", [](const StartObstacles&) {}, Obstacle::DiskFull,
         [](const StartObstacles& t) { return t.data() / "profile-default"; }, 1ULL << 30,
         std::make_error_code(std::errc::no_space_on_device)},
    };
    // Not even the data folder could be made.
    std::filesystem::remove_all(data());
    // With the data folder gone, the report names that folder; the two full-disk cases in the
    // table have a store folder and expect that one instead.
    const auto nothing_made = find(probe(), std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(nothing_made.obstacle, Obstacle::DiskFull);
    EXPECT_EQ(nothing_made.path, data());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's own steps are run by hand to give each case a fresh tree, so no obstacle
        // carries over. The framework's final teardown then removes the last one.
        TearDown();
        SetUp();
        c.lay(*this);
        // Comes after the laying so that the new entries also get the probe's user as owner when
        // the superuser runs this.
        const auto found = find(probe(c.free_bytes), c.failure);
        EXPECT_EQ(found.obstacle, c.obstacle);
        // The store folder is opened again after this check: with mode 0500 an ordinary user could
        // not delete its files in the next teardown.
        EXPECT_EQ(found.path, c.where(*this));
        ::chmod((data() / "profile-default").c_str(), 0700);
    }
}

// Another user's entry stands in the way whatever its mode, and the advice gives the folder back to this user, the
// path quoted as a shell reads it; a mode this user lacks is told in octal with the change that mends it.
TEST_F(StartObstacles, AnotherUsersEntryAndAMissingPermissionAreToldWithTheirRemedy) {
    // Built once and reused, because under the superuser another call to probe() would hand the
    // database back to the probe's user and undo the change of owner below.
    auto with = probe();
    // Everyone may read and write now, so a report can rest only on the owner.
    ASSERT_EQ(::chmod(db().c_str(), 0666), 0);
    // An ordinary user cannot give a file to root, so -1 is expected there and the part on owners
    // is skipped.
    ASSERT_EQ(::lchown(db().c_str(), 0, 0), ::geteuid() == 0 ? 0 : -1);
    if (::geteuid() == 0) {
        const auto found = find(with);
        ASSERT_EQ(found.obstacle, Obstacle::OtherOwner);
        EXPECT_EQ(found.path, db());
        EXPECT_EQ(found.detail, "root");
        const auto said = describe_obstacle(found, data(), with);
        EXPECT_EQ(said.text.id(), texts::kStartOtherOwner.id());
        ASSERT_EQ(said.args.size(), 3U);
        EXPECT_EQ(said.args[0], db().string());
        EXPECT_EQ(said.args[1], "root");
        EXPECT_NE(said.args[2].find("sudo chown -R "), std::string::npos);
        // Inside single quotes an apostrophe is written by closing the quote, adding an escaped
        // one and opening again: Ann's becomes Ann'\''s. The path is the whole data folder, not
        // just the database that was found.
        EXPECT_TRUE(said.args[2].ends_with(" '" + root_.string() + "/data (Ann'\\''s)'")) << said.args[2];
        // The owner is put back first, or the next search could stop at the owner again and not
        // get to the mode.
        ASSERT_EQ(::lchown(db().c_str(), with.user, with.user), 0);
    }
    // Write without read: one missing permission is enough, and the advice asks for both with
    // u+rw. Here it names the entry itself and not the data folder.
    ASSERT_EQ(::chmod(db().c_str(), 0200), 0);
    const auto found = find(with);
    ASSERT_EQ(found.obstacle, Obstacle::NoPermission);
    const auto said = describe_obstacle(found, data(), with);
    EXPECT_EQ(said.text.id(), texts::kStartNoPermission.id());
    ASSERT_EQ(said.args.size(), 3U);
    EXPECT_EQ(said.args[1], "0200");
    EXPECT_EQ(said.args[2], "chmod u+rw '" + root_.string() + "/data (Ann'\\''s)/profile-default/quillpost.db'");
}

}  // namespace
}  // namespace quillpost::desktop
