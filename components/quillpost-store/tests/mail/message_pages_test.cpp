/*
 * Checks that the different ways of reading a message list agree: one large page, cursor paging,
 * offset paging, totals and bare ids. The fixture holds one account with an inbox, and its helpers
 * turn a query into a plain list of ids, so a test can compare two readers with each other or one
 * reader with an expected order. Special states, such as queued, moving, waiting for purge or of
 * an account under removal, are made by SQL once the message is stored. The larger tests change
 * the state step by step and repeat the same checks after each step, so the order of their
 * statements matters.
 */
#include "quillpost/store/mail/message_pages.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <tuple>

#include "message_builders.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "totals_check.hpp"

namespace quillpost::store::testing {
namespace message_pages_test {

using contracts::LocalId;

class MessagePagesTest : public StoreFixture {
  protected:
    // The base fixture goes first, because the account and the folder are written to the store it
    // opens.
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        inbox_ = add_folder(account_, "inbox");
    }
    // Zero stands for the fixture's own inbox or account. A caller that names another account must
    // name one of its folders too, or the message would land in account_'s inbox under a foreign
    // account.
    std::int64_t insert(const TestMessage& m, std::int64_t folder = 0, std::int64_t account = 0) {
        auto id = insert_test_message(db(), account ? account : account_, folder ? folder : inbox_, m);
        // The streamed error is evaluated only when the expectation fails, so error() is not read
        // on a result that holds a value.
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(LocalId()).value();
    }
    // Leaves sort, folder, view, search and filters unset, which lists everything in the default
    // order, newest first.
    MessagePageQuery query(std::uint32_t limit = 50) {
        MessagePageQuery q;
        q.limit = limit;
        return q;
    }
    // Returns a single page, so a list longer than q.limit is cut. A refused page is reported as a
    // failure and gives an empty list.
    std::vector<std::int64_t> ids(const MessagePageQuery& q) {
        auto page = page_messages(store(), q, true, true, std::nullopt);
        EXPECT_TRUE(page) << to_string(page.error());
        std::vector<std::int64_t> out;
        if (page) {
            for (const auto& row : page->rows) out.push_back(row.id.value());
        }
        return out;
    }
    // Follows next_cursor from the first page to the last and joins the rows. The query goes in by
    // value and its offset has to be 0, since cursor paging refuses any other.
    std::vector<std::int64_t> ids_by_cursor(MessagePageQuery q) {
        std::vector<std::int64_t> out;
        std::optional<std::string> cursor;
        // Bounds the walk at 100 pages in case a cursor leads back to where it started. A list of
        // more than 100 * limit rows would come out cut, so callers choose their limit to fit.
        for (int guard = 0; guard < 100; ++guard) {
            auto page = page_messages_by_cursor(store(), q, cursor);
            EXPECT_TRUE(page) << to_string(page.error());
            if (!page) break;
            // Cursor pages do not count the list; their total stays 0 whatever its length.
            EXPECT_EQ(page->total, 0u);
            for (const auto& row : page->rows) out.push_back(row.id.value());
            if (!page->next_cursor) break;
            // A cursor promises more rows, so the page that carries it must be full. Only the last
            // page may be short.
            EXPECT_EQ(page->rows.size(), q.limit);
            cursor = page->next_cursor;
        }
        return out;
    }
    // Steps the offset by the limit until a page comes back empty. With 23 rows and a limit of 4
    // it reads offsets 0 to 20, the last giving 3 rows, and then stops on the empty page at 24.
    std::vector<std::int64_t> ids_by_offset(MessagePageQuery q) {
        std::vector<std::int64_t> out;
        for (q.offset = 0;; q.offset += q.limit) {
            auto page = page_messages(store(), q, true, true, std::nullopt);
            EXPECT_TRUE(page) << to_string(page.error());
            if (!page || page->rows.empty()) break;
            // These pages ask for the total, and a page read with its total carries no cursor,
            // even when more rows follow.
            EXPECT_FALSE(page->next_cursor);
            for (const auto& row : page->rows) out.push_back(row.id.value());
        }
        return out;
    }
    std::string_view error_text(const MessagePageQuery& q, std::optional<std::string_view> cursor = std::nullopt) {
        // The total is asked for only when there is no cursor, which is how the two kinds of
        // request are told apart here.
        auto page = page_messages(store(), q, true, !cursor, cursor);
        EXPECT_FALSE(page);
        return page ? std::string_view() : page.error().text();
    }

    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
};

TEST_F(MessagePagesTest, RequestsAreCheckedBeforeAnyRead) {
    struct Case {
        std::uint32_t limit;
        std::optional<std::string> sort;
        std::optional<std::string> view;
        bool with_folder;
        std::string_view error;  // empty: accepted
    };
    // Both ends of the range 1 to 500 are accepted and their outer neighbours refused. A sort
    // needs a known key and a direction in lower case with nothing after it. The last case
    // combines a folder with the unknown view \"inbox\" and must report the combination, so that
    // test comes before the one of the view's name.
    const std::vector<Case> cases{
        {0, {}, {}, false, texts::kPageSizeRange},
        {501, {}, {}, false, texts::kPageSizeRange},
        {1, {}, {}, false, ""},
        {500, {}, {}, false, ""},
        {10, "received", {}, false, texts::kUnknownMessageSort},
        {10, "received_DESC", {}, false, texts::kUnknownMessageSort},
        {10, "Subject_asc", {}, false, texts::kUnknownMessageSort},
        {10, "received_asc_x", {}, false, texts::kUnknownMessageSort},
        {10, "received_asc", {}, false, ""},
        {10, {}, "inbox", false, texts::kUnknownVirtualView},
        {10, {}, "unified_inbox", false, ""},
        {10, {}, "inbox", true, texts::kFolderOrVirtual},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no sort, view or folder carries over from the one
        // before.
        MessagePageQuery q = query(c.limit);
        q.sort = c.sort;
        q.virtual_view = c.view;
        if (c.with_folder) q.folder_id = LocalId(inbox_);
        auto page = page_messages(store(), q, true, true, std::nullopt);
        if (c.error.empty()) {
            EXPECT_TRUE(page) << c.limit << " " << c.sort.value_or("") << " " << to_string(page.error());
        } else {
            ASSERT_FALSE(page) << c.limit << " " << c.sort.value_or("");
            EXPECT_EQ(page.error().text(), c.error);
        }
    }
}

// With every reader connection taken, an invalid request is still refused as invalid, at once, instead of
// waiting for a connection and failing as busy.
TEST_F(MessagePagesTest, AnInvalidRequestIsRefusedWithoutAReader) {
    StoreOptions options;
    // With one reader and a 20 ms wait, a request that did try to check out a connection would
    // come back soon with another error, and the texts compared at the end would differ.
    options.readers = PoolSettings{.max_size = 1, .checkout_timeout = std::chrono::milliseconds(20)};
    // A second store on the fixture's directory, so the small pool affects this test alone.
    auto opened = Store::open_pools(dir(), std::make_shared<WriterQueue>(), options);
    ASSERT_TRUE(opened) << to_string(opened.error());
    Store& busy = **opened;
    // Both parts are valid by themselves, unlike in bad_view below; only their combination is at
    // fault.
    MessagePageQuery folder_and_view = query(10);
    folder_and_view.folder_id = LocalId(inbox_);
    folder_and_view.virtual_view = "flagged";
    MessagePageQuery bad_sort = query(10);
    bad_sort.sort = "received";
    MessagePageQuery bad_view = query(10);
    bad_view.virtual_view = "inbox";
    struct Case {
        MessagePageQuery query;
        std::optional<std::string_view> cursor;
        std::string_view error;
    };
    const std::vector<Case> cases{
        {query(0), std::nullopt, texts::kPageSizeRange},
        {folder_and_view, std::nullopt, texts::kFolderOrVirtual},
        {bad_sort, std::nullopt, texts::kUnknownMessageSort},
        {bad_view, std::nullopt, texts::kUnknownVirtualView},
        {query(10), "not a cursor", texts::kInvalidPageCursor},
    };
    // The answers are collected on another thread while this one holds the only reader, so that a call waiting
    // for it shows as a failure here instead of hanging the test; it finishes once the reader is given back.
    std::future<std::vector<std::string>> answers;
    auto held = read_with(busy, [&](sqlite3&) -> std::expected<void, StoreError> {
        // The future is declared outside this callback because the destructor of a std::async
        // future waits for its thread. A local one would be destroyed, and would wait, while the
        // reader is still held.
        answers = std::async(std::launch::async, [&] {
            std::vector<std::string> texts;
            for (const auto& c : cases) {
                auto page = page_messages(busy, c.query, true, c.cursor == std::nullopt, c.cursor);
                // Copied into a string of its own, since page is gone at the end of each turn and
                // the texts are compared on another thread.
                texts.push_back(page ? "accepted" : std::string(page.error().text()));
            }
            return texts;
        });
        // The bound is far above the 20 ms checkout wait, so a slow machine does not fail the test
        // by itself.
        EXPECT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "an invalid request waited for a reader";
        return {};
    });
    EXPECT_TRUE(held);
    // Called after read_with has returned, when the reader is free again, so even a call that had
    // waited can finish.
    const auto texts = answers.get();
    ASSERT_EQ(texts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(texts[i], cases[i].error);
}

TEST_F(MessagePagesTest, CursorAndListUseOfThreeMessages) {
    for (int i = 0; i < 3; ++i) insert(TestMessage{.received = 100 + i});
    // Three messages and a limit of 2 give a full first page with a cursor and a second page of
    // one row without any.
    auto q = query(2);
    auto first = page_messages_by_cursor(store(), q, std::nullopt);
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->rows.size(), 2u);
    ASSERT_TRUE(first->next_cursor);
    auto second = page_messages_by_cursor(store(), q, *first->next_cursor);
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(second->rows.size(), 1u);
    EXPECT_FALSE(second->next_cursor);

    // The same query read as a list: two rows again, but now with the total of 3 and no cursor.
    auto list = page_messages(store(), q, true, true, std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->total, 3u);
    EXPECT_FALSE(list->next_cursor);
    auto total = count_page_total(store(), q);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 3u);

