/*
 * Runs one fixed chat completion on the local model server and turns the answer into a benchmark.
 * A request permit comes first, then a running server, then the HTTP call; the first failure ends
 * the coroutine with a CoreError. Permit, server and parse errors pass through unchanged, while a
 * failed send is replaced by the speed test's own text.
 */
#include "speed_test.hpp"

#include "quillpost/ai/exchange.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/datetime.hpp"

namespace quillpost::ai {

using contracts::CoreError;
using contracts::protocol_core_error;

// The formatter's closing Z is swapped for the numeric offset: 2025-01-15T09:30:00Z becomes
// 2025-01-15T09:30:00+00:00.
std::string measured_at_text(std::chrono::system_clock::time_point at) {
    std::string text = contracts::format_rfc3339(
        contracts::DateTime::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(at)));
    if (text.ends_with('Z')) {
        text.pop_back();
        text += "+00:00";
    }
    return text;
}

contracts::runtime::Awaitable<std::expected<contracts::AiBenchmark, CoreError>> request_speed_test(
    std::shared_ptr<AiRuntime> runtime, std::filesystem::path model_path, std::string tier,
    const contracts::Clock& clock) {
    // The permit is a local of the coroutine, so it is held through the server start and the whole
    // request.
    auto permit = co_await take_request_permit(*runtime);
    if (!permit) co_return std::unexpected(permit.error());
    auto endpoint = co_await ensure_local_llm(runtime, model_path, tier);
    if (!endpoint) co_return std::unexpected(endpoint.error());

    LocalRequest request;
    request.method = "POST";
    request.port = endpoint->port;
    request.path = "/v1/chat/completions";
    request.bearer = endpoint->api_key;
    request.json_body = speed_test_request_body();
    request.timeout = kSpeedTestTimeout;
    request.body_limit = kAnswerLimit;
    auto answer = co_await runtime->http().send(std::move(request));
    if (!answer) co_return std::unexpected(protocol_core_error(texts::kSpeedTestNotFinished));
    if (answer->status < 200 || answer->status > 299) {
        co_return std::unexpected(protocol_core_error(texts::kSpeedTestRejected));
    }
    // A 2xx status is not enough: a body that was cut off or passed kAnswerLimit is refused before
    // parsing.
    if (!answer->body_complete || answer->too_large) {
        co_return std::unexpected(protocol_core_error(texts::kSpeedTestInvalidData));
    }
    auto speed = parse_speed_test(answer->body);
    if (!speed) co_return std::unexpected(speed.error());

    contracts::AiBenchmark benchmark;
    benchmark.generated_tokens = 128;
    benchmark.tokens_per_second = *speed;
    benchmark.measured_at = measured_at_text(clock.now());
    co_return benchmark;
}

}  // namespace quillpost::ai
