/*
 * Builds the JSON requests for a local model server, sends chat requests and turns the answers
 * into text, a speed or a user-facing error. A chat body from chat_request_body goes through
 * exchange_chat, whose raw answer chat_answer_content checks and unpacks. exchange_chat does not
 * queue by itself; take_request_permit is the separate step that waits for a place. The speed test
 * has its own pair, speed_test_request_body and parse_speed_test, which must agree on the number
 * of tokens.
 */
#include "quillpost/ai/exchange.hpp"

#include <cmath>

#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::ai {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::protocol_core_error;

namespace {

// The member names double as the JSON keys, so renaming one changes what the server receives.
struct WireMessage {
    std::string role;
    std::string content;
};
QUILLPOST_RECORD(WireMessage, (role, content))

struct WireBody {
    std::vector<WireMessage> messages;
    std::optional<JsonValue> response_format;
    double temperature = 0.0;
    std::uint32_t max_tokens = 0;
    bool stream = false;
    JsonValue chat_template_kwargs;
    std::string reasoning_effort;
};
QUILLPOST_RECORD(WireBody,
                 (messages, response_format, temperature, max_tokens, stream, chat_template_kwargs, reasoning_effort))

JsonValue no_thinking() {
    return JsonValue(JsonValue::Object{{"enable_thinking", false}});
}

}  // namespace
}  // namespace quillpost::ai

namespace quillpost::contracts::json {
// Leaves response_format out of the JSON when it is unset, so free-text requests do not carry the
// key. The specialisation must be declared before write_json first uses WireBody, and it belongs
// in the json namespace, which is why the ai namespace is closed and reopened around it.
template <>
struct RecordTraits<ai::WireBody> {
    static constexpr std::array<std::string_view, 1> omitted_when_default{"response_format"};
};
}  // namespace quillpost::contracts::json

