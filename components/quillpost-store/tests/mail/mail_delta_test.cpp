#include "quillpost/store/mail/mail_delta.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "message_builders.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/store/content_cache/device_mail_cache.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "records/account_records.hpp"
#include "startup_repairs.hpp"
#include "totals_check.hpp"
#include "write_counter.hpp"
#include "writer_tickets.hpp"

namespace quillpost::store::testing {
namespace mail_delta_test {

using contracts::LocalId;
using contracts::MailDelta;
using contracts::MessageSummary;
using contracts::RemoteRef;

constexpr std::int64_t kNow = 1'800'000'000;
// New, staged, changed, moved, removed, UID validity change, token conflict.
constexpr std::size_t kRepeatedDeltaCases = 7;

class MailDeltaTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        account_ = server_account("imap", contracts::AccountKind::Imap);
        inbox_ = LocalId(add_folder(account_.value(), "inbox", false, "INBOX"));
        archive_ = LocalId(add_folder(account_.value(), "archive", false, "Archive"));
    }

    LocalId server_account(std::string_view kind, contracts::AccountKind settings_kind) {
        const LocalId id(add_account(kind));
        run("UPDATE accounts SET settings_json=?1 WHERE id=?2",
            {records::serialize_account_settings(settings("a@example.org", settings_kind)), id});
        return id;
    }

    MessageSummary summary(std::string remote_id, std::string_view folder = "INBOX", std::int64_t received = kNow) {
        MessageSummary s;
        s.remote = RemoteRef{account_, std::move(remote_id), std::nullopt};
        s.folder = RemoteRef{account_, std::string(folder), std::nullopt};
        s.subject = "Hello " + s.remote.remote_id;
        s.from = {contracts::Address{"Ann", "ann@example.org"}};
        s.to = {contracts::Address{std::nullopt, "me@example.org"}};
        s.received_at = contracts::DateTime::from_unix(received, 0);
        s.size = 1234;
        return s;
    }
    static contracts::MessageChange change(const MessageSummary& s, contracts::Flags flags,
                                           std::vector<std::string> keywords = {}) {
        return contracts::MessageChange{s.remote, flags, std::move(keywords)};
    }
    FolderSyncItem item(LocalId folder, MailDelta delta, std::optional<std::string> expected = std::nullopt) {
        return FolderSyncItem{std::move(delta), folder, std::move(expected)};
    }

    std::expected<void, StoreError> apply(std::vector<FolderSyncItem> items, MailDeltaMode mode = MailDeltaMode::Commit) {
        return apply_remote_mail_delta(store(), clock_, account_, items, mode);
    }
    // Applies and expects success.
    void applied(std::vector<FolderSyncItem> items, MailDeltaMode mode = MailDeltaMode::Commit) {
        auto done = apply(std::move(items), mode);
        ASSERT_TRUE(done) << to_string(done.error());
    }
    std::int64_t id_of(std::string_view remote_id) {
        return value("SELECT coalesce((SELECT id FROM messages WHERE remote_id='" + std::string(remote_id) + "'),0)");
    }
    std::string token_of(LocalId folder) {
        return text(db(), "SELECT coalesce(sync_token,'-') FROM folders WHERE id=" + std::to_string(folder.value()));
    }
    // A message stored with a body (and so a blob reference), as a download or an earlier round left it.
    std::int64_t stored_with_body(std::string remote_id, LocalId folder, std::string raw) {
        TestMessage m;
        m.remote_id = std::move(remote_id);
        m.raw = std::move(raw);
        auto id = insert_test_message(db(), account_.value(), folder.value(), m);
        EXPECT_TRUE(id);
        return id ? id->value() : 0;
    }

    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    LocalId account_;
    LocalId inbox_;
    LocalId archive_;
};

