/*
 * Checks how the Core writes, edits and lists tasks and contacts, from the text of a single VTODO
 * or vCard up to whole listings. The saving tests follow one path: a draft with a creation token
 * makes the record, and an edit then needs the record's id and its current revision. Each save
 * gives a new revision, so sending the same edit twice ends in a conflict. The reading tests put
 * damaged rows next to good ones with SQL and expect the good ones alone in every listing they
 * query.
 */
#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/core/tasks.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/tasks/task_records.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::core::testing {
namespace tasks_contacts_test {

// Splits on CR LF and requires one after the last line as well: "A\r\nB\r\n" gives A and B, while
// "A\r\nB" reports a failure and drops B. Folded lines are not joined.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find("\r\n");
        EXPECT_NE(end, std::string_view::npos) << "line without CR LF";
        if (end == std::string_view::npos) break;
        out.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    return out;
}

// The list and the token together decide which task is created. Two drafts with the default token
// in one list mean the same task, so a test that wants several passes a token for each.
contracts::TaskDraft task_draft(LocalId list, std::string title, std::string token = "task-creation-0001") {
    contracts::TaskDraft draft;
    draft.list_id = list;
    draft.creation_token = std::move(token);
    draft.title = std::move(title);
    return draft;
}

TEST(TaskTextTest, FreshVtodoAndEscaping) {
    // The title holds each character that needs escaping in iCalendar text. Comma, semicolon and
    // backslash get a backslash in front, and the CR LF pair becomes one \n and not two.
    auto draft = task_draft(LocalId(3), "Pay, rent; now\\\r\nplease");
    // The time has a quarter of a second, which the format cannot hold; DTSTAMP is expected as
    // 091500.
    const auto text = fresh_vtodo(draft, "uid-1@x", at("2025-03-14T09:15:00.25Z"), std::nullopt);
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{
                                  "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quillpost//Tasks//EN", "BEGIN:VTODO",
                                  "UID:uid-1@x", "DTSTAMP:20250314T091500Z", "SUMMARY:Pay\\, rent\\; now\\\\\\nplease",
                                  "DESCRIPTION:", "STATUS:NEEDS-ACTION", "PERCENT-COMPLETE:0", "PRIORITY:0",
                                  "END:VTODO", "END:VCALENDAR"}));
    // The text is also handed to libical, so that it is judged by a parser other than the code
    // that wrote it.
    EXPECT_EQ(libical_components(text, ICAL_VTODO_COMPONENT), 1);

    struct Case {
        contracts::TaskDate date;
        std::string line;
    };
    // An empty line stands for a refusal. 29 February passes in 2024, a leap year, and fails in
    // 2023. The other two refused days are in the wrong form: one has no hyphens, the other a
    // month of one digit.
    for (const Case& c :
         std::vector<Case>{{contracts::TaskDateDay{"2024-02-29"}, "DUE;VALUE=DATE:20240229\r\n"},
                           {contracts::TaskDateDay{"2023-02-29"}, ""},
                           {contracts::TaskDateDay{"20240229"}, ""},
                           {contracts::TaskDateDay{"2024-2-09"}, ""},
                           {contracts::TaskDateInstant{at("2025-03-14T09:15:00Z")}, "DUE:20250314T091500Z\r\n"}}) {
        auto line = parse_task_date("DUE", c.date);
        EXPECT_EQ(line.value_or(""), c.line);
        if (c.line.empty()) {
            EXPECT_EQ(line.error().message, "Invalid task date");
        }
    }
}

