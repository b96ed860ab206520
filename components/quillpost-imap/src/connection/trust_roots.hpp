#pragma once
// The certificate authorities that every mail connection verifies its server against: Debian's bundle of the
// public web roots, loaded into the program's own store (never the platform's verification paths), plus any
// authority that the provider's builder adds (tests do, with a CA made for the test). The store is the process's
// shared one for that set of authorities, decoded once, not once per connection.

#include <cstddef>
#include <span>
#include <string>

#include "quillpost/contracts/tls/trust_store.hpp"

struct x509_store_st;

namespace quillpost::imap {

class TrustRoots {
  public:
    TrustRoots() = default;
    // The system bundle (where it exists) and the PEM texts given; a PEM that does not parse is left out.
    [[nodiscard]] static TrustRoots system_and(std::span<const std::string> extra_pem);
    // Only the PEM texts given.
    [[nodiscard]] static TrustRoots from_pem(std::span<const std::string> pem);

    // The store holding every root (an empty one for roots made empty), with a reference of its own for the caller,
    // who hands it on to a TLS context or frees it; null only when OpenSSL cannot allocate.
    [[nodiscard]] x509_store_st* new_store() const;
    [[nodiscard]] std::size_t size() const noexcept { return trust_.certificates; }

  private:
    explicit TrustRoots(contracts::tls::TrustStore trust) : trust_(std::move(trust)) {}
    contracts::tls::TrustStore trust_;
};

}  // namespace quillpost::imap