// Each case arranges the store, then applies its items twice: the first call does the work, the second (the step
// repeated after a crash) must write and announce nothing.
class RepeatedDeltaTest : public MailDeltaTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RepeatedDeltaTest, WritesNothingTheSecondTime) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<std::vector<FolderSyncItem>()> items;
        MailDeltaMode mode;
        std::function<void()> check;
        bool refused = false;  // both calls are refused alike
    };
    const std::vector<Case> cases{
        {"new messages",
         [] {},
         [&] {
             // A new message is stored with the server's flags, keywords and revision as they came.
             auto flagged = summary("2");
             flagged.flags = {.seen = true, .flagged = true, .deleted = true};
             flagged.keywords = {"$label1", "work"};
             flagged.remote.remote_rev = "r7";
             return std::vector{item(inbox_, MailDelta{{summary("1"), flagged}, {}, {}, "t1"})};
         },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(value("SELECT count(*) FROM messages"), 2);
             EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 2);
             EXPECT_EQ(token_of(inbox_), "t1");
             EXPECT_EQ(value("SELECT total_count FROM folders WHERE remote_id='INBOX'"), 2);
             EXPECT_EQ(value("SELECT unread_count FROM folders WHERE remote_id='INBOX'"), 1);
             EXPECT_EQ(text(db(),
                            "SELECT group_concat(v,';') FROM (SELECT seen||flagged||answered||forwarded||draft||deleted||"
                            "junk||coalesce(remote_rev,'-')||keywords_json||body_cached AS v FROM messages ORDER BY "
                            "remote_id)"),
                       "0000000-[]0;1100010r7[\"$label1\",\"work\"]0");
         }},
        {"new messages staged",
         [] {},
         [&] { return std::vector{item(inbox_, MailDelta{{summary("1")}, {}, {}, "t1"})}; },
         MailDeltaMode::Staging,
         [&] {
             EXPECT_EQ(value("SELECT count(*) FROM messages"), 1);
             EXPECT_EQ(token_of(inbox_), "-");
             EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key LIKE 'internal.sync_staging.%'"), 1);
         }},
        {"changed flags and keywords",
         [&] { applied({item(inbox_, MailDelta{{summary("1")}, {}, {}, "t1"})}); },
         [&] {
             auto revised = summary("1");
             revised.remote.remote_rev = "r2";
             return std::vector{item(inbox_, MailDelta{{}, {change(revised, {.seen = true}, {"$label1"})}, {}, "t1"}, "t1")};
         },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(text(db(), "SELECT seen||remote_rev||keywords_json FROM messages"), "1r2[\"$label1\"]");
             EXPECT_EQ(value("SELECT unread_count FROM folders WHERE remote_id='INBOX'"), 0);
         }},
        {"moved between labels",
         [&] { applied({item(inbox_, MailDelta{{summary("1")}, {}, {}, "t1"})}); },
         [&] {
             return std::vector{item(archive_, MailDelta{{summary("1", "Archive")}, {}, {}, "a1"}),
                                item(inbox_, MailDelta{{}, {}, {"1"}, "t2"}, "t1")};
         },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(value("SELECT folder_id FROM messages"), archive_.value());
             EXPECT_EQ(value("SELECT count(*) FROM message_folders"), 0);
             EXPECT_EQ(text(db(), "SELECT subject FROM messages"), "Hello 1");  // headers kept
         }},
        {"removed, with a body",
         [&] { stored_with_body("1", inbox_, "body one"); },
         [&] { return std::vector{item(inbox_, MailDelta{{}, {}, {"1", "never-stored"}, "t1"})}; },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
             EXPECT_EQ(value("SELECT count(*) FROM threads"), 0);
             EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
             EXPECT_EQ(value("SELECT refcount FROM blobs"), 0);
         }},
        {"UID validity changed",
         [&] {
             stored_with_body("INBOX:1:7", inbox_, "old seven");
             applied({item(inbox_, MailDelta{{summary("INBOX:1:8")}, {}, {}, "v1"})});
         },
         [&] {
             return std::vector{item(inbox_, MailDelta{{summary("INBOX:2:1"), summary("INBOX:2:2")}, {},
                                                       {"INBOX:1:7", "INBOX:1:8"}, "v2"},
                                     "v1")};
         },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(text(db(), "SELECT group_concat(remote_id) FROM (SELECT remote_id FROM messages ORDER BY 1)"),
                       "INBOX:2:1,INBOX:2:2");
             EXPECT_EQ(value("SELECT refcount FROM blobs"), 0);
         }},
        {"token conflict",
         [&] { applied({item(inbox_, MailDelta{{}, {}, {}, "t1"})}); },
         [&] { return std::vector{item(inbox_, MailDelta{{summary("1")}, {}, {}, "t2"}, "t0")}; },
         MailDeltaMode::Commit,
         [&] {
             EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
             EXPECT_EQ(token_of(inbox_), "t1");
         },
         true},
    };
    ASSERT_EQ(cases.size(), kRepeatedDeltaCases);
    {
        const Case& c = cases[GetParam()];
        SCOPED_TRACE(c.name);
        c.arrange();
        announced();
        auto first = apply(c.items(), c.mode);
        if (c.refused) {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error().text(), texts::kFolderSyncTokenChanged);
        } else {
            ASSERT_TRUE(first) << to_string(first.error());
            EXPECT_FALSE(announced().empty());
        }
        c.check();
        expect_blob_refs_match_holders(db());
        expect_totals_match_messages(db(), c.name);
        expect_folder_counts_match_recount(db(), account_, c.name);

        // The repeat: a commit comes back with the checkpoint it already wrote.
        auto again_items = c.items();
        if (c.mode == MailDeltaMode::Commit && !c.refused) {
            for (auto& i : again_items) i.expected_token = i.delta.checkpoint;
        }
        const auto before = writer_total_changes(store());
        auto second = apply(std::move(again_items), c.mode);
        EXPECT_EQ(second.has_value(), !c.refused);
        EXPECT_EQ(writer_total_changes(store()), before);
        EXPECT_TRUE(announced().empty());
        c.check();
        expect_blob_refs_match_holders(db());
        expect_totals_match_messages(db(), c.name + std::string(" again"));
        expect_folder_counts_match_recount(db(), account_, c.name + std::string(" again"));
    }
}

INSTANTIATE_TEST_SUITE_P(Deltas, RepeatedDeltaTest, ::testing::Range<std::size_t>(0, kRepeatedDeltaCases));

// The new messages of a delta, in two folders, are each found under their own rows by a word of their subjects,
// also where a folder brings more than one statement's worth of new rows.
TEST_F(MailDeltaTest, EachNewMessageIsFoundUnderItsOwnRow) {
    std::vector<std::string> words{"alpha", "bravo", "charlie", "delta"};
    MailDelta inbox{{summary(words[0]), summary(words[1]), summary(words[2])}, {}, {}, "t1"};
    for (int i = 0; i < 60; ++i) {
        words.push_back("word" + std::to_string(i) + "x");
        inbox.messages.push_back(summary(words.back()));
    }
    applied({item(inbox_, inbox), item(archive_, MailDelta{{summary(words[3], "Archive")}, {}, {}, "a1"})});
    for (const auto& word : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(text(db(),
                       "SELECT group_concat(p.message_id) FROM messages_fts f JOIN messages_fts_map p ON "
                       "p.fts_rowid=f.rowid WHERE messages_fts MATCH '" + word + "'"),
                  std::to_string(id_of(word)));
    }
}

TEST_F(MailDeltaTest, AnnouncesChangedDeletedAndFolders) {
    applied({item(inbox_, MailDelta{{summary("1"), summary("2")}, {}, {}, "t1"})});
    const auto one = id_of("1");
    const auto two = id_of("2");
    auto first = announced();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].kind, ChangeKind::Messages);
    EXPECT_EQ(first[0].ids, (std::vector<LocalId>{LocalId(one), LocalId(two)}));
    EXPECT_EQ(first[1].kind, ChangeKind::Folders);

    // "1" also lives in the archive: removing it from the inbox keeps it; "2" goes.
    applied({item(archive_, MailDelta{{summary("1", "Archive")}, {}, {}, "a1"}),
             item(inbox_, MailDelta{{}, {}, {"2", "1"}, "t2"}, "t1")});
    auto second = announced();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].ids, std::vector<LocalId>{LocalId(one)});
    EXPECT_EQ(second[1].action, ChangeAction::Removed);
    EXPECT_EQ(second[1].ids, std::vector<LocalId>{LocalId(two)});
    EXPECT_EQ(second[2].ids, (std::vector<LocalId>{inbox_, archive_}));
}

