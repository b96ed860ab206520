/*
 * Previews, opens and saves the attachments of one stored message and checks the resulting files
 * on disk. PartsFixture imports kMessage and records the part id of each file name, from which the
 * tests build their arguments. Two helpers of the mail fixture stand in for the desktop: `opener`
 * collects the paths handed over for opening, and `chosen` holds the folders that count as picked.
 * A test must therefore add its target folder to `chosen` before a save can succeed. The last test
 * adds a server message that has headers but no body.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mail_fixture.hpp"
#include "wrapper_payload.hpp"

namespace quillpost::ipc {
namespace message_part_commands_test {

using contracts::FolderRole;
using contracts::JsonValue;
using testing::bad_argument;
using testing::core_error;
using testing::quoted;

// A reply with an inline picture, a PDF and a program the desktop must not open.
constexpr std::string_view kMessage =
    "From: Carol <carol@example.com>\r\n"
    "To: bob@example.net\r\n"
    "Subject: Photo, invoice and installer\r\n"
    "Date: Thu, 05 Mar 2026 18:30:00 -0500\r\n"
    "Message-ID: <photo-5@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Look:</p><img src=\"cid:dot@example.com\">\r\n"
    "--rel\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <dot@example.com>\r\n"
    "Content-Disposition: inline; filename=\"dot.png\"\r\n"
    "\r\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
    "--rel--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"invoice.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDw+PgplbmRvYmoKdHJhaWxlcgo8PD4+CiUlRU9GCg==\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream; name=\"setup.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"setup.exe\"\r\n"
    "\r\n"
    "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAA=\r\n"
    "--outer--\r\n";

// "%PDF-1.4 ..." as the message carries it, decoded.
const std::string kPdf = "%PDF-1.4\n%\xc3\xa4\xc3\xbc\xc3\xb6\xc3\x9f\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// Opened in binary mode so that line ends arrive unchanged. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected bytes.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct PartsFixture : testing::MailFixture {
    PartsFixture() {
        message = import_local(local_folder(FolderRole::Inbox), kMessage);
        auto record = store::get_message_record(store(), message);
        EXPECT_TRUE(record);
        // Keyed by file name, so the names in kMessage must differ from one another or a later
        // part would replace an earlier one.
        for (const auto& part : record->attachments) part_of[part.filename.value_or("")] = part.part_id;
    }
    // at() throws on a file name that is not in the message, so a misspelt name cannot turn into
    // an empty part id. The map is keyed by std::string, hence the conversion from the view.
    std::string args(std::string_view part) const {
        return R"({"id":)" + quoted(message) + R"(,"partId":")" + part_of.at(std::string(part)) + "\"}";
    }
    contracts::LocalId message;
    std::map<std::string, std::string> part_of;  // file name -> part id
};

// The page's preview file is the part's bytes in the private cache, the same file every time; opening hands that
// file to the desktop; a program is refused and nothing is opened.
TEST(MessagePartCommands, PreviewAndOpenAttachments) {
    PartsFixture f;
    // The inline picture is counted along with the two attachments.
    ASSERT_EQ(f.part_of.size(), 3u);

    const auto first = f.value("messages.part", f.args("invoice.pdf"));
    ASSERT_NE(first.find("path"), nullptr);
    const std::filesystem::path path = *first.find("path")->if_string();
    // The message carries the PDF as base64, and the preview file holds the decoded bytes.
    EXPECT_EQ(file_bytes(path), kPdf);
    // The file lies two levels down, in a folder of its own below the temporary directory.
    EXPECT_EQ(path.parent_path().parent_path(), f.temp.path());
    // The whole answer must repeat, not just the path.
    EXPECT_EQ(f.call("messages.part", f.args("invoice.pdf")).json, f.call("messages.part", f.args("invoice.pdf")).json);
    EXPECT_EQ(*f.value("messages.part", f.args("invoice.pdf")).find("path")->if_string(), path.string());

    EXPECT_EQ(f.call("messages.open_part", f.args("invoice.pdf")), (Answer{true, "null"}));
    EXPECT_EQ(f.opener->taken(), std::vector<std::filesystem::path>{path});

    EXPECT_EQ(
        f.call("messages.open_part", f.args("setup.exe")),
        core_error("Protocol", "This attachment type cannot be opened directly. Save it to inspect it yourself."));
    // Still the one PDF from before: the refused program never reached the opener.
    EXPECT_EQ(f.opener->taken().size(), 1u);
    EXPECT_TRUE(f.call("messages.part", f.args("setup.exe")).resolved);  // shown, never opened
}

// Saving writes new files in the chosen folder, in the order asked, and never replaces a file already there.
TEST(MessagePartCommands, SaveSelectedAttachmentsIntoAFolder) {
    PartsFixture f;
    testing::TempDir target;
    f.chosen->add(target.path());  // picked in the folder dialog
    // Turns file names into part ids and returns the raw answer, so refusals can be compared too.
    // No names give an empty "partIds" array. The directory is pasted in unescaped, which suits
    // paths without quotes or backslashes.
    const auto save = [&](std::vector<std::string> names, const std::filesystem::path& dir) {
        std::string ids;
        // The comma goes before each id but the first: parts 2 and 3 give "2","3".
        for (const auto& name : names) ids += (ids.empty() ? "\"" : ",\"") + f.part_of.at(name) + "\"";
        return f.call("messages.save_parts", R"({"id":)" + quoted(f.message) + R"(,"partIds":[)" + ids +
                                                 R"(],"dir":")" + dir.string() + "\"}");
    };
    // The picture comes before the PDF in the message, so asking for the PDF first shows that the
    // answer follows the request.
    const auto saved = save({"invoice.pdf", "dot.png"}, target.path());
    const std::string expected = R"({"saved":[{"part_id":")" + f.part_of["invoice.pdf"] + R"(","path":")" +
                                 (target.path() / "invoice.pdf").string() + R"("},{"part_id":")" +
                                 f.part_of["dot.png"] + R"(","path":")" + (target.path() / "dot.png").string() +
                                 R"("}],"failed":[]})";
    EXPECT_EQ(saved, (Answer{true, expected}));
    EXPECT_EQ(file_bytes(target.path() / "invoice.pdf"), kPdf);

    const auto again =
        f.value("messages.save_parts", R"({"id":)" + quoted(f.message) + R"(,"partIds":[")" + f.part_of["invoice.pdf"] +
                                           R"("],"dir":")" + target.path().string() + "\"}");
    // The name is taken by the first save, so the second file gets a number before its extension.
    EXPECT_EQ(*again.find("saved")->if_array()->at(0).find("path")->if_string(),
              (target.path() / "invoice (1).pdf").string());
    EXPECT_EQ(file_bytes(target.path() / "invoice.pdf"), kPdf);

    // The folder is valid here, so the empty selection itself is what gets refused.
    EXPECT_EQ(save({}, target.path()), core_error("Protocol", "Select between 1 and 256 attachments"));
    // A folder the page names without the user having picked it is never written into.
    EXPECT_EQ(save({"invoice.pdf"}, f.files.path()),
              core_error("Protocol", "Choose this folder again with the folder picker"));
    EXPECT_TRUE(std::filesystem::is_empty(f.files.path()));
    // The link leads to a folder that was picked and exists, so being a link is the one thing
    // wrong with it.
    std::filesystem::create_directory_symlink(target.path(), f.files.path() / "link");
    for (const auto& dir : {f.files.path() / "link", f.files.path() / "missing"}) {
        // Added as picked, so that the refusal comes from the check on the folder itself and not
        // from the missing choice.
        f.chosen->add(dir);
        // With no parts selected the folder error still wins over the one about the selection, so
        // the folder is checked first.
        EXPECT_EQ(save({}, dir), core_error("Protocol", "Choose an existing folder, not a link")) << dir;
        EXPECT_EQ(save({"invoice.pdf"}, dir), core_error("Protocol", "Choose an existing folder, not a link"));
    }
}

// The save as the page's generated wrapper sends it, with whatever else a page might put beside: a folder the user
// did not pick, or one reached through "..", a link or another spelling, is never written into.
TEST(MessagePartCommands, TheGeneratedWrapperCannotPassTheFolderCheck) {
    PartsFixture f;
    testing::TempDir target;
    f.chosen->add(target.path());
    std::filesystem::create_directory(target.path() / "inner");
    // A link inside the picked folder that leads out to one the user did not pick.
    std::filesystem::create_directory_symlink(f.files.path(), target.path() / "elsewhere");
    const std::string part = "[\"" + f.part_of.at("invoice.pdf") + "\"]";
    const auto not_chosen = core_error("Protocol", "Choose this folder again with the folder picker");
    // Six folders with three extras each make 18 calls. "inner/.." and the path with a trailing
    // slash lead to the picked folder itself and are refused all the same: the path has to come as
    // it was picked.
    for (const auto& dir :
         {f.files.path(), target.path() / "inner", target.path() / "inner" / "..", target.path() / "elsewhere",
          std::filesystem::path(target.path().string() + "/"), std::filesystem::path("relative")}) {
        const std::string quoted_dir = contracts::json::write_json(dir.string());
        // Members a page might add to claim that the folder was chosen. They must not change the
        // answer.
        for (std::string_view extra : {"", R"("chosen":true)", R"("dir_chosen":true,"folder":"/")"}) {
            EXPECT_EQ(
                f.call("messages.save_parts",
                       testing::wrapper_payload("messages.save_parts", {quoted(f.message), part, quoted_dir}, extra)),
                not_chosen)
                << dir << " " << extra;
        }
    }
    // Covers the direct path as well as the one through "elsewhere", since both end in this
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(f.files.path()));
    EXPECT_TRUE(std::filesystem::is_empty(target.path() / "inner"));
    // The picked folder itself, as the wrapper sends it, is written into.
    EXPECT_TRUE(
        f.call("messages.save_parts",
               testing::wrapper_payload("messages.save_parts",
                                        {quoted(f.message), part, contracts::json::write_json(target.path().string())}))
            .resolved);
    // Without a save that succeeds, a command that refused every folder would also pass the loop
    // above.
    EXPECT_TRUE(std::filesystem::exists(target.path() / "invoice.pdf"));
}

TEST(MessagePartCommands, RefuseUnreadableArgumentsAndMissingBodies) {
    PartsFixture f;
    struct Case {
        std::string name;
        std::string args;
        std::string key;
        std::string detail;
    };
    // The ids need not exist, because these calls fail while their arguments are read. Where two
    // arguments are faulty or missing, `key` would have to name the one reported, so each case has
    // a single fault.
    const Case cases[] = {
        {"messages.part", R"({"id":"1"})", "partId", "command \\\"messages.part\\\" missing required key partId"},
        {"messages.part", R"({"id":"1","partId":2})", "partId", "invalid type: integer `2`, expected a string"},
        {"messages.open_part", R"({"id":1,"partId":"2"})", "id",
         "invalid type: integer `1`, expected a string of decimal digits"},
        {"messages.save_parts", R"({"id":"1","partIds":"2","dir":"/tmp"})", "partIds",
         "invalid type: string \\\"2\\\", expected a sequence"},
        {"messages.save_parts", R"({"id":"1","partIds":["2"]})", "dir",
         "command \\\"messages.save_parts\\\" missing required key dir"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call(c.name, c.args), testing::bad_argument(c.name, c.key, c.detail)) << c.name << " " << c.args;

    // A server message whose body was never downloaded.
    const auto account = f.add_account(contracts::AccountKind::Imap, "bob@example.net");
    const auto folders = f.add_folders(account, {{"INBOX", FolderRole::Inbox}});
    // Parsed for its summary alone: the delta below receives parsed.summary and nothing of the
    // body.
    auto parsed = testing::MailFixture::parse(kMessage, folders[0].remote, {});
    parsed.summary.remote = {account, "7", std::nullopt};
    parsed.summary.folder = folders[0].remote;
    store::FolderSyncItem item;
    item.folder_id = folders[0].id;
    item.delta.messages.push_back(parsed.summary);
    item.delta.checkpoint = "c";
    ASSERT_TRUE(
        store::apply_remote_mail_delta(f.store(), f.clock, account, std::span(&item, 1), store::MailDeltaMode::Commit));
    // The account was created in this test and holds one message, so its id is enough to find it.
    const contracts::LocalId headers_only(
        f.query<std::int64_t>("SELECT id FROM messages WHERE account_id=?1", {account}));
    // The message exists, so the answer speaks of the body still to come and not of an item that
    // was not found.
    EXPECT_EQ(f.call("messages.part", R"({"id":)" + quoted(headers_only) + R"(,"partId":"2"})"),
              core_error("BodyNotCached", "This message is waiting for its body to download", true));
}

}  // namespace message_part_commands_test
}  // namespace quillpost::ipc
