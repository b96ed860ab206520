/*
 * Checks, against a test store, which messages the lookups show, hide or refuse, which arrivals
 * queue a notification, and what text a message gives to search. The fixture makes one account
 * with an inbox and an outbox. A typical test adds messages through the fixture, then bends the
 * rows with direct SQL into the state it needs, such as queued, in flight or lacking a body, and
 * compares the ids that come back. Expected id lists are compared in order, newest received first
 * for pages. The closing test builds search documents from plain values and needs no store.
 */
#include "quillpost/store/mail/message_lookups.hpp"

#include "message_builders.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/mail/mail_notifications.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace message_lookups_test {

using contracts::LocalId;

class MessageLookupsTest : public StoreFixture {
  protected:
    // gtest builds a new fixture object and calls this before each test, so ids and the serial
    // start afresh and no test sees another's fields.
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox");
        outbox_ = add_folder(account_, "outbox", true);
    }
    // The serial gives each message different raw text ("raw1", "raw2" and so on), even when the
    // other fields are left at their defaults. A failed insert is recorded as a test failure and
    // yields a default id, so the test runs on.
    LocalId add(std::int64_t folder, TestMessage m = {}) {
        m.raw = "raw" + std::to_string(++serial_);
        auto id = insert_test_message(db(), account_, folder, m);
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(LocalId());
    }
    // Asks for one page from the start at 500 rows, the largest size accepted, so the small sets
    // used here fit on it whole. An empty folder means all folders.
    std::vector<std::int64_t> page_ids(std::optional<std::int64_t> folder,
                                       std::optional<std::string_view> search = std::nullopt) {
        auto page = page_message_records(store(), folder ? std::optional<LocalId>(LocalId(*folder)) : std::nullopt,
                                         search, 0, 500);
        EXPECT_TRUE(page) << to_string(page.error());
        std::vector<std::int64_t> ids;
        for (const auto& record : page->records) ids.push_back(record.id.value());
        // With everything on one page, the total must equal the rows returned, so a hidden message
        // has to be left out of the count as well as the list.
        EXPECT_EQ(page->total, ids.size());
        return ids;
    }
    std::int64_t account_ = 0, inbox_ = 0, outbox_ = 0;
    int serial_ = 0;
};

TEST_F(MessageLookupsTest, LimitsAreChecked) {
    // The first pair spells out its type, which fixes the element type of the list and lets the
    // others be bare braces. The values sit on both edges of the accepted range, 1 to 20.
    for (auto [limit, ok] : {std::pair{0u, false}, {1u, true}, {20u, true}, {21u, false}}) {
        auto ids = list_thread_context_ids(store(), LocalId(1), limit);
        EXPECT_EQ(ids.has_value(), ok) << limit;
        if (!ids) {
            EXPECT_EQ(ids.error().text(), texts::kThreadContextLimit);
        }
    }
    for (auto [limit, ok] : {std::pair{0u, false}, {200u, true}, {201u, false}}) {
        auto ids = list_style_sample_ids(store(), LocalId(account_), limit);
        EXPECT_EQ(ids.has_value(), ok) << limit;
        if (!ids) {
            EXPECT_EQ(ids.error().text(), texts::kStyleSampleLimit);
        }
    }
    for (auto [size, ok] : {std::pair{0u, false}, {500u, true}, {501u, false}}) {
        auto page = page_message_records(store(), std::nullopt, std::nullopt, 0, size);
        EXPECT_EQ(page.has_value(), ok) << size;
        if (!page) {
            EXPECT_EQ(page.error().text(), texts::kPageSizeRange);
        }
    }
}

