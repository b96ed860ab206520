// Moves and copies within the mailbox by MoveItem and CopyItem of many ids against the fake Exchange server: every
// placement answered in order at one request a chunk, one item's refusal its own, and a repeat after a lost answer
// or a busy server placing nothing twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "chunk_sends.hpp"
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "response.hpp"
#include "signed_in.hpp"

namespace quillpost::ews {
namespace server_placement_test {

using contracts::ServerPlacement;
using contracts::ServerPlacementRequest;
using testing::FakeAuth;
using testing::FakeEwsServer;

const contracts::LocalId kAccount{7};

std::string numbered(int i) {
    std::string body = "Line " + std::to_string(i) + "\r\n";
    for (int line = 0; line < i % 7; ++line) body += "More of it.\r\n";
    return "From: Alice <alice@contoso.example>\r\nTo: bob@contoso.example\r\nSubject: Note " + std::to_string(i) +
           "\r\nMessage-ID: <note-" + std::to_string(i) +
           "@contoso.example>\r\nDate: Fri, 01 Nov 2024 10:00:00 +0000\r\n\r\n" + body;
}

class EwsPlacement : public ::testing::Test {
  protected:
    EwsPlacement() : server_(FakeAuth::Basic, "alice", "pw") {
        provider_ = testing::signed_in_provider(server_, kAccount);
        inbox_ = server_.folder_id("inbox");
        archive_ = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
    }
    static contracts::RemoteRef ref(const std::string& id) { return {kAccount, id, std::nullopt}; }

    // `count` messages in the Inbox, each asked for as the store knows it.
    std::vector<ServerPlacementRequest> fill_inbox(int count) {
        std::vector<ServerPlacementRequest> requests;
        for (int i = 0; i < count; ++i) {
            const std::string mime = numbered(i);
            requests.push_back({ref(server_.add_item(inbox_, "Note " + std::to_string(i), mime)), mime.size(),
                                "note-" + std::to_string(i) + "@contoso.example", false});
        }
        return requests;
    }
    // Both folders emptied, then `count` messages in the Inbox: each case of a loop starts from the same mailbox.
    std::vector<ServerPlacementRequest> refill_inbox(int count) {
        for (const auto& id : server_.item_ids(inbox_)) server_.delete_item(id);
        for (const auto& id : server_.item_ids(archive_)) server_.delete_item(id);
        return fill_inbox(count);
    }
    // Message-ID -> how many items of the folder carry it.
    std::map<std::string, int> held(const std::string& folder) const {
        std::map<std::string, int> out;
        for (const auto& id : server_.item_ids(folder)) ++out[server_.item(id)->message_id];
        return out;
    }
    // Each placement stands for its request: in the target, as large, the same Message-ID.
    void expect_placed(const std::vector<ServerPlacementRequest>& requests,
                       const std::vector<ServerPlacement>& placements) const {
        ASSERT_EQ(placements.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ASSERT_TRUE(placements[i].placed) << i;
            EXPECT_FALSE(placements[i].refused) << i;
            const auto item = server_.item(placements[i].placed->remote_id);
            ASSERT_TRUE(item) << i;
            EXPECT_EQ(item->folder_id, archive_);
            EXPECT_EQ(placements[i].size, requests[i].size) << i;
            EXPECT_EQ(placements[i].message_id, requests[i].message_id) << i;
            EXPECT_EQ(placements[i].placed->account_id, kAccount);
        }
    }

    FakeEwsServer server_;
    std::shared_ptr<EwsProvider> provider_;
    std::string inbox_, archive_;
};

TEST_F(EwsPlacement, AMoveAndACopyOfMoreThanTwoChunksGoOneRequestAChunkAndAnswerEveryItemInOrder) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const auto requests = refill_inbox(600);
        const std::string op = move ? "MoveItem" : "CopyItem";
        const auto sent_before = server_.requests(op);
        const auto read_before = server_.requests("GetItem");
        auto placed = provider_->place_on_server(requests, ref(archive_), move, {}, {});
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        expect_placed(requests, *placed);
        EXPECT_EQ(server_.requests(op) - sent_before, 3u);           // 256 + 256 + 88
        EXPECT_EQ(server_.requests("GetItem") - read_before, 3u);   // read back at the same size
        EXPECT_EQ(server_.item_ids(archive_).size(), 600u);
        EXPECT_EQ(server_.item_ids(inbox_).size(), move ? 0u : 600u);
    }
    EXPECT_TRUE(server_.violations().empty());
}

