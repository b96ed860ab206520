/*
 * Times two operations on the type catalogue: describing the shared model into a fresh catalogue,
 * and checking 10,000 JSON messages against the description of Message. The second builds its
 * catalogue, its reference and the JSON values before the timed loop, so the loop measures the
 * fits calls and little else. A helper derives each message from a number alone, which gives every
 * run the same input. A failed description or a message that does not fit turns the benchmark into
 * an error.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "quillpost/catalogue/fits.hpp"
#include "quillpost/catalogue/shared_model.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/message.hpp"

namespace {

using namespace quillpost;

void BM_DescribeSharedModel(benchmark::State& state) {
    for (auto _ : state) {
        catalogue::TypeCatalogue types;
        auto described = catalogue::describe_shared_model(types);
        if (!described) state.SkipWithError("the shared model was not described");
        benchmark::DoNotOptimize(types);
    }
}
BENCHMARK(BM_DescribeSharedModel)->Unit(benchmark::kMicrosecond);

contracts::Message message(std::int64_t n) {
    contracts::Message m;
    m.id = contracts::LocalId(n);
    m.account_id = contracts::LocalId(1);
    m.folder_id = contracts::LocalId(2);
    m.remote = contracts::RemoteRef{contracts::LocalId(1), "INBOX/" + std::to_string(n), "v1"};
    m.fingerprint = contracts::Fingerprint::of("body " + std::to_string(n));
    m.message_id = "<" + std::to_string(n) + "@example.org>";
    // Integer division groups neighbouring messages into threads: n = 1 and 2 give thread 1, n =
    // 3, 4 and 5 give thread 2.
    m.thread_id = contracts::LocalId(n / 3 + 1);
    m.blob_ref = contracts::Fingerprint::of("raw " + std::to_string(n));
    m.size = 20'000 + static_cast<std::uint64_t>(n);
    m.received_at = contracts::DateTime::from_unix(1'700'000'000 + n);
    m.sent_at = m.received_at;
    m.from.push_back(contracts::Address{"Sender " + std::to_string(n), "sender@example.org"});
    m.to.push_back(contracts::Address{std::nullopt, "me@example.org"});
    m.cc.push_back(contracts::Address{"Colleague", "colleague@example.org"});
    m.subject = "Quarterly figures, part " + std::to_string(n);
    m.snippet = "Here are the numbers we spoke about on the phone, with the notes from the meeting.";
    m.keywords = contracts::make_keyword_set({"$label1", "Work"});
    m.attachments.push_back(
        contracts::AttachmentMeta{"2", "figures.pdf", "application/pdf", 120'000, std::nullopt, std::nullopt});
    m.has_attachments = true;
    return m;
}

void BM_FitsTenThousandMessages(benchmark::State& state) {
    catalogue::TypeCatalogue types;
    auto described = catalogue::describe_shared_model(types);
    auto reference = catalogue::reference_to<contracts::Message>(types);
    if (!described || !reference) {
        state.SkipWithError("the shared model was not described");
        return;
    }
    std::vector<contracts::JsonValue> messages;
    messages.reserve(10'000);
    // Counting starts at 1, so no message gets the id 0. The conversion to JSON happens here to
    // keep its cost out of the timed loop.
    for (std::int64_t n = 1; n <= 10'000; ++n) messages.push_back(contracts::json::to_json_value(message(n)));
    for (auto _ : state) {
        std::size_t fitting = 0;
        for (const auto& json : messages) fitting += catalogue::fits(json, *reference, types) ? 1 : 0;
        if (fitting != messages.size()) state.SkipWithError("a written message does not fit its description");
        benchmark::DoNotOptimize(fitting);
    }
    // Counts single messages, 10,000 per iteration, so the report gives messages per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_FitsTenThousandMessages)->Unit(benchmark::kMillisecond);

}  // namespace
