// The mail round with the JMAP provider against a real Cyrus, which this binary's CTest fixture starts from the
// JMAP component's peer script, and one folder read with the IMAP provider. Another client changes the mailbox over
// IMAP (tests/cyrus/cyrus_mail.py). The tests run one at a time, each with a user of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "mailbox_state.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/sync/mail_round.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace {

using namespace testing;

struct ServerMessage {
    std::string folder;
    std::string entry;
    std::string message_id;
};

const jmap::testing::CyrusPeer& peer() {
    static const jmap::testing::CyrusPeer cyrus = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

// Runs the other client; its output.
std::string other_client(const std::string& user, const std::string& arguments) {
    const std::string command = "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " +
                                std::to_string(peer().imap_port) + " " + user + " " + arguments;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

// The store's messages by folder path ("Inbox", "Work"), each "subject[ seen][ flagged]", sorted.
MailboxState stored_by_path(store::Store& store, contracts::LocalId account) {
    auto rows = store::read_with(
        store, [&](sqlite3& db) -> std::expected<std::vector<std::array<std::string, 2>>, store::StoreError> {
            auto read = store::query_rows(
                db,
                "SELECT f.full_path, coalesce(m.subject,''), m.seen, m.flagged FROM messages m JOIN folders f ON "
                "f.id=m.folder_id WHERE m.account_id=?1 UNION ALL SELECT f.full_path, coalesce(m.subject,''), m.seen, "
                "m.flagged FROM message_folders mf JOIN messages m ON m.id=mf.message_id JOIN folders f ON "
                "f.id=mf.folder_id WHERE m.account_id=?1 AND mf.folder_id<>m.folder_id",
                {account}, [](const store::Row& row) -> std::expected<std::array<std::string, 2>, store::SqlError> {
                    auto folder = row.get<std::string>(0);
                    auto subject = row.get<std::string>(1);
                    auto seen = row.get<std::int64_t>(2);
                    auto flagged = row.get<std::int64_t>(3);
                    if (!folder || !subject || !seen || !flagged) return std::unexpected(store::SqlError{});
                    return std::array<std::string, 2>{*folder, message_entry(*subject, *seen != 0, *flagged != 0)};
                });
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return std::move(*read);
        });
    EXPECT_TRUE(rows);
    MailboxState state;
    for (auto& row : rows.value_or(std::vector<std::array<std::string, 2>>{})) state[row[0]].push_back(row[1]);
    sort_entries(state);
    return state;
}

// The account's address: the user name when it is one.
std::string address_of(const std::string& user) {
    return user.find('@') == std::string::npos ? user + "@localhost" : user;
}

std::multiset<std::string> stored_message_ids(store::Store& store, contracts::LocalId account) {
    auto rows = store::read_with(store, [&](sqlite3& db) -> std::expected<std::vector<std::string>, store::StoreError> {
        auto read = store::query_rows(db, "SELECT coalesce(message_id,'') FROM messages WHERE account_id=?1", {account},
                                      [](const store::Row& row) { return row.get<std::string>(0); });
        if (!read) return std::unexpected(store::StoreError(read.error()));
        return std::move(*read);
    });
    EXPECT_TRUE(rows) << "message ids";
    auto list = rows.value_or(std::vector<std::string>{});
    return {list.begin(), list.end()};
}

class CyrusRoundTest : public RoundFixture {
  protected:
    // A JMAP account of the store, signed in as `user`.
    std::shared_ptr<jmap::JmapProvider> sign_in(const std::string& user) {
        jmap_account_ = contracts::LocalId(write_row(
            *store_.handle,
            "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ruzuvir','J',"
            "?1,'#123456',?2,0)",
            {address_of(user), "{\"kind\":\"Ruzuvir\",\"email\":\"" + address_of(user) +
                                   "\",\"display_name\":\"J\",\"colour\":\"#123456\","
                                   "\"sync_window\":\"All\",\"endpoints\":{}}"}));
        jmap::JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        auto provider = jmap::make_jmap_provider(jmap_account_, options);
        auto settings = jmap::jmap_account_settings(address_of(user), {{"jmap_session_url", peer().url("/jmap/")}});
        auto check = provider->check_connection(contracts::CredentialsPassword{user, "secret"}, settings, {});
        EXPECT_TRUE(check) << contracts::provider_error_message(check.error());
        return provider;
    }
    // Another provider object of the same store account.
    std::shared_ptr<jmap::JmapProvider> sign_in_again(const std::string& user) {
        jmap::JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        auto provider = jmap::make_jmap_provider(jmap_account_, options);
        auto settings = jmap::jmap_account_settings(address_of(user), {{"jmap_session_url", peer().url("/jmap/")}});
        if (!provider->check_connection(contracts::CredentialsPassword{user, "secret"}, settings, {})) ::_exit(3);
        return provider;
    }
    // A child process that runs `step` round after round, on a store and a provider of its own (the parent's
    // runtime threads and connections do not exist in it), until `step` answers true or the child is killed.
    template <class Step>
    pid_t fork_rounds(const std::string& user, Step step) {
        const pid_t child = ::fork();
        if (child != 0) return child;
        Runtime runtime;
        auto opened = store::open_store(store_.dir.path());
        if (!opened) ::_exit(2);
        store::StorageWorker worker{*opened, runtime.pool.get_executor()};
        auto own = sign_in_again(user);
        RoundState state;
        for (;;) {
            auto round = RoundContext{worker,     own,   jmap_account_,
                                      publisher_, state, ProviderCallScope{runtime.pool.get_executor(), &timers_}};
            if (step(runtime, round)) ::_exit(0);
        }
    }
    SyncResult<std::vector<contracts::RemoteRef>> mail_round(std::shared_ptr<contracts::AccountProvider> provider) {
        auto round = RoundContext{worker_,       std::move(provider),
                                  jmap_account_, publisher_,
                                  state_,        ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        return run(steps_.reconcile_mail(round));
    }

    // The server's mailbox in the store's terms: IMAP "INBOX" is JMAP's "Inbox".
    static std::vector<ServerMessage> server_messages(const std::string& user) {
        std::vector<ServerMessage> out;
        std::istringstream lines(other_client(user, "state"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() != 5) continue;
            const std::string folder = fields[0] == "INBOX" ? "Inbox" : fields[0];
            out.push_back({folder, message_entry(fields[1], fields[2] == "1", fields[3] == "1"), fields[4]});
        }
        return out;
    }
    static MailboxState server_mailbox(const std::string& user) {
        MailboxState state;
        for (const auto& m : server_messages(user)) state[m.folder].push_back(m.entry);
        sort_entries(state);
        return state;
    }
    static std::multiset<std::string> server_message_ids(const std::string& user) {
        std::multiset<std::string> ids;
        // JMAP gives the Message-ID without its angle brackets.
        for (const auto& m : server_messages(user)) ids.insert(m.message_id.substr(1, m.message_id.size() - 2));
        return ids;
    }
    // The folders the server holds no message in do not show in the store's state either.
    MailboxState stored() { return stored_by_path(*store_.handle, jmap_account_); }

    std::int64_t stored_number(const std::string& sql, const std::string& text) {
        auto value = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto read = store::query_value<std::int64_t>(db, sql, {jmap_account_, text});
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return *read;
        });
        EXPECT_TRUE(value) << sql;
        return value.value_or(-1);
    }
    // The store's messages of the account with these subjects, in that order.
    std::vector<contracts::LocalId> message_ids(const std::vector<std::string>& subjects) {
        std::vector<contracts::LocalId> ids;
        for (const auto& subject : subjects) {
            ids.emplace_back(
                stored_number("SELECT id FROM messages WHERE account_id=?1 AND subject=?2", subject));
        }
        return ids;
    }
    std::uint64_t replay() {
        auto round = RoundContext{worker_,    provider_, jmap_account_,
                                  publisher_, state_,    ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        auto replayed = run(outbound_replay(round, kMaxOutboundBatch));
        EXPECT_TRUE(replayed) << sync_store_error_text(replayed.error());
        return replayed.value_or(0);
    }
    // How many messages the relay carried with this Message-ID.
    static std::size_t relayed(const std::string& message_id) {
        std::ifstream log(peer().relay_log);
        std::size_t count = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find("\"message_id\": \"<" + message_id + ">\"") != std::string::npos) ++count;
        }
        return count;
    }

    std::shared_ptr<jmap::JmapProvider> provider_;

    contracts::LocalId jmap_account_{0};
};

