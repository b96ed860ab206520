/*
 * Reads the model manifest and answers the questions that decide whether a model may be
 * downloaded, chosen or used. parse_model_manifest brings digests into one form, and the
 * predicates then compare manifest entries with the hub's addresses and with the recorded download
 * and benchmark state. They keep no state of their own and report a plain yes or no, so the caller
 * picks the error to show.
 */
#include "quillpost/ai/manifest.hpp"

#include <cmath>

#include "quillpost/ai/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/url.hpp"

namespace quillpost::ai {

namespace {

constexpr std::string_view kHubHost = "huggingface.co";
constexpr std::string_view kHubShortDomain = "hf.co";

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for names strictly below the domain. With "huggingface.co" (14 characters),
// "cdn.huggingface.co" has 18, and index 18 - 14 - 1 = 3 is the dot. "myhuggingface.co" has a
// letter at index 1 and fails, as does the bare domain.
bool ends_with_subdomain_of(std::string_view host, std::string_view domain) noexcept {
    return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

// The pointer refers into models, so it holds only while the manifest lives and that list is
// unchanged.
const Model* ModelManifest::find(std::string_view id) const noexcept {
    for (const auto& model : models) {
        if (model.id == id) return &model;
    }
    return nullptr;
}

ModelHub default_model_hub() {
    return ModelHub{"https://" + std::string(kHubHost) + "/", std::string(kHubHost), std::string(kHubShortDomain)};
}

std::expected<ModelManifest, contracts::CoreError> parse_model_manifest(std::string_view text) {
    auto parsed = contracts::json::read_json_text<ModelManifest>(text);
    if (!parsed) return std::unexpected(contracts::protocol_core_error(texts::kManifestInvalid));
    // A digest written in upper case names the same bytes; held in lower case it matches the file's digest
    // instead of failing every download of a multi-gigabyte file.
    for (auto& model : parsed->models) model.sha256 = contracts::text::to_ascii_lower(model.sha256);
    return std::move(*parsed);
}

// Requires a single path component ending in .gguf, a URL under the hub's prefix, a digest of 64
// hex digits and a size other than zero.
bool is_safe_model_filename(const Model& model, const ModelHub& hub) {
    const std::string_view name = model.filename;
    if (!name.ends_with(".gguf") || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return false;
    }
    // An empty prefix is refused first, because every URL starts with the empty string.
    if (hub.url_prefix.empty() || !std::string_view(model.url).starts_with(hub.url_prefix)) return false;
    if (model.sha256.size() != 64) return false;
    for (char c : model.sha256) {
        if (!is_hex_digit(c)) return false;
    }
    return model.size_bytes != 0;
}

bool is_configured_model(const Model& model) {
    static const std::string kUnsetDigest(64, '0');
    static const std::string kUnsetRevision = "/resolve/" + std::string(40, '0') + "/";
    return model.sha256 != kUnsetDigest && model.url.find(kUnsetRevision) == std::string::npos;
}

// An empty manifest passes, since no entry fails the test.
bool manifest_models_configured(const ModelManifest& manifest) {
    for (const auto& model : manifest.models) {
        if (!is_configured_model(model)) return false;
    }
    return true;
}

// The id has to be one of the three named in the selection and also belong to a language entry
// that passes the filename check; being listed in the manifest is not enough.
bool is_selectable_language_model(const ModelManifest& manifest, const ModelHub& hub, std::string_view id) {
    const auto& s = manifest.selection;
    if (id != s.standard_language_model_id && id != s.low_memory_language_model_id &&
        id != s.slow_fallback_language_model_id) {
        return false;
    }
    for (const auto& model : manifest.models) {
        if (model.id == id && model.role == "language" && is_safe_model_filename(model, hub)) return true;
    }
    return false;
}

// The token count must match exactly, so results of a different test length are not accepted. The
// optional speed is tested before it is read, and NaN and infinity are refused.
bool is_valid_benchmark(const contracts::AiBenchmark& benchmark) noexcept {
    return benchmark.generated_tokens == kSpeedTestTokens && benchmark.tokens_per_second &&
           std::isfinite(*benchmark.tokens_per_second) && *benchmark.tokens_per_second > 0.0;
}

bool ai_models_ready(const contracts::AiStatus& status, const ModelManifest& manifest) {
    if (status.downloads.empty()) return false;
    auto verified = [&](std::string_view id) {
        for (const auto& d : status.downloads) {
            if (d.id == id && d.verified) return true;
        }
        return false;
    };
    // One unverified download blocks readiness, even if it belongs to a model that is not in use.
    for (const auto& d : status.downloads) {
        if (!d.verified) return false;
    }
    if (!verified(status.language_model_id)) return false;
    for (const auto& model : manifest.models) {
        if (model.role == "embedding" && !verified(model.id)) return false;
    }
    const Model* language = manifest.find(status.language_model_id);
    if (language == nullptr) return false;
    const bool standard = status.language_model_id == manifest.selection.standard_language_model_id;
    for (const auto& b : status.benchmarks) {
        // A benchmark counts only for the same file: a changed digest makes an earlier result for
        // that id void.
        if (b.model_id != language->id || b.model_sha256 != language->sha256 || !is_valid_benchmark(b)) continue;
        // The standard model must reach the minimum speed; for another language model a valid
        // measurement is enough.
        if (!standard || *b.tokens_per_second >= kMinimumStandardSpeed) return true;
    }
    return false;
}

// Accepts https only, on the hub's host, its subdomains or subdomains of the short domain. The
// short domain by itself does not match.
bool is_trusted_model_url(const contracts::Url& url, const ModelHub& hub) {
    if (url.scheme() != "https" || !url.has_host()) return false;
    const std::string_view host = url.host();
    if (host.empty()) return false;
    return host == hub.host || ends_with_subdomain_of(host, hub.host) || ends_with_subdomain_of(host, hub.short_domain);
}

}  // namespace quillpost::ai
