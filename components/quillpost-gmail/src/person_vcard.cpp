/*
 * Converts between vCard text and the person objects of Google's People API. vcard_to_person fills
 * the fields Google has, stores the serialized card in clientData, and, when given the server's
 * copy, merges in details the card did not supply. person_to_vcard builds a card from Google's
 * fields and combines it with the stored one, so that properties without a Google field can come
 * back. The two directions must agree on the clientData keys and on the order of the address
 * members.
 */
#include <array>

#include "google_people.hpp"
#include "google_events.hpp"
#include "readers.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

// Looks a key up only in objects, so list elements of an unexpected type read as having no
// members.
const JsonValue* person_member(const JsonValue& value, std::string_view key) {
    return value.if_object() != nullptr ? value.find(key) : nullptr;
}

// A null pointer, a missing member and a value that is not a string all read as empty text.
// Callers can therefore pass the result of person_first unchecked, but cannot tell an empty field
// from an absent one.
std::string person_text(const JsonValue* value, std::string_view key) {
    const auto* found = value != nullptr ? person_member(*value, key) : nullptr;
    return found != nullptr && found->if_string() != nullptr ? *found->if_string() : std::string();
}

const Array* person_list(const JsonValue& value, std::string_view key) {
    const auto* found = person_member(value, key);
    return found != nullptr ? found->if_array() : nullptr;
}

// The first element of a non-empty list, or nothing.
const JsonValue* person_first(const JsonValue& value, std::string_view key) {
    const auto* list = person_list(value, key);
    return list != nullptr && !list->empty() ? &list->front() : nullptr;
}

// Drops the characters that would end the TYPE parameter or the line: "home;x:y" becomes "homexy".
// The type is written unquoted, so these cannot be left in.
std::string person_type(std::string_view type) {
    std::string out;
    for (char c : type) {
        if (c != '\r' && c != '\n' && c != '"' && c != ';' && c != ':') out.push_back(c);
    }
    return out;
}

// A structured vCard value split at its separating semicolons, each component unescaped.
std::vector<std::string> person_address_components(std::string_view value) {
    // Starts with one component, so an empty value gives one empty string and n separators give n
    // + 1 components.
    std::vector<std::string> components(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The backslash and the character after it are read as a pair, which is why an escaped
        // semicolon does not split the value. A lone backslash at the end is kept as text.
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            components.back().push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else if (c == ';') {
            components.emplace_back();
        } else {
            components.back().push_back(c);
        }
    }
    return components;
}

// The raw values of the card's ADR lines, in order: the card reader's values have their escaped semicolons
// decoded, which would split a street like "Main St\; rear" in two.
std::vector<std::string_view> person_raw_address_values(const std::vector<std::string>& lines) {
    // The views point into the given lines, so these must outlive the result and stay unchanged.
    std::vector<std::string_view> values;
    for (const auto& line : lines) {
        bool quoted = false;
        std::size_t colon = std::string::npos;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A colon inside a quoted parameter does not start the value: in
            // ADR;LABEL="a:b":;;Main St it begins after the second colon.
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == ':' && !quoted) {
                colon = i;
                break;
            }
        }
        if (colon == std::string::npos) continue;
        // The name ends at the first semicolon or at the colon, whichever comes first; a line
        // without parameters has no semicolon, and the minimum then picks the colon. The next step
        // drops a group prefix, so "item1.ADR" counts as ADR.
        std::string_view name = std::string_view(line).substr(0, std::min(colon, line.find(';')));
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
        // Setting bit 0x20 folds ASCII capitals to small letters, so "adr" and "Adr" match too.
        if (name.size() == 3 && (name[0] | 0x20) == 'a' && (name[1] | 0x20) == 'd' && (name[2] | 0x20) == 'r') {
            values.push_back(std::string_view(line).substr(colon + 1));
        }
    }
    return values;
}

