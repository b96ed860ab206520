// frank's mail against a real Cyrus: verified imports that a retry never doubles, drafts saved and replaced, and
// sending, each checked by another client over IMAP where the server's view matters.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>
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

// frank's messages as another IMAP client sees them: the folder (IMAP name) and subject of each.
std::vector<std::pair<std::string, std::string>> server_state() {
    const std::string command =
        "python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " + std::to_string(peer().imap_port) + " frank state";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    std::vector<std::pair<std::string, std::string>> messages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string folder, name;
        std::getline(fields, folder, '\t');
        std::getline(fields, name, '\t');
        messages.emplace_back(std::move(folder), std::move(name));
    }
    return messages;
}

// The folders of frank's messages whose subject is `subject`.
std::vector<std::string> folders_of(const std::string& subject) {
    std::vector<std::string> folders;
    for (auto& [folder, name] : server_state())
        if (name == subject) folders.push_back(std::move(folder));
    return folders;
}

class CyrusMailImport : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        options.http.clock = &clock_;
        options.http.on_method_call = [this](std::string_view method) {
            std::lock_guard lock(calls_mutex_);
            ++calls_[std::string(method)];
        };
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

    // The method calls sent so far, by name.
    std::map<std::string, int> calls() {
        std::lock_guard lock(calls_mutex_);
        return calls_;
    }

    std::mutex calls_mutex_;
    std::map<std::string, int> calls_;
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

// A batch cut short (its answer lost after the server stored part of it) goes again whole, every message a repeat
// that may be there already, as a transfer resumed after a kill sends it. The copies are looked for together: a
// few calls for the batch, where each message took two searches of its own. Each message is then on the server once.
TEST_F(CyrusMailImport, ARepeatedBatchFindsItsCopiesInAFewCalls) {
    const RemoteRef inbox = folder(FolderRole::Inbox);
    constexpr int kCount = 60;
    constexpr int kStored = 40;
    std::vector<contracts::ImportRequest> batch;
    for (int i = 0; i < kCount; ++i) {
        contracts::ImportRequest request;
        request.mime = message(subject("cut-" + std::to_string(i)), std::string(static_cast<std::size_t>(i % 5), 'x'));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = contracts::DateTime::from_unix(1'797'000'000 + i, 0);
        request.may_exist = false;
        batch.push_back(std::move(request));
    }
    const std::vector<contracts::ImportRequest> stored_part(batch.begin(), batch.begin() + kStored);
    auto first = provider_->import_messages(inbox, stored_part, kNoCancel);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->size(), static_cast<std::size_t>(kStored));

    for (auto& each : batch) each.may_exist = true;
    const auto before = calls();
    auto again = provider_->import_messages(inbox, batch, kNoCancel);
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    ASSERT_EQ(again->size(), batch.size());
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*again)[i].stored(), i >= kStored);
        if (i < kStored) {
            EXPECT_EQ((*again)[i].remote(), (*first)[i].remote());
        }
    }
    const auto after = calls();
    const auto delta = [&](const std::string& method) {
        return after.at(method) - (before.contains(method) ? before.at(method) : 0);
    };
    int sent = 0;
    for (const auto& [method, n] : after) sent += delta(method);
    // The state, the query, the candidates read, the state again (Cyrus refuses a guarded import), the import
    // (refused once with its guard, then sent without) and the new emails read: no call for each message.
    EXPECT_EQ(delta("Email/query"), 1);
    EXPECT_LE(delta("Email/import"), 2);
    EXPECT_LE(sent, 12);

    // Each message once, in the Inbox.
    std::map<std::string, std::vector<std::string>> where;
    for (const auto& [folder_name, name] : server_state()) where[name].push_back(folder_name);
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(where[subject("cut-" + std::to_string(i))], std::vector<std::string>{"INBOX"}) << i;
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
