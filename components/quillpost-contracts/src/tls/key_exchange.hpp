#pragma once
// The order of the key exchanges a TLS client offers. The groups a context allows come from the system's OpenSSL
// configuration, which may put the costly ones first (P-384 costs some 25 times the CPU of X25519); a TLS 1.3
// handshake makes a key exchange even when it resumes a session, so against a server that closes every connection
// that choice is paid on every request. X25519, then P-256, go first among the groups the configuration allows; no
// group is added and none removed, and a server that allows neither still gets the configured ones.
//
// Thread-safety: any thread, on a context that no connection uses yet.

#include <optional>
#include <string>

struct ssl_ctx_st;

namespace quillpost::contracts::tls {

// The groups of a connection from the context, cheap ones first, as a list for SSL_CTX_set1_groups_list; nothing
// when the context's own order already begins with them or its groups cannot be told (one OpenSSL does not name).
// Reading them makes a ClientHello, with its key share: some milliseconds.
[[nodiscard]] std::optional<std::string> fast_first_groups(ssl_ctx_st* context);

// Puts the groups in that order, as the system's configuration gives them to a new client context (read once per
// process). False when the context refused the list; it then keeps the groups it had.
[[nodiscard]] bool prefer_fast_key_exchange(ssl_ctx_st* context);

}  // namespace quillpost::contracts::tls
