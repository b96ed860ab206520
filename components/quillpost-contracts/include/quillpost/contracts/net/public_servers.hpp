#pragma once
// The servers that the set-up's trust check found on the public Internet, so that it asked the user nothing: a
// connection made later to such a host goes to public addresses only, whatever a name server answers by then. An
// answer that turns to this computer or a private network after the check (DNS rebinding) reaches nothing, and no
// password goes there unconfirmed. Process-wide and thread-safe; host names are compared without regard to ASCII
// case, brackets or a final dot.

#include <string_view>

namespace quillpost::contracts::net {

// Records that `host`'s addresses were all public when checked.
void mark_public_server(std::string_view host);

// Whether a connection to `host` may go to `address` (an IP literal): never to a link-local address, and for a
// host marked public only to a public address.
[[nodiscard]] bool may_connect(std::string_view host, std::string_view address);

// Forgets every mark (the tests').
void forget_public_servers();

}  // namespace quillpost::contracts::net
