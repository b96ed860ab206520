#pragma once
// The chat-completions exchange with the local inference server: the request bodies of each caller, the readers
// of the answer, and the rules that turn an answer into the first choice's text or an error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/ai/local_http.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"

namespace quillpost::ai {

struct ChatChoice {
    contracts::ChatMessage message;
    friend bool operator==(const ChatChoice&, const ChatChoice&) = default;
};
QUILLPOST_RECORD(ChatChoice, (message))

struct ChatResponse {
    std::vector<ChatChoice> choices;
    friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};
QUILLPOST_RECORD(ChatResponse, (choices))

struct RewriteJson {
    std::string text;
    friend bool operator==(const RewriteJson&, const RewriteJson&) = default;
};
QUILLPOST_RECORD(RewriteJson, (text))

// Every answer of the local server is read up to this size; a larger one is refused, so a misbehaving server
// cannot grow memory without bound.
inline constexpr std::size_t kAnswerLimit = 1U << 20;
// Planning's own, smaller limit.
inline constexpr std::size_t kPlanAnswerLimit = 131'072;

// Who sends an exchange; decides the messages of a missing text and of a failed structured read.
enum class ChatCaller { Rewrite, Compose, Planning };

// One request of rewriting, compose assistance or planning.
struct ChatRequest {
    std::string system_prompt;
    std::string user_content;
    double temperature = 0.0;
    std::uint32_t max_tokens = 0;
    // The "response_format" object; rewriting and compose send the RewriteJson schema.
    std::optional<contracts::JsonValue> response_format;
};

// The JSON text of the request body: "messages", "response_format" (when given), "temperature", "max_tokens",
// "stream" false, "chat_template_kwargs" {"enable_thinking": false}, "reasoning_effort" "none", in this order.
[[nodiscard]] std::string chat_request_body(const ChatRequest& request);

// {"type": "json_schema", "schema": the RewriteJson schema}; the schema's members in ascending byte order.
[[nodiscard]] contracts::JsonValue rewrite_response_format();

// The speed test's fixed request, its keys in ascending byte order.
[[nodiscard]] std::string speed_test_request_body();

// A whole answer body as ChatResponse: a key given twice, a missing required key, a wrong type or trailing text
// refuse it; other keys are ignored.
[[nodiscard]] std::expected<ChatResponse, contracts::CoreError> read_chat_response(std::string_view body);
// A content string as RewriteJson.
[[nodiscard]] std::expected<RewriteJson, contracts::CoreError> read_rewrite_json(std::string_view content);

// The first choice's content of an answer already received, or the error the caller reports.
[[nodiscard]] std::expected<std::string, contracts::CoreError> chat_answer_content(const LocalAnswer& answer,
                                                                                   ChatCaller caller);

// The answer limit of a caller: 1 MiB, planning 131,072 bytes.
[[nodiscard]] std::size_t answer_limit(ChatCaller caller) noexcept;

// Sends one chat-completions request to the running server and answers the first choice's content. The caller
// holds the request queue's permit.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::string, contracts::CoreError>> exchange_chat(
    AiRuntime& runtime, ServerEndpoint endpoint, std::string body, ChatCaller caller);

// Takes the request queue's permit, or fails with "Local AI queue stopped" when the queue is closed.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::runtime::SemaphorePermit, contracts::CoreError>>
take_request_permit(AiRuntime& runtime);

// The speed from a speed-test answer: 128000 / timings.predicted_ms, when timings.predicted_n is the integer 128
// and predicted_ms a positive finite number.
[[nodiscard]] std::expected<double, contracts::CoreError> parse_speed_test(std::string_view body);

}  // namespace quillpost::ai