TEST(TaskTextTest, MergeKeepsWhatTheEditorDoesNotOwn) {
    // The stored summary is folded over two lines, so replacing it must remove the continuation
    // line too. The alarm has a DESCRIPTION of its own, which must survive although the task's
    // description is replaced.
    const std::string stored =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//EN\r\nBEGIN:VTODO\r\nUID:t1\r\nSUMMARY:Old\r\n"
        " title\r\nCATEGORIES:Home\r\nX-OTHER-FLAG:1\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Alarm text\r\n"
        "TRIGGER:-PT5M\r\nEND:VALARM\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    auto draft = task_draft(LocalId(1), "New title");
    draft.description = "Notes";
    const auto fresh = fresh_vtodo(draft, "t1", at("2025-03-14T09:15:00Z"), std::nullopt);
    auto merged = write_vtodo(stored, fresh);
    ASSERT_TRUE(merged) << merged.error().message;
    // Lines the editor does not own come first, in their stored order with the alarm whole, and
    // the fresh properties follow them. The calendar's own header, with the other program's
    // PRODID, stays.
    EXPECT_EQ(lines_of(*merged),
              (std::vector<std::string>{
                  "BEGIN:VCALENDAR",          "VERSION:2.0",       "PRODID:-//Other//EN", "BEGIN:VTODO",
                  "CATEGORIES:Home",          "X-OTHER-FLAG:1",    "BEGIN:VALARM",        "ACTION:DISPLAY",
                  "DESCRIPTION:Alarm text",   "TRIGGER:-PT5M",     "END:VALARM",          "UID:t1",
                  "DTSTAMP:20250314T091500Z", "SUMMARY:New title", "DESCRIPTION:Notes",   "STATUS:NEEDS-ACTION",
                  "PERCENT-COMPLETE:0",       "PRIORITY:0",        "END:VTODO",           "END:VCALENDAR"}));
    EXPECT_EQ(libical_components(*merged, ICAL_VTODO_COMPONENT), 1);

    struct Case {
        std::string stored;
        std::string message;
    };
    // The beginning shared by most cases. It leaves the task open, so each case decides how, or
    // whether, it is closed.
    const std::string head = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t1\r\n";
    // Refused are a task with a recurrence rule or an exception date, and text without exactly one
    // complete task: none, two, one that is never closed, or one whose BEGIN and END are in small
    // letters.
    for (const Case& c : std::vector<Case>{
             {head + "RRULE:FREQ=DAILY\r\nEND:VTODO\r\nEND:VCALENDAR\r\n", "Not supported: Editing recurring tasks"},
             {head + "EXDATE:20250101T000000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
              "Not supported: Editing recurring tasks"},
             {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "Stored task must contain one complete VTODO"},
             {head + "END:VTODO\r\n" + "BEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
              "Stored task must contain one complete VTODO"},
             {head + "END:VCALENDAR\r\n", "Stored task must contain one complete VTODO"},
             {head, "Stored task must contain one complete VTODO"},
             {"BEGIN:VCALENDAR\r\nbegin:vtodo\r\nUID:t1\r\nend:vtodo\r\nEND:VCALENDAR\r\n",
              "Stored task must contain one complete VTODO"}}) {
        auto refused = write_vtodo(c.stored, fresh);
        ASSERT_FALSE(refused) << c.stored;
        EXPECT_EQ(refused.error().message, c.message);
    }
}

