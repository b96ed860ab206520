// The contacts facet: an Exchange mailbox's contact folders as address books, their contacts synchronised and
// read as vCards, and contacts written back as Contact items.
//
// Exchange cannot hold all of a vCard: the card this system last wrote is kept on the item in the application
// property Canonical, and its UID in Uid, so that reading lays Exchange's fields over the stored card and a create
// or an import finds an item that already exists.

#include <array>
#include <set>

#include "app_properties.hpp"
#include "contact_card.hpp"
#include "ews_provider.hpp"
#include "folders.hpp"
#include "item_readers.hpp"
#include "item_sync.hpp"
#include "items.hpp"
#include "texts.hpp"

#include "quillpost/contracts/texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError permission_denied() {
    return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

struct DictionaryEntry {
    std::string key;
    const EwsElement* element;
};

std::vector<DictionaryEntry> entries_of(const EwsElement* dictionary) {
    std::vector<DictionaryEntry> out;
    if (!dictionary) return out;
    for (const auto& entry : dictionary->children) {
        const auto* key = entry.attribute("Key");
        out.push_back({key ? *key : std::string(), &entry});
    }
    return out;
}

const DictionaryEntry* entry_with_key(const std::vector<DictionaryEntry>& entries, std::string_view key) {
    for (const auto& entry : entries)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::string indexed_field(std::string_view uri, std::string_view key) {
    return "<t:IndexedFieldURI FieldURI=\"" + xml_escape(uri) + "\" FieldIndex=\"" + xml_escape(key) + "\"/>";
}

// The dictionary element of the mapping's field XML, read back so that its entries can be compared with the item's.
[[nodiscard]] std::expected<EwsElement, ProviderError> read_field_xml(std::string_view xml) {
    auto document = read_xml_document(
        "<t:Fields xmlns:t=\"" + std::string(kTypesNamespace) + "\">" + std::string(xml) + "</t:Fields>",
        single_read_text(texts::kInvalidXmlResponse));
    if (!document) return std::unexpected(document.error());
    if (document->children.size() != 1) return std::unexpected(protocol_error(texts::kInvalidXmlResponse));
    return std::move(document->children.front());
}

// Sets of every new entry, after deletes of the old keys the card no longer has.
void keyed_dictionary_updates(std::string& updates, std::string_view dictionary, std::string_view uri,
                              const std::vector<DictionaryEntry>& old_entries,
                              const std::vector<DictionaryEntry>& new_entries) {
    for (const auto& old : old_entries)
        if (!entry_with_key(new_entries, old.key))
            updates += "<t:DeleteItemField>" + indexed_field(uri, old.key) + "</t:DeleteItemField>";
    for (const auto& entry : new_entries)
        updates += "<t:SetItemField>" + indexed_field(uri, entry.key) + "<t:Contact><t:" + std::string(dictionary) +
                   "><t:Entry Key=\"" + xml_escape(entry.key) + "\">" + xml_escape(entry.element->text) +
                   "</t:Entry></t:" + std::string(dictionary) + "></t:Contact></t:SetItemField>";
}

// Postal addresses change one part at a time: each part the card has is set, each part only the item has is
// deleted.
void postal_updates(std::string& updates, const std::vector<DictionaryEntry>& old_entries,
                    const std::vector<DictionaryEntry>& new_entries) {
    static constexpr std::array<std::string_view, 3> kKeys{"Home", "Business", "Other"};
    static constexpr std::array<std::string_view, 5> kParts{"Street", "City", "State", "CountryOrRegion",
                                                            "PostalCode"};
    auto part_text = [](const DictionaryEntry* entry, std::string_view part) -> std::string {
        if (!entry) return {};
        const auto* found = xml_find_child(*entry->element, part);
        return found ? found->text : std::string();
    };
    for (auto key : kKeys) {
        const auto* now = entry_with_key(new_entries, key);
        const auto* before = entry_with_key(old_entries, key);
        for (auto part : kParts) {
            const std::string field = indexed_field("contacts:PhysicalAddress:" + std::string(part), key);
            const std::string text = part_text(now, part);
            if (!text.empty())
                updates += "<t:SetItemField>" + field + "<t:Contact><t:PhysicalAddresses><t:Entry Key=\"" +
                           xml_escape(key) + "\"><t:" + std::string(part) + ">" + xml_escape(text) + "</t:" +
                           std::string(part) + "></t:Entry></t:PhysicalAddresses></t:Contact></t:SetItemField>";
            else if (!part_text(before, part).empty())
                updates += "<t:DeleteItemField>" + field + "</t:DeleteItemField>";
        }
    }
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteAddressBook>> EwsProvider::list_address_books(
    const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto folders = ews_list_class_folders(account_id(), **connection, "IPF.Contact", cancel);
    if (!folders) return std::unexpected(folders.error());
    const auto default_book = (*connection)->folders.find("contacts");
    std::vector<contracts::RemoteAddressBook> out;
    for (auto& folder : *folders) {
        contracts::RemoteAddressBook book;
        book.is_default =
            default_book != (*connection)->folders.end() && default_book->second == folder.remote.remote_id;
        book.remote = std::move(folder.remote);
        book.name = std::move(folder.name);
        book.can_write = folder.writable;
        book.kind = contracts::AddressBookKind::Personal;
        out.push_back(std::move(book));
    }
    return out;
}

ProviderResult<contracts::ResourceDelta> EwsProvider::sync_contacts(const contracts::RemoteRef& address_book,
                                                                    const std::optional<std::string>& checkpoint,
                                                                    const contracts::CancelToken& cancel) {
    if (!owns(address_book) || address_book.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto step = ews_sync_folder_items(account_id(), **connection, address_book, checkpoint, std::nullopt, cancel);
    if (!step) return std::unexpected(step.error());
    contracts::ResourceDelta delta;
    delta.removed = std::move(step->deleted);
    delta.checkpoint = std::move(step->checkpoint);
    for (const auto& changed : step->changed) {
        auto item = ews_get_item((*connection)->transport, changed.id, false, cancel);
        if (!item) {
            if (item.error().kind() == contracts::ProviderErrorKind::NotFound) {
                delta.removed.push_back(changed.id);
                continue;
            }
            return std::unexpected(item.error());
        }
        // Distribution lists live in contact folders too; they are no contacts and are passed over.
        if (item->name != "Contact") continue;
        auto text = ews_contact_to_vcard(*item);
        if (!text) return std::unexpected(text.error());
        auto card = vcard::parse_vcard(*text);
        if (!card) return std::unexpected(card.error());
        auto remote = single_response_item(account_id(), *item);
        if (!remote) return std::unexpected(remote.error());
        delta.created.push_back({std::move(*remote), std::move(card->uid), std::move(*text)});
    }
    return delta;
}

ProviderResult<std::string> EwsProvider::read_contact(const EwsConnection& connection,
                                                      const contracts::RemoteRef& contact,
                                                      const contracts::CancelToken& cancel) {
    if (!owns(contact) || contact.remote_id.empty()) return std::unexpected(permission_denied());
    auto item = ews_get_item(connection.transport, contact.remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    if (item->name != "Contact") return std::unexpected(protocol_error(texts::kNotAContact));
    return ews_contact_to_vcard(*item);
}

ProviderResult<std::string> EwsProvider::fetch_contacts(const contracts::RemoteRef& contact,
                                                        const contracts::CancelToken& cancel) {
    if (!owns(contact) || contact.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    return read_contact(**connection, contact, cancel);
}

ProviderResult<std::string> EwsProvider::export_contact(const contracts::RemoteRef& contact,
                                                        const contracts::CancelToken& cancel) {
    return fetch_contacts(contact, cancel);
}

ProviderResult<contracts::RemoteRef> EwsProvider::ews_save_contact(const EwsConnection& connection,
                                                                   std::string_view text,
                                                                   const std::optional<contracts::RemoteRef>& existing,
                                                                   const contracts::RemoteRef& address_book,
                                                                   const contracts::CancelToken& cancel) {
    if (!owns(address_book) || address_book.remote_id.empty()) return std::unexpected(permission_denied());
    auto card = vcard::parse_vcard(text);
    if (!card) return std::unexpected(card.error());
    auto fields = ews_contact_fields(*card);
    if (!fields) return std::unexpected(fields.error());
    const std::string canonical = vcard::serialize_vcard_lines(*card);

    if (!existing) {
        std::string content = fields->front().second + ews_app_property_value_xml("Uid", card->uid) +
                              ews_app_property_value_xml("Canonical", canonical);
        // Exchange's schema wants at least one entry in a dictionary: a card without e-mail, phone or address
        // leaves that dictionary out instead of failing to be created.
        for (std::size_t i = 1; i < fields->size(); ++i) {
            const auto& [uri, xml] = (*fields)[i];
            const bool dictionary = uri == "contacts:EmailAddresses" || uri == "contacts:PhoneNumbers" ||
                                    uri == "contacts:PhysicalAddresses";
            if (dictionary && xml.find("<t:Entry") == std::string::npos) continue;
            content += xml;
        }
        auto created = ews_create_item(connection.transport, address_book.remote_id, "Contact", content, false, cancel);
        if (!created) return std::unexpected(created.error());
        return single_response_item(account_id(), *created);
    }

    // Every mapping error is found before the first request.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDictionaries{{
        {"EmailAddresses", "contacts:EmailAddress"},
        {"PhoneNumbers", "contacts:PhoneNumber"},
        {"PhysicalAddresses", ""},
    }};
    std::map<std::string, EwsElement, std::less<>> new_dictionaries;
    std::string updates;
    for (const auto& [uri, xml] : *fields) {
        const std::string_view name = std::string_view(uri).substr(uri.find(':') + 1);
        if (std::any_of(kDictionaries.begin(), kDictionaries.end(), [&](const auto& d) { return d.first == name; })) {
            auto element = read_field_xml(xml);
            if (!element) return std::unexpected(element.error());
            new_dictionaries.emplace(std::string(name), std::move(*element));
        } else {
            updates += ews_set_item_field_xml("Contact", uri, xml);
        }
    }

    auto target = ews_fetch_item(account_id(), connection.transport, *existing, cancel);
    if (!target) return std::unexpected(target.error());
    auto current = read_contact(connection, *target, cancel);
    if (!current) return std::unexpected(current.error());
    auto current_card = vcard::parse_vcard(*current);
    if (!current_card) return std::unexpected(current_card.error());
    if (current_card->uid != card->uid) return std::unexpected(protocol_error(contracts::kContactUidCannotChange));
    auto item = ews_get_item(connection.transport, target->remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    for (const auto& [name, uri] : kDictionaries) {
        const auto old_entries = entries_of(xml_find_child(*item, name));
        const auto new_entries = entries_of(&new_dictionaries.at(std::string(name)));
        if (uri.empty())
            postal_updates(updates, old_entries, new_entries);
        else
            keyed_dictionary_updates(updates, name, uri, old_entries, new_entries);
    }
    updates += ews_set_extended_property_xml("Contact", "Uid", card->uid);
    updates += ews_set_extended_property_xml("Contact", "Canonical", canonical);
    auto answer = ews_update_item(connection.transport, *target, updates, false, cancel);
    if (!answer) return std::unexpected(answer.error());
    return single_response_item(account_id(), *answer);
}

ProviderResult<contracts::RemoteRef> EwsProvider::write_contact(const contracts::RemoteRef& collection,
                                                                std::string_view item,
                                                                const std::optional<contracts::RemoteRef>& existing,
                                                                const contracts::CancelToken& cancel) {
    contracts::MutexLock lock(creation_mutex_);
    if (!owns(collection) || collection.remote_id.empty()) return std::unexpected(permission_denied());
    auto card = vcard::parse_vcard(item);
    if (!card) return std::unexpected(card.error());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    if (existing) return ews_save_contact(**connection, item, existing, collection, cancel);
    auto found = ews_find_item_by_property((*connection)->transport, collection.remote_id,
                                           ews_app_property_uri_xml("Uid"), card->uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        // The contact is already there (a create whose answer was lost, replayed after a local edit): it gets the
        // caller's card instead of being answered as if it had been written.
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        return ews_save_contact(**connection, item, *there, collection, cancel);
    }
    return ews_save_contact(**connection, item, std::nullopt, collection, cancel);
}

ProviderResult<void> EwsProvider::delete_contact(const contracts::RemoteRef& contact,
                                                 const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    return ews_delete_item(account_id(), (*connection)->transport, "Contact", contact, false, cancel);
}

ProviderResult<contracts::ImportOutcome> EwsProvider::import_contact(const contracts::RemoteRef& collection,
                                                                     std::string_view item, std::string_view uid,
                                                                     const contracts::CancelToken& cancel) {
    if (!owns(collection) || collection.remote_id.empty()) return std::unexpected(permission_denied());
    auto card = vcard::parse_vcard(item);
    if (!card) return std::unexpected(card.error());
    if (card->uid != uid) return std::unexpected(protocol_error(contracts::kContactUidMismatch));
    contracts::MutexLock lock(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto found = ews_find_item_by_property((*connection)->transport, collection.remote_id,
                                           ews_app_property_uri_xml("Uid"), uid, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        auto there = single_response_item(account_id(), found->front());
        if (!there) return std::unexpected(there.error());
        return contracts::ImportOutcome{contracts::ImportExisting{std::move(*there)}};
    }
    auto stored = ews_save_contact(**connection, item, std::nullopt, collection, cancel);
    if (!stored) return std::unexpected(stored.error());
    return contracts::ImportOutcome{contracts::ImportStored{std::move(*stored)}};
}

}  // namespace quillpost::ews