// A change the server reports is written only where it differs from the message as stored, in any one of the
// revision, the seven flags and the keywords; one of a message as it stands, or of a message of another folder,
// writes and announces nothing.
TEST_F(MailDeltaTest, AChangeIsWrittenOnlyWhereItDiffersFromTheStoredState) {
    auto stored = summary("1");
    stored.remote.remote_rev = "r1";
    stored.flags = {.seen = true, .forwarded = true};
    stored.keywords = {"work"};
    applied({item(inbox_, MailDelta{{stored}, {}, {}, "t1"}), item(archive_, MailDelta{{summary("2", "Archive")}, {}, {}, "a1"})});
    announced();
    const auto state = [&](std::string_view remote_id) {
        return text(db(), "SELECT seen||flagged||answered||forwarded||draft||deleted||junk||coalesce(remote_rev,'-')||"
                          "keywords_json FROM messages WHERE remote_id='" + std::string(remote_id) + "'");
    };
    const std::string as_stored = "1001000r1[\"work\"]";
    ASSERT_EQ(state("1"), as_stored);
    const std::string other_before = state("2");

    struct Case {
        std::string name;
        std::string remote_id;
        std::optional<std::string> rev;
        contracts::Flags flags;
        std::vector<std::string> keywords;
        std::string expected;  // empty: nothing written
    };
    const contracts::Flags same = stored.flags;
    const auto with = [&](bool contracts::Flags::* flag) {
        contracts::Flags f = same;
        f.*flag = !(f.*flag);
        return f;
    };
    const std::vector<Case> cases{
        {"as stored", "1", "r1", same, {"work"}, ""},
        {"of a message of another folder", "2", "r9", {.seen = true}, {"x"}, ""},
        {"revision", "1", "r2", same, {"work"}, "1001000r2[\"work\"]"},
        {"no revision", "1", std::nullopt, same, {"work"}, "1001000-[\"work\"]"},
        {"seen", "1", "r1", with(&contracts::Flags::seen), {"work"}, "0001000r1[\"work\"]"},
        {"flagged", "1", "r1", with(&contracts::Flags::flagged), {"work"}, "1101000r1[\"work\"]"},
        {"answered", "1", "r1", with(&contracts::Flags::answered), {"work"}, "1011000r1[\"work\"]"},
        {"forwarded", "1", "r1", with(&contracts::Flags::forwarded), {"work"}, "1000000r1[\"work\"]"},
        {"draft", "1", "r1", with(&contracts::Flags::draft), {"work"}, "1001100r1[\"work\"]"},
        {"deleted", "1", "r1", with(&contracts::Flags::deleted), {"work"}, "1001010r1[\"work\"]"},
        {"junk", "1", "r1", with(&contracts::Flags::junk), {"work"}, "1001001r1[\"work\"]"},
        {"keywords dropped", "1", "r1", same, {}, "1001000r1[]"},
        {"keyword added", "1", "r1", same, {"work", "$label1"}, "1001000r1[\"work\",\"$label1\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        contracts::MessageChange reported{RemoteRef{account_, c.remote_id, c.rev}, c.flags, c.keywords};
        const auto before = writer_total_changes(store());
        applied({item(inbox_, MailDelta{{}, {reported}, {}, "t1"}, "t1")});
        if (c.expected.empty()) {
            EXPECT_EQ(writer_total_changes(store()), before);
            EXPECT_TRUE(announced().empty());
            EXPECT_EQ(state("1"), as_stored);
            EXPECT_EQ(state("2"), other_before);
            continue;
        }
        EXPECT_EQ(state("1"), c.expected);
        const auto changes = announced();
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes[0].kind, ChangeKind::Messages);
        EXPECT_EQ(changes[0].ids, std::vector<LocalId>{LocalId(id_of("1"))});
        expect_totals_match_messages(db(), c.name);
        // Back to the stored state for the next case.
        applied({item(inbox_, MailDelta{{}, {change(stored, same, {"work"})}, {}, "t1"}, "t1")});
        ASSERT_EQ(state("1"), as_stored);
        announced();
    }
}

// A delta counts the folders it touched, however it touched them: new messages in their folder, a message filed in
// a second folder, its read flag changed through either folder, a membership dropped and a message removed. After
// each step every folder of the account holds the counts a recount of all of them gives, those the delta left alone
// included.
TEST_F(MailDeltaTest, EveryFoldersCountsStayExactAfterEachDelta) {
    const LocalId other(add_folder(account_.value(), std::nullopt, false, "Other"));
    auto read = summary("read");
    read.flags.seen = true;
    // Flagged: no message before them is counted so.
    auto flagged = summary("5");
    flagged.flags = {.flagged = true};
    auto flagged_too = summary("6");
    flagged_too.flags = {.flagged = true};
    auto filed_read = summary("5", "Archive");
    filed_read.flags = {.seen = true};
    struct Step {
        std::string name;
        std::vector<FolderSyncItem> items;
        std::string counts;  // inbox, archive, other: total/unread
    };
    const std::vector<Step> steps{
        {"new messages in two folders",
         {item(inbox_, MailDelta{{summary("1"), summary("2"), read}, {}, {}, "t1"}),
          item(other, MailDelta{{summary("o1", "Other"), summary("o2", "Other")}, {}, {}, "o1"})},
         "3/2 0/0 2/2"},
        {"new messages in one folder beside the others",
         {item(inbox_, MailDelta{{summary("3")}, {}, {}, "t2"}, "t1")},
         "4/3 0/0 2/2"},
        {"a message filed in a second folder",
         {item(archive_, MailDelta{{summary("1", "Archive")}, {}, {}, "a1"})},
         "4/3 1/1 2/2"},
        {"read through the second folder",
         {item(archive_, MailDelta{{}, {change(summary("1"), {.seen = true})}, {}, "a1"}, "a1")},
         "4/2 1/0 2/2"},
        {"unread again through its own folder",
         {item(inbox_, MailDelta{{}, {change(summary("1"), {})}, {}, "t2"}, "t2")},
         "4/3 1/1 2/2"},
        {"the second folder's membership dropped",
         {item(archive_, MailDelta{{}, {}, {"1"}, "a2"}, "a1")},
         "4/3 0/0 2/2"},
        {"a message removed and another new",
         {item(inbox_, MailDelta{{summary("4")}, {}, {"2"}, "t3"}, "t2")},
         "4/3 0/0 2/2"},
        {"the read message made unread and removed from elsewhere",
         {item(inbox_, MailDelta{{}, {change(read, {})}, {}, "t3"}, "t3"),
          item(other, MailDelta{{}, {}, {"o1"}, "o2"}, "o1")},
         "4/4 0/0 1/1"},
        {"a new message read and filed elsewhere by the delta that brings it",
         {item(inbox_, MailDelta{{flagged, flagged_too}, {}, {}, "t4"}, "t3"),
          item(archive_, MailDelta{{filed_read}, {}, {}, "a3"}, "a2")},
         "6/5 1/0 1/1"},
    };
    const auto counts_of = [&](LocalId folder) {
        return text(db(), "SELECT total_count||'/'||unread_count FROM folders WHERE id=" + std::to_string(folder.value()));
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        applied(step.items);
        EXPECT_EQ(counts_of(inbox_) + " " + counts_of(archive_) + " " + counts_of(other), step.counts);
        expect_folder_counts_match_recount(db(), account_, step.name);
        expect_totals_match_messages(db(), step.name);
    }
}

