#pragma once
// Where an IP address leads, for the places that decide whether a server may be reached with a password: the
// public Internet, this computer or a private network (which the user must confirm), or a link-local address
// (cloud metadata services among them), which no server the program talks to is ever on. The ranges are the table
// data/address-reach.json, which the page reads too.

#include <string_view>

namespace quillpost::contracts::net {

enum class AddressReach {
    Public,
    Private,    // loopback, RFC 1918, shared address space, unique and site local, unspecified, multicast
    LinkLocal,  // 169.254.0.0/16 and fe80::/10, and the metadata services outside them
    Unknown,    // not an IP literal
};

// The reach of an IPv4 or IPv6 literal (in brackets or not). An IPv6 address that carries an IPv4 one
// (IPv4-mapped and IPv4-compatible, NAT64's 64:ff9b::/96, 6to4's 2002::/16) has the reach of the one it carries.
[[nodiscard]] AddressReach address_reach(std::string_view ip) noexcept;

}  // namespace quillpost::contracts::net
