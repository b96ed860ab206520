// Moves and copies inside gina's account by the server itself, against a real Cyrus: one Email/set per chunk of
// the session's maxObjectsInSet and one Email/get per chunk to read the emails back, each answered under its own id,
// as another IMAP client of the same mailboxes sees them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

#include "identifiers.hpp"
#include "peer/cyrus.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"

namespace quillpost::jmap {
namespace cyrus_server_placement_test {

using contracts::FolderRole;
using contracts::LocalId;
using contracts::RemoteRef;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{11};
const std::string kUser = "gina";

const testing::CyrusPeer& peer() {
    static const testing::CyrusPeer cyrus = testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
    return cyrus;
}

// Another IMAP client of gina's: its standard output.
std::string imap_client(const std::string& arguments) {
    auto run = testing::run_cyrus_mail(peer(), QUILLPOST_CYRUS_MAIL, kUser, arguments);
    EXPECT_TRUE(run.ok) << arguments;
    return run.out;
}

// How many copies of the messages whose subject starts with `prefix` each IMAP folder holds, and the most copies of
// one message in one folder.
struct ImapView {
    std::map<std::string, std::size_t> per_folder;
    std::size_t most_of_one = 0;
};
ImapView imap_view(const std::string& prefix) {
    ImapView view;
    std::map<std::pair<std::string, std::string>, std::size_t> copies;
    std::istringstream lines(imap_client("state"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string folder, subject;
        std::getline(fields, folder, '\t');
        std::getline(fields, subject, '\t');
        if (!subject.starts_with(prefix)) continue;
        ++view.per_folder[folder];
        view.most_of_one = std::max(view.most_of_one, ++copies[{folder, subject}]);
    }
    return view;
}

class CyrusServerPlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {peer().ca_pem};
        options.http.on_method_call = [this](std::string_view method) {
            std::lock_guard lock(mutex_);
            ++calls_[std::string(method)];
        };
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings(kUser + "@localhost", {{"jmap_session_url", peer().url("/jmap/")}});
        auto report = provider_->check_connection(contracts::CredentialsPassword{kUser, "secret"}, settings, kNoCancel);
        ASSERT_TRUE(report) << contracts::provider_error_message(report.error());
        auto connection = provider_->session();
        ASSERT_TRUE(connection);
        set_chunk_ = (*connection)->session.max_objects_in_set;
        get_chunk_ = (*connection)->session.max_objects_in_get;
        tag_ = std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    RemoteRef folder(std::optional<FolderRole> role, const std::string& name = {}) {
        auto folders = provider_->list_folders(kNoCancel);
        EXPECT_TRUE(folders);
        for (const auto& f : folders.value_or(std::vector<contracts::RemoteFolder>{}))
            if (role ? f.role == role : f.full_path == name) return f.remote;
        ADD_FAILURE() << "no folder " << name;
        return {};
    }

    // The Inbox's messages whose subject starts with `prefix`, as the sync lists them, as requests from the Inbox.
    std::vector<ServerPlacementRequest> inbox_requests(const std::string& prefix) {
        const RemoteRef inbox = folder(FolderRole::Inbox);
        auto delta = provider_->sync_folder(inbox, std::nullopt, contracts::SyncWindow(contracts::SyncWindowAll{}),
                                            kNoCancel);
        EXPECT_TRUE(delta);
        std::vector<ServerPlacementRequest> requests;
        for (const auto& m : delta ? delta->messages : std::vector<contracts::MessageSummary>{}) {
            if (m.subject.starts_with(prefix))
                requests.push_back(ServerPlacementRequest{m.remote, m.size, m.message_id.value_or(""), false, inbox});
        }
        return requests;
    }

    std::size_t calls_of(const std::string& method) {
        std::lock_guard lock(mutex_);
        return calls_[method];
    }
    void forget_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    static std::size_t chunks(std::size_t count, std::uint64_t chunk) {
        return static_cast<std::size_t>((count + chunk - 1) / chunk);
    }

    // Every request answered placed under its own reference, with its size and Message-ID.
    static void expect_placed(const std::vector<ServerPlacementRequest>& requests,
                              const std::vector<ServerPlacement>& placements) {
        ASSERT_EQ(placements.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_TRUE(placements[i].placed) << i;
            EXPECT_EQ(placements[i].placed->remote_id, requests[i].message.remote_id) << i;
            EXPECT_EQ(placements[i].size, requests[i].size) << i;
            EXPECT_EQ(placements[i].message_id, requests[i].message_id) << i;
        }
    }

    std::shared_ptr<JmapProvider> provider_;
    std::uint64_t set_chunk_ = 0;
    std::uint64_t get_chunk_ = 0;
    std::string tag_;
    std::mutex mutex_;
    std::map<std::string, std::size_t> calls_;
};

// Two and a half chunks copied, then all moved on: one Email/set and one Email/get a chunk (a move one more to read
// where its emails are first), every placement in the
// order asked; a copy files the email in the target as well, and a move takes it out of its source only, so the
// copies stay where they were copied to. The same move again (its answer lost) finds every email placed and
// doubles none.
TEST_F(CyrusServerPlacement, MovesAndCopiesGoAChunkARequestAndARepeatDoublesNothing) {
    const std::string prefix = "placed-" + std::to_string(::getpid()) + "-";
    const std::size_t count = 5 * set_chunk_ / 2;
    ASSERT_GT(count, 2 * set_chunk_);
    imap_client("bulk INBOX " + std::to_string(count) + " " + prefix);
    const std::string copied_name = "Copied-" + tag_;
    const std::string moved_name = "Moved-" + tag_;
    imap_client("create " + copied_name + " " + moved_name);
    const RemoteRef copied = folder(std::nullopt, copied_name);
    const RemoteRef moved = folder(std::nullopt, moved_name);
    auto requests = inbox_requests(prefix);
    ASSERT_EQ(requests.size(), count);

    const std::vector<ServerPlacementRequest> first_half(requests.begin(),
                                                         requests.begin() + static_cast<std::ptrdiff_t>(count / 2));
    forget_calls();
    auto copies = provider_->place_on_server(first_half, copied, false, {}, kNoCancel);
    ASSERT_TRUE(copies) << contracts::provider_error_message(copies.error());
    expect_placed(first_half, *copies);
    EXPECT_EQ(calls_of("Email/set"), chunks(first_half.size(), set_chunk_));
    EXPECT_EQ(calls_of("Email/get"), chunks(first_half.size(), get_chunk_));
    auto view = imap_view(prefix);
    EXPECT_EQ(view.per_folder["INBOX"], count);
    EXPECT_EQ(view.per_folder[copied_name], first_half.size());

    forget_calls();
    auto moves = provider_->place_on_server(requests, moved, true, {}, kNoCancel);
    ASSERT_TRUE(moves) << contracts::provider_error_message(moves.error());
    expect_placed(requests, *moves);
    EXPECT_EQ(calls_of("Email/set"), chunks(count, set_chunk_));
    // A move reads where its emails are before it, and again after.
    EXPECT_EQ(calls_of("Email/get"), 2 * chunks(count, get_chunk_));
    view = imap_view(prefix);
    EXPECT_EQ(view.per_folder["INBOX"], 0u);
    EXPECT_EQ(view.per_folder[moved_name], count);
    EXPECT_EQ(view.per_folder[copied_name], first_half.size());

    for (auto& request : requests) request.maybe_placed = true;
    auto again = provider_->place_on_server(requests, moved, true, {}, kNoCancel);
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    expect_placed(requests, *again);
    view = imap_view(prefix);
    EXPECT_EQ(view.per_folder[moved_name], count);
    EXPECT_EQ(view.per_folder["INBOX"], 0u);
    EXPECT_EQ(view.most_of_one, 1u);
}

// An email the server refuses to change (here: one it does not have, its "notUpdated" notFound) is answered not
// placed, and so is one another item of the job claimed; the rest of the chunk is placed all the same.
TEST_F(CyrusServerPlacement, ARefusedOrClaimedEmailIsThatItemsFailureAlone) {
    const std::string prefix = "refused-" + std::to_string(::getpid()) + "-";
    imap_client("bulk INBOX 3 " + prefix);
    const std::string target_name = "Kept-" + tag_;
    imap_client("create " + target_name);
    const RemoteRef target = folder(std::nullopt, target_name);
    auto requests = inbox_requests(prefix);
    ASSERT_EQ(requests.size(), 3u);
    ServerPlacementRequest gone = requests[0];
    gone.message.remote_id = qualified_jmap_id(kUser, "Mffffffffffffffffffffffff");
    requests.insert(requests.begin() + 1, gone);
    const std::vector<std::string> claimed{requests[3].message.remote_id};

    auto placed = provider_->place_on_server(requests, target, true, claimed, kNoCancel);
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_EQ(placed->size(), 4u);
    EXPECT_TRUE((*placed)[0].placed);
    EXPECT_FALSE((*placed)[1].placed);
    EXPECT_TRUE((*placed)[2].placed);
    EXPECT_FALSE((*placed)[3].placed);
    // The claimed one was moved all the same (its item is settled elsewhere): the server holds each once.
    auto view = imap_view(prefix);
    EXPECT_EQ(view.per_folder[target_name], 3u);
    EXPECT_EQ(view.most_of_one, 1u);
}

// Another client moves one of three emails from the Inbox to Archive before our move of the three from the Inbox
// to Projects goes out: that one stays in Archive alone (the other client's move wins, as on IMAP, where the patch
// filed it in both) and its item is refused as changed; the other two are moved.
TEST_F(CyrusServerPlacement, AMoveMeetingAnotherClientsMoveLeavesTheEmailInOneFolder) {
    const std::string prefix = "raced-" + std::to_string(::getpid()) + "-";
    imap_client("bulk INBOX 3 " + prefix);
    const std::string archive_name = "Archive-" + tag_;
    const std::string projects_name = "Projects-" + tag_;
    imap_client("create " + archive_name + " " + projects_name);
    const RemoteRef projects = folder(std::nullopt, projects_name);
    auto requests = inbox_requests(prefix);
    ASSERT_EQ(requests.size(), 3u);
    imap_client("move INBOX " + archive_name + " " + prefix + "1");

    auto placed = provider_->place_on_server(requests, projects, true, {}, kNoCancel);
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_EQ(placed->size(), 3u);
    std::size_t refused = 0;
    for (const auto& placement : *placed) {
        if (placement.placed) continue;
        ++refused;
        ASSERT_TRUE(placement.refused);
        EXPECT_EQ(placement.refused->kind(), contracts::ProviderErrorKind::Conflict);
    }
    EXPECT_EQ(refused, 1u);
    auto view = imap_view(prefix);
    EXPECT_EQ(view.per_folder["INBOX"], 0u);
    EXPECT_EQ(view.per_folder[archive_name], 1u);
    EXPECT_EQ(view.per_folder[projects_name], 2u);
    EXPECT_EQ(view.most_of_one, 1u);
}

}  // namespace cyrus_server_placement_test
}  // namespace quillpost::jmap