// The folder count reads each folder's messages through the indexes of visible messages; it gives what counting
// every visible message of the account with its memberships gives, for the whole account and for some folders, over
// messages in each state that decides where a message counts: read or not, filed elsewhere or in its own folder too,
// queued for sending (in the virtual outbox only), waiting for purge, discarded, and leaving for the trash or for
// another folder in a running move.
TEST_F(MailDeltaTest, FolderCountsEqualACountOfEveryVisibleMessage) {
    const LocalId outbox(add_folder(account_.value(), "outbox", true));
    const LocalId trash(add_folder(account_.value(), "trash", false, "Trash"));
    const LocalId other_account = server_account("imap", contracts::AccountKind::Imap);
    const LocalId elsewhere(add_folder(other_account.value(), std::nullopt, false, "INBOX"));
    int serial = 0;
    const auto message = [&](LocalId folder, bool seen, LocalId account) {
        auto id = insert_test_message(db(), account.value(), folder.value(),
                                      TestMessage{.seen = seen, .raw = "m" + std::to_string(++serial)});
        EXPECT_TRUE(id);
        return id ? id->value() : 0;
    };
    const auto add = [&](LocalId folder, bool seen) { return message(folder, seen, account_); };
    add(inbox_, false);
    add(inbox_, true);
    const auto filed = add(inbox_, false);
    run("INSERT INTO message_folders VALUES(?1,?2)", {filed, archive_});
    const auto filed_at_home = add(archive_, false);
    run("INSERT INTO message_folders VALUES(?1,?2)", {filed_at_home, archive_});
    const auto queued = add(archive_, false);
    run("INSERT INTO message_folders VALUES(?1,?2),(?1,?3)", {queued, outbox, archive_});
    run("INSERT INTO local_ops(id,account_id,kind,payload_json,created_at) VALUES(1,?1,'\"Delete\"','{}',0)", {account_});
    run("UPDATE messages SET pending_purge=1 WHERE id=?1", {add(inbox_, false)});
    run("UPDATE messages SET discarded=1 WHERE id=?1", {add(inbox_, false)});
    for (const auto& [job, target] : {std::pair{1, trash}, std::pair{2, archive_}}) {
        const auto moving = add(inbox_, false);
        run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
            "VALUES(?1,'\"MoveMessages\"','{}','{}','running',0,0)",
            {job});
        run("INSERT INTO job_items(job_id,seq,kind,local_id,target_folder_id) VALUES(?1,1,'message',?2,?3)",
            {job, moving, target});
        run("UPDATE messages SET in_flight_job_id=?1 WHERE id=?2", {job, moving});
    }
    message(elsewhere, false, other_account);

    // The count as every visible message of the account, with its memberships, gives it.
    const std::string counted =
        "WITH visible AS MATERIALIZED (SELECT id,folder_id,seen," + std::string(kNotQueuedInOutboxCondition) +
        " AS at_home FROM messages WHERE account_id=?1 AND " + std::string(kLiveMessageCondition) + " AND " +
        std::string(kNotLeavingByMoveCondition) +
        "),memberships AS (SELECT folder_id,seen FROM visible WHERE at_home UNION ALL SELECT mf.folder_id,v.seen "
        "FROM visible v JOIN message_folders mf ON mf.message_id=v.id WHERE NOT (v.at_home AND "
        "mf.folder_id=v.folder_id)) SELECT f.id||'='||coalesce((SELECT count(*) FROM memberships m WHERE "
        "m.folder_id=f.id),0)||'/'||coalesce((SELECT sum(seen=0) FROM memberships m WHERE m.folder_id=f.id),0) FROM "
        "folders f WHERE f.account_id=?1 ORDER BY f.id";
    auto expected = query_rows(db(), counted, {account_}, [](const Row& r) { return r.get<std::string>(0); });
    ASSERT_TRUE(expected) << to_string(expected.error());
    const auto kept = [&] {
        auto rows = query_rows(db(),
                               "SELECT id||'='||total_count||'/'||unread_count FROM folders WHERE account_id=?1 "
                               "ORDER BY id",
                               {account_}, [](const Row& r) { return r.get<std::string>(0); });
        EXPECT_TRUE(rows);
        return rows.value_or(std::vector<std::string>{});
    };
    const auto reset = [&] { run("UPDATE folders SET total_count=99,unread_count=99"); };
    reset();
    ASSERT_TRUE(recount_folder_counts(db(), account_));
    EXPECT_EQ(kept(), *expected);
    EXPECT_EQ(text(db(), "SELECT total_count||'/'||unread_count FROM folders WHERE id=" +
                             std::to_string(elsewhere.value())),
              "99/99");
    // Some folders: those alone are counted, as the whole account's count gives them.
    const std::vector<LocalId> some{archive_, outbox};
    reset();
    ASSERT_TRUE(recount_folder_counts(db(), account_, some));
    const auto after = kept();
    ASSERT_EQ(after.size(), expected->size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool target = after[i].starts_with(std::to_string(archive_.value()) + "=") ||
                            after[i].starts_with(std::to_string(outbox.value()) + "=");
        EXPECT_EQ(after[i], target ? (*expected)[i] : after[i].substr(0, after[i].find('=')) + "=99/99");
    }
    // The states above give each folder what they should: the inbox 3 with 2 unread (the two plain ones and the one
    // also filed; the one a move takes to another folder is out), the archive 3 (the one filed in its own folder once, the one filed
    // from the inbox, the queued one by its membership), the outbox the queued one alone.
    EXPECT_EQ((*expected)[0], std::to_string(inbox_.value()) + "=3/2");
    EXPECT_EQ((*expected)[1], std::to_string(archive_.value()) + "=3/3");
    EXPECT_EQ((*expected)[2], std::to_string(outbox.value()) + "=1/1");
}

TEST_F(MailDeltaTest, ThreadsFollowTheServersConversationIds) {
    auto a = summary("a", "INBOX", kNow - 100);
    auto b = summary("b", "INBOX", kNow);
    a.thread_id = b.thread_id = "T-1";
    applied({item(inbox_, MailDelta{{a, b, summary("c"), summary("d")}, {}, {}, "t1"})});
    EXPECT_EQ(value("SELECT count(*) FROM threads"), 3);
    EXPECT_EQ(value("SELECT count(DISTINCT thread_id) FROM messages WHERE remote_id IN ('a','b')"), 1);
    EXPECT_EQ(value("SELECT newest_at FROM threads WHERE remote_thread_id='T-1'"), kNow);
    EXPECT_EQ(text(db(), "SELECT subject_norm FROM threads WHERE id=(SELECT thread_id FROM messages WHERE remote_id='c')"),
              "hello c");
}

