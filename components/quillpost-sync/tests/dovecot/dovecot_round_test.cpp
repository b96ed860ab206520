// The mail round against a real IMAP server: a private Dovecot that the test binary's CTest fixture starts from the
// IMAP component's peer script. The tests of this binary run one at a time (one of them stops the server), each
// with a mailbox user of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dovecot/account_rounds.hpp"
#include "dovecot/interposed_provider.hpp"
#include "mailbox_state.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/staging_slices.hpp"
#include "quillpost/store/query.hpp"
#include "mail_round_steps.hpp"
#include "quillpost/sync/outbound_replay.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace {

using namespace testing;
using imap::testing::DovecotPeer;

class DovecotRoundTest : public RoundFixture {
  protected:
    void SetUp() override {
        peer_ = imap::testing::dovecot_peer();
        ASSERT_NE(peer_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        // Several tests sign in as one user and read the whole account: each starts on mailboxes as the server's
        // start left them, not on the folders and messages of the tests CTest happened to run before it.
        ASSERT_TRUE(peer_->reset_mailboxes()) << "the server kept mail of the tests before this one";
    }

    // A provider signed in as `user`, for the store's account.
    std::shared_ptr<InterposedProvider> sign_in(const std::string& user,
                                                std::size_t new_messages_per_step = imap::ImapProviderOptions{}.new_messages_per_step) {
        imap::ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        options.new_messages_per_step = new_messages_per_step;
        auto inner = imap::make_imap_provider(account_, std::move(options));
        auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer_->imaps_port));
        settings.email = address(user);
        auto check = inner->check_connection(contracts::CredentialsPassword{address(user), "secret"}, settings, {});
        EXPECT_TRUE(check) << contracts::provider_error_message(check.error());
        return std::make_shared<InterposedProvider>(inner);
    }
    // The stored messages of the server folder `folder` as (local id, remote id), in row order.
    std::vector<std::pair<std::int64_t, std::string>> rows_in_folder(const std::string& folder) {
        using Row = std::pair<std::int64_t, std::string>;
        auto rows = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::vector<Row>, store::StoreError> {
            auto found = store::query_rows(
                db,
                "SELECT m.id,m.remote_id FROM messages m JOIN folders f ON f.id=m.folder_id WHERE m.account_id=?1 "
                "AND f.remote_id=?2 ORDER BY m.id",
                {account_, folder}, [](const store::Row& row) -> std::expected<Row, store::SqlError> {
                    auto id = row.get<std::int64_t>(0);
                    auto remote = row.get<std::string>(1);
                    if (!id || !remote) return std::unexpected(store::SqlError{});
                    return Row{*id, *remote};
                });
            if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
            return std::move(*found);
        });
        EXPECT_TRUE(rows.has_value());
        return rows.value_or(std::vector<Row>{});
    }
    // A provider as sign_in gives, whose second read of `folder` is cut off (the connection lost), so that a read
    // in steps stops after its first step.
    std::shared_ptr<InterposedProvider> cut_after_first_step(const std::string& user, const std::string& folder,
                                                             std::size_t new_messages_per_step) {
        auto provider = sign_in(user, new_messages_per_step);
        provider->fail_sync = [folder, calls = 0](const contracts::RemoteRef& ref) mutable
            -> std::optional<contracts::ProviderError> {
            if (ref.remote_id != folder || ++calls != 2) return std::nullopt;
            return contracts::ProviderError(contracts::ProviderError::Network{"connection cut"});
        };
        return provider;
    }
    SyncResult<std::vector<contracts::RemoteRef>> mail_round(std::shared_ptr<contracts::AccountProvider> provider) {
        auto round = context(std::move(provider));
        return run(steps_.reconcile_mail(round));
    }

    static std::string address(const std::string& user) { return user + "@example.test"; }
    // `command` such as "mailbox create", then its arguments.
    void doveadm(const std::string& user, const std::string& command, const std::string& arguments) {
        ASSERT_TRUE(peer_->doveadm(command + " -u " + address(user) + " " + arguments)) << command << " " << arguments;
    }
    void deliver(const std::string& user, const std::string& folder, const std::string& subject,
                 std::string_view body = "Hello.\r\n") {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        const std::string recipient = folder == "INBOX" ? address(user) : user + "+" + folder + "@example.test";
        lmtp.deliver(recipient, imap::testing::test_message(subject, body));
    }

    // The server's own account of `folders`, as doveadm reports it.
    MailboxState server_mailbox(const std::string& user, const std::set<std::string>& folders) {
        std::istringstream lines(
            peer_->doveadm_output("-f tab fetch -u " + address(user) + " 'mailbox flags hdr.subject' ALL"));
        MailboxState state;
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            const auto first = line.find('\t');
            const auto second = line.find('\t', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string mailbox = line.substr(0, first);
            const std::string flags = line.substr(first + 1, second - first - 1);
            if (!folders.contains(mailbox)) continue;
            state[mailbox].push_back(message_entry(line.substr(second + 1), flags.find("\\Seen") != std::string::npos,
                                                   flags.find("\\Flagged") != std::string::npos));
        }
        sort_entries(state);
        return state;
    }
    MailboxState stored_subset(const std::set<std::string>& folders) {
        auto state = stored_mailbox(*store_.handle, account_);
        std::erase_if(state, [&](const auto& entry) { return !folders.contains(entry.first); });
        return state;
    }

    // Stops the whole server (its connections go with it) and starts it again on the same ports and mail.
    void stop_server() {
        std::ifstream pid_file(peer_->dir + "/run/master.pid");
        pid_t pid = 0;
        ASSERT_TRUE(pid_file >> pid);
        // Gone as after a crash: the sessions still open end with the server, as new connections are refused.
        std::vector<pid_t> children;
        std::ifstream listed("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child = 0; listed >> child;) children.push_back(child);
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (pid_t child : children) ::kill(child, SIGKILL);
        ASSERT_NE(::kill(pid, 0), 0) << "Dovecot did not stop";
    }
    void start_server() {
        const std::string command = "dovecot -c " + peer_->dir + "/dovecot.conf </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (int i = 0; i < 400; ++i) {
            if (peer_->doveadm("mailbox list -u " + address("carol"))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "Dovecot did not come back";
    }

    // The commands that the sessions of "tally" (or "tilly": the users whose sessions the peer records) sent so far,
    // from the lines of the server's input records, once they stopped growing; with `word`, only the commands
    // holding it. With `answers`, the lines of the server's answers instead.
    std::size_t commands_sent(std::string_view word = {}, const std::string& user = "tally", bool answers = false) const {
        const auto count = [&] {
            std::size_t lines = 0;
            for (const auto& entry : std::filesystem::directory_iterator(peer_->dir + "/rawlog/" + user)) {
                if (entry.path().extension() != (answers ? ".out" : ".in")) continue;
                std::ifstream file(entry.path());
                for (std::string line; std::getline(file, line);) {
                    if (line.find(word) != std::string::npos) ++lines;
                }
            }
            return lines;
        };
        for (std::size_t previous = count();; previous = count()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (count() == previous) return previous;
        }
    }
    // Fills the folder `folder` of `user` with `count` messages "<prefix>-N", four deliveries at a time.
    void fill(const std::string& user, const std::string& folder, int count, const std::string& prefix) {
        std::vector<std::thread> senders;
        for (int part = 0; part < 4; ++part) {
            senders.emplace_back([&, part] {
                imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
                for (int i = part; i < count; i += 4) {
                    lmtp.deliver(user + "+" + folder + "@example.test",
                                 imap::testing::test_message(prefix + "-" + std::to_string(i)));
                }
            });
        }
        for (auto& sender : senders) sender.join();
    }

    // The soak child's command line for `user` of this store's account.
    std::vector<std::string> soak_child(const std::string& user) const {
        return {QUILLPOST_SOAK_CHILD, store_.dir.path().string(), std::to_string(account_.value()), user,
                std::to_string(peer_->imaps_port), peer_->dir + "/tls/ca.pem"};
    }
    // Marks the stored messages read as "Mark all as read" queues them: 256 a change.
    void mark_read(const std::vector<std::pair<std::int64_t, std::string>>& rows) {
        contracts::FlagsPatch read;
        read.seen = true;
        for (std::size_t start = 0; start < rows.size(); start += 256) {
            std::vector<contracts::LocalId> ids;
            for (std::size_t i = start; i < std::min(rows.size(), start + 256); ++i) ids.emplace_back(rows[i].first);
            ASSERT_TRUE(store::set_message_flags(*store_.handle, ids, read, true));
        }
    }

    const DovecotPeer* peer_ = nullptr;
};

// Another client files, flags, moves, expunges and renames; one round brings the store to the server's state with
// nothing lost and nothing twice, and a round after it finds nothing to change.
TEST_F(DovecotRoundTest, AMailboxChangedByAnotherClientConvergesInOneRound) {
    const std::string user = "carol";
    const std::set<std::string> folders{"INBOX", "Work", "Old", "New"};
    doveadm(user, "mailbox create", "Work Old");
    for (const auto* subject : {"alpha", "bravo", "charlie", "delta"}) deliver(user, "INBOX", subject);
    deliver(user, "Work", "echo");
    deliver(user, "Old", "foxtrot");
    deliver(user, "Old", "golf");
    auto provider = sign_in(user);

    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(stored_subset(folders), server_mailbox(user, folders));
    EXPECT_EQ(stored_subset(folders)["INBOX"].size(), 4u);

    deliver(user, "INBOX", "hotel");
    doveadm(user, "flags add", "'\\Flagged \\Seen' mailbox INBOX HEADER Subject alpha");
    doveadm(user, "move", "Work mailbox INBOX HEADER Subject bravo");
    doveadm(user, "expunge", "mailbox INBOX HEADER Subject charlie");
    doveadm(user, "mailbox rename", "Old New");

    auto second = mail_round(provider);
    ASSERT_TRUE(second) << sync_store_error_text(second.error());
    const auto expected = server_mailbox(user, folders);
    EXPECT_EQ(expected, (MailboxState{{"INBOX", {"alpha seen flagged", "delta", "hotel"}},
                                      {"New", {"foxtrot", "golf"}},
                                      {"Work", {"bravo", "echo"}}}));
    EXPECT_EQ(stored_subset(folders), expected);
    const auto paths = stored_folder_paths(*store_.handle, account_);
    EXPECT_NE(std::ranges::find(paths, "New"), paths.end());
    EXPECT_EQ(std::ranges::find(paths, "Old"), paths.end());

    auto idle = mail_round(provider);
    ASSERT_TRUE(idle) << sync_store_error_text(idle.error());
    EXPECT_EQ(stored_subset(folders), expected);
}

// The server goes away between two folders of a round: the round ends with the error, what was applied stays, and
// the next round against the restarted server completes the mailbox without duplicates.
TEST_F(DovecotRoundTest, ARoundCutByTheServerStoppingRecoversOnTheNextRound) {
    const std::string user = "pop1";
    const std::set<std::string> folders{"INBOX", "Later"};
    doveadm(user, "mailbox create", "Later");
    for (const auto* subject : {"one", "two", "three"}) deliver(user, "INBOX", subject);
    deliver(user, "Later", "four");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());

    deliver(user, "INBOX", "five");
    deliver(user, "Later", "six");
    doveadm(user, "flags add", "'\\Seen' mailbox INBOX HEADER Subject one");
    bool stopped = false;
    provider->before_sync = [&](const contracts::RemoteRef& folder) {
        if (folder.remote_id.find("Later") == std::string::npos || stopped) return;
        stopped = true;
        stop_server();
    };
    auto cut = mail_round(provider);
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is_provider(contracts::ProviderErrorKind::Network)) << sync_store_error_text(cut.error());
    // The Inbox went in before the cut.
    EXPECT_EQ(stored_subset({"INBOX"})["INBOX"], (std::vector<std::string>{"five", "one seen", "three", "two"}));

    provider->before_sync = nullptr;
    start_server();
    auto recovered = mail_round(provider);
    ASSERT_TRUE(recovered) << sync_store_error_text(recovered.error());
    EXPECT_EQ(stored_subset(folders), server_mailbox(user, folders));
    EXPECT_EQ(stored_subset(folders)["Later"], (std::vector<std::string>{"four", "six"}));
}

