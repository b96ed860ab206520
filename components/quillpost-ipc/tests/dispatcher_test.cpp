/*
 * Follows a command from its name to its answer: lookup in the fixed command table, registration
 * of a handler, dispatch, and the reading of managed state and arguments inside the handler. The
 * Dispatcher and CommandFrame tests fill a CommandRegistry first and then move it into a Bridge,
 * so registration has to be finished by then. A task command answers later, and its test has to
 * run the runtime until the reply arrives; an inline command has answered when dispatch returns.
 * Handlers are registered under real table names, since other names are refused, but what they do
 * here is made up for the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "bridge_support.hpp"
#include "quillpost/ipc/command_table.hpp"

namespace quillpost::ipc {
namespace dispatcher_test {

namespace rt = contracts::runtime;
using testing::Bridge;
using testing::rejected_text;

TEST(CommandTable, HoldsTheNamesOfThePageWithThreeInlineCommands) {
    auto table = command_table();
    std::set<std::string_view> inline_names;
    for (const auto& entry : table) {
        // The first entry has no predecessor to compare with. The strict comparison for the others
        // demands sorted names and rules out duplicates as well.
        if (&entry != table.data()) {
            EXPECT_LT((&entry)[-1].name, entry.name);
        }
        for (char c : entry.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '.' || c == '_') << entry.name;
        if (entry.mode == CommandMode::Inline) inline_names.insert(entry.name);
        EXPECT_EQ(find_command(entry.name), static_cast<std::size_t>(&entry - table.data()));
    }
    // The set is compared exactly, so making another command inline, or turning one of these into
    // a task, has to be reflected here.
    EXPECT_EQ(inline_names, (std::set<std::string_view>{"events.recurrence_from_options", "accounts.cancel_setup",
                                                        "commands.served"}));
}

TEST(CommandTable, MatchesOnlyTheExactName) {
    // The last entry is "messages.list" plus a NUL byte, 13 + 1 = 14. The length must be given,
    // because a view made from the literal alone would stop at the NUL and equal the valid name.
    for (std::string_view near_miss : std::initializer_list<std::string_view>{
             "Messages.list", " messages.list", "messages.list ", "messages.lis", "messages.listx", "messages", "",
             "reminder_fallback_enabled", std::string_view("messages.list\0", 14)}) {
        EXPECT_FALSE(find_command(near_miss)) << "[" << near_miss << "]";
    }
    EXPECT_TRUE(find_command("messages.list"));
    EXPECT_TRUE(find_command("agents_status"));
    EXPECT_TRUE(find_command("accounts.cancel_transfers_and_remove"));  // the longest name, 36 bytes
}

TEST(CommandTable, LabelsQuoteTheNameExceptForAgentConnections) {
    EXPECT_EQ(command_label("messages.list"), "\"messages.list\"");
    // 13 characters of name and two quotes.
    EXPECT_EQ(command_label("messages.list").size(), 15u);
    EXPECT_EQ(command_label("agents_create_grant"), "agents_create_grant");
    EXPECT_EQ(command_label("agents_audit"), "agents_audit");  // beside the signature table
    EXPECT_EQ(command_label("commands.served"), "\"commands.served\"");
}

// Answers with the id it was given, as a JSON string, so a test can tell which call an answer
// belongs to.
rt::Awaitable<Answer> echo_id(CommandCall call) {
    auto id = call.arg<contracts::LocalId>("id");
    if (!id) co_return reject(id.error());
    co_return resolve(*id);
}

TEST(CommandRegistry, RefusesNamesOutsideTheTableWrongModesAndRepeats) {
    CommandRegistry registry;
    EXPECT_FALSE(registry.add_task("messages.frobnicate", echo_id));
    EXPECT_FALSE(registry.add_task("events.recurrence_from_options", echo_id));
    EXPECT_FALSE(registry.add_inline("messages.get", [](CommandCall) { return resolve_null(); }));
    // Succeeds although add_inline was just refused for the same name: a refused registration does
    // not occupy it. The repeat after this one fails because the name is now taken.
    EXPECT_TRUE(registry.add_task("messages.get", echo_id));
    EXPECT_FALSE(registry.add_task("messages.get", echo_id));
    EXPECT_TRUE(registry.serves("messages.get"));
    EXPECT_FALSE(registry.serves("messages.list"));
}

TEST(CommandRegistry, EveryCommandOfThisBuildRegisters) {
    CommandRegistry registry;
    EXPECT_TRUE(register_all_commands(registry));
}

TEST(Dispatcher, AnUnknownNameAndAKnownNameThisBuildDoesNotServeAreNotTaken) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.get", echo_id));
    Bridge bridge(std::move(registry));

    for (std::string name : {"Messages.get", " messages.get", "messages.list", "reminder_fallback_enabled"}) {
        bool answered = false;
        // std::move merely offers the call here. When dispatch returns false the invoke must be
        // left intact, because whoever made the call still needs its reply to answer it; the
        // assertion after dispatch reads it for that reason.
        Invoke invoke{name, payload_from_text(R"({"id":"1"})"), [&](Answer) { answered = true; }};
        EXPECT_FALSE(bridge.dispatcher.dispatch_ipc_command(std::move(invoke))) << name;
        EXPECT_FALSE(answered);
        ASSERT_TRUE(invoke.reply) << "a call not taken is left to the transport";
        EXPECT_EQ(bridge.call(name, "{}"), rejected_text("Command " + name + " not found"));
    }
}

TEST(Dispatcher, ATaskCommandAnswersThroughItsReplyAfterDispatchReturned) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.get", echo_id));
    Bridge bridge(std::move(registry));

    // Shared between the test and the invoke, since the reply can arrive after dispatch has
    // returned.
    auto pending = std::make_shared<testing::PendingCall>();
    EXPECT_TRUE(
        bridge.dispatcher.dispatch_ipc_command(testing::make_invoke("messages.get", R"({"id":"42"})", pending)));
    EXPECT_EQ(pending->count(), 0u) << "the task runs detached on the runtime";
    ASSERT_TRUE(bridge.runtime.run_until([&] { return pending->count() == 1; }));
    EXPECT_EQ(*pending->first(), (Answer{true, "\"42\""}));
}

TEST(Dispatcher, AnInlineCommandHasAnsweredWhenDispatchReturns) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_inline("accounts.cancel_setup", [](CommandCall call) {
        auto attempt = call.arg<std::string>("attemptId");
        if (!attempt) return reject(attempt.error());
        return resolve(*attempt == "abcdefgh");
    }));
    Bridge bridge(std::move(registry));
    auto pending = std::make_shared<testing::PendingCall>();
    EXPECT_TRUE(bridge.dispatcher.dispatch_ipc_command(
        testing::make_invoke("accounts.cancel_setup", R"({"attemptId":"abcdefgh"})", pending)));
    // The first answer is read without running the runtime; this works because an inline command
    // has replied before dispatch returns.
    EXPECT_EQ(*pending->first(), (Answer{true, "true"}));
}

TEST(Dispatcher, AnswersWhichCommandsItServesInOneCall) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.get", echo_id));
    ASSERT_TRUE(registry.add_task("accounts.list", echo_id));
    Bridge bridge(std::move(registry));
    // The test did not register commands.served, yet it is listed. The names come back sorted,
    // although messages.get was registered first.
    EXPECT_EQ(bridge.call("commands.served", "{}"),
              (Answer{true, R"(["accounts.list","commands.served","messages.get"])"}));

    CommandRegistry everything;
    ASSERT_TRUE(register_all_commands(everything));
    std::size_t registered = 0;
    // Counted before the registry is moved into the Bridge.
    for (const auto& entry : command_table()) registered += everything.serves(entry.name) ? 1 : 0;
    Bridge full(std::move(everything));
    const Answer served = full.call("commands.served", "{}");
    ASSERT_TRUE(served.resolved);
    // A list of n names has n - 1 commas, and the command adds itself to the registered names, so
    // the commas equal the registered count. The small case above has 2 registered names, 3 listed
    // and 2 commas. This holds because table names contain no commas.
    EXPECT_EQ(std::count(served.json.begin(), served.json.end(), ','), static_cast<std::ptrdiff_t>(registered))
        << "every registered name and the command itself";
    EXPECT_NE(served.json.find(R"("messages.list")"), std::string::npos);
    EXPECT_EQ(served.json.find(R"("messages.frobnicate")"), std::string::npos);
}

// Many calls of one command at once: each is answered once, in whatever order they finish.
TEST(Dispatcher, ConcurrentCallsAreEachAnsweredOnce) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.get", echo_id));
    Bridge bridge(std::move(registry));
    std::vector<std::shared_ptr<testing::PendingCall>> calls;
    // Starts at 1 because 0 is not a valid id and would be refused.
    for (int i = 1; i <= 200; ++i) {
        calls.push_back(std::make_shared<testing::PendingCall>());
        ASSERT_TRUE(bridge.dispatcher.dispatch_ipc_command(
            testing::make_invoke("messages.get", R"({"id":")" + std::to_string(i) + "\"}", calls.back())));
    }
    ASSERT_TRUE(bridge.runtime.run_until([&] {
        for (auto& c : calls)
            if (c->count() == 0) return false;
        return true;
    }));
    // The wait above ends once no call is without an answer. Letting the remaining work finish
    // first gives a second reply the chance to show up in the counts below.
    bridge.runtime.settle();
    for (int i = 1; i <= 200; ++i) {
        EXPECT_EQ(calls[i - 1]->count(), 1u);
        EXPECT_EQ(*calls[i - 1]->first(), (Answer{true, "\"" + std::to_string(i) + "\""}));
    }
}

// Managed state with a recognisable value: the 7 in an answer shows that the handler reached this
// object.
struct Marker {
    int value = 7;
};

// The order of the reads is what the tests below depend on: state, then `id`, then `permanent`,
// with the first failure ending the call. The second number of the answer says whether `permanent`
// had a value, not what it was, so `false` would also give 1. A missing key and null both count as
// no value.
rt::Awaitable<Answer> needs_core_then_id(CommandCall call) {
    auto marker = call.state<Marker>("core");
    if (!marker) co_return reject(marker.error());
    auto id = call.arg<contracts::LocalId>("id");
    if (!id) co_return reject(id.error());
    auto permanent = call.optional_arg<bool>("permanent");
    if (!permanent) co_return reject(permanent.error());
    co_return resolve_json("[" + std::to_string((*marker)->value) + "," + (permanent->has_value() ? "1" : "0") + "]");
}

TEST(CommandFrame, AMissingManagedStateIsAnsweredBeforeAnyArgumentIsRead) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.delete", needs_core_then_id));
    Bridge bridge(std::move(registry));
    // The arguments are empty, so `id` would fail too; getting the text about the state shows
    // which check comes first.
    EXPECT_EQ(bridge.call("messages.delete", "{}"),
              rejected_text("state not managed for field `core` on command `\\\"messages.delete\\\"`. You must call "
                            "`.manage()` before using this command"));
}

// Recorded argument texts of the page and the frame's answers.
TEST(CommandFrame, ArgumentsAreReadByKeyWithTheFramesTexts) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_task("messages.delete", needs_core_then_id));
    auto states = std::make_shared<ManagedState>();
    states->manage(std::make_shared<Marker>());
    Bridge bridge(std::move(registry), states);

    // Written as it appears inside the JSON answer, with the quotes around the command name
    // escaped by backslashes.
    const std::string wrapper = R"(invalid args `id` for command `\"messages.delete\"`: )";
    struct Case {
        std::string_view args;
        Answer expected;
    };
    // Unknown keys are ignored and keys are case-sensitive, so "ID" counts as missing. An array is
    // treated as arguments without the key, while text that is not JSON is reported as a bytes
    // payload. 9223372036854775808 is 2^63, one above the largest signed 64-bit value, and is
    // refused as a row ID; the twenty nines do not fit 64 bits at all and are out of range.
    const Case cases[] = {
        {R"({"id":"12"})", {true, "[7,0]"}},
        {R"({"id":"12","permanent":null})", {true, "[7,0]"}},
        {R"({"id":"12","permanent":true,"extra":[1,2]})", {true, "[7,1]"}},
        {R"({})", rejected_text(wrapper + R"(command \"messages.delete\" missing required key id)")},
        {R"({"ID":"12"})", rejected_text(wrapper + R"(command \"messages.delete\" missing required key id)")},
        {R"([1,2])", rejected_text(wrapper + R"(command \"messages.delete\" missing required key id)")},
        {R"({"id":"12x"})", rejected_text(wrapper + "ID must contain decimal digits")},
        {R"({"id":"0"})", rejected_text(wrapper + "ID must be a positive SQLite row ID")},
        {R"({"id":"9223372036854775808"})", rejected_text(wrapper + "ID must be a positive SQLite row ID")},
        {R"({"id":"99999999999999999999"})", rejected_text(wrapper + "ID out of range")},
        {R"({"id":12})", rejected_text(wrapper + "invalid type: integer `12`, expected a string of decimal digits")},
        {R"({"id":null})", rejected_text(wrapper + "invalid type: null, expected a string of decimal digits")},
        {R"({"id":"12","permanent":"yes"})",
         rejected_text(
             R"(invalid args `permanent` for command `\"messages.delete\"`: invalid type: string \"yes\", expected a boolean)")},
        {"not json at all",
         rejected_text(
             wrapper +
             R"(command \"messages.delete\" expected a value for key id but the IPC call used a bytes payload)")},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge.call("messages.delete", c.args), c.expected) << c.args;
}

// The page reads every JSON number as a double: an answer it would read as another number is refused, not rounded.
TEST(CommandFrame, AnAnswerWithAnIntegerThePageWouldRoundIsRefused) {
    CommandRegistry registry;
    ASSERT_TRUE(registry.add_inline("accounts.cancel_setup", [](CommandCall call) {
        auto size = call.arg<std::uint64_t>("attemptId");
        if (!size) return reject(size.error());
        // The number is wrapped in an array, so the check has to look inside the answer and not
        // just at a bare number.
        return resolve(contracts::JsonValue(contracts::JsonValue::Array{contracts::JsonValue(*size)}));
    }));
    Bridge bridge(std::move(registry));
    EXPECT_EQ(bridge.call("accounts.cancel_setup", R"({"attemptId":9007199254740991})"),
              (Answer{true, "[9007199254740991]"}));
    // 9007199254740992 is 2^53, where a double can no longer tell a whole number from the next
    // one. It is read without trouble as a 64-bit argument; the refusal concerns the answer.
    EXPECT_EQ(bridge.call("accounts.cancel_setup", R"({"attemptId":9007199254740992})"),
              rejected_text("integer 9007199254740992 is beyond 2^53 - 1 and cannot be read exactly by the page"));
}

}  // namespace dispatcher_test
}  // namespace quillpost::ipc