TEST_F(CyrusRoundTest, FirstSyncAndAnotherClientsChangesArriveInTheNextRound) {
    const std::string user = "carol";
    other_client(user, "create Work Archive");
    other_client(user, "deliver INBOX alpha bravo charlie delta");
    other_client(user, "deliver Work echo");
    other_client(user, "bulk Archive 205 old");  // two query pages and two Email/get chunks
    auto provider = sign_in(user);

    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(stored(), server_mailbox(user));
    EXPECT_EQ(stored()["Archive"].size(), 205u);
    EXPECT_EQ(stored_message_ids(*store_.handle, jmap_account_), server_message_ids(user));

    other_client(user, "deliver INBOX foxtrot");
    other_client(user, "flag INBOX alpha '\\Seen \\Flagged'");
    other_client(user, "move INBOX Work bravo");
    other_client(user, "expunge INBOX charlie");
    other_client(user, "expunge Archive old204");
    auto second = mail_round(provider);
    ASSERT_TRUE(second) << sync_store_error_text(second.error());
    EXPECT_EQ(stored(), server_mailbox(user));
    EXPECT_EQ(stored_message_ids(*store_.handle, jmap_account_), server_message_ids(user));

    auto quiet = mail_round(provider);
    ASSERT_TRUE(quiet) << sync_store_error_text(quiet.error());
    EXPECT_EQ(stored(), server_mailbox(user));
}