    // The offset is refused even though no cursor is passed yet: the rule belongs to cursor paging
    // as such and not to its later pages.
    q.offset = 1;
    auto offset = page_messages_by_cursor(store(), q, std::nullopt);
    ASSERT_FALSE(offset);
    EXPECT_EQ(offset.error().text(), texts::kCursorOffsetZero);
}

TEST_F(MessagePagesTest, CursorServesOnlyItsOwnView) {
    for (int i = 0; i < 3; ++i) insert(TestMessage{.subject = "s" + std::to_string(i), .received = 100 + i});
    // With a limit of 1 and three messages the first page surely has a successor, so a cursor is
    // there to be misused.
    auto q = query(1);
    q.sort = "received_desc";
    auto page = page_messages_by_cursor(store(), q, std::nullopt);
    ASSERT_TRUE(page && page->next_cursor);
    const std::string cursor = *page->next_cursor;

    // Each variant below differs from q in one respect only: direction, search or filter. The
    // cursor itself is intact, so the answer is a mismatch and not an invalid cursor.
    auto other_direction = q;
    other_direction.sort = "received_asc";
    EXPECT_EQ(error_text(other_direction, cursor), texts::kCursorViewMismatch);
    auto other_search = q;
    other_search.search = "s1";
    EXPECT_EQ(error_text(other_search, cursor), texts::kCursorViewMismatch);
    auto other_filter = q;
    other_filter.unread = true;
    EXPECT_EQ(error_text(other_filter, cursor), texts::kCursorViewMismatch);
    // With two characters cut off, the cursor can no longer be read, which is reported apart from
    // a readable one made for another view.
    EXPECT_EQ(error_text(q, cursor.substr(0, cursor.size() - 2)), texts::kInvalidPageCursor);
    EXPECT_EQ(error_text(q, std::string(16385, ' ')), texts::kInvalidPageCursor);

    auto by_subject = q;
    by_subject.sort = "subject_desc";
    auto subject_page = page_messages_by_cursor(store(), by_subject, std::nullopt);
    ASSERT_TRUE(subject_page && subject_page->next_cursor);
    auto by_size = q;
    by_size.sort = "size_desc";
    // The cursor carries its sort name in readable form, which lets the test rename it. The name
    // then agrees with the size order, but the position inside is still a subject's text.
    std::string text_key_for_size = *subject_page->next_cursor;
    const auto at = text_key_for_size.find("subject_desc");
    // Needed before the replacement, since std::string::replace throws when the position is npos.
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of \"subject_desc\", the name being replaced.
    text_key_for_size.replace(at, 12, "size_desc");
    EXPECT_EQ(error_text(by_size, text_key_for_size), texts::kCursorViewMismatch);
}

TEST_F(MessagePagesTest, CursorAndOffsetPagingAgreeInEveryOrder) {
    // Duplicates, and words that differ only in case, make subjects tie; the empty names below
    // test the sender order where no name is given.
    const std::vector<std::string> subjects{"apple", "Banana", "cherry", "apple", "Date", "banana"};
    const std::vector<std::string> names{"Zed", "", "amy", "Bob", "", "carl"};
    // The short cycles make ties in the keys: 23 messages share 5 receive times, 7 sizes, 4
    // addresses and 2 values for each flag. Pages of 4 therefore often end inside a group of equal
    // keys, where a cursor without the id as a second key would skip or repeat rows.
    for (int i = 0; i < 23; ++i) {
        TestMessage m{.subject = subjects[i % subjects.size()],
                      .from_name = names[i % names.size()],
                      .from_email = "m" + std::to_string(i % 4) + "@example.org",
                      .received = 1000 + (i % 5),
                      .seen = i % 3 == 0,
                      .flagged = i % 4 == 0,
                      .has_attachments = i % 2 == 0,
                      .raw = std::string(static_cast<std::size_t>(10 + i % 7), 'x')};
        insert(m);
    }
    // Ten keys in two directions make 20 orders, each read in three ways.
    for (std::string_view key :
         {"received", "sent", "subject", "from", "to", "size", "seen", "flagged", "importance", "attachments"}) {
        for (std::string_view direction : {"asc", "desc"}) {
            auto q = query(4);
            q.sort = std::string(key) + "_" + std::string(direction);
            auto all = query(500);
            all.sort = q.sort;
            // One page of up to 500 holds the 23 messages whole, so it gives the order without any
            // page boundary and serves as the reference for both kinds of paging.
            const auto expected = ids(all);
            EXPECT_EQ(expected.size(), 23u) << *q.sort;
            EXPECT_EQ(ids_by_cursor(q), expected) << *q.sort;
            EXPECT_EQ(ids_by_offset(q), expected) << *q.sort;
        }
    }
    auto in_folder = query(4);
    // Inside a folder the rows are chosen by membership, so the agreement is checked there too.
    // The size check rules out two lists that agree because both are short.
    in_folder.folder_id = LocalId(inbox_);
    in_folder.sort = "subject_asc";
    EXPECT_EQ(ids_by_cursor(in_folder), ids_by_offset(in_folder));
    EXPECT_EQ(ids_by_cursor(in_folder).size(), 23u);
}

