/*
 * Checks the JSON forms that the assistant exchanges: the model's plan, the user's choices for its
 * actions, and the stored outcomes. Most tests build a valid text, alter one thing and see whether
 * the reader still takes it. Reading and limits are two steps: read_raw_plan judges only the form,
 * and raw_action_within_limits then judges lengths, delivery and NUL bytes of an action that was
 * read. The schema test pins the exact text describing the plan, and the outcome test writes a
 * value and reads it back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::ai {
namespace assistant_records_test {

using contracts::AssistantActionKind;
using contracts::LocalId;

// One action as text, with `change` applied to its member list (name -> JSON value text; an empty value drops it).
std::string action_text(std::vector<std::pair<std::string, std::string>> changes = {}) {
    // These follow the order of the schema's required list. The unused members are empty strings,
    // not left out, because the reader demands that they be present.
    std::vector<std::pair<std::string, std::string>> members{{"kind", R"("compose_mail")"},
                                                             {"delivery", R"("draft")"},
                                                             {"attendees", "[]"},
                                                             {"recipient", R"("Piet")"},
                                                             {"account", R"("")"},
                                                             {"subject", R"("Hi")"},
                                                             {"body", R"("Hello")"},
                                                             {"title", R"("")"},
                                                             {"start", R"("")"},
                                                             {"end", R"("")"},
                                                             {"calendar", R"("")"},
                                                             {"location", R"("")"},
                                                             {"meeting_url", R"("")"},
                                                             {"question", R"("")"},
                                                             {"search_query", R"("")"}};
    // Changes are applied in turn to the same list, so a later one sees the effect of an earlier
    // one.
    for (const auto& [name, value] : changes) {
        bool found = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it->first != name) continue;
            found = true;
            if (value.empty())
                members.erase(it);
            else
                it->second = value;
            // Leaving the loop here is needed after erase, which invalidates the iterator that the
            // loop would otherwise advance.
            break;
        }
        // A name outside the list is appended, which is how the "notes" case gets its extra
        // member. An empty value makes sense only for a listed name; for another one it would
        // leave a name without a value, which is not JSON.
        if (!found) members.emplace_back(name, value);
    }
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + ("\"" + members[i].first + "\":" + members[i].second);
    return out + "}";
}

// Takes zero or more action texts already joined by commas; an empty string gives an empty actions
// array.
std::string plan_text(const std::string& actions) {
    return R"({"actions":[)" + actions + "]}";
}

TEST(AssistantRecords, PlanReaderAcceptsTheSchemaFormAndItsEquivalents) {
    // This result is the reference that the equivalent texts below must equal as a whole, not just
    // in the fields checked here.
    const auto plain = read_raw_plan(plan_text(action_text()));
    ASSERT_TRUE(plain) << plain.error().message();
    ASSERT_EQ(plain->actions.size(), 1u);
    EXPECT_EQ(plain->actions[0].kind, AssistantActionKind::ComposeMail);
    EXPECT_EQ(plain->actions[0].recipient, "Piet");

    // The last form is positional, and its order differs from the member order of action_text: the
    // recipient comes third and the attendees array eleventh. Changing the order of the fields in
    // the reader would break this case even though the named forms still pass.
    const std::vector<std::pair<std::string, std::string>> equivalents{
        {"white space around", " \n\t" + plan_text(action_text()) + "\r\n "},
        {"array around the actions", "[[" + action_text() + "]]"},
        {"kind as an object", plan_text(action_text({{"kind", R"({"compose_mail":null})"}}))},
        {"escaped text", plan_text(action_text({{"recipient", R"("Pi\u0065t")"}}))},
        {"members in another order",
         plan_text(
             R"({"search_query":"","question":"","meeting_url":"","location":"","calendar":"","end":"","start":"",)"
             R"("title":"","body":"Hello","subject":"Hi","account":"","recipient":"Piet","attendees":[],)"
             R"("delivery":"draft","kind":"compose_mail"})")},
        {"action as an array",
         plan_text(R"(["compose_mail","draft","Piet","","Hi","Hello","","","","",[],"","","",""])")},
    };
    for (const auto& [name, text] : equivalents) {
        const auto read = read_raw_plan(text);
        ASSERT_TRUE(read) << name << ": " << read.error().message();
        // Comparing whole plans also catches a form that is accepted but puts a value in the wrong
        // field.
        EXPECT_EQ(*read, *plain) << name;
    }
    // Planning then refuses an empty plan and one of four actions by the limits, not here.
    EXPECT_TRUE(read_raw_plan(plan_text("")));
    const auto four =
        read_raw_plan(plan_text(action_text() + "," + action_text() + "," + action_text() + "," + action_text()));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->actions.size(), 4u);
}

TEST(AssistantRecords, PlanReaderRefusesEveryOtherForm) {
    // These texts stay close to a valid one, so a refusal can be pinned on the difference. A
    // missing or null member is not read as empty text, an unknown one is not skipped, and text
    // around the JSON, such as a code fence, is not stripped. Enum names must match in case too.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"null question", plan_text(action_text({{"question", "null"}}))},
        {"no meeting_url", plan_text(action_text({{"meeting_url", ""}}))},
        {"one member more", plan_text(action_text({{"notes", R"("x")"}}))},
        {"top-level member besides actions", R"({"actions":[)" + action_text() + R"(],"note":"x"})"},
        {"actions twice", R"({"actions":[],"actions":[)" + action_text() + "]}"},
        {"no actions", "{}"},
        {"text after the value", plan_text(action_text()) + " ok"},
        {"fenced code block", "```json\n" + plan_text(action_text()) + "\n```"},
        {"kind in capitals", plan_text(action_text({{"kind", R"("Compose_Mail")"}}))},
        {"unknown kind", plan_text(action_text({{"kind", R"("send_mail")"}}))},
        {"attendee not a string", plan_text(action_text({{"attendees", "[1]"}}))},
        {"actions not an array", R"({"actions":{}})"},
        {"number for text", plan_text(action_text({{"subject", "5"}}))},
    };
    for (const auto& [name, text] : refused) EXPECT_FALSE(read_raw_plan(text)) << name;
    // A member given twice inside an action.
    std::string twice = action_text();
    // Position 1 is just after the opening brace, so the action then holds body "x" first and body
    // "Hello" later. The reader refuses the pair and does not let either one win.
    twice.insert(1, R"("body":"x",)");
    EXPECT_FALSE(read_raw_plan(plan_text(twice)));
}

TEST(AssistantRecords, ActionLimits) {
    // The base passes the limits as it stands, which the first case confirms, so a false result
    // further on comes from the change made in that case.
    RawAction base;
    base.kind = AssistantActionKind::ComposeMail;
    base.delivery = "draft";
    struct Case {
        const char* name;
        std::function<void(RawAction&)> change;
        bool within;
    };
    // Lengths count bytes, not characters: 7,999 letters plus a two-byte é is 8,000 characters but
    // 8,001 bytes, and fails. Delivery must be exactly "draft" or "send", and "send" holds for new
    // mail and replies but not for an event. The NUL cases pass an explicit length because a
    // string built from a plain literal would stop at the NUL and hide it.
    const std::vector<Case> cases{
        {"draft mail", [](RawAction&) {}, true},
        {"send mail", [](RawAction& a) { a.delivery = "send"; }, true},
        {"send reply",
         [](RawAction& a) {
             a.kind = AssistantActionKind::ReplyMail;
             a.delivery = "send";
         },
         true},
        {"send event",
         [](RawAction& a) {
             a.kind = AssistantActionKind::CreateEvent;
             a.delivery = "send";
         },
         false},
        {"draft event", [](RawAction& a) { a.kind = AssistantActionKind::CreateEvent; }, true},
        {"capital delivery", [](RawAction& a) { a.delivery = "Draft"; }, false},
        {"empty delivery", [](RawAction& a) { a.delivery.clear(); }, false},
        {"body 8000", [](RawAction& a) { a.body.assign(8'000, 'a'); }, true},
        {"body 8001", [](RawAction& a) { a.body.assign(8'001, 'a'); }, false},
        {"body 7999 + two-byte", [](RawAction& a) { a.body = std::string(7'999, 'a') + "\u00e9"; }, false},
        {"search query 8001", [](RawAction& a) { a.search_query.assign(8'001, 'a'); }, false},
        {"NUL in title", [](RawAction& a) { a.title = std::string("a\0b", 3); }, false},
        {"20 attendees of 128", [](RawAction& a) { a.attendees.assign(20, std::string(128, 'a')); }, true},
        {"21 attendees", [](RawAction& a) { a.attendees.assign(21, "a"); }, false},
        {"attendee of 129", [](RawAction& a) { a.attendees.assign(1, std::string(129, 'a')); }, false},
        {"NUL in attendee", [](RawAction& a) { a.attendees.assign(1, std::string("\0", 1)); }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        RawAction action = base;
        c.change(action);
        EXPECT_EQ(raw_action_within_limits(action), c.within) << c.name;
    }
    // The escaped NUL of an answer is decoded and then fails the limits.
    const auto read = read_raw_plan(plan_text(action_text({{"question", R"("a\u0000b")"}})));
    ASSERT_TRUE(read);
    // The reader hands on the NUL, so a caller must run the limits on what it has read before
    // using it.
    EXPECT_FALSE(raw_action_within_limits(read->actions[0]));
}

TEST(AssistantRecords, SchemaText) {
    // The comparison is on text, so it depends on how the writer orders things: object names come
    // out alphabetically, while the arrays under "required" and "enum" keep the order they were
    // built in.
    const std::string text = contracts::json::write_json(assistant_plan_schema());
    EXPECT_TRUE(text.starts_with(R"({"additionalProperties":false,"properties":{"actions":{"items":{)")) << text;
    EXPECT_NE(text.find(R"("required":["kind","delivery","attendees","recipient","account","subject","body","title",)"
                        R"("start","end","calendar","location","meeting_url","question","search_query"])"),
              std::string::npos)
        << text;
    // The schema asks for one to three actions, yet the reader accepts none and four, as the
    // reader test shows. The count must therefore be checked again after reading.
    EXPECT_NE(text.find(R"("maxItems":3,"minItems":1,"type":"array")"), std::string::npos) << text;
    // The cap of 20 is the one raw_action_within_limits applies. The schema puts no length on an
    // attendee, so the 128-byte limit is enforced only by that function.
    EXPECT_NE(text.find(R"("attendees":{"items":{"type":"string"},"maxItems":20,"type":"array"})"), std::string::npos);
    EXPECT_NE(text.find(R"("delivery":{"enum":["draft","send"],"type":"string"})"), std::string::npos);
    EXPECT_NE(text.find(R"("kind":{"enum":["compose_mail","reply_mail","revise_draft","create_event",)"
                        R"("summarize_thread","find_mail","needs_clarification"],"type":"string"})"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("required":["actions"],"type":"object"})")) << text;
}

TEST(AssistantRecords, Choices) {
    const auto minimal = read_action_choices_text(R"([{"index":0,"attendee_emails":[]}])");
    ASSERT_TRUE(minimal) << minimal.error().message();
    ASSERT_EQ(minimal->size(), 1u);
    // Index 0 with an empty attendee list equals a default choice, so the members left out must
    // have stayed unset.
    EXPECT_EQ((*minimal)[0], contracts::AssistantActionChoice{});

    // Ids travel as decimal text, so "5" becomes LocalId(5). The second entry is the positional
    // form: the index first, the calendar id third, the attendee list sixth and send_now last.
    const auto full = read_action_choices_text(
        R"([{"send_now":true,"index":2,"account_id":"5","calendar_id":null,"location":"Room 1",)"
        R"("recipient_email":"piet@example.org","attendee_emails":["a@example.org"]},)"
        R"([3,null,"7",null,null,[],false]])");
    ASSERT_TRUE(full) << full.error().message();
    ASSERT_EQ(full->size(), 2u);
    EXPECT_EQ((*full)[0].index, 2);
    EXPECT_EQ((*full)[0].account_id, LocalId(5));
    EXPECT_EQ((*full)[0].send_now, true);
    EXPECT_EQ((*full)[0].recipient_email, "piet@example.org");
    // Index 3 is read; the execution request refuses it.
    EXPECT_EQ((*full)[1].index, 3);
    EXPECT_EQ((*full)[1].calendar_id, LocalId(7));
    EXPECT_EQ((*full)[1].send_now, false);
    // The positional entry ends after its seventh value, and the start time it lacks stays unset.
    EXPECT_FALSE((*full)[1].start);

    // An appointment's times as the user set them.
    const auto moved = read_action_choices_text(
        R"([{"index":1,"attendee_emails":[],"start":"2026-03-05T13:30:00Z","end":"2026-03-05T14:30:00+01:00"}])");
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_TRUE((*moved)[0].start && (*moved)[0].end);
    // 14:30 at +01:00 is 13:30 UTC, so both texts name the same instant. It also shows that the
    // reader accepts an end equal to the start and leaves the order of the two unjudged.
    EXPECT_EQ((*moved)[0].start->unix_seconds(), 1'772'717'400);
    EXPECT_EQ((*moved)[0].end->unix_seconds(), 1'772'717'400);
    // A time that can't be read fails the whole list; it is not treated as a time that was left
    // out.
    EXPECT_FALSE(read_action_choices_text(R"([{"index":1,"attendee_emails":[],"start":"tomorrow"}])"));

    // attendee_emails is required even when there is nobody to list. The index refuses 256, -1 and
    // 0.5 and is neither wrapped nor rounded, an id given as a number is refused where text is
    // expected, and a single choice still needs the surrounding array.
    for (const char* refused : {
             R"([{"index":0}])",
             R"([{"index":256,"attendee_emails":[]}])",
             R"([{"index":-1,"attendee_emails":[]}])",
             R"([{"index":0.5,"attendee_emails":[]}])",
             R"([{"index":0,"attendee_emails":[],"account_id":5}])",
             R"([{"index":0,"attendee_emails":[],"other":1}])",
             R"([{"index":0,"index":1,"attendee_emails":[]}])",
             R"([{"index":0,"attendee_emails":[1]}])",
             R"([{"index":0,"attendee_emails":[],"send_now":"yes"}])",
             R"({"index":0,"attendee_emails":[]})",
         }) {
        EXPECT_FALSE(read_action_choices_text(refused)) << refused;
    }
    // The value reader (the command's argument parsed beforehand) reads the same.
    const auto value = contracts::json::parse_json_value(R"([{"index":1,"attendee_emails":[],"account_id":"9"}])");
    ASSERT_TRUE(value);
    const auto from_value = read_action_choices(*value);
    ASSERT_TRUE(from_value);
    EXPECT_EQ((*from_value)[0].account_id, LocalId(9));
}

TEST(AssistantRecords, StoredOutcomes) {
    contracts::AssistantActionOutcome outcome;
    outcome.index = 1;
    outcome.status = "search_results";
    outcome.message = "Found 2 messages";
    outcome.search_ids = {LocalId(4), LocalId(12)};
    const std::string text = contracts::json::write_json(outcome_to_json(outcome));
    // Ids that aren't set are written as null and not left out, and the ids that are set become
    // text, so "4" and "12" carry quotes while the index does not.
    EXPECT_EQ(text, R"({"draft_id":null,"event_id":null,"index":1,"message":"Found 2 messages",)"
                    R"("search_ids":["4","12"],"status":"search_results"})");
    const auto back = read_stored_outcome_text(text);
    ASSERT_TRUE(back);
    // Equality here covers the two nulls as well: they come back as unset ids, not as ids with
    // some value.
    EXPECT_EQ(*back, outcome);

    const auto extra = read_stored_outcome_text(
        R"({"index":0,"status":"draft_created","message":"Draft saved","draft_id":"3","note":"kept"})"
        R"()");
    EXPECT_FALSE(extra) << "search_ids is required";
    // An unknown member is ignored here, whereas the readers for plans and choices refuse one. A
    // stored outcome with an added member thus stays readable, while a missing search_ids still
    // fails, as just shown.
    const auto other = read_stored_outcome_text(
        R"({"index":0,"status":"draft_created","message":"Draft saved","draft_id":"3","search_ids":[],"note":1})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->draft_id, LocalId(3));
    EXPECT_FALSE(other->event_id);
    // The positional form gives index, status, message, the two ids and the search ids, in that
    // order.
    EXPECT_TRUE(read_stored_outcome_text(R"([0,"queued","Sent",null,null,[]])"));
    // Ignoring unknown names does not extend to a repeated name, and 300 is out of range for the
    // index just as it is in a choice.
    EXPECT_FALSE(read_stored_outcome_text(R"({"index":0,"index":0,"status":"x","message":"","search_ids":[]})"));
    EXPECT_FALSE(read_stored_outcome_text(R"({"index":300,"status":"x","message":"","search_ids":[]})"));
    // As the receipt hands the result back.
    EXPECT_EQ(read_stored_outcome(outcome_to_json(outcome)).value(), outcome);
    const auto value = contracts::json::parse_json_value(R"({"index":0,"status":"queued","message":""})");
    ASSERT_TRUE(value);
    // The value reader also requires search_ids, so parsing the JSON beforehand does not loosen
    // the check.
    EXPECT_FALSE(read_stored_outcome(*value));
}

TEST(AssistantRecords, TextListValue) {
    // Order and empty entries are kept, and the quote inside an entry is escaped by the writer.
    EXPECT_EQ(contracts::json::write_json(text_list_value({"b", "a\"", ""})), R"(["b","a\"",""])");
    EXPECT_EQ(contracts::json::write_json(text_list_value({})), "[]");
}

}  // namespace assistant_records_test
}  // namespace quillpost::ai
