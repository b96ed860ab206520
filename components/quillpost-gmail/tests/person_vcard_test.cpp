/*
 * These tests pin the conversion between vCards and Google People API persons in both directions.
 * vcard_to_person takes a card and, for an update, the server's current person whose extra members
 * it merges in. person_to_vcard goes back, starting from the card text stored in the person's
 * clientData when there is one. kCard and google_copy describe the same contact on the two sides,
 * so each test changes one detail and checks what moves with it. JSON is mostly compared as text
 * written by write_json, so the order of members is part of the expectation.
 */
#include <gtest/gtest.h>

#include "google_people.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/vcard/vcard.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;

// A parse failure is recorded but doesn't stop the test, and a default JsonValue is returned
// instead. Literals passed to google_copy must therefore be valid objects, because it dereferences
// if_object() straight away.
JsonValue person_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JsonValue());
}

// Flattens an error into one string so that a test can compare kind and content at once: a
// Protocol error gives its detail, a TooLarge error gives its limit, as in "too large 16384", and
// other kinds give just their code name.
std::string error_text(const contracts::ProviderError& error) {
    if (const auto* protocol = error.get_if<contracts::ProviderError::Protocol>()) return protocol->detail;
    if (const auto* too_large = error.get_if<contracts::ProviderError::TooLarge>()) {
        return "too large " + std::to_string(too_large->limit_bytes);
    }
    return std::string(error.code_name());
}

// RFC 6350's example card, with a grouped e-mail, a photo and an extension property the People API has no place for.
constexpr std::string_view kCard =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1\r\nFN:Simon Perreault\r\n"
    "N:Perreault;Simon;;;\r\nBDAY:--0203\r\nPHOTO:http://www.example.com/pub/photos/jqpublic.gif\r\n"
    "ORG:Viagenie\r\nTITLE:Engineer\r\nwork.EMAIL;TYPE=work:simon.perreault@viagenie.ca\r\n"
    "TEL;TYPE=work:+1-418-656-9254\r\nADR;TYPE=work:;Suite D2-630;2875 Laurier;Quebec;QC;G1V 2M2;Canada\r\n"
    "NOTE:Likes tea\\, not coffee\r\nX-CUSTOM:kept\r\nEND:VCARD\r\n";

// The person Google answers for the card above, with its own server-side members.
JsonValue google_copy(std::string_view kept_card, std::string_view tel = "+1-418-656-9254") {
    // Members that the card can't express, such as phoneticGivenName, countryCode, department and
    // the extra names and organizations, are there on purpose: the update test checks which of
    // them survive.
    JsonValue person = person_json(R"({
        "resourceName": "people/c123", "etag": "%EgU=", "metadata": {"sources": [{"type": "CONTACT"}]},
        "names": [{"displayName": "Simon Perreault", "familyName": "Perreault", "givenName": "Simon",
                   "phoneticGivenName": "Sy-mon"}, {"displayName": "Other"}],
        "emailAddresses": [{"type": "work", "value": "simon.perreault@viagenie.ca", "displayName": "Simon at work",
                            "metadata": {"primary": true}}],
        "addresses": [{"type": "work", "extendedAddress": "Suite D2-630", "streetAddress": "2875 Laurier",
                       "city": "Quebec", "region": "QC", "postalCode": "G1V 2M2", "country": "Canada",
                       "countryCode": "CA"}],
        "organizations": [{"name": "Viagenie", "title": "Engineer", "department": "R&D"},
                          {"name": "Second", "metadata": {"x": 1}, "formattedType": "Work"},
                          {"name": "Third"}],
        "biographies": [{"value": "Likes tea, not coffee", "contentType": "TEXT_HTML"}],
        "clientData": [{"key": "other.app", "value": "1"}, {"key": "QUILLPOST.UID", "value": "x"}]})");
    auto& object = *person.if_object();
    // Added outside the literal because the number is a parameter; a different tel simulates an
    // edit made on Google's side.
    object["phoneNumbers"] = JsonValue::Array{JsonValue::Object{{"type", "work"}, {"value", std::string(tel)}}};
    // Order matters: other.app and QUILLPOST.UID come from the literal, so quillpost.uid lands at
    // index 2 and quillpost.vcard at index 3. A later test overwrites index 2 by position.
    object["clientData"].if_array()->emplace_back(
        JsonValue::Object{{"key", "quillpost.uid"}, {"value", "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1"}});
    object["clientData"].if_array()->emplace_back(
        JsonValue::Object{{"key", "quillpost.vcard"}, {"value", std::string(kept_card)}});
    return person;
}

