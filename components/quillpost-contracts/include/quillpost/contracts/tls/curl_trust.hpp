#pragma once
// The trust of a libcurl transfer's TLS connections: the shared trust store (trust_store.hpp) installed in each new
// TLS context instead of a bundle libcurl would decode for every connection, with libcurl's own verification flags,
// and a count of the handshakes the connections made, full or resumed from an earlier session.
//
// A connection that a server's ServerTickets follows hands that object each resumable session the server gives it
// (its tickets), so that connections made outside libcurl resume the server's latest session as libcurl's own do.
//
// Thread-safety: install(), prepare() and handshakes() may be called from any thread; the counts are atomic, and a
// ServerTickets locks its own session. The object must outlive every transfer handle it was installed in and every
// context it prepared.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/tls/trust_store.hpp"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace quillpost::contracts::tls {

// The latest resumable session of one server, from whichever connection received it last. Kept for as long as the
// object lives; a session resumes without the certificate being checked again, so one object serves one server
// under one set of anchors.
class ServerTickets {
  public:
    ServerTickets() = default;
    ~ServerTickets();
    ServerTickets(const ServerTickets&) = delete;
    ServerTickets& operator=(const ServerTickets&) = delete;

    // Keeps a copy of a connection's session when it can resume (a TLS 1.3 one once its ticket came).
    void keep(const ssl_session_st* session);
    // The latest session, with a reference the caller frees (SSL_SESSION_free); null when there is none.
    [[nodiscard]] ssl_session_st* latest() const;
    // Makes `connection` hand this object its sessions (a connection made outside libcurl), on a context that
    // hand_sessions() set up.
    void follow(ssl_st* connection);
    // Sets a client context made outside libcurl to hand each new session of a connection to the ServerTickets
    // that follows it.
    static void hand_sessions(ssl_ctx_st* context);

  private:
    mutable Mutex mutex_;
    ssl_session_st* latest_ QUILLPOST_GUARDED_BY(mutex_) = nullptr;
};

class CurlTrust {
  public:
    explicit CurlTrust(TrustStore store) : store_(std::move(store)) {}
    CurlTrust(const CurlTrust&) = delete;
    CurlTrust& operator=(const CurlTrust&) = delete;

    // Sets the handle's certificate options (no CA file or folder of libcurl's own); false when libcurl refused one.
    // A connection fails its handshake when the store could not be built.
    [[nodiscard]] bool install(CURL* handle) const;
    // As above, and the handle's connections hand `tickets` their sessions (through the handle's private pointer,
    // which is then the installer's).
    [[nodiscard]] bool install(CURL* handle, ServerTickets* tickets) const;

    // Sets a client context made outside libcurl as install() has libcurl's set: this trust's store and
    // verification flags, the handshake counts, the key exchanges' order. False when the store could not be built.
    [[nodiscard]] bool prepare(ssl_ctx_st* context) const;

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
