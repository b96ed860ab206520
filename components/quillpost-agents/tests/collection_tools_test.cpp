// The calendar, contact and task tools through the dispatcher, on the Local Folders account of a real Core and
// store: creations under the call's own token, revision-checked edits, ranges and collections the grant covers.

#include "mail_tools_fixture.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/tasks.hpp"

namespace quillpost::agents {
namespace collection_tools_test {

using namespace testing;

// Runs the calendar, contact and task tools against the store's first calendar, address book and
// task list, and checks both the answers and the exact refusal texts. Reads mostly go through the
// base fixture's call helper, while writes go through mutate, which adds a request id. Edits
// depend on order: an edit sends back the revision from an earlier answer, and a successful edit
// makes that revision stale. A second grant, for the imap_ account, stands for an agent with no
// access to the local collections. Some tests also change rows in the store directly to set up
// states they then read through the tools.
class CollectionToolsTest : public MailToolsTest {
  protected:
    void SetUp() override {
        MailToolsTest::SetUp();
        auto calendars = f_.await(core::list_calendars(*core_));
        // Each list is asserted before front() is called on it, since front() on an empty list is
        // undefined behaviour.
        ASSERT_TRUE(calendars && !calendars->empty());
        calendar_ = calendars->front().calendar.id;
        auto books = f_.await(core::list_addressbooks(*core_));
        ASSERT_TRUE(books && !books->empty());
        book_ = books->front().id;
        auto lists = f_.await(core::list_task_lists(*core_));
        ASSERT_TRUE(lists && !lists->empty());
        list_ = lists->front().id;
        grant_ = grant_for({local_});
        // The flags are positional; the last three are set, which covers the calendar, contact and
        // task tools used here.
        grant_.permissions = Permissions{false, false, false, false, false, true, true, true};
    }

    // A mutation as the envelope hands it over: with its request_id.
    std::expected<JsonValue, CoreError> mutate(std::string_view name, std::string_view arguments,
                                               std::string_view request_id, const Grant& grant) {
        auto parsed = contracts::json::parse_json_value(arguments);
        // ASSERT cannot be used in a function that returns a value, so a bad literal is reported
        // here and the call goes on with a null argument.
        EXPECT_TRUE(parsed) << arguments;
        const JsonValue value = parsed ? *parsed : JsonValue();
        return f_.await(tools_->dispatch_agent_tool(ToolDispatch{value, grant, name, *journal_, request_id}));
    }

    // The extra text is pasted in after the last field, so it must be empty or start with a comma.
    // The event lasts 15 minutes on Monday 2 March 2026.
    std::string event_draft(std::string_view extra) const {
        return R"({"draft":{"calendar_id":")" + calendar_.to_string() +
               R"(","title":"Standup","description":"","location":"","start":"2026-03-02T09:00:00Z",)"
               R"("end":"2026-03-02T09:15:00Z","all_day":false,"attendees":[],"reminders":[],"status":"Confirmed",)"
               R"("transparency":"Busy","attachments":[])" +
               std::string(extra) + "}}";
    }
    // Returns the revision as JSON text, ready to be pasted after "expected_revision": without
    // knowing its shape. The answer must carry "revision" at its top level.
    static std::string revision_of(const JsonValue& answer) {
        return contracts::json::write_json(*answer.find("revision"));
    }

    LocalId calendar_, book_, list_;
    Grant grant_;
};

TEST_F(CollectionToolsTest, CollectionsAreListedForCoveredAccountsOnly) {
    // The three listing tools share one rule: a grant for another account gets a successful but
    // empty list, not an error.
    for (const auto* name : {"calendars_list", "addressbooks_list", "tasklists_list"}) {
        auto local = call(name, "{}", grant_);
        ASSERT_TRUE(local) << name << ": " << outcome(local);
        EXPECT_FALSE(local->if_array()->empty()) << name;
        Grant other = grant_for({imap_});
        auto none = call(name, "{}", other);
        ASSERT_TRUE(none) << name;
        EXPECT_TRUE(none->if_array()->empty()) << name;
    }
    // A collection outside the grant is refused before its arguments are read.
    const Grant other = grant_for({imap_});
    // The limit of 0 is itself invalid, so getting the refusal for access, and not one about the
    // limit, shows which check runs first.
    EXPECT_EQ(outcome(call("contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","limit":0})", other)),
              kForbidden);
    // This id was not taken from the store, and it gets the same answer as a list outside the
    // grant, so the reply does not tell the two cases apart.
    EXPECT_EQ(outcome(call("tasks_list", R"({"list_id":"999999"})", grant_)), kForbidden);
}

