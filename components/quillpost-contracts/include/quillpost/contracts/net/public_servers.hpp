#pragma once
// The servers that the set-up's trust check found on the public Internet, so that it asked the user nothing: a
// connection made later to such a host goes to public addresses only, whatever a name server answers by then. An
// answer that turns to this computer or a private network after the check (DNS rebinding) reaches nothing, and no
// password goes there unconfirmed. Process-wide and thread-safe; host names are compared without regard to ASCII
// case, brackets or a final dot.

#include <string_view>

namespace quillpost::contracts::net {

// Records that `host`'s addresses were all public when checked. The set-up's marks are few and recent: past 256
// hosts the oldest go first.
void mark_public_server(std::string_view host);

// Records `host` as public for as long as the process runs, never displaced by the set-up's marks: a host of an
// account whose check was stored with it.
void keep_public_server(std::string_view host);

// Whether `host` carries a mark of either kind.
[[nodiscard]] bool is_marked_public(std::string_view host);

// Whether a connection to `host` may go to `address` (an IP literal): never to a link-local address, and for a
// host marked public only to a public address.
[[nodiscard]] bool may_connect(std::string_view host, std::string_view address);

// Forgets every mark (the tests').
void forget_public_servers();

}  // namespace quillpost::contracts::net
