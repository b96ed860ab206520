// The POP3 provider's pure parts: the inventory parser, the signature, Received dates and the checkpoint text.

#include <gtest/gtest.h>

#include "pop3/checkpoint.hpp"
#include "pop3/inventory.hpp"
#include "pop3/received_date.hpp"
#include "quillpost/contracts/identity.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace pop3_codecs_test {

using contracts::ProviderError;

// Flattens a parse result to one string so a table row can name success and failure alike. "ok"
// stands for a parsed inventory, a Protocol error gives its detail text, and an error of another
// kind becomes "other", which matches no expected text and so fails the row.
std::string protocol_text(const contracts::ProviderResult<Pop3Inventory>& result) {
    if (result) return "ok";
    if (const auto* p = std::get_if<ProviderError::Protocol>(&result.error().variant())) return p->detail;
    return "other";
}

TEST(Pop3Inventory, ParsesBothListsIntoByteOrder) {
    // The two lists are joined by message number, not by line position: id "a" belongs to "+3",
    // whose size stands on the first LIST line, giving {3, 400}. A leading plus sign, a tab as
    // separator and a size of zero are all accepted.
    auto inventory = parse_pop3_inventory("1 b\r\n2 aa\n+3 a\r\n", "3 +400\r\n1 10\r\n2\t0\r\n");
    ASSERT_TRUE(inventory.has_value());
    std::vector<std::string> order;
    for (const auto& [id, entry] : *inventory) order.push_back(id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "aa", "b"}));
    EXPECT_EQ(inventory->at("a"), (Pop3InventoryEntry{3, 400}));
    EXPECT_EQ(inventory->at("aa"), (Pop3InventoryEntry{2, 0}));
    EXPECT_TRUE(parse_pop3_inventory("", "")->empty());
    // Byte order, not message order or numeric order.
    auto mixed = parse_pop3_inventory("1 A9\r\n2 A10\r\n", "1 1\r\n2 1\r\n");
    // The second byte decides: '1' sorts before '9', so "A10" comes first although it is message 2
    // and 10 is the larger number.
    EXPECT_EQ(mixed->begin()->first, "A10");
}

TEST(Pop3Inventory, RefusesMalformedListings) {
    // An id may have at most 70 characters, so these two sit on either side of the limit.
    const std::string uid70(70, 'x'), uid71(71, 'x');
    struct Case {
        std::string uidl, list, expected;
    };
    // Rows pin which error a defect gets as well as the refusal. A surplus word counts as a
    // duplicate, in LIST as in UIDL. 4294967296 is 2^32, one past a 32-bit index, and
    // 18446744073709551616 is 2^64, one past a 64-bit size. A stray \xff byte is reported against
    // its whole listing, while "caf\xc3\xa9", valid UTF-8 but not ASCII, is reported as a bad id.
    // The last two rows have well-formed lists whose message numbers don't match, once with equal
    // counts and once with different ones.
    const std::vector<Case> cases{
        {"1 a\r\n", "1 10 extra\r\n", std::string(texts::kPop3DuplicateEntry)},
        {"1 a\r\n", "1 10\r\n1 11\r\n", std::string(texts::kPop3DuplicateEntry)},
        {"1 a\r\n", "0 10\r\n", std::string(texts::kPop3InvalidIndex)},
        {"1 a\r\n", "-1 10\r\n", std::string(texts::kPop3InvalidIndex)},
        {"1 a\r\n", "+ 10\r\n", std::string(texts::kPop3InvalidIndex)},
        {"1 a\r\n", "4294967296 10\r\n", std::string(texts::kPop3InvalidIndex)},
        {"1 a\r\n", "  \r\n", std::string(texts::kPop3InvalidIndex)},
        {"1 a\r\n", "1\r\n", std::string(texts::kPop3InvalidSize)},
        {"1 a\r\n", "1 18446744073709551616\r\n", std::string(texts::kPop3InvalidSize)},
        {"1 a\r\n", "1 \xff\r\n", std::string(texts::kPop3InvalidInventory)},
        {"1 \xff\r\n", "1 10\r\n", std::string(texts::kPop3InvalidUidlInventory)},
        {"1 " + uid70 + "\r\n", "1 10\r\n", "ok"},
        {"1 " + uid71 + "\r\n", "1 10\r\n", std::string(texts::kPop3InvalidUidl)},
        {"1 caf\xc3\xa9\r\n", "1 10\r\n", std::string(texts::kPop3InvalidUidl)},
        {"1\r\n", "1 10\r\n", std::string(texts::kPop3InvalidUidl)},
        {"1 a b\r\n", "1 10\r\n", std::string(texts::kPop3DuplicateUidl)},
        {"1 a\r\n2 a\r\n", "1 10\r\n2 10\r\n", std::string(texts::kPop3DuplicateUidl)},
        {"1 a\r\n1 b\r\n", "1 10\r\n2 10\r\n", std::string(texts::kPop3DuplicateUidl)},
        {"1 a\r\n4 d\r\n", "1 10\r\n2 10\r\n", std::string(texts::kPop3InventoryChanged)},
        {"1 a\r\n", "1 10\r\n2 10\r\n", std::string(texts::kPop3InventoryChanged)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protocol_text(parse_pop3_inventory(c.uidl, c.list)), c.expected) << c.uidl << " / " << c.list;
    }
}

