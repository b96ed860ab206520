#pragma once
// The contacts facet of a Google account: its one address book "contacts", listed in full on every sync, and the
// writes guarded by the person's entity tag (read and compared first) and, for creations, by the vCard's UID.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmail_provider.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

inline constexpr std::string_view kGoogleAddressBookId = "contacts";

[[nodiscard]] std::vector<contracts::RemoteAddressBook> google_address_books(const GmailProvider& provider);
// Every person of the user's connections, all pages, as received.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> google_list_connections(
    GmailProvider& provider, const contracts::CancelToken& cancel);
// A person that cannot be read is skipped and reported, so the rest of the book still syncs.
[[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> google_sync_contacts(
    GmailProvider& provider, const contracts::RemoteRef& book, const std::optional<std::string>& token,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<std::string> google_fetch_contact(GmailProvider& provider,
                                                                          const contracts::RemoteRef& contact,
                                                                          const contracts::CancelToken& cancel);

struct GoogleContactWrite {
    bool adopted = false;  // a person already carried the UID; nothing was written
    contracts::RemoteRef contact;
};
[[nodiscard]] contracts::ProviderResult<GoogleContactWrite> google_upsert_contact(
    GmailProvider& provider, const contracts::RemoteRef& book, std::string_view vcard,
    const std::optional<contracts::RemoteRef>& existing, const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> google_import_contact(
    GmailProvider& provider, const contracts::RemoteRef& book, std::string_view vcard, std::string_view uid,
    const contracts::CancelToken& cancel);
// A person already gone counts as deleted; one changed since `contact` was read is a Conflict.
[[nodiscard]] contracts::ProviderResult<void> google_delete_contact(GmailProvider& provider,
                                                                    const contracts::RemoteRef& contact,
                                                                    const contracts::CancelToken& cancel);

// "contact-import:" + the SHA-256 of the UID in hexadecimal.
[[nodiscard]] std::string google_contact_import_key(std::string_view uid);

}  // namespace quillpost::gmail
