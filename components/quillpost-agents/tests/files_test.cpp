/*
 * Checks how the program's discovery file (version, port and server key) is written, read back and
 * removed, along with the key and proof functions that go with it. Most tests write a file into a
 * temporary folder, change one thing about its text, mode, owner or place, and read it again,
 * comparing the error text to see which rule refused it. Writing goes through a temporary name and
 * a rename, so tests also count what is left in the folder. Where random names or keys matter, a
 * scripted source replaces the real one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/agents/files.hpp"
#include "quillpost/agents/texts.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace files_test {

using testing::mode_of;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Long enough to pass the reader's key rule of exactly 64 hex digits, so a test that uses it fails
// only for the reason it sets up itself.
const std::string kKey(64, 'a');

// Hands out the byte values it was given, one fill after another, each fill all one value.
class ScriptedRandom final : public contracts::RandomSource {
  public:
    explicit ScriptedRandom(std::vector<unsigned char> fills) : fills_(std::move(fills)) {}
    void fill(std::span<std::byte> out) override {
        // at() throws once the script has run out, so a test also limits how many draws the code
        // may make: one more than scripted fails the test.
        const unsigned char value = fills_.at(next_++);
        for (auto& b : out) b = std::byte{value};
    }

  private:
    std::vector<unsigned char> fills_;
    std::size_t next_ = 0;
};

// Uses the default random source, so only shape and difference can be checked: 32 bytes at two
// digits each give 64 characters.
TEST(AgentKeys, RandomKeysAreLowerHexAndDiffer) {
    auto a = random_hex_key();
    auto b = random_hex_key();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64U);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(AgentKeys, KeyIsTheHexOfTheInjectedSource) {
    // Each key takes a single fill of 32 bytes. The first is all 0xA5 and gives "a5" 32 times; the
    // second is all 0x0F and shows that a byte below 0x10 keeps its leading zero.
    ScriptedRandom random({0xA5, 0x0F});
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "a5";
    EXPECT_EQ(random_hex_key(random).value(), expected);
    EXPECT_EQ(random_hex_key(random).value().substr(0, 6), "0f0f0f");
}

// The proof must be repeatable, since two sides that hold the same key have to reach the same
// value. Changing one character, at the end of the key or at the start of the challenge, must
// change it.
TEST(AgentKeys, ProofDependsOnEveryCharacterOfKeyAndChallenge) {
    const std::string challenge(64, '1');
    const std::string proof = agent_server_proof(kKey, challenge);
    EXPECT_EQ(proof.size(), 64U);
    EXPECT_EQ(proof.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(proof, agent_server_proof(kKey, challenge));
    std::string other_key = kKey;
    other_key.back() = 'b';
    EXPECT_NE(proof, agent_server_proof(other_key, challenge));
    EXPECT_NE(proof, agent_server_proof(std::string(64, 'A'), challenge));  // letter case is kept
    std::string other_challenge = challenge;
    other_challenge.front() = '2';
    EXPECT_NE(proof, agent_server_proof(kKey, other_challenge));
}

TEST(AgentDiscovery, WrittenCompactOwnerOnlyAndReadBack) {
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    // Despite its name this call also creates the folder, which does not exist yet, and gives it
    // mode 0700. The write that follows needs the folder to be there.
    ASSERT_TRUE(refuse_agent_directory_link(dir));
    EXPECT_EQ(mode_of(dir), 0700U);
    const auto path = dir / "bridge.json";
    const Discovery discovery{1, 40123, kKey};
    ASSERT_TRUE(write_agent_discovery(path, discovery));
    // The exact text is compared, so member order and the absence of spaces are fixed too,
    // although the reader accepts other layouts.
    EXPECT_EQ(read_file(path), R"({"version":1,"port":40123,"server_key":")" + kKey + R"("})");
    EXPECT_EQ(mode_of(path), 0600U);
    auto back = read_agent_discovery(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, discovery);
    // Nothing but the file is left in the folder: the temporary name was renamed away.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(AgentDiscovery, TemporaryNameTakenByALeftoverIsPassedOver) {
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    ASSERT_TRUE(refuse_agent_directory_link(dir));
    // Byte 0 names ".tmpaaaaaa", byte 1 ".tmpbbbbbb": the first is a crashed run's leftover.
    write_file(dir / ".tmpaaaaaa", "left over");
    // Two fills for two attempts: the first name is taken, so the writer draws again and gets the
    // free one. A third draw would throw.
    ScriptedRandom random({0, 1});
    ASSERT_TRUE(write_agent_discovery(dir / "bridge.json", Discovery{1, 5, kKey}, random));
    // The leftover is neither overwritten nor cleaned up, since it could belong to a run that is
    // still writing.
    EXPECT_EQ(read_file(dir / ".tmpaaaaaa"), "left over");
    EXPECT_FALSE(std::filesystem::exists(dir / ".tmpbbbbbb"));  // renamed into place
    EXPECT_EQ(read_agent_discovery(dir / "bridge.json").value().port, 5);
}

// The two messages mark two stages. Text that does not have the expected shape is invalid: wrong
// types, numbers too large for their field (port 65536, version 256), unknown, repeated or missing
// members, trailing text. Text of the right shape with a value outside the rules is unsupported:
// version 2, port 0, or a key that is not 64 hex digits.
TEST(AgentDiscovery, StrictReaderTable) {
    TempFolder folder;
    const auto path = folder.path() / "bridge.json";
    // The key with its JSON quotes, ready to paste into the cases that are not about the key.
    const std::string key = R"(")" + kKey + R"(")";
    struct Case {
        std::string text;
        std::string_view error;  // empty: accepted
    };
    // The first two rows are the accepted ones: spaces and member order do not matter, and
    // upper-case hex digits pass. Every later row differs from a good file in one respect, so its
    // message can be traced to that rule.
    const Case cases[] = {
        {R"( { "server_key" : )" + key + R"(, "port": 5, "version": 1 } )", ""},
        {R"({"version":1,"port":5,"server_key":")" + std::string(64, 'F') + R"("})", ""},
        {R"({"version":1,"port":0,"server_key":)" + key + "}", texts::kUnsupportedDiscoveryFile},
        {R"({"version":2,"port":5,"server_key":)" + key + "}", texts::kUnsupportedDiscoveryFile},
        {R"({"version":1,"port":5,"server_key":")" + std::string(63, 'a') + R"("})", texts::kUnsupportedDiscoveryFile},
        {R"({"version":1,"port":5,"server_key":")" + std::string(65, 'a') + R"("})", texts::kUnsupportedDiscoveryFile},
        {R"({"version":1,"port":5,"server_key":")" + std::string(63, 'a') + R"(g"})", texts::kUnsupportedDiscoveryFile},
        {R"({"version":1,"port":65536,"server_key":)" + key + "}", texts::kInvalidDiscoveryFile},
        {R"({"version":256,"port":5,"server_key":)" + key + "}", texts::kInvalidDiscoveryFile},
        {R"({"version":1.0,"port":5,"server_key":)" + key + "}", texts::kInvalidDiscoveryFile},
        {R"({"version":1,"port":5,"server_key":)" + key + R"(,"comment":"x"})", texts::kInvalidDiscoveryFile},
        {R"({"version":1,"version":1,"port":5,"server_key":)" + key + "}", texts::kInvalidDiscoveryFile},
        {R"({"version":1,"server_key":)" + key + "}", texts::kInvalidDiscoveryFile},
        {R"({"version":1,"port":5,"server_key":)" + key + "} x", texts::kInvalidDiscoveryFile},
        {"[1,5," + key + "]", texts::kInvalidDiscoveryFile},
        {"", texts::kInvalidDiscoveryFile},
    };
    for (const auto& c : cases) {
        write_file(path, c.text);
        auto read = read_agent_discovery(path);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.text << ": " << read.error().message;
        } else {
            // ASSERT stops the test here, because asking for the error of a successful read on the
            // next line would not be valid.
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.error) << c.text;
        }
    }
}

TEST(AgentDiscovery, SizeBoundAndPathRules) {
    TempFolder folder;
    const auto path = folder.path() / "bridge.json";
    std::string text = R"({"version":1,"port":5,"server_key":")" + kKey + R"("})";
    // Pads a valid file with spaces up to exactly 4096 bytes, which is still accepted. One more
    // space makes 4097 and is refused, though the JSON itself is unchanged.
    text.resize(4096, ' ');
    write_file(path, text);
    EXPECT_TRUE(read_agent_discovery(path));
    write_file(path, text + " ");
    EXPECT_EQ(read_agent_discovery(path).error().message, texts::kInvalidDiscoveryFile);

    // A relative path has a message of its own, so it is told apart from a file with bad content.
    EXPECT_EQ(read_agent_discovery("bridge.json").error().message, texts::kDiscoveryPathNotAbsolute);
    auto missing = read_agent_discovery(folder.path() / "none.json");
    ASSERT_FALSE(missing);
    // A missing file keeps the system's error code, which lets a caller tell "not there" from
    // "there but unusable".
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_agent_discovery(folder.path()).error().message, texts::kInvalidDiscoveryFile);
}

TEST(AgentDiscovery, LinksAreRefusedNotFollowed) {
    TempFolder folder;
    const auto target = folder.path() / "real.json";
    // The link's target is a good file, so the refusal below can only be due to the link.
    ASSERT_TRUE(write_agent_discovery(target, Discovery{1, 5, kKey}));
    const auto link = folder.path() / "bridge.json";
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(read_agent_discovery(link).error().message, texts::kInvalidDiscoveryFile);
    EXPECT_EQ(refuse_agent_file_link(link).error().message, texts::kAgentFileIsLink);

    const auto real_dir = folder.path() / "real-dir";
    std::filesystem::create_directory(real_dir);
    const auto dir_link = folder.path() / "agent-access";
    std::filesystem::create_directory_symlink(real_dir, dir_link);
    EXPECT_EQ(refuse_agent_directory_link(dir_link).error().message, texts::kAgentDirectoryIsLink);
    // Anything of the wrong kind gets the link message as well: here a plain file stands where the
    // folder should be, and two lines down in meaning the reverse, a folder where a file should
    // be.
    EXPECT_EQ(refuse_agent_directory_link(target).error().message, texts::kAgentDirectoryIsLink);
    EXPECT_EQ(refuse_agent_file_link(real_dir).error().message, texts::kAgentFileIsLink);
}

// The bridge trusts only a file of its own user that no one else may change, in a folder of the same kind.
TEST(AgentDiscovery, AFileOrFolderOthersMayChangeIsRefused) {
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    std::filesystem::create_directory(dir);
    // Sets 0700 explicitly because the mode of a newly created directory depends on the umask, and
    // an extra write bit for others would spoil the first read.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto path = dir / "bridge.json";
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 5, kKey}));
    ASSERT_TRUE(read_agent_discovery(path));
    using std::filesystem::perms;
    // Adds one write bit at a time, first to the file (0620, then 0602) and then to the folder
    // (0720, then 0702). Each is put back before the next change, so every refusal has a single
    // cause.
    for (const perms extra : {perms::group_write, perms::others_write}) {
        std::filesystem::permissions(path, perms::owner_read | perms::owner_write | extra,
                                     std::filesystem::perm_options::replace);
        EXPECT_EQ(read_agent_discovery(path).error().message, texts::kDiscoveryNotPrivate);
        std::filesystem::permissions(path, perms::owner_read | perms::owner_write,
                                     std::filesystem::perm_options::replace);
        std::filesystem::permissions(dir, perms::owner_all | extra, std::filesystem::perm_options::replace);
        EXPECT_EQ(read_agent_discovery(path).error().message, texts::kDiscoveryNotPrivate);
        std::filesystem::permissions(dir, perms::owner_all, std::filesystem::perm_options::replace);
    }
    // With all modes restored the same file is accepted again, which shows that the refusals came
    // from the modes and not from its content.
    EXPECT_TRUE(read_agent_discovery(path));
    // A file of another user: root's own /etc/hostname stands for one (the tests never run as root).
    if (::geteuid() != 0 && std::filesystem::exists("/etc/hostname")) {
        EXPECT_EQ(read_agent_discovery("/etc/hostname").error().message, texts::kDiscoveryNotPrivate);
    }
}

// A reader that keeps the file it read follows every replacement and rewrite of it, and still refuses a file or
// folder others may change, a link in its place and a file gone, though it had read the file before.
TEST(AgentDiscovery, AKeptReadingFollowsTheFileAndKeepsEveryCheck) {
    TempFolder folder;
    const auto dir = folder.path() / "agent-access";
    std::filesystem::create_directory(dir);
    using std::filesystem::perms;
    std::filesystem::permissions(dir, perms::owner_all, std::filesystem::perm_options::replace);
    const auto path = dir / "bridge.json";
    // Starts empty and is passed to every read below, so each step meets whatever the earlier
    // reads left in it.
    std::optional<DiscoveryMemo> memo;
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 5, kKey}));
    EXPECT_EQ(read_agent_discovery(path, memo)->port, 5);
    // A successful read fills the memo; from here on, a read could wrongly answer from it, which
    // is what the remaining steps rule out.
    ASSERT_TRUE(memo);
    EXPECT_EQ(read_agent_discovery(path, memo)->port, 5);
    // A restarted program's file, renamed over the old one.
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 6, std::string(64, 'b')}));
    // Port and key both differ from the first file, so a stale answer would show in either of
    // them.
    EXPECT_EQ(*read_agent_discovery(path, memo), (Discovery{1, 6, std::string(64, 'b')}));
    // The same file written in place.
    write_file(path, R"({"version":1,"port":70,"server_key":")" + kKey + R"("})");
    // Sets the mode to exactly 0600, so the next read is judged by the new content alone.
    std::filesystem::permissions(path, perms::owner_read | perms::owner_write, std::filesystem::perm_options::replace);
    EXPECT_EQ(read_agent_discovery(path, memo)->port, 70);
    write_file(path, R"({"version":2,"port":7,"server_key":")" + kKey + R"("})");
    // Bad content has to give its error and not the last good value. The good file written next is
    // then picked up as usual.
    EXPECT_EQ(read_agent_discovery(path, memo).error().message, texts::kUnsupportedDiscoveryFile);
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 8, kKey}));
    EXPECT_EQ(read_agent_discovery(path, memo)->port, 8);

    // Repeats the mode checks with a filled memo: these changes leave the content as it was, so a
    // reader that compared only the content would miss them.
    for (const perms extra : {perms::group_write, perms::others_write}) {
        std::filesystem::permissions(path, perms::owner_read | perms::owner_write | extra,
                                     std::filesystem::perm_options::replace);
        EXPECT_EQ(read_agent_discovery(path, memo).error().message, texts::kDiscoveryNotPrivate);
        std::filesystem::permissions(path, perms::owner_read | perms::owner_write,
                                     std::filesystem::perm_options::replace);
        std::filesystem::permissions(dir, perms::owner_all | extra, std::filesystem::perm_options::replace);
        EXPECT_EQ(read_agent_discovery(path, memo).error().message, texts::kDiscoveryNotPrivate);
        std::filesystem::permissions(dir, perms::owner_all, std::filesystem::perm_options::replace);
    }
    // The refusals did not spoil later reads: once the modes are back, the port is 8 again.
    EXPECT_EQ(read_agent_discovery(path, memo)->port, 8);
    const auto kept = dir / "kept.json";
    std::filesystem::rename(path, kept);
    EXPECT_FALSE(read_agent_discovery(path, memo));
    // The link leads to the very file that was read before, moved to another name. Its content and
    // identity match what the memo knows, so the refusal has to come from looking at the path
    // itself.
    std::filesystem::create_symlink(kept, path);
    EXPECT_EQ(read_agent_discovery(path, memo).error().message, texts::kInvalidDiscoveryFile);
}

TEST(AgentDiscovery, WriteReplacesAndFailureKeepsTheOldFile) {
    TempFolder folder;
    const auto path = folder.path() / "bridge.json";
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 5, kKey}));
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 6, kKey}));
    EXPECT_EQ(read_agent_discovery(path)->port, 6);
    // A directory where the file should go: the rename fails and no temporary file is left behind.
    const auto blocked = folder.path() / "blocked";
    std::filesystem::create_directory(blocked);
    // Makes the blocking directory non-empty, so it cannot simply be replaced by the rename.
    std::filesystem::create_directory(blocked / "x");
    EXPECT_FALSE(write_agent_discovery(blocked, Discovery{1, 7, kKey}));
    // The two entries are bridge.json and the blocking directory; a temporary file left behind
    // would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
              2);
    // A bare file name has no parent folder in which to place the temporary file, so the write is
    // refused before anything is created.
    EXPECT_EQ(write_agent_discovery("bridge.json", Discovery{1, 7, kKey}).error().message,
              texts::kMissingAgentDirectory);
}

TEST(AgentDirectory, CreatesTheChainAndProtectsTheLastFolder) {
    TempFolder folder;
    // None of the three folders exists yet, so the call has to create the parents as well. Only
    // the last one has its mode checked.
    const auto dir = folder.path() / "a" / "b" / "agent-access";
    ASSERT_TRUE(refuse_agent_directory_link(dir));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700U);
    // Opens the folder to everyone (0777). The second call narrows it to 0700 again and succeeds,
    // so an existing folder with a loose mode is corrected, not refused.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    ASSERT_TRUE(refuse_agent_directory_link(dir));
    EXPECT_EQ(mode_of(dir), 0700U);
}

// Removal compares the key in the file with the one given, so a program that is ending does not
// delete the file that a newer run has put in its place.
TEST(AgentDiscovery, RemovedOnlyWithThisRunsKey) {
    TempFolder folder;
    const auto path = folder.path() / "bridge.json";
    ASSERT_TRUE(write_agent_discovery(path, Discovery{1, 5, kKey}));
    std::string other = kKey;
    // Differs from the stored key in the last character only, so a comparison of just the
    // beginning would not be enough.
    other.back() = 'b';
    remove_agent_discovery(path, other);
    EXPECT_TRUE(std::filesystem::exists(path));
    remove_agent_discovery(path, kKey);
    EXPECT_FALSE(std::filesystem::exists(path));
    remove_agent_discovery(path, kKey);  // missing: nothing happens
    write_file(path, "not json");
    // Text that cannot be parsed shows no matching key, so the file is left where it is.
    remove_agent_discovery(path, kKey);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace files_test
}  // namespace quillpost::agents