TEST(Pop3Inventory, AcceptsOneHundredThousandEntriesAndNoMore) {
    std::string uidl, list;
    // The same two strings serve both checks: they are parsed when they hold exactly 100000
    // entries, and again after the loop has added one more.
    for (int i = 1; i <= 100001; ++i) {
        uidl += std::to_string(i) + " u" + std::to_string(i) + "\r\n";
        list += std::to_string(i) + " 1\r\n";
        if (i == 100000) {
            EXPECT_EQ(parse_pop3_inventory(uidl, list)->size(), 100000U);
        }
    }
    EXPECT_EQ(protocol_text(parse_pop3_inventory(uidl, list)), texts::kPop3InventoryTooLarge);
}

TEST(Pop3Inventory, SignatureIsTheDigestOfTheSortedIdArray) {
    // The second listing swaps the message numbers and changes every size, so equal digests show
    // that only the ids count. Renumbering on the server must not alter the signature.
    auto forward = parse_pop3_inventory("1 a\r\n2 b\"\\\r\n", "1 1\r\n2 2\r\n");
    auto backward = parse_pop3_inventory("1 b\"\\\r\n2 a\r\n", "1 5\r\n2 6\r\n");
    EXPECT_EQ(*pop3_inventory_digest(*forward), *pop3_inventory_digest(*backward));
    // The hashed text is a compact JSON array without spaces, with the quote and the backslash in
    // the second id each escaped. Any change to this format would change every signature.
    EXPECT_EQ(*pop3_inventory_digest(*forward),
              contracts::fingerprint_to_hex(contracts::Fingerprint::of(R"(["a","b\"\\"])")));
    EXPECT_EQ(*pop3_inventory_digest(Pop3Inventory{}), contracts::fingerprint_to_hex(contracts::Fingerprint::of("[]")));
    // The prefix digest covers the ids up to and including the given one, in the same array
    // format, so here "b" drops out.
    EXPECT_EQ(pop3_prefix_digest(*forward, "a"), contracts::fingerprint_to_hex(contracts::Fingerprint::of(R"(["a"])")));
    std::string escaped;
    append_json_string(escaped, "t\tn\n\x01");
    EXPECT_EQ(escaped, "\"t\\tn\\n\\u0001\"");
}

TEST(Pop3ReceivedDate, FirstReceivedFieldWithADateWins) {
    const auto at = [](std::string_view header) -> std::string {
        auto date = received_header_date(header);
        return date ? contracts::format_rfc3339(date->utc) : "none";
    };
    // Folded over three lines, date after the last ";".
    EXPECT_EQ(at("Subject: x\r\nReceived: from a (b; c)\r\n\tby d;\r\n Mon, 1 Apr 2024 10:52:37 +0200\r\n\r\n"),
              "2024-04-01T08:52:37Z");
    // The field name matches in any case, the weekday may be missing, a bare LF ends the line, and
    // -0000 is read as UTC.
    EXPECT_EQ(at("RECEIVED: by x; 1 Apr 2024 10:52:37 -0000\n"), "2024-04-01T10:52:37Z");
    EXPECT_EQ(at("Received : by x; 1 Apr 2024 10:52:37 +0000\r\n"), "none");
    EXPECT_EQ(at("X-Received: by x; 1 Apr 2024 10:52:37 +0000\r\n"), "none");
    // An unreadable date doesn't end the search: the next Received field is tried. EST is five
    // hours behind UTC, so midnight becomes 05:00Z, and the seconds may be left out.
    EXPECT_EQ(at("Received: by x; yesterday\r\nReceived: by y; 2 Apr 2024 00:00 EST\r\n"), "2024-04-02T05:00:00Z");
    // The Date field is no fallback, since it is not a Received field.
    EXPECT_EQ(at("Received: by x without a date\r\nDate: 2 Apr 2024 00:00 +0000\r\n"), "none");
    EXPECT_EQ(at("From: a@b\r\n\r\n"), "none");
    auto zoned = received_header_date("Received: x; Tue, 2 Apr 2024 01:00:00 +0530\r\n");
    ASSERT_TRUE(zoned.has_value());
    // The sender's offset is kept beside the UTC instant: 5 * 60 + 30 = 330 minutes.
    EXPECT_EQ(zoned->offset_minutes, 330);
}

TEST(Pop3Checkpoint, WritesCompactAndReadsBothForms) {
    Pop3Checkpoint checkpoint{"INBOX", std::string(64, 'a'), "u\"1", 30,
                              contracts::DateTime::from_unix(1709251200, 500000000), std::nullopt, false};
    const auto text = write_pop3_checkpoint(checkpoint);
    ASSERT_TRUE(text.has_value());
    // The last two members, nullopt and false, leave no key in the text, and the half second is
    // written as ".500".
    EXPECT_EQ(*text, "{\"folder\":\"INBOX\",\"signature\":\"" + std::string(64, 'a') +
                         "\",\"after\":\"u\\\"1\",\"days\":30,\"cutoff\":\"2024-03-01T00:00:00.500Z\"}");
    EXPECT_EQ(read_pop3_checkpoint(*text), checkpoint);

    const std::string sig = "\"" + std::string(64, 'b') + "\"";
    // The array form is positional, in the order folder, signature, after, days, cutoff, and needs
    // all five places, with null for an absent value. Whitespace around it is allowed.
    auto array = read_pop3_checkpoint(" [\"INBOX\"," + sig + ",null,null,null]\n");
    ASSERT_TRUE(array.has_value());
    EXPECT_FALSE(array->after.has_value());
    // The object form takes its keys in any order and skips unknown ones, even with nested values.
    EXPECT_TRUE(read_pop3_checkpoint("{\"signature\":" + sig + ",\"folder\":\"INBOX\",\"extra\":[1,{}]}"));
    EXPECT_TRUE(read_pop3_checkpoint("{\"folder\":\"INBOX\",\"signature\":" + sig +
                                     ",\"cutoff\":\"2024-03-01T02:00:00+02:00\",\"days\":1}")
                    .value()
                    .cutoff == contracts::DateTime::from_unix(1709251200));
    // Refused in turn: an array of four, a missing signature, a repeated key, a day count one past
    // the 16-bit maximum of 65535, text after the closing brace, and text that isn't JSON.
    for (const std::string& refused : std::vector<std::string>{"[\"INBOX\"," + sig + ",null,null]", "{\"folder\":\"INBOX\"}", "{\"folder\":\"INBOX\",\"signature\":" + sig +
          ",\"folder\":\"INBOX\"}", "{\"folder\":\"INBOX\",\"signature\":" + sig + ",\"days\":65536}",
          "{\"folder\":\"INBOX\",\"signature\":" + sig + "} x", "nonsense"}) {
        EXPECT_FALSE(read_pop3_checkpoint(refused).has_value()) << refused;
    }
    std::string padded = "{\"folder\":\"INBOX\",\"signature\":" + sig + "}";
    // Spaces after the opening brace keep the JSON valid while bringing it to exactly 4096 bytes,
    // the longest text accepted. The next insert makes it 4097, so only the length can cause that
    // refusal.
    padded.insert(1, std::string(4096 - padded.size(), ' '));
    EXPECT_TRUE(read_pop3_checkpoint(padded).has_value());
    padded.insert(1, " ");
    EXPECT_FALSE(read_pop3_checkpoint(padded).has_value());
}

TEST(Pop3Checkpoint, WindowMayOnlyMoveForward) {
    const auto day = [](std::int64_t n) { return contracts::DateTime::from_unix(n * 86400); };
    const Pop3Checkpoint thirty{"INBOX", "s", std::nullopt, 30, day(100), std::nullopt, false};
    const Pop3Checkpoint all{"INBOX", "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_FALSE(pop3_checkpoint_conflicts(std::nullopt, Pop3SyncWindow{30, day(1)}));
    EXPECT_FALSE(pop3_checkpoint_conflicts(thirty, Pop3SyncWindow{30, day(100)}));
    EXPECT_FALSE(pop3_checkpoint_conflicts(thirty, Pop3SyncWindow{30, day(101)}));
    // With the same day count, the cutoff may stay at day 100 or advance to 101, but day 99 would
    // reach back before the checkpoint's window.
    EXPECT_TRUE(pop3_checkpoint_conflicts(thirty, Pop3SyncWindow{30, day(99)}));
    // A changed day count conflicts even when the cutoff is equal, and so does switching between a
    // limited and an unlimited window, in either direction.
    EXPECT_TRUE(pop3_checkpoint_conflicts(thirty, Pop3SyncWindow{60, day(100)}));
    EXPECT_TRUE(pop3_checkpoint_conflicts(thirty, Pop3SyncWindow{}));
    EXPECT_TRUE(pop3_checkpoint_conflicts(all, Pop3SyncWindow{30, day(100)}));
    EXPECT_FALSE(pop3_checkpoint_conflicts(all, Pop3SyncWindow{}));
    Pop3Checkpoint other = all;
    // Folder names are compared with case, so "Inbox" is not "INBOX".
    other.folder = "Inbox";
    EXPECT_TRUE(pop3_checkpoint_conflicts(other, Pop3SyncWindow{}));
}

}  // namespace pop3_codecs_test
}  // namespace quillpost::imap
