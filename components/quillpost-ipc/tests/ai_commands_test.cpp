// The local AI commands over a Core with this build's local AI (no inference server installed): the state
// commands' answers and refusals, and how the two writing-assistance commands read their input.

#include <gtest/gtest.h>

#include "mail_fixture.hpp"

namespace quillpost::ipc {
namespace ai_commands_test {

using testing::core_error;

constexpr std::string_view kActivateFirst = "Activate AI and finish the verified model download first";

std::string compose_input(std::string_view extra_or_change) {
    std::string input =
        R"({"mode":"instruction","instruction":"Say thanks","kind":"New","source_id":null,"account_id":"1",)"
        R"("subject":"","recipients":[],"existing_text":"","language":"EN","desired_length":2)";
    return R"({"input":)" + input + std::string(extra_or_change) + "}}";
}

bool refused_by_bridge(const Answer& answer, std::string_view key) {
    return !answer.resolved && answer.json.find("invalid args") != std::string::npos &&
           answer.json.find(key) != std::string::npos;
}

TEST(AiCommands, StatusAndStateChanges) {
    testing::MailFixture f;
    auto status = f.value("ai.status", "{}");
    EXPECT_EQ(*status.find("choice")->if_string(), "undecided");
    EXPECT_EQ(*status.find("phase")->if_string(), "disabled");
    // No inference server beside the program in this test.
    EXPECT_EQ(*status.find("runtime_available")->if_bool(), false);

    EXPECT_EQ(f.call("ai.choice", R"({"choice":"enabled"})"), core_error("Protocol", "Choose Later or Never"));
    EXPECT_TRUE(refused_by_bridge(f.call("ai.choice", R"({"choice":"maybe"})"), "choice"));
    EXPECT_EQ(f.call("ai.download_pause", "{}"), core_error("Protocol", "AI is not active"));
    EXPECT_EQ(f.call("ai.download_resume", "{}"), core_error("Protocol", "AI is not active"));
    EXPECT_EQ(f.call("ai.activate", R"({"acceptEmbeddingTerms":false})"),
              core_error("Protocol", "Accept the EmbeddingGemma terms before downloading"));
    EXPECT_EQ(f.call("ai.reminder_claim", "{}"), (Answer{true, "false"}));

    auto later = f.value("ai.choice", R"({"choice":"later"})");
    EXPECT_EQ(*later.find("choice")->if_string(), "later");
    EXPECT_EQ(*f.value("ai.download_cancel", "{}").find("choice")->if_string(), "later");
    auto off = f.value("ai.deactivate", R"({"removeModels":true})");
    EXPECT_EQ(*off.find("choice")->if_string(), "never");
    EXPECT_EQ(*off.find("phase")->if_string(), "disabled");
}

TEST(AiCommands, WritingAssistanceInputs) {
    testing::MailFixture f;
    // A rewrite input with an extra key is read; the operation then finds local AI off.
    EXPECT_EQ(
        f.call("ai.rewrite_selection",
               R"({"input":{"selection":"Call at 5","surrounding":"","language":"EN","preset":"shorter","x":1}})"),
        core_error("Protocol", kActivateFirst));
    EXPECT_EQ(f.call("ai.rewrite_selection",
                     R"({"input":{"selection":" ","surrounding":"","language":"EN","preset":"shorter"}})"),
              core_error("Protocol", "Select up to 16,000 characters to rewrite"));

    EXPECT_EQ(f.call("ai.compose_instruction", compose_input("")), core_error("Protocol", kActivateFirst));
    // The input's own checks come before the state's.
    const std::string level_zero =
        compose_input("").replace(compose_input("").find(R"("desired_length":2)"), 18, R"("desired_length":0)");
    EXPECT_EQ(f.call("ai.compose_instruction", level_zero),
              core_error("Protocol", "Enter a brief AI instruction and try again"));
    const std::string level_big =
        compose_input("").replace(compose_input("").find(R"("desired_length":2)"), 18, R"("desired_length":256)");
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", level_big), "input"));
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", compose_input(R"(,"extra":1)")), "input"));
    std::string no_source = compose_input("");
    no_source.erase(no_source.find(R"("source_id":null,)"), 17);
    EXPECT_EQ(f.call("ai.compose_instruction", no_source), core_error("Protocol", kActivateFirst));
    std::string no_account = compose_input("");
    no_account.erase(no_account.find(R"("account_id":"1",)"), 17);
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", no_account), "input"));
    EXPECT_EQ(f.call("ai.compose_instruction",
                     compose_input("").replace(compose_input("").find(R"("kind":"New")"), 12, R"("kind":"Reply")")),
              core_error("Protocol", "Choose a message to answer"));
}

}  // namespace ai_commands_test
}  // namespace quillpost::ipc