namespace quillpost::ai {

// The stream member keeps its default of false, so the answer comes as one JSON document, which is
// what read_chat_response parses.
std::string chat_request_body(const ChatRequest& request) {
    WireBody body;
    body.messages = {{"system", request.system_prompt}, {"user", request.user_content}};
    body.response_format = request.response_format;
    body.temperature = request.temperature;
    body.max_tokens = request.max_tokens;
    body.chat_template_kwargs = no_thinking();
    body.reasoning_effort = "none";
    return contracts::json::write_json(body);
}

// Describes an object with exactly one key, "text", holding a string: the key is required and
// others are ruled out, so {"text": "Hello"} fits and {} does not.
JsonValue rewrite_response_format() {
    JsonValue::Object schema{
        {"type", "object"},
        {"properties", JsonValue(JsonValue::Object{{"text", JsonValue(JsonValue::Object{{"type", "string"}})}})},
        {"required", JsonValue(JsonValue::Array{JsonValue("text")})},
        {"additionalProperties", false},
    };
    return JsonValue(JsonValue::Object{{"type", "json_schema"}, {"schema", JsonValue(std::move(schema))}});
}

// ignore_eos keeps the model from finishing early, so generation runs to the 128 tokens that
// parse_speed_test insists on. cache_prompt is off so that an earlier run does not shape this one.
std::string speed_test_request_body() {
    auto message = [](std::string_view role, std::string_view content) {
        return JsonValue(JsonValue::Object{{"role", role}, {"content", content}});
    };
    JsonValue::Object body{
        {"messages",
         JsonValue(JsonValue::Array{
             message("system", "You are performing a local speed measurement. Follow the user instruction."),
             message("user", "Repeat the word Quillpost separated by spaces until generation stops.\n")})},
        {"max_tokens", 128},
        {"ignore_eos", true},
        {"temperature", 0},
        {"stream", false},
        {"cache_prompt", false},
        {"chat_template_kwargs", no_thinking()},
        {"reasoning_effort", "none"},
    };
    return contracts::json::write_json(JsonValue(std::move(body)));
}

std::expected<ChatResponse, CoreError> read_chat_response(std::string_view body) {
    auto read = contracts::json::read_json_text<ChatResponse>(body);
    if (!read) return std::unexpected(protocol_core_error(texts::kInvalidData));
    return std::move(*read);
}

std::expected<RewriteJson, CoreError> read_rewrite_json(std::string_view content) {
    auto read = contracts::json::read_json_text<RewriteJson>(content);
    if (!read) return std::unexpected(protocol_core_error(texts::kInvalidStructuredOutput));
    return std::move(*read);
}

// The same limit is given to the HTTP request and applied again to the received body, so both must
// come from here.
std::size_t answer_limit(ChatCaller caller) noexcept {
    return caller == ChatCaller::Planning ? kPlanAnswerLimit : kAnswerLimit;
}

// The checks run from the outside in: size, status, completeness, JSON, then content. A rejected
// request is thus reported as rejected even when its body is cut short or is not JSON. Only the
// first choice is used.
std::expected<std::string, CoreError> chat_answer_content(const LocalAnswer& answer, ChatCaller caller) {
    // An answer announced as too large may end before its status is known.
    if (answer.too_large || answer.body.size() > answer_limit(caller)) {
        return std::unexpected(protocol_core_error(texts::kTooLarge));
    }
    if (answer.status < 200 || answer.status > 299) return std::unexpected(protocol_core_error(texts::kRejected));
    if (!answer.body_complete) return std::unexpected(protocol_core_error(texts::kInvalidData));
    auto response = read_chat_response(answer.body);
    if (!response) return std::unexpected(response.error());
    // The empty list must be tested first, because front() on an empty vector is undefined.
    if (response->choices.empty() || !response->choices.front().message.content) {
        return std::unexpected(protocol_core_error(caller == ChatCaller::Planning ? texts::kNoPlan : texts::kNoText));
    }
    return std::move(*response->choices.front().message.content);
}

// The endpoint and body are taken by value, so they live in the coroutine frame across the
// suspension. The runtime is a reference and must outlive the call.
contracts::runtime::Awaitable<std::expected<std::string, CoreError>> exchange_chat(AiRuntime& runtime,
                                                                                   ServerEndpoint endpoint,
                                                                                   std::string body,
                                                                                   ChatCaller caller) {
    LocalRequest request;
    request.method = "POST";
    request.port = endpoint.port;
    request.path = "/v1/chat/completions";
    request.bearer = std::move(endpoint.api_key);
    request.json_body = std::move(body);
    request.body_limit = answer_limit(caller);
    auto answer = co_await runtime.http().send(std::move(request));
    if (!answer) co_return std::unexpected(protocol_core_error(texts::kNoAnswer));
    co_return chat_answer_content(*answer, caller);
}

contracts::runtime::Awaitable<std::expected<contracts::runtime::SemaphorePermit, CoreError>> take_request_permit(
    AiRuntime& runtime) {
    if (runtime.queue_closed()) co_return std::unexpected(protocol_core_error(texts::kQueueStopped));
    auto permit = co_await runtime.request_queue()->acquire();
    // Asked a second time because the queue can be closed while this coroutine waits for its turn.
    if (runtime.queue_closed()) co_return std::unexpected(protocol_core_error(texts::kQueueStopped));
    co_return std::move(permit);
}

// Returns tokens per second, and an error for anything that would make the figure meaningless.
std::expected<double, CoreError> parse_speed_test(std::string_view body) {
    auto value = contracts::json::parse_json_value(body);
    if (!value) return std::unexpected(protocol_core_error(texts::kSpeedTestInvalidData));
    const auto no_timings = std::unexpected(protocol_core_error(texts::kSpeedTestNoTimings));
    const JsonValue* timings = value->find("timings");
    if (timings == nullptr || timings->if_object() == nullptr) return no_timings;
    const JsonValue* n = timings->find("predicted_n");
    const JsonValue* ms = timings->find("predicted_ms");
    if (n == nullptr || ms == nullptr || n->if_number() == nullptr || ms->if_number() == nullptr) return no_timings;
    // The count must be stored as an unsigned integer, so a value held as a floating-point number
    // is refused even if it equals 128.
    const auto* count = std::get_if<std::uint64_t>(&n->if_number()->storage());
    if (count == nullptr || *count != 128) return no_timings;
    const double millis = ms->if_number()->as_double();
    // Keeps the division below away from zero, negative and non-finite times.
    if (!std::isfinite(millis) || millis <= 0.0) return no_timings;
    // 128 tokens times 1000 milliseconds per second: a run of 4000 ms gives 32 tokens per second.
    return 128000.0 / millis;
}

}  // namespace quillpost::ai