// The order is that of the components in a vCard ADR value. Both directions pair them by index, so
// a reordering would put cities into streets.
constexpr std::array<std::string_view, 7> kPersonAddressMembers{
    "poBox", "extendedAddress", "streetAddress", "city", "region", "postalCode", "country"};

// Members missing from the source leave the target as it is; those present overwrite it.
void person_copy_members(const JsonValue& from, JsonValue& to, std::initializer_list<std::string_view> names) {
    if (from.if_object() == nullptr || to.if_object() == nullptr) return;
    for (auto name : names) {
        if (const auto* value = from.find(name)) (*to.if_object())[std::string(name)] = *value;
    }
}

// Details of the server's e-mail, phone and address elements that the card has no place for, kept on the
// elements that still say the same thing.
void person_keep_entry_details(const JsonValue& server, Object& person, std::string_view member,
                               std::initializer_list<std::string_view> match_keys, std::string_view kept) {
    const auto* server_list = person_list(server, member);
    auto found = person.find(member);
    if (server_list == nullptr || found == person.end() || found->second.if_array() == nullptr) return;
    for (auto& element : *found->second.if_array()) {
        for (const auto& candidate : *server_list) {
            // A key missing on both sides compares as equal, since both read as empty text.
            const bool same = std::all_of(match_keys.begin(), match_keys.end(), [&](std::string_view key) {
                return person_text(&candidate, key) == person_text(&element, key);
            });
            if (!same) continue;
            if (const auto* value = person_member(candidate, kept); value != nullptr && element.if_object()) {
                (*element.if_object())[std::string(kept)] = *value;
            }
            // The first match decides, even if it lacks the detail, so two equal entries both take
            // theirs from the same server element.
            break;
        }
    }
}

// Works only on the person vcard_to_person has just built: it relies on "names" and
// "organizations" being there as lists with at least one element, and does not check for them.
void person_merge_server_copy(const JsonValue& server, Object& person, const std::string& note) {
    if (const auto* name = person_first(server, "names"); name != nullptr && name->if_object() != nullptr) {
        person_copy_members(*name, person["names"].if_array()->front(),
                            {"middleName", "honorificPrefix", "honorificSuffix", "phoneticFamilyName",
                             "phoneticGivenName", "phoneticMiddleName", "phoneticHonorificPrefix",
                             "phoneticHonorificSuffix"});
    }
    if (const auto* organizations = person_list(server, "organizations"); organizations != nullptr) {
        auto& own = *person["organizations"].if_array();
        if (!organizations->empty() && organizations->front().if_object() != nullptr) {
            person_copy_members(organizations->front(), own.front(),
                                {"department", "domain", "location", "jobDescription", "symbol", "type", "current",
                                 "startDate", "endDate", "phoneticName"});
        }
        // The card supplies one organization, which corresponds to the server's first. The others
        // are appended from index 1, so that they are not missing from the merged person.
        for (std::size_t i = 1; i < organizations->size(); ++i) {
            JsonValue element = (*organizations)[i];
            if (auto* object = element.if_object()) {
                object->erase("metadata");
                object->erase("formattedType");
            }
            own.push_back(std::move(element));
        }
    }
    if (const auto* biographies = person_list(server, "biographies"); biographies != nullptr && !biographies->empty()) {
        // An unchanged note keeps the server's whole list, with details such as its content type.
        // An edited one stays the plain text taken from the card.
        if (person_text(&biographies->front(), "value") == note) person["biographies"] = *biographies;
    }
    person_keep_entry_details(server, person, "emailAddresses", {"value"}, "displayName");
    person_keep_entry_details(server, person, "phoneNumbers", {"value"}, "displayName");
    person_keep_entry_details(server, person, "addresses", {"streetAddress", "city", "postalCode", "country"},
                              "countryCode");
    // The etag tells Google which state of the contact an update is based on. A member the server
    // copy lacks is set to null, not left out.
    for (std::string_view key : {"etag", "metadata"}) {
        const auto* value = person_member(server, key);
        person[std::string(key)] = value != nullptr ? *value : JsonValue(nullptr);
    }
}

