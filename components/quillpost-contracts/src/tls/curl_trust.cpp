#include "quillpost/contracts/tls/curl_trust.hpp"

#include "tls/key_exchange.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace quillpost::contracts::tls {
namespace {

// Slots for the CurlTrust a TLS context belongs to, and for the marks of a connection whose start and end were
// counted.
int trust_slot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int counted_slot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int started_slot() {
    static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

std::atomic<std::uint64_t> process_full{0};
std::atomic<std::uint64_t> process_resumed{0};
std::atomic<std::uint64_t> process_without_session{0};

}  // namespace

TlsHandshakes process_tls_handshakes() noexcept {
    return {process_full.load(std::memory_order_relaxed), process_resumed.load(std::memory_order_relaxed),
            process_without_session.load(std::memory_order_relaxed)};
}

bool CurlTrust::install(CURL* handle) const {
    return curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &CurlTrust::prepare_context) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<CurlTrust*>(this)) == CURLE_OK;
}

CURLcode CurlTrust::prepare_context(CURL*, void* context, void* self) {
    const auto* trust = static_cast<const CurlTrust*>(self);
    if (!trust->store_.store || trust_slot() < 0 || counted_slot() < 0 || started_slot() < 0)
        return CURLE_SSL_CACERT_BADFILE;
    auto* ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set1_cert_store(ssl, trust->store_.store.get());
    // The flags libcurl sets on a store it loads itself.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ssl), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    SSL_CTX_set_ex_data(ssl, trust_slot(), const_cast<CurlTrust*>(trust));
    SSL_CTX_set_info_callback(ssl, &CurlTrust::on_tls_state);
    // Where the groups cannot be put in order, the configured order is still a working one.
    (void)prefer_fast_key_exchange(ssl);
    return CURLE_OK;
}

void CurlTrust::on_tls_state(const SSL* connection, int where, int) {
    auto* ssl = const_cast<SSL*>(connection);
    if ((where & SSL_CB_HANDSHAKE_START) != 0 && SSL_get_ex_data(ssl, started_slot()) == nullptr) {
        // The session libcurl set before the first handshake message is the one offered, if any.
        SSL_set_ex_data(ssl, started_slot(), ssl);
        if (SSL_get_session(ssl) == nullptr) {
            process_without_session.fetch_add(1, std::memory_order_relaxed);
            const auto* trust = static_cast<const CurlTrust*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trust_slot()));
            if (trust != nullptr) trust->without_session_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
    // Counted once: TLS 1.3 may report a handshake done again after later handshake messages (session tickets).
    if (SSL_get_ex_data(ssl, counted_slot()) != nullptr) return;
    SSL_set_ex_data(ssl, counted_slot(), ssl);
    const bool resumed = SSL_session_reused(ssl) == 1;
    (resumed ? process_resumed : process_full).fetch_add(1, std::memory_order_relaxed);
    const auto* trust = static_cast<const CurlTrust*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trust_slot()));
    if (trust == nullptr) return;
    (resumed ? trust->resumed_ : trust->full_).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quillpost::contracts::tls