// alice sees two of bob's folders: his Inbox, which she may read, and "Private", which she may only see (its
// selection is refused). Every round syncs her own mail and bob's Inbox; "Private" stays listed and empty.
TEST_F(DovecotRoundTest, AFolderTheAccountMayNotReadDoesNotStopTheRound) {
    deliver("alice", "INBOX", "own");
    deliver("bob", "INBOX", "shared");
    deliver("bob", "Private", "secret");
    const std::set<std::string> readable{"INBOX", "Shared Folders/bob@example.test"};
    auto provider = sign_in("alice");
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    EXPECT_EQ(stored_subset(readable), (MailboxState{{"INBOX", {"own"}}, {"Shared Folders/bob@example.test", {"shared"}}}));
    const auto paths = stored_folder_paths(*store_.handle, account_);
    EXPECT_NE(std::ranges::find(paths, "Shared Folders/bob@example.test/Private"), paths.end());
    EXPECT_TRUE(stored_subset({"Shared Folders/bob@example.test/Private"}).empty());

    deliver("alice", "INBOX", "later");
    deliver("bob", "INBOX", "shared later");
    auto second = mail_round(provider);
    ASSERT_TRUE(second) << sync_store_error_text(second.error());
    EXPECT_EQ(stored_subset(readable),
              (MailboxState{{"INBOX", {"later", "own"}}, {"Shared Folders/bob@example.test", {"shared", "shared later"}}}));

    // bob takes the right to read back: what alice has of his Inbox stays, and her own mail still comes in.
    ASSERT_TRUE(peer_->doveadm("acl set -u " + address("bob") + " INBOX user=" + address("alice") + " lookup"));
    deliver("alice", "INBOX", "last");
    auto third = mail_round(provider);
    ASSERT_TRUE(third) << sync_store_error_text(third.error());
    EXPECT_EQ(stored_subset(readable), (MailboxState{{"INBOX", {"last", "later", "own"}},
                                                     {"Shared Folders/bob@example.test", {"shared", "shared later"}}}));
}

// Another client renames or deletes a folder between the round's folder list and that folder's turn: the round goes
// on without it, and the next round follows the rename or drops the folder.
TEST_F(DovecotRoundTest, AFolderRenamedOrDeletedBeforeItsTurnIsLeftToTheNextRound) {
    struct Case {
        std::string folder;
        std::string renamed_to;  // empty: deleted
        MailboxState after;
    };
    const std::vector<Case> cases{{"Moving", "Moved", MailboxState{{"Moved", {"travels"}}, {"Staying", {"stays"}}}},
                                  {"Vanishing", "", MailboxState{{"Moved", {"travels"}}, {"Staying", {"stays"}}}}};
    const std::string user = "dave";
    doveadm(user, "mailbox create", "Staying");
    deliver(user, "Staying", "stays");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        doveadm(user, "mailbox create", c.folder);
        deliver(user, c.folder, "travels");
        auto provider = sign_in(user);
        auto other = sign_in(user);
        bool changed = false;
        provider->before_sync = [&](const contracts::RemoteRef& folder) {
            if (folder.remote_id != c.folder || changed) return;
            changed = true;
            if (c.renamed_to.empty()) {
                doveadm(user, "mailbox delete", "-s " + c.folder);
                return;
            }
            auto done = other->rename_folder(folder, c.renamed_to, {});
            ASSERT_TRUE(done.has_value()) << contracts::provider_error_message(done.error());
        };
        auto during = mail_round(provider);
        ASSERT_TRUE(changed);
        ASSERT_TRUE(during) << sync_store_error_text(during.error());

        provider->before_sync = nullptr;
        auto next = mail_round(provider);
        ASSERT_TRUE(next) << sync_store_error_text(next.error());
        const std::set<std::string> folders{c.folder, "Moved", "Staying"};
        EXPECT_EQ(stored_subset(folders), c.after);
        EXPECT_EQ(stored_subset(folders), server_mailbox(user, folders));
    }
}

// Another client deletes a folder while the round looks for a message that vanished from the Inbox: the look-up
// goes on without that folder, the round completes, and the next one drops the folder.
TEST_F(DovecotRoundTest, AFolderDeletedWhileVanishedMessagesAreLookedUpDoesNotStopTheRound) {
    const std::string user = "erin";
    doveadm(user, "mailbox create", "Doomed");
    deliver(user, "INBOX", "leaves");
    deliver(user, "INBOX", "stays");
    deliver(user, "Doomed", "doomed");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    ASSERT_EQ(stored_subset({"INBOX", "Doomed"}), (MailboxState{{"Doomed", {"doomed"}}, {"INBOX", {"leaves", "stays"}}}));

    doveadm(user, "expunge", "mailbox INBOX header Subject leaves");
    bool deleted = false;
    provider->before_lookup = [&](const contracts::RemoteRef& folder) {
        if (folder.remote_id != "Doomed" || deleted) return;
        deleted = true;
        doveadm(user, "mailbox delete", "Doomed");
    };
    auto during = mail_round(provider);
    ASSERT_TRUE(deleted);
    ASSERT_TRUE(during) << sync_store_error_text(during.error());
    EXPECT_EQ(stored_subset({"INBOX"}), (MailboxState{{"INBOX", {"stays"}}}));

    provider->before_lookup = nullptr;
    auto next = mail_round(provider);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(stored_subset({"INBOX", "Doomed"}), (MailboxState{{"INBOX", {"stays"}}}));
}

