#pragma once
// The certificate authorities that TLS connections verify their servers against: Debian's bundle of the public web
// roots plus any anchors a caller adds (tests do, with a CA made for the test), never the platform's verification
// paths. Decoding the bundle costs some milliseconds of CPU, so it is read once per process, and each distinct set
// of extra anchors gets one store that every connection of every provider using that set shares.
//
// Thread-safety: shared_trust_store may be called from any thread; a store is only read once built, and OpenSSL
// locks its own look-ups.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct x509_store_st;

namespace quillpost::contracts::tls {

// A built store and how many certificates it holds. Connections take their own reference (X509_STORE_up_ref, or
// SSL_CTX_set1_cert_store) for as long as they need it; this handle keeps it for the process.
struct TrustStore {
    std::shared_ptr<x509_store_st> store;
    std::size_t certificates = 0;
};

// The TLS handshakes of a client's connections: full ones, and those that resumed an earlier session; and how many
// began with no earlier session to offer the server (a server may still refuse one that is offered: full ones less
// these are the server's refusals).
struct TlsHandshakes {
    std::uint64_t full = 0;
    std::uint64_t resumed = 0;
    std::uint64_t without_session = 0;
};

// The system's roots and the PEM texts given (a certificate that does not parse is left out); the same store for
// the same texts. Null only when OpenSSL cannot allocate one.
[[nodiscard]] TrustStore shared_trust_store(std::span<const std::string> extra_pem);

// As above with only the PEM texts given, without the system's roots (tests that trust one CA alone).
[[nodiscard]] TrustStore shared_anchor_store(std::span<const std::string> pem);

}  // namespace quillpost::contracts::tls
