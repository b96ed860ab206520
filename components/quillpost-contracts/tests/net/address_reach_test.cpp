// Where an address leads, as the places that decide whether a password may go to a server read it.

#include "quillpost/contracts/net/address_reach.hpp"

#include <gtest/gtest.h>

namespace quillpost::contracts::net {
namespace address_reach_test {

TEST(AddressReach, EveryRangeThatMatters) {
    struct Case {
        const char* ip;
        AddressReach reach;
    };
    const Case cases[] = {
        {"93.184.216.34", AddressReach::Public},     {"2606:2800:220:1::248", AddressReach::Public},
        {"127.0.0.1", AddressReach::Private},        {"10.0.0.1", AddressReach::Private},
        {"172.16.5.4", AddressReach::Private},       {"172.32.0.1", AddressReach::Public},
        {"192.168.1.1", AddressReach::Private},      {"100.64.0.1", AddressReach::Private},
        {"0.0.0.0", AddressReach::Private},          {"::1", AddressReach::Private},
        {"::", AddressReach::Private},               {"fd12:3456::1", AddressReach::Private},
        {"[::1]", AddressReach::Private},            {"::ffff:10.0.0.1", AddressReach::Private},
        {"169.254.169.254", AddressReach::LinkLocal}, {"169.254.0.1", AddressReach::LinkLocal},
        {"fe80::1", AddressReach::LinkLocal},        {"[fe80::1]", AddressReach::LinkLocal},
        {"fd00:ec2::254", AddressReach::LinkLocal},  {"100.100.100.200", AddressReach::LinkLocal},
        {"::ffff:169.254.169.254", AddressReach::LinkLocal},
        {"metadata.google.internal", AddressReach::Unknown}, {"", AddressReach::Unknown},
        {"256.1.1.1", AddressReach::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(address_reach(c.ip), c.reach) << c.ip;
}

}  // namespace address_reach_test
}  // namespace quillpost::contracts::net
