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

// The ServerTickets of a libcurl connection's context, and of a connection made outside libcurl.
int context_tickets_slot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int connection_tickets_slot() {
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

using NewSession = int (*)(SSL*, SSL_SESSION*);

// libcurl's own new-session callback, which the one a libcurl context is given here hands each session on to.
std::atomic<NewSession> libcurl_new_session{nullptr};

// Each new session of a connection that a ServerTickets follows goes to it (a TLS 1.3 server's ticket comes after
// the handshake), then on to libcurl's own callback for a connection of libcurl's.
int on_new_session(SSL* connection, SSL_SESSION* session) {
    auto* tickets = static_cast<ServerTickets*>(SSL_get_ex_data(connection, connection_tickets_slot()));
    if (tickets != nullptr) {
        tickets->keep(session);
        return 0;  // the connection keeps its own reference
    }
    tickets = static_cast<ServerTickets*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), context_tickets_slot()));
    if (tickets != nullptr) tickets->keep(session);
    const NewSession forward = libcurl_new_session.load(std::memory_order_relaxed);
    return forward != nullptr ? forward(connection, session) : 0;
}

}  // namespace

ServerTickets::~ServerTickets() {
    MutexLock lock(mutex_);
    SSL_SESSION_free(latest_);
}

void ServerTickets::keep(const SSL_SESSION* session) {
    if (session == nullptr || SSL_SESSION_is_resumable(session) != 1) return;
    // A TLS 1.3 session resumes only by its ticket, which comes after the handshake.
    if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION && SSL_SESSION_has_ticket(session) != 1) return;
    // A copy: the connection's own is marked spent when the connection ends without a closing alert.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (copy == nullptr) return;
    MutexLock lock(mutex_);
    SSL_SESSION_free(latest_);
    latest_ = copy;
}

SSL_SESSION* ServerTickets::latest() const {
    MutexLock lock(mutex_);
    if (latest_ != nullptr) SSL_SESSION_up_ref(latest_);
    return latest_;
}

void ServerTickets::follow(SSL* connection) {
    SSL_set_ex_data(connection, connection_tickets_slot(), this);
}

void ServerTickets::hand_sessions(SSL_CTX* context) {
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, &on_new_session);
}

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

bool CurlTrust::install(CURL* handle, ServerTickets* tickets) const {
    return install(handle) && curl_easy_setopt(handle, CURLOPT_PRIVATE, tickets) == CURLE_OK;
}

bool CurlTrust::prepare(SSL_CTX* context) const {
    if (!store_.store || trust_slot() < 0 || counted_slot() < 0 || started_slot() < 0 || context_tickets_slot() < 0 ||
        connection_tickets_slot() < 0)
        return false;
    SSL_CTX_set1_cert_store(context, store_.store.get());
    // The flags libcurl sets on a store it loads itself.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    SSL_CTX_set_ex_data(context, trust_slot(), const_cast<CurlTrust*>(this));
    SSL_CTX_set_info_callback(context, &CurlTrust::on_tls_state);
    // Where the groups cannot be put in order, the configured order is still a working one.
    (void)prefer_fast_key_exchange(context);
    return true;
}

CURLcode CurlTrust::prepare_context(CURL* handle, void* context, void* self) {
    const auto* trust = static_cast<const CurlTrust*>(self);
    auto* ssl = static_cast<SSL_CTX*>(context);
    if (!trust->prepare(ssl)) return CURLE_SSL_CACERT_BADFILE;
    // libcurl makes a context for each connection: the handle's tickets follow every connection of this one.
    void* tickets = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &tickets) != CURLE_OK || tickets == nullptr) return CURLE_OK;
    // libcurl has set its session cache and its callback by now; without one, its sessions are not for us to see.
    const NewSession own = SSL_CTX_sess_get_new_cb(ssl);
    if (own == nullptr || own == &on_new_session) return CURLE_OK;
    libcurl_new_session.store(own, std::memory_order_relaxed);
    SSL_CTX_set_ex_data(ssl, context_tickets_slot(), tickets);
    SSL_CTX_sess_set_new_cb(ssl, &on_new_session);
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
