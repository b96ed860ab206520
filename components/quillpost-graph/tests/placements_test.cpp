// Moves and copies within the mailbox by JSON batches against the fake Graph: every placement answered in order at
// one batch of 20 a request, a message Graph refuses failing alone, throttling failing the call, and a repeat after
// a lost answer placing nothing twice.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fakes/fake_graph.hpp"
#include "fakes/fake_state_store.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"

namespace quillpost::graph {
namespace placements_test {

using contracts::RemoteRef;
using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;
using fakes::FakeGraph;
using fakes::FakeMessage;

const contracts::LocalId kAccount{11};

class GraphPlacementTest : public ::testing::Test {
  protected:
    GraphPlacementTest() : fake_("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com") {
        fake_.accept_token("token-1");
        inbox_ = fake_.add_folder("Inbox", std::nullopt, "inbox");
        projects_ = fake_.add_folder("Projects");
        GraphProviderOptions options;
        options.base_url = fake_.base_url();
        options.extra_trust_anchors_pem = {fake_.ca_pem()};
        auto made = GraphProvider::make(
            GraphSignIn{kAccount, "87d349ed-44d7-43e1-9a83-5f2406dee5bd", tokens_, true, store_}, options);
        EXPECT_TRUE(made);
        provider_ = *made;
    }
    RemoteRef ref(const std::string& id) const { return RemoteRef{kAccount, id, std::nullopt}; }

    // `count` messages in the Inbox as the store knows them (the size is the store's own: Graph lists none).
    std::vector<ServerPlacementRequest> fill_inbox(int count, const std::string& name = "note") {
        std::vector<ServerPlacementRequest> requests;
        for (int i = 0; i < count; ++i) {
            const std::string id = name + "-" + std::to_string(i) + "@contoso.test";
            FakeMessage message{.subject = "Note " + std::to_string(i)};
            message.internet_message_id = "<" + id + ">";
            requests.push_back({ref(fake_.add_message(inbox_, message)), 1000u + static_cast<unsigned>(i), id, false});
        }
        return requests;
    }
    // Message-ID -> how many messages of the folder carry it.
    std::map<std::string, int> held(const std::string& folder) const {
        std::map<std::string, int> out;
        for (const auto& id : fake_.message_ids())
            if (fake_.folder_of(id) == folder) ++out[fake_.message(id)->internet_message_id];
        return out;
    }
    void expect_placed(const std::vector<ServerPlacementRequest>& requests,
                       const std::vector<ServerPlacement>& placements, bool move) const {
        ASSERT_EQ(placements.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_TRUE(placements[i].placed) << i;
            EXPECT_FALSE(placements[i].refused) << i;
            EXPECT_EQ(fake_.folder_of(placements[i].placed->remote_id), projects_) << i;
            EXPECT_EQ(placements[i].size, requests[i].size) << i;
            EXPECT_EQ(placements[i].message_id, requests[i].message_id) << i;
            // Ids are immutable: a moved message keeps its id, a copy is a message of its own.
            EXPECT_EQ(placements[i].placed->remote_id == requests[i].message.remote_id, move) << i;
        }
    }

    FakeGraph fake_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::shared_ptr<fakes::FakeStateStore> store_ = std::make_shared<fakes::FakeStateStore>();
    std::shared_ptr<GraphProvider> provider_;
    std::string inbox_, projects_;
};

TEST_F(GraphPlacementTest, AMoveAndACopyOfFiftyGoInBatchesOfTwentyAndAnswerEveryMessageInOrder) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        for (const auto& id : fake_.message_ids()) fake_.delete_message(id);
        const auto requests = fill_inbox(50);
        fake_.clear_request_log();
        auto placed = provider_->place_on_server(requests, ref(projects_), move, {}, {});
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        expect_placed(requests, *placed, move);
        EXPECT_EQ(fake_.requests("POST", "/$batch"), 3u);  // 20 + 20 + 10
        EXPECT_EQ(fake_.requests("POST", move ? "/move" : "/copy"), 50u);
        EXPECT_EQ(held(projects_).size(), 50u);
        EXPECT_EQ(held(inbox_).size(), move ? 0u : 50u);
    }
}

// A message Graph refuses fails alone with Graph's reason; throttling of one step fails the call with Graph's
// waiting time, and the next attempt places the rest without placing any twice.
TEST_F(GraphPlacementTest, ARefusedMessageFailsAloneAndThrottlingFailsTheCall) {
    auto requests = fill_inbox(5);
    fake_.deny_moves_of(requests[3].message.remote_id);
    auto placed = provider_->place_on_server(requests, ref(projects_), true, {}, {});
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_TRUE((*placed)[3].refused);
    EXPECT_EQ((*placed)[3].refused->kind(), contracts::ProviderErrorKind::Auth);
    EXPECT_FALSE((*placed)[3].placed);
    EXPECT_EQ(fake_.folder_of(requests[3].message.remote_id), inbox_);
    for (std::size_t i : {0u, 1u, 2u, 4u}) EXPECT_TRUE((*placed)[i].placed) << i;

    auto copies = fill_inbox(25, "copy");
    fake_.throttle_next(1, "7");
    auto throttled = provider_->place_on_server(copies, ref(projects_), false, {}, {});
    ASSERT_FALSE(throttled);
    const auto* wait = std::get_if<contracts::ProviderError::Throttled>(&throttled.error().variant());
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->retry_after, std::chrono::seconds(7));
    for (auto& request : copies) request.maybe_placed = true;
    auto again = provider_->place_on_server(copies, ref(projects_), false, {}, {});
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    expect_placed(copies, *again, false);
    for (const auto& [message_id, count] : held(projects_)) EXPECT_EQ(count, 1) << message_id;
}

