// sam's sending against a real Cyrus, whose submissions go out through the loopback relay and come back to bob's
// Inbox: what the relay received (with and without delivery status), what bob got, and what sam's Sent and Drafts
// hold afterwards, as another IMAP client sees them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "peer/cyrus.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace cyrus_mail_send_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::MessageBytes;

// Each test sends one message through the provider and then reads the outcome from outside it: the
// relay's log, the folders another client lists over IMAP, and in one case the provider's own
// fetch of the stored copy. The Message-ID ties these views together, so every helper filters by
// it and messages of other tests do not disturb the counts. The log and the folders are read once,
// straight after the send returns, with no waiting. The CyrusMailSend fixture signs in as sam
// before each of its tests; nell's test signs in by itself because it needs an account with no
// Drafts or Sent.
const std::stop_token kNoCancel;
constexpr LocalId kLocal{11};

// The state is read on the first call, not at program load, and then shared by the tests of this
// file.
const testing::CyrusPeer& peer() {
    static const testing::CyrusPeer cyrus = testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

// The IMAP folders of `user` holding a message with this Message-ID, once per copy.
std::vector<std::string> folders_holding(const std::string& user, const std::string& message_id) {
    const std::string command = "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " +
                                std::to_string(peer().imap_port) + " " + user + " state";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    // pclose waits for the helper to end and gives its exit status. This is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::vector<std::string> folders;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // A line has five fields: the folder comes first and the Message-ID last, in the angle
        // brackets that callers leave out. getline yields no empty last field, so a line whose
        // Message-ID is empty splits into four, and the size check keeps fields[4] in range.
        if (fields.size() == 5 && fields[4] == "<" + message_id + ">") folders.push_back(fields[0]);
    }
    return folders;
}

// The relay's record of the messages with this Message-ID.
std::vector<JsonValue> relayed(const std::string& message_id) {
    // The log holds one JSON object a line and is read from its start at each call, so records of
    // other messages are passed over here.
    std::vector<JsonValue> out;
    std::ifstream log(peer().relay_log);
    for (std::string line; std::getline(log, line);) {
        auto value = contracts::json::parse_json_value(line);
        EXPECT_TRUE(value) << line;
        if (!value) continue;
        const auto* id = value->find("message_id");
        if (id != nullptr && id->if_string() != nullptr && *id->if_string() == "<" + message_id + ">") {
            // `id` points into `value`, so the comparison has to be finished before the record is
            // moved out.
            out.push_back(std::move(*value));
        }
    }
    return out;
}

// A missing key and a value that is not a string both read as "", so a comparison with the
// expected text fails instead of dereferencing null.
std::string text_of(const JsonValue& object, std::string_view key) {
    const auto* found = object.find(key);
    return found != nullptr && found->if_string() != nullptr ? *found->if_string() : std::string();
}

class CyrusMailSend : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("sam@send.test", {{"jmap_session_url", peer().url("/jmap/")}});
        auto report =
            provider_->check_connection(contracts::CredentialsPassword{"sam@send.test", "secret"}, settings, kNoCancel);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
        // signed-in provider.
        ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
        ASSERT_EQ(report->identities.size(), 1u);
        EXPECT_EQ(report->identities[0].email, "sam@send.test");
    }

    static std::string message_id(const std::string& name) {
        return name + "-" + std::to_string(::getpid()) + "@send.test";
    }
    // The same name gives the same bytes throughout a run, so a test can build the message again
    // to compare it with the stored copy. A changing Date would break that.
    static MessageBytes message(const std::string& name) {
        return MessageBytes("From: Sam <sam@send.test>\r\nTo: Bob <bob@example.test>\r\nSubject: " + name +
                            "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + message_id(name) +
                            ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee you at ten.\r\n");
    }

    std::shared_ptr<JmapProvider> provider_;
};

TEST_F(CyrusMailSend, AMessageSentWithDeliveryStatusArrivesOnceAndKeepsOneSentCopy) {
    // The envelope's leading true asks for delivery status; the true passed to send_message asks
    // for a Sent copy. The two are independent, as nell's test below shows with false and true.
    contracts::SmtpEnvelope envelope{true, "sam@send.test", {"bob@example.test"}};
    auto receipt = provider_->send_message(message("dsn"), envelope, true, kNoCancel);
    ASSERT_TRUE(receipt) << contracts::provider_error_message(receipt.error());

    const auto relay = relayed(message_id("dsn"));
    ASSERT_EQ(relay.size(), 1u);
    EXPECT_EQ(text_of(relay[0], "from"), "sam@send.test");
    const auto* params = relay[0].find("mail_params");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(text_of(*params, "RET"), "HDRS");
    const auto* rcpt = relay[0].find("rcpt");
    ASSERT_NE(rcpt, nullptr);
    ASSERT_EQ(rcpt->if_array()->size(), 1u);
    // Each recipient is recorded as a pair: the address, then an object with its parameters.
    const auto& first = *(*rcpt->if_array())[0].if_array();
    EXPECT_EQ(*first[0].if_string(), "bob@example.test");
    EXPECT_EQ(text_of(first[1], "NOTIFY"), "SUCCESS,FAILURE,DELAY");

    EXPECT_EQ(folders_holding("bob", message_id("dsn")), std::vector<std::string>{"INBOX"});
    // The list has one entry per copy over all of sam's folders, so this also proves that no copy
    // stayed in Drafts.
    EXPECT_EQ(folders_holding("sam@send.test", message_id("dsn")), std::vector<std::string>{"Sent"});
    auto kept = provider_->fetch_message_states(receipt->remote, kNoCancel);
    ASSERT_TRUE(kept) << contracts::provider_error_message(kept.error());
    EXPECT_EQ(kept->mime, message("dsn"));
    EXPECT_FALSE(kept->flags.draft);
}