TEST_F(MailDeltaTest, NotificationsOnlyForNewMailAfterTheFirstCheckpoint) {
    applied({item(inbox_, MailDelta{{summary("old")}, {}, {}, "t1"})});
    EXPECT_EQ(value("SELECT started_at FROM mail_notification_floors"), kNow);
    EXPECT_EQ(value("SELECT count(*) FROM mail_notifications"), 0);

    auto seen = summary("seen");
    seen.flags.seen = true;
    applied({item(inbox_, MailDelta{{summary("fresh"), summary("before-floor", "INBOX", kNow - 1), seen}, {}, {}, "t2"},
                  "t1")});
    EXPECT_EQ(text(db(), "SELECT group_concat(m.remote_id) FROM mail_notifications n JOIN messages m ON m.id=n.message_id"),
              "fresh");
    // A folder that had a checkpoint before floors existed gets floor 0 and keeps it.
    run("UPDATE folders SET sync_token='a0' WHERE id=?1", {archive_});
    applied({item(archive_, MailDelta{{}, {}, {}, "a1"}, "a0")});
    EXPECT_EQ(value("SELECT started_at FROM mail_notification_floors WHERE folder_id=" + std::to_string(archive_.value())),
              0);
}

TEST_F(MailDeltaTest, RefusesBadDeltasAndLeavesNothing) {
    auto other_folder = summary("x", "Archive");
    auto foreign = summary("y");
    foreign.remote.account_id = LocalId(account_.value() + 1);
    struct Case {
        std::string name;
        std::vector<FolderSyncItem> items;
        StoreErrorKind kind;
        std::string_view text;
    };
    const std::vector<Case> cases{
        {"duplicate folder",
         {item(inbox_, {}), item(inbox_, {})},
         StoreErrorKind::Invalid,
         texts::kDuplicateSyncFolder},
        {"envelope of another folder",
         {item(inbox_, MailDelta{{other_folder}, {}, {}, ""})},
         StoreErrorKind::Invalid,
         texts::kEnvelopeOfOtherFolder},
        {"foreign reference",
         {item(inbox_, MailDelta{{foreign}, {}, {}, ""})},
         StoreErrorKind::Invalid,
         texts::kRemoteRefInvalid},
        {"duplicate message",
         {item(inbox_, MailDelta{{summary("1")}, {change(summary("1"), {})}, {}, ""})},
         StoreErrorKind::Invalid,
         texts::kDuplicateDeltaMessage},
        {"removal of a listed message",
         {item(inbox_, MailDelta{{summary("1")}, {}, {"1"}, ""})},
         StoreErrorKind::Invalid,
         texts::kInvalidServerRemoval},
        {"empty removal",
         {item(inbox_, MailDelta{{}, {}, {""}, ""})},
         StoreErrorKind::Invalid,
         texts::kInvalidServerRemoval},
        {"token where none is stored",
         {item(inbox_, {}, "t")},
         StoreErrorKind::Conflict,
         texts::kFolderSyncTokenChanged},
        {"checkpoint too large",
         {item(inbox_, MailDelta{{}, {}, {}, std::string(kMaxImapCheckpointBytes + 1, 'x')})},
         StoreErrorKind::Invalid,
         texts::kServerDeltaTooLarge},
        // The second folder is refused after the first was checked: nothing of the first stays.
        {"second folder missing",
         {item(inbox_, MailDelta{{summary("1")}, {}, {}, "t"}), item(LocalId(9999), {})},
         StoreErrorKind::NotFound,
         ""},
    };
    for (const auto& c : cases) {
        auto result = apply(c.items);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM mail_notification_floors"), 0);
    EXPECT_TRUE(announced().empty());

    // Any other kind takes checkpoints of at most 64 KiB.
    const LocalId jmap = server_account("ews", contracts::AccountKind::ExchangeEws);
    const LocalId mailbox(add_folder(jmap.value(), "inbox", false, "mb"));
    std::vector<FolderSyncItem> exact{FolderSyncItem{MailDelta{{}, {}, {}, std::string(kMaxCheckpointBytes, 'x')}, mailbox, {}}};
    EXPECT_TRUE(apply_remote_mail_delta(store(), clock_, jmap, exact, MailDeltaMode::Commit));
    exact[0].expected_token = exact[0].delta.checkpoint;
    exact[0].delta.checkpoint.push_back('x');
    auto over = apply_remote_mail_delta(store(), clock_, jmap, exact, MailDeltaMode::Commit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), texts::kServerDeltaTooLarge);

    const LocalId local = server_account("local", contracts::AccountKind::Local);
    std::vector<FolderSyncItem> local_items{item(inbox_, {})};
    auto refused = apply_remote_mail_delta(store(), clock_, local, local_items, MailDeltaMode::Commit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Invalid);
}

TEST_F(MailDeltaTest, LocalWorkHoldsServerDataBack) {
    applied({item(inbox_, MailDelta{{summary("1")}, {}, {}, "t1"})});
    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"Send\"',"
        "'{\"not_before\":4000000000}','pending',0)",
        {account_});
    // A send scheduled for later is not due.
    applied({item(inbox_, MailDelta{{summary("2")}, {}, {}, "t2"}, "t1")});

    run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'\"SetFlags\"','{}','pending',0)",
        {account_});
    auto refused = apply({item(inbox_, MailDelta{{summary("3")}, {}, {}, "t3"}, "t2")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kOutboundBeforeInbound);

    run("UPDATE local_ops SET state='done'");
    run("UPDATE messages SET in_flight_job_id=NULL, sidecar_json=json_set(sidecar_json,'$.draft',json_object('version',1,'revision',0)) "
        "WHERE remote_id='1'");
    auto pinned = apply({item(inbox_, MailDelta{{}, {}, {"1"}, "t3"}, "t2")});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().text(), texts::kServerDeletionPinned);

    run("UPDATE messages SET sidecar_json=json_remove(sidecar_json,'$.draft','$.index') WHERE remote_id='1'");
    auto unindexed = apply({item(inbox_, MailDelta{{}, {}, {"1"}, "t3"}, "t2")});
    ASSERT_FALSE(unindexed);
    EXPECT_EQ(unindexed.error().text(), texts::kSearchTermsNeedReconciliation);
    EXPECT_EQ(token_of(inbox_), "t2");
}