TEST(TaskSavingTest, CreateEditAndCompletion) {
    CoreFixture f;
    // Set before the start, to midnight, so the completion time expected below is exactly
    // 20250314T000000Z.
    f.clock.set_wall(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14));
    f.started();
    auto lists = store::tasks::list_task_list_records(f.store());
    ASSERT_TRUE(lists && !lists->empty());
    const LocalId list = lists->front().id;

    auto draft = task_draft(list, "Report");
    auto created = f.await(upsert_task(*f.core, draft));
    ASSERT_TRUE(created) << created.error().message;
    // The uid is computed from the list and the creation token, so it can be predicted here and
    // comes out the same when the request is repeated.
    EXPECT_EQ(created->task.uid, generated_uid("task:" + list.to_string() + ":task-creation-0001"));
    // Sending the same draft again, as after a lost answer, returns the existing task and does not
    // make a second one.
    auto again = f.await(upsert_task(*f.core, draft));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->task.id, created->task.id);

    auto edit = draft;
    // An edit names the task by id and revision and must not carry a creation token; a draft that
    // mixes the two forms is refused further down.
    edit.creation_token.reset();
    edit.id = created->task.id;
    edit.expected_revision = created->revision;
    edit.status = contracts::TaskStatus::Completed;
    // The status and the percentage have to agree: Completed is accepted with 100, and refused
    // with 90 in the cases below.
    edit.percent_complete = 100;
    auto completed = f.await(upsert_task(*f.core, edit));
    ASSERT_TRUE(completed) << completed.error().message;
    const std::string first_text = stored_text(f.store(), completed->revision);
    EXPECT_NE(first_text.find("COMPLETED:20250314T000000Z\r\n"), std::string::npos) << first_text;
    EXPECT_EQ(libical_components(first_text, ICAL_VTODO_COMPONENT), 1);

    // Completed again later: the first completion time stays. A stale revision or another list is refused.
    f.clock.advance(std::chrono::hours(5));
    edit.expected_revision = completed->revision;
    edit.title = "Report (final)";
    auto recompleted = f.await(upsert_task(*f.core, edit));
    ASSERT_TRUE(recompleted) << recompleted.error().message;
    // The clock now reads 05:00, so a completion time written afresh would end in T050000Z.
    // Finding midnight shows that the stored one was carried over.
    EXPECT_NE(stored_text(f.store(), recompleted->revision).find("COMPLETED:20250314T000000Z"), std::string::npos);
    // The edit still names the revision that the save just above replaced, so it is refused and
    // cannot overwrite the newer text.
    EXPECT_EQ(f.await(upsert_task(*f.core, edit)).error(),
              (CoreError{"Conflict", "Task changed; reload before saving", false}));

    // A change that spoils one aspect of an otherwise valid new draft, and the exact error it must
    // lead to.
    struct Case {
        std::string name;
        std::function<void(contracts::TaskDraft&)> change;
        CoreError error;
    };
    const CoreError fields{"Protocol", "Invalid task fields or completion percentage", false};
    for (const Case& c : std::vector<Case>{
             {"blank title", [](auto& d) { d.title = " \t"; }, fields},
             {"completed at 90",
              [](auto& d) {
                  d.status = contracts::TaskStatus::Completed;
                  d.percent_complete = 90;
              },
              fields},
             {"in progress at 100",
              [](auto& d) {
                  // The reverse of the case before: a task at 100 percent may not still be in
                  // progress.
                  d.status = contracts::TaskStatus::InProgress;
                  d.percent_complete = 100;
              },
              fields},
             {"priority 10", [](auto& d) { d.priority = 10; }, fields},
             {"revision without id",
              [&](auto& d) { d.expected_revision = created->revision; },
              {"Protocol", "Existing tasks require a revision and no creation token", false}},
             {"named zone",
              [](auto& d) { d.tz = "Europe/Berlin"; },
              {"Unsupported", "Not supported: Task timezone editing; use a date-only due date or UTC instant", false}},
             {"short token",
              [](auto& d) { d.creation_token = "short"; },
              {"Protocol", "New tasks require a fresh creation token", false}},
             {"bad due",
              [](auto& d) { d.due = contracts::TaskDateDay{"2025-13-01"}; },
              {"Protocol", "Invalid task date", false}}}) {
        // Each case has its own token, long enough to be accepted, so no case can be answered with
        // a task that belongs to another. Only the case about short tokens replaces it.
        auto bad = task_draft(list, "Something", "task-creation-bad-" + c.name);
        c.change(bad);
        EXPECT_EQ(f.await(upsert_task(*f.core, bad)).error(), c.error) << c.name;
    }
}

// Works like task_draft: repeating a draft with the same token in the same book gives back the
// contact already made, so tests that need several contacts pass different tokens.
contracts::ContactDraft contact_draft(LocalId book, std::string name, std::string token = "contact-token-0001") {
    contracts::ContactDraft draft;
    draft.addressbook_id = book;
    draft.creation_token = std::move(token);
    draft.display_name = std::move(name);
    return draft;
}

