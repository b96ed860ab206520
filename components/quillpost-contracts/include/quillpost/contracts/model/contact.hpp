#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

enum class AddressBookKind { Personal, Directory };
QUILLPOST_ENUM(AddressBookKind, Personal, Directory)
QUILLPOST_MODULE(AddressBookKind, "quillpost_contracts::model")

// An address book of an account.
struct AddressBook {
    LocalId id;
    LocalId account_id;
    std::string name;
    RemoteRef remote;
    std::optional<std::string> sync_token;
    bool is_default = false;
    bool can_write = false;
    AddressBookKind kind{};
    friend bool operator==(const AddressBook&, const AddressBook&) = default;
};
QUILLPOST_RECORD(AddressBook, (id, account_id, name, remote, sync_token, is_default, can_write, kind))
QUILLPOST_MODULE(AddressBook, "quillpost_contracts::model")

// One labelled value of a contact: an e-mail address, a telephone number or a postal address as one text.
struct Labelled {
    std::string label;
    std::string value;
    friend bool operator==(const Labelled&, const Labelled&) = default;
};
QUILLPOST_RECORD(Labelled, (label, value))
QUILLPOST_MODULE(Labelled, "quillpost_contracts::model")

// A contact in an address book.
struct Contact {
    LocalId id;
    LocalId addressbook_id;
    RemoteRef remote;
    std::string uid;
    Fingerprint vcard_blob_ref;
    std::string display_name;
    std::string given;
    std::string family;
    std::string org;
    std::string title;
    std::vector<Labelled> emails;
    std::vector<Labelled> phones;
    std::vector<Labelled> addresses;
    std::optional<Fingerprint> photo_blob_ref;
    std::string notes;
    std::optional<std::string> etag;
    friend bool operator==(const Contact&, const Contact&) = default;
};
QUILLPOST_RECORD(Contact, (id, addressbook_id, remote, uid, vcard_blob_ref, display_name, given, family, org, title,
                           emails, phones, addresses, photo_blob_ref, notes, etag))
QUILLPOST_MODULE(Contact, "quillpost_contracts::model")

// A contact edit handed in by the page; read only.
struct ContactDraft {
    // The stored contact the edit replaces; absent for a new one.
    std::optional<LocalId> id;
    LocalId addressbook_id;
    std::optional<Fingerprint> expected_revision;
    std::optional<std::string> creation_token;
    std::string display_name;
    std::string given;
    std::string family;
    std::string org;
    std::string title;
    std::string notes;
    std::vector<Labelled> emails;
    std::vector<Labelled> phones;
    std::vector<Labelled> addresses;
    friend bool operator==(const ContactDraft&, const ContactDraft&) = default;
};
QUILLPOST_RECORD(ContactDraft, (id, addressbook_id, expected_revision, creation_token, display_name, given, family, org,
                                title, notes, emails, phones, addresses))

}  // namespace quillpost::contracts