// A round under a device mail period applies nothing once the period it was planned under is no longer in force.
TEST_F(MailDeltaTest, ARoundUnderADevicePeriodNeedsThatPeriodStill) {
    auto enabled = enable_mobile_device_policy(store());
    ASSERT_TRUE(enabled) << to_string(enabled.error());
    run("INSERT INTO mobile_account_policy(account_id,mail_days,generation) VALUES(?1,30,3)", {account_});
    const MobileMailPlan plan{contracts::DateTime::from_unix(kNow - 30 * 86400), 30, account_, 3};
    const auto with_plan = [&](MobileMailPlan p, std::string remote_id, std::optional<std::string> expected) {
        std::vector<FolderSyncItem> items{item(inbox_, MailDelta{{summary(remote_id)}, {}, {}, "t-" + remote_id},
                                               std::move(expected))};
        return apply_remote_mail_delta(store(), clock_, account_, items, MailDeltaMode::Commit, p);
    };
    auto in_force = with_plan(plan, "1", std::nullopt);
    ASSERT_TRUE(in_force) << to_string(in_force.error());
    EXPECT_EQ(token_of(inbox_), "t-1");

    struct Case {
        const char* name;
        std::string_view setup;
        MobileMailPlan plan;
        StoreErrorKind kind;
        std::string_view text;
    };
    MobileMailPlan other_account = plan;
    other_account.account_id = archive_;  // any id that is not the round's account
    MobileMailPlan older = plan;
    older.generation = 2;
    const Case cases[] = {
        {"plan of another account", "", other_account, StoreErrorKind::Invalid, texts::kMobilePlanAccountMismatch},
        {"older generation", "", older, StoreErrorKind::Conflict, texts::kDevicePeriodChanged},
        {"period changed", "UPDATE mobile_account_policy SET mail_days=90", plan, StoreErrorKind::Conflict,
         texts::kDevicePeriodChanged},
        {"device policy gone", "DELETE FROM mobile_device_policy", plan, StoreErrorKind::Conflict,
         texts::kDevicePeriodChanged},
    };
    announced();
    for (const auto& c : cases) {
        if (!c.setup.empty()) run(c.setup);
        const auto before = writer_total_changes(store());
        auto refused = with_plan(c.plan, "2", "t-1");
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind(), c.kind) << c.name;
        EXPECT_EQ(refused.error().text(), c.text) << c.name;
        EXPECT_EQ(writer_total_changes(store()), before) << c.name;
    }
    EXPECT_EQ(id_of("2"), 0);
    EXPECT_EQ(token_of(inbox_), "t-1");
    EXPECT_TRUE(announced().empty());
}

TEST_F(MailDeltaTest, QueuedSubmissionsKeepTheirLocalState) {
    applied({item(inbox_, MailDelta{{summary("1")}, {}, {}, "t1"})});
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.submission',5)");
    auto revised = summary("1");
    revised.remote.remote_rev = "r9";
    applied({item(inbox_, MailDelta{{}, {change(revised, {.seen = true})}, {}, "t2"}, "t1")});
    EXPECT_EQ(text(db(), "SELECT seen||remote_rev FROM messages"), "0r9");
    applied({item(inbox_, MailDelta{{}, {}, {"1"}, "t3"}, "t2")});
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 1);
}

// A POP3 server keeps no flags: the read and flagged states the user gave its messages outlast every walk of the
// maildrop, which lists each message again with no flags at all; an IMAP server's flags still win.
TEST_F(MailDeltaTest, APop3WalkKeepsTheFlagsTheUserGave) {
    for (const auto& [kind, settings_kind, kept] :
         {std::tuple{"pop3", contracts::AccountKind::Pop3, true}, std::tuple{"imap", contracts::AccountKind::Imap, false}}) {
        SCOPED_TRACE(kind);
        account_ = server_account(kind, settings_kind);
        const LocalId inbox(add_folder(account_.value(), "inbox", false, "INBOX"));
        applied({item(inbox, MailDelta{{summary("u1")}, {}, {}, "w1"})});
        run("UPDATE messages SET seen=1,flagged=1 WHERE account_id=?1", {account_});
        run("UPDATE folders SET unread_count=0 WHERE id=?1", {inbox});
        applied({item(inbox, MailDelta{{summary("u1")}, {}, {}, "w2"}, "w1")});
        applied({item(inbox, MailDelta{{}, {change(summary("u1"), {})}, {}, "w3"}, "w2")});
        EXPECT_EQ(value("SELECT seen+flagged FROM messages WHERE account_id=" + std::to_string(account_.value())),
                  kept ? 2 : 0);
        EXPECT_EQ(value("SELECT unread_count FROM folders WHERE id=" + std::to_string(inbox.value())), kept ? 0 : 1);
    }
}

TEST_F(MailDeltaTest, StagedSlicesAreRecountedByTheCommit) {
    // A staging slice never removes and never holds more than one slice.
    auto with_removal = apply({item(inbox_, MailDelta{{summary("1")}, {}, {"gone"}, "t1"})}, MailDeltaMode::Staging);
    ASSERT_FALSE(with_removal);
    EXPECT_EQ(with_removal.error().text(), texts::kStagingSliceTooLarge);
    std::vector<MessageSummary> too_many;
    for (int i = 0; i < 201; ++i) too_many.push_back(summary("s" + std::to_string(i)));
    auto oversized = apply({item(inbox_, MailDelta{too_many, {}, {}, "t1"})}, MailDeltaMode::Staging);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().text(), texts::kStagingSliceTooLarge);

    // A count no recount would leave: a commit after slices of new messages alone counts no other folder again
    // (a recount of every folder of the account at each step of a long read grew with the account).
    ASSERT_TRUE(execute_batch(db(), "UPDATE folders SET total_count=99 WHERE id=" + std::to_string(archive_.value())));
    const auto count_of = [&](LocalId folder, const char* column = "total_count") {
        return value("SELECT " + std::string(column) + " FROM folders WHERE id=" + std::to_string(folder.value()));
    };
    applied({item(inbox_, MailDelta{{summary("1"), summary("2")}, {}, {}, "t1"})}, MailDeltaMode::Staging);
    // Each slice counts what it brought, as the read goes.
    EXPECT_EQ(count_of(inbox_), 2);
    EXPECT_EQ(count_of(inbox_, "unread_count"), 2);
    auto staged = announced();
    ASSERT_EQ(staged.size(), 1u);  // messages only; the folders wait for the commit
    applied({item(inbox_, MailDelta{{summary("3")}, {}, {}, "t1"})}, MailDeltaMode::Staging);
    EXPECT_EQ(count_of(inbox_), 3);
    (void)announced();
    applied({item(inbox_, MailDelta{{}, {}, {}, "t1"})});
    EXPECT_EQ(count_of(inbox_), 3);
    EXPECT_EQ(count_of(archive_), 99);
    EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key LIKE 'internal.sync_staging.%'"), 0);
    auto committed = announced();
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].kind, ChangeKind::Folders);

    // A slice that moves counts only a recount finds (a known message filed in one more folder): its write counts
    // that folder again, and the slices after it add their own to it.
    applied({item(archive_, MailDelta{{summary("1", "Archive")}, {}, {}, "a1"})}, MailDeltaMode::Staging);
    EXPECT_EQ(count_of(archive_), 1);
    applied({item(archive_, MailDelta{{summary("4", "Archive")}, {}, {}, "a1"})}, MailDeltaMode::Staging);
    EXPECT_EQ(count_of(archive_), 2);
    applied({item(archive_, MailDelta{{}, {}, {}, "a1"})});
    expect_folder_counts_match_recount(db(), account_, "slices with a known message");
    EXPECT_EQ(count_of(archive_), 2);
    EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key LIKE 'internal.sync_staging.%'"), 0);
}

