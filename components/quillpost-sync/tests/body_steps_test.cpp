/*
 * Exercises the steps that decide on, store and download message bodies against a test store, a
 * one-permit semaphore and a fake mail provider. The first fixture writes header rows with SQL and
 * calls the store steps directly; the second derives from it and runs the whole download coroutine
 * through the same store. Rows start with no cached body, so a test can tell from the row, the
 * search index, the fetch count and the free permits how far a step got. The recorded size matters
 * throughout: storing a body whose byte count differs from its row is refused.
 */
#include "quillpost/sync/body_steps.hpp"

#include "fakes/fake_provider.hpp"
#include "quillpost/sync/message_download.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/mail/body_downloads.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"

namespace quillpost::sync::testing {
namespace body_steps_test {

using contracts::LocalId;

// A fixed present moment, so age windows are exact. Thirty days are 2,592,000 seconds, which puts
// the cutoff used below at 1,697,408,000.
constexpr std::int64_t kNow = 1'700'000'000;
// 133 bytes with its CRLF line ends. The word "noon" occurs only in the body and "Lunch" only in
// the headers, so a search for one or the other shows which part of the message was indexed.
constexpr std::string_view kRaw =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nShall we meet at noon?\r\n";

// Returns a view, not a copy: the text must outlive every use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives each test one IMAP account with one inbox, and helpers for rows, policies and permits. The
// worker and coroutines of derived fixtures use the store and runtime held here.
class BodyStepsTest : public ::testing::Test {
  protected:
    // The account goes in first because the folder row refers to its id, and header_row later
    // needs both ids.
    void SetUp() override {
        account_ = insert(
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
            "VALUES('imap','A','a@example.org','#123456','{}',0)");
        inbox_ = insert(
            "INSERT INTO folders(account_id,name,full_path,role,remote_id) "
            "VALUES(?1,'Inbox','Mail/Inbox','inbox','INBOX')",
            {account_});
    }
    std::int64_t insert(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        return write_row(store(), sql, params);
    }
    std::int64_t number(std::string_view sql) { return read_number(store(), sql); }
    // A header row waiting for the body kRaw, with its header terms indexed.
    contracts::MessageRow header_row(std::int64_t received_at, std::int64_t size = kRaw.size(),
                                     std::optional<std::string> remote_id = std::nullopt) {
        // The argument of value_or is evaluated even when a remote id was passed, so serial_ grows
        // on every call. Generated ids therefore stay distinct within a test but need not be
        // consecutive.
        const std::string remote = remote_id.value_or("uid-" + std::to_string(++serial_));
        const auto thread =
            insert("INSERT INTO threads(account_id,subject_norm,newest_at) VALUES(?1,'lunch',0)", {account_});
        // The index terms in sidecar_json must equal the search document inserted below. Storing a
        // body later keeps these header terms and adds the body text, so a difference here would
        // make the row and the index disagree from the start.
        const auto id = insert(
            "INSERT INTO messages(account_id,folder_id,remote_id,thread_id,size,received_at,from_json,to_json,cc_json,"
            "subject,snippet,body_cached,sidecar_json) VALUES(?1,?2,?3,?4,?5,?6,'[]','[]','[]','Lunch','',0,"
            "'{\"index\":{\"subject\":\"Lunch\",\"from_text\":\"Ann ann@example.org\",\"to_text\":\"\","
            "\"body\":\"\",\"attachment_names\":\"\"}}')",
            {account_, inbox_, remote, thread, size, received_at});
        (void)store::write_transaction(
            store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                // The row was written with plain SQL, so counting it and indexing it are done here
                // by hand, in one transaction. If counting fails, the lambda returns that error
                // and no search document is inserted.
                if (auto counted = store::count_stored_message(db, LocalId(id)); !counted) return counted;
                return store::insert_search_document(
                    db, LocalId(id), store::records::SearchDocument{"Lunch", "Ann ann@example.org", "", "", ""});
            });
        // Reads the row back so that callers hold what the store reports, id included. It is a
        // snapshot: later updates in the store do not change it, and tests ask the store again for
        // the current state.
        auto row = store::get_message_row(store(), LocalId(id));
        EXPECT_TRUE(row);
        return *row;
    }
    void save_policy(std::string_view json) {
        // The key contains the account id, so a policy belongs to one account. A second call for
        // the same account replaces the value instead of failing on the duplicate key.
        insert(
            "INSERT INTO settings(key,value_json) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
            "value_json=excluded.value_json",
            {"internal.mail_download.v1." + std::to_string(account_), json});
    }
    rt::SemaphorePermit take(const std::shared_ptr<rt::FairSemaphore>& semaphore) {
        std::optional<rt::SemaphorePermit> permit;
        // The coroutine captures permit by reference, so it has to finish before this function
        // returns; run_until drives the runtime until the permit has arrived. The semaphore needs
        // a free permit, since nothing here would release one.
        runtime_.spawn([&]() -> rt::Awaitable<void> { permit.emplace(co_await semaphore->acquire()); });
        EXPECT_TRUE(runtime_.run_until([&] { return permit.has_value(); }));
        return std::move(*permit);
    }
    store::Store& store() { return *store_.handle; }

