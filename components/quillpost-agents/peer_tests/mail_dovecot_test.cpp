// The agents' mail tools against a real Dovecot on loopback: a message delivered to the account's Inbox is known
// by its headers alone, as the sync engine first stores it; mail_download fetches its body through the IMAP
// provider, and mail_read answers from what was downloaded. A grant limited to another folder of
// the account is refused.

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
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "replay_driver.hpp"

namespace quillpost::agents::testing {
namespace mail_dovecot_test {

std::string unique_tag() {
    return std::to_string(::getpid()) + "x" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1'000'000'000);
}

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
    raw.replace(raw.find("Subject: Data"), 13, "Subject: " + subject);
    {
        imap::testing::LmtpDelivery lmtp(dovecot->lmtp_port);
        lmtp.deliver(sync::testing::kSender, raw);
    }

    // The Inbox as the server lists it; the message is stored by its summary, its body not yet here.
    const contracts::RemoteRef inbox_ref{account, "INBOX", std::nullopt};
    std::optional<contracts::MessageSummary> arrived;
    for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
        auto delta = provider->mail()->sync_folder(inbox_ref, std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(delta) << contracts::provider_error_message(delta.error());
        for (const auto& message : delta->messages)
            if (message.subject == subject) arrived = message;
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(arrived) << "the message did not arrive";
    store::FolderSyncItem item;
    item.folder_id = inbox.id;
    item.delta.messages.push_back(*arrived);
    item.delta.checkpoint = "agents-" + tag;
    item.expected_token = inbox.sync_token;
    ASSERT_TRUE(store::apply_remote_mail_delta(store, f.clock, account, std::span(&item, 1),
                                               store::MailDeltaMode::Commit));
    const LocalId id(core::testing::read_number(store, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2",
                                                {account, arrived->remote.remote_id}));

    auto tools = core_agent_tools(core);
    sqlite3* journal = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &journal), SQLITE_OK);
    const auto call = [&](std::string_view name, const LocalId& message, const Grant& grant,
                          std::optional<std::string> part = std::nullopt) {
        JsonValue::Object arguments{{"id", JsonValue(message.to_string())}};
        if (part) arguments.emplace("part_id", JsonValue(*part));
        return f.await(tools->dispatch(ToolDispatch{JsonValue(std::move(arguments)), grant, name, *journal,
                                                    std::nullopt}));
    };
    Grant grant;
    grant.id = "grant-dovecot";
    grant.account_ids = {account};
    grant.permissions = Permissions{true, false, false, false, true, false, false, false};

    auto waiting = call("mail_read", id, grant);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "BodyNotCached");

    f.sync->providers[account] = provider;
    auto downloaded = call("mail_download", id, grant);
    ASSERT_TRUE(downloaded) << downloaded.error().code << ": " << downloaded.error().message;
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
    EXPECT_EQ(contracts::text::decode_base64(*attachment->find("data_base64")->if_string())->size(), 3000U);

    Grant elsewhere = grant;
    elsewhere.folder_ids = {outside->id};
    for (const auto* tool : {"mail_read", "mail_download"}) {
        auto refused = call(tool, id, elsewhere);
        ASSERT_FALSE(refused) << tool;
        EXPECT_EQ(refused.error().code + ": " + refused.error().message, kForbidden) << tool;
    }
    sqlite3_close(journal);
    // The mailbox is shared with other peer tests: leave it as it was found.
    EXPECT_TRUE(dovecot->doveadm("mailbox delete -u alice@example.test '" + other + "'"));
    EXPECT_TRUE(dovecot->doveadm("expunge -u alice@example.test mailbox INBOX subject '" + subject + "'"));
    EXPECT_EQ(dovecot->doveadm_output("search -u alice@example.test mailbox INBOX subject '" + subject + "'"), "");
}

}  // namespace mail_dovecot_test
}  // namespace quillpost::agents::testing
