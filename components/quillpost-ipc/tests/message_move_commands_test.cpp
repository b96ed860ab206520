/*
 * Checks moves and copies between local folders, and the refusal of categories and follow-up
 * flags. MovesFixture puts two messages in the inbox and creates the folder they are moved to. The
 * first test runs as one sequence: the messages move out, a copy job brings them back towards the
 * inbox, and a further move meets that unfinished job, so its steps cannot be reordered. SQL
 * queries confirm the stored state beside the answers. The last test works with just a registry
 * and a bridge.
 */
#include <gtest/gtest.h>

#include "mail_fixture.hpp"
#include "quillpost/store/folders/local_folders.hpp"

namespace quillpost::ipc {
namespace message_move_commands_test {

using contracts::FolderRole;
using testing::bad_argument;
using testing::core_error;
using testing::quoted;

std::string message(int n) {
    return "From: Dan <dan@example.org>\r\nTo: bob@example.net\r\nSubject: Note " + std::to_string(n) +
           "\r\nDate: " + std::to_string(n) + " Feb 2026 10:00:00 +0000\r\nMessage-ID: <note-" + std::to_string(n) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello\r\n";
}

struct MovesFixture : testing::MailFixture {
    MovesFixture() {
        const auto inbox = local_folder(FolderRole::Inbox);
        first = import_local(inbox, message(1));
        second = import_local(inbox, message(2));
        auto created = store::create_local_folder(store(), core->local_account_id(), std::nullopt, "Kept");
        EXPECT_TRUE(created);
        // EXPECT_TRUE does not stop the constructor, so a failed creation leaves a default id
        // instead of reading a result that is not there.
        kept = created ? created->id : contracts::LocalId();
    }
    // A complete JSON array, to be pasted straight after "ids":.
    std::string ids() const { return "[" + quoted(first) + "," + quoted(second) + "]"; }
    contracts::LocalId first, second, kept;
};

// A move inside Local Folders happens at once and needs no job; a copy is background jobs, answered whole.
TEST(MessageMoveCommands, MoveAtOnceAndCopyAsAJob) {
    MovesFixture f;
    // The empty array is the list of jobs: none was started.
    EXPECT_EQ(f.call("messages.move", R"({"ids":)" + f.ids() + R"(,"targetFolderId":)" + quoted(f.kept) + "}"),
              (Answer{true, "[]"}));
    // Looks the messages up by their old ids, so the count of 2 shows that both rows changed
    // folder and kept their ids.
    EXPECT_EQ(f.query<std::int64_t>("SELECT count(*) FROM messages WHERE id IN (?1,?2) AND folder_id=?3",
                                    {f.first, f.second, f.kept}),
              2);

    const auto jobs = f.value("messages.copy", R"({"ids":)" + f.ids() + R"(,"targetFolderId":)" +
                                                   quoted(f.local_folder(FolderRole::Inbox).id) + "}");
    // Two messages share one job. The assert guards the front() below.
    ASSERT_TRUE(jobs.if_array() && jobs.if_array()->size() == 1) << contracts::json::write_json(jobs);
    const auto& job = jobs.if_array()->front();
    ASSERT_NE(job.find("kind"), nullptr) << contracts::json::write_json(job);
    EXPECT_EQ(*job.find("kind")->if_string(), "CopyMessages");
    // The answer carries the job id as a string, and the highest id in the table belongs to the
    // job just written.
    EXPECT_EQ(*job.find("id")->if_string(), std::to_string(f.query<std::int64_t>("SELECT max(id) FROM jobs", {})));
    // Checks that the fields are present, whatever their values.
    for (std::string_view field :
         {"source", "target", "options", "state", "created_at", "updated_at", "progress", "error"})
        EXPECT_NE(job.find(field), nullptr) << field;
    // The copied messages are the job's until it ends: a move of nothing but them is refused as such.
    EXPECT_EQ(f.call("messages.move", R"({"ids":)" + f.ids() + R"(,"targetFolderId":)" +
                                          quoted(f.local_folder(FolderRole::Inbox).id) + "}"),
              core_error("Conflict", "Message is being transferred; cancel its job or wait for completion"));

    std::string many = "[";
    // One message's id repeated 100,001 times: the limit applies to the entries of the list, not
    // to distinct messages.
    for (int i = 0; i < 100'001; ++i) many += (i ? "," : "") + quoted(f.first);
    many += "]";
    // Both commands share the bounds, tested here at one above the maximum and at zero.
    for (std::string name : {"messages.copy", "messages.move"}) {
        EXPECT_EQ(f.call(name, R"({"ids":)" + many + R"(,"targetFolderId":)" + quoted(f.kept) + "}"),
                  core_error("Protocol", "Select between 1 and 100000 messages"))
            << name;
        EXPECT_EQ(f.call(name, R"({"ids":[],"targetFolderId":)" + quoted(f.kept) + "}"),
                  core_error("Protocol", "Select between 1 and 100000 messages"))
            << name;
        EXPECT_EQ(
            f.call(name, R"({"ids":["1"]})"),
            bad_argument(name, "targetFolderId", "command \\\"" + name + "\\\" missing required key targetFolderId"));
        // Ids travel as strings of digits, so a bare number is refused even inside the array.
        EXPECT_EQ(f.call(name, R"({"ids":[1],"targetFolderId":"2"})"),
                  bad_argument(name, "ids", "invalid type: integer `1`, expected a string of decimal digits"));
    }
}

// Categories and follow-up flags are not offered: valid arguments are refused as not available yet, unreadable ones
// get the frame's answer first. Nothing needs a Core.
TEST(MessageMoveCommands, CategoriesAndFollowUpAreRefusedAfterTheirArguments) {
    CommandRegistry registry;
    // Registration comes first, because the registry is then moved into the bridge.
    ASSERT_TRUE(register_all_commands(registry));
    testing::Bridge bridge(std::move(registry));
    // The name is ignored: both commands are refused with the same text.
    const auto refusal = [](std::string_view) {
        return core_error("Unsupported", "Not supported: This feature is not available yet.");
    };
    struct Case {
        std::string name;
        std::string args;
        Answer expected;
    };
    // Empty lists are readable arguments and reach the refusal. For the follow-up, "due" and
    // "done" may be missing or null, but "ids" may not be missing. In the case with just "due",
    // the missing "ids" is reported and the odd date is not.
    const Case cases[] = {
        {"messages.set_categories", R"({"ids":["1"],"add":["2"],"remove":[]})", refusal("messages.set_categories")},
        {"messages.set_categories", R"({"ids":[],"add":[],"remove":[]})", refusal("messages.set_categories")},
        {"messages.set_categories", R"({"ids":["1"],"add":[]})",
         bad_argument("messages.set_categories", "remove",
                      "command \\\"messages.set_categories\\\" missing required key remove")},
        {"messages.set_categories", R"({"ids":"1","add":[],"remove":[]})",
         bad_argument("messages.set_categories", "ids", "invalid type: string \\\"1\\\", expected a sequence")},
        {"messages.set_followup", R"({"ids":["1"]})", refusal("messages.set_followup")},
        {"messages.set_followup", R"({"ids":["1"],"due":"2026-03-01T10:00:00Z","done":false})",
         refusal("messages.set_followup")},
        {"messages.set_followup", R"({"ids":["1"],"due":null,"done":null})", refusal("messages.set_followup")},
        {"messages.set_followup", R"({"due":"x"})",
         bad_argument("messages.set_followup", "ids",
                      "command \\\"messages.set_followup\\\" missing required key ids")},
        {"messages.set_followup", R"({"ids":["1"],"done":"yes"})",
         bad_argument("messages.set_followup", "done", "invalid type: string \\\"yes\\\", expected a boolean")},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge.call(c.name, c.args), c.expected) << c.name << " " << c.args;
}

}  // namespace message_move_commands_test
}  // namespace quillpost::ipc
