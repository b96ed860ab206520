#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// The user's answer to the offer of local AI.
enum class AiChoice { Undecided, Later, Never, Enabled };
QUILLPOST_ENUM(AiChoice, Undecided, Later, Never, Enabled)

// Where the preparation of the local model stands.
enum class AiPhase { Disabled, Downloading, Paused, Verifying, Benchmarking, ModelsReady, Error };
QUILLPOST_ENUM(AiPhase, Disabled, Downloading, Paused, Verifying, Benchmarking, ModelsReady, Error)

// What the machine offers.
struct AiHardware {
    // "A", "B" or "C".
    std::string tier;
    // Absent when it could not be read; never 0 in its place.
    std::optional<std::uint64_t> memory_bytes;
    // Logical processors, at least 1.
    std::uint64_t cpu_cores = 1;
    // Free space available to the user on the disk of the model folder; absent when it could not be read.
    std::optional<std::uint64_t> free_disk_bytes;
    friend bool operator==(const AiHardware&, const AiHardware&) = default;
};
QUILLPOST_RECORD(AiHardware, (tier, memory_bytes, cpu_cores, free_disk_bytes))

// One model file being fetched and checked.
struct AiDownload {
    std::string id;
    std::string filename;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::uint64_t verified_bytes = 0;
    bool verified = false;
    friend bool operator==(const AiDownload&, const AiDownload&) = default;
};
QUILLPOST_RECORD(AiDownload, (id, filename, bytes, total, verified_bytes, verified))

// One speed measurement; kept in the local model's state file.
struct AiBenchmark {
    std::string model_id;
    std::string model_sha256;
    std::uint32_t generated_tokens = 0;
    // Absent when the speed is unknown. A speed that is not a finite number is written as null and so reads back
    // as unknown: a measurement gone wrong must never keep the saved state from loading.
    std::optional<double> tokens_per_second;
    std::string measured_at;
    friend bool operator==(const AiBenchmark&, const AiBenchmark&) = default;
};
QUILLPOST_RECORD(AiBenchmark, (model_id, model_sha256, generated_tokens, tokens_per_second, measured_at))

// The state of the local model.
struct AiStatus {
    AiChoice choice{};
    AiPhase phase{};
    AiHardware hardware;
    // The language model chosen for this machine.
    std::string language_model_id;
    std::vector<AiDownload> downloads;
    // The last failure, for the user.
    std::optional<std::string> error;
    bool runtime_available = false;
    std::vector<AiBenchmark> benchmarks;
    // The build was given the addresses and digests of the model files; without them nothing can be downloaded.
    bool models_configured = false;
    // The catalogue id of the failure's text and the values of its places, as CoreError carries them; both empty
    // for words the program did not write.
    std::string error_text;
    std::vector<JsonValue> error_args;
    friend bool operator==(const AiStatus&, const AiStatus&) = default;
};
QUILLPOST_RECORD(AiStatus, (choice, phase, hardware, language_model_id, downloads, error, runtime_available, benchmarks,
                            models_configured, error_text, error_args))

// The message inside one choice of the local inference server's chat-completion answer.
struct ChatMessage {
    std::optional<std::string> content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
QUILLPOST_RECORD(ChatMessage, (content))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct EnumTraits<AiChoice> {
    static constexpr std::array<std::string_view, 4> json_names{"undecided", "later", "never", "enabled"};
    static constexpr std::string_view case_rule = "snake_case";
};

template <>
struct RecordTraits<AiStatus> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"error_text", "error_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"error_text", "error_args"};
};

template <>
struct EnumTraits<AiPhase> {
    static constexpr std::array<std::string_view, 7> json_names{"disabled",     "downloading",  "paused", "verifying",
                                                                "benchmarking", "models_ready", "error"};
};

}  // namespace quillpost::contracts::json
