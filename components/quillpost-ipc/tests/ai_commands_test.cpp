// The local AI commands over a Core with this build's local AI (no inference server installed): the state
// commands' answers and refusals, and how the two writing-assistance commands read their input.

#include <gtest/gtest.h>

#include "mail_fixture.hpp"

namespace quillpost::ipc {
namespace ai_commands_test {

using testing::core_error;

// Getting this refusal means the input was read and passed the operation's own checks, since those
// come before the look at the AI state. The tests below use it as the sign of accepted input.
constexpr std::string_view kActivateFirst = "Activate AI and finish the verified model download first";

// The input object is left open so that the argument can add members before "}}" closes it and the
// outer object. The argument must therefore be empty or start with a comma, as in ,"extra":1.
std::string compose_input(std::string_view extra_or_change) {
    std::string input =
        R"({"mode":"instruction","instruction":"Say thanks","kind":"New","source_id":null,"account_id":"1",)"
        R"("subject":"","recipients":[],"existing_text":"","language":"EN","desired_length":2)";
    return R"({"input":)" + input + std::string(extra_or_change) + "}}";
}

// Matches two fragments instead of the full text: "invalid args" marks arguments that could not be
// read, and the key tells which argument was at fault. A refusal by the operation itself is
// compared whole through core_error instead.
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

    // Both values are refused, but at different stages: "enabled" is read as a choice and turned
    // down by the operation, while "maybe" is no known choice and fails as the argument is read.
    EXPECT_EQ(f.call("ai.choice", R"({"choice":"enabled"})"), core_error("Protocol", "Choose Later or Never"));
    EXPECT_TRUE(refused_by_bridge(f.call("ai.choice", R"({"choice":"maybe"})"), "choice"));
    EXPECT_EQ(f.call("ai.download_pause", "{}"), core_error("Protocol", "AI is not active"));
    EXPECT_EQ(f.call("ai.download_resume", "{}"), core_error("Protocol", "AI is not active"));
    EXPECT_EQ(f.call("ai.activate", R"({"acceptEmbeddingTerms":false})"),
              core_error("Protocol", "Accept the EmbeddingGemma terms before downloading"));
    EXPECT_EQ(f.call("ai.reminder_claim", "{}"), (Answer{true, "false"}));

    // From here the steps build on each other in one fixture. Cancelling a download must leave the
    // "later" chosen just before, and deactivating then turns it into "never".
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
    // A selection of one space counts as empty and gets the same message as one that is too long.
    // It is refused before the AI state matters, otherwise the answer would be kActivateFirst.
    EXPECT_EQ(f.call("ai.rewrite_selection",
                     R"({"input":{"selection":" ","surrounding":"","language":"EN","preset":"shorter"}})"),
              core_error("Protocol", "Select up to 16,000 characters to rewrite"));