// The steps build on each other: the series is created, edited into a single event, and then
// counted again next to an unreadable one.
TEST_F(CollectionToolsTest, EventsAreCreatedUnderTheCallsTokenListedWithinThirtyOneDaysAndEdited) {
    auto created = mutate("events_upsert",
                          event_draft(R"(,"creation_token":"the-agent-chose-this-token","recurrence":)"
                                      R"({"rrule":"FREQ=WEEKLY;COUNT=6","rdates":[],"exdates":[]})"),
                          "request-0001", grant_);
    ASSERT_TRUE(created) << outcome(created);
    const std::string id = *created->find("event")->find("id")->if_string();
    // The UID is recomputed from the calendar id, the grant and the request id. The token in the
    // draft plays no part in it, so an agent cannot choose the UID by that route.
    EXPECT_EQ(*created->find("event")->find("uid")->if_string(),
              core::generated_uid("quillpost-event-v1:" + calendar_.to_string() + ":agent-grant-7-request-0001"));

    const auto range = [&](std::string_view from, std::string_view to) {
        return R"({"calendar_id":")" + calendar_.to_string() + R"(","from":")" + std::string(from) +
               R"(","to":")" + std::string(to) + "\"}";
    };
    // The first bound has an offset: it is 28 February 23:00 UTC, which makes the window exactly
    // 31 days. Taking it as UTC would give 30 days and 23 hours.
    auto month = call("events_list", range("2026-03-01T00:00:00+01:00", "2026-03-31T23:00:00Z"), grant_);
    ASSERT_TRUE(month) << outcome(month);
    // The rule has six occurrences; the sixth, on 6 April, lies past the window.
    EXPECT_EQ(month->find("events")->if_array()->size(), 5U);  // Mondays 2, 9, 16, 23 and 30 March
    EXPECT_EQ(*month->find("truncated"), JsonValue(false));
    // The limit is tested at its edges. Half a second over 31 days still passes and a full second
    // over is refused. An empty range gets the same message as one that is too long, while a time
    // without an offset or a missing bound counts as an invalid field.
    const struct {
        std::string arguments;
        std::string expected;
    } ranges[] = {
        {range("2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z"), "ok"},  // exactly 31 days
        {range("2026-03-01T00:00:00Z", "2026-04-01T00:00:00.5Z"), "ok"},
        {range("2026-03-01T00:00:00Z", "2026-04-01T00:00:01Z"), "Protocol: Agent event queries are limited to 31 days"},
        {range("2026-03-01T00:00:00Z", "2026-03-01T00:00:00Z"), "Protocol: Agent event queries are limited to 31 days"},
        {range("2026-03-01T00:00:00", "2026-03-02T00:00:00Z"), "Protocol: Invalid agent request fields"},
        {R"({"calendar_id":")" + calendar_.to_string() + R"(","from":"2026-03-01T00:00:00Z"})",
         "Protocol: Invalid agent request fields"},
    };
    for (const auto& r : ranges) EXPECT_EQ(outcome(call("events_list", r.arguments, grant_)), r.expected) << r.arguments;

    // Read before the edit, because its revision serves twice: first as the current one, then as
    // the stale one.
    auto got = call("events_get", R"({"id":")" + id + "\"}", grant_);
    ASSERT_TRUE(got) << outcome(got);
    // The position of "Standup" is looked up in the draft without extras. It holds for the longer
    // draft too, because extras come after the title; 7 is the length of the word replaced. The
    // draft names no recurrence, and the edit takes that as removing it.
    auto edited = mutate("events_upsert",
                         event_draft(R"(,"id":")" + id + R"(","expected_revision":)" + revision_of(*got)).replace(
                             event_draft("").find("Standup"), 7, "Planning"),
                         "request-0002", grant_);
    ASSERT_TRUE(edited) << outcome(edited);
    EXPECT_EQ(*edited->find("event")->find("title")->if_string(), "Planning");
    // The revision read before the edit is stale now.
    auto stale = mutate("events_upsert", event_draft(R"(,"id":")" + id + R"(","expected_revision":)" + revision_of(*got)),
                        "request-0003", grant_);
    // Must stop the test when the call succeeds, since error() may only be read on an expected
    // that holds no value.
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "Conflict");

    // The 16 characters replaced are exactly "attachments":[] with its quotes, so the draft stays
    // valid JSON and differs only in holding one attachment.
    EXPECT_EQ(outcome(mutate("events_upsert",
                             event_draft("").replace(event_draft("").find(R"("attachments":[])"), 16,
                                                     R"("attachments":[{"part_id":"1","filename":null,)"
                                                     R"("mime_type":"text/plain","size":1,"content_id":null,)"
                                                     R"("blob_ref":null}])"),
                             "request-0004", grant_)),
              "Protocol: Agent calendar attachments are not supported");
    // The id is right and the event exists; only the account of the grant differs.
    EXPECT_EQ(outcome(call("events_get", R"({"id":")" + id + "\"}", grant_for({imap_}))), kForbidden);

    // A stored event whose content is not cached locally is counted, and the window still answers.
    auto broken = mutate("events_upsert", event_draft(""), "request-0005", grant_);
    ASSERT_TRUE(broken) << outcome(broken);
    // Clearing the hash cuts the row off from its content while the row itself stays. The id is
    // turned into an integer because the tools return ids as strings.
    core::testing::execute(store(), "UPDATE events SET ical_blob_hash=NULL WHERE id=?1",
                           {std::int64_t{std::stoll(*broken->find("event")->find("id")->if_string())}});
    auto despite = call("events_list", range("2026-03-01T00:00:00Z", "2026-03-31T00:00:00Z"), grant_);
    ASSERT_TRUE(despite) << outcome(despite);
    // Had the series survived the edit, this window would hold more starts. The count is asserted
    // because front() is read next.
    ASSERT_EQ(despite->find("events")->if_array()->size(), 1U);  // the edit above left a single event
    EXPECT_EQ(*despite->find("events")->if_array()->front().find("event")->find("title")->if_string(), "Planning");
    // The event whose hash was cleared is missing from the list but still reported, so an agent
    // can tell that the answer is incomplete.
    EXPECT_EQ(*despite->find("unreadable_events"), JsonValue(1));
}