// The Core refuses a query past its limits itself, whichever caller sends it, and reads nothing; at the limits
// it answers.
TEST(TaskReadingTest, QueriesPastTheLimitsAreRefused) {
    CoreFixture f;
    f.started();
    auto lists = store::tasks::list_task_list_records(f.store());
    ASSERT_TRUE(lists && !lists->empty());
    const LocalId list = lists->front().id;
    // One real task, so that the queries within the limits have something to find and the last
    // check can expect exactly one.
    ASSERT_TRUE(f.await(upsert_task(*f.core, task_draft(list, "Report"))));
    struct Case {
        const char* name;
        TaskQuery query;
        bool answered;
    };
    // The same list over and over. The limit counts the entries of the query, not the different
    // lists, so one more entry is enough to pass it.
    const std::vector<LocalId> many(kMaxTaskQueryLists, list);
    std::vector<LocalId> too_many = many;
    too_many.push_back(list);
    // Each refused query breaks a single limit: a page size of zero, or one step past the largest
    // value. The last query sits on all three upper limits at once and must still be answered.
    const std::vector<Case> cases{
        {"limit 0", TaskQuery{std::nullopt, std::nullopt, "", 0, 0}, false},
        {"limit 201", TaskQuery{std::nullopt, std::nullopt, "", 0, kMaxTaskPage + 1}, false},
        {"201 lists", TaskQuery{too_many, std::nullopt, "", 0, 10}, false},
        {"4,097 bytes", TaskQuery{std::nullopt, std::nullopt, std::string(kMaxTaskQueryBytes + 1, 'r'), 0, 10}, false},
        {"limit 1", TaskQuery{std::nullopt, std::nullopt, "", 0, 1}, true},
        {"limit 200, 200 lists, 4,096 bytes",
         TaskQuery{many, std::nullopt, std::string(kMaxTaskQueryBytes, 'r'), 0, kMaxTaskPage}, true},
    };
    for (const Case& c : cases) {
        auto page = f.await(list_tasks(*f.core, c.query));
        ASSERT_EQ(page.has_value(), c.answered) << c.name;
        if (!page) {
            EXPECT_EQ(page.error().code, "Protocol") << c.name;
            EXPECT_EQ(page.error().message, "Task query exceeds limits") << c.name;
            // The text key is compared as well as the English message, since the two are separate
            // fields of the error.
            EXPECT_EQ(page.error().text, "core.TaskQueryLimits") << c.name;
        }
    }
    auto one = f.await(list_tasks(*f.core, TaskQuery{std::nullopt, std::nullopt, "", 0, 1}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

// Rows no reader can use, written straight into the store as an older build, another program or a torn copy may
// leave them: each is left out of every listing that would hold it (all lists, one list, a search, the due
// reminders, every page), and the good tasks around them are all answered, in order, page after page.
TEST(TaskReadingTest, StoredTasksThatCannotBeReadAreLeftOutOfEveryListing) {
    CoreFixture f;
    // Noon on 11 March, after the latest due day used here, the 9th, so the tasks below are
    // already due when the reminders are listed.
    f.clock.set_wall(std::chrono::sys_days(std::chrono::year(2024) / 3 / 11) + std::chrono::hours(12));
    f.started();
    auto lists = store::tasks::list_task_list_records(f.store());
    ASSERT_TRUE(lists && !lists->empty());
    const LocalId list = lists->front().id;
    std::vector<std::string> good;
    for (int day = 1; day <= 5; ++day) {
        auto draft = task_draft(list, "Good " + std::to_string(day), "task-creation-good-" + std::to_string(day));
        // Days 1 to 5 become the 1st, 3rd, 5th, 7th and 9th of March. The even days between them
        // stay free for damaged rows, and the titles are collected in due order.
        draft.due = contracts::TaskDateDay{"2024-03-0" + std::to_string(day * 2 - 1)};
        ASSERT_TRUE(f.await(upsert_task(*f.core, draft)));
        good.push_back(draft.title);
    }
    const auto due_titles = [&] {
        std::vector<std::string> out;
        auto due = f.await(list_due_task_reminders(*f.core, true, ical::Zone::utc()));
        EXPECT_TRUE(due) << (due ? "" : due.error().message);
        // If the listing fails, the failure is recorded and the loop runs over an empty list
        // instead of touching a missing value.
        for (const auto& notice : due.value_or(std::vector<TaskReminderNotice>{})) out.push_back(notice.title);
        return out;
    };
    // Taken before any damage is done, to compare with at the end. It must not be empty, or that
    // comparison could hold without showing anything.
    const std::vector<std::string> due_before = due_titles();
    ASSERT_FALSE(due_before.empty());
    // The oldest task serves as the pattern: damaged rows copy its list, blob reference and
    // status, so they differ from a usable row only where intended.
    const LocalId model(read_number(f.store(), "SELECT min(id) FROM tasks"));
    struct Damage {
        const char* name;
        const char* data;  // SQL over the model row's data_json
    };
    // Each entry is an SQL expression that yields the spoiled record. Some are no longer JSON,
    // some have a field of the wrong type or out of range, and the last two are not text at all.
    const Damage damages[] = {
        {"torn text", "substr(data_json,1,40)"},
        {"not JSON", "'{not json'"},
        {"title a number", "json_set(data_json,'$.title',7)"},
        {"unknown status", "json_set(data_json,'$.status','Sometimes')"},
        {"no uid", "json_remove(data_json,'$.uid')"},
        {"day that does not exist", "json_set(data_json,'$.due',json('{\"Date\":\"2024-02-30\"}'))"},
        {"day in another form", "json_set(data_json,'$.due',json('{\"Date\":\"20240304\"}'))"},
        {"instant that does not parse", "json_set(data_json,'$.due',json('{\"Instant\":\"yesterday\"}'))"},
        {"percentage over 100", "json_set(data_json,'$.percent_complete',150)"},
        {"priority over 9", "json_set(data_json,'$.priority',12)"},
        {"a number for the record", "42"},
        {"bytes for the record", "x'00ff'"},
    };
    int n = 0;
    for (const Damage& damage : damages) {
        ++n;
        // Between the good ones in due order, and in the reminders' window.
        const std::string due = "2024-03-0" + std::to_string(1 + n % 9);
        // The title and due columns are valid, so filters and sorting in SQL still find these
        // rows. Only data_json is bad, which means the row has to be dropped when the record is
        // read.
        execute(f.store(),
                "INSERT INTO tasks(list_id,uid,vtodo_blob_hash,title,status,due_sort,data_json) SELECT list_id,?1,"
                "vtodo_blob_hash,?2,status,?3," + std::string(damage.data) + " FROM tasks WHERE id=?4",
                {"damaged-" + std::to_string(n), std::string("Good damaged ") + damage.name, due, model});
    }
    // Five good tasks and twelve damaged ones make 17 rows. The count shows that the damaged rows
    // really are in the table and are not missing from the listings for lack of being stored.
    ASSERT_EQ(read_number(f.store(), "SELECT count(*) FROM tasks"), 5 + n);

    const auto titles = [&](TaskQuery query) {
        std::vector<std::string> out;
        auto page = f.await(list_tasks(*f.core, std::move(query)));
        EXPECT_TRUE(page) << (page ? "" : page.error().message);
        for (const auto& detail : page.value_or(std::vector<contracts::TaskDetail>{})) out.push_back(detail.task.title);
        return out;
    };
    EXPECT_EQ(titles(TaskQuery{std::nullopt, std::nullopt, "", 0, kMaxTaskPage}), good);
    EXPECT_EQ(titles(TaskQuery{std::vector<LocalId>{list}, std::nullopt, "", 0, kMaxTaskPage}), good);
    // The damaged titles begin with "Good" too, so this search matches them in the table and they
    // must still not appear.
    EXPECT_EQ(titles(TaskQuery{std::nullopt, contracts::TaskStatus::NeedsAction, "good", 0, kMaxTaskPage}), good);
    // Only damaged rows match this word. The answer is an empty page, not an error.
    EXPECT_EQ(titles(TaskQuery{std::nullopt, std::nullopt, "damaged", 0, kMaxTaskPage}), std::vector<std::string>{});
    // Pages of two count the tasks answered, never the rows passed over: together they are the list, once each.
    std::vector<std::string> paged;
    // Offsets 0, 2, 4, 6 and 8 should give 2, 2, 1, 0 and 0 tasks. If skipped rows counted towards
    // the offset, good tasks would be repeated or lost between pages.
    for (std::uint32_t offset = 0; offset < 10; offset += 2) {
        auto page = titles(TaskQuery{std::nullopt, std::nullopt, "", offset, 2});
        EXPECT_LE(page.size(), 2u);
        paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, good);
    EXPECT_EQ(due_titles(), due_before);
}

// Contact rows no reader can use are left out of the People list, its search and its pages, and of the address
// book the Local Folders provider pages through, while every good contact still shows.
TEST(ContactReadingTest, StoredContactsThatCannotBeReadAreLeftOutOfEveryListing) {
    CoreFixture f;
    f.started();
    auto books = f.await(list_addressbooks(*f.core));
    ASSERT_TRUE(books && !books->empty());
    const LocalId book = books->back().id;
    std::vector<std::string> good;
    for (int i = 1; i <= 5; ++i) {
        // A token for each contact, since the default one would return the first contact again.
        auto draft = contact_draft(book, "Ann " + std::to_string(i), "contact-token-good-" + std::to_string(i));
        draft.emails = {{"work", "ann" + std::to_string(i) + "@example.org"}};
        ASSERT_TRUE(f.await(upsert_contact(*f.core, draft)));
        good.push_back(draft.display_name);
    }
    // The first good contact is the pattern for the damaged copies.
    const LocalId model(read_number(f.store(), "SELECT min(id) FROM contacts"));
    // Names one column and the SQL value to put in it. Unlike a task, a contact is spread over
    // several columns, so each is spoiled by itself.
    struct Damage {
        const char* name;
        const char* column;
        const char* value;
    };
    const Damage damages[] = {
        {"addresses not JSON", "emails_json", "'[{\"label\":\"work\",'"},
        {"addresses of another shape", "emails_json", "'[\"ann@example.org\"]'"},
        {"addresses an object", "emails_json", "'{\"value\":\"ann@example.org\"}'"},
        {"phones of another shape", "phones_json", "'[{\"label\":1,\"value\":2}]'"},
        {"postal addresses not JSON", "addresses_json", "'torn'"},
        {"name in bytes", "display_name", "x'416e6e'"},
        {"uid in bytes", "uid", "x'6161'"},
        {"photo reference too short", "photo_blob_hash", "x'0102'"},
        {"photo reference a text", "photo_blob_hash", "'abc'"},
    };
    int n = 0;
    for (const Damage& damage : damages) {
        ++n;
        // The copy starts out as a usable contact, and the statement after it spoils a single
        // column. The name begins with "Ann", so the row falls among the good ones in name order
        // and matches the same search.
        execute(f.store(),
                "INSERT INTO contacts(addressbook_id,uid,vcard_blob_hash,display_name,emails_json) SELECT "
                "addressbook_id,?1,vcard_blob_hash,?2,emails_json FROM contacts WHERE id=?3",
                {"damaged-" + std::to_string(n), std::string("Ann damaged ") + damage.name, model});
        // The WHERE clause looks at the value before the change, so the row is found even in the
        // case that overwrites the uid itself.
        execute(f.store(),
                "UPDATE contacts SET " + std::string(damage.column) + "=" + damage.value + " WHERE uid=?1",
                {"damaged-" + std::to_string(n)});
    }
    // Five good contacts and nine damaged ones: 14 rows are in the table while the listings must
    // show five.
    ASSERT_EQ(read_number(f.store(), "SELECT count(*) FROM contacts"), 5 + n);

    const auto names = [&](ContactQuery query) {
        std::vector<std::string> out;
        auto page = f.await(list_contacts(*f.core, std::move(query)));
        EXPECT_TRUE(page) << (page ? "" : page.error().message);
        for (const auto& contact : page.value_or(std::vector<contracts::Contact>{})) out.push_back(contact.display_name);
        return out;
    };
    EXPECT_EQ(names(ContactQuery{std::nullopt, "", 0, 200}), good);
    // The search word is in small letters and the names are not, so the match has to ignore case.
    EXPECT_EQ(names(ContactQuery{std::vector<LocalId>{book}, "ann", 0, 200}), good);
    // The search reads each address's value; a list of another shape is no address.
    EXPECT_EQ(names(ContactQuery{std::nullopt, "example.org", 0, 200}), good);
    std::vector<std::string> paged;
    // As with the tasks, the pages hold 2, 2, 1, 0 and 0 contacts, and joined together they must
    // be the full list without gaps or repeats.
    for (std::uint32_t offset = 0; offset < 10; offset += 2) {
        auto page = names(ContactQuery{std::nullopt, "", offset, 2});
        paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, good);
    // Reads the book through the store function itself, without the Core, so the damaged rows have
    // to be left out at that level too.
    auto whole = store::contacts::list_addressbook_contact_records(f.store(), book);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), good.size());
}

TEST(ContactSavingTest, DraftCardAndAddresses) {
    auto draft = contact_draft(LocalId(2), "Ann Lee");
    // The second address has no label and is written without a TYPE parameter, not with an empty
    // one.
    draft.emails = {{"work", "ann@example.org"}, {"", "ann@home.example"}};
    // A plain address is written as the street, the third component of ADR, with its commas escaped; the first
    // component is the post-office box, where other address books would show the whole address as a box number.
    draft.addresses = {{"home", "Main Street 1, Springfield"}};
    // Fields left empty in the draft are still written as empty properties, and N keeps its four
    // separators for five empty parts.
    EXPECT_EQ(lines_of(draft_vcard(draft, "u1")),
              (std::vector<std::string>{"BEGIN:VCARD", "VERSION:4.0", "UID:u1", "FN:Ann Lee", "N:;;;;", "ORG:",
                                        "TITLE:", "NOTE:", "EMAIL;TYPE=work:ann@example.org", "EMAIL:ann@home.example",
                                        "ADR;TYPE=home:;;Main Street 1\\, Springfield;;;;", "END:VCARD"}));
    // An address handed back in its structured form is written as it stands.
    draft.addresses = {{"", ";;Main Street 1;Springfield;;1234;NL"}};
    // Six semicolons make the seven parts of ADR, so the value is taken as structured. Escaping
    // them would turn the whole address into one part.
    EXPECT_NE(draft_vcard(draft, "u1").find("\r\nADR:;;Main Street 1;Springfield;;1234;NL\r\n"), std::string::npos);
}

TEST(ContactSavingTest, CreateEditAndChecks) {
    CoreFixture f;
    f.started();
    auto books = f.await(list_addressbooks(*f.core));
    ASSERT_TRUE(books && !books->empty());
    const LocalId book = books->back().id;
    EXPECT_TRUE(books->back().can_write);

    auto draft = contact_draft(book, "Ann Lee");
    draft.given = "Ann";
    draft.family = "Lee";
    draft.phones = {{"cell", "+31 6 1234 5678"}};
    draft.addresses = {{"home", "Main Street 1, Springfield"}};
    auto created = f.await(upsert_contact(*f.core, draft));
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->display_name, "Ann Lee");
    // The reference to the stored card is also the contact's revision: it is used here to fetch
    // the text and later as the expected revision of an edit.
    const std::string text = stored_text(f.store(), created->vcard_blob_ref);
    auto reread = vcard::parse_vcard(text);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->addresses.size(), 1u);
    // The same draft with the same token finds the contact just made.
    EXPECT_EQ(f.await(upsert_contact(*f.core, draft))->id, created->id);

    // An edit keeps what the editor does not show, and an unchanged address.
    const std::string with_photo = text.substr(0, text.rfind("END:VCARD")) + "X-EXTRA:kept\r\nEND:VCARD\r\n";
    // The card and its text are saved straight into the store with a line the editor has no field
    // for, as another writer of the same contact might leave it.
    auto card = vcard::parse_vcard(with_photo);
    ASSERT_TRUE(card);
    auto resaved = store::contacts::save_contact(
        f.store(), book, *card, with_photo, store::contacts::ContactSaveTarget{created->id, created->vcard_blob_ref});
    ASSERT_TRUE(resaved);
    // That save replaced the card, so the revision returned at creation is out of date. The record
    // is read again to get the one the edit must name.
    auto current = store::contacts::get_contact_record(f.store(), created->id);
    ASSERT_TRUE(current);
    auto edit = draft;
    edit.creation_token.reset();
    edit.id = created->id;
    edit.expected_revision = current->vcard_blob_ref;
    // The address goes back in the form the parser gave, as an editor would return a field nobody
    // touched. It has to be recognized and not wrapped into the street part once more.
    edit.addresses = {{"home", reread->addresses[0].value}};
    edit.title = "Engineer";
    auto edited = f.await(upsert_contact(*f.core, edit));
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(edited->title, "Engineer");
    const std::string edited_text = stored_text(f.store(), edited->vcard_blob_ref);
    // The extra line is still in the card although the draft could not mention it, so the edit was
    // merged into the stored text and did not replace it.
    EXPECT_NE(edited_text.find("X-EXTRA:kept"), std::string::npos);
    // The first save of this edit gave the contact a new revision, so the second one comes too
    // late and is refused.
    EXPECT_EQ(f.await(upsert_contact(*f.core, edit)).error(),
              (CoreError{"Conflict", "Contact changed; reload before saving", false}));

    const CoreError fields{"Protocol", "Invalid contact fields", false};
    struct Case {
        std::string name;
        std::function<void(contracts::ContactDraft&)> change;
        CoreError error;
    };
    // Each case starts from a draft that would be accepted and spoils one thing: the name, a
    // label, a value, the number of phones, or the fields that tell a new contact from an existing
    // one.
    for (const Case& c : std::vector<Case>{{"blank name", [](auto& d) { d.display_name = "  "; }, fields},
                                           {"label with space",
                                            [](auto& d) {
                                                d.emails = {{"my work", "a@b.example"}};
                                            },
                                            fields},
                                           {"label with underscore",
                                            [](auto& d) {
                                                d.emails = {{"my_work", "a@b.example"}};
                                            },
                                            fields},
                                           {"nul in value",
                                            [](auto& d) {
                                                // The literal is split so that the 2 is not read as
                                                // part of the escape before it. The length of 3 is
                                                // given because a plain C string would end at the
                                                // zero byte.
                                                d.phones = {{"", std::string("1\0"
                                                                             "2",
                                                                             3)}};
                                            },
                                            fields},
                                           {"51 phones",
                                            [](auto& d) {
                                                // One more than fifty entries; each is valid, so the
                                                // number alone is refused.
                                                d.phones.assign(51, {"", "1"});
                                            },
                                            fields},
                                           {"revision without id",
                                            [&](auto& d) { d.expected_revision = created->vcard_blob_ref; },
                                            {"Protocol", "An existing contact requires its current revision", false}},
                                           {"no token",
                                            [](auto& d) { d.creation_token.reset(); },
                                            {"Protocol", "A new contact requires a fresh creation token", false}}}) {
        // A token of its own for each case, so that an error cannot be hidden by a contact from an
        // earlier one.
        auto bad = contact_draft(book, "Someone", "contact-token-bad-" + c.name);
        c.change(bad);
        EXPECT_EQ(f.await(upsert_contact(*f.core, bad)).error(), c.error) << c.name;
    }
}

