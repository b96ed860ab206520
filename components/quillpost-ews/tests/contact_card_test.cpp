// Contact cards and Exchange Contact fields: a card written as Exchange's fields and read back from the item as
// Exchange would hold it keeps its phones, addresses and e-mail addresses, and a number marked as voice never
// lands on a fax or pager key while a voice key is free.

#include <gtest/gtest.h>

#include "app_properties.hpp"
#include "contact_card.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace contact_card_test {

vcard::ParsedVCard card_of(std::string_view lines) {
    auto card =
        vcard::parse_vcard("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:c1\r\n" + std::string(lines) + "END:VCARD\r\n");
    EXPECT_TRUE(card.has_value()) << contracts::provider_error_message(card.error());
    return card.value_or(vcard::ParsedVCard{});
}

// The Contact item Exchange keeps from the fields (with the application properties a write adds).
EwsElement item_of(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view canonical) {
    std::string xml =
        "<t:Contact xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
        "<t:ItemId Id=\"AAMkAGI2\" ChangeKey=\"EQAAABYA\"/>";
    for (const auto& [uri, element] : fields) xml += element;
    xml += ews_app_property_value_xml("Uid", "urn:uuid:c1") + ews_app_property_value_xml("Canonical", canonical) +
           "</t:Contact>";
    auto element = read_xml_document(xml, single_read_text(texts::kMalformedXml));
    EXPECT_TRUE(element.has_value());
    return element.value_or(EwsElement{});
}

TEST(EwsContactCard, PhonesAddressesAndMailRoundTrip) {
    const auto card = card_of(
        "FN:Dana Smith\r\nN:Smith;Dana;;;\r\nORG:Contoso\r\nTITLE:Buyer\r\nEMAIL:dana@contoso.example\r\n"
        "EMAIL:dana@home.example\r\nTEL;TYPE=HOME:+1 555 0101\r\nTEL;TYPE=HOME:+1 555 0102\r\n"
        "TEL;TYPE=HOME:+1 555 0103\r\nTEL;TYPE=CELL:+1 555 0104\r\nTEL;TYPE=WORK:+1 555 0201\r\n"
        "TEL;TYPE=WORK:+1 555 0202\r\nTEL;TYPE=WORK:+1 555 0203\r\nTEL;TYPE=FAX:+1 555 0299\r\n"
        "ADR;TYPE=HOME:;;1 Main St;Springfield;IL;62701;USA\r\nADR;TYPE=WORK:;Suite 5;2 Market "
        "St;Chicago;IL;60601;USA\r\n"
        "NOTE:Met at the fair\\, 2024\r\n");
    auto keys = ews_phone_keys(card.phones);
    ASSERT_TRUE(keys.has_value());
    // The third home and the third work number are voice numbers: they take free voice keys, not HomeFax,
    // BusinessFax or Pager; the fax takes a fax key.
    EXPECT_EQ(*keys, (std::vector<std::string>{"HomePhone", "HomePhone2", "OtherTelephone", "MobilePhone",
                                               "BusinessPhone", "BusinessPhone2", "PrimaryPhone", "BusinessFax"}));

    auto fields = ews_contact_fields(card);
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 9u);
    EXPECT_EQ(fields->front().first, "item:Body");
    EXPECT_EQ(fields->back().first, "contacts:Surname");
    const auto& addresses = (*fields)[5].second;
    EXPECT_NE(addresses.find("<t:Entry Key=\"Business\"><t:Street>Suite 5\n2 Market St</t:Street><t:City>Chicago"),
              std::string::npos)
        << addresses;

    const std::string canonical = vcard::serialize_vcard_lines(card);
    auto read = ews_contact_to_vcard(item_of(*fields, canonical));
    ASSERT_TRUE(read.has_value()) << contracts::provider_error_message(read.error());
    auto back = vcard::parse_vcard(*read);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->uid, card.uid);
    EXPECT_EQ(back->display_name, "Dana Smith");
    EXPECT_EQ(back->emails, card.emails);
    EXPECT_EQ(back->phones, card.phones);
    EXPECT_EQ(back->notes, card.notes);
    ASSERT_EQ(back->addresses.size(), 2u);
    EXPECT_EQ(back->addresses[0].value, ";;1 Main St;Springfield;IL;62701;USA");
}

TEST(EwsContactCard, AnItemEditedElsewhereShowsExchangesValues) {
    const auto card = card_of("FN:Lee\r\nTEL;TYPE=CELL:+44 20 7946 0000\r\nEMAIL:lee@contoso.example\r\n");
    auto fields = ews_contact_fields(card);
    ASSERT_TRUE(fields.has_value());
    for (auto& [uri, element] : *fields)
        if (uri == "contacts:PhoneNumbers")
            element = "<t:PhoneNumbers><t:Entry Key=\"MobilePhone\">+44 20 7946 0001</t:Entry></t:PhoneNumbers>";
    auto read = ews_contact_to_vcard(item_of(*fields, vcard::serialize_vcard_lines(card)));
    ASSERT_TRUE(read.has_value());
    auto back = vcard::parse_vcard(*read);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->phones.size(), 1u);
    EXPECT_EQ(back->phones[0].value, "+44 20 7946 0001");
}

TEST(EwsContactCard, RefusesWhatAnExchangeContactCannotHold) {
    struct Case {
        std::string lines;
        std::string error;
    };
    std::string ten_work_numbers = "FN:A\r\n";
    for (int i = 0; i < 10; ++i) ten_work_numbers += "TEL;TYPE=WORK:+1 555 03" + std::to_string(10 + i) + "\r\n";
    const std::vector<Case> cases = {
        {"FN:A\r\nEMAIL:a@x.example\r\nEMAIL:b@x.example\r\nEMAIL:c@x.example\r\nEMAIL:d@x.example\r\n",
         "Not supported: Exchange contacts support at most three email addresses"},
        // Two business keys, five other voice keys, then the fax and the pager: the tenth has no key left.
        {ten_work_numbers, "Not supported: Too many phone numbers for this Exchange contact type"},
        {"FN:A\r\nADR;TYPE=HOME:;;1 A St;B;C;1;D\r\nADR;TYPE=HOME:;;2 A St;B;C;1;D\r\n",
         "Not supported: Exchange allows one home, work and other address"},
    };
    for (const auto& c : cases) {
        auto fields = ews_contact_fields(card_of(c.lines));
        ASSERT_FALSE(fields.has_value()) << c.lines;
        EXPECT_EQ(contracts::provider_error_message(fields.error()), c.error);
    }
}

}  // namespace contact_card_test
}  // namespace quillpost::ews
