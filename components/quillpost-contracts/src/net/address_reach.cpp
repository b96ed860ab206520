#include "quillpost/contracts/net/address_reach.hpp"

#include <arpa/inet.h>

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/address_reach_table.hpp"

namespace quillpost::contracts::net {

namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

template <std::size_t N>
struct Range {
    std::array<std::uint8_t, N> prefix{};
    unsigned bits = 0;
    AddressReach reach = AddressReach::Public;
};

struct Carrier {
    V6 prefix{};
    unsigned bits = 0;
    unsigned at = 0;  // the bit where the IPv4 address begins
};

struct Table {
    std::vector<Range<4>> v4;
    std::vector<Range<16>> v6;
    std::vector<Carrier> carriers;
    bool loaded = false;
};

template <std::size_t N>
bool within(const std::array<std::uint8_t, N>& address, const std::array<std::uint8_t, N>& prefix, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned byte = i / 8;
        const auto mask = static_cast<std::uint8_t>(0x80U >> (i % 8));
        if ((address[byte] & mask) != (prefix[byte] & mask)) return false;
    }
    return true;
}

std::optional<AddressReach> reach_named(std::string_view name) {
    if (name == "public") return AddressReach::Public;
    if (name == "private") return AddressReach::Private;
    if (name == "link_local") return AddressReach::LinkLocal;
    return std::nullopt;
}

// "ADDRESS/BITS" into its bytes and bit count.
template <std::size_t N>
bool read_prefix(std::string_view text, std::array<std::uint8_t, N>& prefix, unsigned& bits) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string address(text.substr(0, slash));
    const std::string count(text.substr(slash + 1));
    if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = static_cast<unsigned>(std::stoul(count));
    if (bits > N * 8) return false;
    return ::inet_pton(N == 4 ? AF_INET : AF_INET6, address.c_str(), prefix.data()) == 1;
}

template <std::size_t N>
bool read_ranges(const boost::json::value* list, std::vector<Range<N>>& out) {
    if (list == nullptr || !list->is_array()) return false;
    for (const auto& row : list->get_array()) {
        if (!row.is_array() || row.get_array().size() != 2 || !row.get_array()[0].is_string() ||
            !row.get_array()[1].is_string())
            return false;
        Range<N> range;
        const auto reach = reach_named(row.get_array()[1].get_string());
        if (!reach || !read_prefix<N>(row.get_array()[0].get_string(), range.prefix, range.bits)) return false;
        range.reach = *reach;
        out.push_back(range);
    }
    return true;
}

Table read_table() {
    Table table;
    boost::system::error_code error;
    const boost::json::value root = boost::json::parse(kAddressReachTable, error);
    if (error || !root.is_object()) return table;
    const auto& object = root.get_object();
    if (!read_ranges<4>(object.if_contains("ipv4"), table.v4) || !read_ranges<16>(object.if_contains("ipv6"), table.v6))
        return Table{};
    const auto* carriers = object.if_contains("ipv6_carrying_ipv4");
    if (carriers == nullptr || !carriers->is_array()) return Table{};
    for (const auto& row : carriers->get_array()) {
        if (!row.is_array() || row.get_array().size() != 2 || !row.get_array()[0].is_string() ||
            !row.get_array()[1].is_int64())
            return Table{};
        Carrier carrier;
        const auto at = row.get_array()[1].get_int64();
        if (at < 0 || at > 96 || at % 8 != 0 || !read_prefix<16>(row.get_array()[0].get_string(), carrier.prefix, carrier.bits))
            return Table{};
        carrier.at = static_cast<unsigned>(at);
        table.carriers.push_back(carrier);
    }
    table.loaded = true;
    return table;
}

// Never destroyed: connection threads may still classify an address while the program ends.
const Table& table() {
    static const Table* read = new Table(read_table());
    return *read;
}

AddressReach reach_v4(const V4& address) {
    const Table& t = table();
    // A table that did not load leaves nothing public: every server then needs the user's confirmation.
    if (!t.loaded) return AddressReach::Private;
    for (const auto& range : t.v4)
        if (within(address, range.prefix, range.bits)) return range.reach;
    return AddressReach::Public;
}

AddressReach reach_v6(const V6& address) {
    const Table& t = table();
    if (!t.loaded) return AddressReach::Private;
    for (const auto& range : t.v6)
        if (within(address, range.prefix, range.bits)) return range.reach;
    for (const auto& carrier : t.carriers) {
        if (!within(address, carrier.prefix, carrier.bits)) continue;
        const unsigned at = carrier.at / 8;
        return reach_v4({address[at], address[at + 1], address[at + 2], address[at + 3]});
    }
    return AddressReach::Public;
}

}  // namespace

AddressReach address_reach(std::string_view ip) noexcept {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    if (ip.empty() || ip.size() > 64) return AddressReach::Unknown;
    try {
        const std::string text(ip);
        V4 v4{};
        if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return reach_v4(v4);
        V6 v6{};
        if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return AddressReach::Unknown;
        return reach_v6(v6);
    } catch (...) {
        // Only an exhausted memory gets here (the table's first reading): nothing is public then.
        return AddressReach::Private;
    }
}

}  // namespace quillpost::contracts::net