// Ids a renumbered folder no longer names go before the delta's messages come (a staging slice carries them, so a
// folder read again in steps never lists a message twice); the removals of a long commit are counted as they go.
TEST_F(MailDeltaTest, SupersededRowsGoFirstAndRemovalsAreCountedAsTheyGo) {
    std::vector<MessageSummary> old_ids;
    for (int i = 0; i < 250; ++i) old_ids.push_back(summary("old" + std::to_string(i)));
    applied({item(inbox_, MailDelta{old_ids, {}, {}, "t1"})});
    const auto inbox_count = [&] {
        return value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_.value()));
    };
    ASSERT_EQ(inbox_count(), 250);

    MailDelta renumbered{{summary("new0"), summary("new1")}, {}, {}, "t1"};
    for (int i = 0; i < 150; ++i) renumbered.superseded.push_back("old" + std::to_string(i));
    applied({item(inbox_, renumbered, "t1")}, MailDeltaMode::Staging);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(inbox_.value())), 102);
    // The folder counts what it lists as the old rows go, before the commit.
    EXPECT_EQ(inbox_count(), 102);
    expect_folder_counts_match_recount(db(), account_, "a staged renumbering");
    EXPECT_EQ(id_of("old0"), 0);
    EXPECT_NE(id_of("new1"), 0);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    MailDelta expunged{{}, {}, {}, "t2"};
    for (int i = 150; i < 250; ++i) expunged.removed.push_back("old" + std::to_string(i));
    expunged.removed.push_back("never-stored");
    std::vector<FolderSyncItem> items{item(inbox_, expunged, "t1")};
    auto done = apply_remote_mail_delta(store(), clock_, account_, items, MailDeltaMode::Commit, std::nullopt,
                                        [&](std::uint64_t n, std::uint64_t total) { told.emplace_back(n, total); });
    ASSERT_TRUE(done) << to_string(done.error());
    EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 101}, {100, 101}, {101, 101}}));
    EXPECT_EQ(inbox_count(), 2);

    // A superseded id the delta lists again is refused.
    MailDelta twice{{summary("new0")}, {}, {}, "t2"};
    twice.superseded.push_back("new0");
    auto refused = apply({item(inbox_, twice, "t2")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kInvalidServerRemoval);
}

// Each message a server removed is checked for work that still needs it. That check must not read every job ever
// stored: after a few moves of thousands (each job's row holding its plan of a hundred kilobytes, its items kept),
// an expunge of thousands by another client took about a millisecond a message, holding the writer for seconds.
TEST_F(MailDeltaTest, AnExpungeOfThousandsIsNotSlowedByEveryFinishedJob) {
    constexpr int kMessages = 5000;
    std::vector<MessageSummary> stored;
    for (int i = 0; i < kMessages; ++i) stored.push_back(summary("m" + std::to_string(i)));
    applied({item(inbox_, MailDelta{stored, {}, {}, "t1"})});
    const std::string plan(110'000, 'p');
    for (int job = 1; job <= 40; ++job) {
        run("INSERT INTO jobs(id,kind,source_json,target_json,options_json,state,created_at,updated_at) "
            "VALUES(?1,'MoveMessages','{}','{}',json_object('plan',?2),'done',0,0)",
            {job, plan});
        run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<255) "
            "INSERT INTO job_items(job_id,seq,kind,local_id,state) SELECT ?1,i,'message',100000+?1*256+i,'done' FROM n",
            {job});
    }
    // One job still under way, with an item of another message: its items are still looked through.
    run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) "
        "VALUES(41,'MoveMessages','{}','{}','running',0,0)");
    run("INSERT INTO job_items(job_id,seq,kind,local_id,state) VALUES(41,0,'message',999999,'pending')");

    MailDelta expunged{{}, {}, {}, "t2"};
    for (int i = 0; i < kMessages; ++i) expunged.removed.push_back("m" + std::to_string(i));
    const auto started = std::chrono::steady_clock::now();
    applied({item(inbox_, expunged, "t1")});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(inbox_.value())), 0);
    // A generous bound for a busy machine: the check that read every job took about 6 s for these 5,000.
    EXPECT_LT(took, std::chrono::seconds(3));
}

// A flag change of the user's that comes while a round writes what another client expunged waits for the writer
// no longer than the round's next look: the round's last write ends with nothing of it written (the next round
// makes it again, once the change is sent), and its hiding of what the server lost keeps the rows hidden so far.
// The change waited for all of either before: 0.65 s and 0.2 s just after a move of 10,000.
TEST_F(MailDeltaTest, TheRoundsLongWritesGiveWayToAFlagChangeWaitingForTheWriter) {
    constexpr int kMessages = 1000;
    std::vector<MessageSummary> stored;
    for (int i = 0; i < kMessages; ++i) stored.push_back(summary("m" + std::to_string(i)));
    stored.push_back(summary("kept"));
    applied({item(inbox_, MailDelta{stored, {}, {}, "t1"})});
    const std::vector<LocalId> chosen{LocalId(id_of("kept"))};
    MailDelta expunged{{}, {}, {}, "t2"};
    for (int i = 0; i < kMessages; ++i) expunged.removed.push_back("m" + std::to_string(i));
    const std::vector<FolderSyncItem> items{item(inbox_, expunged, "t1")};
    const std::string in_inbox = "SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(inbox_.value());

    // The change is made once the write has begun, and the write goes on once the change waits for the writer.
    std::thread user;
    std::optional<std::expected<QueuedFlagChanges, StoreError>> queued;
    auto written = apply_remote_mail_delta(
        store(), clock_, account_, items, MailDeltaMode::Commit, std::nullopt, [&](std::uint64_t done, std::uint64_t) {
            if (done != 100) return;
            user = std::thread(
                [&] { queued = queue_message_flags(store(), chosen, contracts::FlagsPatch{.flagged = true}); });
            while (store().writer_queue()->waiting() == 0) std::this_thread::yield();
        });
    ASSERT_TRUE(user.joinable());
    user.join();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), texts::kOutboundBeforeInbound);
    ASSERT_TRUE(queued && *queued) << (queued ? to_string(queued->error()) : "no change");
    EXPECT_EQ(value(in_inbox), kMessages + 1);
    EXPECT_EQ(token_of(inbox_), "t1");
    EXPECT_EQ(value("SELECT flagged FROM messages WHERE remote_id='kept'"), 1);
    expect_folder_counts_match_recount(db(), account_, "a last write that gave way");

    // Once the change is sent, the next round's hiding gives way too while one waits, and then all goes whole.
    run("UPDATE local_ops SET state='done'");
    {
        WriterQueue::UserChangeWaiting another(*store().writer_queue());
        ASSERT_TRUE(hide_rows_gone_from_server(store(), account_, inbox_, expunged.removed));
    }
    const std::string hidden = "SELECT count(*) FROM messages WHERE discarded=" + std::to_string(kGoneFromServer);
    EXPECT_GT(value(hidden), 0);
    EXPECT_LT(value(hidden), kMessages);
    expect_folder_counts_match_recount(db(), account_, "a hiding cut short");
    ASSERT_TRUE(hide_rows_gone_from_server(store(), account_, inbox_, expunged.removed));
    EXPECT_EQ(value(hidden), kMessages);
    applied(items);
    EXPECT_EQ(value(in_inbox), 1);
    EXPECT_EQ(token_of(inbox_), "t2");
    expect_folder_counts_match_recount(db(), account_, "the last write made again");
}

