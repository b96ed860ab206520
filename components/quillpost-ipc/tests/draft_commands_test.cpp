/*
 * Checks the compose and outbox commands by sending argument JSON and comparing the answers with
 * exact expected text, backed in places by SQL on the stored rows. A draft is built as text by the
 * fixture, saved through compose.save, and its answered id and revision feed the attach, send,
 * discard and outbox calls that follow. The steps within a test depend on their order, since each
 * accepted save or attachment raises the revision by one and a send locks the draft. Each test
 * builds its own fixture, so no draft or account carries over to another.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "mail_fixture.hpp"
#include "quillpost/ipc/command_catalogue.hpp"
#include "wrapper_payload.hpp"

namespace quillpost::ipc {
namespace draft_commands_test {

using contracts::FolderRole;
using contracts::JsonValue;
using testing::bad_argument;
using testing::core_error;
using testing::quoted;

// A 1 x 1 PNG picture.
const std::string kDot(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00"
    "\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8\xcf\x50\x0f\x00\x03\x86\x01\x80"
    "\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);
// The same 70 bytes in base64: 23 full groups of three and one byte over make 24 groups of four
// characters, so the text is 96 long and ends in two padding signs. It must change together with
// the picture above.
constexpr std::string_view kDotBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// An Exchange account that keeps drafts and sent mail on its server, its folders synchronised.
struct DraftFixture : testing::MailFixture {
    // The account comes first because the folders are added under its id, and draft() later quotes
    // that same id in its text.
    DraftFixture() {
        account = add_account(contracts::AccountKind::ExchangeEws, "bob@example.net");
        add_folders(account,
                    {{"inbox", FolderRole::Inbox}, {"drafts", FolderRole::Drafts}, {"sent", FolderRole::Sent}});
    }
    // The page's draft: "extra" is spliced in as further members.
    std::string draft(std::string_view extra = "") const {
        // The extra text lands straight after the opening brace, so unless it is empty it must end
        // in its own comma. Placing it first lets a test add an id, a revision or an unknown field
        // without touching the fixed members.
        return R"({"draft":{)" + std::string(extra) + R"("account_id":)" + quoted(account) +
               R"(,"identity_email":"bob@example.net","to":[{"name":"Carol","email":"carol@example.com"}],"cc":[],)"
               R"("bcc":[],"subject":"Numbers","text":"Hello Carol","references":[],"attachments":[]}})";
    }
    // Takes the id from an earlier answer but the revision from the caller, so a test can quote a
    // current or a stale one. The other members are those of draft(), which means that a save
    // through here changes the revision and not the words.
    std::string stored(const JsonValue& saved, std::uint32_t revision) const {
        return draft(R"("id":")" + *saved.find("id")->if_string() + R"(","revision":)" + std::to_string(revision) +
                     ",");
    }
    contracts::LocalId account;
};

// An absent member or one that is no number gives 0, so a check for a revision of 1 or more fails
// plainly. A number held in another type than the unsigned one makes std::get throw.
std::uint64_t number(const JsonValue* value) {
    return value && value->if_number() ? std::get<std::uint64_t>(value->if_number()->storage()) : 0;
}
std::uint64_t revision_of(const JsonValue& draft) {
    return number(draft.find("revision"));
}

// A saved draft grows one revision per save; an editor holding an older revision is refused.
TEST(DraftCommands, SaveUnderTheRevisionGuard) {
    DraftFixture f;
    // No id and no revision are sent, which makes this a first save.
    const auto first = f.value("compose.save", f.draft());
    EXPECT_EQ(revision_of(first), 1);
    EXPECT_EQ(*first.find("subject")->if_string(), "Numbers");
    // The draft text leaves out html and options. The answer still has both, html as null and
    // options with its default sender mode.
    EXPECT_TRUE(first.find("html")->is_null());
    EXPECT_EQ(*first.find("options")->find("sender_mode")->if_string(), "Own");
    // Quoting revision 1 while the stored one is 1 is accepted and makes it 2. The next call sends
    // the very same text and is refused, because 1 is now behind the stored 2.
    EXPECT_EQ(revision_of(f.value("compose.save", f.stored(first, 1))), 2);
    EXPECT_EQ(f.call("compose.save", f.stored(first, 1)),
              core_error("Conflict", "Draft changed or belongs to another account; reopen before saving"));
    // An id beside a null revision counts as half a pair. Both null, as in the call after this, is
    // the same as leaving both out and starts another draft at revision 1.
    EXPECT_EQ(f.call("compose.save", f.draft(R"("id":")" + *first.find("id")->if_string() + R"(","revision":null,)")),
              core_error("Protocol", "Draft ID and revision must be supplied together"));
    EXPECT_EQ(revision_of(f.value("compose.save", f.draft(R"("id":null,"revision":null,)"))), 1);  // a new draft

    // A misspelt or unknown field is refused by name and not dropped in silence. The expected text
    // lists the accepted fields in order, so adding a field to the draft changes this text too.
    EXPECT_EQ(f.call("compose.save", f.draft(R"("colour":"red",)")),
              bad_argument("compose.save", "draft",
                           "unknown field `colour`, expected one of `options`, `id`, `revision`, `account_id`, "
                           "`identity_email`, `to`, `cc`, `bcc`, `subject`, `text`, `html`, `in_reply_to`, "
                           "`references`, `attachments`"));
    // Leaving options out is fine, as the first save showed, but an explicit null in its place is
    // refused.
    EXPECT_FALSE(f.call("compose.save", f.draft(R"("options":null,)")).resolved);
    // The quotes around the command name carry a backslash because the words are compared as they
    // stand inside a JSON string.
    EXPECT_EQ(f.call("compose.save", "{}"),
              bad_argument("compose.save", "draft", "command \\\"compose.save\\\" missing required key draft"));
}

// Files come only from the file dialog of this run; the same file twice is attached once; a picture becomes an
// inline part under a Content-ID made from its bytes, and the editor gets it back as a data URL.
TEST(DraftCommands, AttachChosenFilesAndInlinePictures) {
    DraftFixture f;
    const auto saved = f.value("compose.save", f.draft());
    // The id is parsed and written again, which yields it with its quotes, ready to be spliced
    // into the arguments below.
    const std::string id = quoted(*contracts::parse_local_id(*saved.find("id")->if_string()));
    const auto report = f.user_file("report.txt", "quarterly numbers\n");
    // The last argument leaves this file out of the chosen ones. It exists on disk all the same,
    // so the refusals below are about the choice and not about a missing file.
    const auto planted = f.user_file("secret.txt", "not chosen\n", false);
    const auto dot = f.user_file("dot.png", kDot);
    // The path goes into the JSON as it is, so it must hold no quote or backslash.
    const auto attach = [&](const std::filesystem::path& path) {
        return f.call("compose.attach", R"({"draftId":)" + id + R"(,"paths":[")" + path.string() + R"("]})");
    };

    // Both ways in refuse the file that was not chosen. Neither refusal touches the draft, which
    // the revision of 2 after the first good attachment confirms.
    EXPECT_EQ(attach(planted), core_error("Protocol", "Choose this file again with the file picker"));
    EXPECT_EQ(f.call("compose.attach_inline", R"({"draftId":)" + id + R"(,"path":")" + planted.string() + "\"}"),
              core_error("Protocol", "Choose this file again with the file picker"));

    // The raw answer is kept beside the parsed one, since the repeated attachment below is
    // compared with it byte for byte.
    const auto attached_text = attach(report).json;
    const auto attached = contracts::json::parse_json_value(attached_text).value_or(JsonValue());
    EXPECT_EQ(revision_of(attached), 2);
    // Stops the test here if the list has another length, because the next line reads its first
    // entry.
    ASSERT_EQ(attached.find("attachments")->if_array()->size(), 1u);
    const auto& file = attached.find("attachments")->if_array()->at(0);
    EXPECT_EQ(*file.find("filename")->if_string(), "report.txt");
    // The name ends in .txt, yet the answer gives the general type. The picture further down does
    // get a type of its own.
    EXPECT_EQ(*file.find("mime_type")->if_string(), "application/octet-stream");
    // The text is 9 letters, a space, 7 letters and a line end, which makes 18 bytes.
    EXPECT_EQ(number(file.find("size")), 18u);
    EXPECT_TRUE(file.find("content_id")->is_null());
    // Already attached: nothing is stored and the draft comes back as it is.
    EXPECT_EQ(attach(report).json, attached_text);

    const auto inline_pic =
        f.value("compose.attach_inline", R"({"draftId":)" + id + R"(,"path":")" + dot.string() + "\"}");
    // The save gave 1 and the report 2. Attaching the report again left it at 2, so the picture
    // makes it 3; a repeat that was stored would show up here as 4.
    EXPECT_EQ(revision_of(inline_pic), 3);
    // Attachments keep the order in which they were added, so the picture stands after the report
    // at index 1.
    const auto& picture = inline_pic.find("attachments")->if_array()->at(1);
    const std::string content_id = *picture.find("content_id")->if_string();
    EXPECT_TRUE(content_id.starts_with("qp-") && content_id.ends_with("@quillpost")) << content_id;
    // The prefix has 3 characters and the ending 10, which leaves 64 between them and 77 in all.
    EXPECT_EQ(content_id.size(), 3u + 64u + 10u);
    EXPECT_EQ(*picture.find("mime_type")->if_string(), "image/png");

    // The draft has two attachments, but only the inline picture comes back here; the plain file
    // has no preview.
    const auto previews = f.value("compose.images", R"({"draftId":)" + id + "}");
    ASSERT_EQ(previews.if_array()->size(), 1u);
    EXPECT_EQ(*previews.if_array()->at(0).find("data_url")->if_string(),
              "data:image/png;base64," + std::string(kDotBase64));
    // Looks for the Content-ID within the answered one and does not ask for equality, so
    // characters around it are allowed.
    EXPECT_NE(previews.if_array()->at(0).find("content_id")->if_string()->find(content_id), std::string::npos);

    // A single string is not taken as a list of one path.
    EXPECT_EQ(f.call("compose.attach", R"({"draftId":)" + id + R"(,"paths":"x"})"),
              bad_argument("compose.attach", "paths", "invalid type: string \\\"x\\\", expected a sequence"));
    EXPECT_EQ(f.call("compose.attach_inline", R"({"draftId":)" + id + "}"),
              bad_argument("compose.attach_inline", "path",
                           "command \\\"compose.attach_inline\\\" missing required key path"));
}

// The page's generated wrappers send exactly the arguments the catalogue names, under their page names: nothing
// they can pass reaches past the handlers' own checks (chosen files only, web and mail addresses only).
TEST(DraftCommands, TheGeneratedWrappersCannotPassTheFileChecks) {
    catalogue::TypeCatalogue types;
    const auto commands = command_catalogue(types);
    ASSERT_TRUE(commands);
    // An unknown command gives an empty list, so a renamed or removed command fails the
    // comparisons below. The result holds views and no copies, so it may be used only while the
    // catalogue's text is alive.
    const auto page_names = [&](std::string_view name) {
        std::vector<std::string_view> out;
        const auto it = std::find_if(commands->begin(), commands->end(), [&](const auto& c) { return c.name == name; });
        if (it != commands->end())
            for (const auto& a : it->arguments) out.push_back(a.page_name);
        return out;
    };
    using Names = std::vector<std::string_view>;
    // Number, spelling and order of the names are all compared. An argument added to one of these
    // commands has to be added here as well, which is the moment to ask what a page could pass
    // through it.
    EXPECT_EQ(page_names("compose.attach"), (Names{"draftId", "paths"}));
    EXPECT_EQ(page_names("compose.attach_inline"), (Names{"draftId", "path"}));
    EXPECT_EQ(page_names("messages.export_eml"), (Names{"ids", "dir"}));
    EXPECT_EQ(page_names("messages.save_parts"), (Names{"id", "partIds", "dir"}));
    EXPECT_EQ(page_names("messages.import_files"), (Names{"paths", "folderId"}));
    EXPECT_EQ(page_names("app.open_external"), (Names{"url"}));

    // What compose.attach's wrapper sends for a file the user did not choose, with a member it cannot send beside.
    DraftFixture f;
    const auto saved = f.value("compose.save", f.draft());
    const std::string id = quoted(*contracts::parse_local_id(*saved.find("id")->if_string()));
    const auto planted = f.user_file("id_ed25519", "not chosen\n", false);
    const auto names = page_names("compose.attach");
    // Builds the payload from the catalogue's own names, so it follows them if they change. The
    // closing member claims that the file was chosen.
    const std::string payload = "{\"" + std::string(names[0]) + "\":" + id + ",\"" + std::string(names[1]) + "\":[\"" +
                                planted.string() + "\"],\"chosen\":true}";
    // The claim in the payload changes nothing: the answer is the same as for a plain call with a
    // file that was not picked.
    EXPECT_EQ(f.call("compose.attach", payload), core_error("Protocol", "Choose this file again with the file picker"));

    // The inline picture alike, also under another spelling of a chosen file's path.
    const auto picked = f.user_file("dot.png", kDot);
    // With a picked file /a/b/dot.png, the second path reads /a/b/./dot.png and the third
    // /a/b/../b/dot.png. Both lead to the picked file but are refused, so the check goes by the
    // path as it was spelled when chosen.
    for (const auto& path : {planted, picked.parent_path() / "." / picked.filename(),
                             picked.parent_path() / ".." / picked.parent_path().filename() / picked.filename()}) {
        // The path is written as JSON here, so characters that need escaping survive, and each
        // round prints its path if it fails.
        EXPECT_EQ(
            f.call("compose.attach_inline",
                   testing::wrapper_payload("compose.attach_inline", {id, contracts::json::write_json(path.string())},
                                            R"("chosen":true)")),
            core_error("Protocol", "Choose this file again with the file picker"))
            << path;
    }
}

// Sending queues the saved draft once; the same request again is answered alike, another time is refused, and the
// queued draft can no longer be edited. Discarding is guarded by the revision and may be repeated.
TEST(DraftCommands, SendOnceAndDiscardUnderTheRevision) {
    DraftFixture f;
    const auto to_send = f.value("compose.save", f.draft());
    const std::string send_id = "\"" + *to_send.find("id")->if_string() + "\"";
    // The expected answer is a resolved call with null, so nothing in it tells a first send from a
    // repeated one. Only the row count below does.
    EXPECT_EQ(f.call("compose.send", R"({"draftId":)" + send_id + R"(,"options":{}})"), (Answer{true, "null"}));
    // A null time means the same as no time, so this counts as the same request.
    EXPECT_EQ(f.call("compose.send", R"({"draftId":)" + send_id + R"(,"options":{"send_at":null}})"),
              (Answer{true, "null"}));
    // Two accepted calls have left one queued row. The kind is stored as JSON text, which is why
    // the SQL value has double quotes inside the single ones.
    EXPECT_EQ(f.query<std::int64_t>(R"(SELECT count(*) FROM local_ops WHERE kind='"Send"')", {}), 1);
    EXPECT_EQ(
        f.call("compose.send", R"({"draftId":)" + send_id + R"(,"options":{"send_at":"2026-03-01T10:00:00+01:00"}})"),
        core_error("Conflict", "A different send is already recorded for this draft"));
    // Revision 1 is still the right one here, so this refusal comes from the queued send and not
    // from the revision guard.
    EXPECT_EQ(f.call("compose.save", f.stored(to_send, 1)),
              core_error("Conflict", "Draft is queued for sending or discard and cannot be edited"));
    EXPECT_EQ(f.call("compose.send", R"({"draftId":)" + send_id + "}"),
              bad_argument("compose.send", "options", "command \\\"compose.send\\\" missing required key options"));
    // An unknown option is refused even when its value is null.
    EXPECT_FALSE(f.call("compose.send", R"({"draftId":)" + send_id + R"(,"options":{"when":null}})").resolved);
    EXPECT_FALSE(f.call("compose.send", R"({"draftId":)" + send_id + R"(,"options":{"send_at":"tomorrow"}})").resolved);

    // Without an id this save makes a second draft, so the queued one above plays no part in the
    // discards below.
    const auto to_drop = f.value("compose.save", f.draft());
    const std::string drop_id = "\"" + *to_drop.find("id")->if_string() + "\"";
    // No draft has this id, yet the complaint is about the draft not being saved: revision 0 is
    // turned down before the id is looked up. The same id with revision 1 further down gives
    // NotFound.
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":"999999","expectedRevision":0})"),
              core_error("Protocol", "Choose a saved draft to discard"));
    // The draft is at revision 1, so a quoted 2 does not match and the draft stays.
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":)" + drop_id + R"(,"expectedRevision":2})"),
              core_error("Conflict", "Draft changed in another editor; reload before discarding"));
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":)" + drop_id + R"(,"expectedRevision":1})"),
              (Answer{true, "null"}));
    // A repeat with the same revision is answered like the first, so a page that lost the first
    // answer can simply ask again.
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":)" + drop_id + R"(,"expectedRevision":1})"),
              (Answer{true, "null"}));
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":"999999","expectedRevision":1})"),
              core_error("NotFound", "Item not found"));
    EXPECT_EQ(f.call("compose.discard", R"({"draftId":)" + drop_id + R"(,"expectedRevision":-1})").resolved, false);
}

// A send waiting in the Outbox: the window reads how it stands, takes it back as an editable draft, or discards it;
// a send that is only waiting its turn is not "tried again".
TEST(DraftCommands, TheOutboxReopensRetriesAndDiscards) {
    DraftFixture f;
    const auto saved = f.value("compose.save", f.draft());
    const std::string id = "\"" + *saved.find("id")->if_string() + "\"";
    // A draft that was never sent is no error here; the answer is null.
    EXPECT_EQ(f.call("outbox.get", R"({"id":)" + id + "}"), (Answer{true, "null"}));
    // The rest of the test reads the queued send, so it stops here if queueing failed.
    ASSERT_EQ(f.call("compose.send", R"({"draftId":)" + id + R"(,"options":{}})"), (Answer{true, "null"}));
    const auto waiting = f.value("outbox.get", R"({"id":)" + id + "}");
    EXPECT_EQ(*waiting.find("state")->if_string(), "Pending");
    EXPECT_TRUE(waiting.find("reason")->is_null());
    // The two flags tell the page what it may offer. The retry refused just below agrees with the
    // first, and the discard near the end with the second.
    EXPECT_FALSE(*waiting.find("can_retry")->if_bool());
    EXPECT_TRUE(*waiting.find("can_discard")->if_bool());
    EXPECT_EQ(f.call("outbox.retry", R"({"id":)" + id + "}"),
              core_error("Conflict", "Only a send that did not complete can be tried again"));

    EXPECT_EQ(f.call("outbox.reopen", R"({"id":)" + id + "}"), (Answer{true, "null"}));
    // After reopening, the Outbox answers as it did before the send, although the row of the
    // operation is still stored, as the next query shows.
    EXPECT_EQ(f.call("outbox.get", R"({"id":)" + id + "}"), (Answer{true, "null"}));
    // Kept with its text's id beside its English.
    EXPECT_EQ(f.query<std::string>(R"(SELECT json_extract(last_error,'$.words')||'|'||json_extract(last_error,'$.text'))"
                                   R"( FROM local_ops WHERE kind='"Send"')",
                                   {}),
              "Send cancelled before submission|store.SendCancelled");
    EXPECT_EQ(f.call("outbox.reopen", R"({"id":)" + id + "}"),
              core_error("Conflict", "This message is not waiting in the Outbox"));
    // Editable again, and sent again; then discarded from the Outbox.
    const auto edited = f.value("compose.save", f.stored(saved, 1));
    // The save quoted revision 1, so neither the send nor the reopening had raised it.
    EXPECT_EQ(revision_of(edited), 2);
    // The cancelled send still on record does not stop a new one for the same draft.
    ASSERT_EQ(f.call("compose.send", R"({"draftId":)" + id + R"(,"options":{}})"), (Answer{true, "null"}));
    EXPECT_EQ(f.call("outbox.discard", R"({"id":)" + id + "}"), (Answer{true, "null"}));
    EXPECT_EQ(f.call("outbox.get", R"({"id":)" + id + "}"), (Answer{true, "null"}));
    // Discarding from the Outbox marks the message row and does not delete it.
    EXPECT_EQ(f.query<std::int64_t>("SELECT discarded FROM messages WHERE id=?1",
                                    {contracts::LocalId(std::stoll(*saved.find("id")->if_string()))}),
              1);
    EXPECT_FALSE(f.call("outbox.get", "{}").resolved);
}

// The composer completes from the senders of stored mail too: each typed word begins a word of the sender's name or
// address, newest first, one entry an address, never the user's own address.
TEST(DraftCommands, AutocompleteOffersTheSendersOfStoredMail) {
    DraftFixture f;
    const auto inbox = f.local_folder(FolderRole::Inbox);
    // Lines end in CR LF and an empty line parts the headers from the body, as mail requires.
    // Sender, date and Message-ID are what the cases vary.
    const auto message = [](std::string_view from, std::string_view date, std::string_view id) {
        return "From: " + std::string(from) + "\r\nTo: Bob <bob@example.net>\r\nSubject: Hello\r\nDate: " +
               std::string(date) + "\r\nMessage-ID: <" + std::string(id) +
               "@example.org>\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
    };
    // Ann writes on 9 and 11 March, Carla on 10 March. Ann therefore stands before Carla only if
    // her newest mail counts, and twice if addresses are not merged. Bob's mail is the newest of
    // all but comes from the account's own address.
    f.import_local(inbox, message("Ann Lee <ann@example.org>", "Mon, 9 Mar 2026 08:00:00 +0000", "a1"));
    f.import_local(inbox, message("\"Carla Mendes\" <carla.m@example.test>", "Tue, 10 Mar 2026 08:00:00 +0000", "c1"));
    f.import_local(inbox, message("Ann Lee <ann@example.org>", "Wed, 11 Mar 2026 08:00:00 +0000", "a2"));
    f.import_local(inbox, message("Bob <bob@example.net>", "Thu, 12 Mar 2026 08:00:00 +0000", "b1"));
    const auto completes = [&](std::string_view typed) {
        return f.call("compose.autocomplete", R"({"prefix":")" + std::string(typed) + "\"}");
    };
    // Answers are compared as text, so the order of the members matters.
    const std::string ann = R"({"name":"Ann Lee","email":"ann@example.org"})";
    const std::string carla = R"({"name":"Carla Mendes","email":"carla.m@example.test"})";
    struct Case {
        std::string_view typed;
        std::string answer;
    };
    // "lee an" shows that the typed words may come in any order. "e" begins no word of either name
    // and matches through "example" in the addresses. Nothing typed, or separators alone, offers
    // nothing and does not list everyone.
    for (const Case& c : std::initializer_list<Case>{
             {"ann", "[" + ann + "]"},
             {"Le", "[" + ann + "]"},
             {"lee an", "[" + ann + "]"},
             {"mendes", "[" + carla + "]"},
             {"carla.m@exa", "[" + carla + "]"},
             // The newer sender first; the user's own address is never offered.
             {"e", "[" + ann + "," + carla + "]"},
             {"bob", "[]"},
             {"zed", "[]"},
             {"", "[]"},
             {" .@ ", "[]"},
         })
        EXPECT_EQ(completes(c.typed), (Answer{true, c.answer})) << c.typed;
    EXPECT_EQ(f.call("compose.autocomplete", "{}"),
              bad_argument("compose.autocomplete", "prefix",
                           "command \\\"compose.autocomplete\\\" missing required key prefix"));
}

}  // namespace draft_commands_test
}  // namespace quillpost::ipc