// The batch's answer is lost after Graph carried it out: the next attempt, told the messages may be placed, finds
// each where it is, places the rest and leaves every message in the target once; a copy another item of the job
// claims is passed over.
TEST_F(GraphPlacementTest, ARepeatAfterALostAnswerPlacesNothingTwice) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        for (const auto& id : fake_.message_ids()) fake_.delete_message(id);
        auto requests = fill_inbox(30);
        FakeMessage earlier{.subject = "Note 0"};
        earlier.internet_message_id = "<note-0@contoso.test>";
        const std::string claimed = fake_.add_message(projects_, earlier);
        const std::vector<std::string> claims{claimed};
        fake_.lose_next_answer("POST", "/$batch");
        // A lost answer is a network failure, which the job tries again, not a refusal that fails its items.
        auto lost = provider_->place_on_server(requests, ref(projects_), move, claims, {});
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().kind(), contracts::ProviderErrorKind::Network);
        for (auto& request : requests) request.maybe_placed = true;
        auto again = provider_->place_on_server(requests, ref(projects_), move, claims, {});
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        expect_placed(requests, *again, move);
        EXPECT_NE((*again)[0].placed->remote_id, claimed);
        const auto target = held(projects_);
        ASSERT_EQ(target.size(), 30u);
        for (const auto& [message_id, count] : target)
            EXPECT_EQ(count, message_id == "<note-0@contoso.test>" ? 2 : 1) << message_id;
        std::set<std::string> distinct;
        for (const auto& placement : *again) distinct.insert(placement.placed->remote_id);
        EXPECT_EQ(distinct.size(), 30u);
    }
}

// A copy's repeat takes only what came into the target after the mark taken before its first attempt, in Graph's own
// clock: a message alike that was there before (copied by the user long ago, or within the mark's very second) is
// never taken for the copy; where the first attempt never reached Graph the copy is made, where it did its copy is
// found and nothing is copied twice.
TEST_F(GraphPlacementTest, ACopysRepeatTakesOnlyWhatCameAfterTheMark) {
    struct Case {
        std::string name;
        std::string earlier_created;  // when the alike message already in the target was made; empty: now
        bool first_reached;
    };
    const std::vector<Case> cases = {
        {"never reached, alike long ago", "2024-03-01T10:15:00Z", false},
        {"never reached, alike in the mark's second", "", false},
        {"reached, alike long ago", "2024-03-01T10:15:00Z", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& id : fake_.message_ids()) fake_.delete_message(id);
        auto requests = fill_inbox(25);
        FakeMessage earlier{.subject = "Note 3"};
        earlier.internet_message_id = "<note-3@contoso.test>";
        earlier.created = c.earlier_created;
        const std::string earlier_id = fake_.add_message(projects_, earlier);
        auto mark = provider_->placement_mark(ref(projects_), {});
        ASSERT_TRUE(mark) << contracts::provider_error_message(mark.error());
        for (auto& request : requests) request.target_mark = *mark;
        if (c.first_reached) {
            fake_.lose_next_answer("POST", "/$batch");
            ASSERT_FALSE(provider_->place_on_server(requests, ref(projects_), false, {}, {}));
        }
        for (auto& request : requests) request.maybe_placed = true;
        auto again = provider_->place_on_server(requests, ref(projects_), false, {}, {});
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        expect_placed(requests, *again, false);
        EXPECT_NE((*again)[3].placed->remote_id, earlier_id);
        EXPECT_EQ(fake_.folder_of(earlier_id), std::optional<std::string>(projects_));
        const auto target = held(projects_);
        ASSERT_EQ(target.size(), 25u);
        for (const auto& [message_id, count] : target)
            EXPECT_EQ(count, message_id == "<note-3@contoso.test>" ? 2 : 1) << message_id;
    }
}

// Graph answering a move or copy with a message that is not its copy: one of another folder (the Inbox, never
// asked for), one another message of the job already stands for, or one message for several requests. Nothing is
// placed on such an answer: each request comes back unverified, claiming nothing, and no other message is touched.
TEST_F(GraphPlacementTest, AnAnswerNamingWhatWasNeverAskedPlacesNothing) {
    struct Case {
        std::string name;
        bool in_inbox;    // the answered message is a message of the Inbox no request names
        bool claimed;     // the answered message is one of the target another item stands for
    };
    const std::vector<Case> cases = {
        {"a message of another folder", true, false},
        {"a message already claimed", false, true},
        {"one message for three requests", false, false},
    };
    for (const bool move : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(move ? "move, " : "copy, ") + c.name);
            for (const auto& id : fake_.message_ids()) fake_.delete_message(id);
            const auto requests = fill_inbox(3);
            FakeMessage other{.subject = "Other"};
            other.internet_message_id = "<other@contoso.test>";
            const std::string answer = fake_.add_message(c.in_inbox ? inbox_ : projects_, other);
            std::vector<std::string> claims;
            if (c.claimed) claims.push_back(answer);
            fake_.answer_placements_with(answer);
            auto placed = provider_->place_on_server(requests, ref(projects_), move, claims, {});
            fake_.answer_placements_with("");
            ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
            ASSERT_EQ(placed->size(), 3u);
            for (const auto& placement : *placed) {
                EXPECT_FALSE(placement.placed);
                EXPECT_TRUE(placement.unverified);
            }
            EXPECT_EQ(fake_.folder_of(answer), std::optional<std::string>(c.in_inbox ? inbox_ : projects_));
        }
    }
}

}  // namespace placements_test
}  // namespace quillpost::graph
