/*
 * Pins the text and JSON forms of ids, fingerprints and remote references, and the name under
 * which an account's shared sign-in is stored. Ids travel as decimal strings and are checked by
 * the same rules whether they come from plain text or a JSON value. The entry name builds on the
 * fingerprint: kind, address and endpoints are written as one JSON array, digested, and the hex
 * digest becomes part of the name. A change to the JSON writer or to the digest would therefore
 * also change the entry names.
 */
#include <string>

#include <gtest/gtest.h>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account_settings.hpp"

namespace quillpost::contracts {
namespace identity_test {

TEST(LocalIdText, Rules) {
    // The three errors split by size and form. 9223372036854775808 is 2^63, which fits 64 unsigned
    // bits but no positive signed id, so it counts as not positive; 18446744073709551616 is 2^64
    // and counts as out of range. Leading zeros add nothing to the size: 23 zeros before 42 still
    // give 42. A sign, a space or a non-ASCII digit is refused as not digits.
    const struct {
        std::string text;
        std::optional<std::int64_t> id;
        std::string_view error;
    } cases[] = {
        {"1", 1, {}},
        {"9223372036854775807", 9223372036854775807, {}},
        {std::string(23, '0') + "42", 42, {}},
        {"007", 7, {}},
        {"9223372036854775808", std::nullopt, kIdNotPositive},
        {"18446744073709551615", std::nullopt, kIdNotPositive},
        {"0", std::nullopt, kIdNotPositive},
        {"000", std::nullopt, kIdNotPositive},
        {"18446744073709551616", std::nullopt, kIdOutOfRange},
        {"99999999999999999999999", std::nullopt, kIdOutOfRange},
        {"", std::nullopt, kIdNotDigits},
        {"+5", std::nullopt, kIdNotDigits},
        {"-5", std::nullopt, kIdNotDigits},
        {"+", std::nullopt, kIdNotDigits},
        {"-", std::nullopt, kIdNotDigits},
        {" 5", std::nullopt, kIdNotDigits},
        {"5 ", std::nullopt, kIdNotDigits},
        {"1e3", std::nullopt, kIdNotDigits},
        {"4.0", std::nullopt, kIdNotDigits},
        {"\xd9\xa3", std::nullopt, kIdNotDigits},  // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) {
        auto r = parse_local_id(c.text);
        if (c.id) {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(r->value(), *c.id) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    EXPECT_EQ(LocalId(42).to_string(), "42");
}

TEST(LocalIdJson, StringOnlyNeverANumber) {
    EXPECT_EQ(json::write_json(LocalId(42)), "\"42\"");
    EXPECT_EQ(json::read_json_text<LocalId>("\"42\""), LocalId(42));
    EXPECT_EQ(json::read_json_text<LocalId>("5").error().kind, json::JsonErrorKind::WrongType);
    EXPECT_EQ(json::read_json_value<LocalId>(JsonValue(5)).error().kind, json::JsonErrorKind::WrongType);
    EXPECT_EQ(parse_local_id_value(JsonValue("x")).error().text, kIdNotDigits);
    EXPECT_EQ(parse_local_id_value(JsonValue(7)).error().kind, json::JsonErrorKind::WrongType);
    EXPECT_EQ(parse_local_id_value(JsonValue("7")), LocalId(7));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; as a string it comes back
    // unchanged.
    const std::vector<LocalId> ids{LocalId(1), LocalId(9007199254740993)};
    EXPECT_EQ(json::write_json(ids), R"(["1","9007199254740993"])");
    EXPECT_EQ(json::read_json_text<std::vector<LocalId>>(json::write_json(ids)), ids);
}

TEST(FingerprintTest, DigestAndHex) {
    EXPECT_EQ(fingerprint_to_hex(Fingerprint{}), std::string(64, '0'));
    EXPECT_EQ(fingerprint_to_hex(Fingerprint::of(std::string_view())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_to_hex(Fingerprint::of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Fingerprint f = Fingerprint::of("abc");
    EXPECT_EQ(fingerprint_from_hex(fingerprint_to_hex(f)), f);
    // A fingerprint is 32 bytes, so its hex form needs exactly 64 digits: 63 are too few, and in
    // the next line the length is right but G is no hex digit.
    EXPECT_EQ(fingerprint_from_hex(std::string(63, '0')), std::nullopt);
    EXPECT_EQ(fingerprint_from_hex(std::string(63, '0') + "G"), std::nullopt);
    EXPECT_EQ(json::read_json_text<Fingerprint>(json::write_json(f)), f);
}

TEST(RemoteRefJson, FormsAndRequiredKeys) {
    const RemoteRef with_rev{LocalId(2), "INBOX/7", "etag-1"};
    EXPECT_EQ(json::write_json(with_rev), R"({"account_id":"2","remote_id":"INBOX/7","remote_rev":"etag-1"})");
    // The array form goes by position: account_id, remote_id, remote_rev.
    EXPECT_EQ(json::read_json_text<RemoteRef>(R"(["2","INBOX/7","etag-1"])"), with_rev);
    EXPECT_EQ(json::read_json_text<RemoteRef>(R"({"remote_id":"x"})").error().text, "missing field `account_id`");
    EXPECT_EQ(json::read_json_text<RemoteRef>(R"({"account_id":"1"})").error().text, "missing field `remote_id`");
}

TEST(SharedPasswordEntryName, DigestOfKindAddressAndEndpoints) {
    const std::map<std::string, std::string> endpoints{{"smtp_url", "smtps://m.example:465"},
                                                       {"imap_url", "imaps://m.example:993"}};
    auto name = shared_sign_in_entry_name("acc-1", "Imap", "me@example.org", endpoints);
    ASSERT_TRUE(name.has_value());
    // The exact text that is digested. The map sorts its keys, so imap_url comes first although
    // the test lists smtp_url first, and the order in which endpoints were added cannot change the
    // name. Any other spacing or order here would give another digest, and so another entry.
    const std::string identity =
        R"(["Imap","me@example.org",{"imap_url":"imaps://m.example:993","smtp_url":"smtps://m.example:465"}])";
    EXPECT_EQ(*name, "quillpost/account-acc-1/" + fingerprint_to_hex(Fingerprint::of(identity)) + "/password-v1");

    auto changed = endpoints;
    changed["imap_url"] = "imaps://other.example:993";
    EXPECT_NE(shared_sign_in_entry_name("acc-1", "Imap", "me@example.org", changed), name);
    EXPECT_NE(shared_sign_in_entry_name("acc-1", "Pop3", "me@example.org", endpoints), name);
    // An empty kind is an error, not one more input to the digest.
    EXPECT_EQ(shared_sign_in_entry_name("acc-1", "", "me@example.org", endpoints).error(),
              (CoreError{"Protocol", "Could not identify the shared account", false}));
}

TEST(SharedPasswordEntryName, FromSettingsIgnoresDisplayNameColourAndSyncWindow) {
    const AccountSettings settings{AccountKind::Imap,
                                   "me@example.org",
                                   "Me",
                                   "#336699",
                                   SyncWindowDays{30},
                                   {{"imap_url", "imaps://m.example:993"}, {"smtp_url", "smtps://m.example:465"}}};
    const auto name = shared_sign_in_entry_name("acc-1", settings);
    ASSERT_TRUE(name.has_value());
    // The settings overload turns the enumerator into the text "Imap" and must reach the same name
    // as the call with separate parts.
    EXPECT_EQ(name, shared_sign_in_entry_name("acc-1", "Imap", settings.email, settings.endpoints));

    AccountSettings cosmetic = settings;
    cosmetic.display_name = "Someone else";
    cosmetic.colour = "#000000";
    cosmetic.sync_window = SyncWindowAll{};
    EXPECT_EQ(shared_sign_in_entry_name("acc-1", cosmetic), name);

    AccountSettings moved = settings;
    // Only the port differs, 587 for 465, and that is enough for another entry name.
    moved.endpoints["smtp_url"] = "smtps://m.example:587";
    EXPECT_NE(shared_sign_in_entry_name("acc-1", moved), name);

    AccountSettings unknown_kind = settings;
    // 99 matches no named kind, so there is no text to digest; the answer is the same error as for
    // an empty kind.
    unknown_kind.kind = static_cast<AccountKind>(99);
    EXPECT_EQ(shared_sign_in_entry_name("acc-1", unknown_kind).error(),
              (CoreError{"Protocol", "Could not identify the shared account", false}));
}

}  // namespace identity_test
}  // namespace quillpost::contracts
