#pragma once
// The model manifest built into the application, and the pure checks on it: which entries are safe to fetch,
// which ids may serve as the language model, when the local models are ready, and which download addresses are
// trusted.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/ai_model.hpp"

namespace quillpost::contracts {
class Url;
}

namespace quillpost::ai {

struct ModelSelection {
    std::string standard_language_model_id;
    std::string low_memory_language_model_id;
    std::string slow_fallback_language_model_id;
    friend bool operator==(const ModelSelection&, const ModelSelection&) = default;
};
QUILLPOST_RECORD(ModelSelection,
                 (standard_language_model_id, low_memory_language_model_id, slow_fallback_language_model_id))

// One model file. `sha256` is held in lower case whatever case the manifest wrote it in, so that it compares
// with the lower-case digest of the file.
struct Model {
    std::string id;
    std::string role;
    std::string filename;
    std::string url;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    friend bool operator==(const Model&, const Model&) = default;
};
QUILLPOST_RECORD(Model, (id, role, filename, url, size_bytes, sha256))

struct ModelManifest {
    std::uint8_t schema_version = 0;
    ModelSelection selection;
    std::vector<Model> models;
    friend bool operator==(const ModelManifest&, const ModelManifest&) = default;

    // The entry of that id, or nullptr.
    [[nodiscard]] const Model* find(std::string_view id) const noexcept;
};
QUILLPOST_RECORD(ModelManifest, (schema_version, selection, models))

// Where model files may come from: the hub's address prefix that every manifest URL starts with, its host name,
// and its short domain (whose sub-domains, the hub's storage servers, are trusted too). Build configuration;
// tests point it at their own servers.
struct ModelHub {
    std::string url_prefix;
    std::string host;
    std::string short_domain;
};

// The hub the application's manifest names.
[[nodiscard]] ModelHub default_model_hub();

// The manifest text built into the application.
[[nodiscard]] std::string_view builtin_manifest_text() noexcept;

// Parses a manifest text; "AI model manifest is invalid" on any fault.
[[nodiscard]] std::expected<ModelManifest, contracts::CoreError> parse_model_manifest(std::string_view text);

// The entry is complete and safe to download: a ".gguf" file name without path separators, a URL on the hub, a
// digest of 64 hexadecimal digits and a size above zero.
[[nodiscard]] bool is_safe_model_filename(const Model& model, const ModelHub& hub);

// The build was given the model's address and digest: its digest is not the all-zero placeholder, and its URL
// does not pin the all-zero revision. A build without them keeps the placeholders, which no published file has.
[[nodiscard]] bool is_configured_model(const Model& model);
// Every model of the manifest is configured.
[[nodiscard]] bool manifest_models_configured(const ModelManifest& manifest);

// The id is one of the selection's ids and names a safe entry with the role "language".
[[nodiscard]] bool is_selectable_language_model(const ModelManifest& manifest, const ModelHub& hub,
                                                std::string_view id);

// The downloads are verified and the language model has a valid speed measurement (the standard model at
// 8 tokens per second or more).
[[nodiscard]] bool ai_models_ready(const contracts::AiStatus& status, const ModelManifest& manifest);

// https on the hub's host, or on a sub-domain of the hub's host or of its short domain.
[[nodiscard]] bool is_trusted_model_url(const contracts::Url& url, const ModelHub& hub);

// The language model's minimum speed, in tokens per second, for the standard model to count as fast enough.
inline constexpr double kMinimumStandardSpeed = 8.0;
// The number of tokens of a speed measurement that counts.
inline constexpr std::uint32_t kSpeedTestTokens = 128;

// The benchmark counts: 128 tokens at a positive finite speed.
[[nodiscard]] bool is_valid_benchmark(const contracts::AiBenchmark& benchmark) noexcept;

}  // namespace quillpost::ai