// In a shared calendar the organizer must be its owner, on a creation and on every later edit.
TEST_F(CollectionToolsTest, TheOrganizerOfASharedCalendarIsItsOwnerOnEditsToo) {
    // Set directly in the store before the first draft. The capitals in the owner's address matter
    // for the last step of this test.
    core::testing::execute(store(), "UPDATE calendars SET is_shared=1, owner='Boss@Example.org' WHERE id=?1",
                           {calendar_});
    auto created = mutate("events_upsert", event_draft(""), "request-0101", grant_);
    ASSERT_TRUE(created) << outcome(created);
    // The draft names no organizer, so the calendar's owner was filled in.
    EXPECT_EQ(*created->find("event")->find("organizer")->find("email")->if_string(), "Boss@Example.org");
    const std::string id = *created->find("event")->find("id")->if_string();
    // One base serves both edits below. The first is refused and so leaves the revision as it was,
    // which is why the second can still use it.
    const std::string base = R"(,"id":")" + id + R"(","expected_revision":)" + revision_of(*created);

    EXPECT_EQ(outcome(mutate("events_upsert", event_draft(base + R"(,"organizer":{"name":"M","email":"mallory@evil.example"})"),
                             "request-0102", grant_)),
              "Protocol: The organizer must own the selected calendar");
    // Without an id this is a creation, so the same rule is checked on the other path through the
    // tool.
    EXPECT_EQ(outcome(mutate("events_upsert", event_draft(R"(,"organizer":{"name":"M","email":"mallory@evil.example"})"),
                             "request-0103", grant_)),
              "Protocol: The organizer must own the selected calendar");
    // The address differs from the owner's only in case and is accepted, yet the event keeps the
    // owner's own spelling.
    auto kept = mutate("events_upsert", event_draft(base + R"(,"organizer":{"name":null,"email":"boss@example.org"})"),
                       "request-0104", grant_);
    ASSERT_TRUE(kept) << outcome(kept);
    EXPECT_EQ(*kept->find("event")->find("organizer")->find("email")->if_string(), "Boss@Example.org");
}