TEST(GooglePersonVcard, ACardBecomesAPersonCarryingItself) {
    auto created = vcard_to_person(kCard, nullptr);
    ASSERT_TRUE(created.has_value()) << error_text(created.error());
    const auto& person = *created;
    // With no server person passed in, there is no etag or metadata to carry over.
    EXPECT_EQ(person.find("etag"), nullptr);
    EXPECT_EQ(person.find("metadata"), nullptr);
    // FN becomes unstructuredName, and the empty trailing components of N are left out. The
    // address below differs: its empty first component is written as an empty poBox.
    EXPECT_EQ(contracts::json::write_json(*person.find("names")),
              R"([{"familyName":"Perreault","givenName":"Simon","unstructuredName":"Simon Perreault"}])");
    EXPECT_EQ(contracts::json::write_json(*person.find("addresses")),
              R"([{"city":"Quebec","country":"Canada","extendedAddress":"Suite D2-630","poBox":"","postalCode":"G1V 2M2",)"
              R"("region":"QC","streetAddress":"2875 Laurier","type":"work"}])");
    EXPECT_EQ(contracts::json::write_json(*person.find("biographies")),
              R"([{"contentType":"TEXT_PLAIN","value":"Likes tea, not coffee"}])");
    const auto& client_data = *person.find("clientData")->if_array();
    ASSERT_EQ(client_data.size(), 2U);
    EXPECT_EQ(client_data_value(person, "quillpost.uid"), "urn:uuid:4fbe8971-0bc3-424c-9c26-36c3e1eff6b1");
    // The stored card keeps lines that have no People API member, which is how X-CUSTOM can come
    // back on a later read.
    EXPECT_NE(client_data_value(person, "quillpost.vcard")->find("X-CUSTOM:kept\r\n"), std::string::npos);

    // Address components: escaped semicolons stay inside, a lone value is the PO box, extra components go.
    auto odd = vcard_to_person("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nADR:Box 1\r\nADR:;;Main St\\; rear;a;b;c;d;e;f\r\n"
                               "END:VCARD\r\n", nullptr);
    ASSERT_TRUE(odd.has_value()) << error_text(odd.error());
    const auto& addresses = *odd->find("addresses")->if_array();
    EXPECT_EQ(*addresses[0].find("poBox")->if_string(), "Box 1");
    EXPECT_EQ(*addresses[1].find("streetAddress")->if_string(), "Main St; rear");
    // The second ADR splits into nine components, the escaped semicolon not counting as a
    // separator. The seventh, "d", is the country, and "e" and "f" are dropped.
    EXPECT_EQ(*addresses[1].find("country")->if_string(), "d");
    EXPECT_FALSE(client_data_value(*odd, "quillpost.uid")->empty());  // derived by the card reader

    std::string big = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nNOTE:";
    const std::string tail = "\r\nEND:VCARD\r\n";
    // Fills the note so that the card is exactly at the limit: with 16384 bytes, 37 of header and
    // 13 of tail, that is 16334 letters. The limit is inclusive, so this card passes.
    big.append(kMaxPersonVcardBytes - big.size() - tail.size(), 'x').append(tail);
    EXPECT_TRUE(vcard_to_person(big, nullptr).has_value());
    // One more byte inside the note, before the tail, keeps the card well formed, so size is the
    // only reason left for the refusal.
    big.insert(big.size() - tail.size(), "x");
    EXPECT_EQ(error_text(vcard_to_person(big, nullptr).error()), "too large 16384");
}