// A folder's own messages and its members from other folders come in one order at every offset, each once, without
// the ones queued for sending, labelled by another account or on their way to the trash.
TEST_F(MessagePagesTest, AFolderInterleavesItsOwnMessagesAndItsMembersAtEveryOffset) {
    const auto archive = add_folder(account_, "archive");
    const auto outbox = add_folder(account_, "outbox", true);
    const auto trash = add_folder(account_, "trash");
    // The digit in a name is the receive time divided by 10. own6 and own7 share the time 60,
    // which leaves their order to the id.
    const auto own1 = insert(TestMessage{.subject = "f", .received = 10});
    const auto member2 = insert(TestMessage{.subject = "b", .received = 20}, archive);
    const auto own3 = insert(TestMessage{.subject = "d", .received = 30});
    const auto member4 = insert(TestMessage{.subject = "a", .received = 40}, archive);
    // Stored in the inbox like an ordinary message; the outbox label written below is what takes
    // it out of the inbox list.
    const auto queued = insert(TestMessage{.subject = "q", .received = 50});
    const auto own6 = insert(TestMessage{.subject = "e", .received = 60});
    const auto own7 = insert(TestMessage{.subject = "c", .received = 60});
    const auto moving = insert(TestMessage{.subject = "m", .received = 70});
    const auto other = add_account();
    const auto foreign = insert(TestMessage{.subject = "o", .received = 80}, add_folder(other, "archive"), other);
    // own3 already lives in the inbox, so its label must not list it twice. foreign belongs to
    // another account, so its label must not list it at all.
    for (const auto member : {member2, own3, member4, foreign}) {
        run("INSERT INTO message_folders VALUES(?1,?2)", {member, inbox_});
    }
    run("INSERT INTO message_folders VALUES(?1,?2)", {queued, outbox});
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    // The item ties the message to its target folder, and the update below ties the message to the
    // job. Both are in place before the lists are read.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2)", {moving, trash});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id=?1", {moving});

    // Newest first: 60, 60, 40, 30, 20, 10, with own7 ahead of own6 because the id descends along
    // with the time.
    const std::vector<std::int64_t> by_date{own7, own6, member4, own3, member2, own1};
    // The subjects run from a to f in this order. Own messages and members take turns here as
    // well, but differently from the order by date.
    const std::vector<std::int64_t> by_subject{member4, member2, own7, own3, own6, own1};
    // Each ascending or descending partner is the exact reverse, ties included, so the id follows
    // the direction of the key.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> orders{
        {"received_desc", by_date},
        {"received_asc", {by_date.rbegin(), by_date.rend()}},
        {"subject_asc", by_subject},
        {"subject_desc", {by_subject.rbegin(), by_subject.rend()}},
    };
    for (const auto& [sort, expected] : orders) {
        // From one row at a time up to 6, which holds the whole list in one page.
        for (const std::uint32_t limit : {1u, 2u, 4u, 6u}) {
            SCOPED_TRACE(sort + " by " + std::to_string(limit));
            auto q = query(limit);
            q.folder_id = LocalId(inbox_);
            q.sort = sort;
            // The helper works on a copy of q, so q.offset is still 0 for the cursor walk in the
            // next line, which would refuse any other value.
            EXPECT_EQ(ids_by_offset(q), expected);
            EXPECT_EQ(ids_by_cursor(q), expected);
            // Starts in the middle of the six rows, where three remain: limits 4 and 6 get 3 rows,
            // limits 1 and 2 a full page. The total stays 6 whatever the offset.
            q.offset = 3;
            auto page = page_messages(store(), q, true, true, std::nullopt);
            ASSERT_TRUE(page) << to_string(page.error());
            EXPECT_EQ(page->total, expected.size());
            ASSERT_EQ(page->rows.size(), std::min<std::size_t>(limit, 3));
            EXPECT_EQ(page->rows[0].id.value(), expected[3]);
        }
    }
}

TEST_F(MessagePagesTest, OrdersBreakTiesByIdAndCompareTextWithoutCase) {
    // Both messages have the receive time 5, so the default order rests on the id alone and puts
    // the later b first.
    const auto a =
        insert(TestMessage{.subject = "Banana", .from_name = "", .from_email = "zz@example.org", .received = 5});
    const auto b = insert(TestMessage{.subject = "apple", .from_name = "Yann", .received = 5});
    auto q = query();
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{b, a}));
    // apple comes before Banana only when case is ignored: compared by bytes, the capital B would
    // sort ahead of the small a.
    q.sort = "subject_asc";
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{b, a}));
    // The same order is asked for inside a folder, so the comparison without case is checked on
    // that path too.
    q.folder_id = LocalId(inbox_);
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{b, a}));
    q.sort = "from_asc";
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{b, a}));
}

TEST_F(MessagePagesTest, SearchFindsSubjectSenderAndBodyWords) {
    const auto invoice = insert(TestMessage{.subject = "Invoice March", .from_name = "Ada", .body = "please pay"});
    const auto lunch = insert(TestMessage{.subject = "Lunch", .from_name = "Grace Hopper", .body = "noodles today"});
    auto q = query();
    q.search = "invoice";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{invoice});
    q.search = "hopper";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{lunch});
    // Blanks around the words and a tab between them only separate, and case does not matter.
    q.search = " noodles\tTODAY ";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{lunch});
    // Each word occurs in the store, but in different messages. A match needs all of them in one
    // message.
    q.search = "noodles invoice";
    EXPECT_TRUE(ids(q).empty());
    // A lone quotation mark must not reach the index as query syntax and fail there; the search
    // simply finds nothing.
    q.search = "say \"hi";
    EXPECT_TRUE(ids(q).empty());
    // Blanks alone mean no search, so both messages are listed.
    q.search = "   ";
    EXPECT_EQ(ids(q).size(), 2u);
    q.virtual_view = "search";
    q.search = "pay";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{invoice});
}

