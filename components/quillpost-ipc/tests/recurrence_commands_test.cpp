/*
 * Checks how events.recurrence_from_options turns the choices of a recurrence dialog into a rule,
 * and how it refuses bad ones. A table pairs raw argument text with the expected answer, and one
 * loop sends each row through the dispatcher and compares. Refusals come in two shapes: a JSON
 * object with a code when the choices make no valid rule, and a plain JSON string when the
 * arguments cannot be read at all. The rows do not depend on one another.
 */
#include <gtest/gtest.h>

#include "bridge_support.hpp"

namespace quillpost::ipc {
namespace recurrence_commands_test {

using testing::rejected_text;

// Every answer comes before dispatch returns, with no managed state and no turn of the loop.
Answer call_inline(Dispatcher& dispatcher, std::string_view args) {
    // The count is checked straight after dispatch without running a loop, so a command that
    // answered later would fail here, and the default Answer would be returned in place of a
    // result.
    auto pending = std::make_shared<testing::PendingCall>();
    EXPECT_TRUE(dispatcher.dispatch_ipc_command(testing::make_invoke("events.recurrence_from_options", args, pending)));
    EXPECT_EQ(pending->count(), 1u) << args;
    return testing::words_only(pending->first().value_or(Answer{}));
}

// Takes the members as raw text without the outer braces, so a row can leave a field out, repeat a
// base with one member appended, or give a value of the wrong type.
std::string options(std::string_view members) {
    return R"({"options":{)" + std::string(members) + "}}";
}

// The text goes into the JSON unescaped, which suits rule text without quotes or backslashes. The
// empty rdates and exdates are part of the comparison.
Answer rule(std::string_view text) {
    return Answer{true, R"({"rrule":")" + std::string(text) + R"(","rdates":[],"exdates":[]})"};
}

// The shape for choices that were read but make no valid rule; retryable is false because the same
// choices would fail again.
Answer refused(std::string_view message) {
    return Answer{false, R"({"code":"Protocol","message":")" + std::string(message) + R"(","retryable":false})"};
}

// The detail must already be in JSON-escaped form: the quotes around the command name keep a
// backslash in the compared text.
Answer bad_argument(std::string_view detail) {
    return rejected_text("invalid args `options` for command `\\\"events.recurrence_from_options\\\"`: " +
                         std::string(detail));
}

TEST(RecurrenceCommand, TurnsTheDialogChoicesIntoARule) {
    CommandRegistry registry;
    ASSERT_TRUE(register_all_commands(registry));
    testing::Bridge bridge(std::move(registry));
    // 2027-01-06 is a Wednesday; 23:30 UTC is already Thursday in Amsterdam.
    const std::string weekly = R"("frequency":"Weekly","interval":1,"weekdays":[],"start":"2027-01-06T23:30:00Z",)"
                               R"("all_day":false)";
    // A valid daily base without an end, so the rows that append a count, an until_date or a zone
    // differ from a good request in that part alone.
    const std::string range = R"("frequency":"Daily","interval":1,"weekdays":[],"start":"2027-01-06T09:00:00Z",)"
                              R"("all_day":false)";
    // An expected Answer{} has empty JSON and marks a row where the argument readers refuse and
    // the exact wording is left open.
    struct Case {
        std::string args;
        Answer expected;
    };
    // In the monthly row the last day ends at 23:59:59 in New York, five hours behind UTC, hence
    // UNTIL=20280101T045959Z; the all-day row keeps the bare date 20300228. Options may also come
    // as an array in field order, where 2030-02-29 is refused because 2030 is no leap year.
    // Weekdays count from Monday as 1, so [5,1,1] becomes MO,FR, sorted and without the repeat,
    // and replaces the start's own Wednesday. Eight entries are refused even though they name
    // seven days, so the length is judged before repeats are dropped.
    const Case cases[] = {
        {options(weekly), rule("FREQ=WEEKLY;INTERVAL=1;BYDAY=WE")},
        {options(weekly + R"(,"tz":null)"), rule("FREQ=WEEKLY;INTERVAL=1;BYDAY=WE")},
        {options(weekly + R"(,"tz":"UTC")"), rule("FREQ=WEEKLY;INTERVAL=1;BYDAY=WE")},
        {options(weekly + R"(,"tz":"Europe/Amsterdam")"), rule("FREQ=WEEKLY;INTERVAL=1;BYDAY=TH")},
        {options(R"("frequency":"Weekly","interval":2,"weekdays":[5,1,1],"count":10,)"
                 R"("start":"2027-01-06 09:00:00+01:00","all_day":false,"dialogId":"d-17")"),
         rule("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;COUNT=10")},
        {options(R"("frequency":"Monthly","interval":3,"weekdays":[],"until_date":"2027-12-31",)"
                 R"("start":"2027-01-31T08:00:00Z","all_day":false,"tz":"America/New_York")"),
         rule("FREQ=MONTHLY;BYMONTHDAY=31;INTERVAL=3;UNTIL=20280101T045959Z")},
        {R"({"options":["Yearly",1,[],null,"2030-02-29",)"
         R"("2027-02-28T00:00:00Z",true,null]})",
         refused("Choose a valid recurrence end date")},
        {R"({"options":["Yearly",1,[],null,"2030-02-28","2027-02-28T00:00:00Z",true,null]})",
         rule("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=28;INTERVAL=1;UNTIL=20300228")},
        {options(R"("frequency":"weekly","interval":1,"weekdays":[],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Choose a supported recurrence frequency")},
        {options(range + R"(,"count":3,"until_date":"2027-02-01")"),
         refused("Invalid recurrence interval, days or end range")},
        {options(R"("frequency":"Daily","interval":0,"weekdays":[],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Invalid recurrence interval, days or end range")},
        {options(R"("frequency":"Daily","interval":366,"weekdays":[],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Invalid recurrence interval, days or end range")},
        {options(range + R"(,"count":0)"), refused("Invalid recurrence interval, days or end range")},
        {options(range + R"(,"count":1001)"), refused("Invalid recurrence interval, days or end range")},
        {options(R"("frequency":"Weekly","interval":1,"weekdays":[1,2,3,4,5,6,7,1],)"
                 R"("start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Invalid recurrence interval, days or end range")},
        {options(R"("frequency":"Weekly","interval":1,"weekdays":[8],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Invalid recurrence interval, days or end range")},
        {options(R"("frequency":"Daily","interval":1,"weekdays":[1],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         refused("Weekdays can only be selected for weekly recurrence")},
        {options(range + R"(,"tz":"Mars/Olympus")"), refused("Invalid recurrence time zone")},
        {options(range + R"(,"until_date":"2027-01-05")"), refused("Recurrence cannot end before it starts")},
        {options(range + R"(,"until_date":"2027-13-01")"), refused("Choose a valid recurrence end date")},
        // A start without an offset is no instant; the shared date-time reader words the refusal.
        {options(R"("frequency":"Daily","interval":1,"weekdays":[],"start":"2027-01-06T09:00:00","all_day":false)"),
         Answer{}},
        {options(R"("frequency":"Daily","interval":1,"weekdays":[],"all_day":false)"),
         bad_argument("missing field `start`")},
        {options(R"("frequency":"Daily","interval":-1,"weekdays":[],"start":"2027-01-06T09:00:00Z","all_day":false)"),
         Answer{}},
        {"{}", bad_argument("command \\\"events.recurrence_from_options\\\" missing required key options")},
    };
    // An interval of 0 is read and then refused by the rule check, while -1 is already refused as
    // an argument, so the two rows expect different shapes.
    for (const auto& c : cases) {
        const Answer answered = call_inline(bridge.dispatcher, c.args);
        if (c.expected.json.empty()) {
            // Refused by the argument readers, whatever their wording.
            EXPECT_FALSE(answered.resolved) << c.args;
            // A prefix is compared, which still proves that the refusal names the argument and the
            // command.
            EXPECT_TRUE(answered.json.starts_with(
                R"("invalid args `options` for command `\"events.recurrence_from_options\"`: )"))
                << answered.json;
        } else {
            EXPECT_EQ(answered, c.expected) << c.args;
        }
    }
}

}  // namespace recurrence_commands_test
}  // namespace quillpost::ipc
