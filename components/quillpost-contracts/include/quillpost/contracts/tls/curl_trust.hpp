#pragma once
// The trust of a libcurl transfer's TLS connections: the shared trust store (trust_store.hpp) installed in each new
// TLS context instead of a bundle libcurl would decode for every connection, with libcurl's own verification flags,
// and a count of the handshakes the connections made, full or resumed from an earlier session.
//
// Thread-safety: install() and handshakes() may be called from any thread; the counts are atomic. The object must
// outlive every transfer handle it was installed in.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>

#include "quillpost/contracts/tls/trust_store.hpp"

struct ssl_st;

namespace quillpost::contracts::tls {

class CurlTrust {
  public:
    explicit CurlTrust(TrustStore store) : store_(std::move(store)) {}
    CurlTrust(const CurlTrust&) = delete;
    CurlTrust& operator=(const CurlTrust&) = delete;

    // Sets the handle's certificate options (no CA file or folder of libcurl's own); false when libcurl refused one.
    // A connection fails its handshake when the store could not be built.
    [[nodiscard]] bool install(CURL* handle) const;

    [[nodiscard]] TlsHandshakes handshakes() const noexcept {
        return {full_.load(std::memory_order_relaxed), resumed_.load(std::memory_order_relaxed),
                without_session_.load(std::memory_order_relaxed)};
    }

  private:
    static CURLcode prepare_context(CURL*, void* context, void* self);
    static void on_tls_state(const ssl_st* connection, int where, int value);

    TrustStore store_;
    mutable std::atomic<std::uint64_t> full_{0};
    mutable std::atomic<std::uint64_t> resumed_{0};
    mutable std::atomic<std::uint64_t> without_session_{0};
};

// The handshakes of every connection of this process that a CurlTrust verified, full or resumed.
[[nodiscard]] TlsHandshakes process_tls_handshakes() noexcept;

}  // namespace quillpost::contracts::tls
