#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "painting.hpp"

namespace quillpost::desktop {
namespace {

class DriFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-dri-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dri_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dri_, ignored);
    }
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
    EXPECT_TRUE(paint_on_cpu(dri_ / "missing", nullptr));
    // Whatever the user set, even "0", stays theirs.
    EXPECT_FALSE(paint_on_cpu(dri_ / "missing", "0"));
    EXPECT_FALSE(paint_on_cpu(dri_ / "missing", "1"));
}

}  // namespace
}  // namespace quillpost::desktop