// The message's own folder stays the inbox; only a row in message_folders files it in the outbox.
// That filing takes over: the inbox page drops the message, and the page over all folders lists it
// once, first because 200 is later than 100.
TEST_F(MessageLookupsTest, QueuedMessagesShowInTheOutboxOnly) {
    const auto plain = add(inbox_, {.subject = "plain", .received = 100});
    const auto queued = add(inbox_, {.subject = "queued", .received = 200});
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {queued, outbox_});
    EXPECT_EQ(page_ids(inbox_), std::vector<std::int64_t>{plain.value()});
    EXPECT_EQ(page_ids(outbox_), std::vector<std::int64_t>{queued.value()});
    EXPECT_EQ(page_ids(std::nullopt), (std::vector<std::int64_t>{queued.value(), plain.value()}));
    EXPECT_EQ(page_ids(std::nullopt, "queued"), std::vector<std::int64_t>{queued.value()});
    auto record = get_message_record(store(), queued);
    ASSERT_TRUE(record);
    // The record reports the outbox, although the message was inserted with the inbox as its
    // folder.
    EXPECT_EQ(record->folder_id, LocalId(outbox_));

    auto in_outbox = message_in_folder(db(), queued, LocalId(outbox_));
    ASSERT_TRUE(in_outbox);
    EXPECT_TRUE(*in_outbox);
    auto elsewhere = message_in_folder(db(), plain, LocalId(outbox_));
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(*elsewhere);
}

// Hiding needs the message to point at a job and that job's item to be staged for the trash
// folder. The direct record lookup ignores this and still answers.
TEST_F(MessageLookupsTest, AMessageMovingToTheTrashLeavesPagesButNotItsRecord) {
    const auto trash = add_folder(account_, "trash");
    const auto moving = add(inbox_, {.received = 100});
    const auto staying = add(inbox_, {.received = 200});
    // The kind column holds a JSON string, so its double quotes are part of the stored value.
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(1,'\"MoveMessages\"','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id,state) VALUES(1,0,'message',?1,?2,'staged')",
        {moving, trash});
    run("UPDATE messages SET in_flight_job_id=1 WHERE id=?1", {moving});
    EXPECT_EQ(page_ids(inbox_), std::vector<std::int64_t>{staying.value()});
    EXPECT_EQ(page_ids(std::nullopt), std::vector<std::int64_t>{staying.value()});
    EXPECT_TRUE(get_message_record(store(), moving));
    // in_flight_job_id still names job 1 here, so the item's failed state alone brings the message
    // back to the page.
    run("UPDATE job_items SET state='failed'");
    EXPECT_EQ(page_ids(inbox_), (std::vector<std::int64_t>{staying.value(), moving.value()}));
}

// The removal marker is a settings key ending in the account id. With it present, a lookup by
// local id answers NotFound, while a lookup by remote id still finds the same message.
TEST_F(MessageLookupsTest, AccountsBeingRemovedHideRecordsButNotRemoteLookups) {
    const auto message = add(inbox_, {.remote_id = std::string("r-1")});
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'true')", {account_});
    auto record = get_message_record(store(), message);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), StoreErrorKind::NotFound);
    auto by_remote = get_message_by_remote_id(store(), LocalId(account_), "r-1");
    ASSERT_TRUE(by_remote) << to_string(by_remote.error());
    EXPECT_EQ(by_remote->id, message);
}

TEST_F(MessageLookupsTest, AMessageWithoutItsBodyIsAnsweredWithoutContent) {
    const auto message = add(inbox_, {.subject = "Header only", .remote_id = std::string("r-2")});
    run("UPDATE messages SET blob_hash=NULL,body_cached=0 WHERE id=?1", {message});
    auto record = get_message_record(store(), message);
    ASSERT_TRUE(record) << to_string(record.error());
    EXPECT_EQ(record->subject, "Header only");
    EXPECT_FALSE(record->body_cached);
    // A missing blob hash comes back as the default fingerprint, not as an error, as long as
    // body_cached is 0.
    EXPECT_EQ(record->blob_ref, contracts::Fingerprint{});
    auto by_remote = get_message_by_remote_id(store(), LocalId(account_), "r-2");
    ASSERT_TRUE(by_remote) << to_string(by_remote.error());
    EXPECT_EQ(by_remote->id, message);
    EXPECT_FALSE(by_remote->body_cached);
    // A body said to be here without its content is a damaged row, not a message to download.
    run("UPDATE messages SET body_cached=1 WHERE id=?1", {message});
    EXPECT_FALSE(get_message_record(store(), message));
}

