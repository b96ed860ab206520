#pragma once
// Bringing one model file into place: a ranged GET that resumes the ".part" file from its length, redirects
// followed by hand only to the hub's hosts (at most five), the Content-Range of a resumed answer checked, and the
// finished file read back and checked against the manifest's size and SHA-256 before it is renamed into place.
//
// These are blocking functions: the worker runs them on the blocking pool. They poll the state's stop request at
// each body piece and before each read of the digest.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "quillpost/ai/manifest.hpp"
#include "quillpost/contracts/core_error.hpp"

namespace quillpost::contracts {
class Url;
}
namespace quillpost::contracts::http {
class HttpClient;
}

namespace quillpost::ai {

class AiState;

enum class ModelFileCheck { Mismatch, Match, Stopped };

// What a check found of the file, for the message of a mismatch: its length, and its digest (64 lower-case
// hexadecimal digits) when it was read to its end.
struct ModelFileFacts {
    std::uint64_t length = 0;
    std::string sha256;
};

inline constexpr std::size_t kDigestReadSize = 1U << 20;
inline constexpr std::uint64_t kDigestReportStep = 16ULL << 20;
inline constexpr std::size_t kMaxModelRedirects = 5;

// How long a download may wait: for a connection, and for the next byte of a stalled answer.
struct DownloadLimits {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds idle{60'000};
};

[[nodiscard]] std::expected<void, contracts::CoreError> download_model_file(AiState& ai,
                                                                            contracts::http::HttpClient& client,
                                                                            const Model& model,
                                                                            const DownloadLimits& limits = {});

[[nodiscard]] std::expected<ModelFileCheck, contracts::CoreError> verify_model_file(AiState& ai,
                                                                                    const std::filesystem::path& path,
                                                                                    const Model& model,
                                                                                    ModelFileFacts* found = nullptr);

[[nodiscard]] std::expected<ModelFileCheck, std::error_code> hash_model_file(AiState& ai,
                                                                             const std::filesystem::path& path,
                                                                             Model model,
                                                                             ModelFileFacts* found = nullptr);

// A redirect is followed while at most five URLs were visited before it and its target is on the hub.
[[nodiscard]] bool follow_trusted_redirect(const contracts::Url& target, std::size_t visited, const ModelHub& hub);

}  // namespace quillpost::ai
