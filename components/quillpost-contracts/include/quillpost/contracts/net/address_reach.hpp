#pragma once
// Where an IP address leads, for the places that decide whether a server may be reached with a password: the
// public Internet, this computer or a private network (which the user must confirm), or a link-local address
// (cloud metadata services among them), which no server the program talks to is ever on.

#include <string_view>

namespace quillpost::contracts::net {

enum class AddressReach {
    Public,
    Private,    // loopback, RFC 1918, shared address space, unique local, unspecified
    LinkLocal,  // 169.254.0.0/16 and fe80::/10, and the metadata services outside them
    Unknown,    // not an IP literal
};

// The reach of an IPv4 or IPv6 literal (brackets allowed around IPv6; IPv4-mapped IPv6 read as IPv4).
[[nodiscard]] AddressReach address_reach(std::string_view ip) noexcept;

}  // namespace quillpost::contracts::net
