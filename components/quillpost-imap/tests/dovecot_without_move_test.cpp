// Moves inside one account on the fixture's second Dovecot, whose capability list after sign-in lacks MOVE: the
// provider copies, marks the originals \Deleted and expunges them by UID, touching no message it was not asked to
// move (one another client marked \Deleted stays), and a repeat after a cut-off, into a target renumbered or not,
// loses nothing and takes no message that was in the target before for its own. Every session's input is read back
// from the server's record of it (dir/rawlog/alice).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mail/mailbox.hpp"
#include "peer/dovecot_fixture.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"

namespace quillpost::imap {
namespace dovecot_without_move_test {

using contracts::RemoteRef;
using contracts::ServerPlacementRequest;

class ImapDovecotWithoutMove : public testing::ImapDovecot {
  protected:
    [[nodiscard]] const testing::DovecotPeer* chosen_peer() const override {
        return testing::dovecot_peer_without_move();
    }
    void SetUp() override {
        ImapDovecot::SetUp();
        if (HasFatalFailure()) return;
        provider_ = provider();
        auto check = provider_->check_connection(testing::alice(), testing::imap_account(imaps_url()), {});
        ASSERT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
        // The server announces no MOVE, and the account says so.
        ASSERT_FALSE(check->capabilities.move_within_account);
        mail_ = provider_->mail();
        for (const auto& entry : std::filesystem::directory_iterator(sessions_dir())) seen_.insert(entry.path());
    }

    std::string sessions_dir() const { return peer_->dir + "/rawlog/alice"; }
    // The commands the provider sent since the test began, from the server's record of each session (tag dropped).
    std::vector<std::string> commands_sent() {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(sessions_dir())) {
            if (entry.path().extension() != ".in" || seen_.contains(entry.path())) continue;
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);) {
                // Each line: "<time> <tag> <command>".
                std::istringstream words(line);
                std::string time;
                std::string tag;
                words >> time >> tag;
                std::string rest;
                std::getline(words, rest);
                if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
                if (!rest.empty() && rest.back() == '\r') rest.pop_back();
                out.push_back(rest);
            }
        }
        return out;
    }
    // Every UID a UID STORE or UID EXPUNGE of the commands sent named, by the mailbox selected when it was sent.
    std::map<std::string, std::set<std::uint32_t>> uids_removed(const std::vector<std::string>& commands) {
        std::map<std::string, std::set<std::uint32_t>> out;
        std::string selected;
        for (const auto& command : commands) {
            std::istringstream words(command);
            std::string verb;
            words >> verb;
            if (verb == "SELECT" || verb == "EXAMINE") {
                std::getline(words, selected);
                selected.erase(0, selected.find_first_not_of(' '));
                if (selected.size() >= 2 && selected.front() == '"') selected = selected.substr(1, selected.find('"', 1) - 1);
                continue;
            }
            std::string name;
            std::string set;
            words >> name >> set;
            if (verb != "UID" || (name != "STORE" && name != "EXPUNGE")) continue;
            auto uids = expand_uid_set(set, 100000);
            EXPECT_TRUE(uids.has_value()) << command;
            if (uids) out[selected].insert(uids->begin(), uids->end());
        }
        return out;
    }

    std::string folder(std::string_view base) {
        const std::string name = unique(base);
        auto created = mail_->create_folder(std::nullopt, name, {});
        EXPECT_TRUE(created.has_value()) << contracts::provider_error_message(created.error());
        return name;
    }
    std::vector<contracts::MessageSummary> listed(const std::string& name) {
        auto round = mail_->sync_folder(ref(name), std::nullopt, contracts::SyncWindowAll{}, {});
        EXPECT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
        return round ? round->messages : std::vector<contracts::MessageSummary>{};
    }
    static std::uint32_t uid_of(const RemoteRef& message) { return decode_imap_ref(message.remote_id)->uid; }
    // How many messages of a mailbox carry each Message-ID (angle brackets dropped), as the server reports them.
    std::map<std::string, int> message_ids_on_server(const std::string& mailbox) const {
        std::istringstream lines(
            peer_->doveadm_output("fetch -u alice@example.test hdr.message-id mailbox '" + mailbox + "' all"));
        std::map<std::string, int> out;
        for (std::string line; std::getline(lines, line);) {
            const auto open = line.find('<');
            const auto close = line.find('>', open);
            if (open != std::string::npos && close != std::string::npos) ++out[line.substr(open + 1, close - open - 1)];
        }
        return out;
    }

    std::shared_ptr<contracts::AccountProvider> provider_;
    contracts::MailProvider* mail_ = nullptr;
    std::set<std::filesystem::path> seen_;
};

