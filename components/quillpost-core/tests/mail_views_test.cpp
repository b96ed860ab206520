#include <gtest/gtest.h>

#include "mail_fixtures.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/content_cache/message_images.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace mail_views_test {

using contracts::FolderRole;
using contracts::MessageQuery;

// An IMAP account with Inbox and Trash holding real mail, and Local Folders.
class MailViewsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core_ = &f_.started();
        account_ = add_account(store(), contracts::AccountKind::Imap, "bob@example.net");
        folders_ = apply_folders(
            store(), account_,
            {remote_folder(account_, "INBOX", FolderRole::Inbox), remote_folder(account_, "Trash", FolderRole::Trash)});
        inbox_ = folder_with_role(folders_, FolderRole::Inbox);
    }
    store::Store& store() { return f_.store(); }
    std::vector<contracts::Folder> local_folders() {
        auto folders = f_.await(list_folders(*core_, core_->local_account_id()));
        EXPECT_TRUE(folders);
        return folders.value_or(std::vector<contracts::Folder>{});
    }
    MessageQuery inbox_query(std::uint32_t limit) {
        MessageQuery query;
        query.folder_id = inbox_.id;
        query.limit = limit;
        return query;
    }

    CoreFixture f_;
    Core* core_ = nullptr;
    LocalId account_;
    std::vector<contracts::Folder> folders_;
    contracts::Folder inbox_;
};

TEST_F(MailViewsTest, PagesSearchesAndFilters) {
    std::vector<LocalId> ids;
    for (int day = 1; day <= 5; ++day) {
        contracts::Flags flags;
        flags.seen = day % 2 == 0;
        ids.push_back(deliver(
            store(), f_.clock, inbox_, "uid-" + std::to_string(day),
            simple_message("Report " + std::to_string(day), day == 3 ? "the quarterly budget" : "nothing to see", day),
            day == 3, flags));
    }
    auto page = f_.await(list_messages(*core_, inbox_query(2)));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->total, 5u);
    ASSERT_EQ(page->rows.size(), 2u);
    EXPECT_EQ(page->rows[0].id, ids[4]);  // newest first
    EXPECT_EQ(page->rows[1].id, ids[3]);

    auto search = inbox_query(100);
    search.search = "quarterly budget";
    auto found = f_.await(list_messages(*core_, search));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->rows.size(), 1u);
    EXPECT_EQ(found->rows[0].id, ids[2]);
    // Header words are searchable before the body is downloaded.
    search.search = "report 4";
    found = f_.await(list_messages(*core_, search));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->rows.size(), 1u);
    EXPECT_EQ(found->rows[0].id, ids[3]);
    search.search = "   ";
    EXPECT_EQ(f_.await(list_messages(*core_, search))->total, 5u);
    // The longest text taken counts characters, not bytes.
    search.search.emplace();
    for (int i = 0; i < 1000; ++i) *search.search += "\u00e9";
    EXPECT_TRUE(f_.await(list_messages(*core_, search)));

    auto read_only = inbox_query(100);
    read_only.filters = contracts::MessageFilters{false, std::nullopt, std::nullopt};
    EXPECT_EQ(f_.await(list_messages(*core_, read_only))->total, 2u);

    auto beyond = inbox_query(10);
    beyond.offset = 50;
    auto empty = f_.await(list_messages(*core_, beyond));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->total, 5u);

    // Cursor pages walk the same order without a trailing empty page.
    std::vector<LocalId> walked;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        auto next = f_.await(list_message_page(*core_, inbox_query(2), cursor));
        ASSERT_TRUE(next) << next.error().message;
        for (const auto& row : next->rows) walked.push_back(row.id);
        cursor = next->next_cursor;
        ++pages;
    } while (cursor);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(walked, (std::vector<LocalId>{ids[4], ids[3], ids[2], ids[1], ids[0]}));
}

