// Push: the reader of a streamed GetStreamingEvents answer fed in every split, its limits and refusals, and the
// provider's subscription against the fake server (a change wakes within seconds, a request the server closes is
// followed by the next, foreign folders are refused).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#include "push.hpp"

namespace quillpost::ews {
namespace push_test {

using namespace std::chrono_literals;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;
using testing::FakeAuth;
using testing::FakeEwsServer;

const contracts::LocalId kAccount{7};

// One envelope of the stream, as Exchange writes it: SOAP 1.1 under the prefix given (none: default namespace).
std::string envelope(std::string_view prefix, std::string_view message_content,
                     std::string_view response_class = "Success", std::string_view code = "NoError") {
    const std::string p = prefix.empty() ? std::string() : std::string(prefix) + ":";
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + p + "Envelope " + declaration +
           "=\"http://schemas.xmlsoap.org/soap/envelope/\"><" + p +
           "Body><m:GetStreamingEventsResponse "
           "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
           "<m:GetStreamingEventsResponseMessage ResponseClass=\"" +
           std::string(response_class) + "\"><m:ResponseCode>" + std::string(code) + "</m:ResponseCode>" +
           std::string(message_content) +
           "</m:GetStreamingEventsResponseMessage></m:ResponseMessages></m:GetStreamingEventsResponse></" + p +
           "Body></" + p + "Envelope >";
}

std::string event(std::string_view type) {
    return "<m:Notifications><m:Notification><t:SubscriptionId>s1</t:SubscriptionId><t:" + std::string(type) +
           "><t:TimeStamp>2024-05-01T08:00:00Z</t:TimeStamp><t:ItemId Id=\"i1\"/><t:ParentFolderId Id=\"f1\"/></t:" +
           std::string(type) + "></m:Notification></m:Notifications>";
}

const std::string kOk = "<m:ConnectionStatus>OK</m:ConnectionStatus>";
const std::string kClosed = "<m:ConnectionStatus>Closed</m:ConnectionStatus>";

struct Read {
    int wakes = 0;
    bool closed = false;
};

// Feeds `stream` in pieces of `piece` bytes: the chunks that woke, or the first error.
ProviderResult<Read> read(std::string_view stream, std::size_t piece) {
    EwsStreamReader reader;
    Read out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto woke = reader.feed(stream.substr(at, piece));
        if (!woke) return std::unexpected(woke.error());
        out.wakes += *woke ? 1 : 0;
    }
    out.closed = reader.closed();
    return out;
}

TEST(EwsStreamReader, ChangesWakeAndTheServersCloseIsSeenInEverySplit) {
    struct Case {
        std::string stream;
        int wakes;  // read whole; in smaller pieces each envelope wakes on the piece that completes it
        bool closed;
    };
    const Case cases[] = {
        {envelope("soap11", kOk), 0, false},
        {envelope("s", event("NewMailEvent")), 1, false},
        {envelope("", event("ModifiedEvent")), 1, false},
        {envelope("soap11", kOk) + envelope("soap11", event("MovedEvent")) + envelope("soap11", kClosed), 1, true},
        // Line breaks between envelopes, before the next one's declaration.
        {envelope("s", kOk) + "\r\n" + envelope("s", event("NewMailEvent")) + "\r\n", 1, false},
        // A status event is the subscription's heartbeat, and free/busy is no mail.
        {envelope("s", event("StatusEvent")) + envelope("s", event("FreeBusyChangedEvent")), 0, false},
        // An envelope not yet complete is not taken.
        {envelope("s", event("CreatedEvent")).substr(0, 300), 0, false},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{100}, c.stream.size()}) {
            auto got = read(c.stream, piece);
            ASSERT_TRUE(got) << c.stream << contracts::provider_error_message(got.error());
            EXPECT_EQ(got->wakes > 0, c.wakes > 0) << c.stream << " in pieces of " << piece;
            EXPECT_EQ(got->closed, c.closed) << c.stream;
        }
    }
    // Two changes in one chunk are one wake-up.
    auto both = read(envelope("s", event("NewMailEvent")) + envelope("s", event("DeletedEvent")), 1 << 20);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->wakes, 1);
}

