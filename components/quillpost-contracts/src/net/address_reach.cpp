#include "quillpost/contracts/net/address_reach.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace quillpost::contracts::net {

namespace {

AddressReach reach_v4(const std::array<std::uint8_t, 4>& b) {
    // Metadata services that sit outside the link-local block (100.100.100.200 in shared address space).
    if (b == std::array<std::uint8_t, 4>{100, 100, 100, 200}) return AddressReach::LinkLocal;
    if (b[0] == 169 && b[1] == 254) return AddressReach::LinkLocal;
    if (b[0] == 0 || b[0] == 10 || b[0] == 127) return AddressReach::Private;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return AddressReach::Private;  // 100.64.0.0/10
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return AddressReach::Private;
    if (b[0] == 192 && b[1] == 168) return AddressReach::Private;
    return AddressReach::Public;
}

}  // namespace

AddressReach address_reach(std::string_view ip) noexcept {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    if (ip.empty() || ip.size() > 64) return AddressReach::Unknown;
    const std::string text(ip);
    std::array<std::uint8_t, 4> v4{};
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return reach_v4(v4);
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return AddressReach::Unknown;
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && v6[i] == 0;
    if (mapped && v6[10] == 0xFF && v6[11] == 0xFF) return reach_v4({v6[12], v6[13], v6[14], v6[15]});
    // fd00:ec2::254, the metadata service's IPv6 address.
    static constexpr std::array<std::uint8_t, 16> kMetadata{0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (v6 == kMetadata) return AddressReach::LinkLocal;
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return AddressReach::LinkLocal;
    if ((v6[0] & 0xFE) == 0xFC) return AddressReach::Private;  // fc00::/7
    bool low = true;
    for (int i = 0; i < 15; ++i) low = low && v6[i] == 0;
    if (low && v6[15] <= 1) return AddressReach::Private;  // :: and ::1
    return AddressReach::Public;
}

}  // namespace quillpost::contracts::net