// A move of four of six messages, one of the two left marked \Deleted by another client beforehand: COPY, then a
// STORE of \Deleted and a UID EXPUNGE of the four alone, never a MOVE; the other two stay, the marked one among
// them. The same move again, its answers lost, finds the four copies and places nothing twice.
TEST_F(ImapDovecotWithoutMove, AMoveCopiesThenExpungesOnlyItsOwnUids) {
    const std::string source = folder("NoMoveSource");
    const std::string target = folder("NoMoveTarget");
    for (const char* subject : {"one", "two", "three", "four", "stays", "marked"})
        deliver(source, unique(std::string("nomove-") + subject), std::string(subject) + "\r\n");
    const auto messages = listed(source);
    ASSERT_EQ(messages.size(), 6U);
    const std::uint32_t marked = uid_of(messages[5].remote);
    ASSERT_TRUE(peer_->doveadm("flags add -u alice@example.test '\\Deleted' mailbox '" + source + "' uid " +
                               std::to_string(marked)));
    std::vector<ServerPlacementRequest> requests;
    std::set<std::uint32_t> asked;
    for (std::size_t i = 0; i < 4; ++i) {
        requests.push_back({messages[i].remote, messages[i].size, messages[i].message_id.value_or(""), false});
        asked.insert(uid_of(messages[i].remote));
    }

    auto moved = mail_->place_on_server(requests, ref(target), true, {}, {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    ASSERT_EQ(moved->size(), requests.size());
    for (std::size_t i = 0; i < moved->size(); ++i) {
        ASSERT_TRUE((*moved)[i].placed) << i;
        EXPECT_EQ(decode_imap_ref((*moved)[i].placed->remote_id)->mailbox, target) << i;
        EXPECT_EQ((*moved)[i].message_id, requests[i].message_id) << i;
    }
    EXPECT_EQ(uids_on_server(source), (std::vector<std::uint32_t>{uid_of(messages[4].remote), marked}));
    EXPECT_EQ(uids_on_server(target).size(), requests.size());
    const auto sent = commands_sent();
    EXPECT_TRUE(std::ranges::any_of(sent, [](const std::string& c) { return c.starts_with("UID COPY "); }));
    EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& c) { return c.find("MOVE") != std::string::npos; }));
    EXPECT_TRUE(std::ranges::none_of(sent, [](const std::string& c) { return c == "EXPUNGE" || c == "CLOSE"; }));
    EXPECT_EQ(uids_removed(sent), (std::map<std::string, std::set<std::uint32_t>>{{source, asked}}));

    for (auto& request : requests) request.maybe_placed = true;
    auto again = mail_->place_on_server(requests, ref(target), true, {}, {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    for (std::size_t i = 0; i < again->size(); ++i) EXPECT_EQ((*again)[i].placed, (*moved)[i].placed) << i;
    EXPECT_EQ(uids_on_server(target).size(), requests.size());
    EXPECT_EQ(uids_on_server(source).size(), 2U);
    EXPECT_EQ(uids_removed(commands_sent()), (std::map<std::string, std::set<std::uint32_t>>{{source, asked}}));
}

// The repeats of a batch of imports (a run cut short before it recorded what its APPEND stored) look for their
// earlier copies together: the mailbox listed once and the candidates read back in one ranged FETCH, where each
// candidate took a FETCH of its own. Each repeat gets its own copy; the one whose copy is not there is appended.
TEST_F(ImapDovecotWithoutMove, RepeatsOfABatchReadTheirCandidatesTogether) {
    const std::string name = folder("Repeats");
    constexpr int kStored = 40;
    std::vector<contracts::ImportRequest> requests;
    for (int i = 0; i <= kStored; ++i) {
        std::string bytes = testing::test_message(unique("repeat-" + std::to_string(i)));
        contracts::ImportRequest request;
        request.fingerprint = contracts::Fingerprint::of(bytes);
        request.mime = contracts::MessageBytes(std::move(bytes));
        request.may_exist = false;
        requests.push_back(std::move(request));
    }
    auto stored = mail_->import_messages(ref(name), std::span(requests).first(kStored), {});
    ASSERT_TRUE(stored) << contracts::provider_error_message(stored.error());
    ASSERT_EQ(stored->size(), static_cast<std::size_t>(kStored));
    const auto body_reads = [this] {
        const auto commands = commands_sent();
        return std::count_if(commands.begin(), commands.end(), [](const std::string& command) {
            return command.starts_with("UID FETCH") && command.find("BODY.PEEK[]") != std::string::npos;
        });
    };
    const auto read_before = body_reads();

    for (auto& request : requests) request.may_exist = true;
    auto again = mail_->import_messages(ref(name), requests, {});
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    ASSERT_EQ(again->size(), requests.size());
    for (int i = 0; i < kStored; ++i) {
        EXPECT_FALSE((*again)[i].stored()) << i;
        EXPECT_EQ((*again)[i].remote(), (*stored)[i].remote()) << i;
    }
    EXPECT_TRUE(again->back().stored());
    EXPECT_EQ(uids_on_server(name).size(), requests.size());
    EXPECT_EQ(body_reads() - read_before, 1) << "the candidates read back one by one";
}

// A move of three whose first attempt was cut off, into a target holding earlier copies of two of them (alike in
// Message-ID and size): cut before it reached the server, after its COPY (the originals still in the source, as a
// STORE and EXPUNGE never sent leave them), or after the whole move; then the repeat, with the target renumbered in
// between or not. Nothing is lost (each message is placed, in the source, or in the target as the copy the cut-off
// attempt made), no earlier message of the target is taken for a copy, nothing placed stays in the source, and only
// the asked UIDs of the source are ever marked or expunged.
TEST_F(ImapDovecotWithoutMove, ARepeatAfterACutOffIntoARenumberedTargetLosesAndTakesNothing) {
    enum class Cut { BeforeTheServer, AfterTheCopy, AfterTheMove };
    struct Case {
        const char* name;
        Cut cut;
        bool renumbered;
    };
    for (const Case& c : {Case{"unsent", Cut::BeforeTheServer, false}, Case{"copied", Cut::AfterTheCopy, false},
                          Case{"moved", Cut::AfterTheMove, false}, Case{"unsent-renumbered", Cut::BeforeTheServer, true},
                          Case{"copied-renumbered", Cut::AfterTheCopy, true},
                          Case{"moved-renumbered", Cut::AfterTheMove, true}}) {
        SCOPED_TRACE(c.name);
        const std::string source = folder(std::string("CutSource-") + c.name);
        const std::string target = folder(std::string("CutTarget-") + c.name);
        for (int i = 0; i < 3; ++i)
            deliver(source, unique(std::string("cut-") + c.name + std::to_string(i)), std::string(i * 5 + 1, 'c') + "\r\n");
        const auto messages = listed(source);
        ASSERT_EQ(messages.size(), 3U);
        std::vector<ServerPlacementRequest> requests;
        std::set<std::uint32_t> asked;
        for (const auto& summary : messages) {
            requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false});
            asked.insert(uid_of(summary.remote));
        }
        auto earlier = mail_->place_on_server(std::span(requests).first(2), ref(target), false, {}, {});
        ASSERT_TRUE(earlier.has_value()) << contracts::provider_error_message(earlier.error());
        const auto before = uids_on_server(target);
        ASSERT_EQ(before.size(), 2U);
        auto mark = mail_->placement_mark(ref(target), {});
        ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
        for (auto& request : requests) request.target_mark = *mark;

        if (c.cut == Cut::AfterTheCopy) {
            ASSERT_TRUE(peer_->doveadm("copy -u alice@example.test '" + target + "' mailbox '" + source + "' all"));
        } else if (c.cut == Cut::AfterTheMove) {
            auto first = mail_->place_on_server(requests, ref(target), true, {}, {});
            ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
        }
        if (c.renumbered) {
            const std::string fresh = std::to_string(std::stoul(mark->substr(0, mark->find(' '))) + 1000);
            ASSERT_TRUE(peer_->doveadm("mailbox update -u alice@example.test --uid-validity " + fresh + " '" +
                                       target + "'"));
        }
        const auto in_target = uids_on_server(target);

        for (auto& request : requests) request.maybe_placed = true;
        auto again = mail_->place_on_server(requests, ref(target), true, {}, {});
        ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
        ASSERT_EQ(again->size(), requests.size());
        const auto source_after = uids_on_server(source);
        const auto target_after = uids_on_server(target);
        auto ids_after = message_ids_on_server(target);
        for (std::uint32_t uid : in_target)
            EXPECT_TRUE(std::ranges::find(target_after, uid) != target_after.end()) << "target message " << uid;
        std::size_t placed = 0;
        for (std::size_t i = 0; i < again->size(); ++i) {
            const bool in_source = std::ranges::find(source_after, uid_of(requests[i].message)) != source_after.end();
            const auto& copy = (*again)[i].placed;
            if (copy) {
                ++placed;
                EXPECT_TRUE(std::ranges::find(before, uid_of(*copy)) == before.end()) << "an earlier message taken: " << i;
                EXPECT_TRUE(std::ranges::find(target_after, uid_of(*copy)) != target_after.end()) << i;
                EXPECT_EQ((*again)[i].message_id, requests[i].message_id) << i;
                EXPECT_FALSE(in_source) << "placed and left in the source: " << i;
            } else if (!in_source) {
                // Not found for certain (a renumbered target proves nothing of what the cut-off attempt made): the
                // copy it made is there still, for the next read of the target to list.
                const auto id = requests[i].message_id;
                EXPECT_TRUE(c.cut != Cut::BeforeTheServer) << "neither placed nor in the source: " << i;
                EXPECT_GE(ids_after[id], i < 2 ? 2 : 1) << "neither placed, in the source nor in the target: " << i;
            }
        }
        // Where the server's numbering still proves what the first attempt made, every message is placed once.
        if (!c.renumbered) {
            EXPECT_EQ(placed, requests.size());
            EXPECT_EQ(target_after.size(), before.size() + requests.size());
        }
        std::cout << c.name << ": " << placed << " of " << requests.size() << " placed; source " << source_after.size()
                  << ", target " << target_after.size() << " (" << in_target.size() << " before the repeat)\n";
        // The earlier cases' mailboxes are their own; of this case's, only the source sees a removal.
        auto removed = uids_removed(commands_sent());
        EXPECT_FALSE(removed.contains(target)) << "marked or expunged in the target";
        EXPECT_TRUE(std::ranges::includes(asked, removed[source])) << "a UID never asked was marked or expunged";
    }
}

}  // namespace dovecot_without_move_test
}  // namespace quillpost::imap