TEST(EwsStreamReader, RefusalsAndLimits) {
    const ProviderError too_large{ProviderError::Protocol{"Mail push event exceeds its size limit"}};
    // A subscription the server no longer knows ends the stream with the code's error.
    auto expired = read(envelope("s", "", "Error", "ErrorInvalidSubscription"), 64);
    ASSERT_FALSE(expired);
    EXPECT_NE(contracts::provider_error_message(expired.error()).find("ErrorInvalidSubscription"), std::string::npos);
    auto broken = read("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><a></b></s:Envelope>", 5);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), ProviderErrorKind::Protocol);
    // 1 MiB without the end of an envelope is refused, however it arrives; a large envelope below it is read.
    const std::string endless = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
                                std::string(kMaxStreamedEnvelopeBytes, ' ');
    EXPECT_EQ(read(endless, 4096).error(), too_large);
    EXPECT_EQ(read(endless, endless.size()).error(), too_large);
    std::string padded = envelope("s", std::string(kMaxStreamedEnvelopeBytes - 2048, ' ') + event("NewMailEvent"));
    auto large = read(padded, 65536);
    ASSERT_TRUE(large) << contracts::provider_error_message(large.error());
    EXPECT_EQ(large->wakes, 1);
}

// The bytes the search for envelope ends looked at, feeding `stream` in pieces of 64 KiB; whether the reader took
// all of it.
std::pair<std::uint64_t, bool> examined(std::string_view stream) {
    EwsStreamReader reader;
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
        if (!reader.feed(stream.substr(at, 65536))) return {reader.bytes_examined(), false};
    }
    return {reader.bytes_examined(), true};
}

std::string repeated(std::string_view text, std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() + text.size() <= bytes) out += text;
    return out;
}

// A server that repeats the envelope's name, in text, as an end tag's name or as end tags of other elements, has
// each byte looked at about once: 1 and 4 MiB of it cost the search no more than twice the bytes it took (the
// envelope limit refuses an endless one at 1 MiB), and a stream of whole envelopes full of the name costs four
// times as much for four times the bytes.
TEST(EwsStreamReader, TheSearchForTheEndOfAnEnvelopeIsLinear) {
    const std::string head = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">";
    for (const std::string_view name : {"Envelope", "</Envelope", "</s:Envelope ", "</s:Envelopes>"}) {
        for (const std::size_t mebibytes : {1U, 4U}) {
            const auto [looked, whole] = examined(head + repeated(name, mebibytes << 20));
            EXPECT_FALSE(whole) << name;
            EXPECT_LE(looked, 2 * kMaxStreamedEnvelopeBytes) << name << " " << mebibytes << " MiB";
        }
    }
    // Two envelopes of half a mebibyte each, then eight.
    const std::string half = envelope("s", kOk + "<m:Note>" + repeated("Envelope", (512 << 10) - 1024) + "</m:Note>");
    const auto [one, one_whole] = examined(half + half);
    const auto [four, four_whole] = examined(repeated(half, 8 * half.size()));
    ASSERT_TRUE(one_whole && four_whole);
    EXPECT_LE(one, 2 * 2 * half.size());
    EXPECT_EQ(four, 4 * one);
}

class EwsPush : public ::testing::Test {
  protected:
    EwsPush() : server_(FakeAuth::Basic, "alice", "pw") {
        EwsProviderOptions options;
        options.clock = &clock_;
        provider_ = testing::signed_in_provider(server_, kAccount, std::move(options));
        inbox_ = contracts::RemoteRef{kAccount, server_.folder_id("inbox"), std::nullopt};
    }

    // The next notification within `limit`, asked on another thread so that a stream that never wakes fails the
    // test instead of hanging it.
    static bool wakes_within(contracts::PushStream& stream, std::chrono::milliseconds limit) {
        std::stop_source cancel;
        std::optional<ProviderResult<contracts::PushNotification>> got;
        std::thread asking([&] { got = stream.next(cancel.get_token()); });
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!got && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        cancel.request_stop();
        asking.join();
        return got && got->has_value();
    }

