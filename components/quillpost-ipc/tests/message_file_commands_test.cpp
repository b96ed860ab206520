/*
 * Checks importing EML files into a local folder and exporting messages into a folder, both
 * carried out by jobs that are stored before the command answers. The answer is an array of jobs,
 * whose kind, progress and options the tests read. Where the result on disk or in the folder
 * matters, a test first waits with finished_job. Paths and folders picked in the dialog are
 * recorded beforehand through chosen_file and chosen->add, and the commands and jobs are held to
 * that record. The refusal tests compare the number of jobs before and after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "mail_commands_fixture.hpp"
#include "mail_corpus.hpp"
#include "wrapper_payload.hpp"

namespace quillpost::ipc {
namespace message_file_commands_test {

using contracts::LocalId;
using testing::json_text;
using testing::MailCommands;
using testing::member;

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// cannot be opened gives an empty string and no error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds command arguments and also the ids text expected back in the job options, so it writes no
// spaces: ids 3 and 8 give ["3","8"].
std::string id_list(const std::vector<LocalId>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i > 0 ? ",\"" : "\"") + ids[i].to_string() + "\"";
    return out + "]";
}

// The expected counts of 4 in the test below follow from the length of this list.
const std::vector<std::string_view> kCorpus{testing::kPlainReply, testing::kNewsletter, testing::kInvoice,
                                            testing::kBareLineFeeds};

// Message files chosen in the file dialog go into Local Folders and come out of the export byte for byte; a second
// export into the same folder finds every file already written and overwrites nothing.
TEST(MessageFileCommands, ImportedFilesExportAsTheSameBytes) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    const auto ids = m.import_through_bridge(inbox, kCorpus);
    ASSERT_EQ(ids.size(), kCorpus.size());
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE folder_id=?1", {inbox}), 4);

    const auto out = m.f.dir.path() / "export";
    std::filesystem::create_directories(out);
    // The folder must be recorded as picked before the export, or the command refuses it.
    m.chosen->add(out);
    for (int round = 0; round < 2; ++round) {
        // The path goes through the JSON writer so that a quote or backslash in it is escaped.
        auto answer = m.ok("messages.export_eml",
                           R"({"ids":)" + id_list(ids) + R"(,"dir":)" + contracts::json::write_json(out.string()) + "}");
        ASSERT_NE(answer.if_array(), nullptr);
        ASSERT_EQ(answer.if_array()->size(), 1u);
        const auto& job = answer.if_array()->front();
        EXPECT_EQ(json_text(member(job, "kind")), "\"ExportFile\"");
        // The whole options text is compared, so no further key may appear. A new job has
        // completed 0, and with four ids everything fits into part 0.
        EXPECT_EQ(json_text(member(job, "options")), R"({"completed":0,"dir":)" + contracts::json::write_json(out.string()) +
                                                         R"(,"ids":)" + id_list(ids) + R"(,"part":0})");
        // Source and target of an export are the same value, and it names the account of the
        // messages. The id is searched with its quotes, so that 1 does not match inside 12.
        const auto source = json_text(member(job, "source"));
        EXPECT_EQ(source, json_text(member(job, "target")));
        EXPECT_NE(source.find("\"" + m.core().local_account_id().to_string() + "\""), std::string::npos) << source;
        // Waits for the job to end, so the folder may be read only after this line. The state
        // comes back as JSON text, hence the inner quotes.
        EXPECT_EQ(m.finished_job(testing::id_member(job)), "\"done\"");
        // A multiset ignores file names and directory order but keeps duplicates, so an extra copy
        // written in the second round would break the equality.
        std::multiset<std::string> written, corpus(kCorpus.begin(), kCorpus.end());
        for (const auto& entry : std::filesystem::directory_iterator(out)) written.insert(read_file(entry.path()));
        EXPECT_EQ(written, corpus);
    }
    // Counts the directory entries themselves, so leftovers beside the four messages would show
    // here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 4);
}

// The import job answers at once with one entry per path, in order and repeated as given; a path the file dialog
// never returned is queued too but fails when the job opens it, and nothing is imported from it.
TEST(MessageFileCommands, ImportQueuesEveryPathAndReadsOnlyChosenFiles) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    const std::string picked = m.chosen_file("reply.eml", testing::kPlainReply);
    // The file exists and holds a proper message, so its failure comes from not having been picked
    // and not from a missing file.
    const auto planted = m.f.dir.path() / "elsewhere.eml";
    std::ofstream(planted, std::ios::binary) << testing::kInvoice;
    // Four entries: the picked file twice, the planted one and an empty path. None is dropped or
    // merged when the job is stored.
    const std::string paths = "[" + contracts::json::write_json(picked) + "," + contracts::json::write_json(picked) +
                              "," + contracts::json::write_json(planted.string()) + ",\"\"]";
    auto jobs = m.ok("messages.import_files", R"({"paths":)" + paths + R"(,"folderId":")" + inbox.to_string() + "\"}");
    ASSERT_NE(jobs.if_array(), nullptr);
    ASSERT_EQ(jobs.if_array()->size(), 1u);
    const auto job = jobs.if_array()->front();
    EXPECT_EQ(json_text(member(job, "kind")), "\"ImportFile\"");
    // The total is known when the job is stored, before a single file has been read.
    EXPECT_EQ(json_text(member(job, "progress")), R"({"done":0,"failed":0,"skipped":0,"total":4})");
    const auto* files = member(member(job, "options"), "files").if_array();
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 4u);
    const std::string expected_paths[] = {picked, picked, planted.string(), ""};
    // Only the paths the dialog returned carry the job's own allowance for a later run.
    for (std::size_t i = 0; i < 4; ++i) {
        // For a path that was not picked the chosen key is absent altogether, not false.
        EXPECT_EQ(contracts::json::write_json((*files)[i]),
                  std::string(R"({"blob":null,)") + (i < 2 ? R"("chosen":true,)" : "") +
                      R"("done":false,"error":null,"path":)" + contracts::json::write_json(expected_paths[i]) +
                      R"(,"received_at":null})");
    }
    const auto target = json_text(member(job, "target"));
    EXPECT_NE(target.find("\"" + inbox.to_string() + "\""), std::string::npos) << target;

    const std::int64_t job_id = testing::id_member(job);
    // The counts below are final only once the job has ended.
    m.finished_job(job_id);
    // The four entries come to one message: the repeated file adds no second copy and is not
    // counted as failed, while the planted and the empty path make up the 2 failures.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE folder_id=?1", {inbox}), 1);
    EXPECT_EQ(m.number("SELECT failed FROM jobs WHERE id=?1", {job_id}), 2);
}

// The export as the page's generated wrapper sends it: only the folder the user picked is written into, whatever the
// page adds beside; nothing is queued for another.
// A pick larger than one job takes goes in as one command: its jobs of 256 files are all stored before the answer,
// their ids following each other, each with its place in the pick and its own files in the order picked.
TEST(MessageFileCommands, ALargePickIsStoredWholeAsJobsOfItsParts) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    std::string paths = "[";
    // Nothing in this test waits for the jobs, so the files need not exist.
    for (int i = 0; i < 600; ++i) paths += (i > 0 ? "," : "") + std::string("\"/tmp/m") + std::to_string(i) + ".eml\"";
    paths += "]";
    auto answer =
        m.ok("messages.import_files", R"({"paths":)" + paths + R"(,"folderId":")" + inbox.to_string() + "\"}");
    const auto* jobs = answer.if_array();
    ASSERT_NE(jobs, nullptr);
    ASSERT_EQ(jobs->size(), 3u);
    const std::int64_t first = testing::id_member((*jobs)[0]);
    // 600 paths split into parts of 256 leave 88 for the last job.
    const int totals[] = {256, 256, 88};
    for (std::size_t j = 0; j < 3; ++j) {
        const auto& job = (*jobs)[j];
        EXPECT_EQ(testing::id_member(job), first + static_cast<std::int64_t>(j));
        EXPECT_EQ(json_text(member(member(job, "progress"), "total")), std::to_string(totals[j]));
        EXPECT_EQ(json_text(member(member(job, "options"), "part")), std::to_string(j));
        const auto* files = member(member(job, "options"), "files").if_array();
        ASSERT_NE(files, nullptr);
        // Part j starts at path 256 * j, that is m0, m256 and m512, so no path is lost or repeated
        // where two parts meet.
        EXPECT_EQ(json_text(member(files->front(), "path")), "\"/tmp/m" + std::to_string(256 * j) + ".eml\"");
    }
    // The table must agree with the answer: three rows and 600 files between them.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM jobs WHERE kind='\"ImportFile\"'"), 3);
    EXPECT_EQ(m.number("SELECT SUM(total) FROM jobs WHERE kind='\"ImportFile\"'"), 600);
}

// An export of a whole folder chosen with Ctrl+A: every job of it stored before the command answers, in one
// transaction, each knowing its place, so that a quit or a kill after the click leaves all of it or none.
TEST(MessageFileCommands, ALargeExportIsStoredWholeAsJobsOfItsParts) {
    MailCommands m;
    const auto local = m.import_through_bridge(m.local_folder("inbox"), {testing::kPlainReply});
    const auto out = m.f.dir.path() / "out";
    std::filesystem::create_directories(out);
    m.chosen->add(out);
    // One stored message repeated 9000 times stands in for a large folder. Repeated ids are kept
    // as entries, or the totals below would not add up.
    const std::vector<LocalId> ids(9000, local.front());
    auto answer = m.ok("messages.export_eml",
                       R"({"ids":)" + id_list(ids) + R"(,"dir":)" + contracts::json::write_json(out.string()) + "}");
    const auto* jobs = answer.if_array();
    ASSERT_NE(jobs, nullptr);
    ASSERT_EQ(jobs->size(), 3u);
    const std::int64_t first = testing::id_member((*jobs)[0]);
    // An export part takes 4096 messages, where an import part takes 256 files: 9000 is twice 4096
    // and 808 more.
    const int totals[] = {4096, 4096, 808};
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(testing::id_member((*jobs)[j]), first + static_cast<std::int64_t>(j));
        EXPECT_EQ(json_text(member(member((*jobs)[j], "progress"), "total")), std::to_string(totals[j]));
        EXPECT_EQ(json_text(member(member((*jobs)[j], "options"), "part")), std::to_string(j));
    }
    EXPECT_EQ(m.number("SELECT SUM(total) FROM jobs WHERE kind='\"ExportFile\"'"), 9000);
}

TEST(MessageFileCommands, TheGeneratedWrapperCannotPassTheFolderCheck) {
    MailCommands m;
    const auto local = m.import_through_bridge(m.local_folder("inbox"), {testing::kPlainReply});
    const auto out = m.f.dir.path() / "out";
    // The inner folder really exists, so its refusal cannot come from a missing directory.
    std::filesystem::create_directories(out / "inner");
    m.chosen->add(out);
    const auto jobs_before = m.number("SELECT COUNT(*) FROM jobs");
    const Answer not_chosen{
        false,
        R"({"code":"Protocol","message":"Choose the export folder again with the folder picker","retryable":false})"};
    // The picked folder has to come back exactly as it was recorded. Besides other places, such as
    // /tmp and a child folder, the list holds spellings that lead to the picked folder itself:
    // through inner and back up, and with a slash at the end.
    for (const auto& dir : {std::filesystem::path("/tmp"), out / "inner", out / "inner" / "..",
                            std::filesystem::path(out.string() + "/"), std::filesystem::path("out")}) {
        // The second round adds a chosen key to the arguments, and the answer must stay the same:
        // what the page claims has no influence on the check.
        for (std::string_view extra : {"", R"("chosen":true)"}) {
            EXPECT_EQ(
                m.call("messages.export_eml",
                       testing::wrapper_payload("messages.export_eml",
                                                {id_list(local), contracts::json::write_json(dir.string())}, extra)),
                not_chosen)
                << dir << " " << extra;
        }
    }
    // Five folders with two extras each make ten refused calls, and none of them may have stored a
    // job.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM jobs"), jobs_before);
    // The same message and wrapper with the exact path go through, so the refusals above were due
    // to the folder alone.
    EXPECT_TRUE(m.call("messages.export_eml",
                       testing::wrapper_payload("messages.export_eml",
                                                {id_list(local), contracts::json::write_json(out.string())}))
                    .resolved);
}

TEST(MessageFileCommands, RefusalsStoreNoJob) {
    MailCommands m;
    const LocalId inbox = m.local_folder("inbox");
    const LocalId imap = m.add_server_account(contracts::AccountKind::Imap, "user@example.org");
    // The fixture returns the account id, so the id of its inbox is looked up by role.
    const LocalId imap_inbox(m.number("SELECT id FROM folders WHERE account_id=?1 AND role='inbox'", {imap}));
    const LocalId server_message = m.add_server_message(imap, "INBOX", "7", 900, "server mail");
    const auto local = m.import_through_bridge(inbox, {testing::kPlainReply});
    // Counted after the set-up, so whatever the import stored belongs to the baseline.
    const auto jobs_before = m.number("SELECT COUNT(*) FROM jobs");
    const auto out = m.f.dir.path() / "out";
    std::filesystem::create_directories(out);
    // With the folder picked, the export cases that use it fail for their own reason and not at
    // the folder check.
    m.chosen->add(out);
    const std::string dir = contracts::json::write_json(out.string());

    // One entry more than the limit. The same path is repeated, as the limit counts entries.
    std::string many_paths = "[";
    for (int i = 0; i < 100001; ++i) many_paths += (i > 0 ? ",\"/tmp/a.eml\"" : "\"/tmp/a.eml\"");
    many_paths += "]";
    const std::vector<LocalId> many_ids(100001, local[0]);
    const Answer not_found{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"};
    const Answer few_files{
        false, R"({"code":"Protocol","message":"Select between 1 and 100000 EML files","retryable":false})"};
    const Answer few_messages{
        false, R"({"code":"Protocol","message":"Select between 1 and 100000 messages","retryable":false})"};
    struct Case {
        std::string name;
        std::string args;
        Answer answer;
    };
    // Some rows also fix the order of the checks. An empty list with the unknown folder 999 gets
    // the size error, so the size comes before the folder lookup. The malformed id x with the
    // unpicked folder /tmp gets the argument error, so arguments are parsed before the folder is
    // judged.
    const Case cases[] = {
        {"messages.import_files", R"({"paths":[],"folderId":"999"})", few_files},
        {"messages.import_files", R"({"paths":)" + many_paths + R"(,"folderId":")" + inbox.to_string() + "\"}",
         few_files},
        {"messages.import_files", R"({"paths":["/tmp/a.eml"],"folderId":"999"})", not_found},
        {"messages.import_files",
         R"({"paths":["/tmp/a.eml"],"folderId":")" + imap_inbox.to_string() + "\"}",
         {false,
          R"({"code":"Unsupported","message":"Not supported: This feature is not available yet.","retryable":false})"}},
        {"messages.export_eml", R"({"ids":[],"dir":)" + dir + "}", few_messages},
        {"messages.export_eml", R"({"ids":)" + id_list(many_ids) + R"(,"dir":)" + dir + "}", few_messages},
        {"messages.export_eml", R"({"ids":["424242"],"dir":)" + dir + "}", not_found},
        {"messages.export_eml",
         R"({"ids":)" + id_list({local[0], server_message}) + R"(,"dir":)" + dir + "}",
         {false, R"({"code":"Protocol","message":"Export messages from one account at a time","retryable":false})"}},
        // Only a folder returned by the folder dialog of this run is written into.
        {"messages.export_eml",
         R"({"ids":)" + id_list(local) + R"(,"dir":"/tmp"})",
         {false,
          R"({"code":"Protocol","message":"Choose the export folder again with the folder picker","retryable":false})"}},
        {"messages.export_eml", R"({"ids":["x"],"dir":"/tmp"})",
         testing::rejected_text(
             "invalid args `ids` for command `\\\"messages.export_eml\\\"`: ID must contain decimal digits")},
        {"messages.import_files", R"({"folderId":"1"})",
         testing::rejected_text("invalid args `paths` for command `\\\"messages.import_files\\\"`: command "
                                "\\\"messages.import_files\\\" missing required key paths")},
    };
    for (const auto& c : cases) EXPECT_EQ(m.call(c.name, c.args), c.answer) << c.name << " " << c.args;
    // One count after the loop covers every case, since a job stored by any of them would raise
    // it.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM jobs"), jobs_before);
}

}  // namespace message_file_commands_test
}  // namespace quillpost::ipc
