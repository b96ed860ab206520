/*
 * Checks downloading a message body on demand and reading or saving an account's mail download
 * policy. DownloadFixture puts one message on a fake IMAP server and lists it in the store without
 * its body. The two are joined only when a test calls connect, so a test can first see the offline
 * answer. The download tests then follow the fake's call log and the body_cached column, and the
 * policy test follows how often the account is woken.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_provider.hpp"
#include "mail_commands_fixture.hpp"
#include "mail_corpus.hpp"

namespace quillpost::ipc {
namespace message_download_commands_test {

using contracts::LocalId;
using contracts::fakes::FakeProvider;
using contracts::fakes::FakeProviderOptions;
using testing::json_text;
using testing::MailCommands;
using testing::member;

std::string id_args(LocalId id) {
    return R"({"id":")" + id.to_string() + "\"}";
}

// Counts the raw fetches in the fake's call log since it was made, so tests compare with running
// totals. The log is held in a local so that begin and end belong to the same container.
std::size_t fetches(const FakeProvider& provider) {
    const auto calls = provider.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "fetch_raw_message"));
}

// Starts with the account not connected; a test that needs the server calls connect itself.
struct DownloadFixture : MailCommands {
    DownloadFixture() {
        account = add_server_account(contracts::AccountKind::Imap, "me@example.net");
        FakeProviderOptions options;
        options.account = account;
        options.kind = contracts::AccountKind::Imap;
        server = std::make_shared<FakeProvider>(options);
        server->add_folder("INBOX", "INBOX", contracts::FolderRole::Inbox);
        const auto remote = server->add_message("INBOX", std::string(testing::kInvoice));
        // The row takes the remote id the fake has just handed out, so the server message has to
        // be added first. With that id a later download finds the same message on the server.
        message = add_server_message(account, "INBOX", remote.remote_id, testing::kInvoice.size(), "Your invoice");
    }
    LocalId account;
    // Shared with the sync side once connected, so a test can arrange failures and count calls on
    // the very object the commands use.
    std::shared_ptr<FakeProvider> server;
    // The store's own id of the message, as the commands take it, and not the server's remote id.
    LocalId message;
};

// A message listed with its headers only becomes readable once downloaded; a second download finds the body in
// the store and asks no server.
TEST(MessageDownloadCommands, DownloadsTheBodyOnceWhileTheAccountIsConnected) {
    DownloadFixture m;
    // Retryable is true here, since connecting the account is enough to make the same call
    // succeed.
    const Answer offline{
        false, R"({"code":"Offline","message":"Connect this account to download the message.","retryable":true})"};
    EXPECT_EQ(m.call("messages.download", id_args(m.message)), offline);
    // Opening the message is refused as long as its body is not in the store.
    EXPECT_EQ(m.call("messages.get", id_args(m.message)).resolved, false);

    m.sync->connect(m.account, m.server);
    EXPECT_EQ(m.call("messages.download", id_args(m.message)), (Answer{true, "null"}));
    EXPECT_EQ(fetches(*m.server), 1u);
    EXPECT_EQ(m.number("SELECT body_cached FROM messages WHERE id=?1", {m.message}), 1);
    auto detail = m.ok("messages.get", id_args(m.message));
    // The sentence comes from the body, so this shows that the downloaded bytes can be read and
    // not merely that the row is marked as cached.
    EXPECT_NE(member(detail, "body_text").if_string()->find("Amount due: 48.20."), std::string::npos);

    EXPECT_EQ(m.call("messages.download", id_args(m.message)), (Answer{true, "null"}));
    EXPECT_EQ(fetches(*m.server), 1u);
    // Mail of Local Folders is always in the store.
    const auto local = m.import_through_bridge(m.local_folder("inbox"), {testing::kPlainReply});
    // This resolves although no provider was connected for the local account.
    EXPECT_EQ(m.call("messages.download", id_args(local[0])), (Answer{true, "null"}));
}

TEST(MessageDownloadCommands, FailuresLeaveTheBodyUncached) {
    DownloadFixture m;
    m.sync->connect(m.account, m.server);
    // One byte over the limit of 104857600. The size is the one recorded in the row, so the
    // message can be refused without asking the server.
    const LocalId huge = m.add_server_message(m.account, "INBOX", "huge", 104'857'601, "huge");
    // Well under the limit, but the fake holds no message with this remote id.
    const LocalId gone = m.add_server_message(m.account, "INBOX", "gone", 100, "gone");
    EXPECT_EQ(
        m.call("messages.download", id_args(huge)),
        (Answer{false,
                R"({"code":"TooLarge","message":"Message exceeds the limit of 104857600 bytes","retryable":false})"}));
    // Still zero, so the size check comes before any request.
    EXPECT_EQ(fetches(*m.server), 0u);
    EXPECT_EQ(m.call("messages.download", id_args(gone)),
              (Answer{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"}));
    // Arranged right before the call it is meant for, because it applies to the next raw fetch.
    m.server->fail_next("fetch_raw_message", contracts::ProviderError(contracts::ProviderError::Network{"reset"}));
    const Answer network = m.call("messages.download", id_args(m.message));
    EXPECT_FALSE(network.resolved);
    // Only the code and the retryable flag are looked for, which leaves the wording of the message
    // open.
    EXPECT_NE(network.json.find(R"("code":"Network")"), std::string::npos) << network.json;
    EXPECT_NE(network.json.find(R"("retryable":true)"), std::string::npos) << network.json;
    EXPECT_EQ(m.call("messages.download", R"({"id":"424242"})"),
              (Answer{false, R"({"code":"NotFound","message":"Item not found","retryable":false})"}));
    // Counts over the whole store, so it covers each failed download above at once.
    EXPECT_EQ(m.number("SELECT COUNT(*) FROM messages WHERE body_cached=1"), 0);

    // A provider without mail.
    FakeProviderOptions options;
    options.account = m.account;
    options.kind = contracts::AccountKind::Imap;
    options.mail = false;
    // Connecting again puts this provider in place of the earlier one for the same account.
    m.sync->connect(m.account, std::make_shared<FakeProvider>(options));
    EXPECT_EQ(
        m.call("messages.download", id_args(m.message)),
        (Answer{false, R"({"code":"Unsupported","message":"Not supported: Mail synchronization","retryable":false})"}));
}

// The policy reads its defaults, saves a valid choice, wakes the account and answers what the store reads back.
TEST(MailDownloadPolicyCommands, ReadSaveAndRefuse) {
    DownloadFixture m;
    // These are fragments without the outer braces, so that a case can append its policy to them.
    const std::string account = R"("account":")" + m.account.to_string() + "\"";
    const std::string local = R"("account":")" + m.core().local_account_id().to_string() + "\"";
    const Answer no_policy{
        false, R"({"code":"Protocol","message":"This account has no mail download policy","retryable":false})"};
    const std::string label = "`\\\"mail.set_download_policy\\\"`";

    // Without a saved choice: downloads on open over the account's sync window.
    EXPECT_EQ(m.call("mail.download_policy", "{" + account + "}"),
              (Answer{true, R"({"download_on_open":true,"window":{"Days":90}})"}));

    struct Case {
        std::string args;
        Answer answer;
        std::size_t wakes;  // of the account, counted from before the first case
    };
    // The wake counts add up from case to case. Zero days is refused without a wake, All brings
    // the count to 1, and the array form, with download_on_open first and window second, brings it
    // to 2. The refused cases after that must leave it at 2.
    const Case cases[] = {
        {"{" + account + R"(,"policy":{"download_on_open":false,"window":{"Days":0}}})",
         {false, R"({"code":"Protocol","message":"Choose a positive download period","retryable":false})"},
         0},
        {"{" + account + R"(,"policy":{"download_on_open":true,"window":"All"}})",
         {true, R"({"download_on_open":true,"window":"All"})"},
         1},
        {"{" + account + R"(,"policy":[false,{"Days":7}]})",
         {true, R"({"download_on_open":false,"window":{"Days":7}})"},
         2},
        {"{" + account + R"(,"policy":{"download_on_open":true,"window":"All","extra":1}})",
         testing::rejected_text("invalid args `policy` for command " + label +
                                ": unknown field `extra`, expected one of `download_on_open`, `window`"),
         2},
        {"{" + account + R"(,"policy":{"download_on_open":true}})",
         testing::rejected_text("invalid args `policy` for command " + label + ": missing field `window`"), 2},
        {"{" + local + R"(,"policy":{"download_on_open":true,"window":"All"}})", no_policy, 2},
        {R"({"account":"4242","policy":{"download_on_open":true,"window":"All"}})",
         {false, R"({"code":"NotFound","message":"Item not found","retryable":false})"},
         2},
    };
    // Taken after the set-up, so wakes from before the first case do not count.
    const std::size_t before = m.sync->wakes(m.account);
    for (const auto& c : cases) {
        EXPECT_EQ(m.call("mail.set_download_policy", c.args), c.answer) << c.args;
        EXPECT_EQ(m.sync->wakes(m.account) - before, c.wakes) << c.args;
    }
    // This is the choice of the last accepted case, so the four refusals after it saved nothing.
    EXPECT_EQ(m.call("mail.download_policy", "{" + account + "}"),
              (Answer{true, R"({"download_on_open":false,"window":{"Days":7}})"}));
    EXPECT_EQ(m.call("mail.download_policy", "{" + local + "}"), no_policy);

    // Without a saved choice, a device storage policy gives 30 days.
    const LocalId second = m.add_server_account(contracts::AccountKind::Imap, "two@example.net");
    m.f.execute("INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1000000)");
    EXPECT_EQ(m.call("mail.download_policy", R"({"account":")" + second.to_string() + "\"}"),
              (Answer{true, R"({"download_on_open":true,"window":{"Days":30}})"}));
}

}  // namespace message_download_commands_test
}  // namespace quillpost::ipc