// Exchange busy with an item of the first chunk: the next chunk's request does not go out (it would while that answer is
// read, were the answer's text taken for one of items all done), and the call ends as a passing failure.
TEST_F(EwsPlacement, AChunkAnsweredBusyIsTheLastRequestOfTheCall) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const auto requests = refill_inbox(600);
        const std::string op = move ? "MoveItem" : "CopyItem";
        const auto sent_before = server_.requests(op);
        server_.fail_moves_after(100);
        auto placed = provider_->place_on_server(requests, ref(archive_), move, {}, {});
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().kind(), contracts::ProviderErrorKind::Throttled);
        EXPECT_EQ(server_.requests(op) - sent_before, 1u);
        EXPECT_EQ(server_.item_ids(archive_).size(), 255u);  // the first chunk but its busy item
    }
}

// Whether an answer's text, before it is read, shows every item done.
TEST(EwsPlacementAnswerText, OnlyAnAnswerOfEveryCodeNoErrorIsTakenForDone) {
    const auto message = [](std::string_view code) {
        return "<m:MoveItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>" + std::string(code) +
               "</m:ResponseCode><m:Items/></m:MoveItemResponseMessage>";
    };
    struct Case {
        std::string text;
        bool done;
    };
    const std::vector<Case> cases = {
        {message("NoError") + message("NoError"), true},
        {message("NoError") + message("ErrorServerBusy"), false},
        {message("ErrorItemNotFound"), false},
        {"<ResponseCode>NoError</ResponseCode>", true},
        // No response message at all (a SOAP fault, an empty answer).
        {"<s:Fault><faultcode>s:Server</faultcode></s:Fault>", false},
        {"", false},
        // Written otherwise than Exchange does: read first.
        {"<m:ResponseCode >ErrorServerBusy</m:ResponseCode>", false},
        {"<m:ResponseCode xmlns:m=\"x\">NoError</m:ResponseCode>", false},
        {message("NoError") + "<m:ResponseCode/>", false},
        {message("NoError") + "<m:ResponseCode>NoErrorAtAll</m:ResponseCode>", false},
        // A start tag without its end tag, and the name inside a text or as part of another name, tell nothing.
        {"<m:ResponseCode>NoError</m:ResponseCodeX>", false},
        {message("NoError") + "<t:Subject>ResponseCode>ErrorServerBusy</t:Subject>", true},
        {message("NoError") + "<m:ResponseCodeNote>ErrorServerBusy</m:ResponseCodeNote>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(answers_every_item_done(c.text), c.done) << c.text;
}

// The chunks' requests follow each other at the pace of the answers: while every answer's text shows all done, the
// reading of the first answer has every request after it gone out beside it; an answer that shows a busy item is
// read and taken, with those before it, before anything more goes out, and its error ends the call.
TEST(EwsPlacementChunks, AnAnswerShowingEveryItemDoneIsReadBesideTheRequestsAfterIt) {
    const std::string done = "<m:ResponseCode>NoError</m:ResponseCode>";
    const std::string busy = "<m:ResponseCode>ErrorServerBusy</m:ResponseCode>";
    struct Case {
        std::vector<std::string> answers;
        std::size_t sent_at_first_read;  // requests gone out once the first answer's reading ends
        std::size_t sent;                // in all
        std::vector<std::size_t> taken;
        bool fails;
    };
    const std::vector<Case> cases = {
        {{done, done, done, done}, 4, 4, {0, 1, 2, 3}, false},
        {{busy, done, done}, 1, 1, {0}, true},
        {{done, busy, done, done}, 2, 2, {0, 1}, true},
    };
    for (const auto& c : cases) {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t sent = 0;
        std::size_t sent_at_first_read = 0;
        std::vector<std::size_t> taken;
        ChunkSteps steps;
        steps.send = [&](std::size_t chunk) -> contracts::ProviderResult<std::string> {
            std::lock_guard lock(mutex);
            ++sent;
            changed.notify_all();
            return c.answers[chunk];
        };
        steps.read = [&](std::string text, std::size_t chunk) -> contracts::ProviderResult<ChunkAnswers> {
            if (chunk == 0) {
                // Waits (a while at most) for the requests the case expects to have gone out beside this reading.
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(3), [&] { return sent >= c.sent_at_first_read; });
                sent_at_first_read = sent;
            }
            if (text == busy) return ChunkAnswers{std::unexpected(contracts::ProviderError::Throttled{})};
            return ChunkAnswers{std::string("new")};
        };
        steps.take = [&](std::size_t chunk, ChunkAnswers& answers) -> contracts::ProviderResult<void> {
            taken.push_back(chunk);
            if (!answers.front()) return std::unexpected(answers.front().error());
            return {};
        };
        const auto ended = send_chunks(c.answers.size(), steps);
        EXPECT_EQ(ended.has_value(), !c.fails);
        EXPECT_EQ(sent_at_first_read, c.sent_at_first_read);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(taken, c.taken);
    }
}

// One item Exchange refuses is that item's failure, with Exchange's reason; the others of its request are placed,
// and what is placed is read back once.
TEST_F(EwsPlacement, AnItemExchangeRefusesIsThatItemsFailureAlone) {
    const auto requests = fill_inbox(5);
    server_.refuse_item(requests[2].message.remote_id, "ErrorMoveCopyFailed", "The item cannot be moved.");
    auto placed = provider_->place_on_server(requests, ref(archive_), true, {}, {});
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_EQ(placed->size(), 5u);
    ASSERT_TRUE((*placed)[2].refused);
    EXPECT_FALSE((*placed)[2].placed);
    EXPECT_NE(contracts::provider_error_message(*(*placed)[2].refused).find("ErrorMoveCopyFailed"),
              std::string::npos);
    for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_TRUE((*placed)[i].placed && !(*placed)[i].refused) << i;
    EXPECT_EQ(server_.item(requests[2].message.remote_id)->folder_id, inbox_);
    EXPECT_EQ(server_.item_ids(archive_).size(), 4u);
}

// Into a folder of another mailbox (an archive) Exchange moves and copies without naming the new items: each is
// found in the target by its Message-ID and size, one search for many.
TEST_F(EwsPlacement, IntoAnotherMailboxTheNewItemsAreFoundByTheirMessageIds) {
    server_.in_other_mailbox(archive_);
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const auto requests = refill_inbox(40);
        auto placed = provider_->place_on_server(requests, ref(archive_), move, {}, {});
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        expect_placed(requests, *placed);
        std::set<std::string> distinct;
        for (const auto& placement : *placed) distinct.insert(placement.placed->remote_id);
        EXPECT_EQ(distinct.size(), 40u);
    }
}