// Another client expunges many messages of a folder: the next round settles them with a number of commands that the
// folders set, not the messages (a look-up and a probe by compact UID sets), as the server's own record of the
// sessions counts them: 1,000 expunged and then 5,000 cost alike, a few commands more than the round with nothing
// new after each. The store keeps exactly what the server kept.
TEST_F(DovecotRoundTest, ManyMessagesExpungedByAnotherClientCostCommandsPerFolderNotPerMessage) {
    const std::string user = "tally";  // the peer records this user's sessions
    constexpr int kFilled = 6'000;
    doveadm(user, "mailbox create", "Bulk");
    fill(user, "Bulk", kFilled, "bulk");
    // One round with a provider of its own, signed in before the count starts and gone (its sessions with it)
    // before it ends: the commands the round itself sent.
    const auto counted_round = [&] {
        auto provider = sign_in(user);
        const std::size_t before = commands_sent();
        auto done = mail_round(provider);
        EXPECT_TRUE(done) << sync_store_error_text(done.error());
        provider.reset();
        return commands_sent() - before;
    };
    const auto stored_in_bulk = [&] { return rows_in_folder("Bulk").size(); };

    counted_round();
    ASSERT_EQ(stored_in_bulk(), static_cast<std::size_t>(kFilled));
    // What a round costs beyond the quiet round that follows it, whose flag reading covers the same messages.
    const auto beyond_quiet = [&](const std::string& expunged, std::size_t left) {
        doveadm(user, "expunge", "mailbox Bulk uid " + expunged);
        const std::size_t changed = counted_round();
        EXPECT_EQ(stored_in_bulk(), left);
        const std::size_t quiet = counted_round();
        std::cout << "commands: " << expunged << " expunged " << changed << ", the quiet round after it " << quiet
                  << "\n";
        return changed - std::min(changed, quiet);
    };
    const std::size_t thousand = beyond_quiet("1:1000", kFilled - 1'000);
    const std::size_t five_thousand = beyond_quiet("1001:6000", 0);
    EXPECT_EQ(stored_subset({"Bulk"}), server_mailbox(user, {"Bulk"}));
    EXPECT_LE(thousand, 12u);
    EXPECT_LE(five_thousand, thousand + 2);
}

// A round of a folder read whole before compares its UIDNEXT and message count with what the last round left: a
// quiet round lists no UID at all, messages only added are looked for from the last UIDNEXT on, and only a count
// that the arrivals do not explain lists the folder again, in ranges (the server offers ESEARCH). Another client's
// arrival beside an expunge (as many messages as before) is still seen as both.
TEST_F(DovecotRoundTest, AQuietRoundListsNoUidAndWhatAnotherClientChangedIsStillSeen) {
    const std::string user = "tally";
    constexpr int kFilled = 2'000;
    doveadm(user, "mailbox create", "Large");
    fill(user, "Large", kFilled, "large");
    const auto round = [&] {
        auto provider = sign_in(user);
        auto done = mail_round(provider);
        EXPECT_TRUE(done) << sync_store_error_text(done.error());
    };
    const auto searches_of = [&](const auto& action, std::string_view word) {
        const std::size_t before = commands_sent(word);
        action();
        return commands_sent(word) - before;
    };
    round();
    ASSERT_EQ(rows_in_folder("Large").size(), static_cast<std::size_t>(kFilled));

    EXPECT_EQ(searches_of(round, "SEARCH"), 0u);

    deliver(user, "Large", "arrived");
    deliver(user, "INBOX", "arrived too");
    EXPECT_EQ(searches_of(round, "SEARCH ALL"), 0u);
    EXPECT_EQ(rows_in_folder("Large").size(), static_cast<std::size_t>(kFilled + 1));
    EXPECT_EQ(stored_subset({"Large", "INBOX"}), server_mailbox(user, {"Large", "INBOX"}));
    EXPECT_EQ(searches_of(round, "SEARCH"), 0u);

    doveadm(user, "expunge", "mailbox Large uid 10:19");
    EXPECT_EQ(searches_of(round, "UID SEARCH ALL"), 0u);  // the listing came as ranges
    EXPECT_EQ(rows_in_folder("Large").size(), static_cast<std::size_t>(kFilled - 9));

    // One gone and one come: the count is the last round's.
    doveadm(user, "expunge", "mailbox Large uid 30");
    deliver(user, "Large", "replacement");
    round();
    EXPECT_EQ(rows_in_folder("Large").size(), static_cast<std::size_t>(kFilled - 9));
    EXPECT_EQ(stored_subset({"Large", "INBOX"}), server_mailbox(user, {"Large", "INBOX"}));
    EXPECT_EQ(searches_of(round, "SEARCH"), 0u);
}

// The stored messages of the server folder `folder` that are still unread.
std::int64_t unread_in(store::Store& store, contracts::LocalId account, const std::string& folder) {
    auto count = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(
            db,
            "SELECT count(*) FROM messages m JOIN folders f ON f.id=m.folder_id WHERE m.account_id=?1 AND "
            "f.remote_id=?2 AND m.seen=0",
            {account, folder});
        if (!value) return std::unexpected(store::StoreError(std::move(value.error())));
        return *value;
    });
    EXPECT_TRUE(count.has_value());
    return count.value_or(-1);
}

// A folder marked read goes out as the window queues it, 256 messages a change; the server takes all of them as one
// change (one SELECT and one STORE of the UID set, no search), and the rounds after it read only what changed since
// the last one (the server keeps mod-sequences): a quiet round costs a few commands a folder, however many messages
// they hold, and our own change is no re-read of every flag. What another client changes meanwhile (a flag, an
// expunge) is still seen.
TEST_F(DovecotRoundTest, AFolderMarkedReadIsOneChangeAndQuietRoundsCostCommandsPerFolder) {
    const std::string user = "tally";
    constexpr int kMarked = 3'000;
    constexpr int kSide = 1'500;
    doveadm(user, "mailbox create", "Marked");
    doveadm(user, "mailbox create", "Beside");
    fill(user, "Marked", kMarked, "marked");
    fill(user, "Beside", kSide, "beside");
    const auto counted = [&](const auto& action, std::string_view word = {}) {
        const std::size_t before = commands_sent(word);
        action();
        return commands_sent(word) - before;
    };
    const auto round = [&] {
        auto provider = sign_in(user);
        auto done = mail_round(provider);
        EXPECT_TRUE(done) << sync_store_error_text(done.error());
    };
    round();
    ASSERT_EQ(rows_in_folder("Marked").size(), static_cast<std::size_t>(kMarked));
    const auto folders = read_number(*store_.handle, "SELECT count(*) FROM folders WHERE remote_id IS NOT NULL");
    ASSERT_GT(folders, 2);

    // A quiet round: the folder list, then a selection and an inventory a folder, and no flag read at all.
    const std::size_t quiet = counted(round);
    const std::size_t quiet_fetches = counted(round, "UID FETCH");
    std::cout << "commands: a quiet round over " << folders << " folders " << quiet << "\n";
    EXPECT_LE(quiet, static_cast<std::size_t>(3 * folders + 8));
    EXPECT_EQ(quiet_fetches, 0u);

    // "Mark all as read", as the window queues it.
    mark_read(rows_in_folder("Marked"));
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 0);
    const auto replay = [&] {
        auto provider = sign_in(user);
        auto context_of_round = context(provider);
        auto replayed = run(outbound_replay(context_of_round, kMaxOutboundBatch));
        ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    };
    const std::size_t before = commands_sent();
    const std::size_t selects = commands_sent("SELECT");
    const std::size_t searches = commands_sent("UID SEARCH");
    const std::size_t stores = commands_sent("UID STORE");
    replay();
    // The conditional store names every message it changed: none is looked for, before it or after it.
    EXPECT_EQ(commands_sent("SELECT") - selects, 1u);
    EXPECT_EQ(commands_sent("UID SEARCH") - searches, 0u);
    EXPECT_EQ(commands_sent("UID STORE") - stores, 1u);
    EXPECT_LE(commands_sent() - before, 6u);
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    EXPECT_EQ(server_mailbox(user, {"Marked"}).at("Marked").size(), static_cast<std::size_t>(kMarked));
    EXPECT_EQ(peer_->doveadm_output("search -u tally@example.test mailbox Marked UNSEEN"), "");

    // The round after it reads the flags our change moved in one command, not in runs of 100.
    EXPECT_LE(counted(round, "UID FETCH"), 1u);
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 0);

    // Another client marks one unread and expunges one beside: both are seen, with a few commands more.
    doveadm(user, "flags remove", "'\\Seen' mailbox Marked uid 5");
    doveadm(user, "expunge", "mailbox Beside uid 7");
    const std::size_t changed = counted(round);
    EXPECT_LE(changed, quiet + 12);  // the expunged message is looked for account-wide
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 1);
    EXPECT_EQ(rows_in_folder("Beside").size(), static_cast<std::size_t>(kSide - 1));
    EXPECT_EQ(stored_subset({"Marked", "Beside"}), server_mailbox(user, {"Marked", "Beside"}));
}

// "Mark all as read" sent on by the replay, and the rounds after it, on the account's one provider as the program
// holds it: the round reads none of our own changes back (no UID FETCH at all), and when another client changes
// flags after ours (a message we left alone, and one of ours) the round reads those two and no more; the store ends
// as the server is.
TEST_F(DovecotRoundTest, TheRoundAfterOurOwnFlagChangeReadsOnlyAnotherClientsChanges) {
    const std::string user = "tilly";
    constexpr std::size_t kMessages = 600;
    doveadm(user, "mailbox create", "Marked");
    fill(user, "Marked", static_cast<int>(kMessages), "marked");
    auto provider = sign_in(user);
    const auto round = [&] {
        auto done = mail_round(provider);
        ASSERT_TRUE(done) << sync_store_error_text(done.error());
    };
    const auto replay = [&] {
        auto context_of_round = context(provider);
        auto replayed = run(outbound_replay(context_of_round, kMaxOutboundBatch));
        ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
        EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    };
    // The UID of a stored reference ["Marked",validity,uid].
    const auto uid_of = [](const std::string& remote_id) {
        const auto comma = remote_id.rfind(',');
        return remote_id.substr(comma + 1, remote_id.size() - comma - 2);
    };
    round();
    auto rows = rows_in_folder("Marked");
    ASSERT_EQ(rows.size(), kMessages);
    const auto untouched = rows.back();
    rows.pop_back();

    mark_read(rows);
    replay();
    EXPECT_EQ(server_mailbox(user, {"Marked"}), stored_subset({"Marked"}));
    const std::size_t fetches = commands_sent("UID FETCH", user);
    round();
    EXPECT_EQ(commands_sent("UID FETCH", user), fetches);
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 1);

    // Ours again (a flag on a few), then another client's two changes before the next round.
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    const std::vector<contracts::LocalId> few{contracts::LocalId(rows[0].first), contracts::LocalId(rows[1].first)};
    ASSERT_TRUE(store::set_message_flags(*store_.handle, few, flagged, true));
    replay();
    doveadm(user, "flags add", "'\\Flagged' mailbox Marked uid " + uid_of(untouched.second));
    doveadm(user, "flags remove", "'\\Seen' mailbox Marked uid " + uid_of(rows[5].second));
    const std::size_t answers = commands_sent("FETCH (UID", user, true);
    round();
    EXPECT_EQ(commands_sent("FETCH (UID", user, true) - answers, 2u);
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 2);
    EXPECT_EQ(stored_subset({"Marked"}), server_mailbox(user, {"Marked"}));
}