TEST(GooglePersonVcard, AnUpdateKeepsWhatTheServerHoldsBeyondTheCard) {
    const auto server = google_copy(kCard);
    auto updated = vcard_to_person(kCard, &server);
    ASSERT_TRUE(updated.has_value()) << error_text(updated.error());
    const auto& person = *updated;
    // The etag and metadata are copied from the server person, in contrast to a newly created one.
    EXPECT_EQ(*person.find("etag")->if_string(), "%EgU=");
    EXPECT_EQ(*person.find("metadata"), *server.find("metadata"));
    const auto& names = *person.find("names")->if_array();
    // The server holds two names but the card has one FN, so "Other" goes, while the first entry
    // keeps its phonetic name.
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(*names[0].find("phoneticGivenName")->if_string(), "Sy-mon");
    // The first organization is merged with the card's ORG and TITLE and keeps its department. The
    // later ones stay, but lose their metadata and formattedType.
    EXPECT_EQ(contracts::json::write_json(*person.find("organizations")),
              R"([{"department":"R&D","name":"Viagenie","title":"Engineer"},{"name":"Second"},{"name":"Third"}])");
    // The same note keeps the server's HTML biography; the same address keeps its display name and country code.
    EXPECT_EQ(*person.find("biographies"), *server.find("biographies"));
    EXPECT_EQ(*person.find("emailAddresses")->if_array()->front().find("displayName")->if_string(), "Simon at work");
    EXPECT_EQ(*person.find("addresses")->if_array()->front().find("countryCode")->if_string(), "CA");
    const auto& client_data = *person.find("clientData")->if_array();
    // Two foreign entries plus our own two. Keys are matched with case, so QUILLPOST.UID counts as
    // foreign and is left in place, and the old quillpost entries are replaced rather than
    // duplicated.
    ASSERT_EQ(client_data.size(), 4U);
    EXPECT_EQ(*client_data[0].find("key")->if_string(), "other.app");
    EXPECT_EQ(*client_data[1].find("key")->if_string(), "QUILLPOST.UID");
    EXPECT_EQ(*client_data[2].find("key")->if_string(), "quillpost.uid");

    std::string changed(kCard);
    changed.replace(changed.find("Likes tea"), 9, "Likes TEA");
    changed.replace(changed.find(":simon.perreault"), 16, ":simon.p");
    auto edited = vcard_to_person(changed, &server);
    ASSERT_TRUE(edited.has_value());
    // Once the note's text differs, the HTML biography is replaced by a plain text one.
    EXPECT_EQ(contracts::json::write_json(*edited->find("biographies")),
              R"([{"contentType":"TEXT_PLAIN","value":"Likes TEA, not coffee"}])");
    // Extra members follow an e-mail entry only while its address stays the same.
    EXPECT_EQ(edited->find("emailAddresses")->if_array()->front().find("displayName"), nullptr);
}