// The answer is lost after Exchange carried the request out (or it stopped part-way, busy): the next attempt, told
// the items may be placed, finds each in the target, places the rest and leaves every message there once. A copy
// another item of the job already claims is passed over.
TEST_F(EwsPlacement, ARepeatAfterALostAnswerOrABusyServerPlacesNothingTwice) {
    struct Case {
        const char* name;
        bool move;
        bool busy;  // else the whole answer is lost
    };
    for (const Case& c : {Case{"move, answer lost", true, false}, Case{"copy, answer lost", false, false},
                          Case{"move, busy part-way", true, true}, Case{"copy, busy part-way", false, true}}) {
        SCOPED_TRACE(c.name);
        auto requests = refill_inbox(300);
        // A copy of the first message already in the target, which another item of the job stands for.
        const std::string claimed = server_.add_item(archive_, "Note 0", numbered(0));
        const std::vector<std::string> claims{claimed};
        if (c.busy)
            server_.fail_moves_after(270);
        else
            server_.lose_next_answer(c.move ? "MoveItem" : "CopyItem");
        auto first = provider_->place_on_server(requests, ref(archive_), c.move, claims, {});
        ASSERT_FALSE(first);
        // Both are passing failures, which the job tries again, not refusals that fail its items.
        EXPECT_EQ(first.error().kind(),
                  c.busy ? contracts::ProviderErrorKind::Throttled : contracts::ProviderErrorKind::Network);
        for (auto& request : requests) request.maybe_placed = true;
        const auto searches_before = server_.requests("FindItem");
        auto again = provider_->place_on_server(requests, ref(archive_), c.move, claims, {});
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        // The target is searched for many Message-IDs at once, not once a message.
        EXPECT_LE(server_.requests("FindItem") - searches_before, 10u);
        expect_placed(requests, *again);
        EXPECT_NE((*again)[0].placed->remote_id, claimed);
        const auto target = held(archive_);
        ASSERT_EQ(target.size(), 300u);
        for (const auto& [message_id, count] : target)
            EXPECT_EQ(count, message_id == "<note-0@contoso.example>" ? 2 : 1) << message_id;
        EXPECT_EQ(server_.item_ids(inbox_).size(), c.move ? 0u : 300u);
        std::set<std::string> distinct;
        for (const auto& placement : *again) distinct.insert(placement.placed->remote_id);
        EXPECT_EQ(distinct.size(), 300u);
    }
}