Array person_pairs(const std::vector<contracts::Labelled>& pairs) {
    Array out;
    for (const auto& pair : pairs) out.emplace_back(Object{{"type", pair.label}, {"value", pair.value}});
    return out;
}

}  // namespace

// The first entry with the key wins. An entry whose value is missing gives empty text, not
// nothing, so callers can tell "stored but empty" from "not stored". Entries with an empty key are
// skipped.
std::optional<std::string> client_data_value(const JsonValue& person, std::string_view key) {
    const auto* list = person_list(person, "clientData");
    if (list == nullptr) return std::nullopt;
    for (const auto& entry : *list) {
        const auto* entry_key = person_member(entry, "key");
        if (entry_key == nullptr || entry_key->if_string() == nullptr || entry_key->if_string()->empty()) continue;
        if (*entry_key->if_string() == key) return person_text(&entry, "value");
    }
    return std::nullopt;
}

// "people/c123" gives "c123"; "people/" and "people/c1/x" are refused, so the result is always a
// single, non-empty path segment.
std::expected<std::string, ProviderError> google_contact_id(std::string_view resource_name) {
    constexpr std::string_view prefix = "people/";
    if (!resource_name.starts_with(prefix) || resource_name.size() == prefix.size() ||
        resource_name.substr(prefix.size()).find('/') != std::string_view::npos) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidGoogleContactIdentifier));
    }
    return std::string(resource_name.substr(prefix.size()));
}

std::expected<JsonValue, ProviderError> vcard_to_person(std::string_view vcard_text, const JsonValue* server_copy) {
    // Checked before parsing, so an oversized card costs no work; a card of exactly the limit
    // still passes.
    if (vcard_text.size() > kMaxPersonVcardBytes) return std::unexpected(ProviderError::TooLarge{kMaxPersonVcardBytes});
    auto card = vcard::parse_vcard(vcard_text);
    if (!card) return std::unexpected(std::move(card.error()));

    Array client_data;
    if (server_copy != nullptr) {
        if (const auto* kept = person_list(*server_copy, "clientData")) {
            // Entries that is_foreign_client_data picks out are carried over ahead of this
            // program's own two. The list built here is the complete one sent, so an entry not
            // copied would be missing from it.
            for (const auto& entry : *kept) {
                if (is_foreign_client_data(entry)) client_data.push_back(entry);
            }
        }
    }
    client_data.emplace_back(Object{{"key", kClientDataUidKey}, {"value", card->uid}});
    // The card is stored whole, because properties without a Google field would otherwise have
    // nowhere to be kept; person_to_vcard reads it back from this key.
    client_data.emplace_back(Object{{"key", kClientDataVcardKey}, {"value", vcard::serialize_vcard_lines(*card)}});

    Array addresses;
    const auto raw_addresses = person_raw_address_values(card->lines);
    for (std::size_t a = 0; a < card->addresses.size(); ++a) {
        const auto& address = card->addresses[a];
        // Raw and parsed addresses are paired by index, which holds only when their counts agree.
        // Otherwise the parsed values are used, and an escaped semicolon in them may split a
        // component.
        auto components = person_address_components(raw_addresses.size() == card->addresses.size()
                                                         ? raw_addresses[a]
                                                         : std::string_view(address.value));
        Object element{{"type", address.label}};
        for (std::size_t i = 0; i < kPersonAddressMembers.size(); ++i) {
            // A short value is filled up with empty text: three components leave city to country
            // empty. Components past the seventh are ignored.
            element.emplace(kPersonAddressMembers[i], i < components.size() ? components[i] : std::string());
        }
        addresses.emplace_back(std::move(element));
    }
    Object person{
        {"names", Array{Object{{"givenName", card->given}, {"familyName", card->family},
                               {"unstructuredName", card->display_name}}}},
        {"emailAddresses", person_pairs(card->emails)},
        {"phoneNumbers", person_pairs(card->phones)},
        {"addresses", std::move(addresses)},
        {"organizations", Array{Object{{"name", card->org}, {"title", card->title}}}},
        {"biographies", Array{Object{{"value", card->notes}, {"contentType", "TEXT_PLAIN"}}}},
        {"clientData", std::move(client_data)},
    };
    // The merge comes last, since it compares the server's entries with the finished ones and adds
    // to them.
    if (server_copy != nullptr) person_merge_server_copy(*server_copy, person, card->notes);
    return JsonValue(std::move(person));
}