    // Members are destroyed in reverse order, so the runtime goes before the store that its work
    // may still use.
    TestStore store_;
    Runtime runtime_;
    std::int64_t account_ = 0;
    std::int64_t inbox_ = 0;
    int serial_ = 0;
};

// Walks one account through three policies: none saved, a window of 30 days, and no age limit. The
// two rows differ by one second, which shows that the cutoff itself is still inside the window.
TEST_F(BodyStepsTest, OfflineDecisionsFollowThePolicy) {
    const auto at_cutoff = header_row(kNow - 30 * 86'400);
    const auto before_cutoff = header_row(kNow - 30 * 86'400 - 1);
    auto on_open = read_download_on_open(store(), LocalId(account_));
    ASSERT_TRUE(on_open);
    EXPECT_TRUE(*on_open);
    // With no saved policy, opening a message may download it, but nothing is fetched ahead: the
    // batch is empty although both messages are counted.
    auto plan = plan_offline_download(store(), LocalId(account_), 20, kNow);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->batch.empty());
    EXPECT_EQ(plan->statistics.messages, 2u);
    EXPECT_FALSE(*check_offline_download(store(), LocalId(account_), at_cutoff.id, kNow));

    save_policy(R"({"download_on_open":false,"window":{"Days":30}})");
    // Received at 1,697,408,000, exactly 30 days before kNow, the message is wanted; at
    // 1,697,407,999 it is not.
    EXPECT_TRUE(*check_offline_download(store(), LocalId(account_), at_cutoff.id, kNow));
    EXPECT_FALSE(*check_offline_download(store(), LocalId(account_), before_cutoff.id, kNow));
    // A batch is counted up to its first message that no longer qualifies.
    const std::vector<LocalId> batch{at_cutoff.id, at_cutoff.id, before_cutoff.id, at_cutoff.id};
    EXPECT_EQ(store::count_wanted_body_downloads(store(), LocalId(account_), batch, kNow).value(), 2u);
    // A message gone after the first that no longer qualifies is not reached; one gone before it is NotFound.
    const std::vector<LocalId> gone_after{at_cutoff.id, before_cutoff.id, LocalId(999)};
    EXPECT_EQ(store::count_wanted_body_downloads(store(), LocalId(account_), gone_after, kNow).value(), 1u);
    const std::vector<LocalId> gone_before{at_cutoff.id, LocalId(999), before_cutoff.id};
    auto missing = store::count_wanted_body_downloads(store(), LocalId(account_), gone_before, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), store::StoreErrorKind::NotFound);
    EXPECT_EQ(store::count_wanted_body_downloads(store(), LocalId(account_), {}, kNow).value(), 0u);
    // A message whose body came meanwhile ends the count as well.
    const auto cached = header_row(kNow);
    insert("UPDATE messages SET body_cached=1 WHERE id=?1", {cached.id});
    // The missing id 999 stands behind the cached message, so the result is a count of 2 and not
    // NotFound.
    const std::vector<LocalId> with_cached{at_cutoff.id, at_cutoff.id, cached.id, LocalId(999)};
    EXPECT_EQ(store::count_wanted_body_downloads(store(), LocalId(account_), with_cached, kNow).value(), 2u);
    // Of the three stored messages one is too old and one already has its body, which leaves a
    // single candidate.
    plan = plan_offline_download(store(), LocalId(account_), 20, kNow);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->batch.size(), 1u);
    EXPECT_EQ(plan->batch.front().id, at_cutoff.id);
    // Zero in place of 20 is reported as an error rather than answered with an empty plan.
    auto invalid = plan_offline_download(store(), LocalId(account_), 0, kNow);
    ASSERT_FALSE(invalid);