// A search is served from its matches when its words are rare and by walking the view in date order when they are
// frequent, and its total counted by looking its matches up or as the intersection of the matches with the view's
// messages (or the matches less those outside a large folder); either way every page and total must be those of the
// messages themselves. The store below has words of every frequency (in every message, in none, in one), dates out
// of id order with ties, labels (of a message's own folder too, and of another account's), messages queued in the
// outbox, hidden messages, and a message whose map row names a document other than its own, later mapped to its own
// again with the other document left in the index and then removed; each search is checked against a model of it,
// listed whole, by cursor and by offset, in each of those states.
TEST_F(MessagePagesTest, SearchesOfRareAndFrequentWordsListWhatTheModelHolds) {
    // What the test believes about one stored message. check() derives the expected list from
    // these fields, so each SQL change below needs its counterpart here.
    struct Model {
        std::int64_t id = 0;
        std::int64_t received = 0;
        std::string subject;
        std::int64_t folder = 0;
        std::set<std::int64_t> labels;
        bool seen = false;
        bool flagged = false;
        bool visible = true;
        bool queued = false;  // in the outbox: gone from its own folder's view, still in the list of everything
        std::set<std::string> words;
    };
    const auto archive = add_folder(account_, "archive");
    const auto trash = add_folder(account_, "trash");
    std::vector<Model> model;
    for (int i = 0; i < 360; ++i) {
        Model m;
        // 7919 leaves 179 when divided by 180, so the times run backwards as ids grow: i = 1 gives
        // 179, i = 2 gives 178, and i = 181 gives 179 again.
        m.received = 1'700'000'000 + (i * 7919) % 180;  // out of id order, two messages at each time
        // A third of the messages, 120 of 360, go to the archive and 240 to the inbox.
        m.folder = i % 3 == 0 ? archive : inbox_;
        m.seen = i % 4 == 0;
        // Such an i is odd and not a multiple of 3, so the flagged messages start out unread and
        // in the inbox. The search for unread and flagged ones therefore has rows to find.
        m.flagged = i % 6 == 1;
        m.words.insert("everywhere");
        // Held by 288 of the 360 messages, against 10 for the rare word: i = 0, 37 and so on up to
        // 333.
        if (i % 5 != 0) m.words.insert("common");
        if (i % 37 == 0) m.words.insert("rare");
        if (i == 200) m.words.insert("once");
        // Frequent in the store but held by no message of the archive, so a search there has many
        // matches to reject and nothing to list.
        if (m.folder == inbox_ && i % 4 != 0) m.words.insert("inboxonly");
        if (m.received - 1'700'000'000 < 36) m.words.insert("old");  // the 72 oldest
        // 97 subjects for 360 messages, so i and i + 97 tie. They are a small letter and digits,
        // for which the model's plain string comparison and one without case agree.
        m.subject = "s" + std::to_string((i * 31) % 97);
        std::string body;
        for (const auto& word : m.words) body += word + " ";
        m.id = insert(
            TestMessage{
                .subject = m.subject, .body = body, .received = m.received, .seen = m.seen, .flagged = m.flagged},
            m.folder);
        model.push_back(std::move(m));
    }
    // Archived messages labelled into the inbox.
    for (std::size_t i = 0; i < model.size(); i += 21) {
        // Multiples of 21 are multiples of 3 too, so the 18 messages visited here are archived
        // ones; the test states the condition should the step change.
        if (model[i].folder != archive) continue;
        run("INSERT INTO message_folders VALUES(?1,?2)", {model[i].id, inbox_});
        model[i].labels.insert(inbox_);
    }
    // Hidden: a discarded draft, one waiting for purge, one on its way to the trash.
    run("UPDATE messages SET discarded=1 WHERE id=?1", {model[1].id});
    model[1].visible = false;
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"Purge\"','{}','done',0)",
        {account_});
    // last_id() has to be read before anything else is inserted: it must name the local_ops row
    // just written.
    run("UPDATE messages SET pending_purge=?2 WHERE id=?1", {model[2].id, last_id()});
    model[2].visible = false;
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2)", {model[3].id, trash});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id=?1", {model[3].id});
    model[3].visible = false;
    // Messages queued for sending: of the inbox, of the archive, and of the archive labelled into the inbox.
    const auto outbox = add_folder(account_, "outbox");
    run("UPDATE folders SET is_virtual=1 WHERE id=?1", {outbox});
    // 8 is an inbox message, 9 and 12 are archived ones.
    for (const std::size_t i : std::initializer_list<std::size_t>{8, 9, 12}) {
        run("INSERT INTO message_folders VALUES(?1,?2)", {model[i].id, outbox});
        model[i].queued = true;
    }
    // Message 12 has left its own folder's view by being queued, yet its label keeps it in the
    // inbox. Message 9 has no such label and appears in neither of the two.
    run("INSERT INTO message_folders VALUES(?1,?2)", {model[12].id, inbox_});
    model[12].labels.insert(inbox_);
    // Inbox messages labelled into the inbox as well, listed once.
    for (const std::size_t i : std::initializer_list<std::size_t>{5, 10}) {
        run("INSERT INTO message_folders VALUES(?1,?2)", {model[i].id, inbox_});
        model[i].labels.insert(inbox_);
    }
    // A message whose map row names another document: it matches that document's words and no longer its own.
    run("INSERT INTO messages_fts(rowid,subject,from_text,to_text,body,attachment_names) "
        "VALUES(900000,'','','','rare words','')");
    // From here message 4 is found by \"rare\" and no longer by \"common\" or \"everywhere\",
    // although its own body still holds them.
    run("UPDATE messages_fts_map SET fts_rowid=900000 WHERE message_id=?1", {model[4].id});
    // Kept so that the model can be put back once the map row is repaired.
    const std::set<std::string> own_words_of_4 = model[4].words;
    model[4].words = {"rare", "words"};
    // Another account's messages, one of them of an account being removed.
    const auto other = add_account();
    const auto other_inbox = add_folder(other, "inbox");
    Model theirs{
        .received = 1'700'000'050, .subject = "s1", .folder = other_inbox, .words = {"common", "rare", "everywhere"}};
    theirs.id =
        insert(TestMessage{.subject = theirs.subject, .body = "common rare everywhere", .received = theirs.received},
               other_inbox, other);
    // Labelled into this account's inbox, which lists only its own account's members.
    run("INSERT INTO message_folders VALUES(?1,?2)", {theirs.id, inbox_});
    model.push_back(theirs);
    const auto removed = add_account();
    // Its messages stay hidden as long as the settings row below exists, hence visible = false at
    // first.
    const auto removed_inbox = add_folder(removed, "inbox");
    Model removing{.received = 1'700'000'001,
                   .subject = "s5",
                   .folder = removed_inbox,
                   .visible = false,
                   .words = {"common", "rare", "old", "everywhere"}};
    removing.id = insert(
        TestMessage{.subject = removing.subject, .body = "common rare old everywhere", .received = removing.received},
        removed_inbox, removed);
    // Stays the last element of the model; the step that ends the removal reaches it through
    // model.back().
    model.push_back(removing);
    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')", {"internal.account_removal." + std::to_string(removed)});

    struct Search {
        std::string_view name;
        std::string words;
        std::optional<std::int64_t> folder;
        std::optional<std::string> virtual_view;
        std::optional<std::string> sort;
        std::optional<bool> unread;
        std::optional<bool> flagged;
    };
    // Fields left out stay unset: no folder, view, sort or filter. The table crosses frequent,
    // rare, single and absent words with folder, unified view, order and filters.
    const std::vector<Search> searches{
        {"frequent word", "common"},
        {"rare word", "rare"},
        {"frequent word in a folder with labels", "common", inbox_},
        {"frequent word, oldest first", "common", archive, {}, "received_asc"},
        {"frequent word, unread and flagged", "common", {}, {}, {}, true, true},
        {"frequent word in the unified inbox", "common", {}, "unified_inbox"},
        {"frequent and rare word together", "COMMON rare"},
        {"frequent word found only far down", "old"},
        {"frequent word missing from the folder", "inboxonly", archive},
        {"frequent word by subject", "common", {}, {}, "subject_asc"},
        {"word of every message", "everywhere"},
        {"word of every message in the inbox", "everywhere", inbox_},
        {"word of every message in the archive", "everywhere", archive},
        {"word of every message, unread in the inbox", "everywhere", inbox_, {}, {}, true},
        {"word of every message in the unified inbox", "everywhere", {}, "unified_inbox"},
        {"word of one message", "once"},
        {"word of one message in its folder", "once", inbox_},
        {"word of no message", "nowhere", inbox_},
        {"frequent and rare word together in the inbox", "rare COMMON everywhere", inbox_},
        {"frequent words together in the archive", "common everywhere", archive},
    };
    // Captures the model by reference, so each later run sees the changes made in between. A
    // failed ASSERT leaves the lambda only, and the remaining searches still run.
    const auto check = [&](const Search& search, bool paged) {
        SCOPED_TRACE(search.name);
        // Pointers into the model are fine here because it does not grow while a check runs.
        std::vector<const Model*> expected;
        for (const auto& m : model) {
            bool in_view = m.visible;
            // Each word of the search has to be in the message; one missing word takes it out.
            std::istringstream words(search.words);
            for (std::string word; words >> word;) {
                // The parameter is unsigned char because std::tolower is undefined for negative
                // values. COMMON in a search has to match the model's small letters.
                std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
                in_view = in_view && m.words.contains(word);
            }
            // Queuing ends membership through the message's own folder but not through a label,
            // which is why the two halves are joined by \"or\" and only the first looks at queued.
            if (search.folder)
                in_view = in_view && ((m.folder == *search.folder && !m.queued) || m.labels.contains(*search.folder));
            // The unified inbox takes in the inboxes of all three accounts, and messages labelled
            // into inbox_, the one inbox that has labels in the model.
            if (search.virtual_view)
                in_view =
                    in_view &&
                    (((m.folder == inbox_ || m.folder == other_inbox || m.folder == removed_inbox) && !m.queued) ||
                     m.labels.contains(inbox_));
            // unread = true wants seen = false, so the two values have to differ.
            if (search.unread) in_view = in_view && m.seen != *search.unread;
            if (search.flagged) in_view = in_view && m.flagged == *search.flagged;
            if (in_view) expected.push_back(&m);
        }
        const bool ascending = search.sort == "received_asc";
        const bool by_subject = search.sort == "subject_asc";
        // The id is the second key and follows the direction of the first, which makes the
        // expected order complete even where times or subjects tie.
        std::sort(expected.begin(), expected.end(), [&](const Model* a, const Model* b) {
            if (by_subject) return std::tie(a->subject, a->id) < std::tie(b->subject, b->id);
            if (ascending) return std::tie(a->received, a->id) < std::tie(b->received, b->id);
            return std::tie(a->received, a->id) > std::tie(b->received, b->id);
        });
        std::vector<std::int64_t> expected_ids;
        for (const auto* m : expected) expected_ids.push_back(m->id);

        // 500 is more than the 362 messages of the model, so one page holds any of these lists
        // whole.
        auto q = query(500);
        q.search = search.words;
        if (search.folder) q.folder_id = LocalId(*search.folder);
        q.virtual_view = search.virtual_view;
        q.sort = search.sort;
        q.unread = search.unread;
        q.flagged = search.flagged;
        auto whole = page_messages(store(), q, true, true, std::nullopt);
        ASSERT_TRUE(whole) << to_string(whole.error());
        EXPECT_EQ(whole->total, expected_ids.size());
        std::vector<std::int64_t> listed;
        for (const auto& row : whole->rows) listed.push_back(row.id.value());
        EXPECT_EQ(listed, expected_ids);
        // The total is also asked for by itself, since it can be counted without reading a page.
        auto counted = count_page_total(store(), q);
        ASSERT_TRUE(counted);
        EXPECT_EQ(*counted, expected_ids.size());
        if (!paged) return;
        // Even 362 rows make 73 pages of 5, which stays within the 100 that ids_by_cursor follows.
        q.limit = 5;
        EXPECT_EQ(ids_by_cursor(q), expected_ids);
        q.limit = 7;
        EXPECT_EQ(ids_by_offset(q), expected_ids);
    };
    for (const auto& search : searches) check(search, true);

    // Every message's map row names its own document again; the other document stays in the index, matched by none.
    run("UPDATE messages_fts_map SET fts_rowid=message_id WHERE message_id=?1", {model[4].id});
    // Message 4 is back to its own words. The extra document holding \"rare words\" is still in
    // the index, and no result may come from it.
    model[4].words = own_words_of_4;
    for (const auto& search : searches) check(search, true);
    // And the index holds the messages' documents alone.
    run("INSERT INTO messages_fts(messages_fts,rowid,subject,from_text,to_text,body,attachment_names) "
        "VALUES('delete',900000,'','','','rare words','')");
    // The deletion above repeats the document's texts because the FTS5 'delete' command takes out
    // the index entries of the words it is given.
    for (const auto& search : searches) check(search, true);
    // Texts whose pieces the index reads as phrases of several words or of none: each total is its rows' number.
    for (const std::string words : {"common !!!", "\"everywhere common\"", "common-everywhere", "s1 common"}) {
        SCOPED_TRACE(words);
        // The model works with single words and cannot say what a phrase matches, so these texts
        // are checked against the rows actually listed.
        for (const auto folder : {inbox_, archive}) {
            auto q = query(500);
            q.search = words;
            q.folder_id = LocalId(folder);
            auto whole = page_messages(store(), q, true, true, std::nullopt);
            ASSERT_TRUE(whole) << to_string(whole.error());
            EXPECT_EQ(whole->total, whole->rows.size());
        }
    }

    // Nothing queued in the outbox, held by a move or of an account being removed: the statements leave those tests
    // out.
    run("DELETE FROM message_folders WHERE folder_id=?1", {outbox});
    // Deleting the outbox rows gives 8, 9 and 12 back to their own folders. Message 12 keeps its
    // inbox label, which the model still holds.
    for (const std::size_t i : std::initializer_list<std::size_t>{8, 9, 12}) model[i].queued = false;
    // Clearing the reference is enough to show the message again, although the job and its item
    // remain stored.
    run("UPDATE messages SET in_flight_job_id=NULL WHERE id=?1", {model[3].id});
    model[3].visible = true;
    run("DELETE FROM settings WHERE key=?1", {"internal.account_removal." + std::to_string(removed)});
    // The last element is the message of the account that was being removed until the previous
    // line.
    model.back().visible = true;
    for (const auto& search : searches) check(search, true);

    // With many messages hidden at once (a large purge under way), the totals are counted another way.
    run("UPDATE messages SET pending_purge=(SELECT max(id) FROM local_ops) WHERE id BETWEEN ?1 AND ?2",
        {model[100].id, model[299].id});
    // The messages were inserted one after another, so the id range covers indexes 100 to 299: 200
    // of the 360.
    for (std::size_t i = 100; i < 300; ++i) model[i].visible = false;
    // Only whole pages and totals are compared here; the walks by cursor and by offset are left
    // out.
    for (const auto& search : searches) check(search, false);
}

