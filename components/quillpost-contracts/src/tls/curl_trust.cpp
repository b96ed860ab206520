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

// A TLS 1.3 handshake that resumes a session marks it as never to be offered again as soon as the server takes it
// (a ticket is for one connection), and libcurl keeps one session for each server: the latest ticket received. A
// connection that starts before the one ahead of it has received its own new ticket found that session spent, and
// made a full handshake (about one in fourteen, with two requests in flight to a server that closes every
// connection). Each connection offers its own copy instead, so only the copy is spent and the kept session serves
// the connections that start until the next ticket takes its place; one after the other, every ticket still serves
// one connection. A session that is spent already is left as it is.
void offer_a_copy(SSL* connection) {
    SSL_SESSION* kept = SSL_get_session(connection);
    if (kept == nullptr || SSL_SESSION_is_resumable(kept) != 1) return;
    SSL_SESSION* copy = SSL_SESSION_dup(kept);
    if (copy == nullptr) return;
    (void)SSL_set_session(connection, copy);  // takes its own reference
    SSL_SESSION_free(copy);
}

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
        offer_a_copy(ssl);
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
