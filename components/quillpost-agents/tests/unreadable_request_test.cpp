// What the bridge still reads of a line its JSON reader refuses: why it was refused, and the request's id.

#include <gtest/gtest.h>

#include <string>

#include "quillpost/agents/unreadable_request.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {
namespace unreadable_request_test {

using contracts::JsonValue;

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The scan's depth is the reader's: one level more than it reads is what it refuses.
TEST(UnreadableRequestTest, TheReadersDepthIsTheLimit) {
    EXPECT_TRUE(contracts::json::parse_json_value(nested(kReadableJsonDepth)));
    EXPECT_FALSE(contracts::json::parse_json_value(nested(kReadableJsonDepth + 1)));
    EXPECT_EQ(inspect_unreadable_request(nested(kReadableJsonDepth + 1)).reason, UnreadableJson::TooDeep);
    // A million levels are scanned without recursion.
    EXPECT_EQ(inspect_unreadable_request(nested(1'000'000)).reason, UnreadableJson::TooDeep);
}

TEST(UnreadableRequestTest, TheIdIsReadWhereTheRequestNamesOne) {
    const std::string deep = nested(200);
    struct Case {
        std::string line;
        UnreadableJson reason;
        std::optional<JsonValue> id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"params":{"q":"\ud800"}})", UnreadableJson::LoneSurrogate, JsonValue(7)},
        {R"({"jsonrpc":"2.0","id":-9223372036854775808,"params":{"q":"\udc00x"}})", UnreadableJson::LoneSurrogate,
         JsonValue(std::int64_t{-9223372036854775807LL - 1})},
        {R"({"id":18446744073709551615,"jsonrpc":"2.0","p":)" + deep + "}", UnreadableJson::TooDeep,
         JsonValue(std::uint64_t{18446744073709551615ULL})},
        {R"( { "p" : )" + deep + R"( , "id" : "a\u00e9\ud83d\ude00" , "jsonrpc" : "2.0" } )", UnreadableJson::TooDeep,
         JsonValue("a\xC3\xA9\xF0\x9F\x98\x80")},
        // A pair of surrogates is one character; a surrogate in the id leaves no id to read.
        {R"({"jsonrpc":"2.0","id":"\ud800","p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1.5,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"2.0","id":18446744073709551616,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"2.0","id":[1],"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"jsonrpc":"1.0","id":3,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        {R"({"id":3,"p":)" + deep + "}", UnreadableJson::TooDeep, std::nullopt},
        // Only the top level's members count.
        {R"({"jsonrpc":"2.0","p":{"id":4,"q":)" + deep + "}}", UnreadableJson::TooDeep, std::nullopt},
        {R"([{"jsonrpc":"2.0","id":5},)" + deep + "]", UnreadableJson::TooDeep, std::nullopt},
        // Not JSON: no id, whatever the line names.
        {R"({"jsonrpc":"2.0","id":6,"p":)" + deep, UnreadableJson::NotJson, std::nullopt},
        {R"({"jsonrpc":"2.0","id":6,"p":"\x"})", UnreadableJson::NotJson, std::nullopt},
        {R"({"jsonrpc":"2.0","id":6,"p":01})", UnreadableJson::NotJson, std::nullopt},
        {R"({"jsonrpc":"2.0","id":6} x)", UnreadableJson::NotJson, std::nullopt},
        {"{\"jsonrpc\":\"2.0\",\"id\":6,\"p\":\"\xFF\"}", UnreadableJson::NotJson, std::nullopt},
        {"{\"jsonrpc\":\"2.0\",\"id\":6,\"p\":\"a\tb\"}", UnreadableJson::NotJson, std::nullopt},
        {"", UnreadableJson::NotJson, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 120));
        const auto read = inspect_unreadable_request(c.line);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.id, c.id);
    }
}

}  // namespace unreadable_request_test
}  // namespace quillpost::agents
