#include "connection/trust_roots.hpp"

#include <fstream>
#include <sstream>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace quillpost::imap {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

}  // namespace

void TrustRoots::add_pem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        roots_.emplace_back(cert, X509_free);
    }
    BIO_free(bio);
}

TrustRoots TrustRoots::from_pem(std::span<const std::string> pem) {
    TrustRoots roots;
    for (const auto& text : pem) roots.add_pem(text);
    return roots;
}

TrustRoots TrustRoots::system_and(std::span<const std::string> extra_pem) {
    // Read once per process: the bundle is part of the installed system and does not change while we run.
    static const TrustRoots system = [] {
        TrustRoots roots;
        std::ifstream file(kSystemBundle, std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            roots.add_pem(content.str());
        }
        return roots;
    }();
    TrustRoots roots = system;
    for (const auto& text : extra_pem) roots.add_pem(text);
    return roots;
}

x509_store_st* TrustRoots::new_store() const {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (const auto& cert : roots_) {
        if (X509_STORE_add_cert(store, cert.get()) != 1) {
            X509_STORE_free(store);
            return nullptr;
        }
    }
    return store;
}

}  // namespace quillpost::imap
