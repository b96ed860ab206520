#pragma once
// The contacts facet of a provider. See result.hpp for how operations run and fail.
//
// A collection or contact reference of another account is refused with Auth and PermissionDenied before anything
// is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::contracts {

// Operations in contract order; every implementation lists them in this order too.
class ContactsProvider {
  public:
    virtual ~ContactsProvider() = default;

    // In the server's order.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteAddressBook>> list_address_books(
        const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<ResourceDelta> sync_contacts(const RemoteRef& address_book,
                                                                      const std::optional<std::string>& checkpoint,
                                                                      const CancelToken& cancel) = 0;
    // The contact's vCard as the server holds it now.
    [[nodiscard]] virtual ProviderResult<std::string> fetch_contacts(const RemoteRef& contact,
                                                                     const CancelToken& cancel) = 0;
    // `existing` absent creates the contact.
    [[nodiscard]] virtual ProviderResult<RemoteRef> write_contact(const RemoteRef& collection, std::string_view item,
                                                                  const std::optional<RemoteRef>& existing,
                                                                  const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> delete_contact(const RemoteRef& contact, const CancelToken& cancel) = 0;
    // At most `limit` entries in the directory's order; empty when the directory finds nobody.
    [[nodiscard]] virtual ProviderResult<std::vector<DirectoryEntry>> directory_search(std::string_view query,
                                                                                       std::uint32_t limit,
                                                                                       const CancelToken& cancel) = 0;
    // vCard text for a transfer.
    [[nodiscard]] virtual ProviderResult<std::string> export_contact(const RemoteRef& contact,
                                                                     const CancelToken& cancel) = 0;
    // Keeps the contact's identity as import_event does.
    [[nodiscard]] virtual ProviderResult<ImportOutcome> import_contact(const RemoteRef& collection,
                                                                       std::string_view item, std::string_view uid,
                                                                       const CancelToken& cancel) = 0;
};

}  // namespace quillpost::contracts