TEST_F(MessagePagesTest, FiltersAndTheFlaggedView) {
    const auto read_flagged = insert(TestMessage{.seen = true, .flagged = true});
    const auto unread_attached = insert(TestMessage{.has_attachments = true});
    // An unset unread lists both messages, while true and false each select one of them: false is
    // a filter for read messages and not the lack of one.
    auto q = query();
    q.unread = true;
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{unread_attached});
    q.unread = false;
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{read_flagged});
    q = query();
    q.attachments = true;
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{unread_attached});
    q = query();
    q.virtual_view = "flagged";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{read_flagged});
}

TEST_F(MessagePagesTest, ProfilesLimitTheAccounts) {
    const auto other = add_account();
    const auto other_inbox = add_folder(other, "inbox");
    insert(TestMessage{});
    const auto theirs = insert(TestMessage{}, other_inbox, other);
    // Profile 1 gets one member, profile 2 none, and 3 is not stored: three outcomes to tell
    // apart.
    run("INSERT INTO account_profiles(id,name,icon,colour) VALUES(1,'p','i','c'),(2,'empty','i','c')");
    run("INSERT INTO account_profile_members VALUES(1,?1)", {other});
    auto q = query();
    q.profile_id = LocalId(1);
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{theirs});
    // A profile without accounts lists nothing. It must not be taken for a missing filter, which
    // would show both messages.
    q.profile_id = LocalId(2);
    auto empty = page_messages(store(), q, true, true, std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->total, 0u);
    // An unknown profile is an error, unlike an empty one.
    q.profile_id = LocalId(3);
    auto missing = page_messages(store(), q, true, true, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), StoreErrorKind::NotFound);
}

TEST_F(MessagePagesTest, UnifiedViewsFollowOutboxAndLabels) {
    const auto drafts = add_folder(account_, "drafts");
    const auto outbox = add_folder(account_, "outbox", true);
    const auto queued = insert(TestMessage{}, drafts);
    const auto draft = insert(TestMessage{}, drafts);
    // The outbox label takes the message out of the drafts view while its stored folder is still
    // the drafts folder.
    run("INSERT INTO message_folders VALUES(?1,?2)", {queued, outbox});
    auto q = query();
    q.virtual_view = "unified_drafts";
    EXPECT_EQ(ids(q), std::vector<std::int64_t>{draft});
    auto total = count_page_total(store(), q);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 1u);
    q = query();
    q.folder_id = LocalId(outbox);
    auto page = page_messages(store(), q, true, true, std::nullopt);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->rows.size(), 1u);
    EXPECT_EQ(page->rows[0].id.value(), queued);
    // The row reports the folder being viewed, the outbox, and not the drafts folder stored on the
    // message.
    EXPECT_EQ(page->rows[0].folder_id.value(), outbox);

    const auto gmail = add_account("gmail");
    const auto all_mail = add_folder(gmail, "all");
    const auto gmail_inbox = add_folder(gmail, "inbox");
    const auto labelled = insert(TestMessage{}, gmail_inbox, gmail);
    // Its own folder and its label are the same inbox, which must not list it twice.
    run("INSERT INTO message_folders VALUES(?1,?2)", {labelled, gmail_inbox});
    const auto archived = insert(TestMessage{}, all_mail, gmail);
    // Lives in the all-mail folder and reaches the unified inbox through its label alone.
    run("INSERT INTO message_folders VALUES(?1,?2)", {archived, gmail_inbox});
    q = query();
    q.virtual_view = "unified_inbox";
    auto unified = ids(q);
    // Membership is what counts here, so the ids are sorted before they are compared.
    std::sort(unified.begin(), unified.end());
    EXPECT_EQ(unified, (std::vector<std::int64_t>{labelled, archived}));
    total = count_page_total(store(), q);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 2u);
}

