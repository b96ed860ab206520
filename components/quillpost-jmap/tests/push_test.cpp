// Push: the event-stream reader fed in every split, its limits and refusals, and the opening of the stream
// against the fake server's event source (request, status, media type, end of the body).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "push.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace push_test {

using contracts::LocalId;
using contracts::ProviderError;
using contracts::ProviderResult;
using testing::FakeJmapServer;
using testing::TestReply;
using testing::TestRequest;

const std::stop_token kNoCancel;

const std::string kEmailChange =
    "event: state\r\ndata: {\"@type\":\"StateChange\",\"changed\":{\"A13824\":{\"Email\":\"s2\"}}}\r\n\r\n";

// Feeds `stream` in pieces of `piece` bytes; the number of wake-ups, or the first error.
ProviderResult<int> wakes(std::string_view stream, std::size_t piece) {
    JmapPushParser parser({"A13824", "A97813"});
    int count = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (auto taken = parser.append(stream.substr(at, piece)); !taken) return std::unexpected(taken.error());
        while (true) {
            auto woke = parser.take_wake();
            if (!woke) return std::unexpected(woke.error());
            if (!*woke) break;
            ++count;
        }
    }
    return count;
}

TEST(JmapPushParser, StateEventsOfTheSessionsAccountsWake) {
    struct Case {
        std::string stream;
        int wakes;
    };
    const Case cases[] = {
        {kEmailChange, 1},
        {kEmailChange + kEmailChange, 2},
        // One wake-up per event, however many accounts and types it names.
        {"event:state\ndata:{\"changed\":{\"A13824\":{\"Mailbox\":\"1\"},\"A97813\":{\"Thread\":\"2\"}}}\n\n", 1},
        {"event: state\ndata: {\"changed\":{\"A13824\":{\"CalendarEvent\":\"1\",\"Thread\":\"2\"}}}\n\n", 1},
        // Other accounts, other types, a type that only begins with a mail type.
        {"event: state\ndata: {\"changed\":{\"B1\":{\"Email\":\"1\"}}}\n\n", 0},
        {"event: state\ndata: {\"changed\":{\"A13824\":{\"EmailSubmission\":\"1\"}}}\n\n", 0},
        {"event: state\ndata: {\"changed\":{\"A13824\":\"Email\"}}\n\n", 0},
        // Pings, events without a name, comments, other fields.
        {"event: ping\ndata: {\"interval\":300}\n\n", 0},
        {"data: {\"changed\":{\"A13824\":{\"Email\":\"1\"}}}\n\n", 0},
        {":\n: keep-alive\nid: 7\nretry: 10\n\n", 0},
        // A value after two blanks keeps one, which JSON takes; data split over lines joins with a line feed.
        {"event: state\ndata:  {\"changed\":\ndata: {\"A13824\":{\"Email\":\"1\"}}}\n\n", 1},
        // A lone carriage return does not end a line; an unfinished event is not dispatched.
        {"event: state\rdata: {\"changed\":{\"A13824\":{\"Email\":\"1\"}}}\n\n", 0},
        {"event: state\ndata: {\"changed\":{\"A13824\":{\"Email\":\"1\"}}}\n", 0},
        // Multi-byte characters split between chunks.
        {"event: state\ndata: {\"x\":\"\xC3\xA9\xE2\x82\xAC\",\"changed\":{\"A13824\":{\"Email\":\"1\"}}}\n\n", 1},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.stream.size()}) {
            auto count = wakes(c.stream, piece);
            ASSERT_TRUE(count) << c.stream << contracts::provider_error_message(count.error());
            EXPECT_EQ(*count, c.wakes) << c.stream << " in pieces of " << piece;
        }
    }
}

TEST(JmapPushParser, LimitsAndMalformedStreams) {
    const ProviderError line_limit{ProviderError::Protocol{"Mail push line exceeds its size limit"}};
    const ProviderError event_limit{ProviderError::Protocol{"Mail push event exceeds its size limit"}};
    const ProviderError not_utf8{ProviderError::Protocol{"Mail push stream is not UTF-8"}};
    const ProviderError malformed{ProviderError::Protocol{"Malformed mail push event"}};

    // 65,536 unconsumed bytes are taken, one more is not, even when each of its lines is short.
    EXPECT_TRUE(wakes(std::string(65536, 'x'), 65536));
    EXPECT_EQ(wakes(std::string(65537, 'x'), 65537).error(), line_limit);
    std::string short_lines;
    while (short_lines.size() <= 65536) short_lines += ": ping\n";
    EXPECT_EQ(wakes(short_lines, short_lines.size()).error(), line_limit);
    EXPECT_TRUE(wakes(short_lines, 4096));

    // Event data of 65,536 bytes with its line feeds is taken; one byte more is not.
    // (JSON white space around an empty object: the event is read and wakes nothing.)
    std::string data_lines = "event: state\ndata:{}" + std::string(4093, ' ') + "\n";
    for (int i = 1; i < 16; ++i) data_lines += "data: " + std::string(4095, ' ') + "\n";
    EXPECT_TRUE(wakes(data_lines + "\n", 1024));
    EXPECT_EQ(wakes(data_lines + "data:\n\n", 1024).error(), event_limit);

    // A chunk of any size goes through the same buffer piece by piece; only a line longer than it is refused.
    {
        JmapPushParser parser({"A13824"});
        auto woke = parser.feed(short_lines + kEmailChange + short_lines);
        ASSERT_TRUE(woke) << contracts::provider_error_message(woke.error());
        EXPECT_TRUE(*woke);
        EXPECT_FALSE(*parser.feed(short_lines));
        EXPECT_EQ(parser.feed(std::string(65537, 'x')).error(), line_limit);
    }

    EXPECT_EQ(wakes("event: state\ndata: \xFF\n\n", 3).error(), not_utf8);
    EXPECT_EQ(wakes("event: state\ndata: {\"changed\":\n\n", 100).error(), malformed);
    EXPECT_EQ(wakes("event: state\ndata: {} {}\n\n", 100).error(), malformed);
}

