#include "quillpost/contracts/text/code_points.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillpost::contracts::text {
namespace code_points_test {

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

TEST(CodePointClasses, WhiteSpaceAtEitherEnd) {
    const struct {
        std::string_view text;
        std::size_t leading;
        std::size_t trailing;
    } cases[] = {
        {"", 0, 0},
        {" a\t", 1, 1},
        {"\xC2\xA0x\xC2\x85", 2, 2},
        {"\xE3\x80\x80x\xE2\x80\x8A", 3, 3},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", 0, 0},  // U+200B is not white space
        {"\x85x\xA0", 0, 0},                  // stray continuation bytes
        {"\xC0\xA0x\xF0\x80\x80\xA0", 0, 0},  // overlong forms of a space
        {"\xE2\xC2\xA0", 0, 2},
        {"x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(leading_white_space_length(c.text), c.leading);
        EXPECT_EQ(trailing_white_space_length(c.text), c.trailing);
    }
}

}  // namespace code_points_test
}  // namespace quillpost::contracts::text