// A sync process killed with -9 in the middle of its first round: the next round, on the same store, loses and
// duplicates nothing.
TEST_F(CyrusRoundTest, ARoundKilledMidwayLosesAndDuplicatesNothing) {
    const std::string user = "dave";
    other_client(user, "create Bulk");
    other_client(user, "bulk Bulk 600 m");
    other_client(user, "bulk INBOX 30 i");
    auto provider = sign_in(user);

    const pid_t child = fork_rounds(user, [&](Runtime& runtime, RoundContext& round) {
        (void)await_on(runtime, steps_.reconcile_mail(round));
        return false;
    });
    ASSERT_NE(child, -1);
    // Killed once the first round has begun writing messages and before it has written them all.
    std::int64_t written = 0;
    for (int i = 0; i < 3000 && written == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        written = read_number(*store_.handle, "SELECT count(*) FROM messages");
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 630);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    other_client(user, "deliver INBOX late");
    auto after = mail_round(provider);
    ASSERT_TRUE(after) << sync_store_error_text(after.error());
    EXPECT_EQ(stored(), server_mailbox(user));
    EXPECT_EQ(stored_message_ids(*store_.handle, jmap_account_), server_message_ids(user));
}

// Every body kept offline: the batches' emails and bodies are read with several requests in flight, and the
// downloading process is killed with -9 once a batch is committed. The bodies committed stay, the next rounds bring
// the rest, and each message is stored once, with the bytes of its own message.
TEST_F(CyrusRoundTest, OfflineBodiesKilledMidwayArriveOnceEach) {
    const std::string user = "hank";
    constexpr std::int64_t kMessages = 800;
    other_client(user, "bulk INBOX " + std::to_string(kMessages) + " h");
    auto provider = sign_in(user);
    contracts::MailDownloadPolicy offline;
    offline.download_on_open = false;
    offline.window = contracts::SyncWindowAll{};
    ASSERT_TRUE(store::save_mail_download_policy(*store_.handle, jmap_account_, offline));
    auto listed = mail_round(provider);
    ASSERT_TRUE(listed) << sync_store_error_text(listed.error());
    ASSERT_EQ(read_number(*store_.handle, "SELECT count(*) FROM messages"), kMessages);

    const pid_t child = fork_rounds(user, [&](Runtime& runtime, RoundContext& round) {
        auto batch = await_on(runtime, steps_.download_offline_batch(round, kOfflineBatch));
        return batch && *batch == 0;
    });
    ASSERT_NE(child, -1);
    const std::string cached = "SELECT count(*) FROM messages WHERE body_cached=1";
    std::int64_t committed = 0;
    for (int i = 0; i < 6000 && committed == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        committed = read_number(*store_.handle, cached);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::int64_t kept = read_number(*store_.handle, cached);
    EXPECT_GE(kept, committed);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kMessages);

    for (int round_number = 0; round_number < 20; ++round_number) {
        auto round = RoundContext{worker_,    provider, jmap_account_,
                                  publisher_, state_,   ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        auto batch = run(steps_.download_offline_batch(round, kOfflineBatch));
        ASSERT_TRUE(batch) << sync_store_error_text(batch.error());
        if (*batch == 0) break;
    }
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM messages"), kMessages);
    EXPECT_EQ(read_number(*store_.handle, cached), kMessages);
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(DISTINCT blob_hash) FROM messages"), kMessages);
    using Stored = std::tuple<std::string, std::int64_t, std::string>;
    auto rows =
        store::read_with(*store_.handle, [](sqlite3& db) -> std::expected<std::vector<Stored>, store::StoreError> {
            auto read = store::query_rows(db, "SELECT subject, size, lower(hex(blob_hash)) FROM messages", {},
                                          [](const store::Row& row) -> std::expected<Stored, store::SqlError> {
                                              auto subject = row.get<std::string>(0);
                                              auto size = row.get<std::int64_t>(1);
                                              auto hash = row.get<std::string>(2);
                                              if (!subject || !size || !hash) return std::unexpected(store::SqlError{});
                                              return Stored(*subject, *size, *hash);
                                          });
            if (!read) return std::unexpected(store::StoreError(read.error()));
            return std::move(*read);
        });
    ASSERT_TRUE(rows);
    for (const auto& [subject, size, hash] : *rows) {
        auto address = contracts::fingerprint_from_hex(hash);
        ASSERT_TRUE(address) << subject;
        auto bytes = store::read_blob(*store_.handle, *address);
        ASSERT_TRUE(bytes) << subject;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        EXPECT_EQ(static_cast<std::int64_t>(text.size()), size) << subject;
        EXPECT_NE(text.find("\r\nSubject: " + subject + "\r\n"), std::string_view::npos) << subject;
    }
}

// Flags changed while offline reach the server when the outbound queue is replayed, once: a second replay has
// nothing left to send, and the next round finds the store and the server alike.
TEST_F(CyrusRoundTest, OfflineFlagChangesReplayOnce) {
    const std::string user = "erin";
    other_client(user, "create Kept");  // subscribes the Inbox too
    other_client(user, "deliver INBOX kilo lima");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());

    auto ids = store::read_with(
        *store_.handle, [&](sqlite3& db) -> std::expected<std::vector<std::int64_t>, store::StoreError> {
            auto rows =
                store::query_rows(db, "SELECT id FROM messages WHERE account_id=?1 ORDER BY subject", {jmap_account_},
                                  [](const store::Row& row) { return row.get<std::int64_t>(0); });
            if (!rows) return std::unexpected(store::StoreError(rows.error()));
            return std::move(*rows);
        });
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    const std::vector<contracts::LocalId> both{contracts::LocalId((*ids)[0]), contracts::LocalId((*ids)[1])};
    ASSERT_TRUE(store::set_message_flags(*store_.handle, both, patch, true));

    auto round = RoundContext{worker_,    provider, jmap_account_,
                              publisher_, state_,   ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
    auto replayed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(server_mailbox(user),
              (MailboxState{{"Inbox", {message_entry("kilo", true, true), message_entry("lima", true, true)}}}));
    auto again = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(again) << sync_store_error_text(again.error());

    auto next = mail_round(provider);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(stored(), server_mailbox(user));
}

// Deletions of messages made while offline reach the server when the outbound queue is replayed, once; the next
// round finds the store and the server alike. (A JMAP account's folders are created, renamed and deleted on the
// server at once: the store queues no folder removal for it.)
TEST_F(CyrusRoundTest, OfflineDeletionsReplayOnce) {
    const std::string user = "gina";
    other_client(user, "create Old");
    other_client(user, "deliver INBOX mike november oscar");
    other_client(user, "deliver Old papa quebec");
    provider_ = sign_in(user);
    auto first = mail_round(provider_);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());

    auto deleted = store::delete_messages(*store_.handle, message_ids({"mike", "november", "quebec"}));
    ASSERT_TRUE(deleted) << store::to_string(deleted.error());

    EXPECT_GT(replay(), 0u);
    EXPECT_EQ(server_mailbox(user), (MailboxState{{"Inbox", {message_entry("oscar", false, false)}},
                                                  {"Old", {message_entry("papa", false, false)}}}));
    EXPECT_EQ(replay(), 0u);

    auto next = mail_round(provider_);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(stored(), server_mailbox(user));
    EXPECT_EQ(stored_message_ids(*store_.handle, jmap_account_), server_message_ids(user));
}

