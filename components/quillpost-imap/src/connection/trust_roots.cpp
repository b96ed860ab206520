#include "connection/trust_roots.hpp"

#include <openssl/x509.h>

namespace quillpost::imap {

TrustRoots TrustRoots::from_pem(std::span<const std::string> pem) {
    return TrustRoots(contracts::tls::shared_anchor_store(pem));
}

TrustRoots TrustRoots::system_and(std::span<const std::string> extra_pem) {
    return TrustRoots(contracts::tls::shared_trust_store(extra_pem));
}

x509_store_st* TrustRoots::new_store() const {
    X509_STORE* store = trust_.store.get();
    // No roots at all: an empty store, which trusts no server.
    if (store == nullptr) return X509_STORE_new();
    if (X509_STORE_up_ref(store) != 1) return nullptr;
    return store;
}

}  // namespace quillpost::imap