// Cards as servers hold them (RFC 6350 section 8, RFC 2426 section 7): a contact read from one saves back.
TEST(ContactSavingTest, ContactReadFromAServerCardSavesBack) {
    CoreFixture f;
    f.started();
    auto books = f.await(list_addressbooks(*f.core));
    ASSERT_TRUE(books && !books->empty());
    const LocalId book = books->back().id;
    // The labels are ones a typed draft could not all use: a quoted list, two types in one
    // parameter, and a repeated TYPE with an underscore, which the cases above refuse from the
    // editor.
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nFN:Simon Perreault\r\n"
        "N:Perreault;Simon;;;\r\nTEL;TYPE=\"work,voice\":+1-418-656-9254\r\n"
        "EMAIL;TYPE=INTERNET,PREF:Frank_Dawson@Lotus.com\r\nEMAIL;TYPE=work;TYPE=x_odd:simon@example.com\r\n"
        "END:VCARD\r\n";
    auto card = vcard::parse_vcard(text);
    ASSERT_TRUE(card);
    // No target is given, so the card is stored as a new contact, the way one arrives without
    // passing through the editor.
    auto id = store::contacts::save_contact(f.store(), book, *card, text, {});
    ASSERT_TRUE(id);
    auto stored = store::contacts::get_contact_record(f.store(), *id);
    ASSERT_TRUE(stored);
    // The quotes belong to the card's syntax and not to the label, which is kept as the plain
    // list.
    EXPECT_EQ(stored->phones.at(0).label, "work,voice");

    // Every field shown to the user is copied back from the record and only the title changes. The
    // odd labels must therefore pass because they are unchanged.
    contracts::ContactDraft edit;
    edit.id = stored->id;
    edit.addressbook_id = stored->addressbook_id;
    edit.expected_revision = stored->vcard_blob_ref;
    edit.display_name = stored->display_name;
    edit.given = stored->given;
    edit.family = stored->family;
    edit.org = stored->org;
    edit.title = "Engineer";
    edit.notes = stored->notes;
    edit.emails = stored->emails;
    edit.phones = stored->phones;
    edit.addresses = stored->addresses;
    auto saved = f.await(upsert_contact(*f.core, edit));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->title, "Engineer");
    EXPECT_EQ(saved->phones, stored->phones);
    // The saved text is searched for the complete line, quotes included, so writing the phone anew
    // in another form would be noticed.
    const auto lines = lines_of(stored_text(f.store(), saved->vcard_blob_ref));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TEL;TYPE=\"work,voice\":+1-418-656-9254"), lines.end())
        << "the unchanged line is kept as the server wrote it";

    // A typed list of labels is accepted from the editor as well; an empty word in it is not.
    edit.expected_revision = saved->vcard_blob_ref;
    // Index 1 is the address whose label has the underscore. From here on its label is a newly
    // typed one and has to meet the rules for typed labels.
    edit.emails.at(1) = {"home,pref", "simon@example.com"};
    auto relabelled = f.await(upsert_contact(*f.core, edit));
    ASSERT_TRUE(relabelled) << relabelled.error().message;
    EXPECT_EQ(relabelled->emails.at(1).label, "home,pref");
    // A refused edit stores nothing, so this one revision stays valid for all four labels below
    // and none of them fails with a conflict instead.
    edit.expected_revision = relabelled->vcard_blob_ref;
    // The first three lists have an empty word at the end, at the start and in the middle. The
    // fourth has a space after the comma, which is not allowed in a label either.
    for (const std::string label : {"home,", ",home", "home,,pref", "home, pref"}) {
        edit.emails.at(1).label = label;
        EXPECT_EQ(f.await(upsert_contact(*f.core, edit)).error(),
                  (CoreError{"Protocol", "Invalid contact fields", false}))
            << label;
    }
}

TEST(ContactSavingTest, ServerBooksWithoutContactWritingAreReadOnly) {
    CoreFixture f;
    f.started();
    const LocalId account = add_account(f.store(), contracts::AccountKind::Imap, "me@example.org");
    // The row itself says the book can be written, so a listing that only passed the column on
    // would report true.
    execute(f.store(), "INSERT INTO addressbooks(account_id,name,remote_id,can_write) VALUES(?1,'Server','srv',1)",
            {account});
    auto books = f.await(list_addressbooks(*f.core));
    ASSERT_TRUE(books);
    ASSERT_EQ(books->size(), 2u);
    // The server's book is listed before the one of Local Folders, which is why other tests here
    // take the last book when they need one they can write to.
    EXPECT_EQ(books->front().account_id, account);
    // The stored flag is 1, yet the book is shown as read-only, because contacts cannot be written
    // to this kind of account. The local book beside it stays writable.
    EXPECT_FALSE(books->front().can_write);
    EXPECT_TRUE(books->back().can_write);
}

}  // namespace tasks_contacts_test
}  // namespace quillpost::core::testing