// A draft saved offline, then sent: the replay uploads it, submits it once through the server, whose relay delivers
// it to bob; the Sent folder holds one copy and Drafts none, on the server and, after the next round, in the store.
TEST_F(CyrusRoundTest, AQueuedSendIsDeliveredOnceWithOneSentCopy) {
    const std::string user = "tess@send.test";
    provider_ = sign_in(user);
    auto first = mail_round(provider_);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    write_row(*store_.handle, "INSERT INTO identities(account_id,email) VALUES(?1,?2)", {jmap_account_, user});

    const std::string message_id = "queued-" + std::to_string(::getpid()) + "@send.test";
    const std::string wire = "From: Tess <tess@send.test>\r\nTo: Bob <bob@example.test>\r\nSubject: Rota\r\n"
                             "Date: Fri, 18 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + message_id +
                             ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMine.\r\n";
    const auto drafts = stored_number("SELECT id FROM folders WHERE account_id=?1 AND full_path=?2", "Drafts");
    store::DraftSnapshot draft;
    draft.target_folder_id = contracts::LocalId(drafts);
    draft.projection.raw.assign(wire.begin(), wire.end());
    draft.projection.fingerprint = contracts::Fingerprint::of(wire);
    draft.projection.received_at = contracts::DateTime::from_unix(1'797'000'000);
    draft.projection.flags.seen = true;
    draft.projection.flags.draft = true;
    auto folder = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
        auto read = store::query_value<std::string>(db, "SELECT remote_id FROM folders WHERE id=?1", {drafts});
        if (!read) return std::unexpected(store::StoreError(read.error()));
        return *read;
    });
    ASSERT_TRUE(folder);
    draft.composed.summary.folder = contracts::RemoteRef{jmap_account_, *folder, std::nullopt};
    draft.composed.summary.size = wire.size();
    draft.composed.summary.subject = "Rota";
    draft.composed.summary.from = {contracts::Address{"Tess", user}};
    draft.composed.complete = true;
    draft.document = store::records::SearchDocument{"Rota", "Tess " + user, "", wire, ""};
    auto saved = store::save_draft_snapshot(*store_.handle, std::move(draft));
    ASSERT_TRUE(saved) << store::to_string(saved.error());
    EXPECT_GT(replay(), 0u);

    auto queued = store::queue_prepared_submission(
        *store_.handle,
        store::SubmissionRequest{saved->id, saved->revision, {false, user, {"bob@example.test"}}, 0,
                                 true, std::nullopt},
        {reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()}, std::nullopt);
    ASSERT_TRUE(queued) << store::to_string(queued.error());
    EXPECT_GT(replay(), 0u);
    EXPECT_EQ(replay(), 0u);

    EXPECT_EQ(relayed(message_id), 1u);
    std::multiset<std::string> bob_has, tess_has;
    for (const auto& m : server_messages("bob"))
        if (m.message_id == "<" + message_id + ">") bob_has.insert(m.folder);
    for (const auto& m : server_messages(user))
        if (m.message_id == "<" + message_id + ">") tess_has.insert(m.folder);
    EXPECT_EQ(bob_has, std::multiset<std::string>{"Inbox"});
    EXPECT_EQ(tess_has, std::multiset<std::string>{"Sent"});

    auto next = mail_round(provider_);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(stored(), server_mailbox(user));
    EXPECT_EQ(stored_number("SELECT count(*) FROM messages m JOIN folders f ON f.id=m.folder_id WHERE "
                            "m.account_id=?1 AND m.message_id=?2 AND f.full_path='Sent'",
                            message_id),
              1);
    EXPECT_EQ(stored_number("SELECT count(*) FROM messages WHERE account_id=?1 AND message_id=?2", message_id), 1);
}

