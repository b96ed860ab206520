#include "contact_card.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "app_properties.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::ProviderError;

constexpr std::size_t kMaxEmails = 3;
// Voice keys a number marked as voice may fall back to before a fax or pager key.
constexpr std::array<std::string_view, 5> kVoiceFallbacks{"OtherTelephone", "PrimaryPhone", "CarPhone",
                                                          "CompanyMainPhone", "Callback"};

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_fax_or_pager_key(std::string_view key) {
    return key.ends_with("Fax") || key == "Pager";
}

std::string text_of(const EwsElement& element, std::string_view name) {
    const auto* found = xml_find_child(element, name);
    return found ? found->text : std::string();
}

std::string element(std::string_view name, std::string_view escaped) {
    return "<t:" + std::string(name) + ">" + std::string(escaped) + "</t:" + std::string(name) + ">";
}

std::string entry(std::string_view key, std::string_view content) {
    return "<t:Entry Key=\"" + xml_escape(key) + "\">" + std::string(content) + "</t:Entry>";
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace

std::expected<std::vector<std::string>, ProviderError> ews_phone_keys(const std::vector<contracts::Labelled>& phones) {
    std::set<std::string, std::less<>> used;
    std::vector<std::string> keys;
    for (const auto& phone : phones) {
        const std::string label = upper(phone.label);
        std::vector<std::string_view> candidates;
        if (label.find("CELL") != std::string::npos)
            candidates = {"MobilePhone", "OtherTelephone"};
        else if (label.find("HOME") != std::string::npos)
            candidates = {"HomePhone", "HomePhone2", "HomeFax"};
        else
            candidates = {"BusinessPhone", "BusinessPhone2", "BusinessFax", "OtherTelephone", "Pager"};
        const bool voice = label.find("FAX") == std::string::npos && label.find("PAGER") == std::string::npos;
        if (voice) {
            // The voice keys of the rule first, then any free voice key, and a fax or pager key last.
            std::vector<std::string_view> ordered;
            for (auto key : candidates)
                if (!is_fax_or_pager_key(key)) ordered.push_back(key);
            for (auto key : kVoiceFallbacks)
                if (std::find(ordered.begin(), ordered.end(), key) == ordered.end()) ordered.push_back(key);
            for (auto key : candidates)
                if (is_fax_or_pager_key(key)) ordered.push_back(key);
            candidates = std::move(ordered);
        }
        auto free = std::find_if(candidates.begin(), candidates.end(),
                                 [&](std::string_view key) { return !used.contains(key); });
        if (free == candidates.end()) return std::unexpected(contracts::unsupported(texts::kTooManyPhones));
        used.emplace(*free);
        keys.emplace_back(*free);
    }
    return keys;
}

std::expected<std::vector<std::pair<std::string, std::string>>, ProviderError> ews_contact_fields(
    const vcard::ParsedVCard& card) {
    if (card.emails.size() > kMaxEmails) return std::unexpected(contracts::unsupported(texts::kTooManyEmails));
    auto phone_keys = ews_phone_keys(card.phones);
    if (!phone_keys) return std::unexpected(phone_keys.error());

    std::string emails;
    for (std::size_t i = 0; i < card.emails.size(); ++i)
        emails += entry("EmailAddress" + std::to_string(i + 1), xml_escape(card.emails[i].value));
    std::string phones;
    for (std::size_t i = 0; i < card.phones.size(); ++i)
        phones += entry((*phone_keys)[i], xml_escape(card.phones[i].value));
    std::string addresses;
    std::set<std::string> address_keys;
    for (const auto& address : card.addresses) {
        const std::string label = upper(address.label);
        const std::string key = label.find("HOME") != std::string::npos   ? "Home"
                                : label.find("WORK") != std::string::npos ? "Business"
                                                                          : "Other";
        if (!address_keys.insert(key).second) return std::unexpected(contracts::unsupported(texts::kOneAddressEach));
        auto parts = split(address.value, ';');
        parts.resize(std::max<std::size_t>(parts.size(), 7));
        std::string street;
        for (std::size_t i = 0; i < 3; ++i) {
            if (parts[i].empty()) continue;
            if (!street.empty()) street += '\n';
            street += parts[i];
        }
        addresses +=
            entry(key, element("Street", xml_escape(street)) + element("City", xml_escape(parts[3])) +
                           element("State", xml_escape(parts[4])) + element("CountryOrRegion", xml_escape(parts[6])) +
                           element("PostalCode", xml_escape(parts[5])));
    }
    return std::vector<std::pair<std::string, std::string>>{
        {"item:Body", "<t:Body BodyType=\"Text\">" + xml_escape(card.notes) + "</t:Body>"},
        {"contacts:DisplayName", element("DisplayName", xml_escape(card.display_name))},
        {"contacts:GivenName", element("GivenName", xml_escape(card.given))},
        {"contacts:CompanyName", element("CompanyName", xml_escape(card.org))},
        {"contacts:EmailAddresses", element("EmailAddresses", emails)},
        {"contacts:PhysicalAddresses", element("PhysicalAddresses", addresses)},
        {"contacts:PhoneNumbers", element("PhoneNumbers", phones)},
        {"contacts:JobTitle", element("JobTitle", xml_escape(card.title))},
        {"contacts:Surname", element("Surname", xml_escape(card.family))},
    };
}

std::expected<std::string, ProviderError> ews_contact_to_vcard(const EwsElement& item) {
    auto item_id = xml_require_child(item, "ItemId");
    if (!item_id) return std::unexpected(item_id.error());
    const auto* id = (*item_id)->attribute("Id");
    std::string uid;
    if (auto stored = extended_property_value(item.children, "Uid")) {
        uid = *stored;
    } else {
        const auto digest = contracts::Fingerprint::of(id ? std::string_view(*id) : std::string_view());
        uid = "urn:quillpost:ews:" + contracts::fingerprint_to_hex(digest);
    }
    std::string name = text_of(item, "DisplayName");
    if (name.empty()) name = text_of(item, "Subject");
    if (name.empty()) name = texts::kUnnamedContact;
    auto escape = [](std::string_view text) { return vcard::vcard_text_escape(text); };
    std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + escape(uid) + "\r\nFN:" + escape(name) +
                       "\r\nN:" + escape(text_of(item, "Surname")) + ";" + escape(text_of(item, "GivenName")) +
                       ";;;\r\nORG:" + escape(text_of(item, "CompanyName")) +
                       "\r\nTITLE:" + escape(text_of(item, "JobTitle")) + "\r\nNOTE:" + escape(text_of(item, "Body")) +
                       "\r\n";
    if (const auto* emails = xml_find_child(item, "EmailAddresses"))
        for (const auto& address : emails->children)
            if (!address.text.empty()) text += "EMAIL:" + escape(address.text) + "\r\n";
    if (const auto* phones = xml_find_child(item, "PhoneNumbers"))
        for (const auto& phone : phones->children) {
            const auto* key = phone.attribute("Key");
            const std::string type = key && key->starts_with("Home") ? "HOME"
                                     : key && *key == "MobilePhone"  ? "CELL"
                                                                     : "WORK";
            text += "TEL;TYPE=" + type + ":" + escape(phone.text) + "\r\n";
        }
    if (const auto* addresses = xml_find_child(item, "PhysicalAddresses"))
        for (const auto& address : addresses->children) {
            const auto* key = address.attribute("Key");
            const std::string type = key && *key == "Home" ? "HOME" : key && *key == "Business" ? "WORK" : "OTHER";
            text += "ADR;TYPE=" + type + ":;;" + escape(text_of(address, "Street")) + ";" +
                    escape(text_of(address, "City")) + ";" + escape(text_of(address, "State")) + ";" +
                    escape(text_of(address, "PostalCode")) + ";" + escape(text_of(address, "CountryOrRegion")) + "\r\n";
        }
    text += "END:VCARD\r\n";
    auto held = vcard::parse_vcard(text);
    if (!held) return std::unexpected(held.error());
    auto canonical_text = extended_property_value(item.children, "Canonical");
    if (!canonical_text) return vcard::serialize_vcard_lines(*held);
    auto canonical = vcard::parse_vcard(*canonical_text);
    if (!canonical) return std::unexpected(canonical.error());
    if (canonical->uid != held->uid) return vcard::serialize_vcard_lines(*held);
    // Exchange keeps a number or an address under a key, not the card's type, and lists its entries in its own
    // order: where the values are the card's own, the card's order and types stand.
    auto same_values = [](const std::vector<contracts::Labelled>& a, const std::vector<contracts::Labelled>& b) {
        std::vector<std::string> left, right;
        for (const auto& x : a) left.push_back(x.value);
        for (const auto& y : b) right.push_back(y.value);
        std::sort(left.begin(), left.end());
        std::sort(right.begin(), right.end());
        return left == right;
    };
    if (same_values(held->phones, canonical->phones)) held->phones = canonical->phones;
    if (same_values(held->addresses, canonical->addresses)) held->addresses = canonical->addresses;
    return vcard::write_vcard(*canonical, *held);
}

}  // namespace quillpost::ews