    save_policy(R"({"download_on_open":false,"window":"All"})");
    EXPECT_TRUE(*check_offline_download(store(), LocalId(account_), before_cutoff.id, kNow));
    EXPECT_EQ(*read_folder_path(store(), LocalId(inbox_)), "Mail/Inbox");
    // An unknown message is an error, distinct from the plain false given for a message that
    // exists but is not wanted.
    auto gone = check_offline_download(store(), LocalId(account_), LocalId(999), kNow);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().store()->kind(), store::StoreErrorKind::NotFound);
}

// The semaphore has one permit and each store call takes it over. If any outcome kept it,
// available() would be 0 and the next take() could not finish.
TEST_F(BodyStepsTest, StoringAnOfflineBodyGivesThePermitBackEitherWay) {
    auto semaphore = rt::FairSemaphore::create(1);
    const auto row = header_row(kNow);
    auto stored = store_offline_body(store(), row, bytes_of(kRaw), take(semaphore));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored);
    EXPECT_EQ(semaphore->available(), 1u);
    // The body term is now found, and the header term still is: storing a body must extend the
    // index entry, not replace it with body text alone.
    EXPECT_EQ(number("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'noon'"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'Lunch'"), 1);
    EXPECT_TRUE(*check_offline_download(store(), LocalId(account_), row.id, kNow) == false);

    // The row records 134 bytes while 133 are handed over, so the body is refused and the permit
    // must still come back.
    const auto wrong_size = header_row(kNow, kRaw.size() + 1);
    auto refused = store_offline_body(store(), wrong_size, bytes_of(kRaw), take(semaphore));
    ASSERT_FALSE(refused);
    EXPECT_EQ(semaphore->available(), 1u);

    // Allows 10 bytes of cached mail, far less than the 133 of the body. It is set only now
    // because the first store in this test has to succeed.
    insert("INSERT INTO desktop_content_policy VALUES(1,10)");
    const auto no_room = header_row(kNow);
    auto full = store_offline_body(store(), no_room, bytes_of(kRaw), take(semaphore));
    ASSERT_FALSE(full);
    ASSERT_TRUE(full.error().store());
    EXPECT_EQ(full.error().store()->kind(), store::StoreErrorKind::CacheLimit);
    EXPECT_EQ(semaphore->available(), 1u);
    // Deferring notes how much room the body needs, here 133 bytes, the size passed in.
    ASSERT_TRUE(defer_offline_body(store(), no_room.id, kRaw.size()));
    EXPECT_EQ(number("SELECT required_bytes FROM mobile_deferred_bodies"), static_cast<std::int64_t>(kRaw.size()));
}

TEST_F(BodyStepsTest, AnImapBodyListsTheAttachmentsItsHeaderCouldNotShow) {
    constexpr std::string_view kWithAttachment =
        "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe menu is attached.\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"menu.pdf\"\r\nContent-Disposition: attachment; "
        "filename=\"menu.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
    // The row must record the size of this longer message, since the default of header_row is the
    // size of kRaw and the body would be refused.
    const auto row = header_row(kNow, kWithAttachment.size());
    EXPECT_EQ(number("SELECT has_attachments FROM messages WHERE id=" + std::to_string(row.id.value())), 0);
    auto stored = store_message_body(store(), row, bytes_of(kWithAttachment));
    ASSERT_TRUE(stored) << sync_store_error_text(stored.error());
    const auto id = std::to_string(row.id.value());
    // The row began with no attachments because its headers alone did not reveal them; storing the
    // parsed body sets the flag and the list.
    EXPECT_EQ(number("SELECT has_attachments FROM messages WHERE id=" + id), 1);
    EXPECT_EQ(number("SELECT count(*) FROM messages WHERE id=" + id + " AND attachments_json LIKE '%menu.pdf%'"), 1);
    // "menu" occurs in both the body text and the file name. The query counts index entries, not
    // occurrences, so one message gives 1.
    EXPECT_EQ(number("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'menu'"), 1);
}

// A batch stores each body as the whole parse reads it beside the terms its headers were indexed with: the row's
// search terms and attachments, and an index entry that finds it by its body, for real messages (multipart, encoded,
// HTML, malformed), plain ones read without a parse, and bytes that are no message.
TEST_F(BodyStepsTest, ABatchStoresTheWholeParsesTextBesideTheHeaderTerms) {
    std::vector<std::string> raws;
    for (const char* name :
         {"nested.eml", "encoded_words.eml", "broken_headers.eml", "html_only.eml", "invitation.eml"}) {
        // Binary mode keeps the line ends of the fixtures as they are, so the recorded size and
        // the parsed bytes match the file.
        std::ifstream in(std::filesystem::path(QUILLPOST_COMPONENTS_DIR) / "quillpost-mime/tests/fixtures" / name, std::ios::binary);
        ASSERT_TRUE(in.good()) << name;
        std::ostringstream read;
        read << in.rdbuf();
        raws.push_back(read.str());
    }
    raws.emplace_back(kRaw);
    // Bare LF line ends and no declared charset, with the accented letter as two UTF-8 bytes. The
    // next message holds the same letter as the single byte E9 and declares ISO-8859-1.
    raws.emplace_back("Subject: Lunch\n\ncaf\xc3\xa9 at noon\n");
    raws.emplace_back("Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xe9 at noon\r\n");
    raws.emplace_back("no header at all");
    std::vector<DownloadedBody> bodies;
    // The spans point into the strings of raws, so that vector must be complete before this loop
    // and stay unchanged afterwards; growing it could move the text away.
    for (const auto& raw : raws) bodies.push_back(DownloadedBody{header_row(kNow, raw.size()), bytes_of(raw)});
    auto stored = store_message_bodies(store(), bodies);
    ASSERT_TRUE(stored) << sync_store_error_text(stored.error());
    ASSERT_EQ(stored->size(), raws.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        SCOPED_TRACE(i);
        // Success has three layers: the batch as a whole, checked above, then the result for this
        // message, then the flag inside it. Results are matched to bodies by position.
        ASSERT_TRUE((*stored)[i] && *(*stored)[i]);
        // Starts from the header terms alone. If the parser refuses the bytes, body and attachment
        // names stay empty, and that is what the store must hold too.
        store::records::SearchDocument expected{"Lunch", "Ann ann@example.org", "", "", ""};
        std::vector<contracts::AttachmentMeta> attachments;
        const std::span<const std::byte> raw(reinterpret_cast<const std::byte*>(raws[i].data()), raws[i].size());
        if (auto parsed = mime::MimeMessage::parse(raw)) {
            auto body = parsed->read_body_text();
            expected.body = std::move(body.text);
            store::MessageEnvelope listed;
            // The attachments are lent to an envelope so that build_search_document can derive
            // their names, then moved out again for the flag check. The names have to be built
            // before that second move empties the list.
            listed.attachments = std::move(body.attachments);
            expected.attachment_names = store::build_search_document(listed, {}).attachment_names;
            attachments = std::move(listed.attachments);
        }
        const LocalId id = bodies[i].row.id;
        auto terms = store::read_cached_search_terms(store(), id);
        ASSERT_TRUE(terms);
        EXPECT_EQ(*terms, expected);
        auto row = store::get_message_row(store(), id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->has_attachments, !attachments.empty());
        // Index rows have their own rowids, so the map table is needed to tie a match to this
        // message and not to another one with the same words.
        const std::string entry =
            "SELECT count(*) FROM messages_fts f JOIN messages_fts_map m ON m.fts_rowid=f.rowid "
            "WHERE m.message_id=" +
            std::to_string(id.value()) + " AND messages_fts MATCH ";
        EXPECT_EQ(number(entry + "'Lunch'"), 1);
        // The fixtures need not contain the word, so the body search runs only where the expected
        // text has it.
        if (expected.body.find("noon") != std::string::npos) EXPECT_EQ(number(entry + "'noon'"), 1);
    }
    // One entry per message, nine here. An old entry left beside the new one would raise the
    // count, and a lost header term would lower it.
    EXPECT_EQ(number("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'Ann'"),
              static_cast<std::int64_t>(raws.size()));
    // An FTS5 command written as an insert: it fails if the index is inconsistent, and rank 1
    // extends the check to an external content table.
    insert("INSERT INTO messages_fts(messages_fts,rank) VALUES('integrity-check',1)");
}

TEST_F(BodyStepsTest, AUserDownloadChecksTheAccountAndMakesRoom) {
    const auto row = header_row(kNow);
    const auto other = insert(
        "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
        "VALUES('imap','B','b@example.org','#123456','{}',0)");
    // The message exists but belongs to the first account, so asking for it under the second is
    // refused with a specific text.
    auto mismatch = check_download_account(store(), row.id, LocalId(other));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().store()->text(), texts::kMessageAccountMismatch);
    ASSERT_TRUE(check_download_account(store(), row.id, LocalId(account_)));
    EXPECT_FALSE(*check_body_cached(store(), row.id));

    auto semaphore = rt::FairSemaphore::create(1);
    insert("INSERT INTO desktop_content_policy VALUES(1,10)");
    auto too_big = store_downloaded_body(store(), row, bytes_of(kRaw), take(semaphore));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().store()->kind(), store::StoreErrorKind::CacheLimit);
    // The refused body must leave the row uncached, since the same row is stored again below.
    EXPECT_FALSE(*check_body_cached(store(), row.id));
    EXPECT_EQ(semaphore->available(), 1u);

    // Raises the limit to 133, exactly the size of the body: a body that just fits is accepted.
    insert("UPDATE desktop_content_policy SET mail_cache_bytes=?1", {static_cast<std::int64_t>(kRaw.size())});
    auto stored = store_downloaded_body(store(), row, bytes_of(kRaw), take(semaphore));
    ASSERT_TRUE(stored) << sync_store_error_text(stored.error());
    EXPECT_TRUE(*stored);
    EXPECT_TRUE(*check_body_cached(store(), row.id));
    EXPECT_EQ(semaphore->available(), 1u);
}

