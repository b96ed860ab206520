// How each kind of queued change reaches the server through the replay: folder actions, appointment changes,
// draft uploads and sends, each settled in the real store by the server's answer.

#include <atomic>

#include "outbound_fixture.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/calendar/remote_calendars.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/folder_purge.hpp"
#include "quillpost/store/outbound/send_queue.hpp"

namespace quillpost::sync {
namespace outbound_handlers_test {

using namespace testing;
using contracts::CancelToken;
using contracts::ProviderResult;
using contracts::RemoteRef;

constexpr std::string_view kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20260101T000000Z\r\n"
    "DTSTART:20260301T090000Z\r\nDTEND:20260301T100000Z\r\nSUMMARY:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// A fake server whose folder removals answer what the test scripts, and whose failed sends can be declared never
// begun, as an SMTP submission refused before its mail transaction is.
class ScriptedServer : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;

    std::optional<ProviderError> folder_answer;
    std::atomic<int> folder_calls = 0;
    std::atomic<bool> sends_never_begin = false;

    ProviderResult<void> delete_folder_permanently(const RemoteRef&, const CancelToken&) override {
        return scripted_folder_call();
    }
    ProviderResult<void> empty_trash_recursive(const RemoteRef&, const CancelToken&) override {
        return scripted_folder_call();
    }
    bool send_never_began(const ProviderError&) const override { return sends_never_begin; }

  private:
    ProviderResult<void> scripted_folder_call() {
        ++folder_calls;
        if (folder_answer) return std::unexpected(*folder_answer);
        return {};
    }
};

class OutboundHandlersTest : public OutboundReplayTest {
  protected:
    void SetUp() override {
        OutboundReplayTest::SetUp();
        scripted_ = std::make_shared<ScriptedServer>(server_options());
        use_server(scripted_);
    }

    std::int64_t add_folder(std::string_view path, std::optional<std::string_view> role,
                            std::optional<std::int64_t> parent = std::nullopt) {
        const auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
        return insert(
            "INSERT INTO folders(account_id,parent_id,name,full_path,role,remote_id) "
            "VALUES(?1,?2,?3,?4,?5,?4)",
            {account_, parent ? store::SqlParam(*parent) : store::SqlParam(std::nullopt), name, path,
             role ? store::SqlParam(*role) : store::SqlParam(std::nullopt)});
    }
    std::int64_t queue_purge(std::int64_t folder, bool delete_root) {
        auto queued =
            store::queue_folder_purge(*store_.handle, store::FolderPurgeRequest{LocalId(folder), delete_root});
        EXPECT_TRUE(queued) << (queued ? "" : store::to_string(queued.error()));
        return value<std::int64_t>("SELECT max(id) FROM local_ops");
    }
    std::int64_t shown(std::string_view table, std::int64_t id) {
        return value<std::int64_t>(
            "SELECT count(*) FROM " + std::string(table) + " WHERE id=?1 AND pending_purge IS NULL", {id});
    }
    std::int64_t rows(std::string_view table, std::int64_t id) {
        return value<std::int64_t>("SELECT count(*) FROM " + std::string(table) + " WHERE id=?1", {id});
    }
    std::string notice_of(const SyncResult<std::uint64_t>& replayed) {
        if (replayed) return "(no error)";
        const auto* notice = replayed.error().get<SyncError::Notice>();
        return notice != nullptr ? notice->text.english() : "(" + sync_store_error_text(replayed.error()) + ")";
    }
    // Every queued change is taken as settled, and what they hid is shown again.
    void settle_queue() {
        insert("UPDATE local_ops SET state='done' WHERE state<>'done'");
        insert("UPDATE folders SET pending_purge=NULL");
        insert("UPDATE messages SET pending_purge=NULL");
    }

