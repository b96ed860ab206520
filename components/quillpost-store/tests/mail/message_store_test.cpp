/*
 * Tests what storing a message leaves behind: its thread, its search entry, its sidecar and the
 * counts of the folders that show it, plus the check of remote references. The fixture prepares
 * one account with an inbox, insert() stores messages there by default, and matches() asks the
 * search index which messages hold given words. Tests then change rows with SQL to reach states
 * such as a running move or a pending purge. Folder counts are read after an explicit recount,
 * since they are stored in the folders table.
 */
#include "quillpost/store/mail/message_store.hpp"

#include "mail/message_rows.hpp"
#include "message_builders.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "quillpost/store/texts.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store::testing {

using records::SearchDocument;
namespace message_store_test {

using contracts::LocalId;

// The defaulted comparison lets one assertion check both numbers.
struct Counts {
    std::int64_t total = 0;
    std::int64_t unread = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

class MessageStoreTest : public StoreFixture {
  protected:
    void SetUp() override {
        StoreFixture::SetUp();
        account_ = add_account();
        folder_ = add_folder(account_, "inbox");
    }
    // A folder of 0 stands for the inbox. A failed insert marks the test as failed and returns a
    // default id, so the test goes on to its later checks.
    LocalId insert(const TestMessage& m, std::int64_t folder = 0) {
        auto id = insert_test_message(db(), account_, folder ? folder : folder_, m);
        EXPECT_TRUE(id) << to_string(id.error());
        return id.value_or(LocalId());
    }
    // Runs the words through build_fts_match_query, then translates index rowids to message ids
    // through messages_fts_map. Words that give no query match nothing, without touching the
    // database. The ids come back sorted, so tests can compare whole lists.
    std::vector<std::int64_t> matches(std::string_view words) {
        auto query = build_fts_match_query(words);
        if (!query) return {};
        auto ids = query_rows(db(),
                              "SELECT m.message_id FROM messages_fts_map m JOIN messages_fts f ON f.rowid=m.fts_rowid "
                              "WHERE messages_fts MATCH ?1 ORDER BY 1",
                              {*query}, [](const Row& row) { return row.get<std::int64_t>(0); });
        EXPECT_TRUE(ids);
        return ids.value_or(std::vector<std::int64_t>{});
    }
    std::int64_t account_ = 0;
    std::int64_t folder_ = 0;
};

TEST_F(MessageStoreTest, EveryMessageGetsANewThreadWithTheLowerCasedSubject) {
    // The same message is stored twice on purpose: equal subjects must not put both in one thread.
    // The subject has letters outside ASCII, so an ASCII-only lower-casing would leave É and T
    // mixed. The ß and the reply prefix stay as they are.
    TestMessage m{.subject = "Re: ÉTÉ Straße", .received = 1'700'000'123, .nanos = 750'000'000};
    const auto a = insert(m);
    const auto b = insert(m);
    auto threads = query_rows(
        db(),
        "SELECT t.id, t.subject_norm, t.newest_at FROM messages m JOIN threads t ON "
        "t.id=m.thread_id ORDER BY m.id",
        {}, [](const Row& row) -> std::expected<std::tuple<std::int64_t, std::string, std::int64_t>, SqlError> {
            return std::tuple(*row.get<std::int64_t>(0), *row.get<std::string>(1), *row.get<std::int64_t>(2));
        });
    ASSERT_TRUE(threads);
    ASSERT_EQ(threads->size(), 2u);
    EXPECT_NE(std::get<0>((*threads)[0]), std::get<0>((*threads)[1]));
    EXPECT_EQ(std::get<1>((*threads)[0]), "re: été straße");
    // The thread keeps whole seconds; the 750 milliseconds of the message do not appear here.
    EXPECT_EQ(std::get<2>((*threads)[0]), 1'700'000'123);
    EXPECT_NE(a, b);
}

TEST_F(MessageStoreTest, LocalMessageNamesItselfAndKeepsItsIndexTermsSoItCanBeRemoved) {
    TestMessage local{.subject = "quarterly report", .body = "numbers inside"};
    const auto id = insert(local);
    // With no remote id given, the message's own id is stored as one.
    EXPECT_EQ(text(db(), "SELECT remote_id FROM messages"), id.to_string());
    auto sidecar = read_message_sidecar(db(), id);
    ASSERT_TRUE(sidecar) << to_string(sidecar.error());
    // The sidecar holds the document exactly as it was indexed, and that copy is what the removal
    // below is given. If it differed from the indexed text, the terms to take out would not be the
    // ones put in.
    ASSERT_TRUE(sidecar->index.has_value());
    EXPECT_EQ(*sidecar->index, search_document_of(local));

    EXPECT_EQ(matches("quarterly"), std::vector<std::int64_t>{id.value()});
    ASSERT_TRUE(remove_search_document(db(), id, *sidecar->index));
    EXPECT_TRUE(matches("quarterly").empty());
    EXPECT_TRUE(matches("numbers").empty());
    // The map row has to go along with the terms, or the message would still look indexed.
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
}

TEST_F(MessageStoreTest, ExplicitIdAndRemoteIdAreKept) {
    TestMessage m{.remote_id = "UID-7", .explicit_id = LocalId(4242)};
    EXPECT_EQ(insert(m), LocalId(4242));
    EXPECT_EQ(text(db(), "SELECT remote_id FROM messages WHERE id=4242"), "UID-7");
    // Storing the same message again, with the same id and remote id, is an error and not a silent
    // replacement.
    auto duplicate = insert_test_message(db(), account_, folder_, m);
    EXPECT_FALSE(duplicate);
}

TEST_F(MessageStoreTest, IndexingTwiceFailsAndSearchFindsEveryField) {
    const auto id = insert(TestMessage{.subject = "Invoice", .from_name = "Zoë", .body = "payment overdue"});
    // A message has one search entry; a second is refused even though its text differs.
    EXPECT_FALSE(insert_search_document(db(), id, SearchDocument{"x", "", "", "", ""}));
    // The words cover case, an accent left out (zoe finds Zoë), two terms found in different
    // fields, and an address with punctuation.
    for (auto words : {"invoice", "zoe", "OVERDUE", "payment invoice", "sender@example.org"}) {
        EXPECT_EQ(matches(words), std::vector<std::int64_t>{id.value()}) << words;
    }
    // Terms are joined with AND, so one absent word is enough for no match.
    EXPECT_TRUE(matches("invoice missing").empty());
}

TEST_F(MessageStoreTest, RecordKeepsTheSubSecondReceivedTime) {
    const auto id = insert(TestMessage{.received = 1'700'000'000, .nanos = 750'000'000});
    // The column has whole seconds, so the fraction checked below must come from elsewhere in the
    // record.
    EXPECT_EQ(value("SELECT received_at FROM messages"), 1'700'000'000);
    run("UPDATE messages SET importance=5");
    auto record = query_first_row(db(), "SELECT * FROM messages WHERE id=?1", {id}, map_message_record_row);
    ASSERT_TRUE(record) << to_string(record.error());
    EXPECT_EQ(record->received_at, contracts::DateTime::from_unix(1'700'000'000, 750'000'000));
    EXPECT_EQ(record->importance, contracts::Importance::Normal);
    // The builder's default content is the text "raw", and its fingerprint serves as both the blob
    // reference and the message fingerprint.
    EXPECT_EQ(record->blob_ref, contracts::Fingerprint::of(std::string_view("raw")));
    EXPECT_EQ(record->fingerprint, record->blob_ref);
    EXPECT_TRUE(record->body_cached);
    EXPECT_EQ(record->from.at(0).email, "sender@example.org");
}

TEST_F(MessageStoreTest, RecountCountsWhatEachFolderShows) {
    const auto drafts = add_folder(account_, "drafts");
    const auto outbox = add_folder(account_, "outbox", true);
    const auto label = add_folder(account_);
    const auto empty = add_folder(account_);
    // Wrong starting counts show that the recount overwrites them, also for a folder that ends up
    // with no messages.
    run("UPDATE folders SET total_count=9, unread_count=9");
    insert(TestMessage{.seen = true});
    const auto labelled = insert(TestMessage{});
    // The message lives in the inbox and is also listed there as a member, yet the inbox must
    // count it once.
    run("INSERT INTO message_folders VALUES(?1,?2),(?1,?3)", {labelled, label, folder_});
    const auto queued = insert(TestMessage{}, drafts);
    // Stored in drafts but a member of the outbox, this message counts in the outbox and not in
    // drafts.
    run("INSERT INTO message_folders VALUES(?1,?2)", {queued, outbox});
    const auto purging = insert(TestMessage{});
    run("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"Delete\"','{}',0)", {account_});
    // last_insert_rowid() refers to the operation inserted just above, so no other insert may come
    // between the two statements.
    run("UPDATE messages SET pending_purge=last_insert_rowid() WHERE id=?1", {purging});
    const auto discarded = insert(TestMessage{}, drafts);
    run("UPDATE messages SET discarded=1 WHERE id=?1", {discarded});
    ASSERT_TRUE(recount_folder_counts(db(), LocalId(account_)));
    auto counts = [&](std::int64_t folder) {
        return Counts{value("SELECT total_count FROM folders WHERE id=" + std::to_string(folder)),
                      value("SELECT unread_count FROM folders WHERE id=" + std::to_string(folder))};
    };
    // The inbox shows the read message and the labelled one, of which one is unread. The message
    // waiting for its purge is left out.
    EXPECT_EQ(counts(folder_), (Counts{2, 1}));
    EXPECT_EQ(counts(label), (Counts{1, 1}));
    EXPECT_EQ(counts(drafts), (Counts{0, 0}));
    EXPECT_EQ(counts(outbox), (Counts{1, 1}));
    EXPECT_EQ(counts(empty), (Counts{0, 0}));
}

TEST_F(MessageStoreTest, RecountLeavesOutWhatAMoveIsTakingElsewhere) {
    const auto trash = add_folder(account_, "trash");
    const auto archive = add_folder(account_, "archive");
    insert(TestMessage{});
    const auto leaving = insert(TestMessage{});
    const auto filing = insert(TestMessage{});
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(9,'\"MoveMessages\"','{}','{}','running',0,0)");
    // Two of the three inbox messages are on their way out, one to trash and one to archive, which
    // leaves a total of 1.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(9,1,'x',?1,?2),(9,2,'x',?3,?4)",
        {leaving, trash, filing, archive});
    run("UPDATE messages SET in_flight_job_id=9 WHERE id IN (?1,?2)", {leaving, filing});
    // Recounts before reading, as a changed job alone does not show in the stored total.
    auto total = [&] {
        EXPECT_TRUE(recount_folder_counts(db(), LocalId(account_)));
        return value("SELECT total_count FROM folders WHERE id=" + std::to_string(folder_));
    };
    EXPECT_EQ(total(), 1);
    // The changes build on each other. A failed or done item gives its message back to the inbox
    // count, taking it from 1 to 2 and then 3. With the items pending again, a queued job still
    // holds them back even with an error text, while a paused job with an error, a done job and a
    // copy job do not.
    const std::vector<std::pair<std::string_view, std::int64_t>> steps{
        {"UPDATE job_items SET state='failed' WHERE seq=1", 2},
        {"UPDATE job_items SET state='done' WHERE seq=2", 3},
        {"UPDATE job_items SET state='pending'", 1},
        {"UPDATE jobs SET state='queued',error='waiting for the server'", 1},
        {"UPDATE jobs SET state='paused',error='stopped'", 3},
        {"UPDATE jobs SET error=NULL,state='done'", 3},
        {"UPDATE jobs SET kind='\"CopyMessages\"',state='running'", 3},
    };
    for (const auto& [change, expected] : steps) {
        run(change);
        EXPECT_EQ(total(), expected) << change;
    }
}

TEST_F(MessageStoreTest, RemoteReferencesAreCheckedAtTheBoundary) {
    const LocalId account(account_);
    const std::string longest(4096, 'a');
    struct Case {
        contracts::RemoteRef ref;
        bool accepted;
    };
    // The limit is inclusive: 4096 characters pass and 4097 fail. Spaces and letters such as ü are
    // allowed; tab, DEL, the control character U+0085 and invalid UTF-8 are not. A valid id still
    // fails when it belongs to another account.
    const std::vector<Case> cases{
        {{account, longest, {}}, true},
        {{account, "INBOX/42 ü", {}}, true},
        {{account, "", {}}, false},
        {{account, longest + "a", {}}, false},
        {{account, "a\tb", {}}, false},
        {{account, "a\xc2\x85z", {}}, false},
        {{account, "a\x7f", {}}, false},
        {{account, "bad \xff", {}}, false},
        {{LocalId(account_ + 1), "fine", {}}, false},
    };
    for (const auto& c : cases) {
        auto checked = check_remote_ref(c.ref, account);
        EXPECT_EQ(checked.has_value(), c.accepted) << c.ref.remote_id.substr(0, 12);
        if (!checked) {
            // Whatever the reason for the refusal, the caller sees the same text.
            EXPECT_EQ(checked.error().text(), texts::kRemoteRefInvalid);
        }
    }
}

}  // namespace message_store_test
}  // namespace quillpost::store::testing
