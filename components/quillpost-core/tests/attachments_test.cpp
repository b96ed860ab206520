/*
 * Follows attachments from a stored message to a file on disk and on to the desktop's file opener.
 * The first tests call the building blocks directly: creating a new file under a free name,
 * judging whether a part may be opened, and comparing its bytes with its name. The operation tests
 * then import whole messages into a running core and save or preview their parts, with a recording
 * opener in place of the desktop. The last test drives the preview cache alone through eviction,
 * tampering and cleanup. Real temporary folders are used throughout, so names, permissions and
 * leftovers are checked on the file system itself.
 */
#include <gtest/gtest.h>

#include "quillpost/contracts/text/encodings.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "mail_fixtures.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace attachments_test {

namespace fs = std::filesystem;
using contracts::FolderRole;

// A file that cannot be opened reads as an empty string. Comparing with non-empty text therefore
// also proves that the file exists, but comparing two results of this function needs a check that
// they are not empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever is there, so it serves both to plant files beforehand and to alter a cached
// file later.
void write_file(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// Lists the direct entries only, folders and links included, without descending. Comparing the
// whole set also catches stray files that a test did not expect.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

// Makes the marking step fail on demand, which leaves save_attachment_file with a file already
// created that it has to take back.
class RefusingMark final : public DownloadMark {
  public:
    bool mark(int) override { return false; }
};

TEST(SaveAttachmentFile, CreatesNewNumberedFilesAndNeverTouchesExistingOnes) {
    TempDir dir;
    const fs::path folder = dir.path();
    // Only number 1 is taken while the plain name is free. The first save gets report.pdf, the
    // second finds both names taken and moves on to (2), and the third gets (3).
    write_file(folder / "report (1).pdf", "someone else's");
    auto first = save_attachment_file(folder, "report.pdf", "one");
    auto second = save_attachment_file(folder, "report.pdf", "two");
    auto third = save_attachment_file(folder, "report.pdf", "three");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, folder / "report.pdf");
    EXPECT_EQ(*second, folder / "report (2).pdf");
    EXPECT_EQ(*third, folder / "report (3).pdf");
    EXPECT_EQ(read_file(folder / "report (1).pdf"), "someone else's");
    EXPECT_EQ(read_file(*second), "two");

    // A link planted at the name is neither followed nor replaced.
    const fs::path outside = dir.path() / "outside";
    fs::create_directory(outside);
    // A folder inside the temporary one, so a name that climbs out by one level would land where
    // the checks below can see it.
    fs::create_directory(folder / "in");
    // The link's target does not exist. An existence check that follows links would call the name
    // free, and a plain open for writing would then create the file outside the folder.
    fs::create_symlink(outside / "target.txt", folder / "in" / "notes.txt");
    auto beside_link = save_attachment_file(folder / "in", "notes.txt", "x");
    ASSERT_TRUE(beside_link);
    EXPECT_EQ(beside_link->filename(), "notes (1).txt");
    EXPECT_FALSE(fs::exists(outside / "target.txt"));

    // The name's own path parts never lead out of the folder.
    for (std::string_view hostile : {"../escape.txt", "..\\escape.txt", "/etc/escape.txt", "sub/../../escape.txt"}) {
        // The names try a parent folder with both kinds of slash, an absolute path and a detour
        // through a subfolder. None is refused: each is saved under a harmless name directly in
        // the folder.
        auto saved = save_attachment_file(folder / "in", hostile, "x");
        ASSERT_TRUE(saved) << hostile;
        EXPECT_EQ(saved->parent_path(), folder / "in") << hostile;
    }
    EXPECT_FALSE(fs::exists(folder / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.txt"));

    // New files are private to the user and never executable.
    struct stat info {};
    // The mode must be exactly 0600: any bit for group or others, or an execute bit, fails the
    // check.
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SaveAttachmentFile, RemovesTheFileWhenItCannotBeMarkedAndStopsAfterTenThousandNames) {
    TempDir dir;
    RefusingMark refusing;
    // The content is already meant for the disk when marking fails. The caller gets the general
    // write error, and the folder is empty again, so no unmarked copy stays behind.
    auto unmarked = save_attachment_file(dir.path(), "a.txt", "secret", refusing);
    ASSERT_FALSE(unmarked);
    EXPECT_EQ(unmarked.error(), contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
    EXPECT_TRUE(names_in(dir.path()).empty());

    const fs::path full = dir.path() / "full";
    fs::create_directory(full);
    write_file(full / "x.bin", "");
    // The plain name and the numbers 1 to 9999 make 10,000 taken names. The next save gives up
    // with its own message instead of trying "x (10000).bin".
    for (int n = 1; n < 10'000; ++n) write_file(full / ("x (" + std::to_string(n) + ").bin"), "");
    auto exhausted = save_attachment_file(full, "x.bin", "y");
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), contracts::protocol_core_error(texts::kTooManyFilesWithName));

    // A missing folder is not created on the way; it is reported like any other failure to write.
    auto missing = save_attachment_file(dir.path() / "gone", "a.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), contracts::protocol_core_error(texts::kCouldNotWriteAttachment));
}

// Name, declared type and leading bytes each have a veto: a harmless name does not help a part
// whose type or content is executable, and a harmless type does not help a bad extension.
TEST(IsSafeToOpen, ChecksContentTypeAndExtension) {
    struct Case {
        std::string_view name, type, contents;
        bool safe;
    };
    // Extensions and types are compared without regard to case. A lone "M" passes because it takes
    // two bytes to match "MZ", and ".pdf" counts as a name without an extension. The 7F byte and
    // "ELF" are separate literals because the E would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"report.pdf", "application/pdf", "%PDF-1.4", true},
        {"Photo.JPEG", "image/jpeg", "\xFF\xD8\xFF", true},
        {"notes.txt", "text/plain", "M", true},
        {"setup.exe", "application/octet-stream", "x", false},
        {"report.pdf", "application/pdf", "MZ\x90", false},
        {"run.txt", "text/plain", "#!/bin/sh", false},
        {"a.pdf", "application/pdf",
         "\x7F"
         "ELF",
         false},
        {"a.pdf", "application/pdf", "\xCF\xFA\xED\xFE", false},
        {"a.pdf", "application/pdf", "\xCA\xFE\xBA\xBE", false},
        {"a.pdf", "Application/X-MSDownload", "x", false},
        {"a.txt", "text/JavaScript", "x", false},
        {"archive.tar.gz", "application/gzip", "x", false},
        {"noextension", "text/plain", "x", false},
        {".pdf", "application/pdf", "x", false},
        {"slides.PPTX", "application/octet-stream", "PK", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_to_open(c.name, c.type, c.contents), c.safe) << c.name;
}

// A 1x1 PNG, as the inline picture of the mail fixtures has it.
const std::string kPngBytes =
    *contracts::text::decode_base64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Checks what the bytes are and not what the sender declared. A mismatch is refused even between
// harmless kinds, such as a PNG named .jpg or .pdf.
TEST(ContentAgreesWithName, TheBytesMustBeWhatTheNameSays) {
    struct Case {
        std::string name, contents;
        bool agrees;
    };
    // Two edges matter here: an empty text file agrees with its name, but plain text without any
    // extension does not. The docx case passes with bare archive bytes, so the check stops at the
    // container. Those bytes are 4 of signature and 18 zeros, 22 in all, the smallest complete end
    // record.
    const std::vector<Case> cases{
        {"invoice.pdf", "%PDF-1.4\n%\xc3\xa4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n", true},
        {"invoice.pdf", "<!DOCTYPE html><html><body><script>fetch('x')</script></body></html>", false},
        {"pic.png", kPngBytes, true},
        {"pic.PNG", kPngBytes, true},
        {"pic.jpg", kPngBytes, false},
        {"pic.png",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", false},
        {"notes.txt", "Meeting at ten.\nBring the figures.\n", true},
        {"notes.txt", "", true},
        {"figures.csv", "a,b,c\n1,2,3\n", true},
        {"notes.txt", "<html><body onload=\"x()\">hi</body></html>", false},
        {"notes.txt", "<?xml version=\"1.0\"?><a/>", false},
        {"invite.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", true},
        {"mail.eml", "From: a@example.com\r\nTo: b@example.com\r\nSubject: x\r\n\r\nhi\r\n", true},
        {"report.pdf", kPngBytes, false},
        {"noextension", "plain words\n", false},
        // An empty archive: its end record alone.
        {"archive.zip", "PK\x05\x06" + std::string(18, '\0'), true},
        {"slides.docx", "PK\x05\x06" + std::string(18, '\0'), true},
    };
    // Names repeat in the table, so the first 20 bytes are printed as well to tell which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(content_agrees_with_name(c.name, c.contents), c.agrees) << c.name << ": " << c.contents.substr(0, 20);

    // The detected types that are never opened, whatever the extension claims.
    for (std::string_view type : {"text/html", "image/svg+xml", "text/xml", "application/xhtml+xml", "text/x-shellscript",
                                  "text/x-script.python", "application/javascript"}) {
        // Asks about the detected type directly, so these refusals hold whatever the content
        // detection answers. The a.txt column matters most: a type that begins with "text/" is not
        // enough to agree with a text file's name.
        for (std::string_view name : {"a.txt", "a.pdf", "a.png", "a.zip", "a.mp3"}) {
            EXPECT_FALSE(media_type_agrees_with_name(name, type)) << name << " " << type;
        }
    }
}

// A message with hostile attachment names, as a sender could write it.
const std::string_view kHostileMessage =
    "From: Mallory <mallory@example.com>\r\n"
    "To: bob@example.net\r\n"
    "Subject: Files\r\n"
    "Date: Fri, 06 Mar 2026 10:00:00 +0000\r\n"
    "Message-ID: <files-6@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n"
    "\r\n"
    "--m\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "See attached.\r\n"
    "--m\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"../../.bashrc\"\r\n"
    "\r\n"
    "alias ls=evil\r\n"
    "--m\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''..%2F..%2Fnul\r\n"
    "\r\n"
    "device\r\n"
    "--m\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''a%01b%E2%80%AEfdp.exe\r\n"
    "\r\n"
    "MZ\r\n"
    "--m\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "\r\n"
    "%PDF-1.4\r\n"
    "--m--\r\n";

// Runs the operations through a started core with a local inbox that holds two messages: one with
// hostile attachment names and one with an ordinary invoice. One temporary folder is the preview
// cache's root, the other is the only folder the user has picked for saving.
class AttachmentOperationsTest : public ::testing::Test {
  protected:
    // Stands in for the desktop: it notes what would be opened and can be told to refuse. The path
    // is noted before the refusal, so a refused attempt counts as well.
    struct RecordingOpener final : public FileOpener {
        std::expected<void, CoreError> open(const fs::path& path) override {
            std::lock_guard lock(mutex);
            opened.push_back(path);
            if (refuse) return std::unexpected(contracts::protocol_core_error(texts::kNoViewerForAttachment));
            return {};
        }
        std::mutex mutex;
        std::vector<fs::path> opened;
        bool refuse = false;
    };

    void SetUp() override {
        // The callback and the chosen folders are handed to the fixture before started() is
        // called, since the core built there takes its services from them.
        f_.extra = [this](CoreServices& services) {
            services.preview_cache = std::make_shared<AttachmentPreviewCache>(temp_.path(), random_);
            services.file_opener = opener_;
        };
        chosen_->add(target_.path());
        f_.chosen = chosen_;
        core_ = &f_.started();
        auto folders = f_.await(list_folders(*core_, core_->local_account_id()));
        ASSERT_TRUE(folders);
        inbox_ = folder_with_role(*folders, FolderRole::Inbox);
        hostile_ = import_local(f_.store(), inbox_, kHostileMessage);
        invoice_ = import_local(f_.store(), inbox_, kInlineImageMessage);
    }
    // Ids come in the order in which the message lists its attachments. Tests rely on that order,
    // both to pick a part by position and to match saved results with what was asked.
    std::vector<std::string> part_ids(LocalId message) {
        auto record = store::get_message_record(f_.store(), message);
        EXPECT_TRUE(record);
        std::vector<std::string> ids;
        for (const auto& a : record->attachments) ids.push_back(a.part_id);
        return ids;
    }
    std::string part_named(LocalId message, std::string_view name) {
        auto record = store::get_message_record(f_.store(), message);
        for (const auto& a : record->attachments)
            if (a.filename == name) return a.part_id;
        // Returns an empty id after recording the failure, so the test continues; the line naming
        // the missing part is the one to look at first.
        ADD_FAILURE() << "no part " << name;
        return {};
    }

    // Members are destroyed in reverse order. The fixture with the core is declared after the
    // folders, the random source, the opener and the chosen set, so it goes first and these
    // outlive whatever still uses them. Keep them above it when adding members.
    TempDir temp_;
    TempDir target_;
    contracts::SeededRandom random_{7};
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    std::shared_ptr<ChosenFileSet> chosen_ = std::make_shared<ChosenFileSet>();  // the folders picked in the dialog
    CoreFixture f_;
    Core* core_ = nullptr;
    contracts::Folder inbox_;
    LocalId hostile_;
    LocalId invoice_;
};

TEST_F(AttachmentOperationsTest, SavesHostilePartsInsideTheFolderUnderSafeNewNames) {
    const auto ids = part_ids(hostile_);
    ASSERT_EQ(ids.size(), 4u);
    // Takes the name of the fourth part, which therefore has to be saved under a numbered name.
    write_file(target_.path() / "report.pdf", "mine");
    auto saved = f_.await(save_message_parts(*core_, hostile_, ids, target_.path().string()));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->failed.empty());
    ASSERT_EQ(saved->saved.size(), 4u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Results come back in the order of the requested ids, each with the path that was really
        // used.
        EXPECT_EQ(saved->saved[i].part_id, ids[i]);
        EXPECT_EQ(fs::path(saved->saved[i].path).parent_path(), target_.path());
    }
    // "../../.bashrc" loses its path and its leading dot. The device name "nul" gets an underscore
    // in front and a .txt ending. In the third name the control character and the right-to-left
    // override each become an underscore, so the true ending .exe is visible.
    EXPECT_EQ(names_in(target_.path()),
              (std::set<std::string>{"bashrc", "_nul.txt", "a_b_fdp.exe", "report.pdf", "report (1).pdf"}));
    EXPECT_EQ(read_file(target_.path() / "report.pdf"), "mine");
    // The line break before a boundary belongs to the boundary, so the saved part is exactly these
    // eight characters.
    EXPECT_EQ(read_file(target_.path() / "report (1).pdf"), "%PDF-1.4");
    EXPECT_FALSE(fs::exists(target_.path().parent_path() / ".bashrc"));
}

TEST_F(AttachmentOperationsTest, RefusesBadFoldersAndSelectionsBeforeWritingAnything) {
    const auto ids = part_ids(invoice_);
    const fs::path link = temp_.path() / "link";
    fs::create_directory_symlink(target_.path(), link);
    write_file(temp_.path() / "file", "x");
    const CoreError not_a_folder = contracts::protocol_core_error(texts::kChooseExistingFolder);
    // A relative path, an empty one, a file, a link to a folder that is itself acceptable, and a
    // missing folder all get the same answer.
    for (const std::string& folder : {std::string("relative/dir"), std::string(), (temp_.path() / "file").string(),
                                      link.string(), (temp_.path() / "missing").string()}) {
        // Each is marked as picked first. Otherwise the refusal might come from the rule about
        // unpicked folders, and the test would not show that the folder itself is unsuitable.
        chosen_->add(folder);
        auto refused = f_.await(save_message_parts(*core_, invoice_, ids, folder));
        ASSERT_FALSE(refused) << folder;
        EXPECT_EQ(refused.error(), not_a_folder) << folder;
    }
    // A real folder the user never picked, as a page could name it.
    auto unpicked = f_.await(save_message_parts(*core_, invoice_, ids, temp_.path().string()));
    ASSERT_FALSE(unpicked);
    EXPECT_EQ(unpicked.error(), contracts::protocol_core_error(texts::kFolderNotChosen));
    // This folder is also the root of the preview cache, so the check shows that saving has not
    // created a preview folder there either.
    EXPECT_EQ(names_in(temp_.path()), (std::set<std::string>{"file", "link"}));
    // One known and one unknown part are asked for together. The whole request fails, and the
    // final check that the target is empty shows that the known part was not written first.
    auto unknown = f_.await(save_message_parts(*core_, invoice_, {ids.front(), "99"}, target_.path().string()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), (CoreError{"NotFound", "Item not found", false}));
    const CoreError selection = contracts::protocol_core_error(texts::kSelectOneToMaxAttachments);
    auto none = f_.await(save_message_parts(*core_, invoice_, {}, target_.path().string()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), selection);
    // Too many ids give the same message as none at all.
    auto too_many = f_.await(
        save_message_parts(*core_, invoice_, std::vector<std::string>(257, ids.front()), target_.path().string()));
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), selection);
    EXPECT_TRUE(names_in(target_.path()).empty());
}

// The message is stored without its body, so its parts cannot be read yet. The last field of the
// error is true here, unlike for an unknown part: the same request can succeed once the body has
// arrived.
TEST_F(AttachmentOperationsTest, MessageWithoutBodyIsRetryable) {
    const LocalId account = add_account(f_.store(), contracts::AccountKind::Imap, "bob@example.net");
    auto folders = apply_folders(f_.store(), account, {remote_folder(account, "INBOX", FolderRole::Inbox)});
    const LocalId headers_only = deliver(f_.store(), f_.clock, folders.front(), "1", kInlineImageMessage, false);
    auto refused = f_.await(save_message_parts(*core_, headers_only, {"2"}, target_.path().string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (CoreError{"BodyNotCached", "This message is waiting for its body to download", true}));
}

TEST_F(AttachmentOperationsTest, PreviewCacheReusesCheckedFilesAndOpensOnlySafeTypes) {
    const std::string invoice_part = part_named(invoice_, "invoice.pdf");
    // Writes the file without opening it. The second call asks for the same part with opening
    // switched on and must return the same path, not a numbered copy.
    auto first = f_.await(extract_part_to_cache(*core_, invoice_, invoice_part, false));
    auto again = f_.await(extract_part_to_cache(*core_, invoice_, invoice_part, true));
    ASSERT_TRUE(first && again);
    EXPECT_EQ(*first, *again);
    const fs::path cached(*first);
    EXPECT_TRUE(cached.parent_path().filename().string().starts_with(kPreviewFolderPrefix));
    // The folder name is the fixed prefix followed by six more characters.
    EXPECT_EQ(cached.parent_path().filename().string().size(), kPreviewFolderPrefix.size() + 6);
    EXPECT_EQ(cached.parent_path().parent_path(), temp_.path());
    struct stat info {};
    ASSERT_EQ(::stat(cached.parent_path().c_str(), &info), 0);
    // Only the user may enter or list the preview folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Exactly one entry: the first call did not open anything, and the second handed over the
    // cached path itself.
    EXPECT_EQ(opener_->opened, std::vector<fs::path>{cached});

    // The same name from another message gets its own file.
    std::string copy(kInlineImageMessage);
    // Changes one digit of the first match, keeping the length, so that the import accepts the
    // copy as a different message. The attachments stay the same, which lets the part id of the
    // first invoice be used for the second.
    copy.replace(copy.find("photo-5@"), 8, "photo-6@");
    const LocalId second_invoice = import_local(f_.store(), inbox_, copy);
    ASSERT_NE(second_invoice, invoice_);
    auto other = f_.await(extract_part_to_cache(*core_, second_invoice, invoice_part, false));
    ASSERT_TRUE(other);
    // Both messages share one preview folder, so the second invoice.pdf is numbered like any other
    // name that is taken.
    EXPECT_EQ(fs::path(*other).filename(), "invoice (1).pdf");

    // An executable behind a harmless name is refused for opening and writes nothing; without opening it is shown.
    const std::string disguised = part_ids(hostile_)[2];
    auto refused = f_.await(extract_part_to_cache(*core_, hostile_, disguised, true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_core_error(texts::kAttachmentCannotBeOpened));
    // Still only the two invoices, so the refusal came before anything was written.
    EXPECT_EQ(names_in(cached.parent_path()).size(), 2u);
    auto shown = f_.await(extract_part_to_cache(*core_, hostile_, disguised, false));
    ASSERT_TRUE(shown);
    EXPECT_EQ(opener_->opened.size(), 1u);

    // A cached file changed behind the cache's back is never handed out again: the part is written afresh and the
    // changed file is left as it is. One that a cleaner removed is written again too.
    const std::string original = read_file(cached);
    // read_file answers an empty string for a missing file, so without this check the comparisons
    // below could pass on two absent files.
    ASSERT_FALSE(original.empty());
    write_file(cached, "%PDF-tampered");
    // Both ways of asking are tried, because neither showing nor opening may hand out the altered
    // file.
    for (bool open : {false, true}) {
        auto rewritten = f_.await(extract_part_to_cache(*core_, invoice_, invoice_part, open));
        ASSERT_TRUE(rewritten) << rewritten.error().message;
        // A new path is expected and not a repaired file: overwriting the old one could destroy
        // something the user had edited.
        EXPECT_NE(fs::path(*rewritten), cached);
        EXPECT_EQ(read_file(*rewritten), original);
    }
    EXPECT_EQ(read_file(cached), "%PDF-tampered");
    const std::string other_bytes = read_file(*other);
    fs::remove(*other);
    auto removed = f_.await(extract_part_to_cache(*core_, second_invoice, invoice_part, false));
    ASSERT_TRUE(removed) << removed.error().message;
    // Only the content is compared, since the name of the rewritten file is not part of the
    // promise here.
    EXPECT_EQ(read_file(*removed), other_bytes);
    // A part with a matching name, type and content from the same hostile message does open; parts
    // are judged one by one, not by the message they came in.
    auto fresh = f_.await(extract_part_to_cache(*core_, hostile_, part_named(hostile_, "report.pdf"), true));
    EXPECT_TRUE(fresh);

    // A handler that refuses the file fails the opening; the cached file stays.
    opener_->refuse = true;
    auto unopened = f_.await(extract_part_to_cache(*core_, hostile_, part_named(hostile_, "report.pdf"), true));
    ASSERT_FALSE(unopened);
    // The opener's own error reaches the caller unchanged.
    EXPECT_EQ(unopened.error(), contracts::protocol_core_error(texts::kNoViewerForAttachment));
}

// Name and declared type agree in both parts and only the bytes contradict them, so the earlier
// checks pass and the content comparison decides. It has its own message, distinct from the one
// for types that are never opened.
TEST_F(AttachmentOperationsTest, MislabelledAttachmentsAreNotOpened) {
    const std::string message =
        "From: Mallory <mallory@example.com>\r\nTo: bob@example.net\r\nSubject: Invoice\r\n"
        "Date: Fri, 06 Mar 2026 10:00:00 +0000\r\nMessage-ID: <labels-1@example.com>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
        "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"invoice.pdf\"\r\n\r\n"
        "<!DOCTYPE html><html><body><script>location='https://example.com/'</script></body></html>\r\n"
        "--m\r\nContent-Type: image/png\r\nContent-Disposition: attachment; filename=\"pic.png\"\r\n\r\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\r\n"
        "--m--\r\n";
    const LocalId mislabelled = import_local(f_.store(), inbox_, message);
    for (std::string_view name : {"invoice.pdf", "pic.png"}) {
        const std::string part = part_named(mislabelled, name);
        auto refused = f_.await(extract_part_to_cache(*core_, mislabelled, part, true));
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), contracts::protocol_core_error(texts::kAttachmentContentMismatch)) << name;
        // Shown (written for the preview) it still may be; it is only never handed to the desktop's handler.
        EXPECT_TRUE(f_.await(extract_part_to_cache(*core_, mislabelled, part, false))) << name;
    }
    // Covers both parts and both ways of asking: no call got as far as the opener.
    EXPECT_TRUE(opener_->opened.empty());
}

TEST(AttachmentPreviewCache, EvictsTheLeastRecentlyUsedPastItsLimitsAndRemovesItsFolder) {
    TempDir temp;
    contracts::SeededRandom random(3);
    fs::path folder;
    {
        // The inner scope ends the cache's life before the last checks, which look at what its
        // destructor leaves behind.
        AttachmentPreviewCache cache(temp.path(), random);
        const contracts::Fingerprint fingerprint{};
        std::vector<fs::path> paths;
        const auto name = [](int i) { return "p" + std::to_string(i) + ".txt"; };
        // Fills the cache to its limit of 256 files. The files hold one byte each, so the limit in
        // bytes plays no part. They are all of one message and differ in part id and name.
        for (int i = 0; i < 256; ++i) {
            auto stored = cache.materialise(LocalId(1), LocalId(1), fingerprint, std::to_string(i), name(i), "x", nullptr);
            ASSERT_TRUE(stored) << i;
            paths.push_back(*stored);
        }
        folder = *cache.folder();
        // Part 0 is used again, so part 1 is now the least recently used and makes room for part 256.
        ASSERT_EQ(cache.materialise(LocalId(1), LocalId(1), fingerprint, "0", name(0), "x", nullptr), paths[0]);
        auto added = cache.materialise(LocalId(1), LocalId(1), fingerprint, "256", name(256), "x", nullptr);
        ASSERT_TRUE(added);
        EXPECT_FALSE(fs::exists(paths[1]));
        EXPECT_TRUE(fs::exists(paths[0]));
        // 256 files plus the new one minus the evicted one.
        EXPECT_EQ(names_in(folder).size(), 256u);

        // An evicted file that someone changed after it was written stays on disk; the cache only forgets it.
        write_file(paths[2], "edited");
        // Part 1 is gone and part 0 was used again, so part 2 is now the oldest and is the one to
        // be evicted. Its file no longer holds the "x" that the cache wrote, and it is therefore
        // left alone.
        ASSERT_TRUE(cache.materialise(LocalId(1), LocalId(1), fingerprint, "257", name(257), "x", nullptr));
        EXPECT_EQ(read_file(paths[2]), "edited");
        auto again = cache.materialise(LocalId(1), LocalId(1), fingerprint, "2", name(2), "x", nullptr);
        ASSERT_TRUE(again);
        // The cache has no entry for part 2 any more and the edited file still occupies p2.txt, so
        // the part is written under another name.
        EXPECT_NE(*again, paths[2]);

        // A part larger than the whole budget is refused before anything is written (the untouched mapping costs
        // no memory).
        void* mapped = ::mmap(nullptr, kPreviewCacheBytes + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        // One byte more than the whole budget. The view points into the mapping and must not be
        // used after the unmapping below.
        const std::string_view huge(static_cast<const char*>(mapped), kPreviewCacheBytes + 1);
        auto over = cache.materialise(LocalId(1), LocalId(2), fingerprint, "2", "a.bin", huge, nullptr);
        ::munmap(mapped, kPreviewCacheBytes + 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error(), contracts::protocol_core_error(texts::kPreviewCacheFull));

        // A temporary-folder cleaner that removed the whole folder: a new one is made.
        fs::remove_all(folder);
        // Part 0 was still in the cache's books although its file had vanished with the folder. It
        // has to be written again, not answered from memory.
        auto after_cleaner = cache.materialise(LocalId(1), LocalId(1), fingerprint, "0", "a.txt", "x", nullptr);
        ASSERT_TRUE(after_cleaner);
        EXPECT_EQ(read_file(*after_cleaner), "x");
        EXPECT_NE(*cache.folder(), folder);
        // Remembers the replacement folder, because that is the one the destructor has to remove.
        folder = *cache.folder();
    }
    EXPECT_FALSE(fs::exists(folder));
    // Neither the first folder nor its replacement is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace attachments_test
}  // namespace quillpost::core::testing