TEST_F(MailViewsTest, RefusedQueries) {
    struct Case {
        std::string name;
        std::function<void(MessageQuery&)> change;
        bool cursor;
        contracts::CoreError error;
    };
    const auto protocol = [](const contracts::UserText& text) { return contracts::CoreError{"Protocol", text, false}; };
    const contracts::CoreError grouped{"Unsupported",
                                       "Not supported: Conversation and grouped queries are not available yet", false};
    const std::vector<Case> cases = {
        {"limit 0", [](MessageQuery& q) { q.limit = 0; }, false, protocol("Page size must be between 1 and 500")},
        {"limit 501", [](MessageQuery& q) { q.limit = 501; }, false, protocol("Page size must be between 1 and 500")},
        {"empty grouping", [](MessageQuery& q) { q.group_by = ""; }, false, grouped},
        {"conversation", [](MessageQuery& q) { q.conversation = true; }, true, grouped},
        {"folder and view", [](MessageQuery& q) { q.virtual_view = "search"; }, false,
         protocol("Choose a folder or a virtual view, not both")},
        {"unknown view",
         [](MessageQuery& q) {
             q.folder_id.reset();
             q.virtual_view = "inbox";
         },
         false, protocol("Unknown virtual view")},
        {"sort without direction", [](MessageQuery& q) { q.sort = "received"; }, false,
         protocol("Unknown message sort")},
        {"cursor with offset", [](MessageQuery& q) { q.offset = 5; }, true,
         protocol("Cursor pages require offset zero")},
        {"missing profile",
         [](MessageQuery& q) { q.profile_id = LocalId(777); },
         false,
         {"NotFound", "Item not found", false}},
        // A pasted book, or a page calling the bridge with 100 MB, is refused before any message is read.
        {"search of 100 MB", [](MessageQuery& q) { q.search = std::string(100 << 20, 'a'); }, false,
         protocol("Search text is too long. Use at most 1,000 characters.")},
        {"search of 1,001 characters", [](MessageQuery& q) { q.search = std::string(1001, 'a'); }, true,
         protocol("Search text is too long. Use at most 1,000 characters.")},
        {"1,001 characters of two bytes", [](MessageQuery& q) {
             std::string text;
             for (int i = 0; i < 1001; ++i) text += "\u00e9";
             q.search = text;
         },
         false, protocol("Search text is too long. Use at most 1,000 characters.")},
    };
    for (const auto& c : cases) {
        auto query = inbox_query(10);
        c.change(query);
        auto error = c.cursor ? f_.await(list_message_page(*core_, query, std::nullopt)).error()
                              : f_.await(list_messages(*core_, query)).error();
        EXPECT_EQ(error, c.error) << c.name;
    }
    // A cursor handed back with another sort belongs to another view.
    for (int day = 1; day <= 3; ++day)
        deliver(store(), f_.clock, inbox_, "uid-" + std::to_string(day), simple_message("S", "b", day), false);
    auto first = f_.await(list_message_page(*core_, inbox_query(1), std::nullopt));
    ASSERT_TRUE(first && first->next_cursor);
    auto other = inbox_query(1);
    other.sort = "subject_asc";
    EXPECT_EQ(f_.await(list_message_page(*core_, other, first->next_cursor)).error(),
              protocol("Page cursor does not match this view"));
}

TEST_F(MailViewsTest, DetailOfATextMessage) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kPlainMessage, true);
    auto detail = f_.await(load_message_detail(*core_, id));
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(detail->headers.id, id);
    EXPECT_EQ(detail->headers.subject, "Lunch on Friday");
    EXPECT_NE(detail->body_text.find("café"), std::string::npos);
    EXPECT_FALSE(detail->body_html_sanitised);
    EXPECT_EQ(detail->image_summary, (contracts::ImageSummary{0, 0}));
    EXPECT_FALSE(detail->remote_content_blocked);
    // Opening records the body's last use (held, and written with the next flush) and marks nothing read.
    ASSERT_TRUE(store::flush_content_access(store()));
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM content_access WHERE message_id=?1", {id.value()}), 1);
    EXPECT_EQ(read_number(store(), "SELECT seen FROM messages WHERE id=?1", {id.value()}), 0);
}

