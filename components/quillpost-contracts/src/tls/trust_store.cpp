#include "quillpost/contracts/tls/trust_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "quillpost/contracts/mutex.hpp"

namespace quillpost::contracts::tls {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

using Certificates = std::vector<std::shared_ptr<X509>>;

void add_pem(Certificates& out, const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert, X509_free);
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
}

const Certificates& system_roots() {
    // Part of the installed system: it does not change while the program runs.
    static const Certificates roots = [] {
        Certificates certificates;
        std::ifstream file(kSystemBundle, std::ios::binary);
        if (file) {
            std::ostringstream content;
            content << file.rdbuf();
            add_pem(certificates, content.str());
        }
        return certificates;
    }();
    return roots;
}

TrustStore build(const Certificates& base, std::span<const std::string> extra_pem) {
    Certificates certificates = base;
    for (const auto& pem : extra_pem) add_pem(certificates, pem);
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store) return {};
    std::size_t added = 0;
    for (const auto& cert : certificates) {
        // The bundle may list a root twice; the second add fails harmlessly.
        if (X509_STORE_add_cert(store.get(), cert.get()) == 1) ++added;
    }
    ERR_clear_error();
    return TrustStore{std::move(store), added};
}

struct Cache {
    Mutex mutex;
    // Keyed by whether the system's roots are in, then the extra texts joined; kept for the process: a program
    // uses a handful of sets at most (the system's alone, and a test's CA beside it).
    std::map<std::string, TrustStore> stores QUILLPOST_GUARDED_BY(mutex);
};

Cache& cache() {
    static Cache instance;
    return instance;
}

TrustStore cached(bool with_system, std::span<const std::string> pem) {
    std::string key(with_system ? "s" : "a");
    for (const auto& text : pem) {
        key += '\0';
        key += text;
    }
    Cache& shared = cache();
    MutexLock lock(shared.mutex);
    auto found = shared.stores.find(key);
    if (found != shared.stores.end()) return found->second;
    static const Certificates none;
    TrustStore built = build(with_system ? system_roots() : none, pem);
    if (built.store) shared.stores.emplace(std::move(key), built);
    return built;
}

}  // namespace

TrustStore shared_trust_store(std::span<const std::string> extra_pem) {
    return cached(true, extra_pem);
}

TrustStore shared_anchor_store(std::span<const std::string> pem) {
    return cached(false, pem);
}

}  // namespace quillpost::contracts::tls