// An event is only a wake signal: one that nests deeper, or holds more values, than any state change needs is
// refused as malformed, even within the event's size, while a change that names many accounts still wakes.
TEST(JmapPushParser, AHostileEventIsRefusedByItsShape) {
    const ProviderError malformed{ProviderError::Protocol{"Malformed mail push event"}};
    auto event = [](const std::string& extra) {
        return "event: state\ndata: {\"changed\":{\"A13824\":{\"Email\":\"1\"}}" + extra + "}\n\n";
    };
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string many_accounts;
    for (int i = 0; i < 300; ++i)
        many_accounts += ",\"B" + std::to_string(i) + "\":{\"Email\":\"1\",\"Mailbox\":\"2\",\"Thread\":\"3\"}";
    std::string zeros = "0";
    for (int i = 1; i < 5000; ++i) zeros += ",0";

    auto wide =
        wakes("event: state\ndata: {\"changed\":{\"A13824\":{\"Email\":\"1\"}" + many_accounts + "}}\n\n", 4096);
    ASSERT_TRUE(wide) << contracts::provider_error_message(wide.error());
    EXPECT_EQ(*wide, 1);
    // The event, and a member of it nested to depth 8 in all.
    EXPECT_EQ(*wakes(event(",\"x\":" + nested(7)), 4096), 1);
    EXPECT_EQ(wakes(event(",\"x\":" + nested(8)), 4096).error(), malformed);
    EXPECT_EQ(wakes(event(",\"x\":" + nested(100)), 4096).error(), malformed);
    EXPECT_EQ(wakes(event(",\"x\":[" + zeros + "]"), 4096).error(), malformed);
}

class PushOpeningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        options.http.clock = &clock_;
        provider_ = make_jmap_provider(LocalId(1), options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
    }

    void serve_events(std::string content_type, std::string body, int status = 200) {
        server_.intercept([=](const TestRequest& request) -> std::optional<TestReply> {
            if (!request.target.starts_with("/eventsource/")) return std::nullopt;
            TestReply reply;
            reply.status = status;
            if (!content_type.empty()) reply.headers = {{"Content-Type", content_type}};
            reply.body = body;
            reply.close = true;
            return reply;
        });
    }

    // An event stream whose body `more` writes piece by piece, as the test server asks for it.
    void serve_stream(std::function<bool(std::string&)> more) {
        server_.intercept([more = std::move(more)](const TestRequest& request) -> std::optional<TestReply> {
            if (!request.target.starts_with("/eventsource/")) return std::nullopt;
            TestReply reply;
            reply.headers = {{"Content-Type", "text/event-stream"}};
            reply.more = more;
            return reply;
        });
    }

    contracts::ManualClock clock_;
    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
};

TEST_F(PushOpeningTest, TheStreamWakesThenEndsWithTheBody) {
    serve_events("text/event-stream; charset=utf-8", ": hello\n\n" + kEmailChange + kEmailChange);
    auto stream = provider_->open_push({}, kNoCancel);
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    EXPECT_TRUE((*stream)->next(kNoCancel));
    // The second change is a wake-up of its own only when it came after the first was taken.
    auto after = (*stream)->next(kNoCancel);
    if (after) after = (*stream)->next(kNoCancel);
    const ProviderError closed{ProviderError::Network{"Mail push connection closed"}};
    EXPECT_EQ(after.error(), closed);
    EXPECT_EQ((*stream)->next(kNoCancel).error(), closed);
    const auto requests = server_.requests();
    const auto& push = requests.back();
    EXPECT_EQ(push.target, "/eventsource/?types=Email%2CMailbox%2CThread&closeafter=no&ping=300");
    EXPECT_EQ(push.header("accept"), "text/event-stream");
    EXPECT_TRUE(push.header("authorization"));
}