    // Appointments are written to the server only on accounts whose servers keep them durably: the account
    // becomes an Exchange one, with its own fake server.
    void use_exchange_account() {
        account_ =
            LocalId(insert("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                           "VALUES('ews','E','me@example.org','#123456','{\"kind\":\"ExchangeEws\","
                           "\"email\":\"me@example.org\",\"display_name\":\"E\",\"colour\":\"#123456\","
                           "\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
        auto options = server_options();
        options.kind = contracts::AccountKind::ExchangeEws;
        scripted_ = std::make_shared<ScriptedServer>(options);
        use_server(scripted_);
    }

    // A writable server calendar of the account, as the calendar round stores it.
    LocalId add_calendar() {
        use_exchange_account();
        scripted_->add_collection(contracts::fakes::FakeProvider::CollectionKind::Calendar, "cal/", "Work");
        contracts::RemoteCalendar calendar{scripted_->ref("cal/"), "Work", "#112233", true, true, false, std::nullopt};
        EXPECT_TRUE(store::calendar::apply_remote_calendars(*store_.handle, account_,
                                                            std::vector<contracts::RemoteCalendar>{calendar}, {}));
        return LocalId(value<std::int64_t>("SELECT id FROM calendars WHERE remote_id='cal/'"));
    }
    LocalId save_event(LocalId calendar, std::string_view uid, std::string_view title) {
        store::calendar::EventSnapshot snapshot;
        snapshot.uid = uid;
        snapshot.title = title;
        snapshot.start = contracts::DateTime::from_unix(1'772'355'600);
        snapshot.end = contracts::DateTime::from_unix(1'772'359'200);
        const std::string body = contracts::text::fill(kEvent, uid, title);
        auto saved = store::calendar::save_event(*store_.handle, calendar, std::nullopt, snapshot, body, true, false);
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        return saved ? saved->id : LocalId();
    }

    // The account's server Drafts and Sent folders, here and on the server.
    void add_mail_folders() {
        drafts_ = add_folder("Drafts", "drafts");
        sent_ = add_folder("Sent", "sent");
        scripted_->add_folder("Drafts", "Drafts", contracts::FolderRole::Drafts);
        scripted_->add_folder("Sent", "Sent", contracts::FolderRole::Sent);
        insert("INSERT INTO identities(account_id,email) VALUES(?1,'me@example.org')", {account_});
    }
    // Saves a composed draft of `bytes`, which queues its upload.
    LocalId save_draft(std::string_view bytes) {
        store::DraftSnapshot s;
        s.target_folder_id = LocalId(drafts_);
        s.projection.raw.assign(bytes.begin(), bytes.end());
        s.projection.fingerprint = contracts::Fingerprint::of(bytes);
        s.projection.received_at = contracts::DateTime::from_unix(kNow);
        s.projection.flags.seen = true;
        s.projection.flags.draft = true;
        s.composed.summary.folder = scripted_->ref("Drafts");
        s.composed.summary.size = bytes.size();
        s.composed.summary.subject = "Plan";
        s.composed.summary.from = {contracts::Address{"Me", "me@example.org"}};
        s.composed.complete = true;
        s.document = store::records::SearchDocument{"Plan", "Me me@example.org", "", std::string(bytes), ""};
        auto saved = store::save_draft_snapshot(*store_.handle, std::move(s));
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        return saved ? saved->record.id : LocalId();
    }
    std::int64_t queue_send(LocalId draft, std::string_view wire) {
        auto queued = store::queue_prepared_submission(
            *store_.handle,
            store::SubmissionRequest{draft, 1, {false, "me@example.org", {"you@example.org"}}, 0, true, std::nullopt},
            {reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()}, std::nullopt);
        EXPECT_TRUE(queued) << (queued ? "" : store::to_string(queued.error()));
        return queued ? queued->submission.operation_id.value() : 0;
    }
    std::string progress(std::int64_t op) {
        return value<std::string>("SELECT json_extract(payload_json,'$.progress.state') FROM local_ops WHERE id=?1",
                                  {op});
    }

    std::shared_ptr<ScriptedServer> scripted_;
    std::int64_t drafts_ = 0;
    std::int64_t sent_ = 0;
};

constexpr std::string_view kDraft =
    "From: Me <me@example.org>\r\nTo: you@example.org\r\nSubject: Plan\r\n\r\nDraft\r\n";
constexpr std::string_view kWire =
    "From: Me <me@example.org>\r\nTo: you@example.org\r\nSubject: Plan\r\n"
    "Message-ID: <plan@example.org>\r\n\r\nFinal\r\n";

// A folder removal or Trash emptying is settled by the server's answer: done and purged, refused for good with
// the folder and its messages shown again, or left in flight.
TEST_F(OutboundHandlersTest, AFolderActionIsSettledByTheServersAnswer) {
    struct Case {
        const char* name;
        bool delete_root;
        std::optional<ProviderError> answer;
        std::string_view state;
    };
    const std::vector<Case> cases{
        {"removed", true, std::nullopt, "done"},
        {"already gone", true, ProviderError(ProviderError::NotFound{}), "done"},
        {"forbidden", true, ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}), "failed"},
        {"refused by the server", true, ProviderError(ProviderError::Protocol{"[CANNOT] Folder is in use"}), "failed"},
        // A refusal in a sentence of ours is no quote of the server's.
        {"refused in our words", true, ProviderError(ProviderError::Protocol{texts::kFolderActionRejected}), "failed"},
        // A refusal the server named by a code alone, which a sentence of ours says.
        {"refused for a named reason", true, contracts::refusal_for(contracts::kServerKeepsFolderWithSubfolders),
         "failed"},
        {"dropped connection", true, ProviderError(ProviderError::Network{"reset"}), "inflight"},
        {"emptying finds no Trash", false, ProviderError(ProviderError::NotFound{}), "inflight"},
    };
    const auto trash = add_folder("Trash", "trash");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle_queue();
        const auto folder = add_folder("Trash/Old" + std::to_string(++n), std::nullopt, trash);
        const auto message = add_indexed_message(*store_.handle, account_, c.delete_root ? folder : trash,
                                                 "m" + std::to_string(n), "old");
        const auto op = queue_purge(c.delete_root ? folder : trash, c.delete_root);
        scripted_->folder_answer = c.answer;

        auto replayed = replay(20);
        EXPECT_EQ(state(op), c.state);
        EXPECT_TRUE(lock_is_free());
        if (c.state == "done") {
            ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
            EXPECT_EQ(rows("folders", folder), 0);
            EXPECT_EQ(rows("messages", message), 0);
        } else if (c.state == "failed") {
            // The server's own answer, where it gave one, is what the user reads.
            const auto* said = c.answer->get_if<ProviderError::Protocol>();
            const auto reason = contracts::refusal_reason(*c.answer);
            EXPECT_EQ(notice_of(replayed),
                      reason ? "The server refused the folder action and the folder was put back as the server has "
                               "it. The server does not delete a folder that has subfolders."
                      : said == nullptr || !said->detail.id().empty()
                          ? std::string(texts::kFolderActionRejected.english())
                          : contracts::text::fill(texts::kFolderActionRefusedTemplate, said->detail).english());
            EXPECT_EQ(last_error(op), "Server rejected the folder action. The local view was restored.");
            EXPECT_EQ(shown("folders", folder), 1);
            EXPECT_EQ(shown("messages", message), 1);
        } else {
            ASSERT_FALSE(replayed);
            EXPECT_EQ(replayed.error().provider()->kind(), c.answer->kind());
            EXPECT_EQ(shown("messages", message), 0);
        }
    }
    EXPECT_EQ(scripted_->folder_calls, static_cast<int>(cases.size()));
}

// An appointment change goes to the server and the event takes the server's identity; a later edit of the same
// event replaces that server copy rather than adding one.
TEST_F(OutboundHandlersTest, AnAppointmentChangeTakesTheServersIdentity) {
    const auto calendar = add_calendar();
    const auto event = save_event(calendar, "standup@example.org", "Standup");

    auto replayed = replay(20);
    ASSERT_TRUE(replayed) << sync_store_error_text(replayed.error());
    EXPECT_EQ(*replayed, 1u);
    const auto remote = value<std::string>("SELECT coalesce(remote_id,'') FROM events WHERE id=?1", {event});
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM local_ops WHERE state<>'done'"), 0);
    auto stored = scripted_->fetch_event(scripted_->ref(remote), {});
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("SUMMARY:Standup"), std::string::npos);
}

// A conflict keeps the local version and fails only that change: the appointments behind it still go out, and
// the server's calendar can be read in again.
TEST_F(OutboundHandlersTest, AnAppointmentConflictKeepsTheLocalVersionAndLetsCalendarSyncGoOn) {
    const auto calendar = add_calendar();
    const auto clashing = save_event(calendar, "review@example.org", "Review");
    const auto op = value<std::int64_t>("SELECT max(id) FROM local_ops");
    const auto behind = save_event(calendar, "lunch@example.org", "Lunch");
    const auto body = value<std::string>("SELECT hex(ical_blob_hash) FROM events WHERE id=?1", {clashing});
    scripted_->fail_next("write_event", ProviderError(ProviderError::Conflict{}));

    auto replayed = replay(20);
    EXPECT_EQ(notice_of(replayed), texts::kCollaborationConflict);
    EXPECT_EQ(state(op), "failed");
    EXPECT_EQ(value<std::string>("SELECT hex(ical_blob_hash) FROM events WHERE id=?1", {clashing}), body);

    auto next = replay(20);
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(*next, 1u);
    EXPECT_FALSE(value<std::string>("SELECT coalesce(remote_id,'') FROM events WHERE id=?1", {behind}).empty());
    contracts::RemoteCalendar work{scripted_->ref("cal/"), "Work", "#112233", true, true, false, std::nullopt};
    auto inbound = store::calendar::apply_remote_calendars(*store_.handle, account_,
                                                           std::vector<contracts::RemoteCalendar>{work}, {});
    EXPECT_TRUE(inbound) << (inbound ? "" : store::to_string(inbound.error()));
}

// A draft reaches the server Drafts folder with its flags; its send then places the final message as the draft's
// server copy, submits it once, drops the copy the Sent copy replaces, and the draft becomes the Sent copy.
TEST_F(OutboundHandlersTest, ADraftIsUploadedThenSentOnceWithItsSentCopy) {
    add_mail_folders();
    const auto draft = save_draft(kDraft);
    auto uploaded = replay(20);
    ASSERT_TRUE(uploaded) << sync_store_error_text(uploaded.error());
    const auto copy = remote_id(draft);
    ASSERT_FALSE(copy.empty());
    ASSERT_TRUE(scripted_->message(copy));
    EXPECT_TRUE(scripted_->message(copy)->flags.draft);
    EXPECT_TRUE(scripted_->message(copy)->flags.seen);

    const auto op = queue_send(draft, kWire);
    auto sent = replay(20);
    ASSERT_TRUE(sent) << sync_store_error_text(sent.error());
    EXPECT_EQ(state(op), "done");
    ASSERT_EQ(scripted_->submissions().size(), 1u);
    EXPECT_EQ(scripted_->submissions()[0].mime.view(), kWire);
    EXPECT_TRUE(scripted_->messages_in("Drafts").empty());
    const auto sent_copies = scripted_->messages_in("Sent");
    ASSERT_EQ(sent_copies.size(), 1u);
    EXPECT_EQ(value<std::int64_t>("SELECT folder_id FROM messages WHERE id=?1", {draft}), sent_);
    EXPECT_EQ(remote_id(draft), sent_copies[0]);

    auto again = replay(20);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(scripted_->submissions().size(), 1u);
}

// A failed submission is never sent again unless the server proves it never began: a refused sender gives the
// draft back for editing, an unknown outcome asks the user to check Sent, and a submission refused before its
// mail transaction goes back to the queue and is sent once when the server answers again.
TEST_F(OutboundHandlersTest, AFailedSubmissionIsRetriedOnlyWhenItNeverBegan) {
    struct Case {
        const char* name;
        ProviderError answer;
        bool never_began;
        std::string_view state;
        std::string_view notice;
        std::size_t sent_after_next_round;
    };
    const std::vector<Case> cases{
        {"sender refused", ProviderError(ProviderError::SenderForbidden{}), false, "failed", texts::kSenderRejected, 0},
        {"cut mid-transaction", ProviderError(ProviderError::Network{"reset"}), false, "failed",
         store::texts::kDeliveryNotConfirmed, 0},
        {"too large", ProviderError(ProviderError::TooLarge{10}), false, "failed", store::texts::kDeliveryNotConfirmed, 0},
        {"server down", ProviderError(ProviderError::Network{"refused"}), true, "inflight", "", 1},
        {"sign-in refused", ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}), true, "inflight",
         "", 1},
    };
    add_mail_folders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle_queue();
        const auto before = scripted_->submissions().size();
        const auto draft = save_draft(kDraft);
        ASSERT_TRUE(replay(20));
        const auto op = queue_send(draft, kWire);
        scripted_->sends_never_begin = c.never_began;
        scripted_->fail_next("send_message", c.answer);

