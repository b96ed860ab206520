// The outbound replay against a real Dovecot and SMTP submission server on loopback: changes made while the
// server was unreachable reach it once it answers again, and a send killed at any step of its submission and
// started again is delivered at most once, with one Sent copy for every delivery.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "replay_driver.hpp"
#include "store_rows.hpp"
#include "support.hpp"
#include "tcp_switch.hpp"

extern char** environ;

namespace quillpost::sync {
namespace {

using namespace testing;
using contracts::LocalId;
using contracts::RemoteRef;

std::string unique_tag() {
    return std::to_string(::getpid()) + "x" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000'000);
}

std::string wire_message(std::string_view subject, std::string_view body) {
    return "From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + std::string(subject) +
           "\r\nMessage-ID: <" + std::string(subject) +
           "@example.test>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           std::string(body) + "\r\n";
}

class OutboundPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dovecot_ = imap::testing::dovecot_peer();
        smtp_ = imap::testing::smtp_peer();
        ASSERT_NE(dovecot_, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
        ASSERT_NE(smtp_, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";
        imap_switch_ = std::make_unique<TcpSwitch>(dovecot_->imaps_port);
        smtp_switch_ = std::make_unique<TcpSwitch>(smtp_->smtps_port);
        account_ = LocalId(write_row(*store_.handle,
                                     "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                                     "VALUES('imap','Alice','alice@example.test','#123456',"
                                     "'{\"kind\":\"Imap\",\"email\":\"alice@example.test\",\"display_name\":\"Alice\","
                                     "\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
        write_row(*store_.handle, "INSERT INTO identities(account_id,email) VALUES(?1,'alice@example.test')",
                  {account_});
        provider_ = signed_in(account_, kSender, imap_switch_->port(), smtp_switch_->port(), dovecot_->ca_pem);
        server_ = signed_in(account_, kSender, dovecot_->imaps_port, smtp_->smtps_port, dovecot_->ca_pem);
        reader_ = signed_in(LocalId(account_.value() + 1000), kRecipient, dovecot_->imaps_port, smtp_->smtps_port,
                            dovecot_->ca_pem);
        ASSERT_TRUE(provider_ && server_ && reader_);
        for (const auto& folder : server_folders()) {
            if (folder.role == contracts::FolderRole::Drafts) drafts_ = mirror_folder(folder, "drafts");
            if (folder.role == contracts::FolderRole::Sent) sent_ = mirror_folder(folder, "sent");
            if (folder.role == contracts::FolderRole::Trash) trash_ = mirror_folder(folder, "trash");
        }
        ASSERT_NE(drafts_, 0);
        ASSERT_NE(sent_, 0);
        ASSERT_NE(trash_, 0);
    }

    std::vector<contracts::RemoteFolder> server_folders() {
        auto folders = server_->mail()->list_folders({});
        EXPECT_TRUE(folders) << contracts::provider_error_message(folders.error());
        return folders.value_or(std::vector<contracts::RemoteFolder>{});
    }
    std::optional<contracts::RemoteFolder> server_folder(std::string_view name) {
        for (auto& folder : server_folders()) {
            if (folder.full_path == name) return folder;
        }
        return std::nullopt;
    }
    std::int64_t mirror_folder(const contracts::RemoteFolder& folder, std::optional<std::string_view> role) {
        return write_row(
            *store_.handle,
            "INSERT INTO folders(account_id,name,full_path,role,remote_id,remote_rev) "
            "VALUES(?1,?2,?3,?4,?5,?6)",
            {account_, folder.name, folder.full_path, role ? store::SqlParam(*role) : store::SqlParam(std::nullopt),
             folder.remote.remote_id, folder.remote.remote_rev});
    }
    // A top-level folder made on the server and mirrored here.
    std::int64_t new_folder(const std::string& name) {
        auto made = server_->mail()->create_folder(std::nullopt, name, {});
        EXPECT_TRUE(made) << contracts::provider_error_message(made.error());
        return made ? mirror_folder(*made, std::nullopt) : 0;
    }
    // The folder's server messages by subject, as the server lists them now.
    std::map<std::string, contracts::MessageSummary> listed(contracts::MailProvider& mail, const RemoteRef& folder) {
        std::map<std::string, contracts::MessageSummary> out;
        auto delta = mail.sync_folder(folder, std::nullopt, contracts::SyncWindowAll{}, {});
        EXPECT_TRUE(delta) << contracts::provider_error_message(delta.error());
        if (delta) {
            for (auto& message : delta->messages) out[message.subject] = message;
        }
        return out;
    }
    RemoteRef folder_ref(std::int64_t folder) {
        const auto id = value_text("SELECT remote_id FROM folders WHERE id=?1", {folder});
        return RemoteRef{account_, id, std::nullopt};
    }
    // A message stored on the server in `folder` and mirrored here; answers its local id.
    LocalId put_message(std::int64_t folder, const std::string& subject) {
        const auto ref = folder_ref(folder);
        contracts::ImportRequest request;
        request.mime = contracts::MessageBytes(wire_message(subject, "body"));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = contracts::DateTime::from_unix(1'796'000'000);
        auto stored = server_->mail()->import_message(ref, request, {});
        EXPECT_TRUE(stored) << contracts::provider_error_message(stored.error());
        const auto found = listed(*server_->mail(), ref).at(subject);
        const auto id = add_indexed_message(*store_.handle, account_, folder, found.remote.remote_id, subject);
        write_row(*store_.handle, "UPDATE messages SET remote_rev=?2 WHERE id=?1", {id, found.remote.remote_rev});
        return LocalId(id);
    }

    std::string value_text(std::string_view sql, std::initializer_list<store::SqlParam> params) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto got = store::query_value<std::string>(db, sql, params);
            if (!got) return std::unexpected(store::StoreError(got.error()));
            return *got;
        });
        EXPECT_TRUE(read) << sql;
        return read.value_or("");
    }
    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto read =
            store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
                auto got = store::query_value<std::int64_t>(db, sql, params);
                if (!got) return std::unexpected(store::StoreError(got.error()));
                return *got;
            });
        EXPECT_TRUE(read) << sql;
        return read.value_or(-1);
    }