TEST_F(MailViewsTest, DetailSanitisesAndCountsRemoteImages) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kHtmlMessage, true);
    auto detail = f_.await(load_message_detail(*core_, id));
    ASSERT_TRUE(detail) << detail.error().message;
    ASSERT_TRUE(detail->body_html_sanitised);
    EXPECT_NE(detail->body_html_sanitised->find("Spring sale"), std::string::npos);
    EXPECT_EQ(detail->body_html_sanitised->find("script"), std::string::npos);
    EXPECT_EQ(detail->body_html_sanitised->find("onclick"), std::string::npos);
    EXPECT_EQ(detail->body_html_sanitised->find("https://img.shop.example"), std::string::npos);
    EXPECT_EQ(detail->image_summary, (contracts::ImageSummary{2, 0}));
    EXPECT_TRUE(detail->remote_content_blocked);
}

TEST_F(MailViewsTest, DetailServesInlineImagesAndListsAttachments) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kInlineImageMessage, true);
    auto detail = f_.await(load_message_detail(*core_, id));
    ASSERT_TRUE(detail) << detail.error().message;
    ASSERT_TRUE(detail->body_html_sanitised);
    EXPECT_NE(detail->body_html_sanitised->find("data:image/png;base64,iVBOR"), std::string::npos);
    EXPECT_EQ(detail->image_summary, (contracts::ImageSummary{0, 0}));
    EXPECT_EQ(detail->attachments, detail->headers.attachments);
}

// A phone's photo beside an HTML body that never refers to it is no picture of the body: the view says which parts
// the body shows, so that the attachment list offers every other one.
TEST_F(MailViewsTest, DetailNamesThePicturesTheBodyShows) {
    const std::string raw =
        "From: Carol <carol@example.com>\r\nTo: bob@example.net\r\nSubject: Two pictures\r\n"
        "Message-ID: <two-pictures@example.com>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
        "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Look:</p><img src=\"cid:dot@example.com\">\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <dot@example.com>\r\n\r\n"
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <photo@phone.example>\r\n\r\n"
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
        "--rel--\r\n";
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", raw, true);
    auto detail = f_.await(load_message_detail(*core_, id));
    ASSERT_TRUE(detail) << detail.error().message;
    ASSERT_TRUE(detail->body_html_sanitised);
    std::optional<std::string> dot;
    std::optional<std::string> photo;
    for (const auto& attachment : detail->attachments) {
        if (attachment.content_id == "dot@example.com") dot = attachment.part_id;
        if (attachment.content_id == "photo@phone.example") photo = attachment.part_id;
    }
    ASSERT_TRUE(dot && photo);
    EXPECT_EQ(detail->inline_parts_shown, std::vector<std::string>{*dot});
}

TEST_F(MailViewsTest, DetailServesRemoteImagesLoadedEarlier) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kHtmlMessage, true);
    auto record = store::get_message_record(store(), id);
    ASSERT_TRUE(record);
    // The sources as the sanitiser keys them.
    auto first = f_.await(load_message_detail(*core_, id));
    ASSERT_TRUE(first);
    auto html_start = kHtmlMessage.find("<html>");
    auto sources = mime::sanitize_message_html(kHtmlMessage.substr(html_start), {}, {}).remote_images;
    ASSERT_EQ(sources.size(), 2u);
    static constexpr unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x56, 0xc7, 0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::span<const std::uint8_t> png(kPng, sizeof kPng);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_TRUE(
            store::cache_message_image(store(), {id, record->blob_ref, sources[i].source_hash, "image/png", png}));
        auto detail = f_.await(load_message_detail(*core_, id));
        ASSERT_TRUE(detail) << detail.error().message;
        EXPECT_EQ(detail->image_summary, (contracts::ImageSummary{2, static_cast<std::uint32_t>(i + 1)}));
        EXPECT_EQ(detail->remote_content_blocked, i == 0);
        EXPECT_NE(detail->body_html_sanitised->find("data:image/png;base64,"), std::string::npos);
    }
    EXPECT_EQ(read_number(store(), "SELECT seen FROM messages WHERE id=?1", {id.value()}), 0);
}

