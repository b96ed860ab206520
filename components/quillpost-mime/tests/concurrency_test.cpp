/*
 * Runs parsing and draft building on eight threads at once, 50 rounds each, and compares every
 * result with one obtained beforehand on a single thread. The threads share the raw message, the
 * outgoing message, the clock and the random source.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/outgoing.hpp"
#include "test_support.hpp"

namespace quillpost::mime {
namespace concurrency_test {

// Providers call the readers and writers from every thread of the blocking pool at once.
TEST(Concurrency, ReadersAndWritersRunOnManyThreadsAtOnce) {
    const std::string raw = testing::crlf(testing::fixture("encoded_words.eml"));
    auto expected = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
    // The threads dereference this result without checking it, so the test has to stop here if
    // parsing failed.
    ASSERT_TRUE(expected.has_value());
    OutgoingMessage outgoing;
    outgoing.from = {"Jörg", "joerg@example.de"};
    outgoing.to = {{std::nullopt, "ann@example.com"}};
    outgoing.subject = "Grüße";
    outgoing.text = "Hallo";

    // Both sources are shared by every thread, as the application shares its own.
    contracts::ManualClock clock;
    contracts::SeededRandom random(3);
    // Each thread counts in its own element, so the counters need no lock; the vector must not be
    // resized while threads run.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // The index is copied because the loop goes on changing it; the references stay valid
        // because all threads are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto parsed = parse_mime_message(as_raw(raw), RemoteRef{}, MessageState{});
                if (!parsed || parsed->summary.subject != expected->summary.subject ||
                    parsed->summary.to != expected->summary.to || parsed->text != expected->text)
                    ++failures[t];
                auto draft = build_draft_message(outgoing, kMessageContentLimit, clock, random);
                if (!draft) {
                    ++failures[t];
                    // Without a draft there is nothing to read back.
                    continue;
                }
                auto back = parse_mime_message(draft->bytes(), RemoteRef{}, MessageState{});
                if (!back || back->summary.subject != outgoing.subject) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace concurrency_test
}  // namespace quillpost::mime
