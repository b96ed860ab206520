#pragma once
// The assistant's one question to the local model per plan: the fixed system prompt, the request that carries the
// context document and the plan schema, and the strict reading of the answer into one to three raw actions.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/ai/runtime.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/assistant_planning.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::ai {

inline constexpr double kPlanTemperature = 0.2;
inline constexpr std::uint32_t kPlanMaxTokens = 2'200;

inline constexpr std::size_t kMaxPlanInstructionBytes = 4'000;
inline constexpr std::size_t kMinRequestIdBytes = 16;
inline constexpr std::size_t kMaxRequestIdBytes = 256;

// The request's own checks, before anything is read or the model asked: a non-blank instruction of at most 4,000
// bytes and a request id of 16 to 256 bytes without control characters ("Enter a short request for Quillpost"),
// then the zone by its database name ("Choose a valid timezone"), which is answered.
[[nodiscard]] std::expected<ical::Zone, contracts::CoreError> check_plan_request(
    const contracts::AssistantPlanInput& input);

inline constexpr std::size_t kThreadTextCharacters = 3'000;

// What the model is shown of the user's situation; identifiers of accounts and calendars are never among it.
struct AssistantContext {
    std::string instruction;  // as typed
    std::string timezone;     // as received
    ical::Zone zone = ical::Zone::utc();
    contracts::DateTime now;
    std::vector<std::string> thread_texts;
    struct SendingAccount {
        std::string name;
        std::string email;
    };
    std::vector<SendingAccount> sending_accounts;
    std::vector<std::string> writable_calendars;
    // The whole preference map; anything but an object gives null for every writing preference.
    contracts::JsonValue preferences;
};

// The current time in the zone in RFC 3339 with the zone's offset at that instant (+00:00, never "Z"), and a
// fraction of 3, 6 or 9 digits only when there is one.
[[nodiscard]] std::string local_now_text(const contracts::DateTime& now, const ical::Zone& zone);

// The model's user message: compact JSON, keys in ascending byte order at every level; each thread text cut to its
// first 3,000 characters.
[[nodiscard]] std::string assistant_context_document(const AssistantContext& context);

// Eleven lines, each ended by a line feed.
[[nodiscard]] std::string_view assistant_system_prompt() noexcept;

// The chat-completions body: the system prompt, the context document as the user's message, the plan schema as a
// "json_object" response format, temperature 0.2, at most 2,200 tokens.
[[nodiscard]] std::string assistant_plan_request_body(std::string_view context_document);

// The first choice's content read as a raw plan: "The local AI runtime returned an invalid plan" when it is not
// one, "The local AI plan exceeds its limits" for no or more than three actions or an action over a limit.
[[nodiscard]] std::expected<std::vector<RawAction>, contracts::CoreError> read_planned_actions(
    std::string_view content);

// Ensures the server runs the model, asks it once and reads the answer. The caller holds the request queue's
// permit; nothing is retried.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<RawAction>, contracts::CoreError>>
ask_assistant_planner(std::shared_ptr<AiRuntime> runtime, std::filesystem::path model_path, std::string tier,
                      std::string context_document);

}  // namespace quillpost::ai