std::expected<std::string, ProviderError> person_to_vcard(const JsonValue& person) {
    const auto* resource_name = person_member(person, "resourceName");
    if (resource_name == nullptr || resource_name->if_string() == nullptr || resource_name->if_string()->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    // Without a stored UID the resource name serves, prefix included: "people/c123" becomes
    // "people/c123@google", the same on each read while the name stays the same.
    const auto uid = client_data_value(person, kClientDataUidKey).value_or(*resource_name->if_string() + "@google");
    const auto* name = person_first(person, "names");
    const auto* organization = person_first(person, "organizations");

    std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    auto add = [&text](std::string_view line) { text.append(line).append("\r\n"); };
    add("UID:" + escape_ical_text(uid));
    add("FN:" + escape_ical_text(person_text(name, "displayName")));
    // N has five components: family and given name are filled, and the last three stay empty. The
    // separating semicolons are added after escaping, or they would be escaped too.
    add("N:" + escape_ical_text(person_text(name, "familyName")) + ";" +
        escape_ical_text(person_text(name, "givenName")) + ";;;");
    add("ORG:" + escape_ical_text(person_text(organization, "name")));
    add("TITLE:" + escape_ical_text(person_text(organization, "title")));
    for (const auto& [member, property] : {std::pair{"emailAddresses", "EMAIL"}, std::pair{"phoneNumbers", "TEL"}}) {
        if (const auto* list = person_list(person, member)) {
            for (const auto& element : *list) {
                add(std::string(property) + ";TYPE=" + person_type(person_text(&element, "type")) + ":" +
                    escape_ical_text(person_text(&element, "value")));
            }
        }
    }
    if (const auto* list = person_list(person, "addresses")) {
        for (const auto& element : *list) {
            std::string line = "ADR;TYPE=" + person_type(person_text(&element, "type")) + ":";
            for (std::size_t i = 0; i < kPersonAddressMembers.size(); ++i) {
                // The seven members give six bare separators, while a semicolon inside a member is
                // escaped. person_address_components can then split the value back into the same
                // parts.
                if (i > 0) line += ';';
                line += escape_ical_text(person_text(&element, kPersonAddressMembers[i]));
            }
            add(line);
        }
    }
    if (const auto* biography = person_first(person, "biographies")) {
        add("NOTE:" + escape_ical_text(person_text(biography, "value")));
    }
    add("END:VCARD");

    // The text is parsed back so that Google's fields and the stored card meet in the same form; a
    // text the parser refuses ends in an error.
    auto fresh = vcard::parse_vcard(text);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    const auto kept_text = client_data_value(person, kClientDataVcardKey);
    // A contact without a stored card, such as one made elsewhere, is served from Google's fields
    // alone.
    if (!kept_text) return vcard::serialize_vcard_lines(*fresh);
    auto kept = vcard::parse_vcard(*kept_text);
    // A stored card that does not parse is an error: falling back to the fresh card would silently
    // drop whatever only the stored one holds.
    if (!kept) return std::unexpected(std::move(kept.error()));
    return vcard::write_vcard(*kept, *fresh);
}

}  // namespace quillpost::gmail
