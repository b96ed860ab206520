/*
 * Checks when painting falls to the CPU, judged by the entries of a device folder and by what the
 * user set. The fixture gives each test a fresh temporary folder, so the machine's real devices
 * play no part. The first test asks paint_on_cpu, which gets the user's value as an argument; the
 * second runs choose_painting and reads its answer back from the environment. That environment
 * belongs to the whole process, so the second test saves both variables first and puts them back
 * at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "painting.hpp"

namespace quillpost::desktop {
namespace {

class DriFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-dri-XXXXXX").string();
        // mkdtemp writes the generated name over the six X's in place, so pattern holds the real
        // path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dri_ = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dri_, ignored);
    }
    // A plain file with one byte stands in for a device node; its name is enough for the expected
    // answers.
    void add(const char* name) { std::ofstream(dri_ / name).put('\n'); }
    std::filesystem::path dri_;
};

TEST_F(DriFolder, PaintsOnTheCpuOnlyWithoutARenderNodeAndWithoutTheUsersOwnChoice) {
    EXPECT_TRUE(paint_on_cpu(dri_, nullptr));
    // A display-only card node is no GPU to render with.
    add("card0");
    EXPECT_TRUE(paint_on_cpu(dri_, nullptr));
    add("renderD128");
    EXPECT_FALSE(paint_on_cpu(dri_, nullptr));
    // A folder that does not exist counts like one without a render node.
    EXPECT_TRUE(paint_on_cpu(dri_ / "missing", nullptr));
    // Whatever the user set, even "0", stays theirs.
    EXPECT_FALSE(paint_on_cpu(dri_ / "missing", "0"));
    // Even "1" gives false: the result tells whether the program has to make the choice itself,
    // not whether the CPU ends up painting.
    EXPECT_FALSE(paint_on_cpu(dri_ / "missing", "1"));
}

// Without a render node both choices are made for the web processes (under automation only CPU painting); with one,
// neither; the user's own values stay.
TEST_F(DriFolder, ChoosesCpuPaintingAndNoCompositingTogetherAndKeepsWhatTheUserSet) {
    constexpr const char* kPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    constexpr const char* kCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";
    // getenv gives null for a missing variable, which std::string cannot be built from, so the
    // word "unset" stands for that state here and in the table.
    const auto value = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : "unset"); };
    const std::string kept_painting = value(kPainting);
    const std::string kept_compositing = value(kCompositing);
    // A null user value leaves that variable unset before the call. The two are kept
    // independently: with "0" for compositing alone and no render node, painting still becomes "1"
    // while compositing stays "0".
    struct Case {
        bool automated;
        bool render_node;
        const char* user_painting;
        const char* user_compositing;
        std::string painting;
        std::string compositing;
    };
    for (const Case& each : std::initializer_list<Case>{
             {false, false, nullptr, nullptr, "1", "1"},
             {false, false, "0", nullptr, "0", "1"},
             {false, false, nullptr, "0", "1", "0"},
             {true, false, nullptr, nullptr, "1", "unset"},
             {false, true, nullptr, nullptr, "unset", "unset"},  // last: the node stays in the folder
         }) {
        ::unsetenv(kPainting);
        ::unsetenv(kCompositing);
        if (each.user_painting) ::setenv(kPainting, each.user_painting, 1);
        if (each.user_compositing) ::setenv(kCompositing, each.user_compositing, 1);
        if (each.render_node) add("renderD128");
        choose_painting(each.automated, dri_);
        EXPECT_EQ(value(kPainting), each.painting);
        EXPECT_EQ(value(kCompositing), each.compositing);
    }
    // The loop above uses EXPECT, which does not end the test, so a failing row still reaches this
    // restore.
    for (const auto& [name, kept] : {std::pair{kPainting, kept_painting}, std::pair{kCompositing, kept_compositing}}) {
        if (kept == "unset") ::unsetenv(name);
        else ::setenv(name, kept.c_str(), 1);
    }
}

}  // namespace
}  // namespace quillpost::desktop