// The resident memory of this process, from the kernel's account.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// An event source that sends without end while the reader is busy elsewhere (a long round): what it sends is read
// within the stream's fixed buffer, and every change it reported meanwhile is one wake-up.
TEST_F(PushOpeningTest, WhatTheServerSendsWhileNobodyAsksIsReadInABoundedBuffer) {
    constexpr std::uint64_t kTotal = 256ull << 20;
    std::string piece;
    while (piece.size() < 60000) piece += ": keep-alive padding of the stream, read and dropped\n";
    piece += kEmailChange;
    std::atomic<std::uint64_t> sent{0};
    serve_stream([&](std::string& next) {
        if (sent.load() >= kTotal) return false;
        next = piece;
        sent += piece.size();
        return true;
    });
    const std::uint64_t before = resident_bytes();
    auto stream = provider_->open_push({}, kNoCancel);
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    for (int waited = 0; sent.load() < kTotal && waited < 60000; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(sent.load(), kTotal);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(resident_bytes(), before + (32ull << 20));

    EXPECT_TRUE((*stream)->next(kNoCancel));
    EXPECT_EQ((*stream)->next(kNoCancel).error(), ProviderError(ProviderError::Network{"Mail push connection closed"}));
}

// A server that sends its head and then nothing until the first change: the stream is open with the head, and the
// change that comes later wakes it.
TEST_F(PushOpeningTest, TheStreamOpensWithItsHeadBeforeAnyEvent) {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    int pieces = 0;
    serve_stream([&](std::string& next) {
        std::unique_lock lock(mutex);
        opened_cv.wait_for(lock, std::chrono::seconds(20), [&] { return opened; });
        next = kEmailChange;
        return pieces++ == 0;
    });
    // Gives up after a while rather than wait for ever when the opening waits for a first event.
    std::stop_source give_up;
    std::jthread watchdog([&](std::stop_token done) {
        for (int i = 0; i < 100 && !done.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        give_up.request_stop();
    });
    auto stream = provider_->open_push({}, give_up.get_token());
    {
        const std::scoped_lock lock(mutex);
        opened = true;
    }
    opened_cv.notify_all();
    watchdog.request_stop();
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    EXPECT_TRUE((*stream)->next(kNoCancel));
}

TEST_F(PushOpeningTest, RefusedOpenings) {
    const ProviderError wrong_type{ProviderError::Protocol{"Mail push endpoint returned an unexpected content type"}};
    for (const std::string type : {"Text/Event-Stream", "text/event-stream ; charset=utf-8", "application/json", ""}) {
        serve_events(type, kEmailChange);
        auto stream = provider_->open_push({}, kNoCancel);
        ASSERT_FALSE(stream) << type;
        EXPECT_EQ(stream.error(), wrong_type) << type;
    }
    serve_events("text/event-stream", "", 401);
    EXPECT_EQ(provider_->open_push({}, kNoCancel).error().kind(), contracts::ProviderErrorKind::Auth);
    const auto before = server_.request_count();
    const std::vector<contracts::RemoteRef> foreign{{LocalId(2), qualified_jmap_id("A13824", "MB1"), std::nullopt}};
    EXPECT_EQ(provider_->open_push(foreign, kNoCancel).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_EQ(server_.request_count(), before);
}

// The next item of the stream within `limit`, asked on another thread; none when it did not come.
std::optional<ProviderResult<contracts::PushNotification>> next_within(contracts::PushStream& stream,
                                                                      std::chrono::milliseconds limit) {
    std::stop_source cancel;
    std::atomic<bool> done{false};
    std::optional<ProviderResult<contracts::PushNotification>> got;
    std::thread asking([&] {
        auto item = stream.next(cancel.get_token());
        if (!cancel.stop_requested()) got = std::move(item);
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel.request_stop();
    asking.join();
    return got;
}

// A stream that has gone silent, as a connection that died on the way without a close, ends once it has been
// silent for twice the ping interval the push URL asks for, by the client's clock, so that the next round opens it
// again; what the server sends, a ping comment included, starts the count again.
TEST_F(PushOpeningTest, AStreamSilentForTwiceThePingIntervalEnds) {
    std::mutex mutex;
    std::condition_variable queued;
    std::vector<std::string> pieces;
    bool finished = false;
    serve_stream([&](std::string& next) {
        std::unique_lock lock(mutex);
        queued.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished || !pieces.empty(); });
        if (finished) return false;
        if (!pieces.empty()) {
            next = std::move(pieces.front());
            pieces.erase(pieces.begin());
        }
        return true;
    });
    auto stream = provider_->open_push({}, kNoCancel);
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    clock_.advance(kPushPingInterval * 2 - std::chrono::seconds(1));
    EXPECT_FALSE(next_within(**stream, std::chrono::milliseconds(300)));
    {
        const std::scoped_lock lock(mutex);
        pieces.push_back(": ping\n\n");
    }
    queued.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock_.advance(kPushPingInterval * 2 - std::chrono::seconds(1));
    EXPECT_FALSE(next_within(**stream, std::chrono::milliseconds(300)));
    clock_.advance(std::chrono::seconds(2));
    const auto ended = next_within(**stream, std::chrono::seconds(2));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->error(), ProviderError(ProviderError::Network{"Mail push connection interrupted"}));
    {
        const std::scoped_lock lock(mutex);
        finished = true;
    }
    queued.notify_all();
}

}  // namespace push_test
}  // namespace quillpost::jmap