// The user copied some of the messages into the target before (alike in Message-ID and size): a repeated copy takes
// none of those for its own, by the mark of the target taken before its first attempt (Exchange's own creation times,
// the newest second's items named), whether that attempt never reached Exchange or its answer was lost; each message
// is then in the target once more than before, and the user's copies are left as they were. Within the second of
// the user's copies the mark still tells them apart.
TEST_F(EwsPlacement, ARepeatedCopyTakesNoItemThatWasInTheTargetBefore) {
    struct Case {
        const char* name;
        bool same_second;  // the job's copies made in the second of the user's
        bool answer_lost;  // else the first attempt never reached Exchange
    };
    for (const Case& c : {Case{"later, unsent", false, false}, Case{"later, answer lost", false, true},
                          Case{"same second, unsent", true, false}, Case{"same second, answer lost", true, true}}) {
        SCOPED_TRACE(c.name);
        server_.set_clock("2024-11-01T09:00:00Z");
        auto requests = refill_inbox(4);
        server_.set_clock("2024-11-01T09:05:00Z");
        auto earlier = provider_->place_on_server(std::span(requests).first(2), ref(archive_), false, {}, {});
        ASSERT_TRUE(earlier) << contracts::provider_error_message(earlier.error());
        const auto users = server_.item_ids(archive_);
        ASSERT_EQ(users.size(), 2u);
        if (!c.same_second) server_.set_clock("2024-11-01T09:07:00Z");

        auto mark = provider_->placement_mark(ref(archive_), {});
        ASSERT_TRUE(mark) << contracts::provider_error_message(mark.error());
        for (auto& request : requests) request.target_mark = *mark;
        if (c.answer_lost) {
            server_.lose_next_answer("CopyItem");
            ASSERT_FALSE(provider_->place_on_server(requests, ref(archive_), false, {}, {}));
        }
        for (auto& request : requests) request.maybe_placed = true;
        auto again = provider_->place_on_server(requests, ref(archive_), false, {}, {});
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        expect_placed(requests, *again);
        for (const auto& placement : *again)
            EXPECT_TRUE(std::ranges::find(users, placement.placed->remote_id) == users.end());
        EXPECT_EQ(server_.item_ids(archive_).size(), 6u);
        const auto target = held(archive_);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(target.at("<note-" + std::to_string(i) + "@contoso.example>"), i < 2 ? 2 : 1) << i;
        for (const auto& id : users) EXPECT_TRUE(server_.item(id)) << id;
        EXPECT_EQ(server_.item_ids(inbox_).size(), 4u);
    }
    EXPECT_TRUE(server_.violations().empty());
}

// The job before filled the target within the second this one starts in, more items than a mark names: a repeat of
// this job's copy after a lost answer still finds the copies it made in that second and copies nothing twice.
TEST_F(EwsPlacement, ARepeatedCopyFindsItsCopiesInASecondTheJobBeforeFilled) {
    server_.set_clock("2024-11-01T09:00:00Z");
    auto requests = fill_inbox(14);
    auto before = provider_->place_on_server(std::span(requests).first(12), ref(archive_), false, {}, {});
    ASSERT_TRUE(before) << contracts::provider_error_message(before.error());
    std::vector<ServerPlacementRequest> rest(requests.begin() + 12, requests.end());
    auto mark = provider_->placement_mark(ref(archive_), {});
    ASSERT_TRUE(mark) << contracts::provider_error_message(mark.error());
    for (auto& request : rest) request.target_mark = *mark;
    server_.lose_next_answer("CopyItem");
    ASSERT_FALSE(provider_->place_on_server(rest, ref(archive_), false, {}, {}));
    for (auto& request : rest) request.maybe_placed = true;
    auto again = provider_->place_on_server(rest, ref(archive_), false, {}, {});
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    expect_placed(rest, *again);
    EXPECT_EQ(server_.item_ids(archive_).size(), 14u);
    for (const auto& [message_id, count] : held(archive_)) EXPECT_EQ(count, 1) << message_id;
}

// Exchange answering MoveItem or CopyItem with an id that is not the new item's: one of another folder (an item of
// the Inbox never asked for), one another item of the job already stands for, or one id for several items. Nothing
// is placed on such an answer: each item comes back unverified, claiming nothing, the named item left as it was.
TEST_F(EwsPlacement, AnAnswerNamingWhatWasNeverAskedPlacesNothing) {
    struct Case {
        std::string name;
        int items;
        bool in_inbox;  // the named item is one of the Inbox no request names, else one of the target
        bool claimed;   // another item of the job stands for the named one
    };
    const std::vector<Case> cases = {
        {"an item of another folder", 1, true, false},
        {"an item already claimed", 1, false, true},
        {"one id for three items", 3, false, false},
    };
    for (const bool move : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(move ? "move, " : "copy, ") + c.name);
            const auto requests = refill_inbox(c.items);
            const std::string named = server_.add_item(c.in_inbox ? inbox_ : archive_, "Other", numbered(90));
            std::vector<std::string> claims;
            if (c.claimed) claims.push_back(named);
            server_.answer_placements_with(named);
            auto placed = provider_->place_on_server(requests, ref(archive_), move, claims, {});
            server_.answer_placements_with("");
            ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
            ASSERT_EQ(placed->size(), requests.size());
            for (const auto& placement : *placed) {
                EXPECT_FALSE(placement.placed);
                EXPECT_TRUE(placement.unverified);
            }
            ASSERT_TRUE(server_.item(named));
            EXPECT_EQ(server_.item(named)->folder_id, c.in_inbox ? inbox_ : archive_);
        }
    }
}

}  // namespace server_placement_test
}  // namespace quillpost::ews