TEST_F(MessagePagesTest, MessagesOnTheirWayElsewhereDisappearUntilTheItemFails) {
    // A move into a folder of any kind: the Trash here, Junk in MessageTransfersTest.
    const auto trash = add_folder(account_, "trash");
    const auto kept = insert(TestMessage{});
    const auto moving = insert(TestMessage{});
    // The job, its item and the reference on the message together hide the message; the loop then
    // varies the job's state and error alone.
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2)", {moving, trash});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id=?1", {moving});
    // A queued or running job's error says what it waits for (its server, another transfer of the account); a job
    // paused for an account problem gives its messages back to the view until it goes on.
    const struct {
        const char* state;
        const char* error;
        std::size_t shown;
    } cases[] = {{"running", nullptr, 1},
                 {"queued", "Waiting for the account's server to answer.", 1},
                 {"running", "Waiting for another transfer of the same account to finish.", 1},
                 {"paused", nullptr, 1},
                 {"paused", "The account is temporarily unavailable.", 2}};
    // A count of 1 means the moving message is hidden, 2 that it is back. Pausing by itself does
    // not bring it back; the case with both the paused state and an error does.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.error ? " with an error" : ""));
        // A null error is bound as SQL NULL, so that no text from the previous case stays behind.
        run("UPDATE jobs SET state=?1,error=?2",
            {std::string(c.state), c.error ? std::optional<std::string>(c.error) : std::nullopt});
        EXPECT_EQ(ids(query()).size(), c.shown);
        auto total = count_page_total(store(), query());
        ASSERT_TRUE(total);
        EXPECT_EQ(*total, c.shown);
    }
    run("UPDATE jobs SET state='running',error=NULL");
    EXPECT_EQ(ids(query()), std::vector<std::int64_t>{kept});
    // The item's own failure brings the message back, although the job is still running and the
    // message still points at it.
    run("UPDATE job_items SET state='failed'");
    EXPECT_EQ(ids(query()).size(), 2u);
}

TEST_F(MessagePagesTest, AMessageWithoutAThreadIsItsOwnConversation) {
    // The later receive time puts this message at index 0, where the checks expect it.
    const auto lone = insert(TestMessage{.received = 10});
    insert(TestMessage{.received = 5});
    run("UPDATE messages SET thread_id=NULL WHERE id=?1", {lone});
    auto page = page_messages(store(), query(), true, true, std::nullopt);
    ASSERT_TRUE(page) << to_string(page.error());
    ASSERT_EQ(page->rows.size(), 2u);
    // Without a thread, the message's own id takes the thread's place, and the same id as text
    // stands in the remote id.
    EXPECT_EQ(page->rows[0].thread_id.value(), lone);
    EXPECT_EQ(page->rows[0].remote.remote_id, std::to_string(lone));
}

TEST_F(MessagePagesTest, SingleRowsAndConversations) {
    const auto first = insert(TestMessage{.received = 10});
    const auto reply = insert(TestMessage{.received = 20});
    const auto junk = insert(TestMessage{.received = 30});
    // Puts the three messages into the first one's thread, so that the conversation can be reached
    // from any of them.
    run("UPDATE messages SET thread_id=(SELECT thread_id FROM messages WHERE id=?1) WHERE id IN (?2,?3)",
        {first, reply, junk});
    run("UPDATE messages SET junk=1 WHERE id=?1", {junk});
    auto thread = list_thread_message_rows(store(), LocalId(reply));
    ASSERT_TRUE(thread) << to_string(thread.error());
    // The thread has three messages, but the junk one is left out. The other two come oldest
    // first, unlike the default order of a list.
    ASSERT_EQ(thread->size(), 2u);
    EXPECT_EQ((*thread)[0].id.value(), first);
    EXPECT_EQ((*thread)[1].id.value(), reply);
    // An id that matches nothing gives an empty conversation and not an error.
    auto none = list_thread_message_rows(store(), LocalId(999));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // A discarded message disappears from lists, yet it can still be fetched by its id.
    run("UPDATE messages SET discarded=1 WHERE id=?1", {first});
    auto row = get_message_row(store(), LocalId(first));
    ASSERT_TRUE(row) << to_string(row.error());
    EXPECT_EQ(row->received_at.unix_seconds(), 10);
    // A removal under way goes further: the single row is gone too, as if it did not exist, and
    // the list is empty.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'1')", {account_});
    auto removed = get_message_row(store(), LocalId(first));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), StoreErrorKind::NotFound);
    EXPECT_TRUE(ids(query()).empty());
}

}  // namespace message_pages_test
}  // namespace quillpost::store::testing

