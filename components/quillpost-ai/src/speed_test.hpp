#pragma once
// The speed test: 128 generated tokens on a fixed prompt, timed by the server itself.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::ai {

class AiRuntime;

inline constexpr std::chrono::seconds kSpeedTestTimeout{360};

// `model_id` and `model_sha256` are left empty for the caller to fill.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AiBenchmark, contracts::CoreError>>
request_speed_test(std::shared_ptr<AiRuntime> runtime, std::filesystem::path model_path, std::string tier,
                   const contracts::Clock& clock);

// RFC 3339 in UTC with the offset written "+00:00" and 0, 3, 6 or 9 fraction digits, as few as are exact.
[[nodiscard]] std::string measured_at_text(std::chrono::system_clock::time_point at);

}  // namespace quillpost::ai
