// Where an address leads, as the places that decide whether a password may go to a server read it.

#include "quillpost/contracts/net/address_reach.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>
#include <string>

#include "quillpost/contracts/net/public_servers.hpp"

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

// The shared table's examples, which the page's tests check against its reading of the same table.
TEST(AddressReach, TheSharedTablesExamples) {
    // The table's path is fixed at build time by the macro. A file that cannot be opened gives an
    // empty text, on which the parse throws, so a missing table fails the test.
    std::ifstream file(QUILLPOST_ADDRESS_REACH_TABLE);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    const auto table = boost::json::parse(text);
    const auto& examples = table.at("examples").as_array();
    // Keeps the loop from passing on an empty or badly shortened table.
    ASSERT_GT(examples.size(), 40u);
    for (const auto& example : examples) {
        const std::string address(example.at(0).as_string());
        const std::string_view reach = example.at(1).as_string();
        // Any word other than public or private is taken as LinkLocal, so a new word in the table
        // needs its own branch here.
        const AddressReach expected = reach == "public"    ? AddressReach::Public
                                      : reach == "private" ? AddressReach::Private
                                                           : AddressReach::LinkLocal;
        EXPECT_EQ(address_reach(address), expected) << address;
        EXPECT_EQ(address_reach("[" + address + "]"), expected) << address;
    }
}

TEST(PublicServers, AHostFoundPublicGoesToPublicAddressesOnly) {
    // The marks belong to the process, not to a test, so they are cleared before and after use.
    forget_public_servers();
    struct Case {
        const char* host;
        const char* address;
        bool allowed;
    };
    mark_public_server("imap.example.com");
    // Marked in brackets but asked for without them below; both spellings must name the same host.
    mark_public_server("[2001:db8::1]");
    const Case cases[] = {
        {"imap.example.com", "93.184.216.34", true},
        {"imap.example.com", "127.0.0.1", false},
        {"IMAP.Example.COM.", "::ffff:127.0.0.1", false},
        {"imap.example.com", "64:ff9b::a00:1", false},
        {"imap.example.com", "2002:c0a8:101::1", false},
        {"imap.example.com", "fec0::1", false},
        {"2001:db8::1", "::1", false},
        {"smtp.example.com", "127.0.0.1", true},  // never checked: the user typed it, or confirmed it
        {"smtp.example.com", "169.254.169.254", false},
        {"smtp.example.com", "::ffff:169.254.169.254", false},
    };
    for (const Case& c : cases) EXPECT_EQ(may_connect(c.host, c.address), c.allowed) << c.host << " " << c.address;
    forget_public_servers();
    // The same pair was refused in the table above, so it is the mark that made the difference.
    EXPECT_TRUE(may_connect("imap.example.com", "127.0.0.1"));
}

// The set-up's marks are few and recent, the oldest going first; an account's host stays marked however many
// set-ups follow.
TEST(PublicServers, AnAccountsHostOutlastsTheSetUpsMarks) {
    forget_public_servers();
    // Kept with capitals and a trailing dot, then asked for below in other spellings, so names
    // must be compared in one normal form.
    keep_public_server("Mail.Kept.Example.");
    mark_public_server("first.example.com");
    // With first.example.com this makes 257 marks. The first one is dropped and host0 stays, so
    // there is room for exactly 256 beside the kept host.
    for (int i = 0; i < 256; ++i) mark_public_server("host" + std::to_string(i) + ".example.com");
    // A host whose mark was dropped counts as never checked, so loopback is allowed for it again.
    EXPECT_TRUE(may_connect("first.example.com", "127.0.0.1"));
    EXPECT_FALSE(may_connect("host0.example.com", "127.0.0.1"));
    EXPECT_FALSE(may_connect("mail.kept.example", "127.0.0.1"));
    EXPECT_TRUE(is_marked_public("MAIL.KEPT.EXAMPLE"));
    EXPECT_FALSE(is_marked_public("first.example.com"));
    // Forgetting clears the kept hosts as well as the set-up's marks.
    forget_public_servers();
    EXPECT_FALSE(is_marked_public("mail.kept.example"));
}

}  // namespace address_reach_test
}  // namespace quillpost::contracts::net