namespace quillpost::store::testing {
namespace message_pages_test {

// Counts are read by other means than rows (from indexes, with the look-ups as sets), and the ids Ctrl+A chooses by a
// statement of their own, so every view's total must still be the number of rows it lists, and its ids those rows,
// over a store holding each kind of message a view leaves out or takes in.
TEST_F(MessagePagesTest, EveryTotalIsTheNumberOfRowsListed) {
    const auto trash = add_folder(account_, "trash");
    const auto drafts = add_folder(account_, "drafts");
    const auto outbox = add_folder(account_, "outbox", true);
    const auto archive = add_folder(account_, "archive");
    insert(TestMessage{.subject = "plain words", .flagged = true});
    insert(TestMessage{.subject = "seen words", .seen = true, .has_attachments = true});
    // In the drafts folder but queued, so the counts below have it under everything, the search
    // and the outbox, and not under drafts.
    const auto queued = insert(TestMessage{.subject = "queued words"}, drafts);
    run("INSERT INTO message_folders VALUES(?1,?2)", {queued, outbox});
    insert(TestMessage{.subject = "draft words"}, drafts);
    const auto labelled = insert(TestMessage{.subject = "labelled words"}, archive);
    run("INSERT INTO message_folders VALUES(?1,?2)", {labelled, inbox_});
    // The only listed subject without \"words\", so searches come out lower than the plain views.
    const auto both = insert(TestMessage{.subject = "member of its own folder"});
    run("INSERT INTO message_folders VALUES(?1,?2)", {both, inbox_});
    const auto discarded = insert(TestMessage{.subject = "discarded words"});
    run("UPDATE messages SET discarded=1 WHERE id=?1", {discarded});
    const auto purged = insert(TestMessage{.subject = "purged words"});
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"Purge\"','{}','done',0)",
        {account_});
    run("UPDATE messages SET pending_purge=?2 WHERE id=?1", {purged, last_id()});
    const auto moving = insert(TestMessage{.subject = "moving words"});
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2)", {moving, trash});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id=?1", {moving});
    insert(TestMessage{.subject = "trashed words"}, trash);
    const auto removed = add_account();
    const auto removed_inbox = add_folder(removed, "inbox");
    insert(TestMessage{.subject = "removed words"}, removed_inbox, removed);
    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')", {"internal.account_removal." + std::to_string(removed)});
    const auto other = add_account();
    const auto other_inbox = add_folder(other, "inbox");
    insert(TestMessage{.subject = "other words"}, other_inbox, other);
    // A label of another account's folder does not count for this one.
    run("INSERT INTO message_folders VALUES(?1,?2)", {labelled, other_inbox});

    struct View {
        std::string_view name;
        std::optional<std::int64_t> folder;
        std::optional<std::string> virtual_view;
        std::optional<std::string> search;
        std::optional<bool> unread;
        std::size_t expected;
    };
    // Everything is 8 of the 12 messages: the discarded, purged, moving and removed ones are
    // missing. The inbox has 4: plain, seen, the labelled one and the member of its own folder;
    // one is read, so 3 are unread. The unified inbox adds the other account's message. The search
    // drops the one subject without \"words\", which gives 7 of 8 overall and 3 of 4 in the inbox.
    const std::vector<View> views{
        {"everything", {}, {}, {}, {}, 8},
        {"inbox", inbox_, {}, {}, {}, 4},
        {"unread inbox", inbox_, {}, {}, true, 3},
        {"drafts", drafts, {}, {}, {}, 1},
        {"outbox", outbox, {}, {}, {}, 1},
        {"unified inbox", {}, "unified_inbox", {}, {}, 5},
        {"unified drafts", {}, "unified_drafts", {}, {}, 1},
        {"unified trash", {}, "unified_trash", {}, {}, 1},
        {"flagged", {}, "flagged", {}, {}, 1},
        {"search", {}, {}, "words", {}, 7},
        {"search in the inbox", inbox_, {}, "words", {}, 3},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        auto q = query(500);
        if (view.folder) q.folder_id = LocalId(*view.folder);
        q.virtual_view = view.virtual_view;
        q.search = view.search;
        q.unread = view.unread;
        auto page = page_messages(store(), q, true, true, std::nullopt);
        ASSERT_TRUE(page) << to_string(page.error());
        EXPECT_EQ(page->rows.size(), view.expected);
        EXPECT_EQ(page->total, page->rows.size());
        // The ids alone, as Ctrl+A reads them, are the rows the pages list in their order, in two orders, from the
        // start and from an offset.
        for (const char* sort : {"received_desc", "subject_asc"}) {
            SCOPED_TRACE(sort);
            q.sort = sort;
            q.offset = 0;
            auto rows = page_messages(store(), q, true, true, std::nullopt);
            ASSERT_TRUE(rows) << to_string(rows.error());
            std::vector<LocalId> listed;
            for (const auto& row : rows->rows) listed.push_back(row.id);
            auto ids_query = q;
            // Asking for ids allows a far larger limit than the 500 rows of a page.
            ids_query.limit = kMaxPageIds;
            auto all = page_message_ids(store(), ids_query);
            ASSERT_TRUE(all) << to_string(all.error());
            EXPECT_EQ(*all, listed);
            ids_query.offset = 1;
            ids_query.limit = 2;
            auto part = page_message_ids(store(), ids_query);
            ASSERT_TRUE(part) << to_string(part.error());
            // Clamped so that the range stays valid for short lists. In the inbox, offset 1 and
            // limit 2 give the second and third of 4 ids; the outbox has a single row, so nothing
            // is left to expect.
            const auto from = listed.begin() + std::min<std::ptrdiff_t>(1, std::ssize(listed));
            EXPECT_EQ(*part, std::vector<LocalId>(from, from + std::min<std::ptrdiff_t>(2, listed.end() - from)));
        }
        q.sort.reset();
    }
    // The two nearest values outside the allowed range are refused, as the error text says.
    for (std::uint32_t limit : {0u, kMaxPageIds + 1}) {
        auto q = query(limit);
        q.folder_id = LocalId(inbox_);
        auto refused = page_message_ids(store(), q);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Select between 1 and 100000 messages");
    }

    const auto unread = count_unified_inbox_unread(store(), std::nullopt);
    ASSERT_TRUE(unread) << to_string(unread.error());
    auto q = query(500);
    q.virtual_view = "unified_inbox";
    q.unread = true;
    // The total is not needed, as the rows themselves are counted below.
    auto listed = page_messages(store(), q, true, false, std::nullopt);
    ASSERT_TRUE(listed);
    std::int64_t drafts_or_deleted = 0;
    // The three flags are joined with \"or\", so a row that has several of them is subtracted
    // once.
    for (const auto& row : listed->rows) drafts_or_deleted += row.flags.draft || row.flags.deleted || row.flags.junk;
    EXPECT_EQ(*unread, static_cast<std::int64_t>(listed->rows.size()) - drafts_or_deleted);
    // The fixed number guards against both sides being wrong together: the plain, the labelled,
    // the own-folder and the other account's message are unread.
    EXPECT_EQ(*unread, 4);
}

// The folders' kept totals follow every kind of change of messages, one row or many at a time, and the lists' totals
// read from them stay the number of rows listed.
TEST_F(MessagePagesTest, KeptFolderTotalsFollowEveryKindOfChange) {
    const auto archive = add_folder(account_, "archive");
    const auto other = add_account();
    const auto other_inbox = add_folder(other, "inbox");
    const auto a = insert(TestMessage{.seen = true});
    const auto b = insert(TestMessage{.flagged = true, .has_attachments = true});
    const auto c = insert(TestMessage{}, archive);
    insert(TestMessage{}, other_inbox, other);
    // No single change below names this message, so it survives the deletions and can serve as the
    // source of the copied row near the end.
    const auto kept = insert(TestMessage{});
    // Compares the kept totals with the messages first, then the totals of six views with their
    // rows: no folder, inbox and archive, with and without the unread filter.
    const auto check = [&](const std::string& after) {
        expect_totals_match_messages(db(), after);
        for (const auto folder : {std::optional<std::int64_t>{}, std::optional{inbox_}, std::optional{archive}}) {
            for (const auto unread : {std::optional<bool>{}, std::optional{true}}) {
                auto q = query(500);
                if (folder) q.folder_id = LocalId(*folder);
                q.unread = unread;
                auto page = page_messages(store(), q, true, true, std::nullopt);
                ASSERT_TRUE(page) << to_string(page.error());
                EXPECT_EQ(page->total, page->rows.size()) << after << " in " << folder.value_or(0);
                // Coverage counts a folder's messages whether read or not, so it can be compared
                // only with a folder's unfiltered page.
                if (!folder || unread) continue;
                // A search's coverage of the folder, from the same totals, counts the rows listed and their bodies.
                const std::vector<LocalId> scope{LocalId(*folder)};
                auto coverage = measure_search_body_coverage(store(), LocalId(account_), scope, 0, 0);
                ASSERT_TRUE(coverage) << to_string(coverage.error());
                // The expected number of stored bodies comes from the listed rows, independently
                // of the kept totals.
                const auto cached = std::count_if(page->rows.begin(), page->rows.end(),
                                                  [](const contracts::MessageRow& row) { return row.body_cached; });
                EXPECT_EQ(coverage->total, static_cast<std::int64_t>(page->rows.size())) << after << " in " << *folder;
                EXPECT_EQ(coverage->cached, cached) << after << " in " << *folder;
            }
        }
    };
    check("insertions");

    // The steps build on one another: the discard is undone before the next change, and operation
    // 70, stored by the purge step, is used again when the message is deleted while waiting.
    // Statements over the whole table stand next to those for one row, because the totals must
    // follow both.
    const std::vector<std::pair<std::string, std::string>> changes{
        {"read", "UPDATE messages SET seen=1 WHERE id=" + std::to_string(b)},
        {"flagged", "UPDATE messages SET flagged=1 WHERE id=" + std::to_string(a)},
        {"attachments found", "UPDATE messages SET has_attachments=1 WHERE id=" + std::to_string(c)},
        {"moved", "UPDATE messages SET folder_id=" + std::to_string(archive) + " WHERE id=" + std::to_string(a)},
        {"all read at once", "UPDATE messages SET seen=1"},
        {"all unread at once", "UPDATE messages SET seen=0"},
        {"bodies evicted", "UPDATE messages SET body_cached=0 WHERE id IN (" + std::to_string(b) + "," +
                               std::to_string(c) + ")"},
        {"body downloaded", "UPDATE messages SET body_cached=1 WHERE id=" + std::to_string(b)},
        {"all evicted at once", "UPDATE messages SET body_cached=0"},
        {"all downloaded at once", "UPDATE messages SET body_cached=1"},
        {"evicted and moved", "UPDATE messages SET body_cached=0,folder_id=" + std::to_string(inbox_) +
                                  " WHERE id=" + std::to_string(c)},
        {"discarded", "UPDATE messages SET discarded=1 WHERE id=" + std::to_string(b)},
        {"discard undone", "UPDATE messages SET discarded=0 WHERE id=" + std::to_string(b)},
        {"other sidecar change",
         "UPDATE messages SET sidecar_json=json_set(coalesce(sidecar_json,'{}'),'$.x',1) WHERE id=" +
             std::to_string(c)},
        {"waiting for purge",
         "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) VALUES(70," +
             std::to_string(account_) +
             ",'\"Purge\"','{}','done',0); UPDATE messages SET pending_purge=70 WHERE id=" + std::to_string(c)},
        {"purge given up", "UPDATE messages SET pending_purge=NULL WHERE id=" + std::to_string(c)},
        {"deleted while waiting for purge", "UPDATE messages SET pending_purge=70 WHERE id=" + std::to_string(c) +
                                                "; DELETE FROM messages WHERE id=" + std::to_string(c)},
        {"given to another account", "UPDATE messages SET account_id=" + std::to_string(other) + ",folder_id=" +
                                         std::to_string(other_inbox) + " WHERE id=" + std::to_string(b)},
        {"marked deleted", "UPDATE messages SET deleted=1 WHERE id=" + std::to_string(a)},
        {"marked junk and a draft", "UPDATE messages SET junk=1,draft=1,deleted=0 WHERE id=" + std::to_string(a)},
        {"deleted", "DELETE FROM messages WHERE id=" + std::to_string(a)},
    };
    for (const auto& [name, sql] : changes) {
        // Some entries hold two statements joined by a semicolon; the check runs after both.
        exec(db(), sql);
        check(name);
    }

    // A row stored by a statement of its own and counted as the sync's writer counts it.
    run("INSERT INTO messages(account_id,folder_id,remote_id,received_at,from_json,to_json,cc_json,bcc_json,"
        "reply_to_json,subject,snippet,size,attachments_json,sidecar_json,seen,flagged) SELECT account_id,folder_id,"
        "'r1',received_at,from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,size,attachments_json,"
        "sidecar_json,0,1 FROM messages WHERE id=?1",
        {kept});
    // The copied row is counted by this call, which must come before the check. last_id() still
    // names the row, since nothing was inserted in between.
    ASSERT_TRUE(count_stored_message(db(), LocalId(last_id())));
    check("a row stored and counted by its writer");

    // The archive is empty by now: a was deleted there and c had moved to the inbox before it was
    // deleted. check() goes on asking for this folder, which has to give an empty page and not an
    // error.
    run("DELETE FROM folders WHERE id=?1", {archive});
    check("a folder removed");
    EXPECT_EQ(value("SELECT count(*) FROM folder_message_totals WHERE folder_id=" + std::to_string(archive)), 0);
    // b was given to this account earlier, so the removal takes messages with it as well as the
    // folder and its totals.
    run("DELETE FROM accounts WHERE id=?1", {other});
    check("an account removed");
    EXPECT_EQ(value("SELECT count(*) FROM folder_message_totals WHERE account_id=" + std::to_string(other)), 0);
}