TEST_F(CyrusMailSend, AMessageSentWithoutASentCopyLeavesNothingBehind) {
    contracts::SmtpEnvelope envelope{false, "sam@send.test", {"bob@example.test"}};
    auto receipt = provider_->send_message(message("plain"), envelope, false, kNoCancel);
    ASSERT_TRUE(receipt) << contracts::provider_error_message(receipt.error());

    const auto relay = relayed(message_id("plain"));
    ASSERT_EQ(relay.size(), 1u);
    const auto* params = relay[0].find("mail_params");
    ASSERT_NE(params, nullptr);
    // The record still has its mail_params object; only the delivery status parameter must be
    // absent from it.
    EXPECT_EQ(params->find("RET"), nullptr);
    EXPECT_EQ(folders_holding("bob", message_id("plain")), std::vector<std::string>{"INBOX"});
    EXPECT_TRUE(folders_holding("sam@send.test", message_id("plain")).empty());
}

// Cyrus gives each user one identity: sending as any other address is refused before anything is stored.
TEST_F(CyrusMailSend, AnotherSenderIsRefused) {
    // Only the envelope names bob as the sender; the message's From header still says sam, so the
    // refusal rests on the envelope address.
    contracts::SmtpEnvelope envelope{false, "bob@example.test", {"sam@send.test"}};
    auto refused = provider_->send_message(message("forged"), envelope, true, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::ProviderError(contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_TRUE(relayed(message_id("forged")).empty());
    EXPECT_TRUE(folders_holding("sam@send.test", message_id("forged")).empty());
}

// nell is a new user with only her Inbox: sending needs a Drafts (and for its copy a Sent) mailbox, which the
// provider creates with its role; the folder list then gives both roles and the message is filed in Sent.
TEST(CyrusNewSender, RoleMailboxesCreatedForANewUserServeHerFirstSend) {
    JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {peer().ca_pem};
    auto provider = make_jmap_provider(kLocal, options);
    auto settings = jmap_account_settings("nell@send.test", {{"jmap_session_url", peer().url("/jmap/")}});
    auto report =
        provider->check_connection(contracts::CredentialsPassword{"nell@send.test", "secret"}, settings, kNoCancel);
    ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
    const auto roles_listed = [&] {
        std::vector<contracts::FolderRole> roles;
        auto folders = provider->list_folders(kNoCancel);
        EXPECT_TRUE(folders) << contracts::provider_error_message(folders.error());
        if (folders) {
            for (const auto& folder : *folders)
                if (folder.role) roles.push_back(*folder.role);
        }
        return roles;
    };
    using contracts::FolderRole;
    // The folders created below are not removed, so this test must start from a server where nell
    // has only her Inbox.
    ASSERT_EQ(roles_listed(), std::vector{FolderRole::Inbox});
    const std::string id = "first-" + std::to_string(::getpid()) + "@send.test";
    const MessageBytes first(
        "From: Nell <nell@send.test>\r\nTo: Bob <bob@example.test>\r\nSubject: Hello\r\n"
        "Date: Fri, 18 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" +
        id + ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHi.\r\n");
    contracts::SmtpEnvelope envelope{false, "nell@send.test", {"bob@example.test"}};
    EXPECT_FALSE(provider->send_message(first, envelope, true, kNoCancel));  // nowhere to keep it yet

    for (const auto& [role, name] : {std::pair{FolderRole::Drafts, "Drafts"}, std::pair{FolderRole::Sent, "Sent"}}) {
        auto created = provider->create_role_folder(role, name, kNoCancel);
        ASSERT_TRUE(created) << contracts::provider_error_message(created.error());
        EXPECT_EQ(created->role, role);
        EXPECT_EQ(created->name, name);
    }
    auto roles = roles_listed();
    // The server's listing order is not relied on. The expected list must therefore follow the
    // order in which FolderRole sorts: Inbox, Drafts, Sent.
    std::ranges::sort(roles);
    EXPECT_EQ(roles, (std::vector{FolderRole::Inbox, FolderRole::Drafts, FolderRole::Sent}));

    auto receipt = provider->send_message(first, envelope, true, kNoCancel);
    ASSERT_TRUE(receipt) << contracts::provider_error_message(receipt.error());
    // These are the bytes of the refused attempt under the same Message-ID, so a count of one also
    // shows that the first attempt relayed nothing.
    EXPECT_EQ(relayed(id).size(), 1u);
    EXPECT_EQ(folders_holding("bob", id), std::vector<std::string>{"INBOX"});
    EXPECT_EQ(folders_holding("nell@send.test", id), std::vector<std::string>{"Sent"});
}

}  // namespace cyrus_mail_send_test
}  // namespace quillpost::jmap