    // The provider's clock: it moves only when a test says so (a request's silence is counted on it).
    contracts::ManualClock clock_;
    FakeEwsServer server_;
    std::shared_ptr<EwsProvider> provider_;
    contracts::RemoteRef inbox_;
};

TEST_F(EwsPush, NewMailInAWatchedFolderWakesAndOtherFoldersDoNot) {
    auto capabilities = provider_->capabilities({});
    ASSERT_TRUE(capabilities);
    EXPECT_TRUE(capabilities->mail_push);
    auto stream = provider_->open_push(std::vector{inbox_}, {});
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    EXPECT_EQ(server_.requests("Subscribe"), 1u);
    EXPECT_FALSE(wakes_within(**stream, 300ms));

    server_.add_item(server_.folder_id("drafts"), "elsewhere");
    EXPECT_FALSE(wakes_within(**stream, 300ms));
    server_.add_item(inbox_.remote_id, "new");
    EXPECT_TRUE(wakes_within(**stream, 3s));
    EXPECT_TRUE(server_.violations().empty());
    // The stream's own connection sends Basic at once, as the session learned it at its sign-in's first request.
    EXPECT_EQ(server_.http_requests(), server_.total_requests() + 1);
}

TEST_F(EwsPush, ARequestTheServerClosesIsFollowedByTheNextOnTheSameSubscription) {
    server_.streaming_minute_lasts(150ms);  // the provider asks for 30 minutes: 4.5 s here
    auto stream = provider_->open_push(std::vector{inbox_}, {});
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (server_.requests("GetStreamingEvents") < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_GE(server_.requests("GetStreamingEvents"), 2u);
    server_.add_item(inbox_.remote_id, "after the close");
    EXPECT_TRUE(wakes_within(**stream, 3s));
    EXPECT_EQ(server_.requests("Subscribe"), 1u);
}

// A request that goes silent, as a connection that died on the way without a close, is given up once it has been
// silent for twice the server's 45-second keep-alive interval, by the injected clock, and the next is sent on the
// same subscription; mail that comes then wakes the stream.
TEST_F(EwsPush, ARequestSilentForTwiceTheKeepAliveIntervalIsFollowedByTheNext) {
    server_.silence_streams(true);
    auto stream = provider_->open_push(std::vector{inbox_}, {});
    ASSERT_TRUE(stream) << contracts::provider_error_message(stream.error());
    const auto requests_within = [&](std::size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (server_.requests("GetStreamingEvents") < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return server_.requests("GetStreamingEvents");
    };
    ASSERT_EQ(requests_within(1, 3s), 1u);
    clock_.advance(89s);
    EXPECT_FALSE(wakes_within(**stream, 300ms));
    EXPECT_EQ(requests_within(2, 1500ms), 1u);
    clock_.advance(2s);
    EXPECT_FALSE(wakes_within(**stream, 300ms));
    EXPECT_EQ(requests_within(2, 5s), 2u);
    server_.silence_streams(false);
    server_.add_item(inbox_.remote_id, "after the silence");
    EXPECT_TRUE(wakes_within(**stream, 3s));
    EXPECT_EQ(server_.requests("Subscribe"), 1u);
}

TEST_F(EwsPush, RefusedOpenings) {
    const contracts::RemoteRef foreign{contracts::LocalId(8), inbox_.remote_id, std::nullopt};
    auto other = provider_->open_push(std::vector{foreign}, {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), ProviderErrorKind::Auth);
    auto gone = provider_->open_push(std::vector{contracts::RemoteRef{kAccount, "no-such-folder", std::nullopt}}, {});
    ASSERT_FALSE(gone);
    EXPECT_EQ(server_.requests("GetStreamingEvents"), 0u);
    EXPECT_EQ(server_.requests("Subscribe"), 1u);  // the foreign reference never reached the server

    auto unsigned_in = std::make_shared<EwsProvider>(kAccount, EwsProviderOptions{});
    auto refused = unsigned_in->open_push(std::vector{inbox_}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Auth);
}

}  // namespace push_test
}  // namespace quillpost::ews
