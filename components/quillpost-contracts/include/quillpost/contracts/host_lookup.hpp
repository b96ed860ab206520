#pragma once
// A name service of the caller's choosing, in place of the system's resolver: the tests' way to keep every lookup
// on their own loopback DNS server. When a client is given one, a name it does not answer fails; the system's
// resolver is never asked instead.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::contracts {

// The addresses of a host name as IPv4 or IPv6 literals (without brackets), or none when the name does not
// resolve. Blocking and bounded by its own limit; may be called from several threads at once, and may be copied
// to a thread that outlives the caller's wait.
using HostLookup = std::function<std::optional<std::vector<std::string>>(std::string_view host)>;

}  // namespace quillpost::contracts