    EXPECT_EQ(f.call("ai.compose_instruction", compose_input("")), core_error("Protocol", kActivateFirst));
    // The input's own checks come before the state's.
    const std::string level_zero =
        compose_input("").replace(compose_input("").find(R"("desired_length":2)"), 18, R"("desired_length":0)");
    EXPECT_EQ(f.call("ai.compose_instruction", level_zero),
              core_error("Protocol", "Enter a brief AI instruction and try again"));
    // 0 above is read and then refused by the operation, but 256 already fails while the input is
    // read, so the answer names the argument. The offset found in one compose_input("") fits the
    // other because both texts are equal, and 18 is the length of "desired_length":2 with its
    // quotes.
    const std::string level_big =
        compose_input("").replace(compose_input("").find(R"("desired_length":2)"), 18, R"("desired_length":256)");
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", level_big), "input"));
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", compose_input(R"(,"extra":1)")), "input"));
    // Leaving out source_id is as good as sending null, so this call gets as far as the AI check.
    // Leaving out account_id below fails the reading. Each erase takes 17 characters, the trailing
    // comma included, to keep the JSON valid.
    std::string no_source = compose_input("");
    no_source.erase(no_source.find(R"("source_id":null,)"), 17);
    EXPECT_EQ(f.call("ai.compose_instruction", no_source), core_error("Protocol", kActivateFirst));
    std::string no_account = compose_input("");
    no_account.erase(no_account.find(R"("account_id":"1",)"), 17);
    EXPECT_TRUE(refused_by_bridge(f.call("ai.compose_instruction", no_account), "input"));
    // A reply needs a message to answer, and source_id is still null here, so changing only the
    // kind from "New" is enough to be refused.
    EXPECT_EQ(f.call("ai.compose_instruction",
                     compose_input("").replace(compose_input("").find(R"("kind":"New")"), 12, R"("kind":"Reply")")),
              core_error("Protocol", "Choose a message to answer"));
}


TEST(AiCommands, AssistantRulesOnlyInTheSettingsWindow) {
    testing::MailFixture f;
    const auto forbidden = core_error("Forbidden", "Manage assistant automation in Quillpost Settings.");
    const std::string rules =
        R"({"rules":{"generation":0,"auto_create_drafts":true,"auto_create_events":false,"auto_send_invitations":false,)"
        R"("auto_send_mail":false,"send_account_ids":[],"send_allowlist":[],"daily_send_limit":0}})";
    // The window name must match "settings" exactly: another case, a longer name with the same
    // start and an empty name are all refused, for reading the rules as well as for changing them.
    for (const char* window : {"", "main", "Settings", "settings2"}) {
        EXPECT_EQ(f.call_from(window, "ai.assistant_rules", "{}"), forbidden) << window;
        EXPECT_EQ(f.call_from(window, "ai.assistant_update_rules", rules), forbidden) << window;
    }
    auto fresh = f.call_from("settings", "ai.assistant_rules", "{}");
    // An assertion that ends the test here keeps the text searches below from running on a
    // refusal, and prints the answer that came instead.
    ASSERT_TRUE(fresh.resolved) << fresh.json;
    EXPECT_NE(fresh.json.find(R"("auto_send_mail":false)"), std::string::npos) << fresh.json;
    EXPECT_NE(fresh.json.find(R"("daily_send_limit":0)"), std::string::npos) << fresh.json;
    // The rules carry generation 0, which matches the store nobody has saved to yet. This save
    // makes that number stale, so the identical call that follows is refused.
    auto first = f.call_from("settings", "ai.assistant_update_rules", rules);
    ASSERT_TRUE(first.resolved) << first.json;
    EXPECT_NE(first.json.find(R"("auto_create_drafts":true)"), std::string::npos) << first.json;
    // The same rules again under the old generation: someone saved in between.
    EXPECT_EQ(f.call_from("settings", "ai.assistant_update_rules", rules),
              core_error("Protocol", "Assistant rules changed on this computer. Reload them first"));
    // Rules that break a rule are refused before the lock or the store.
    std::string wild = rules;
    // This text still carries the stale generation 0, yet the answer is about the rules and not
    // about a change elsewhere, which shows that the rules are checked first.
    wild.replace(wild.find(R"("send_allowlist":[])"), 19, R"("send_allowlist":["*"])");
    EXPECT_EQ(f.call_from("settings", "ai.assistant_update_rules", wild),
              core_error("Protocol", "Check the assistant automation rules"));
}

TEST(AiCommands, AssistantExecuteReadsItsInput) {
    testing::MailFixture f;
    const std::string plan(48, 'a');
    // No key for the places: every action; the plan is not there and nothing was ever started.
    EXPECT_EQ(f.call("ai.assistant_execute", R"({"input":{"plan_id":")" + plan +
                                                 R"(","request_id":"request-0000000001","choices":[],"approve_once":false}})"),
              core_error("Protocol", "Assistant plan expired. Ask Quillpost again"));
    // approve_once has no default: without it the input cannot be read at all. The short
    // request_id in the next call is read, and the operation refuses it instead.
    EXPECT_TRUE(refused_by_bridge(
        f.call("ai.assistant_execute", R"({"input":{"plan_id":")" + plan + R"(","request_id":"request-0000000001","choices":[]}})"),
        "input"));
    EXPECT_EQ(f.call("ai.assistant_execute", R"({"input":{"plan_id":")" + plan +
                                                 R"(","request_id":"short","choices":[],"approve_once":true}})"),
              core_error("Protocol", "Invalid assistant plan request"));

    // The plan edits: strict input, then AI must be on.
    const std::string selection = R"({"input":{"plan_id":")" + plan + R"(","request_id":"r","index":0,"account_id":"1"}})";
    EXPECT_EQ(f.call("ai.assistant_select_account", selection),
              core_error("Protocol", "AI was disabled. Ask Quillpost again"));
    // Same input as the selection above except for the index: 0 gets as far as the AI check, 256
    // is refused while the input is read.
    EXPECT_TRUE(refused_by_bridge(
        f.call("ai.assistant_select_account",
               R"({"input":{"plan_id":")" + plan + R"(","request_id":"r","index":256,"account_id":"1"}})"),
        "input"));
    // The content is checked before the AI state: AI is off here too, but the empty subject is
    // what gets reported.
    EXPECT_EQ(f.call("ai.assistant_update_content", R"({"input":{"plan_id":")" + plan +
                                                        R"(","request_id":"r","index":0,"subject":"","body":"Hi"}})"),
              core_error("Protocol", "Check the revised message content"));
    // An unknown key fails the reading here, so the content message of the call above is never
    // reached. ai.rewrite_selection, by contrast, accepts an extra "x".
    EXPECT_TRUE(refused_by_bridge(
        f.call("ai.assistant_update_content",
               R"({"input":{"plan_id":")" + plan + R"(","request_id":"r","index":0,"subject":"","body":"Hi","x":1}})"),
        "input"));
}

}  // namespace ai_commands_test
}  // namespace quillpost::ipc