// A flag change that reached the server ahead of a write that never committed: the store holds nothing of it, and
// the next round brings the server's flags in. The write fails on the disk (the provider that sent the change reads
// the folder next), or the program is killed between the STORE and the commit (a new provider does).
TEST_F(DovecotRoundTest, AFlagChangeSentAheadOfAWriteThatNeverCommittedComesBackFromTheServer) {
    const std::string user = "tilly";
    constexpr int kMessages = 20;
    static std::atomic<bool> failing{false};
    ASSERT_TRUE(store::write_transaction(*store_.handle, [&](sqlite3& db, std::vector<store::StoreChange>&) {
        sqlite3_commit_hook(&db, [](void*) { return failing.load() ? 1 : 0; }, nullptr);
        return std::expected<void, store::StoreError>{};
    }));
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed before the commit" : "the write failed");
        const std::string folder = killed ? "Killed" : "Unwritten";
        doveadm(user, "mailbox create", folder);
        fill(user, folder, kMessages, folder);
        auto provider = sign_in(user);
        auto first = mail_round(provider);
        ASSERT_TRUE(first) << sync_store_error_text(first.error());
        std::vector<contracts::LocalId> ids;
        for (const auto& row : rows_in_folder(folder)) ids.emplace_back(row.first);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kMessages));

        ReplayAhead replaying;
        failing = true;
        const auto send = [&](store::ClaimedFlagChange change) {
            if (killed) {
                // Sent as the round sends it; the program then ends before the commit, and its round with it.
                EXPECT_TRUE(provider->set_stored_flags(change.change.targets, change.change.patch, {}));
                return true;
            }
            replaying.start(std::move(change), [&](HandedFlagChanges& handed) {
                auto round = context(provider);
                round.handed = &handed;
                return run(outbound_replay(round, kMaxOutboundBatch));
            });
            for (int i = 0;
                 i < 400 &&
                 !peer_->doveadm_output("search -u " + address(user) + " mailbox " + folder + " UNFLAGGED").empty();
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            return true;
        };
        auto written = write_flags_ahead(store_.handle, account_, ids, contracts::FlagsPatch{.flagged = true}, send);
        failing = false;
        replaying.join();
        ASSERT_FALSE(written);
        if (!killed) {
            ASSERT_TRUE(replaying.replayed.has_value());
            ASSERT_TRUE(*replaying.replayed) << sync_store_error_text(replaying.replayed->error());
        }
        EXPECT_EQ(peer_->doveadm_output("search -u " + address(user) + " mailbox " + folder + " UNFLAGGED"), "");
        const auto flagged_here = [&] {
            return read_number(*store_.handle,
                               "SELECT count(*) FROM messages m JOIN folders f ON f.id=m.folder_id WHERE "
                               "f.remote_id=?1 AND m.flagged=1",
                               {folder});
        };
        EXPECT_EQ(flagged_here(), 0);
        EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops"), 0);

        auto next = mail_round(killed ? sign_in(user) : provider);
        ASSERT_TRUE(next) << sync_store_error_text(next.error());
        EXPECT_EQ(flagged_here(), kMessages);
        EXPECT_EQ(stored_subset({folder}), server_mailbox(user, {folder}));
    }
}

// A flag set offline on a message that another client then moved: the replay finds the message again by its
// Message-ID where it went and flags it there, and the next round shows it there, flagged as the server has it.
// Only a message gone from the whole account ends the change as not made.
TEST_F(DovecotRoundTest, AnOfflineFlagChangeFollowsAMovedMessageAndFailsOnlyForOneGone) {
    const std::string user = "pop2";
    doveadm(user, "mailbox create", "Away");
    deliver(user, "INBOX", "wanders");
    deliver(user, "INBOX", "vanishes");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    using Row = std::pair<std::int64_t, std::string>;
    auto stored = [&](const std::string& subject) {
        auto rows = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::vector<Row>, store::StoreError> {
            auto found = store::query_rows(
                db, "SELECT id,remote_id FROM messages WHERE account_id=?1 AND subject=?2", {account_, subject},
                [](const store::Row& row) -> std::expected<Row, store::SqlError> {
                    auto id = row.get<std::int64_t>(0);
                    auto remote = row.get<std::string>(1);
                    if (!id || !remote) return std::unexpected(store::SqlError{});
                    return Row{*id, *remote};
                });
            if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
            return std::move(*found);
        });
        EXPECT_TRUE(rows && rows->size() == 1u) << subject;
        return rows && rows->size() == 1u ? rows->front() : Row{};
    };
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    auto other = sign_in(user);

    // The second client moves it away before the change is replayed.
    const Row wanders = stored("wanders");
    ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{contracts::LocalId(wanders.first)}, flagged, true));
    const std::vector<contracts::RemoteRef> moving{contracts::RemoteRef{account_, wanders.second, std::nullopt}};
    auto moved = other->move_messages(moving, contracts::RemoteRef{account_, "Away", std::nullopt}, {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    auto round = context(provider);
    auto replayed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(*replayed, 1u);
    EXPECT_EQ(server_mailbox(user, {"INBOX", "Away"}),
              (MailboxState{{"Away", {"wanders flagged"}}, {"INBOX", {"vanishes"}}}));

    // The second client expunges the other one: nothing of the account has it any more.
    const Row vanishes = stored("vanishes");
    ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{contracts::LocalId(vanishes.first)}, flagged, true));
    doveadm(user, "expunge", "mailbox INBOX header Subject vanishes");
    auto again = context(provider);
    auto refused = run(outbound_replay(again, kMaxOutboundBatch));
    ASSERT_FALSE(refused);
    EXPECT_EQ(sync_store_error_text(refused.error()), store::texts::kFlagNotFound);

    auto next = mail_round(provider);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(stored_subset({"INBOX", "Away"}), server_mailbox(user, {"INBOX", "Away"}));
    EXPECT_EQ(stored_subset({"INBOX", "Away"}), (MailboxState{{"Away", {"wanders flagged"}}}));
}

// One flag change of several messages that another client all moved: the replay looks through the account once for
// all of them, and each is flagged where it went.
TEST_F(DovecotRoundTest, AFlagChangeOfSeveralMovedMessagesLooksThemUpInOneGo) {
    const std::string user = "pop2";
    doveadm(user, "mailbox create", "Batch");
    doveadm(user, "mailbox create", "BatchAway");
    for (const char* subject : {"batch-1", "batch-2", "batch-3"}) deliver(user, "Batch", subject);
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    const auto rows = rows_in_folder("Batch");
    ASSERT_EQ(rows.size(), 3u);
    std::vector<contracts::LocalId> ids;
    std::vector<contracts::RemoteRef> refs;
    for (const auto& [id, remote] : rows) {
        ids.emplace_back(id);
        refs.push_back(contracts::RemoteRef{account_, remote, std::nullopt});
    }
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    ASSERT_TRUE(store::set_message_flags(*store_.handle, ids, flagged, true));
    auto other = sign_in(user);
    auto moved = other->move_messages(refs, contracts::RemoteRef{account_, "BatchAway", std::nullopt}, {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());

    auto round = context(provider);
    auto replayed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(provider->message_id_lookups, 1);
    EXPECT_EQ(server_mailbox(user, {"Batch", "BatchAway"}),
              (MailboxState{{"BatchAway", {"batch-1 flagged", "batch-2 flagged", "batch-3 flagged"}}}));
}

// A flag set offline on a message that has a second copy in the account, which another client then moves: two
// places now carry its Message-ID. A list's copy (bytes of its own) is told apart by the size and received time the
// store keeps, and the moved message is flagged where it went; an exact copy filed by another client is not, and the
// change ends saying so, not that the message is gone, with neither copy flagged.
TEST_F(DovecotRoundTest, AnOfflineFlagChangeOnAMovedMessageWithATwinFollowsTheCopyThatMatches) {
    const std::string user = "pop2";
    doveadm(user, "mailbox create", "Twins");
    doveadm(user, "mailbox create", "TwinList");
    doveadm(user, "mailbox create", "TwinFiled");
    doveadm(user, "mailbox create", "TwinCopy");
    deliver(user, "Twins", "twin");
    deliver(user, "TwinList", "twin", "Hello.\r\n-- \r\nThe list's footer\r\n");
    deliver(user, "Twins", "exact");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    const auto rows = rows_in_folder("Twins");
    ASSERT_EQ(rows.size(), 2u);
    const auto flag_and_move = [&](std::size_t index, bool copy_first) {
        contracts::FlagsPatch flagged;
        flagged.flagged = true;
        ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{contracts::LocalId(rows[index].first)},
                                             flagged, true));
        auto other = sign_in(user);
        const std::vector<contracts::RemoteRef> moving{
            contracts::RemoteRef{account_, rows[index].second, std::nullopt}};
        if (copy_first) {
            auto copied = other->copy_messages(moving, contracts::RemoteRef{account_, "TwinCopy", std::nullopt}, {});
            ASSERT_TRUE(copied.has_value()) << contracts::provider_error_message(copied.error());
        }
        auto moved = other->move_messages(moving, contracts::RemoteRef{account_, "TwinFiled", std::nullopt}, {});
        ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    };

    flag_and_move(0, false);  // "twin", beside the list's copy
    auto round = context(provider);
    auto followed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(followed) << sync_store_error_text(followed.error());
    EXPECT_EQ(server_mailbox(user, {"Twins", "TwinList", "TwinFiled"}),
              (MailboxState{{"Twins", {"exact"}}, {"TwinFiled", {"twin flagged"}}, {"TwinList", {"twin"}}}));

    flag_and_move(1, true);  // "exact", copied as it is before it moved
    auto again = context(provider);
    auto refused = run(outbound_replay(again, kMaxOutboundBatch));
    ASSERT_FALSE(refused);
    EXPECT_EQ(sync_store_error_text(refused.error()),
              "A mail change could not be applied: the message has several copies on the server that cannot be told "
              "apart.");
    EXPECT_EQ(server_mailbox(user, {"TwinCopy", "TwinFiled"}),
              (MailboxState{{"TwinCopy", {"exact"}}, {"TwinFiled", {"exact", "twin flagged"}}}));
}