    LocalId save_draft(std::string_view bytes) {
        store::DraftSnapshot s;
        s.target_folder_id = LocalId(drafts_);
        s.projection.raw.assign(bytes.begin(), bytes.end());
        s.projection.fingerprint = contracts::Fingerprint::of(bytes);
        s.projection.received_at = contracts::DateTime::from_unix(1'796'000'000);
        s.projection.flags.seen = true;
        s.projection.flags.draft = true;
        s.composed.summary.folder = folder_ref(drafts_);
        s.composed.summary.size = bytes.size();
        s.composed.summary.subject = "draft";
        s.composed.summary.from = {contracts::Address{"Alice", "alice@example.test"}};
        s.composed.complete = true;
        s.document = store::records::SearchDocument{"draft", "Alice alice@example.test", "", std::string(bytes), ""};
        auto saved = store::save_draft_snapshot(*store_.handle, std::move(s));
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        return saved ? saved->record.id : LocalId();
    }
    std::int64_t queue_send(LocalId draft, std::string_view wire) {
        auto queued = store::queue_prepared_submission(
            *store_.handle,
            store::SubmissionRequest{
                draft, 1, {false, std::string(kSender), {std::string(kRecipient)}}, 0, true, std::nullopt},
            {reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()}, std::nullopt);
        EXPECT_TRUE(queued) << (queued ? "" : store::to_string(queued.error()));
        return queued ? queued->submission.operation_id.value() : 0;
    }

    SyncResult<std::uint64_t> replay() {
        auto replayed = replay_once(store_.handle, provider_, account_);
        EXPECT_TRUE(replayed.has_value()) << "the replay did not finish";
        if (!replayed) return std::unexpected(SyncError(SyncError::WorkerStopped{}));
        return std::move(*replayed);
    }
    // Messages with the subject in bob's INBOX, waiting a while for the relay to deliver them.
    std::size_t delivered(const std::string& subject, std::size_t expected) {
        const RemoteRef inbox{reader_id(), "INBOX", std::nullopt};
        std::size_t count = 0;
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto delta = reader_->mail()->sync_folder(inbox, std::nullopt, contracts::SyncWindowAll{}, {});
            count = 0;
            if (delta) {
                for (const auto& message : delta->messages) count += message.subject == subject ? 1 : 0;
            }
            if (count >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return count;
    }
    LocalId reader_id() const { return LocalId(account_.value() + 1000); }
    std::size_t sent_copies(const std::string& subject) {
        std::size_t count = 0;
        for (const auto& [listed_subject, message] : listed(*server_->mail(), folder_ref(sent_))) {
            count += listed_subject == subject ? 1 : 0;
        }
        return count;
    }

    const imap::testing::DovecotPeer* dovecot_ = nullptr;
    const imap::testing::SmtpPeer* smtp_ = nullptr;
    std::unique_ptr<TcpSwitch> imap_switch_;
    std::unique_ptr<TcpSwitch> smtp_switch_;
    TestStore store_;
    LocalId account_;
    std::shared_ptr<contracts::AccountProvider> provider_;  // through the switches
    std::shared_ptr<contracts::AccountProvider> server_;    // straight to the servers, to look
    std::shared_ptr<contracts::AccountProvider> reader_;    // bob
    std::int64_t drafts_ = 0;
    std::int64_t sent_ = 0;
    std::int64_t trash_ = 0;
};

// Everything done while the servers were unreachable waits in the queue; once the mail server answers, the folder
// rename, the flag change and the deletion reach it, the send that the submission server refused before it began
// is sent once that server answers too, and a folder later moved into the Trash follows the same way.
TEST_F(OutboundPeerTest, ChangesMadeWhileTheServerWasDownReachItWhenItComesBack) {
    const std::string tag = unique_tag();
    const auto work = new_folder("Work" + tag);
    const auto old = new_folder("Old" + tag);
    const auto gone = new_folder("Gone" + tag);
    const auto read = put_message(work, "read " + tag);
    const auto deleted = put_message(work, "deleted " + tag);
    auto rename_plan = server_->mail()->rename_folder_prepared(folder_ref(old), "Renamed" + tag, {});
    ASSERT_TRUE(rename_plan) << contracts::provider_error_message(rename_plan.error());
    auto trash_plan = server_->mail()->prepare_folder_rename(folder_ref(gone), {});
    ASSERT_TRUE(trash_plan) << contracts::provider_error_message(trash_plan.error());

    imap_switch_->off();
    smtp_switch_->off();
    // A folder action waits for no other change of the account, so it is queued first.
    auto renamed = store::queue_folder_rename(*store_.handle, LocalId(old), "Renamed" + tag, *rename_plan);
    ASSERT_TRUE(renamed) << store::to_string(renamed.error());
    contracts::FlagsPatch seen;
    seen.seen = true;
    const std::array<LocalId, 1> to_read{read};
    ASSERT_TRUE(store::set_message_flags(*store_.handle, to_read, seen, true));
    const std::array<LocalId, 1> to_delete{deleted};
    ASSERT_TRUE(store::delete_messages(*store_.handle, to_delete));
    const std::string subject = "offline send " + tag;
    const auto draft = save_draft(wire_message(subject, "draft"));
    const auto send = queue_send(draft, wire_message(subject, "sent while the server was down"));

    auto down = replay();
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().is_provider(contracts::ProviderErrorKind::Network)) << sync_store_error_text(down.error());
    EXPECT_EQ(number("SELECT count(*) FROM local_ops WHERE state IN ('pending','inflight')"), 5);

    // The mail server is back; the submission server is not: the send is refused before it begins and waits.
    imap_switch_->on();
    auto half = replay();
    ASSERT_FALSE(half);
    EXPECT_TRUE(half.error().is_provider(contracts::ProviderErrorKind::Network)) << sync_store_error_text(half.error());
    EXPECT_EQ(number("SELECT state='inflight' FROM local_ops WHERE id=?1", {send}), 1);
    EXPECT_EQ(value_text("SELECT json_extract(payload_json,'$.progress.state') FROM local_ops WHERE id=?1", {send}),
              "preparing");

    smtp_switch_->on();
    auto up = replay();
    ASSERT_TRUE(up) << sync_store_error_text(up.error());
    EXPECT_EQ(number("SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);

    const auto in_work = listed(*server_->mail(), folder_ref(work));
    ASSERT_TRUE(in_work.contains("read " + tag));
    EXPECT_TRUE(in_work.at("read " + tag).flags.seen);
    EXPECT_FALSE(in_work.contains("deleted " + tag));
    EXPECT_FALSE(server_folder("Old" + tag));
    EXPECT_TRUE(server_folder("Renamed" + tag));
    EXPECT_EQ(delivered(subject, 1), 1u);
    EXPECT_EQ(sent_copies(subject), 1u);

    // Down once more: the folder moved into the Trash meanwhile follows when the server is back.
    imap_switch_->off();
    auto trashed = store::queue_folder_purge(
        *store_.handle, store::FolderPurgeRequest{LocalId(gone), true, true, *trash_plan, std::nullopt});
    ASSERT_TRUE(trashed) << store::to_string(trashed.error());
    ASSERT_FALSE(replay());
    EXPECT_TRUE(server_folder("Gone" + tag));
    imap_switch_->on();
    auto back = replay();
    ASSERT_TRUE(back) << sync_store_error_text(back.error());
    EXPECT_EQ(number("SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    EXPECT_FALSE(server_folder("Gone" + tag));
    bool in_trash = false;
    for (const auto& folder : server_folders()) {
        in_trash = in_trash || (folder.parent && folder.parent->remote_id == folder_ref(trash_).remote_id &&
                                folder.name.starts_with("Gone" + tag));
    }
    EXPECT_TRUE(in_trash);
}

// Where the probe kills itself, and what the restarted program must have done by the end.
struct KillPoint {
    const char* point;
    bool delivered;  // the message left before the kill (a send that began is never repeated)
};

class SendKillTest : public OutboundPeerTest, public ::testing::WithParamInterface<KillPoint> {
  protected:
    // Runs the probe on this store and waits for it; answers its wait status.
    int run_probe(std::string_view point) {
        const std::string ca_file = (store_.dir.path() / "ca.pem").string();
        {
            std::ofstream out(ca_file);
            out << dovecot_->ca_pem;
        }
        const std::string dir = store_.dir.path().string();
        const std::string account = account_.to_string();
        const std::string imap_port = std::to_string(dovecot_->imaps_port);
        const std::string smtp_port = std::to_string(smtp_->smtps_port);
        const std::string kill_at(point);
        std::vector<char*> argv{const_cast<char*>(QUILLPOST_SEND_PROBE), const_cast<char*>(dir.c_str()),
                                const_cast<char*>(account.c_str()),      const_cast<char*>(imap_port.c_str()),
                                const_cast<char*>(smtp_port.c_str()),    const_cast<char*>(ca_file.c_str()),
                                const_cast<char*>(kill_at.c_str()),      nullptr};
        pid_t child = 0;
        if (::posix_spawn(&child, QUILLPOST_SEND_PROBE, nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        return status;
    }
};

// The program killed at each step of a send and started again delivers the message at most once, exactly once
// when the kill came after the submission began on the server, keeps one Sent copy per delivery, and never leaves
// the send waiting: it is done, or failed with the sentence that asks the user to check Sent.
TEST_P(SendKillTest, ASendKilledAtAnyStepIsDeliveredAtMostOnceAfterTheRestart) {
    const std::string subject = "killed send " + unique_tag();
    const auto draft = save_draft(wire_message(subject, "draft"));
    auto uploaded = replay();
    ASSERT_TRUE(uploaded) << sync_store_error_text(uploaded.error());
    const auto send = queue_send(draft, wire_message(subject, "final"));
    // The lock of this process's store handle is not held between replays, so the probe takes it.
    const int status = run_probe(GetParam().point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "probe status " << status;

    const int restarted = run_probe("never");
    ASSERT_TRUE(WIFEXITED(restarted)) << "probe status " << restarted;

    const std::size_t expected = GetParam().delivered ? 1 : 0;
    EXPECT_EQ(delivered(subject, expected), expected);
    EXPECT_EQ(sent_copies(subject), expected);
    const auto state = value_text("SELECT state FROM local_ops WHERE id=?1", {send});
    const auto reason =
        contracts::text_from_column(value_text("SELECT coalesce(last_error,'') FROM local_ops WHERE id=?1", {send}));
    if (state == "failed") {
        EXPECT_EQ(reason, store::texts::kDeliveryNotConfirmed);
        EXPECT_EQ(reason.id(), "store.DeliveryNotConfirmed");
    } else {
        EXPECT_EQ(state, "done");
        EXPECT_EQ(expected, 1u);
        EXPECT_EQ(number("SELECT folder_id FROM messages WHERE id=?1", {draft}), sent_);
    }
    // Nothing of the draft is left in the server Drafts folder once the send is done.
    if (state == "done") {
        for (const auto& [listed_subject, message] : listed(*server_->mail(), folder_ref(drafts_))) {
            EXPECT_NE(listed_subject, subject);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SendKillTest,
                         ::testing::Values(KillPoint{"before:save_draft", true}, KillPoint{"after:save_draft", true},
                                           KillPoint{"after:set_flags", true}, KillPoint{"before:send_message", false},
                                           KillPoint{"after:send_message", true},
                                           KillPoint{"before:delete_drafts", true},
                                           KillPoint{"after:delete_drafts", true}),
                         [](const ::testing::TestParamInfo<KillPoint>& kill) {
                             std::string name(kill.param.point);
                             for (char& c : name) c = (c == ':' ? '_' : c);
                             return name;
                         });

}  // namespace
}  // namespace quillpost::sync
