#include "quillpost/contracts/text/code_points.hpp"

#include <gtest/gtest.h>

namespace quillpost::contracts::text {
namespace {

TEST(CodePointClasses, ControlsAndWhiteSpace) {
    const struct {
        char32_t cp;
        bool control;
        bool white_space;
    } cases[] = {
        {0x00, true, false},    {0x09, true, true},     {0x0D, true, true},    {0x1F, true, false},
        {0x20, false, true},    {0x21, false, false},   {0x7E, false, false},  {0x7F, true, false},
        {0x85, true, true},     {0x9F, true, false},    {0xA0, false, true},   {0xA1, false, false},
        {0x1680, false, true},  {0x1FFF, false, false}, {0x2000, false, true}, {0x200A, false, true},
        {0x200B, false, false}, {0x2028, false, true},  {0x202F, false, true}, {0x205F, false, true},
        {0x3000, false, true},  {0xFEFF, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_control(c.cp), c.control) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_white_space(c.cp), c.white_space) << std::hex << static_cast<unsigned>(c.cp);
    }
}

}  // namespace
}  // namespace quillpost::contracts::text