TEST_F(MessageLookupsTest, ThreadContextAndStyleSamplesPickCachedReadableMail) {
    const auto a = add(inbox_, {.received = 100});
    const auto b = add(inbox_, {.received = 300});
    const auto junk = add(inbox_, {.received = 400});
    // The WHERE belongs to the inner SELECT, so the update reaches every message: all three join
    // the first one's thread and count as cached.
    run("UPDATE messages SET thread_id=(SELECT thread_id FROM messages WHERE id=?1), body_cached=1", {a});
    run("UPDATE messages SET junk=1 WHERE id=?1", {junk});
    // The second message is skipped and keeps the sent_at it was inserted with, which is what sets
    // it apart from the first in the style samples below.
    run("UPDATE messages SET sent_at=received_at WHERE id<>?1", {b});
    auto context = list_thread_context_ids(store(), a, 20);
    ASSERT_TRUE(context);
    // The context includes the message asked about and runs newest first, 300 before 100. The junk
    // message is absent although it is the newest, at 400.
    EXPECT_EQ(*context, (std::vector<LocalId>{b, a}));
    auto samples = list_style_sample_ids(store(), LocalId(account_), 200);
    ASSERT_TRUE(samples);
    EXPECT_EQ(*samples, std::vector<LocalId>{a});
}

TEST_F(MessageLookupsTest, NotificationsQueueOnlyFreshUnreadMailOfASynchronisedInbox) {
    contracts::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(9000)));
    const auto other = add_folder(account_);
    // Each row departs from the first in one condition, so a wrong result points at that
    // condition. The floor is inclusive: received 600 queues with a floor of 500 or 600, but not
    // 700.
    struct Case {
        const char* name;
        std::int64_t folder;
        std::optional<const char*> token;
        std::optional<std::int64_t> floor;
        // Handed straight to queue_mail_notification; the inserted message keeps its default
        // received time.
        std::int64_t received;
        const char* flag;  // a flag column set on the message, or null
        bool queued;
    };
    const Case cases[] = {
        {"fresh", inbox_, "t", 500, 600, nullptr, true},
        {"exactly at the floor", inbox_, "t", 600, 600, nullptr, true},
        {"before the floor", inbox_, "t", 700, 600, nullptr, false},
        {"no floor", inbox_, "t", std::nullopt, 600, nullptr, false},
        {"never synchronised", inbox_, std::nullopt, 500, 600, nullptr, false},
        {"not an inbox", other, "t", 500, 600, nullptr, false},
        {"seen", inbox_, "t", 500, 600, "seen", false},
        {"junk", inbox_, "t", 500, 600, "junk", false},
        {"draft", inbox_, "t", 500, 600, "draft", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so leftovers are cleared and the token is written again each
        // time; otherwise the count or the floor of an earlier case would leak into the next.
        run("DELETE FROM mail_notifications");
        run("DELETE FROM mail_notification_floors");
        run("UPDATE folders SET sync_token=?2 WHERE id=?1", {c.folder, c.token});
        if (c.floor) run("INSERT INTO mail_notification_floors(folder_id,started_at) VALUES(?1,?2)", {c.folder, *c.floor});
        const auto message = add(c.folder);
        // SQL parameters can't stand for column names, so the flag is joined into the statement
        // from the table above.
        if (c.flag) run("UPDATE messages SET " + std::string(c.flag) + "=1 WHERE id=?1", {message});
        // Queueing the same message again must succeed and leave one row. Cases that queue nothing
        // must report success too.
        for (int twice = 0; twice < 2; ++twice) {
            auto done = queue_mail_notification(db(), clock, LocalId(c.folder), message, c.received);
            ASSERT_TRUE(done) << to_string(done.error());
        }
        EXPECT_EQ(value("SELECT count(*) FROM mail_notifications"), c.queued ? 1 : 0);
        if (c.queued) {
            // The creation time comes from the manual clock, in seconds, and not from the received
            // time of 600.
            EXPECT_EQ(value("SELECT created_at FROM mail_notifications"), 9000);
        }
    }
}