// Adds a fake server, a storage worker and the semaphore that download_message_body waits on, so
// the full path from cache check to stored body can run.
class MessageDownloadTest : public BodyStepsTest {
  protected:
    void SetUp() override {
        // The base must run first: the provider is built with the account id that it inserts.
        BodyStepsTest::SetUp();
        provider_ = std::make_shared<contracts::fakes::FakeProvider>(
            contracts::fakes::FakeProviderOptions{.account = LocalId(account_), .kind = contracts::AccountKind::Imap});
    }
    // A server holding kRaw, and its header row in the store recorded with `size`.
    contracts::MessageRow served_row(std::int64_t size = kRaw.size()) {
        // The header row takes over the remote id given by the fake server, so that the later
        // fetch finds the message. A different `size` makes the row disagree with the 133 bytes
        // served.
        const auto remote = provider_->add_message("INBOX", std::string(kRaw));
        return header_row(kNow, size, remote.remote_id);
    }
    SyncResult<void> download(const contracts::MessageRow& row, std::uint64_t limit = kMaxBodyAdmission,
                              std::shared_ptr<contracts::AccountProvider> provider = nullptr) {
        // Runs the download to its end before returning; tests that must act while it waits use
        // start() instead.
        return await_on(runtime_, start(row, limit, std::move(provider)));
    }
    rt::Awaitable<SyncResult<void>> start(const contracts::MessageRow& row, std::uint64_t limit = kMaxBodyAdmission,
                                          std::shared_ptr<contracts::AccountProvider> provider = nullptr) {
        // Passes the message id and the fixture's account, not the row, so the download depends on
        // what the store holds. A row of another account thus leads to a mismatch.
        return download_message_body(worker_, ProviderCallScope{runtime_.pool.get_executor(), &timers_},
                                     provider ? provider : provider_, LocalId(account_), row.id, limit, gate_);
    }
    std::size_t fetches() const { return provider_->call_count("fetch_raw_message"); }