TEST(GooglePersonVcard, APersonReadBackKeepsTheCardAndTakesOnlyGoogleChanges) {
    const auto kept = vcard::parse_vcard(kCard);
    ASSERT_TRUE(kept.has_value());
    // Expectations use the serializer's own rendering of the card, so they don't depend on it
    // reproducing kCard byte for byte.
    const auto kept_text = vcard::serialize_vcard_lines(*kept);

    auto same = person_to_vcard(google_copy(kept_text));
    ASSERT_TRUE(same.has_value()) << error_text(same.error());
    // The kept card comes back unchanged although the copy also holds a department, a second name
    // and two more organizations: those don't count as changes to the card.
    EXPECT_EQ(*same, kept_text);

    auto new_phone = person_to_vcard(google_copy(kept_text, "+1 555 0100"));
    ASSERT_TRUE(new_phone.has_value()) << error_text(new_phone.error());
    EXPECT_EQ(new_phone->find("+1-418-656-9254"), std::string::npos);
    // The old TEL line is removed and the new one is added at the end, directly before END:VCARD,
    // not in the old position.
    EXPECT_NE(new_phone->find("TEL;TYPE=work:+1 555 0100\r\nEND:VCARD"), std::string::npos) << *new_phone;
    EXPECT_NE(new_phone->find("BDAY:--0203\r\n"), std::string::npos);
    EXPECT_NE(new_phone->find("X-CUSTOM:kept\r\n"), std::string::npos);

    // A grouped kept line of a property Google changed cannot be replaced faithfully.
    auto person = google_copy(kept_text);
    (*person.if_object())["emailAddresses"] =
        JsonValue::Array{JsonValue::Object{{"type", "work"}, {"value", "new@viagenie.ca"}}};
    // The kept line is work.EMAIL, with a group prefix. The ungrouped TEL above has the same
    // TYPE=work and could be replaced.
    EXPECT_EQ(error_text(person_to_vcard(person).error()),
              "This property has unsupported parameters; preserve it unchanged");

    // Starts from a fresh copy, since the e-mail edit above would fail first. The UID entry then
    // disagrees with the UID in the kept card.
    person = google_copy(kept_text);
    (*person.if_object())["clientData"].if_array()->at(2) =
        JsonValue::Object{{"key", "quillpost.uid"}, {"value", "urn:uuid:other"}};
    EXPECT_EQ(error_text(person_to_vcard(person).error()), "Contact UID cannot change");
}

TEST(GooglePersonVcard, PeopleWithoutAKeptCardAndTheIdentifierRule) {
    // Without clientData the card is built from the Google members alone, so this input gathers
    // the awkward cases: a separator in a name, a missing type, a type with forbidden characters
    // and an empty biography.
    auto card = person_to_vcard(person_json(R"({"resourceName": "people/c9",
        "names": [{"displayName": "Ann; B", "familyName": "B", "givenName": "Ann"}],
        "emailAddresses": [{"value": "ann@example.com"}], "phoneNumbers": [{"type": "mo;b:i\"le", "value": "1,2"}],
        "biographies": [{}]})"));
    ASSERT_TRUE(card.has_value()) << error_text(card.error());
    // UID is the resource name plus "@google". Separators in values are escaped, so "1,2" becomes
    // "1\,2", whereas in a type they are removed, so mo;b:i"le becomes mobile.
    for (std::string_view line : {"UID:people/c9@google\r\n", "FN:Ann\\; B\r\n", "N:B;Ann;;;\r\n", "EMAIL;TYPE=:ann@example.com\r\n",
                                  "TEL;TYPE=mobile:1\\,2\r\n", "NOTE:\r\n"}) {
        EXPECT_NE(card->find(line), std::string::npos) << line << *card;
    }
    // A resource name alone is not enough: with an empty names list there is nothing to fill FN
    // from.
    EXPECT_EQ(error_text(person_to_vcard(person_json(R"({"resourceName": "people/c9", "names": []})")).error()),
              "Contact formatted name is required");
    EXPECT_EQ(error_text(person_to_vcard(person_json(R"({"names": [{"displayName": "A"}]})")).error()),
              "Incomplete Google response");

    EXPECT_EQ(google_contact_id("people/c123").value_or(""), "c123");
    // In turn: an empty identifier, an extra path segment, another resource kind and an empty
    // string.
    for (std::string_view bad : {"people/", "people/a/b", "contactGroups/x", ""}) {
        EXPECT_EQ(error_text(google_contact_id(bad).error()), "Invalid Google contact identifier") << bad;
    }
}

}  // namespace
}  // namespace quillpost::gmail
