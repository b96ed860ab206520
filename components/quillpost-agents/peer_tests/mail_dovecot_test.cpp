// The agents' mail tools against a real Dovecot on loopback: a message delivered to the account's Inbox is known
// by its headers alone, as the sync engine first stores it; mail_download fetches its body through the IMAP
// provider, and mail_read answers from what was downloaded. A grant limited to another folder of
// the account is refused. The writing tools reach the server the way a sync round carries them: a draft lands in
// the server's Drafts folder, a flag is stored there, a move runs as a verified transfer job, and a send under the
// automatic policy goes out through the submission server and arrives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "mail_tools_fixture.hpp"
#include "peer/dovecot.hpp"
#include "peer/smtp.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "replay_driver.hpp"

namespace quillpost::agents::testing {
namespace mail_dovecot_test {

// Gives a mark that sets one run's mail and mailboxes apart: the process id, an "x", then the
// steady clock's tick count modulo 1,000,000,000, so process 4321 with a remainder of 57 gives
// "4321x57". The tests put it in each subject and mailbox name because the peer servers are
// shared, and mail left by a run that stopped early must not match a later search. It holds only
// letters and digits, so it can stand inside the single quotes of a doveadm query.
std::string unique_tag() {
    return std::to_string(::getpid()) + "x" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000'000);
}

// The message with the subject as the sync engine stores it after listing the folder; none when it never arrived.
std::optional<LocalId> store_from_server(core::testing::CoreFixture& f, contracts::AccountProvider& provider,
                                         LocalId account, const contracts::Folder& folder, const std::string& remote,
                                         const std::string& subject, const std::string& tag) {
    const contracts::RemoteRef ref{account, remote, std::nullopt};
    std::optional<contracts::MessageSummary> arrived;
    // A delivery may not show in the first listing, so up to 50 attempts are made with 100 ms
    // between them, about five seconds of waiting plus the listings themselves. Each attempt
    // passes the same arguments and carries nothing over from the delta before it.
    for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
        auto delta = provider.mail()->sync_folder(ref, std::nullopt, contracts::SyncWindowAll{}, {});
        // A provider error ends the wait at once with the same empty result as a message that
        // never came.
        if (!delta) return std::nullopt;
        // The subject must be equal, not just contained; were two messages to share it, the later
        // one in the delta would be taken.
        for (const auto& message : delta->messages)
            if (message.subject == subject) arrived = message;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!arrived) return std::nullopt;
    // Only the message looked for goes into the item, not the whole delta, so other mail in the
    // shared mailbox stays out of this store. The checkpoint is a made-up text rather than the one
    // the server's delta carried.
    store::FolderSyncItem item;
    item.folder_id = folder.id;
    item.delta.messages.push_back(*arrived);
    item.delta.checkpoint = "agents-" + tag;
    item.expected_token = folder.sync_token;
    if (!store::apply_remote_mail_delta(f.store(), f.clock, account, std::span(&item, 1), store::MailDeltaMode::Commit))
        return std::nullopt;
    // The local id is read back from the store by account and remote id, since the tools name
    // messages by local id.
    return LocalId(core::testing::read_number(f.store(), "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                              {account, arrived->remote.remote_id}));
}

// The steps build on each other and must keep their order: one draft is created, revised and at
// the end sent, while a received message is flagged and then moved. Tool calls change the local
// side first; replay() or the dispatched job then carries the change to the server, and doveadm
// checks the result there, independently of the code under test.
TEST(AgentMailDovecotTest, DraftsFlagsMovesAndAnAutomaticSendReachTheServer) {
    // Both peers are null when the test runs without its ctest fixture, so they are asserted
    // before their ports are read.
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    core::testing::CoreFixture f;
    core::Core& core = f.started();
    const LocalId account = core::testing::add_account(f.store(), contracts::AccountKind::Imap, sync::testing::kSender);
    auto provider = sync::testing::signed_in(account, sync::testing::kSender, dovecot->imaps_port, smtp->smtps_port,
                                             dovecot->ca_pem);
    ASSERT_TRUE(provider);
    // The account was added straight to the store, so its capabilities and its default identity
    // are recorded by hand, with the same address the provider signs in with.
    contracts::CapabilitySet caps;
    caps.mail = true;
    caps.mail_import = true;
    caps.move_within_account = true;
    caps.drafts_on_server = true;
    caps.sent_on_server = true;
    contracts::Identity identity;
    identity.name = "Alice";
    identity.email = std::string(sync::testing::kSender);
    identity.is_default = true;
    ASSERT_TRUE(store::record_account_capabilities(f.store(), account, caps, std::span(&identity, 1)));

    const std::string tag = unique_tag();
    // The target of the later move must exist on the server before the folders are listed, or it
    // would be missing from the tree and have no local id to pass to mail_move.
    const std::string kept = "Kept" + tag;
    ASSERT_TRUE(dovecot->doveadm("mailbox create -u alice@example.test '" + kept + "'"));
    auto remote_folders = provider->mail()->list_folders({});
    ASSERT_TRUE(remote_folders) << contracts::provider_error_message(remote_folders.error());
    // Applying the server's tree to the store comes before core::list_folders, which the test
    // reads the local folder ids from.
    ASSERT_TRUE(store::apply_remote_folder_tree(f.store(), account, *remote_folders));
    auto folders = f.await(core::list_folders(core, account));
    ASSERT_TRUE(folders);
    const contracts::Folder inbox = core::testing::folder_with_role(*folders, FolderRole::Inbox);
    const auto target = std::find_if(folders->begin(), folders->end(),
                                     [&](const contracts::Folder& folder) { return folder.name == kept; });
    ASSERT_NE(target, folders->end());

    auto tools = core_agent_tools(core);
    auto opened = open_agent_journal(f.dir.path() / "agent-access");
    ASSERT_TRUE(opened);
    auto journal = AgentJournal::create(std::move(*opened));
    Grant grant;
    grant.id = "grant-dovecot-writes";
    grant.account_ids = {account};
    // The eight flags are given by position, so reordering the members of Permissions would
    // silently change what this grant allows.
    grant.permissions = Permissions{true, true, true, true, false, false, false, false};
    // The single send below has its recipient on the allowed list and stays under the limit of
    // five, so it can go out without an approval.
    grant.send_policy.mode = "automatic";
    grant.send_policy.allowed_recipients = {std::string(sync::testing::kRecipient)};
    grant.send_policy.daily_limit = 5;
    // Runs one tool under the grant and waits for its answer, so the calls use the journal's
    // connection one at a time. A request id is passed for mail_send only; the other calls leave
    // it empty.
    const auto call = [&](std::string_view name, JsonValue::Object arguments,
                          std::optional<std::string_view> request = std::nullopt) {
        return f.await(tools->dispatch_agent_tool(
            ToolDispatch{JsonValue(std::move(arguments)), grant, name, journal->connection(), request}));
    };
    // One round that carries the queued changes to the server. The first assertion tells a round
    // that did not finish from one that finished with a failure. A failed ASSERT leaves only this
    // lambda, not the test, which then goes on to its next check.
    const auto replay = [&] {
        auto replayed = sync::testing::replay_once(core.store(), provider, account);
        ASSERT_TRUE(replayed.has_value()) << "the replay did not finish";
        ASSERT_TRUE(*replayed);
    };
    // True when doveadm prints at least one match; it does not count them. The query is passed on
    // as it stands, so callers put their own quotes around a subject.
    const auto found = [&](std::string_view user, std::string_view mailbox, const std::string& query) {
        return dovecot->doveadm_output("search -u " + std::string(user) + " mailbox '" + std::string(mailbox) + "' " +
                                       query) != "";
    };

    // A draft, then its next revision: the server's Drafts folder holds the latest one only.
    const std::string subject = "Agent draft " + tag;
    auto made = call("draft_create", {{"account_id", JsonValue(account.to_string())},
                                      {"to", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                                                 {"email", JsonValue(std::string(sync::testing::kRecipient))}})})},
                                      {"subject", JsonValue(subject)},
                                      {"text", JsonValue("First words.")}});
    ASSERT_TRUE(made) << made.error().code << ": " << made.error().message;
    // This id names the same draft in every later call, up to the send and its status.
    const std::string draft = *made->find("id")->if_string();
    replay();
    EXPECT_TRUE(found("alice@example.test", "Drafts", "subject '" + subject + "'"));
    // Copied and kept after the update on purpose: it serves once as the current revision and once
    // as the outdated one.
    const JsonValue revision = *made->find("revision");
    // The recipient is left out here, yet the sent message has to reach it below, so an update
    // must keep the fields it is not given.
    auto updated = call("draft_update", {{"id", JsonValue(draft)},
                                         {"revision", revision},
                                         {"subject", JsonValue(subject + " v2")},
                                         {"text", JsonValue("Second words.")}});
    ASSERT_TRUE(updated) << updated.error().code << ": " << updated.error().message;
    // The first update has already used up this revision, so the same one must now be refused. No
    // field is changed in this call, which leaves the revision as the only ground for the refusal.
    auto stale = call("draft_update", {{"id", JsonValue(draft)}, {"revision", revision}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, texts::kDraftRevisionChanged);
    replay();
    EXPECT_TRUE(found("alice@example.test", "Drafts", "subject '" + subject + " v2'"));
    // A subject search matches a part of the text, so "Agent draft" with the tag finds both
    // revisions; NOT subject v2 leaves just the first one, which must be gone from the server.
    EXPECT_EQ(dovecot->doveadm_output("search -u alice@example.test mailbox Drafts subject 'Agent draft " + tag +
                                      "' NOT subject v2"),
              "");

    // A received message flagged, then moved into another folder by a verified transfer job.
    const std::string received = "Agent flags " + tag;
    {
        imap::testing::LmtpDelivery lmtp(dovecot->lmtp_port);
        lmtp.deliver(sync::testing::kSender, message_text("flags-" + tag, received, "Flag me."));
    }
    // The inbox is the one listed before the delivery; the message enters the local store here,
    // and only then can a tool name it.
    const auto message = store_from_server(f, *provider, account, inbox, "INBOX", received, tag);
    ASSERT_TRUE(message) << "the message did not arrive";
    auto flagged = call("mail_set_flags", {{"id", JsonValue(message->to_string())}, {"flagged", JsonValue(true)}});
    ASSERT_TRUE(flagged) << flagged.error().code << ": " << flagged.error().message;
    replay();
    // FLAGGED is part of the search, so a message that is there without its flag does not count as
    // found.
    EXPECT_TRUE(found("alice@example.test", "INBOX", "subject '" + received + "' FLAGGED"));
    // The move answers with the id of a transfer job instead of a finished move; nothing has been
    // moved until that job is dispatched below.
    auto moved =
        call("mail_move", {{"id", JsonValue(message->to_string())}, {"folder_id", JsonValue(target->id.to_string())}});
    ASSERT_TRUE(moved) << moved.error().code << ": " << moved.error().message;
    const auto* job = moved->find("job_id")->if_string();
    ASSERT_NE(job, nullptr);
    // The job gets its provider from the fixture's sync side, whereas replay() is handed one
    // directly. It is registered just for this step and taken out again afterwards.
    f.sync->providers[account] = provider;
    // The job id comes as decimal text and is turned back into a number. The wait is set to 60
    // seconds because the transfer talks to a real server.
    auto ran = f.await(core::dispatch_job(core, LocalId(std::stoll(*job))), std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error().code << ": " << ran.error().message;
    // Finding the flag in the target shows that it travelled with the message; the next check
    // shows that the Inbox copy is gone, so this was a move and not a copy.
    EXPECT_TRUE(found("alice@example.test", kept, "subject '" + received + "' FLAGGED"));
    EXPECT_FALSE(found("alice@example.test", "INBOX", "subject '" + received + "'"));
    f.sync->providers.erase(account);

    // The draft sent under the automatic policy: queued here, handed to the submission server by the round, and
    // delivered to the allowed recipient.
    auto current = call("draft_get", {{"id", JsonValue(draft)}});
    ASSERT_TRUE(current);
    // The request id carries the tag, so it belongs to this send alone.
    auto sent = call("mail_send", {{"id", JsonValue(draft)}, {"revision", *current->find("revision")}}, "send-" + tag);
    ASSERT_TRUE(sent) << sent.error().code << ": " << sent.error().message;
    // Queued means the message is still here; the round that follows hands it to the submission
    // server.
    EXPECT_EQ(*sent->find("status")->if_string(), "queued");
    replay();
    auto status = call("mail_send_status", {{"id", JsonValue(draft)}});
    ASSERT_TRUE(status) << status.error().code << ": " << status.error().message;
    // Accepted by the submission server is not yet delivered, which is why the recipient's mailbox
    // is polled next, with up to 50 tries 100 ms apart.
    EXPECT_EQ(*status->find("status")->if_string(), "server_accepted");
    bool delivered = false;
    for (int attempt = 0; attempt < 50 && !delivered; ++attempt) {
        delivered = found("bob@example.test", "INBOX", "subject '" + subject + " v2'");
        if (!delivered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(delivered);

    // The mailboxes are shared with other peer tests: leave them as they were found.
    EXPECT_TRUE(dovecot->doveadm("mailbox delete -u alice@example.test '" + kept + "'"));
    // The tag is part of every subject used here, so one search per mailbox catches all of the
    // sender's copies. The results are dropped, as a mailbox may have nothing left to expunge;
    // Drafts is checked afterwards.
    for (const auto* mailbox : {"INBOX", "Drafts", "Sent"}) {
        (void)dovecot->doveadm("expunge -u alice@example.test mailbox " + std::string(mailbox) + " subject '" + tag +
                               "'");
    }
    EXPECT_FALSE(found("alice@example.test", "Drafts", "subject '" + tag + "'"));
    EXPECT_TRUE(dovecot->doveadm("expunge -u bob@example.test mailbox INBOX subject '" + tag + "'"));
}

// Follows one message from its stored summary to its full body: reading is refused first, then the
// download fills the local copy, and text and attachment are answered from it. The last part
// repeats two calls under a grant for another folder, with the body already local, so that only
// the grant can stop them.
TEST(AgentMailDovecotTest, ADownloadedMessageIsReadWithinTheGrantOnly) {
    const auto* dovecot = imap::testing::dovecot_peer();
    const auto* smtp = imap::testing::smtp_peer();
    ASSERT_NE(dovecot, nullptr) << "no Dovecot: run through ctest, whose fixture starts it";
    ASSERT_NE(smtp, nullptr) << "no SMTP peer: run through ctest, whose fixture starts it";

    core::testing::CoreFixture f;
    core::Core& core = f.started();
    store::Store& store = f.store();
    const LocalId account = core::testing::add_account(store, contracts::AccountKind::Imap, sync::testing::kSender);
    auto provider = sync::testing::signed_in(account, sync::testing::kSender, dovecot->imaps_port, smtp->smtps_port,
                                             dovecot->ca_pem);
    ASSERT_TRUE(provider);

    // A folder of its own beside the Inbox, for the grant that covers only it.
    const std::string tag = unique_tag();
    // Created before the folders are listed, because the narrower grant below names it by its
    // local id.
    const std::string other = "Agents" + tag;
    ASSERT_TRUE(dovecot->doveadm("mailbox create -u alice@example.test '" + other + "'"));
    auto remote_folders = provider->mail()->list_folders({});
    ASSERT_TRUE(remote_folders) << contracts::provider_error_message(remote_folders.error());
    ASSERT_TRUE(store::apply_remote_folder_tree(store, account, *remote_folders));
    auto folders = f.await(core::list_folders(core, account));
    ASSERT_TRUE(folders);
    const contracts::Folder inbox = core::testing::folder_with_role(*folders, FolderRole::Inbox);
    const auto outside = std::find_if(folders->begin(), folders->end(),
                                      [&](const contracts::Folder& folder) { return folder.name == other; });
    ASSERT_NE(outside, folders->end());

    const std::string subject = "Agent figures " + tag;
    std::string raw = message_with_attachment("agent-" + tag, 3000);
    // Puts the unique subject in place of the fixture's fixed one; 13 is the length of "Subject:
    // Data". If the fixture's header changed, find would return npos and replace would throw
    // std::out_of_range.
    raw.replace(raw.find("Subject: Data"), 13, "Subject: " + subject);
    {
        imap::testing::LmtpDelivery lmtp(dovecot->lmtp_port);
        lmtp.deliver(sync::testing::kSender, raw);
    }

    // The Inbox as the server lists it; the message is stored by its summary, its body not yet here.
    const contracts::RemoteRef inbox_ref{account, "INBOX", std::nullopt};
    std::optional<contracts::MessageSummary> arrived;
    // The same wait as in store_from_server, written out here so that a provider error is shown in
    // full and the listed summary stays at hand for the attachment check below.
    for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
        auto delta = provider->mail()->sync_folder(inbox_ref, std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(delta) << contracts::provider_error_message(delta.error());
        for (const auto& message : delta->messages)
            if (message.subject == subject) arrived = message;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(arrived) << "the message did not arrive";
    store::FolderSyncItem item;
    // Only the one message is stored, as a summary, which gives the state of known headers without
    // a body that the first read needs.
    item.folder_id = inbox.id;
    item.delta.messages.push_back(*arrived);
    item.delta.checkpoint = "agents-" + tag;
    item.expected_token = inbox.sync_token;
    ASSERT_TRUE(
        store::apply_remote_mail_delta(store, f.clock, account, std::span(&item, 1), store::MailDeltaMode::Commit));
    const LocalId id(core::testing::read_number(store, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                                {account, arrived->remote.remote_id}));

    auto tools = core_agent_tools(core);
    sqlite3* journal = nullptr;
    // A bare in-memory database takes the journal's place: nothing here creates tables in it, and
    // no call passes a request id.
    ASSERT_EQ(sqlite3_open(":memory:", &journal), SQLITE_OK);
    // The grant is a parameter, so the same tool can be run under two grants; part_id is added
    // only for the attachment.
    const auto call = [&](std::string_view name, const LocalId& message, const Grant& grant,
                          std::optional<std::string> part = std::nullopt) {
        JsonValue::Object arguments{{"id", JsonValue(message.to_string())}};
        if (part) arguments.emplace("part_id", JsonValue(*part));
        return f.await(tools->dispatch_agent_tool(
            ToolDispatch{JsonValue(std::move(arguments)), grant, name, *journal, std::nullopt}));
    };
    Grant grant;
    grant.id = "grant-dovecot";
    grant.account_ids = {account};
    grant.permissions = Permissions{true, false, false, false, true, false, false, false};

    // No provider is registered yet, so the read has neither a local body nor a way to fetch one,
    // and it must say so with its own error code.
    auto waiting = call("mail_read", id, grant);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "BodyNotCached");

    f.sync->providers[account] = provider;
    auto downloaded = call("mail_download", id, grant);
    ASSERT_TRUE(downloaded) << downloaded.error().code << ": " << downloaded.error().message;
    // The whole answer is compared, so an additional member would fail here too.
    EXPECT_EQ(*downloaded, JsonValue(JsonValue::Object{{"id", JsonValue(id.to_string())}, {"status", "cached"}}));
    // What follows is answered from the local copy.
    f.sync->providers.erase(account);
    auto read = call("mail_read", id, grant);
    ASSERT_TRUE(read) << read.error().code << ": " << read.error().message;
    EXPECT_NE(read->find("text")->if_string()->find("See attached."), std::string::npos);
    EXPECT_EQ(*read->find("headers")->find("subject")->if_string(), subject);
    // The IMAP listing reads the header only; the downloaded body lists the attachment, which reads whole.
    EXPECT_TRUE(arrived->attachments.empty());
    const auto* listed = read->find("attachments")->if_array();
    ASSERT_EQ(listed->size(), 1U);
    const auto* part = listed->front().find("part_id");
    ASSERT_TRUE(part != nullptr && part->if_string() != nullptr);
    auto attachment = call("attachment_read", id, grant, *part->if_string());
    ASSERT_TRUE(attachment) << attachment.error().code << ": " << attachment.error().message;
    EXPECT_EQ(*attachment->find("filename")->if_string(), "data.bin");
    // The decoded size is checked against the 3000 bytes the message was built with; in base64
    // they take 4000 characters.
    EXPECT_EQ(contracts::text::decode_base64(*attachment->find("data_base64")->if_string())->size(), 3000U);

    // A copy that differs in its folder list alone: account and permissions stay the same, so a
    // refusal can come only from the message lying outside that folder.
    Grant elsewhere = grant;
    elsewhere.folder_ids = {outside->id};
    for (const auto* tool : {"mail_read", "mail_download"}) {
        auto refused = call(tool, id, elsewhere);
        ASSERT_FALSE(refused) << tool;
        // The constant holds code and message joined by a colon and a space, so both are checked
        // at once.
        EXPECT_EQ(refused.error().code + ": " + refused.error().message, kForbidden) << tool;
    }
    // The raw handle has no owner that closes it, and the last tool call that uses it is done.
    sqlite3_close(journal);
    // The mailbox is shared with other peer tests: leave it as it was found.
    EXPECT_TRUE(dovecot->doveadm("mailbox delete -u alice@example.test '" + other + "'"));
    EXPECT_TRUE(dovecot->doveadm("expunge -u alice@example.test mailbox INBOX subject '" + subject + "'"));
    EXPECT_EQ(dovecot->doveadm_output("search -u alice@example.test mailbox INBOX subject '" + subject + "'"), "");
}

}  // namespace mail_dovecot_test
}  // namespace quillpost::agents::testing