// Changes waiting in the queue when the server gives their folder a new UIDVALIDITY (its UIDs then name nothing):
// a permanent deletion and a flag change are made on the messages found again there by their Message-ID, the rest
// of the folder stays, and the round after them leaves the store equal to the server. A deletion whose message has
// no Message-ID to find it by is set aside with a notice naming its folder, its messages are shown again, and the
// rounds after it go on: no queued change fails every round.
TEST_F(DovecotRoundTest, ChangesWaitingWhenTheirFolderIsRenumberedAreMadeWhereTheirMessagesAreFoundAgain) {
    const std::string user = "dave";
    doveadm(user, "mailbox create", "Renumbered");
    for (const char* subject : {"deleted-1", "deleted-2", "flagged", "kept"}) deliver(user, "Renumbered", subject);
    {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        lmtp.deliver(user + "+Renumbered@example.test",
                     "From: Sender <sender@example.test>\r\nTo: dave@example.test\r\nSubject: nameless\r\n"
                     "Date: Mon, 1 Apr 2024 10:00:00 +0000\r\n\r\nNo identifier.\r\n");
    }
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    const auto id_of = [&](const std::string& subject) {
        auto id = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto found = store::query_value<std::int64_t>(
                db,
                "SELECT m.id FROM messages m JOIN folders f ON f.id=m.folder_id WHERE m.account_id=?1 AND "
                "f.remote_id='Renumbered' AND m.subject=?2",
                {account_, subject});
            if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
            return *found;
        });
        EXPECT_TRUE(id.has_value()) << subject;
        return contracts::LocalId(id.value_or(0));
    };
    const auto renumber = [&](int validity) {
        doveadm(user, "mailbox update", "--uid-validity " + std::to_string(validity) + " Renumbered");
    };
    ASSERT_TRUE(store::delete_messages(*store_.handle, std::vector{id_of("deleted-1"), id_of("deleted-2")}));
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{id_of("flagged")}, flagged, true));
    renumber(111111111);

    auto round = context(provider);
    auto replayed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(*replayed, 2u);
    const MailboxState expected{{"Renumbered", {"flagged flagged", "kept", "nameless"}}};
    EXPECT_EQ(server_mailbox(user, {"Renumbered"}), expected);
    auto resynced = mail_round(provider);
    ASSERT_TRUE(resynced) << sync_store_error_text(resynced.error());
    EXPECT_EQ(stored_subset({"Renumbered"}), expected);

    // Nothing tells the nameless message among the folder's new UIDs: its deletion is set aside, not made on a guess.
    ASSERT_TRUE(store::delete_messages(*store_.handle, std::vector{id_of("nameless"), id_of("kept")}));
    renumber(222222222);
    auto again = context(provider);
    auto set_aside = run(outbound_replay(again, kMaxOutboundBatch));
    ASSERT_FALSE(set_aside);
    EXPECT_EQ(sync_store_error_text(set_aside.error()),
              "A permanent deletion in “Renumbered” was not made: the server renumbered the folder's messages and "
              "these could not be found again for certain. They are shown again; delete them again if you still want "
              "them gone.");
    EXPECT_EQ(server_mailbox(user, {"Renumbered"}), expected);
    for (int turn = 0; turn < 2; ++turn) {
        auto next = context(provider);
        auto nothing = run(outbound_replay(next, kMaxOutboundBatch));
        ASSERT_TRUE(nothing) << sync_store_error_text(nothing.error());
        EXPECT_EQ(*nothing, 0u);
        auto later = mail_round(provider);
        ASSERT_TRUE(later) << sync_store_error_text(later.error());
        EXPECT_EQ(stored_subset({"Renumbered"}), expected) << "turn " << turn;
    }
}

// A draft saved again while its first copy waits in Drafts, then the server gives Drafts a new UIDVALIDITY before
// the upload goes out (the copy's reference then names nothing): the upload stores the new copy and removes the old
// one, found again by its Message-ID, so Drafts holds the draft once; no round after it fails or uploads it again.
TEST_F(DovecotRoundTest, ADraftUploadWaitingWhenDraftsIsRenumberedReplacesTheCopyFoundAgain) {
    const std::string user = "pop1";
    doveadm(user, "expunge", "mailbox Drafts all");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    const auto drafts = read_number(*store_.handle, "SELECT id FROM folders WHERE account_id=" +
                                                        std::to_string(account_.value()) + " AND full_path='Drafts'");
    const std::string message_id = "renumbered-draft-" + std::to_string(::getpid()) + "@example.test";
    const auto snapshot = [&](const std::string& subject, std::optional<store::DraftSave::Existing> existing) {
        const std::string wire = "From: Pop <pop1@example.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " +
                                 subject + "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + message_id +
                                 ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + subject +
                                 "\r\n";
        store::DraftSnapshot draft;
        draft.target_folder_id = contracts::LocalId(drafts);
        draft.existing = existing;
        draft.projection.raw.assign(wire.begin(), wire.end());
        draft.projection.fingerprint = contracts::Fingerprint::of(wire);
        draft.projection.received_at = contracts::DateTime::from_unix(1'797'000'000);
        draft.projection.flags.seen = true;
        draft.projection.flags.draft = true;
        draft.composed.summary.folder = contracts::RemoteRef{account_, "Drafts", std::nullopt};
        draft.composed.summary.size = wire.size();
        draft.composed.summary.subject = subject;
        draft.composed.summary.from = {contracts::Address{"Pop", "pop1@example.test"}};
        draft.composed.complete = true;
        draft.document = store::records::SearchDocument{subject, "Pop pop1@example.test", "", wire, ""};
        return store::save_draft_snapshot(*store_.handle, std::move(draft));
    };
    const auto replay = [&]() -> std::expected<std::size_t, SyncError> {
        auto round = context(provider);
        return run(outbound_replay(round, kMaxOutboundBatch));
    };
    const auto drafts_named = [&](const MailboxState& state) {
        std::vector<std::string> mine;
        const auto found = state.find("Drafts");
        if (found == state.end()) return mine;
        for (const auto& entry : found->second) {
            if (entry.starts_with("Plan ")) mine.push_back(entry);
        }
        return mine;
    };
    auto saved = snapshot("Plan one", std::nullopt);
    ASSERT_TRUE(saved) << store::to_string(saved.error());
    auto uploaded = replay();
    ASSERT_TRUE(uploaded) << sync_store_error_text(uploaded.error());
    EXPECT_EQ(drafts_named(server_mailbox(user, {"Drafts"})), std::vector<std::string>{"Plan one seen"});

    auto again = snapshot("Plan two", store::DraftSave::Existing{saved->id, saved->revision});
    ASSERT_TRUE(again) << store::to_string(again.error());
    doveadm(user, "mailbox update", "--uid-validity 333333333 Drafts");
    auto replaced = replay();
    ASSERT_TRUE(replaced) << sync_store_error_text(replaced.error());
    EXPECT_EQ(drafts_named(server_mailbox(user, {"Drafts"})), std::vector<std::string>{"Plan two seen"});
    for (int turn = 0; turn < 2; ++turn) {
        auto nothing = replay();
        ASSERT_TRUE(nothing) << sync_store_error_text(nothing.error());
        EXPECT_EQ(*nothing, 0u) << "turn " << turn;
        auto round = mail_round(provider);
        ASSERT_TRUE(round) << sync_store_error_text(round.error());
        EXPECT_EQ(drafts_named(stored_subset({"Drafts"})), std::vector<std::string>{"Plan two seen"}) << "turn " << turn;
        EXPECT_EQ(drafts_named(server_mailbox(user, {"Drafts"})), std::vector<std::string>{"Plan two seen"});
    }
}

// A flag set on a message that another client then expunges, while the account holds other copies of it as rows of
// their own: the same message filed in another folder, and the same message received twice in one folder. The look
// for it by its Message-ID finds only those copies, which are other messages: none of them is flagged, and the
// change ends saying that its message is gone. A copy that no stored row holds (a true move) is still followed.
TEST_F(DovecotRoundTest, AFlagChangeOfAnExpungedMessageIsNotMadeOnACopyTheStoreHoldsAsARowOfItsOwn) {
    const std::string user = "pop3";
    for (const char* folder : {"Held", "HeldArchive", "HeldAway"}) doveadm(user, "mailbox create", folder);
    deliver(user, "Held", "filed");
    deliver(user, "HeldArchive", "filed");
    deliver(user, "Held", "twice");
    deliver(user, "Held", "twice");
    deliver(user, "Held", "wanders");
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    const auto rows = rows_in_folder("Held");
    ASSERT_EQ(rows.size(), 4u);
    const std::set<std::string> folders{"Held", "HeldArchive", "HeldAway"};
    const MailboxState before = server_mailbox(user, folders);
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    // rows[0] is "filed", rows[1] the first "twice": each expunged by its UID alone after it was flagged.
    for (std::size_t row : {0u, 1u}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{contracts::LocalId(rows[row].first)}, flagged,
                                             true));
        const std::string& remote = rows[row].second;
        const std::string uid = remote.substr(remote.rfind(',') + 1, remote.size() - remote.rfind(',') - 2);
        doveadm(user, "expunge", "mailbox Held uid " + uid);
        auto round = context(provider);
        auto refused = run(outbound_replay(round, kMaxOutboundBatch));
        ASSERT_FALSE(refused);
        EXPECT_EQ(sync_store_error_text(refused.error()), store::texts::kFlagNotFound);
    }
    MailboxState left = before;
    std::erase(left["Held"], "filed");
    std::erase(left["Held"], "twice");
    left["Held"].push_back("twice");
    sort_entries(left);
    EXPECT_EQ(server_mailbox(user, folders), left);

    // Moved by another client to a place no stored row holds: the change follows it there.
    ASSERT_TRUE(store::set_message_flags(*store_.handle, std::vector{contracts::LocalId(rows[3].first)}, flagged, true));
    doveadm(user, "move", "HeldAway mailbox Held header Subject wanders");
    auto round = context(provider);
    auto followed = run(outbound_replay(round, kMaxOutboundBatch));
    ASSERT_TRUE(followed) << sync_store_error_text(followed.error());
    EXPECT_EQ(server_mailbox(user, {"HeldAway"}), (MailboxState{{"HeldAway", {"wanders flagged"}}}));
}