// A page deep in a long list, read from the list's end where that is nearer, holds the rows that paging through the
// list from its start finds there: in every view and order, near and past its end, with and without the total, and
// with messages that the kept totals count but the views leave out.
TEST_F(MessagePagesTest, DeepPagesReadFromTheEndAreThePagesFromTheStart) {
    const auto archive = add_folder(account_, "archive");
    const auto outbox = add_folder(account_, "outbox", true);
    const auto trash = add_folder(account_, "trash");
    std::vector<std::int64_t> stored;
    // The 1300 inserts share one transaction instead of committing one by one.
    ASSERT_TRUE(
        write_transaction(store(), [&](sqlite3& tx, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            for (int i = 0; i < 1300; ++i) {
                // One in five goes to the archive, so the inbox gets 1040. Three messages share
                // each receive time and about 35 each subject, so page boundaries fall among ties.
                auto id = insert_test_message(tx, account_, i % 5 == 0 ? archive : inbox_,
                                              TestMessage{.subject = "s" + std::to_string(i % 37),
                                                          .received = 1000 + i / 3,
                                                          .seen = i % 4 == 0,
                                                          .flagged = i % 7 == 0});
                // The error is handed back as the transaction's result, which the ASSERT around
                // the call then reports.
                if (!id) return std::unexpected(id.error());
                stored.push_back(id->value());
            }
            return {};
        }));
    // Multiples of 50 are multiples of 5, so these 26 messages live in the archive and add to the
    // inbox by label.
    for (std::size_t i = 0; i < stored.size(); i += 50)
        run("INSERT INTO message_folders VALUES(?1,?2)", {stored[i], inbox_});
    // Messages 3 and 8 both live in the inbox. One is queued and the other moving, so the inbox
    // lists 1040 + 26 - 2 = 1064 rows.
    run("INSERT INTO message_folders VALUES(?1,?2)", {stored[3], outbox});
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2)", {stored[8], trash});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id=?1", {stored[8]});

    struct View {
        std::string_view name;
        std::optional<std::int64_t> folder;
        std::optional<std::string> virtual_view;
        std::optional<std::string> sort;
        std::optional<bool> unread;
    };
    const std::vector<View> views{
        {"everything", {}, {}, {}, {}},         {"everything, oldest first", {}, {}, "received_asc", {}},
        {"inbox", inbox_, {}, {}, {}},          {"inbox by subject", inbox_, {}, "subject_asc", {}},
        {"unread inbox", inbox_, {}, {}, true}, {"unified inbox", {}, "unified_inbox", {}, {}},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        auto q = query(100);
        q.folder_id = view.folder ? std::optional(LocalId(*view.folder)) : std::nullopt;
        q.virtual_view = view.virtual_view;
        q.sort = view.sort;
        q.unread = view.unread;
        // The reference list is read by cursor, page after page from the start, so it does not
        // depend on how an offset is served.
        const auto all = ids_by_cursor(q);
        // Keeps the offsets below meaningful: 700 has to lie inside the list with at least half a
        // page after it. The shortest view, the unread inbox, has 792 rows.
        ASSERT_GT(all.size(), 750u);
        // The offsets cover the middle, the last full page at size - 100, a short page of 60, the
        // last row alone, the exact end and 40 past it.
        for (const std::uint32_t offset :
             {500u, 700u, static_cast<std::uint32_t>(all.size()) - 150, static_cast<std::uint32_t>(all.size()) - 100,
              static_cast<std::uint32_t>(all.size()) - 60, static_cast<std::uint32_t>(all.size()) - 1,
              static_cast<std::uint32_t>(all.size()), static_cast<std::uint32_t>(all.size()) + 40}) {
            // The same page is asked for with and without its total, and has to hold the same rows
            // both times.
            for (const bool with_total : {true, false}) {
                SCOPED_TRACE(std::to_string(offset) + (with_total ? " with total" : " rows only"));
                q.offset = offset;
                auto page = page_messages(store(), q, true, with_total, std::nullopt);
                ASSERT_TRUE(page) << to_string(page.error());
                // Past the end this becomes the list's size, so the expected page is empty and no
                // iterator leaves the list. For 1064 rows, offset 1004 expects rows 1004 to 1063.
                const std::size_t from = std::min<std::size_t>(offset, all.size());
                const std::vector<std::int64_t> expected(
                    all.begin() + static_cast<std::ptrdiff_t>(from),
                    all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(from + 100, all.size())));
                std::vector<std::int64_t> got;
                for (const auto& row : page->rows) got.push_back(row.id.value());
                EXPECT_EQ(got, expected);
                // A page whose total was not asked for reports 0, not the length of the list.
                EXPECT_EQ(page->total, with_total ? all.size() : 0u);
                // Rows alone carry a cursor exactly when more rows follow the page.
                EXPECT_EQ(page->next_cursor.has_value(), !with_total && from + 100 < all.size());
            }
        }
        q.offset = 0;
    }
}

}  // namespace message_pages_test
}  // namespace quillpost::store::testing