TEST_F(CollectionToolsTest, ContactsAndTasksAreCreatedEditedAndFoundInTheirCollection) {
    // The draft carries a token of its own choosing as well as the request id given to mutate. The
    // one e-mail entry supplies the label and the address that the searches below tell apart.
    const std::string contact = R"({"draft":{"addressbook_id":")" + book_.to_string() +
                                R"(","creation_token":"chosen-by-the-agent-1","display_name":"Ann Example",)"
                                R"("given":"Ann","family":"Example","org":"","title":"","notes":"",)"
                                R"("emails":[{"label":"work","value":"ann@example.org"}],"phones":[],"addresses":[]}})";
    auto created = mutate("contacts_upsert", contact, "request-0201", grant_);
    ASSERT_TRUE(created) << outcome(created);
    const std::string contact_id = *created->find("id")->if_string();
    auto found = call("contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","query":"Ann"})", grant_);
    ASSERT_TRUE(found) << outcome(found);
    EXPECT_EQ(found->if_array()->size(), 1U);
    // The search looks at the names and the address values, never at the stored JSON around them.
    const struct {
        // "EXAMPLE.ORG" matches, so case is ignored. "label" and "value" are keys of the e-mail
        // entry and the quote is JSON punctuation, so they find nothing; "work" is the label's
        // content, which is not searched either.
        std::string query;
        std::size_t found;
    } searches[] = {{"ann@example", 1}, {"EXAMPLE.ORG", 1}, {"label", 0}, {"value", 0}, {"\"", 0}, {"work", 0}};
    for (const auto& q : searches) {
        // The query is written as JSON and not pasted between quotes, because the row holding a
        // single quote character would otherwise break the arguments.
        auto listed = call("contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","query":)" +
                                                contracts::json::write_json(JsonValue(q.query)) + "}",
                           grant_);
        ASSERT_TRUE(listed) << q.query << ": " << outcome(listed);
        EXPECT_EQ(listed->if_array()->size(), q.found) << q.query;
    }
    auto got = call("contacts_get", R"({"id":")" + contact_id + "\"}", grant_);
    ASSERT_TRUE(got) << outcome(got);
    EXPECT_EQ(*got->find("display_name")->if_string(), "Ann Example");

    const std::string task = R"({"draft":{"list_id":")" + list_.to_string() +
                             R"(","title":"File the report","description":"","status":"NeedsAction",)"
                             R"("percent_complete":0,"priority":0}})";
    auto made = mutate("tasks_upsert", task, "request-0301", grant_);
    ASSERT_TRUE(made) << outcome(made);
    // The task's id sits one level down, under "task", whereas the contact's answer has its id at
    // the top.
    const std::string task_id = *made->find("task")->find("id")->if_string();
    // The revision comes straight from the creation's answer, so no read is needed between
    // creating and editing. Status and percentage change together, to Completed and 100.
    const std::string edit = R"({"draft":{"id":")" + task_id + R"(","list_id":")" + list_.to_string() +
                             R"(","expected_revision":)" + revision_of(*made) +
                             R"(,"title":"File the report","description":"","status":"Completed",)"
                             R"("percent_complete":100,"priority":0}})";
    auto done = mutate("tasks_upsert", edit, "request-0302", grant_);
    ASSERT_TRUE(done) << outcome(done);
    EXPECT_EQ(*done->find("task")->find("status")->if_string(), "Completed");
    // The word is found inside the title, and the completed task is still listed.
    auto listed = call("tasks_list", R"({"list_id":")" + list_.to_string() + R"(","query":"report"})", grant_);
    ASSERT_TRUE(listed) << outcome(listed);
    EXPECT_EQ(listed->if_array()->size(), 1U);

    // Numbers sit just past their bounds, 101 for a limit of at most 100 and 100001 for the
    // offset, while 1.5 fails as a limit because it is not whole. The same empty object gets a
    // different message from contacts_upsert than from events_upsert, so the texts are compared in
    // full.
    const struct {
        std::string name, arguments, expected;
    } refusals[] = {
        {"tasks_upsert", R"({"draft":{"list_id":"1","colour":"red"}})", "Protocol: Unknown tool argument"},
        {"contacts_upsert", "{}", "Protocol: Tool arguments must be an object"},
        {"events_upsert", "{}", "Protocol: Invalid agent request fields"},
        {"contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","query":""})",
         "Protocol: query: String field must not be empty"},
        {"contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","limit":101})",
         "Protocol: limit must be between 1 and 100"},
        {"contacts_list", R"({"addressbook_id":")" + book_.to_string() + R"(","limit":1.5})", "Protocol: Invalid limit"},
        {"tasks_list", R"({"list_id":")" + list_.to_string() + R"(","offset":100001})",
         "Protocol: Offset exceeds its limit"},
        {"contacts_get", R"({"id":")" + contact_id + "\"}", kForbidden},
    };
    for (const auto& r : refusals) {
        // The two branches yield a temporary Grant, and binding it to a const reference keeps it
        // alive until the end of this pass of the loop.
        const Grant& used = r.name == "contacts_get" ? grant_for({imap_}) : grant_;
        // Reads go through mutate here as well, so one loop serves all rows. They share a request
        // id, as each of them is expected to be refused.
        EXPECT_EQ(outcome(mutate(r.name, r.arguments, "request-0400", used)), r.expected) << r.name << r.arguments;
    }
}

}  // namespace collection_tools_test
}  // namespace quillpost::agents
