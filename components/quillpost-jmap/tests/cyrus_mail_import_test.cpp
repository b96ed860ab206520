// frank's mail against a real Cyrus: verified imports that a retry never doubles, drafts saved and replaced, and
// sending, each checked by another client over IMAP where the server's view matters.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "peer/cyrus.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace cyrus_mail_import_test {

using contracts::FolderRole;
using contracts::LocalId;
using contracts::MessageBytes;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{9};
// The account's clock stands still here: a saved draft arrives at this time.
constexpr std::int64_t kClockSeconds = 1'797'500'000;

const testing::CyrusPeer& peer() {
    static const testing::CyrusPeer cyrus = testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

// The folders (IMAP names) of frank's messages whose subject is `subject`, as another IMAP client sees them.
std::vector<std::string> folders_of(const std::string& subject) {
    const std::string command =
        "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " + std::to_string(peer().imap_port) + " frank state";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::vector<std::string> folders;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string folder, name;
        std::getline(fields, folder, '\t');
        std::getline(fields, name, '\t');
        if (name == subject) folders.push_back(folder);
    }
    return folders;
}

class CyrusMailImport : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        options.http.clock = &clock_;
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("frank@localhost", {{"jmap_session_url", peer().url("/jmap/")}});
        auto report = provider_->check_connection(contracts::CredentialsPassword{"frank", "secret"}, settings, kNoCancel);
        ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
        tag_ = std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    RemoteRef folder(FolderRole role) {
        auto folders = provider_->list_folders(kNoCancel);
        EXPECT_TRUE(folders);
        for (const auto& f : *folders) {
            if (f.role == role) return f.remote;
        }
        ADD_FAILURE() << "no folder of that role";
        return {};
    }

    std::string subject(const std::string& name) const { return name + "-" + tag_; }

    MessageBytes message(const std::string& subject, const std::string& body, const std::string& to = "dave@localhost") {
        return MessageBytes("From: Frank <frank@localhost>\r\nTo: " + to + "\r\nSubject: " + subject +
                            "\r\nDate: Fri, 18 Dec 2026 07:00:00 +0000\r\nMessage-ID: <" + subject +
                            "@localhost>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                            body + "\r\n");
    }

    contracts::ManualClock clock_{std::chrono::system_clock::time_point{std::chrono::seconds{kClockSeconds}}};
    std::shared_ptr<JmapProvider> provider_;
    std::string tag_;
};

TEST_F(CyrusMailImport, ARetriedImportFindsItsEarlierCopy) {
    const RemoteRef inbox = folder(FolderRole::Inbox);
    contracts::ImportRequest request;
    request.mime = message(subject("imported"), "Kept byte for byte.\r\n\ttabs, trailing space \r\n");
    request.fingerprint = contracts::Fingerprint::of(request.mime.view());
    request.received_at = contracts::DateTime::from_unix(1'797'000'000, 250'000'000);
    request.flags.seen = true;
    request.keywords = {"Project-Q1"};
    // A first attempt stores the message even beside an identical one (a source may hold the same message twice,
    // and each becomes a copy of its own); only a repeat looks for its own earlier copy first. Cyrus refuses
    // "ifInState" on Email/import, so the import reads the state again, searches again when it moved, and imports
    // unguarded: the window left open is one round trip.
    request.may_exist = false;
    auto first = provider_->import_message(inbox, request, kNoCancel);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_TRUE(first->stored());

    // The retry of an attempt whose answer was lost: the copy already there is the import's own.
    request.may_exist = true;
    auto again = provider_->import_message(inbox, request, kNoCancel);
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), first->remote());
    EXPECT_EQ(folders_of(subject("imported")), std::vector<std::string>{"INBOX"});

    auto state = provider_->fetch_message_states(first->remote(), kNoCancel);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->mime, request.mime);
    EXPECT_TRUE(state->flags.seen);
    EXPECT_FALSE(state->flags.flagged);
    EXPECT_EQ(state->keywords, std::vector<std::string>{"project-q1"});

    // Bytes that are not the ones vouched for never reach the server. They are proven by their fingerprint alone and
    // not parsed first: the server reads the message itself, and a message our own parser cannot read is still the
    // user's to move.
    request.mime = message(subject("tampered"), "Other bytes.");
    auto refused = provider_->import_message(inbox, request, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_error("Import fingerprint does not match the MIME bytes"));
    EXPECT_TRUE(folders_of(subject("tampered")).empty());
}

TEST_F(CyrusMailImport, DraftsAreSavedReplacedAndStoredAgainWhenTheServerCopyVanished) {
    const RemoteRef drafts = folder(FolderRole::Drafts);
    auto first = provider_->save_draft(drafts, message(subject("draft"), "First words."), std::nullopt, kNoCancel);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    auto state = provider_->fetch_message_states(*first, kNoCancel);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->flags.draft);
    EXPECT_FALSE(state->flags.seen);
    EXPECT_EQ(state->received_at, contracts::DateTime::from_unix(kClockSeconds, 0));

    // A save that repeats the same bytes keeps the one copy.
    auto same = provider_->save_draft(drafts, message(subject("draft"), "First words."), *first, kNoCancel);
    ASSERT_TRUE(same) << contracts::provider_error_message(same.error());
    EXPECT_EQ(*same, *first);

    const MessageBytes second_text = message(subject("draft"), "Second words.");
    auto second = provider_->save_draft(drafts, second_text, *first, kNoCancel);
    ASSERT_TRUE(second) << contracts::provider_error_message(second.error());
    EXPECT_NE(*second, *first);
    auto gone = provider_->fetch_message_states(*first, kNoCancel);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), ProviderErrorKind::NotFound);
    EXPECT_EQ(folders_of(subject("draft")).size(), 1u);
    auto kept = provider_->fetch_message_states(*second, kNoCancel);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mime, second_text);

    // Another client deleted the server copy: the next save stores the draft again instead of failing for ever.
    ASSERT_TRUE(provider_->delete_messages(std::span(&*second, 1), true, kNoCancel));
    auto third = provider_->save_draft(drafts, message(subject("draft"), "Third words."), *second, kNoCancel);
    ASSERT_TRUE(third) << contracts::provider_error_message(third.error());
    EXPECT_EQ(folders_of(subject("draft")), std::vector<std::string>{"Drafts"});
}

}  // namespace cyrus_mail_import_test
}  // namespace quillpost::jmap