// The IMAP provider's first read in steps on Cyrus, another client changing the folder between the steps: the steps
// after the first go on with the selection the one before made on the kept session, the last selects anew, and
// what the steps report adds up to the folder as the server holds it (a message read before flagged, one read
// before and one not yet read expunged).
TEST_F(CyrusRoundTest, AnImapReadInStepsEndsWithTheFolderAsTheServerHoldsItWhileAnotherClientChangesIt) {
    const std::string user = "frank";
    other_client(user, "create Stepped");
    other_client(user, "bulk Stepped 40 step");

    imap::ImapProviderOptions options;
    options.extra_trust_anchors_pem.push_back(peer().ca_pem);
    options.new_messages_per_step = 5;  // 40 messages: eight steps
    auto provider = imap::make_imap_provider(contracts::LocalId{3}, std::move(options));
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = user + "@example.test";
    settings.display_name = user;
    settings.endpoints["imap_url"] = "imap://localhost:" + std::to_string(peer().imap_port);
    settings.endpoints["smtp_url"] = "smtp://localhost:" + std::to_string(peer().smtp_port);
    settings.endpoints["allow_unencrypted"] = "true";  // the test server's IMAP listener offers no TLS
    auto checked = provider->check_connection(contracts::CredentialsPassword{user, "secret"}, settings, {});
    ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());
    auto folders = provider->mail()->list_folders({});
    ASSERT_TRUE(folders) << contracts::provider_error_message(folders.error());
    std::optional<contracts::RemoteRef> stepped;
    for (const auto& folder : *folders) {
        if (folder.name == "Stepped") stepped = folder.remote;
    }
    ASSERT_TRUE(stepped.has_value());

    // What the read reports, by remote id: its subject and flags as last reported.
    std::map<std::string, std::pair<std::string, contracts::Flags>> read;
    std::optional<std::string> checkpoint;
    int steps = 0;
    for (bool more = true; more;) {
        ASSERT_LT(steps, 20) << "the read does not end";
        if (steps == 3) {
            // Between the third and the fourth step: a message read and one not read yet change and go.
            other_client(user, "flag Stepped step38 '\\Flagged \\Seen'");
            other_client(user, "expunge Stepped step36");
            other_client(user, "expunge Stepped step9");
        }
        auto delta = provider->mail()->sync_folder(*stepped, checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(delta) << contracts::provider_error_message(delta.error());
        ++steps;
        for (const auto& message : delta->messages) read[message.remote.remote_id] = {message.subject, message.flags};
        for (const auto& change : delta->changes) {
            auto found = read.find(change.remote.remote_id);
            ASSERT_NE(found, read.end()) << change.remote.remote_id;
            found->second.second = change.flags;
        }
        for (const auto& gone : delta->removed) read.erase(gone);
        more = delta->more;
        checkpoint = delta->checkpoint;
    }
    EXPECT_GE(steps, 8);
    std::vector<std::string> ours;
    for (const auto& [id, entry] : read) ours.push_back(message_entry(entry.first, entry.second.seen, entry.second.flagged));
    std::ranges::sort(ours);
    const auto held = server_mailbox(user)["Stepped"];
    EXPECT_EQ(held.size(), 38u);
    EXPECT_EQ(ours, held);
    EXPECT_NE(std::ranges::find(held, message_entry("step38", true, true)), held.end());
}

}  // namespace
}  // namespace quillpost::sync