// A bounded mixed run: at each folder's turn in a round, a second client appends, flags, moves or expunges, chosen
// at random. Every round succeeds, and one quiet round then leaves the store equal to the server.
TEST_F(DovecotRoundTest, MixedChangesOfAnotherClientDuringRoundsConverge) {
    const std::string user = "pop3";
    const std::set<std::string> folders{"INBOX", "Side"};
    doveadm(user, "mailbox create", "Side");
    for (int i = 0; i < 6; ++i) deliver(user, "INBOX", "start-" + std::to_string(i));
    auto provider = sign_in(user);
    auto other = sign_in(user);
    std::mt19937 random(20261218);
    int serial = 0;
    provider->before_sync = [&](const contracts::RemoteRef& folder) {
        const std::string name = folder.remote_id == "Side" ? "Side" : "INBOX";
        const std::string elsewhere = name == "INBOX" ? "Side" : "INBOX";
        auto listed = other->sync_folder(contracts::RemoteRef{account_, name, std::nullopt}, std::nullopt,
                                         contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(listed.has_value()) << contracts::provider_error_message(listed.error());
        const int action = static_cast<int>(random() % 4);
        if (action == 0 || listed->messages.empty()) {
            deliver(user, name, "added-" + std::to_string(serial++));
            return;
        }
        const std::vector<contracts::RemoteRef> one{listed->messages[random() % listed->messages.size()].remote};
        if (action == 1) {
            contracts::FlagsPatch patch;
            patch.seen = random() % 2 == 0;
            patch.flagged = random() % 2 == 0;
            ASSERT_TRUE(other->set_flags(one, patch, {}).has_value());
        } else if (action == 2) {
            ASSERT_TRUE(other->move_messages(one, contracts::RemoteRef{account_, elsewhere, std::nullopt}, {}).has_value());
        } else {
            ASSERT_TRUE(other->delete_messages(one, true, {}).has_value());
        }
    };
    for (int round = 0; round < 8; ++round) {
        auto busy = mail_round(provider);
        ASSERT_TRUE(busy) << "round " << round << ": " << sync_store_error_text(busy.error());
    }
    provider->before_sync = nullptr;
    auto quiet = mail_round(provider);
    ASSERT_TRUE(quiet) << sync_store_error_text(quiet.error());
    EXPECT_EQ(stored_subset(folders), server_mailbox(user, folders));
}

// A folder with many new messages is read in steps within one round, each stored with its checkpoint as it comes:
// a read cut short keeps the steps it stored, and the next round reads only the rest.
// A first read in steps says, while it runs, how many of the folder's messages are in: the status counts them
// step by step, where it said "0 of N folders complete" until the folder's last step. The next step is read while
// the one before is stored, so at the start of each read the count is at least the steps before the last one and
// never more than the folder's stored rows.
TEST_F(DovecotRoundTest, AFolderReadInStepsCountsItsMessagesInTheStatus) {
    const std::string user = "erin";
    doveadm(user, "mailbox create", "Counted");
    for (int i = 1; i <= 10; ++i) deliver(user, "Counted", "counted-" + std::to_string(i));
    auto provider = sign_in(user, 3);
    std::vector<std::string> details;
    std::vector<std::size_t> counted;
    std::vector<std::size_t> stored;
    provider->before_sync = [&](const contracts::RemoteRef& folder) {
        if (folder.remote_id != "Counted") return;
        // The status first: a step counted is stored by then.
        details.push_back(sender_.borrow().detail.value_or(""));
        const std::string& detail = details.back();
        const std::string prefix = "Checking Counted: ";
        counted.push_back(detail.starts_with(prefix) && detail.ends_with(" of 10 messages")
                              ? static_cast<std::size_t>(std::stoul(detail.substr(prefix.size())))
                              : 0);
        stored.push_back(rows_in_folder("Counted").size());
    };
    auto read = mail_round(provider);
    ASSERT_TRUE(read) << sync_store_error_text(read.error());
    ASSERT_EQ(details.size(), 4u);
    EXPECT_NE(details[0].find("folders complete"), std::string::npos) << details[0];
    for (std::size_t step = 0; step < details.size(); ++step) {
        EXPECT_GE(counted[step], step < 2 ? 0 : 3 * (step - 1)) << details[step];
        EXPECT_LE(counted[step], stored[step]) << details[step];
    }
    EXPECT_EQ(rows_in_folder("Counted").size(), 10u);
}

// The next step of a read in steps is read from the server while the store takes in the one before, where the
// server waited for each step to be stored: the store, held after the first slice of the first step, sees the second
// read begin. The read ends with every message stored once.
TEST_F(DovecotRoundTest, TheNextStepOfAReadIsReadWhileTheOneBeforeIsStored) {
    const std::string user = "dave";
    doveadm(user, "mailbox create", "Overlap");
    {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 1; i <= 450; ++i) {
            lmtp.deliver(user + "+Overlap@example.test", imap::testing::test_message("overlap-" + std::to_string(i)));
        }
    }
    auto provider = sign_in(user, 400);
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    provider->before_sync = [&](const contracts::RemoteRef& folder) {
        if (folder.remote_id != "Overlap") return;
        const std::lock_guard lock(mutex);
        ++reads;
        changed.notify_all();
    };
    std::optional<bool> read_while_stored;
    set_step_writer_fault([&](std::size_t slices_stored) -> std::optional<SyncError> {
        if (read_while_stored || slices_stored != 1) return std::nullopt;
        std::unique_lock lock(mutex);
        // Other folders of the user that other tests filled are staged too: only this folder's first step counts.
        if (reads == 0) return std::nullopt;
        read_while_stored = changed.wait_for(lock, std::chrono::seconds(20), [&] { return reads >= 2; });
        return std::nullopt;
    });
    auto read = mail_round(provider);
    set_step_writer_fault(nullptr);
    ASSERT_TRUE(read) << sync_store_error_text(read.error());
    ASSERT_TRUE(read_while_stored.has_value());
    EXPECT_TRUE(*read_while_stored) << "the second step was read only after the first was stored";
    EXPECT_EQ(stored_subset({"Overlap"}), server_mailbox(user, {"Overlap"}));
    EXPECT_EQ(rows_in_folder("Overlap").size(), 450u);
}