    std::shared_ptr<contracts::fakes::FakeProvider> provider_;
    contracts::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};
    // The timers refer to clock_, which therefore has to be declared before them.
    rt::ManualTimers timers_{clock_};
    std::shared_ptr<rt::FairSemaphore> gate_ = rt::FairSemaphore::create(1);
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
};

TEST_F(MessageDownloadTest, ABodyIsFetchedOnceAndStored) {
    const auto row = served_row();
    ASSERT_TRUE(download(row));
    EXPECT_TRUE(*check_body_cached(store(), row.id));
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(gate_->available(), 1u);
    // Cached now: nothing is fetched again.
    ASSERT_TRUE(download(row));
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(MessageDownloadTest, RefusalsBeforeTheServerIsAsked) {
    const auto at_limit = served_row(static_cast<std::int64_t>(kMaxBodyAdmission));
    const auto over_limit = served_row(static_cast<std::int64_t>(kMaxBodyAdmission) + 1);
    const auto other = insert(
        "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
        "VALUES('imap','B','b@example.org','#123456','{}',0)");
    // Copies folder and thread from an existing message but sets the other account. Its size of 10
    // is well within the limit, so the account is the reason for the refusal.
    const auto foreign = insert(
        "INSERT INTO messages(account_id,folder_id,remote_id,thread_id,size,received_at,from_json,to_json,cc_json,"
        "subject,snippet,body_cached) SELECT ?1,folder_id,'x',thread_id,10,received_at,'[]','[]','[]','','',0 "
        "FROM messages WHERE id=?2",
        {other, at_limit.id.value()});
    auto foreign_row = *store::get_message_row(store(), LocalId(foreign));
    struct Case {
        const char* name;
        contracts::MessageRow row;
        std::uint64_t limit;
        // A predicate rather than an error value, because some cases expect a store error and
        // others a provider error.
        std::function<bool(const SyncError&)> expected;
    };
    const auto invalid_limit = [](const SyncError& e) {
        // store() is tested first because the error may come from the provider and then has no
        // store part to read.
        return e.store() && e.store()->text() == texts::kInvalidAdmissionLimit;
    };
    const Case cases[] = {
        {"limit 0", at_limit, 0, invalid_limit},
        {"limit over 100 MiB", at_limit, kMaxBodyAdmission + 1, invalid_limit},
        {"recorded size over the limit", over_limit, kMaxBodyAdmission,
         [](const SyncError& e) {
             return e.provider() && *e.provider() == contracts::ProviderError(
                                                         contracts::ProviderError::TooLarge{kMaxBodyAdmission});
         }},
        {"message of another account", foreign_row, kMaxBodyAdmission,
         [](const SyncError& e) { return e.store() && e.store()->text() == texts::kMessageAccountMismatch; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = download(c.row, c.limit);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(c.expected(refused.error())) << sync_store_error_text(refused.error());
        // The count stays 0 across the whole loop, so no case reached the server, and the free
        // permit shows that none was kept.
        EXPECT_EQ(fetches(), 0u);
        EXPECT_EQ(gate_->available(), 1u);
    }
    // Exactly at the limit is fetched; the body is then refused only because the server sent other bytes than the
    // size the row recorded.
    auto fetched = download(at_limit);
    EXPECT_EQ(fetches(), 1u);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().is_store(store::StoreErrorKind::Conflict)) << sync_store_error_text(fetched.error());
}

// One row serves every failure in turn. This works only if none of them stores the body, because a
// cached body would make the next download succeed without fetching.
TEST_F(MessageDownloadTest, FailuresAfterThePermitGiveItBackAndStoreNothing) {
    const auto row = served_row();
    auto no_mail = std::make_shared<contracts::fakes::FakeProvider>(contracts::fakes::FakeProviderOptions{
        .account = LocalId(account_), .kind = contracts::AccountKind::Imap, .mail = false});
    auto unsupported = download(row, kMaxBodyAdmission, no_mail);
    ASSERT_FALSE(unsupported);
    EXPECT_TRUE(unsupported.error().is_provider(contracts::ProviderErrorKind::Unsupported));

    // More bytes than the limit, though the row recorded fewer.
    auto oversized = download(row, kRaw.size() - 1);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(*oversized.error().provider(),
              contracts::ProviderError(contracts::ProviderError::TooLarge{kRaw.size() - 1}));

    // Only the next fetch fails this way; the download after it gets the message from the server
    // again.
    provider_->fail_next("fetch_raw_message", contracts::ProviderError(contracts::ProviderError::NotFound{}));
    auto gone = download(row);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_provider(contracts::ProviderErrorKind::NotFound));

    // Set last, so that the earlier failures are not decided by lack of room.
    insert("INSERT INTO desktop_content_policy VALUES(1,10)");
    auto full = download(row);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_store(store::StoreErrorKind::CacheLimit));

    EXPECT_FALSE(*check_body_cached(store(), row.id));
    EXPECT_EQ(gate_->available(), 1u);
}

// Covers the time between asking for the permit and getting it: whether the body is cached must be
// checked again once the permit is held.
TEST_F(MessageDownloadTest, ABodyStoredWhileWaitingForThePermitIsNotFetchedAgain) {
    const auto row = served_row();
    // Held in an optional so the test can give the permit back at a chosen moment and not at the
    // end of the scope.
    std::optional<rt::SemaphorePermit> held(take(gate_));
    std::optional<SyncResult<void>> outcome;
    runtime_.spawn([&]() -> rt::Awaitable<void> { outcome.emplace(co_await start(row)); });
    // Waits until the download is queued at the gate. Storing the body earlier would let a check
    // made before the wait answer the call, and the later check would go untested.
    ASSERT_TRUE(runtime_.run_until([&] { return gate_->waiting() == 1; }));
    ASSERT_TRUE(store_message_body(store(), row, bytes_of(kRaw)));
    // Releases the permit and lets the queued download go on. It succeeds with no fetch at all,
    // where a check made only before the wait would have led to one.
    held.reset();
    ASSERT_TRUE(runtime_.run_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(fetches(), 0u);
    EXPECT_EQ(gate_->available(), 1u);
}

}  // namespace body_steps_test
}  // namespace quillpost::sync::testing
