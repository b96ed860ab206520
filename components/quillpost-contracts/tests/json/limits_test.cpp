// The bounds of a server's JSON answer: refused at the first value or level past them, within bounded memory
// whatever the answer's size; an answer at the bounds is read whole.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/testing/hostile_json.hpp"

namespace quillpost::contracts::json {
namespace limits_test {

TEST(JsonLimits, EachShapePastTheBoundsIsRefusedWhereTheBoundWasPassed) {
    for (const auto& [label, text] : testing::hostile_json_answers()) {
        auto read = parse_json_value(text, JsonLimits{});
        ASSERT_FALSE(read.has_value()) << label;
        EXPECT_EQ(read.error().kind, JsonErrorKind::Limits) << label << ": " << read.error().message();
        // The unbounded reader takes each of them: the bound is the only refusal.
        EXPECT_TRUE(parse_json_value(text).has_value()) << label;
    }
    // The refusal names the bound and where it was passed: where the fifth value ends, not at the text's end.
    const std::string array = "[0,0,0,0,0,0,0,0,0]";
    auto refused = parse_json_value(array, JsonLimits{.max_depth = 64, .max_values = 4});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "more than 4 values at line 1 column 9");
    auto deep = parse_json_value("[[[1]]]", JsonLimits{.max_depth = 2, .max_values = 100});
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().kind, JsonErrorKind::Limits);
    EXPECT_EQ(deep.error().text, "nested deeper than 2 levels");
    // A syntax error stays one.
    EXPECT_EQ(parse_json_value("[0,]", JsonLimits{}).error().kind, JsonErrorKind::Syntax);
}

TEST(JsonLimits, AnAnswerAtTheBoundsIsReadWhole) {
    const JsonLimits limits{};
    const auto at_depth = parse_json_value(std::string(limits.max_depth, '[') + std::string(limits.max_depth, ']'), limits);
    EXPECT_TRUE(at_depth.has_value());
    std::string object = "{";
    // The object and its members' keys and values: exactly the bound.
    for (std::size_t i = 0; i < (limits.max_values - 1) / 2; ++i)
        object += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":" + std::to_string(i);
    auto read = parse_json_value(object + "}", limits);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    ASSERT_NE(read->if_object(), nullptr);
    EXPECT_EQ(read->if_object()->size(), (limits.max_values - 1) / 2);
}

// Runs `work` in a child process and answers its peak resident set in MiB, or -1 when it did not end with 0.
long peak_mib_of(const std::function<bool()>& work) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss / 1024;
}

TEST(JsonLimits, AnswersOfTheLargestAdmittedSizeAreRefusedWithinBoundedMemory) {
    // 64 MiB, the largest answer a provider admits (Gmail's), of each costly shape: small values in one array, keys in
    // one object, and an array that nests as deep as the text allows.
    constexpr std::size_t kCap = 64u << 20;
    struct Shape {
        std::string_view label, open, unit, close;
    };
    const std::vector<Shape> shapes = {{"an array of zeros", "[0", ",0", "]"},
                                       {"an object of keys", "{\"\":0", ",\"\":0", "}"},
                                       {"nested arrays", "[", "[", "]"}};
    for (const auto& shape : shapes) {
        auto peak = peak_mib_of([&shape] {
            std::string text;
            text.reserve(kCap);
            text.append(shape.open);
            const bool nested = shape.close == "]" && shape.unit == "[";
            const std::size_t units = (kCap - shape.open.size() - shape.close.size()) / (nested ? 2 : shape.unit.size());
            for (std::size_t i = 0; i < units; ++i) text.append(shape.unit);
            for (std::size_t i = 0; i <= (nested ? units : 0); ++i) text.append(shape.close);
            auto read = parse_json_value(text, JsonLimits{});
            return !read && read.error().kind == JsonErrorKind::Limits;
        });
        ASSERT_GT(peak, 0) << shape.label << ": not refused for its bounds";
        // The text itself is 64 MiB of it.
        EXPECT_LE(peak, 256) << shape.label;
    }
}

}  // namespace limits_test
}  // namespace quillpost::contracts::json
