// The pending marker an upload leaves is taken over only when no copy of it is on the server and its attempt has
// stopped or run out of time, and of two take-overs of one attempt only one uploads. Shown through imports; draft
// saves take the same claim.

#include <gtest/gtest.h>

#include <chrono>

#include "import.hpp"
#include "provider_state.hpp"
#include "writes_fixture.hpp"

namespace quillpost::gmail::writes_test {
namespace {

using contracts::ImportRequest;
using contracts::MessageBytes;
using contracts::ProviderError;

std::int64_t pending_unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

JsonValue pending_marker_of(std::uint64_t attempt, std::int64_t claimed_at, bool ended, std::string history) {
    JsonValue::Object marker{
        {"attempt", attempt}, {"claimed_at", claimed_at}, {"history", std::move(history)}, {"pending", true}};
    if (ended) marker.emplace("ended", true);
    return JsonValue(std::move(marker));
}

ImportRequest pending_import(int n) {
    std::string raw = "From: Mary Smith <mary@example.net>\r\nTo: ada.lovelace@gmail.com\r\nSubject: Pending " +
                      std::to_string(n) + "\r\nDate: Thu, 17 Dec 2026 09:00:00 +0000\r\nMessage-ID: <pending-" +
                      std::to_string(n) + "@example.net>\r\n\r\nBody.\r\n";
    ImportRequest request;
    request.fingerprint = contracts::Fingerprint::of(raw);
    request.mime = MessageBytes(std::move(raw));
    return request;
}

TEST_F(GmailWritesTest, AMarkerIsTakenOverOnlyFromAnAttemptThatIsOverAndOnlyOnce) {
    constexpr std::int64_t kMinute = 60;
    struct Case {
        const char* name;
        std::int64_t age;       // seconds since the attempt at the key claimed it
        bool ended;             // the attempt at the key said it stopped
        int later;              // 0: no take-over claimed since; 1: one under way; 2: one that stopped
        bool history_gone;      // Gmail no longer keeps the history since the claim
        std::uint64_t attempt;  // the attempt that uploads; 0: none, Conflict
    };
    const Case cases[] = {
        {"under way", 2 * kMinute, false, 0, false, 0},
        {"out of time", 16 * kMinute, false, 0, false, 2},
        {"stopped", 2 * kMinute, true, 0, false, 2},
        {"taken over by another", 2 * kMinute, true, 1, false, 0},
        {"taken over by another that stopped", 2 * kMinute, true, 2, false, 3},
        {"history gone", 2 * kMinute, true, 0, true, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto request = pending_import(++n);
        const auto key = gmail_import_key("INBOX", request.fingerprint);
        const auto history = std::to_string(fake_.history_id());
        const auto claimed_at = pending_unix_now() - c.age;
        ASSERT_TRUE(state_->save_state(key, pending_marker_of(1, claimed_at, c.ended, history)));
        if (c.later != 0) {
            ASSERT_TRUE(
                state_->save_state(key + ":attempt:2", pending_marker_of(2, claimed_at, c.later == 2, history)));
        }
        if (c.history_gone) fake_.expire_history();
        const auto before = uploads();

        auto imported = gmail_import_message(provider(), ref("INBOX"), request, {});
        if (c.attempt == 0) {
            ASSERT_FALSE(imported) << c.name;
            EXPECT_EQ(imported.error(), ProviderError(ProviderError::Conflict{})) << c.name;
            EXPECT_EQ(uploads(), before) << c.name;
            EXPECT_EQ(*state_->value(key), pending_marker_of(1, claimed_at, c.ended, history)) << c.name;
            continue;
        }
        ASSERT_TRUE(imported) << c.name << ": " << contracts::provider_error_message(imported.error());
        EXPECT_TRUE(imported->stored()) << c.name;
        EXPECT_EQ(uploads(), before + 1) << c.name;
        EXPECT_EQ(fake_.messages_with_message_id("pending-" + std::to_string(n) + "@example.net").size(), 1U);
        EXPECT_EQ(*state_->value(key), remote_ref_to_json(imported->remote())) << c.name;
        const auto taken = state_->value(key + ":attempt:" + std::to_string(c.attempt));
        ASSERT_TRUE(taken) << c.name;
        EXPECT_EQ(*taken->find("ended"), JsonValue(true)) << c.name << ": the attempt that uploaded is over";
    }
}

// The upload of an attempt is sent within a bounded time of its claim or not at all, so that a marker older than
// that stands for no request still under way.
TEST_F(GmailWritesTest, AnUploadHeldBackPastItsDeadlineIsNotSent) {
    GoogleRequest late{.method = "POST", .path = {"messages"}, .body = JsonValue(JsonValue::Object{{"raw", "AA"}})};
    late.send_by = clock_.now() - std::chrono::seconds(1);
    EXPECT_EQ(google_send_request(provider().transport(), late, {}).error(),
              ProviderError(ProviderError::Network{"Google request could not be completed"}));
    EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace quillpost::gmail::writes_test