TEST_F(MessageLookupsTest, ServerSyncNeverWritesTheLocalAccount) {
    const auto local = add_account("local");
    EXPECT_TRUE(ensure_not_local_account(db(), LocalId(account_)));
    auto refused = ensure_not_local_account(db(), LocalId(local));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kServerSyncLocalAccount);
    auto missing = ensure_not_local_account(db(), LocalId(999));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

// The folders a search may find something in: the matches' own folders and the folders that file them, among those
// asked about; too many matches answer none.
TEST_F(MessageLookupsTest, FoldersWithSearchMatchesAreTheMatchesOwnAndFilingFolders) {
    const auto archive = add_folder(account_, "archive");
    const auto labels = add_folder(account_);
    const auto quiet = add_folder(account_);
    const auto budget = add(inbox_, {.subject = "budget zephyr", .received = 100});
    add(archive, {.subject = "zephyr notes", .received = 200});
    add(quiet, {.subject = "nothing to see", .received = 300});
    // Filing in an ordinary folder adds a place instead of replacing the inbox, so a match on this
    // message yields both folders.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {budget, labels});
    const std::vector<LocalId> all{LocalId(inbox_), LocalId(archive), LocalId(labels), LocalId(quiet)};
    const struct {
        std::string search;
        std::vector<LocalId> asked;
        std::uint32_t most;
        // No value means more matches than allowed, which differs from an empty list, meaning no
        // match. Both are successful answers.
        std::optional<std::vector<LocalId>> expected;
    } cases[] = {
        {"zephyr", all, 100, std::vector{LocalId(inbox_), LocalId(archive), LocalId(labels)}},
        {"ZEPHYR budget", all, 100, std::vector{LocalId(inbox_), LocalId(labels)}},
        {"zephyr", {LocalId(archive), LocalId(quiet)}, 100, std::vector{LocalId(archive)}},
        {"zeph*", all, 100, std::vector<LocalId>{}},                                              // not a prefix
        {"\"zephyr", all, 100, std::vector{LocalId(inbox_), LocalId(archive), LocalId(labels)}},  // a quote is text
        {"absent", all, 100, std::vector<LocalId>{}},
        {"zephyr", all, 1, std::nullopt},
        {"   ", all, 0, all},
    };
    // Two messages contain "zephyr", so a maximum of 1 gives no value. "ZEPHYR budget" ignores
    // case and needs both words, which leaves out the archive's "zephyr notes". A blank search
    // returns every folder asked about, even with a maximum of 0.
    for (const auto& c : cases) {
        auto found = find_folders_with_search_matches(store(), c.asked, c.search, c.most);
        ASSERT_TRUE(found) << c.search << ": " << to_string(found.error());
        EXPECT_EQ(*found, c.expected) << c.search;
    }
}

TEST(SearchDocuments, JoinAddressesAndAttachmentNames) {
    MessageEnvelope envelope;
    envelope.subject = "Plans";
    envelope.from = {{"Ann", "a@example.org"}};
    envelope.to = {{std::nullopt, "b@example.org"}, {"Bob", "c@example.org"}};
    envelope.cc = {{"Cy", "cc@example.org"}};
    // The unnamed attachment in the middle adds neither text nor a second space between the other
    // two names.
    envelope.attachments = {{.filename = "one.pdf"}, {}, {.filename = "three.txt"}};
    const auto document = build_search_document(envelope, "body text");
    // The cc address appears in none of the expected fields; the third holds the two "to"
    // addresses only.
    EXPECT_EQ(document, (SearchDocument{"Plans", "Ann a@example.org", " b@example.org Bob c@example.org", "body text",
                                        "one.pdf three.txt"}));
    EXPECT_EQ(join_addresses_for_search({}), "");
    EXPECT_EQ(build_search_document(MessageEnvelope{}, "").body, "");
}

}  // namespace message_lookups_test
}  // namespace quillpost::store::testing