// A job of the account that may still act holds every message of the account back from the server's removals,
// and out of the round's early hiding of what the server lost. A job that failed as a whole acts no more until the
// user retries it, as one that ended with failed items: it holds back only its own messages, where it held every
// removal of the account (the round's last write refused, the folder listing what another client expunged) for as
// long as it stayed in the list.
TEST_F(MailDeltaTest, OnlyAJobThatMayStillActHoldsTheAccountsRemovalsBack) {
    struct Case {
        const char* state;
        bool holds;
    };
    for (const Case& c : {Case{"failed", false}, Case{"queued", true}, Case{"running", true}, Case{"paused", true}}) {
        SCOPED_TRACE(c.state);
        const std::string box = std::string("Box-") + c.state;
        const LocalId folder(add_folder(account_.value(), std::nullopt, false, box));
        const std::string own = box + "-own", other = box + "-other", hidden = box + "-hidden";
        applied({item(folder, MailDelta{{summary(own, box), summary(other, box), summary(hidden, box)}, {}, {}, "t1"})});
        run("DELETE FROM job_items");
        run("DELETE FROM jobs");
        run("INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) VALUES(1,'MoveMessages',"
            "json_object('account_id',?1),'{}',?2,0,0)",
            {account_, std::string(c.state)});
        run("INSERT INTO job_items(job_id,seq,kind,local_id,state) VALUES(1,0,'message',?1,'failed')", {id_of(own)});

        ASSERT_TRUE(hide_rows_gone_from_server(store(), account_, folder, std::vector<std::string>{hidden}));
        EXPECT_EQ(value("SELECT discarded FROM messages WHERE remote_id='" + hidden + "'"), c.holds ? 0 : kGoneFromServer);

        auto gone = apply({item(folder, MailDelta{{}, {}, {other, hidden}, "t2"}, "t1")});
        if (c.holds) {
            ASSERT_FALSE(gone);
            EXPECT_EQ(gone.error().text(), texts::kServerDeletionPinned);
            EXPECT_EQ(token_of(folder), "t1");
            EXPECT_NE(id_of(other), 0);
            continue;
        }
        ASSERT_TRUE(gone) << to_string(gone.error());
        EXPECT_EQ(id_of(other), 0);
        EXPECT_EQ(id_of(hidden), 0);
        expect_folder_counts_match_recount(db(), account_, c.state);
        // The job's own message stays while the job may be retried.
        auto own_gone = apply({item(folder, MailDelta{{}, {}, {own}, "t3"}, "t2")});
        ASSERT_FALSE(own_gone);
        EXPECT_EQ(own_gone.error().text(), texts::kServerDeletionPinned);
    }
}

TEST_F(MailDeltaTest, InboxPreviewOnlyForAnEmptyAccount) {
    std::vector<MessageSummary> many(kMaxInboxPreview + 1, summary("p"));
    auto too_many = apply_inbox_preview(store(), clock_, inbox_, many);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().text(), texts::kInboxPreviewTooLarge);
    auto not_inbox = apply_inbox_preview(store(), clock_, archive_, std::vector{summary("p", "Archive")});
    ASSERT_FALSE(not_inbox);
    EXPECT_EQ(not_inbox.error().kind(), StoreErrorKind::Forbidden);

    EXPECT_EQ(account_has_no_mail_state(store(), account_), true);
    ASSERT_TRUE(apply_inbox_preview(store(), clock_, inbox_, std::vector{summary("p1"), summary("p2")}));
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 2);
    EXPECT_EQ(token_of(inbox_), "-");
    EXPECT_EQ(value("SELECT count(*) FROM mail_notification_floors"), 0);
    EXPECT_EQ(account_has_no_mail_state(store(), account_), false);
    auto again = apply_inbox_preview(store(), clock_, inbox_, std::vector{summary("p3")});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kInboxPreviewNotEmpty);
}

TEST_F(MailDeltaTest, FullResyncClearsTokensOnceAndCachedTermsAreRead) {
    applied({item(inbox_, MailDelta{{summary("1"), summary("2")}, {}, {}, "t1"})});
    ASSERT_TRUE(request_full_resync(store(), account_));
    EXPECT_EQ(token_of(inbox_), "-");
    run("UPDATE folders SET sync_token='t2'");
    ASSERT_TRUE(request_full_resync(store(), account_));
    EXPECT_EQ(token_of(inbox_), "t2");

    auto terms = read_cached_search_terms(store(), LocalId(id_of("1")));
    ASSERT_TRUE(terms) << to_string(terms.error());
    EXPECT_EQ(terms->subject, "Hello 1");
    EXPECT_EQ(terms->body, "");
    run("UPDATE messages SET sidecar_json=NULL");
    auto missing = read_cached_search_terms(store(), LocalId(id_of("1")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), texts::kSearchTermsNeedReconciliation);
    auto absent = read_cached_search_terms(store(), LocalId(987654));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), StoreErrorKind::Sql);
}

}  // namespace mail_delta_test
}  // namespace quillpost::store::testing