TEST_F(MailViewsTest, DetailRefusesABodyNotDownloaded) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kPlainMessage, false);
    auto detail = f_.await(load_message_detail(*core_, id));
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error(),
              (contracts::CoreError{"BodyNotCached", "This message is waiting for its body to download", true}));
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM content_access"), 0);
    auto missing = f_.await(load_message_detail(*core_, LocalId(9999)));
    EXPECT_EQ(missing.error(), (contracts::CoreError{"NotFound", "Item not found", false}));

    auto cached = f_.await(core_->run_storage([id](store::Store& s) { return load_cached_message(s, id); }));
    EXPECT_EQ(
        cached.error(),
        (contracts::CoreError{"BodyNotCached", "Download this message before using its body or attachments", true}));

    // A message synchronised by its headers alone has no content address yet: the same offer, not a storage failure.
    execute(store(), "UPDATE messages SET blob_hash=NULL WHERE id=?1", {id.value()});
    auto header_only = f_.await(load_message_detail(*core_, id));
    ASSERT_FALSE(header_only);
    EXPECT_EQ(header_only.error().code, "BodyNotCached");
}

TEST_F(MailViewsTest, SharedHelpersOnStoredMailAndAccounts) {
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-1", kInlineImageMessage, true);
    auto copied = f_.await(
        core_->run_storage([id](store::Store& s) -> std::expected<std::vector<contracts::DraftAttachment>, CoreError> {
            auto message = load_cached_message(s, id);
            if (!message) return std::unexpected(message.error());
            auto parsed = load_message_mime(s, *message);
            if (!parsed) return std::unexpected(parsed.error());
            return copy_attachment_list(*message, *parsed);
        }));
    ASSERT_TRUE(copied) << copied.error().message;
    ASSERT_EQ(copied->size(), 2u);
    EXPECT_EQ((*copied)[0].source_id, id);
    EXPECT_EQ((*copied)[0].content_id, "dot@example.com");
    EXPECT_EQ((*copied)[1].filename, "invoice.pdf");
    EXPECT_EQ((*copied)[1].mime_type, "application/pdf");

    // An IMAP account with Carol's shared inbox (submission granted) and an identity of its own.
    auto shared = remote_folder(account_, "Shared/carol/INBOX", std::nullopt);
    shared.is_shared = true;
    shared.owner = "carol@Example.NET";
    shared.shared_role = contracts::FolderRole::Inbox;
    auto own_named = shared;
    own_named.remote.remote_id = "Shared/bob/INBOX";
    own_named.owner = "bob@example.net";
    apply_folders(store(), account_,
                  {remote_folder(account_, "INBOX", FolderRole::Inbox),
                   remote_folder(account_, "Trash", FolderRole::Trash), shared, own_named});
    const std::vector<contracts::Identity> identities = {{"Alias", "alias@example.net", {}, {}, {}, false},
                                                         {"Bob", "bob@EXAMPLE.net", {}, {}, {}, true}};
    ASSERT_TRUE(store::record_account_capabilities(store(), account_, contracts::CapabilitySet{}, identities));
    auto accounts = f_.await(list_accounts(*core_));
    ASSERT_TRUE(accounts);
    const contracts::Account account = accounts->front();
    ASSERT_EQ(account.id, account_);
    EXPECT_EQ(primary_identity(account)->email, "bob@EXAMPLE.net");
    struct Case {
        std::string address;
        bool shared;
    };
    for (const auto& c : std::vector<Case>{{"carol@example.net", true},
                                           {"Carol@example.net", false},  // local parts compare exactly
                                           {"bob@example.net", false},    // an own identity
                                           {"dave@example.net", false}}) {
        EXPECT_EQ(is_shared_mailbox_address(store(), account, c.address), c.shared) << c.address;
    }
    contracts::Account exchange = account;
    exchange.kind = contracts::AccountKind::ExchangeEws;
    EXPECT_FALSE(is_shared_mailbox_address(store(), exchange, "carol@example.net"));
}

}  // namespace mail_views_test
}  // namespace quillpost::core::testing