// A read in steps goes on with the selection its first step made, where every step selected the folder again (which
// cost Dovecot as much as the step's headers): a folder of 1,200 read in steps of 300 is selected for the first step
// and for the last, which alone reads what changed since the read began (the commands after the read that look for
// the expunged message select it again). Another client's flag change and expunges
// between the second and third step, of messages read before and not yet read, are in the store at the end.
TEST_F(DovecotRoundTest, AReadInStepsSelectsItsFolderForTheFirstAndLastStepOnly) {
    const std::string user = "tally";  // the peer records this user's sessions
    doveadm(user, "mailbox create", "Stepped");
    fill(user, "Stepped", 1'200, "stepped");
    auto provider = sign_in(user, 300);
    const std::string select = "SELECT \"Stepped\"";
    const std::size_t selected_before = commands_sent(select);
    std::size_t selected_for_three = 0;
    int reads = 0;
    provider->before_sync = [&](const contracts::RemoteRef& folder) {
        if (folder.remote_id != "Stepped") return;
        ++reads;
        if (reads == 3) {
            doveadm(user, "flags add", "'\\Flagged' mailbox Stepped uid 1000");
            doveadm(user, "expunge", "mailbox Stepped uid 1100");
            doveadm(user, "expunge", "mailbox Stepped uid 10");
        } else if (reads == 4) {
            selected_for_three = commands_sent(select) - selected_before;
        }
    };
    auto read = mail_round(provider);
    provider->before_sync = nullptr;
    ASSERT_TRUE(read) << sync_store_error_text(read.error());
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(selected_for_three, 1u);  // was 3: one a step
    const auto held = server_mailbox(user, {"Stepped"});
    ASSERT_EQ(held.at("Stepped").size(), 1'198u);
    EXPECT_EQ(stored_subset({"Stepped"}), held);
    EXPECT_EQ(rows_in_folder("Stepped").size(), 1'198u);
}

// A folder renumbered (a new UIDVALIDITY) or deleted and made anew with other messages between two steps of its
// read, while the session that read the steps before keeps it selected: no message stays stored by the old
// numbers, and at the latest the round after ends with the store as the server holds the folder.
TEST_F(DovecotRoundTest, AFolderRenumberedOrMadeAnewBetweenStepsIsNotReadByItsOldNumbers) {
    const std::string user = "erin";
    for (const bool made_anew : {false, true}) {
        const std::string folder = made_anew ? "Remade" : "Renumbered";
        SCOPED_TRACE(folder);
        doveadm(user, "mailbox create", folder);
        fill(user, folder, 1'200, folder);
        auto provider = sign_in(user, 300);
        int reads = 0;
        provider->before_sync = [&](const contracts::RemoteRef& ref) {
            if (ref.remote_id != folder || ++reads != 3) return;
            if (made_anew) {
                doveadm(user, "mailbox delete", folder);
                doveadm(user, "mailbox create", folder);
                for (int i = 1; i <= 5; ++i) deliver(user, folder, "anew-" + std::to_string(i));
            } else {
                doveadm(user, "mailbox update", "--uid-validity 444444444 " + folder);
            }
        };
        auto read = mail_round(provider);
        provider->before_sync = nullptr;
        if (!read) {
            auto again = mail_round(provider);
            ASSERT_TRUE(again) << sync_store_error_text(again.error());
        }
        const auto held = server_mailbox(user, {folder});
        ASSERT_EQ(held.at(folder).size(), made_anew ? 5u : 1'200u);
        EXPECT_EQ(stored_subset({folder}), held);
        EXPECT_EQ(rows_in_folder(folder).size(), held.at(folder).size());
    }
}

TEST_F(DovecotRoundTest, AFolderReadInStepsKeepsWhatAReadCutShortStored) {
    const std::string user = "dave";
    doveadm(user, "mailbox create", "Steps");
    for (int i = 1; i <= 7; ++i) deliver(user, "Steps", "step-" + std::to_string(i));
    auto provider = cut_after_first_step(user, "Steps", 3);
    auto cut = mail_round(provider);
    ASSERT_FALSE(cut);
    EXPECT_EQ(stored_subset({"Steps"}), (MailboxState{{"Steps", {"step-5", "step-6", "step-7"}}}));

    provider->fail_sync = nullptr;
    provider->deltas.clear();
    auto rest = mail_round(provider);
    ASSERT_TRUE(rest) << sync_store_error_text(rest.error());
    EXPECT_EQ(stored_subset({"Steps"}), server_mailbox(user, {"Steps"}));
    std::vector<std::size_t> read;
    for (const auto& [folder, delta] : provider->deltas) {
        if (folder == "Steps") read.push_back(delta.messages.size());
    }
    EXPECT_EQ(read, (std::vector<std::size_t>{3, 1}));

    // Another client expunges one of the stored messages while a new read in steps runs: it goes, the rest stay.
    for (int i = 8; i <= 14; ++i) deliver(user, "Steps", "step-" + std::to_string(i));
    provider->before_sync = [&, done = false](const contracts::RemoteRef& folder) mutable {
        if (folder.remote_id != "Steps" || done || provider->deltas.empty()) return;
        if (provider->deltas.back().first != "Steps" || !provider->deltas.back().second.more) return;
        done = true;
        doveadm(user, "expunge", "mailbox Steps header Subject step-13");
    };
    auto third = mail_round(provider);
    ASSERT_TRUE(third) << sync_store_error_text(third.error());
    EXPECT_EQ(stored_subset({"Steps"}), server_mailbox(user, {"Steps"}));
    EXPECT_EQ(stored_subset({"Steps"})["Steps"].size(), 13U);
}

// The server gives a folder a new UIDVALIDITY, and the read of its messages under the new one is cut short after
// its first step. A later round with nothing of the first in memory (as after a kill) finishes the read, and every
// row of the old UIDVALIDITY goes: each message is stored once.
TEST_F(DovecotRoundTest, AReadAfterANewUidValidityCutShortLeavesNoRowOfTheOldOne) {
    const std::string user = "dave";
    doveadm(user, "mailbox create", "Renewed");
    for (int i = 1; i <= 7; ++i) deliver(user, "Renewed", "renewed-" + std::to_string(i));
    auto first = mail_round(sign_in(user, 3));
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    ASSERT_EQ(stored_subset({"Renewed"}), server_mailbox(user, {"Renewed"}));

    doveadm(user, "mailbox update", "--uid-validity 123456789 Renewed");
    ASSERT_FALSE(mail_round(cut_after_first_step(user, "Renewed", 3)));

    auto restarted = sign_in(user, 3);
    auto rest = mail_round(restarted);
    ASSERT_TRUE(rest) << sync_store_error_text(rest.error());
    EXPECT_EQ(stored_subset({"Renewed"}), server_mailbox(user, {"Renewed"}));
    auto again = mail_round(restarted);
    ASSERT_TRUE(again) << sync_store_error_text(again.error());
    EXPECT_EQ(stored_subset({"Renewed"}), server_mailbox(user, {"Renewed"}));
}

// A folder of 1,200 messages is read again in steps of 300 after the server renumbered it (a new UIDVALIDITY) or
// another client moved every message out and back (the same UIDVALIDITY, every UID new): at no step does the store
// list or count more messages in it than the server holds (the rows of the old numbers leave the view before the
// first new ones come), and the read ends with each message stored once.
TEST_F(DovecotRoundTest, AFolderRenumberedAndReadAgainInStepsNeverShowsMoreThanTheServerHolds) {
    const std::string user = "erin";
    constexpr std::size_t kHeld = 1'200;
    doveadm(user, "mailbox create", "Aside");
    for (const bool renumbered : {true, false}) {
        const std::string folder = renumbered ? "Recount" : "Recount-moved";
        SCOPED_TRACE(folder);
        doveadm(user, "mailbox create", folder);
        {
            imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
            for (std::size_t i = 1; i <= kHeld; ++i) {
                lmtp.deliver(user + "+" + folder + "@example.test",
                             imap::testing::test_message("recount-" + std::to_string(i)));
            }
        }
        auto provider = sign_in(user, 300);
        auto first = mail_round(provider);
        ASSERT_TRUE(first) << sync_store_error_text(first.error());
        ASSERT_EQ(stored_subset({folder})[folder].size(), kHeld);

        if (renumbered) {
            doveadm(user, "mailbox update", "--uid-validity 333333333 " + folder);
        } else {
            doveadm(user, "move", "Aside mailbox " + folder + " all");
            doveadm(user, "move", folder + " mailbox Aside all");
        }
        // The rows the folder's view lists, and its count as the folder list hands it to the window.
        using Shown = std::pair<std::int64_t, std::int64_t>;
        using Listed = std::pair<std::int64_t, std::int64_t>;  // the folder's id, its visible rows
        const auto shown = [&] {
            auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<Listed, store::StoreError> {
                auto found = store::query_first_row(
                    db,
                    "SELECT f.id,(SELECT count(*) FROM messages m WHERE m.folder_id=f.id AND m.pending_purge IS NULL "
                    "AND m.discarded=0 AND m.in_flight_job_id IS NULL) FROM folders f WHERE f.account_id=?1 AND "
                    "f.remote_id=?2",
                    {account_, folder}, [](const store::Row& row) -> std::expected<Listed, store::SqlError> {
                        auto id = row.get<std::int64_t>(0);
                        auto rows = row.get<std::int64_t>(1);
                        if (!id || !rows) return std::unexpected(store::SqlError{});
                        return Listed{*id, *rows};
                    });
                if (!found) return std::unexpected(store::StoreError(std::move(found.error())));
                return *found;
            });
            EXPECT_TRUE(read.has_value());
            if (!read) return Shown{};
            auto record = store::get_folder_record(*store_.handle, contracts::LocalId(read->first));
            EXPECT_TRUE(record.has_value());
            return Shown{read->second, record ? static_cast<std::int64_t>(record->counts.total) : 0};
        };
        // Read before each step, and every millisecond or so from beside the round while it runs.
        std::mutex seen_mutex;
        std::vector<Shown> seen;
        provider->deltas.clear();
        std::size_t steps = 0;
        provider->before_sync = [&](const contracts::RemoteRef& synced) {
            if (synced.remote_id != folder) return;
            ++steps;
            const Shown now = shown();
            std::lock_guard lock(seen_mutex);
            seen.push_back(now);
        };
        std::atomic<bool> running = true;
        std::thread watcher([&] {
            while (running) {
                const Shown now = shown();
                {
                    std::lock_guard lock(seen_mutex);
                    seen.push_back(now);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto again = mail_round(provider);
        running = false;
        watcher.join();
        provider->before_sync = nullptr;
        ASSERT_TRUE(again) << sync_store_error_text(again.error());
        seen.push_back(shown());
        ASSERT_GE(steps, 4u);
        for (const auto& [rows, total] : seen) {
            EXPECT_LE(rows, static_cast<std::int64_t>(kHeld));
            EXPECT_LE(total, static_cast<std::int64_t>(kHeld));
        }
        EXPECT_EQ(seen.back(), (Shown{kHeld, kHeld}));
        EXPECT_EQ(stored_subset({folder}), server_mailbox(user, {folder}));
    }
}

// Another client expunges 600 of a folder's 1,000 messages: while the round's last write takes them out of the store,
// the account's status counts them as they go ("… 300 of 600"), where it said only that changes were being saved,
// and the folder's count no longer holds them. Then, with a move of the account that failed as a whole left in the
// job list, another 200: they go alike, where every removal of the account waited for that job (the round refused).
TEST_F(DovecotRoundTest, MessagesAnotherClientExpungedAreCountedInTheStatusAsTheyLeaveTheStore) {
    const std::string user = "erin";
    doveadm(user, "mailbox create", "Thinned");
    {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 1; i <= 1'000; ++i) {
            lmtp.deliver(user + "+Thinned@example.test", imap::testing::test_message("thinned-" + std::to_string(i)));
        }
    }
    auto provider = sign_in(user);
    auto first = mail_round(provider);
    ASSERT_TRUE(first) << sync_store_error_text(first.error());
    auto thinned_id = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto id = store::query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND remote_id='Thinned'",
                                                   {account_});
        if (!id) return std::unexpected(store::StoreError(std::move(id.error())));
        return *id;
    });
    ASSERT_TRUE(thinned_id.has_value());
    const std::string prefix = "Saving mail changes on this computer: ";

    // The folder's count as the folder list hands it to the window, read while the removals are being written: the
    // round knew of them once the folder was read, and the count left them then.
    const auto expunged = [&](const std::string& uids, std::uint32_t left, std::uint32_t gone) {
        SCOPED_TRACE(uids);
        doveadm(user, "expunge", "mailbox Thinned uid " + uids);
        // This round's count of removals: the status may still give the round before's until this one reports.
        const std::string of = " of " + std::to_string(gone);
        std::atomic<bool> sampling{true};
        std::set<std::string> details;
        std::uint32_t most_while_saving = 0;
        std::thread sampler([&] {
            while (sampling.load()) {
                if (auto detail = sender_.borrow().detail) {
                    details.insert(*detail);
                    if (detail->starts_with(prefix) && detail->ends_with(of)) {
                        if (auto folder = store::get_folder_record(*store_.handle, contracts::LocalId(*thinned_id)))
                            most_while_saving = std::max(most_while_saving, folder->counts.total);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto thinned = mail_round(provider);
        sampling = false;
        sampler.join();
        ASSERT_TRUE(thinned) << sync_store_error_text(thinned.error());
        EXPECT_LE(most_while_saving, left);
        EXPECT_EQ(stored_subset({"Thinned"}), server_mailbox(user, {"Thinned"}));
        EXPECT_EQ(stored_subset({"Thinned"})["Thinned"].size(), left);
        std::vector<int> counts;
        for (const auto& detail : details) {
            if (!detail.starts_with(prefix) || !detail.ends_with(of)) continue;
            counts.push_back(std::stoi(detail.substr(prefix.size())));
        }
        EXPECT_TRUE(std::ranges::any_of(counts, [&](int n) { return n > 0 && n < static_cast<int>(gone); }))
            << "counts seen: " << ::testing::PrintToString(counts);
    };
    expunged("1:600", 400, 600);
    testing::write_row(*store_.handle,
                       "INSERT INTO jobs(kind,state,source_json,target_json,created_at,updated_at) VALUES("
                       "'\"MoveMessages\"','failed',json_object('account_id',?1),'{}',0,0)",
                       {account_});
    expunged("601:800", 200, 200);
}

// A first read in steps ends while its first step is being written (the process killed there: a fault point in
// the step writer), after another client expunged one of the messages that step already stored and moved another
// away. The next read is cut short after its first step, whose checkpoint then holds every server message of that
// step but not those two rows. A later round removes both: every message is stored once, where the server has it.
TEST_F(DovecotRoundTest, RowsAReadKilledWhileWritingLeftBesideItsCheckpointGoOnALaterRound) {
    const std::string user = "dave";
    const std::set<std::string> folders{"Ghosts", "GhostSide"};
    doveadm(user, "mailbox create", "Ghosts");
    doveadm(user, "mailbox create", "GhostSide");
    {
        imap::testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 1; i <= 450; ++i) {
            lmtp.deliver(user + "+Ghosts@example.test", imap::testing::test_message("ghost-" + std::to_string(i)));
        }
    }
    bool struck = false;
    set_step_writer_fault([&](std::size_t slices_stored) -> std::optional<SyncError> {
        if (struck || slices_stored != 1) return std::nullopt;
        struck = true;
        const auto stored = stored_subset({"Ghosts"})["Ghosts"];
        EXPECT_EQ(stored.size(), store::kStagingSlice);
        if (stored.size() < 2) return SyncError(SyncError::WorkerStopped{});
        doveadm(user, "expunge", "mailbox Ghosts header Subject " + stored.front().substr(0, stored.front().find(' ')));
        doveadm(user, "move", "GhostSide mailbox Ghosts header Subject " + stored.back().substr(0, stored.back().find(' ')));
        return SyncError(SyncError::WorkerStopped{});
    });
    auto killed = mail_round(sign_in(user, 400));
    set_step_writer_fault(nullptr);
    ASSERT_TRUE(struck);
    ASSERT_FALSE(killed);

    auto cut = cut_after_first_step(user, "Ghosts", 400);
    ASSERT_FALSE(mail_round(cut));
    ASSERT_EQ(std::ranges::count_if(cut->deltas, [](const auto& read) { return read.first == "Ghosts"; }), 1);

    auto restarted = sign_in(user, 400);
    for (int round = 0; round < 2; ++round) {
        auto whole = mail_round(restarted);
        ASSERT_TRUE(whole) << sync_store_error_text(whole.error());
        const auto server = server_mailbox(user, folders);
        ASSERT_EQ(server.at("Ghosts").size(), 448U);
        EXPECT_EQ(stored_subset(folders), server) << "round " << round;
    }
}

// The soak's length: QUILLPOST_SOAK_SECONDS (the long run sets 180), 20 seconds by default.
std::chrono::seconds soak_length() {
    const char* set = std::getenv("QUILLPOST_SOAK_SECONDS");
    const int seconds = set == nullptr ? 0 : std::atoi(set);
    return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

// A running soak child, killed with SIGKILL when it goes.
class SoakChild {
  public:
    explicit SoakChild(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~SoakChild() { kill(); }
    SoakChild(const SoakChild&) = delete;
    SoakChild& operator=(const SoakChild&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    // Whether it ended on its own (a setup failure) before it was killed.
    [[nodiscard]] bool ended() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Another client appends, flags, moves and expunges while a program runs whole rounds (bodies for offline use
// included) and is killed with SIGKILL at random moments, again and again. Once the other client stops, rounds of
// a process left alone bring the store to exactly the server's state: every message once, in its folders, with its
// flags, and every body stored.
TEST_F(DovecotRoundTest, ChangesOfAnotherClientAndKillsEndWithTheStoreEqualToTheServer) {
    const std::string user = "soak";
    const std::set<std::string> folders{"INBOX", "Side"};
    doveadm(user, "mailbox create", "Side");
    for (int i = 0; i < 40; ++i) deliver(user, i % 4 == 0 ? "Side" : "INBOX", "start-" + std::to_string(i));
    contracts::MailDownloadPolicy policy;
    policy.download_on_open = false;
    policy.window = contracts::SyncWindowAll{};
    ASSERT_TRUE(store::save_mail_download_policy(*store_.handle, account_, policy));
    auto other = sign_in(user);
    const std::vector<std::string> child = soak_child(user);

    std::mt19937 random(std::random_device{}());
    const auto seed = random();
    random.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int serial = 0;
    const auto change = [&] {
        const std::string name = random() % 2 == 0 ? "INBOX" : "Side";
        const std::string elsewhere = name == "INBOX" ? "Side" : "INBOX";
        auto listed = other->sync_folder(contracts::RemoteRef{account_, name, std::nullopt}, std::nullopt,
                                         contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(listed.has_value()) << contracts::provider_error_message(listed.error());
        const int action = static_cast<int>(random() % 4);
        if (action == 0 || listed->messages.size() < 5) {
            deliver(user, name, "added-" + std::to_string(serial++));
            return;
        }
        const std::vector<contracts::RemoteRef> one{listed->messages[random() % listed->messages.size()].remote};
        if (action == 1) {
            contracts::FlagsPatch patch;
            patch.seen = random() % 2 == 0;
            patch.flagged = random() % 2 == 0;
            ASSERT_TRUE(other->set_flags(one, patch, {}).has_value());
        } else if (action == 2) {
            ASSERT_TRUE(
                other->move_messages(one, contracts::RemoteRef{account_, elsewhere, std::nullopt}, {}).has_value());
        } else {
            ASSERT_TRUE(other->delete_messages(one, true, {}).has_value());
        }
    };

    const auto end = std::chrono::steady_clock::now() + soak_length();
    int kills = 0;
    int changes = 0;
    while (std::chrono::steady_clock::now() < end) {
        SoakChild running(child);
        ASSERT_TRUE(running.started());
        const auto lives = std::chrono::milliseconds(100 + random() % 2400);
        const auto kill_at = std::chrono::steady_clock::now() + lives;
        while (std::chrono::steady_clock::now() < kill_at) {
            change();
            ++changes;
            if (HasFatalFailure()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        }
        ASSERT_FALSE(running.ended()) << "the soak child stopped on its own";
        running.kill();
        ++kills;
    }
    EXPECT_GT(kills, 0);

    // Quiet: rounds of a process that is not killed settle everything, bodies included.
    auto provider = dovecot_account(account_, user, peer_->imaps_port, read_text_file(peer_->dir + "/tls/ca.pem"));
    ASSERT_NE(provider, nullptr);
    std::optional<SyncResult<RoundOutcome>> settled;
    for (int round = 0; round < 100; ++round) {
        settled = account_round_once(store_.handle, provider, account_);
        ASSERT_TRUE(settled.has_value()) << "round " << round << " did not end";
        ASSERT_TRUE(*settled) << "round " << round << ": " << sync_store_error_text(settled->error());
        if ((*settled)->downloaded < kOfflineBatch) break;
    }
    ASSERT_LT((**settled).downloaded, kOfflineBatch);
    EXPECT_EQ(stored_subset(folders), server_mailbox(user, folders));
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM messages WHERE body_cached=0"), 0);
    const auto messages = read_number(*store_.handle, "SELECT count(*) FROM messages WHERE body_cached=1");
    EXPECT_GT(messages, 0);
    RecordProperty("kills", kills);
    RecordProperty("messages", static_cast<int>(messages));
    RecordProperty("changes", changes);
}

// "Mark all as read" of a large folder queued, then the program killed with SIGKILL at random moments while its
// rounds send it, again and again: the server ends with every message read once, nothing is lost or doubled in the
// store, and no queued change is left behind.
TEST_F(DovecotRoundTest, AFolderMarkedReadSurvivesKillsWhileItGoesOut) {
    const std::string user = "soak";
    constexpr int kMessages = 2'000;
    doveadm(user, "mailbox create", "Marked");
    fill(user, "Marked", kMessages, "marked");
    auto provider = dovecot_account(account_, user, peer_->imaps_port, read_text_file(peer_->dir + "/tls/ca.pem"));
    ASSERT_NE(provider, nullptr);
    auto first = account_round_once(store_.handle, provider, account_);
    ASSERT_TRUE(first && *first);
    const auto rows = rows_in_folder("Marked");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMessages));
    mark_read(rows);
    const std::vector<std::string> child = soak_child(user);
    std::mt19937 random(std::random_device{}());
    const auto seed = random();
    random.seed(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int kill = 0; kill < 6; ++kill) {
        SoakChild running(child);
        ASSERT_TRUE(running.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 600));
        ASSERT_FALSE(running.ended()) << "the soak child stopped on its own";
    }
    auto settled = account_round_once(store_.handle, provider, account_);
    ASSERT_TRUE(settled.has_value());
    ASSERT_TRUE(*settled) << sync_store_error_text(settled->error());
    EXPECT_EQ(read_number(*store_.handle, "SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    EXPECT_EQ(peer_->doveadm_output("search -u soak@example.test mailbox Marked UNSEEN"), "");
    EXPECT_EQ(unread_in(*store_.handle, account_, "Marked"), 0);
    EXPECT_EQ(rows_in_folder("Marked").size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(stored_subset({"Marked"}), server_mailbox(user, {"Marked"}));
}

}  // namespace
}  // namespace quillpost::sync
