// Contacts. People keeps no vCard UID of its own, so the UID travels in the person's clientData; a creation first
// scans the connections for it, and claims a "contact-import:" key before it posts. A claim left by an attempt that
// never created its person (the request failed, or the person was deleted since) no longer blocks the UID: the scan,
// run under the operation lock, proves the person absent, and the claim is taken over.

#include "google_contacts.hpp"

#include <algorithm>
#include <set>

#include "google_people.hpp"
#include "paging.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

// The read mask: People returns just the fields named here. Listing, single reads and the answers
// to writes share it, and it must keep `clientData`, where the UID and the kept card travel.
constexpr std::string_view kContactPersonFields =
    "names,emailAddresses,phoneNumbers,addresses,organizations,biographies,clientData,metadata";
// The read mask without `metadata`, which People does not accept in an update. A field named here
// but absent from the body is cleared on the server, which is why an update body is built on the
// server copy.
constexpr std::string_view kContactUpdateFields =
    "names,emailAddresses,phoneNumbers,addresses,organizations,biographies,clientData";
// Limits reads to the user's own contact entries, so profile and domain data are not merged into
// the person.
constexpr std::string_view kContactSources = "READ_SOURCE_TYPE_CONTACT";

ProviderError contact_incomplete() {
    return contracts::protocol_error(texts::kIncompleteResponse);
}

// The reference check runs first, so its error wins over NotFound. After it, a book id other than
// "contacts" is NotFound, as the account has this one book.
[[nodiscard]] ProviderResult<void> contact_check_book(const GmailProvider& provider, const RemoteRef& book) {
    if (auto checked = check_google_ref(provider, book); !checked) return checked;
    if (book.remote_id != kGoogleAddressBookId) return std::unexpected(ProviderError::NotFound{});
    return {};
}

// Checks the reference before taking the id from its resource name, so that "people/c42" becomes
// "c42" for the request path.
[[nodiscard]] ProviderResult<std::string> contact_id_of(const GmailProvider& provider, const RemoteRef& contact) {
    if (auto checked = check_google_ref(provider, contact); !checked) return std::unexpected(checked.error());
    return google_contact_id(contact.remote_id);
}

const std::string* contact_text(const JsonValue& value, std::string_view member) {
    const auto* found = value.find(member);
    return found != nullptr ? found->if_string() : nullptr;
}

// The reference of a person the server answered with: a non-empty object with a resource name.
[[nodiscard]] ProviderResult<RemoteRef> contact_ref_of(const GmailProvider& provider, const JsonValue& person) {
    const auto* name = contact_text(person, "resourceName");
    if (person.if_object() == nullptr || person.if_object()->empty() || name == nullptr || name->empty()) {
        return std::unexpected(contact_incomplete());
    }
    return remote_ref_new(provider.account_id(), *name, json_str_field(person, "etag"));
}

[[nodiscard]] ProviderResult<JsonValue> contact_read(GmailProvider& provider, std::string_view id,
                                                     const contracts::CancelToken& cancel) {
    GoogleRequest request;
    request.api = GoogleApi::People;
    request.path = {"people", std::string(id)};
    request.query = {{"personFields", std::string(kContactPersonFields)}, {"sources", std::string(kContactSources)}};
    return google_send_request(provider.transport(), request, cancel);
}

// The entity tag a read-compare guard checks: `Conflict` when the caller's copy is not the server's.
[[nodiscard]] ProviderResult<void> contact_same_tag(const RemoteRef& contact, const JsonValue& person) {
    const auto* etag = contact_text(person, "etag");
    if (person.if_object() == nullptr || person.if_object()->empty() || etag == nullptr || etag->empty()) {
        return std::unexpected(contact_incomplete());
    }
    // A reference without a revision is a Conflict too, so an update or delete does not go ahead
    // without a comparison. With "a1" held and "b2" on the server the result is Conflict; equal
    // text passes.
    if (!contact.remote_rev || *contact.remote_rev != *etag) return std::unexpected(ProviderError::Conflict{});
    return {};
}

}  // namespace

// Hashing gives a key of fixed length whatever the UID holds: 15 characters of prefix and 64
// hexadecimal digits, 79 in all. A later creation with the same UID arrives at the same key and so
// meets the earlier claim.
std::string google_contact_import_key(std::string_view uid) {
    return "contact-import:" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid));
}

std::vector<contracts::RemoteAddressBook> google_address_books(const GmailProvider& provider) {
    contracts::RemoteAddressBook book;
    book.remote = contracts::RemoteRef{provider.account_id(), std::string(kGoogleAddressBookId), std::nullopt};
    book.name = std::string(texts::kGoogleContactsBookName);
    book.is_default = true;
    book.can_write = true;
    book.kind = contracts::AddressBookKind::Personal;
    return {std::move(book)};
}

