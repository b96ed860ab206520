#pragma once
// The updater's HTTP client: HTTPS only, no redirects (a redirect answer is a failed request), no proxy from the
// environment, a limit on the whole request and on the body. Light header: libcurl stays in the source file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quillpost/contracts/tls/trust_store.hpp"

namespace quillpost::desktop::updater {

struct HttpGet {
    std::string url;
    std::string accept;
    std::chrono::seconds timeout{30};
    std::size_t body_limit = 0;
    // Called for every received chunk with its length and the announced total (Content-Length), if any.
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

struct HttpFailure {
    std::string detail;  // for the standard error stream only; never shown
};

class UpdateHttpClient {
  public:
    virtual ~UpdateHttpClient() = default;
    // The body of a 2xx answer; any other answer, a redirect included, is a failure.
    [[nodiscard]] virtual std::expected<std::string, HttpFailure> get(const HttpGet& request) = 0;
};

// What tests reach through the constructor, never through a setting: their own trust roots, and where to connect
// for the update host's port 443.
struct HttpTestPeer {
    std::string ca_pem;
    std::string connect_to;  // curl's "HOST:443:127.0.0.1:PORT"
};

// libcurl with the system's trust roots (or the test peer's alone), in a store built once, not per request.
class CurlUpdateClient final : public UpdateHttpClient {
  public:
    explicit CurlUpdateClient(std::optional<HttpTestPeer> test_peer = std::nullopt)
        : test_peer_(std::move(test_peer)),
          trust_(test_peer_ ? contracts::tls::shared_anchor_store(std::span(&test_peer_->ca_pem, 1))
                            : contracts::tls::shared_trust_store({})) {}
    [[nodiscard]] std::expected<std::string, HttpFailure> get(const HttpGet& request) override;

  private:
    std::optional<HttpTestPeer> test_peer_;
    contracts::tls::TrustStore trust_;
};

}  // namespace quillpost::desktop::updater