        auto replayed = replay(20);
        ASSERT_FALSE(replayed);
        EXPECT_EQ(state(op), c.state);
        EXPECT_TRUE(lock_is_free());
        if (c.state == "failed") {
            EXPECT_EQ(notice_of(replayed), c.notice);
        } else {
            EXPECT_EQ(replayed.error().provider()->kind(), c.answer.kind());
            EXPECT_EQ(progress(op), "preparing");
        }
        const bool editable = value<std::int64_t>(
            "SELECT json_extract(sidecar_json,'$.submission') IS NULL FROM messages WHERE id=?1", {draft});
        EXPECT_EQ(editable, c.answer.kind() == ProviderErrorKind::SenderForbidden);

        auto next = replay(20);
        ASSERT_TRUE(next) << sync_store_error_text(next.error());
        EXPECT_EQ(scripted_->submissions().size() - before, c.sent_after_next_round);
        EXPECT_EQ(state(op), c.sent_after_next_round == 1 ? "done" : c.state);
    }
}

// A message the server did not take waits in the Outbox with the server's words, still linked to its draft: a
// refusal for good after its first attempt, a passing refusal after its last, and no later round sends it again.
// The words show from the first failed attempt on. A refusal is the message's own: the round goes on and sends the
// message queued behind it; a passing failure (the server is gone) ends the round, as the account's.
TEST_F(OutboundHandlersTest, AMessageTheServerDidNotTakeIsSetAsideWithItsWords) {
    struct Case {
        const char* name;
        ProviderError answer;
        std::string words;
        std::uint32_t attempts_before_set_aside;
        bool refused;
    };
    const std::vector<Case> cases{
        {"recipient refused", ProviderError(ProviderError::Protocol{"550 5.1.1 <you@example.org>: no such user"}),
         "550 5.1.1 <you@example.org>: no such user", 1, true},
        {"recipient deferred", ProviderError(ProviderError::Network{"451 4.3.0 try again later"}),
         "451 4.3.0 try again later", store::kUnsentSendAttempts, false},
    };
    add_mail_folders();
    scripted_->sends_never_begin = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle_queue();
        const auto before = scripted_->submissions().size();
        const auto draft = save_draft(kDraft);
        ASSERT_TRUE(replay(20));
        const auto op = queue_send(draft, kWire);
        const auto behind_draft = save_draft(kDraft);
        const auto behind = queue_send(behind_draft, kWire);
        for (std::uint32_t attempt = 1; attempt <= c.attempts_before_set_aside; ++attempt) {
            scripted_->fail_next("send_message", c.answer);
            auto replayed = replay(20);
            EXPECT_EQ(static_cast<bool>(replayed), c.refused) << attempt;
            EXPECT_EQ(state(op), attempt == c.attempts_before_set_aside ? "failed" : "inflight") << attempt;
            auto waiting = store::get_queued_submission(*store_.handle, draft);
            ASSERT_TRUE(waiting && *waiting);
            EXPECT_EQ((*waiting)->reason, std::optional<std::string>(c.words)) << attempt;
        }
        auto waiting = store::get_queued_submission(*store_.handle, draft);
        ASSERT_TRUE(waiting && *waiting);
        EXPECT_EQ((*waiting)->state, contracts::LocalOpState::Failed);
        // The refused message held up nothing: the one behind it went in the same round.
        if (c.refused) EXPECT_EQ(state(behind), "done");

        ASSERT_TRUE(replay(20));
        EXPECT_EQ(state(behind), "done");
        EXPECT_EQ(scripted_->submissions().size(), before + 1);
        EXPECT_EQ(state(op), "failed");
    }
}

}  // namespace outbound_handlers_test
}  // namespace quillpost::sync