// At up to 1000 persons a page, a book of 2500 needs at least three requests. Sync relies on the
// list being complete, since a missing name reads as a removal, and a creation relies on it to
// find a UID.
ProviderResult<std::vector<JsonValue>> google_list_connections(GmailProvider& provider,
                                                               const contracts::CancelToken& cancel) {
    return google_list_all(provider.transport(), GoogleApi::People, {"people", "me", "connections"},
                           {{"personFields", std::string(kContactPersonFields)},
                            {"pageSize", "1000"},
                            {"sources", std::string(kContactSources)}},
                           "connections", cancel);
}

// Compares the names stored at the last checkpoint with the names listed now. Readable persons go
// into `created`, unreadable ones into `skipped`, and names gone from the list into `removed`. An
// error before the save leaves no new checkpoint.
ProviderResult<contracts::ResourceDelta> google_sync_contacts(GmailProvider& provider, const RemoteRef& book,
                                                              const std::optional<std::string>& token,
                                                              const contracts::CancelToken& cancel) {
    if (auto checked = contact_check_book(provider, book); !checked) return std::unexpected(checked.error());
    const std::string scope = "contacts:" + book.remote_id;
    auto previous = load_google_checkpoint(provider.state(), scope, token);
    if (!previous) return std::unexpected(std::move(previous.error()));
    std::set<std::string> known;
    if (*previous) {
        const auto* names = (*previous)->if_array();
        if (names == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
        for (const auto& name : *names) {
            // One bad entry fails the sync: passing over it would lose the later removal of that
            // person.
            if (name.if_string() == nullptr) {
                return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
            }
            known.insert(*name.if_string());
        }
    }
    auto persons = google_list_connections(provider, cancel);
    if (!persons) return std::unexpected(std::move(persons.error()));

    contracts::ResourceDelta delta;
    std::set<std::string> seen;
    for (const auto& person : *persons) {
        const auto* name = contact_text(person, "resourceName");
        // A person without a name ends the sync, while one that merely cannot be read is skipped.
        // Without a name it could not be put in `seen`, and a person known before would be
        // reported as removed.
        if (person.if_object() == nullptr || name == nullptr || name->empty()) {
            return std::unexpected(contact_incomplete());
        }
        // Kept in the seen set, so the stored copy stays until the person can be read again.
        seen.insert(*name);
        auto card = person_to_vcard(person);
        if (!card) {
            delta.skipped.push_back({*name, std::move(card.error())});
            continue;
        }
        auto parsed = vcard::parse_vcard(*card);
        if (!parsed) {
            delta.skipped.push_back({*name, std::move(parsed.error())});
            continue;
        }
        // A readable person lands here whether or not it changed, because no tag is compared with
        // the last sync; an entry may well name a contact delivered before.
        delta.created.push_back({remote_ref_new(provider.account_id(), *name, json_str_field(person, "etag")),
                                 parsed->uid, std::move(*card)});
    }
    // `set_difference` needs both ranges sorted, which `std::set` gives. With known {a, b, c} and
    // seen {b, c, d}, `removed` gets a; d is new and not a removal.
    std::set_difference(known.begin(), known.end(), seen.begin(), seen.end(), std::back_inserter(delta.removed));
    JsonValue::Array names;
    for (const auto& name : seen) names.emplace_back(name);
    // Stores `seen` with the skipped names included, so a skipped person that later vanishes is
    // still reported as removed.
    auto saved = save_google_checkpoint(provider.state(), scope, token, JsonValue(std::move(names)));
    if (!saved) return std::unexpected(std::move(saved.error()));
    delta.checkpoint = std::move(*saved);
    return delta;
}

ProviderResult<std::string> google_fetch_contact(GmailProvider& provider, const RemoteRef& contact,
                                                 const contracts::CancelToken& cancel) {
    auto id = contact_id_of(provider, contact);
    if (!id) return std::unexpected(std::move(id.error()));
    auto person = contact_read(provider, *id, cancel);
    if (!person) return std::unexpected(std::move(person.error()));
    return person_to_vcard(*person);
}

// With `existing` it updates that person after comparing tags; without it, it creates a person
// only if none carries the UID. The order of steps matters: read before write, scan before claim,
// claim before post.
ProviderResult<GoogleContactWrite> google_upsert_contact(GmailProvider& provider, const RemoteRef& book,
                                                         std::string_view vcard_text,
                                                         const std::optional<RemoteRef>& existing,
                                                         const contracts::CancelToken& cancel) {
    if (auto checked = contact_check_book(provider, book); !checked) return std::unexpected(checked.error());
    // `held` lives to the end of the function, so the read and compare, or the scan, claim and
    // post, run as one operation. If it were released in between, another creation could pass its
    // own scan before this one posts.
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(std::move(held.error()));
    auto card = vcard::parse_vcard(vcard_text);
    if (!card) return std::unexpected(std::move(card.error()));

    GoogleRequest request;
    request.api = GoogleApi::People;
    if (existing) {
        auto id = contact_id_of(provider, *existing);
        if (!id) return std::unexpected(std::move(id.error()));
        auto server = contact_read(provider, *id, cancel);
        if (!server) return std::unexpected(std::move(server.error()));
        // Compared before the body is built, so the server details carried into the body belong to
        // the revision the caller saw.
        if (auto same = contact_same_tag(*existing, *server); !same) return std::unexpected(same.error());
        auto body = vcard_to_person(vcard_text, &*server);
        if (!body) return std::unexpected(std::move(body.error()));
        request.method = "PATCH";
        request.path = {"people", *id + ":updateContact"};
        request.query = {{"updatePersonFields", std::string(kContactUpdateFields)},
                         {"personFields", std::string(kContactPersonFields)}};
        request.body = std::move(*body);
        auto answer = google_send_request(provider.transport(), request, cancel);
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto ref = contact_ref_of(provider, *answer);
        if (!ref) return std::unexpected(std::move(ref.error()));
        return GoogleContactWrite{false, std::move(*ref)};
    }

    auto persons = google_list_connections(provider, cancel);
    if (!persons) return std::unexpected(std::move(persons.error()));
    for (const auto& person : *persons) {
        const auto* name = contact_text(person, "resourceName");
        // Two ways to match: the UID kept in clientData, or the resource name with "@google"
        // added, so a card with the UID "people/c42@google" finds the person "people/c42". A
        // missing clientData entry is an empty optional and equals no UID, not even an empty one.
        const bool carries_uid = client_data_value(person, kClientDataUidKey) == card->uid ||
                                 (person.if_object() != nullptr && name != nullptr && *name + "@google" == card->uid);
        if (!carries_uid) continue;
        // This person holds the UID but cannot be referenced; going on would create a second one.
        if (name == nullptr || name->empty()) return std::unexpected(contact_incomplete());
        return GoogleContactWrite{true, remote_ref_new(provider.account_id(), *name, json_str_field(person, "etag"))};
    }
    // Built before the claim, so a card that cannot become a person leaves no claim behind.
    auto body = vcard_to_person(vcard_text, nullptr);
    if (!body) return std::unexpected(std::move(body.error()));
    const auto key = google_contact_import_key(card->uid);
    auto claimed = provider.state().claim_state(key, google_pending_marker());
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    // False means that the key was already taken, by an unfinished attempt or by the receipt of a
    // person deleted since. The scan above found no holder, so the pending marker is written over
    // it.
    if (!*claimed) {
        if (auto taken = provider.state().save_state(key, google_pending_marker()); !taken) {
            return std::unexpected(std::move(taken.error()));
        }
    }
    request.method = "POST";
    request.path = {"people:createContact"};
    request.query = {{"personFields", std::string(kContactPersonFields)}};
    request.body = std::move(*body);
    auto answer = google_send_request(provider.transport(), request, cancel);
    // A failed request leaves the pending marker in place. The next creation takes it over or, if
    // Google did create the person, finds that person in its scan.
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto ref = contact_ref_of(provider, *answer);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // The person now carries the UID, so the scan of the next creation finds it whatever the receipt says: failing
    // here would only report a contact Google holds as not written.
    (void)provider.state().save_state(key, remote_ref_to_json(*ref));
    return GoogleContactWrite{false, std::move(*ref)};
}

// The card is parsed here first, to compare its UID with the caller's before the lock is taken or
// a request sent. Passing no `existing` selects the creation path, and `adopted` then becomes
// ImportExisting, which tells the caller that its card was not written.
ProviderResult<contracts::ImportOutcome> google_import_contact(GmailProvider& provider, const RemoteRef& book,
                                                               std::string_view vcard_text, std::string_view uid,
                                                               const contracts::CancelToken& cancel) {
    auto card = vcard::parse_vcard(vcard_text);
    if (!card) return std::unexpected(std::move(card.error()));
    if (card->uid != uid) return std::unexpected(contracts::protocol_error(contracts::kContactUidMismatch));
    auto written = google_upsert_contact(provider, book, vcard_text, std::nullopt, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    if (written->adopted) return contracts::ImportOutcome(contracts::ImportExisting{std::move(written->contact)});
    return contracts::ImportOutcome(contracts::ImportStored{std::move(written->contact)});
}

ProviderResult<void> google_delete_contact(GmailProvider& provider, const RemoteRef& contact,
                                           const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, contact); !checked) return checked;
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(std::move(held.error()));
    auto id = google_contact_id(contact.remote_id);
    if (!id) return std::unexpected(std::move(id.error()));
    auto server = contact_read(provider, *id, cancel);
    // A person gone before the delete is a success, which lets a delete be repeated; other read
    // errors are passed on.
    if (!server) {
        if (server.error().kind() == contracts::ProviderErrorKind::NotFound) return {};
        return std::unexpected(std::move(server.error()));
    }
    // The comparison has to come first because the delete request itself carries no tag.
    if (auto same = contact_same_tag(contact, *server); !same) return same;
    GoogleRequest request;
    request.api = GoogleApi::People;
    request.method = "DELETE";
    request.path = {"people", *id + ":deleteContact"};
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

}  // namespace quillpost::gmail
