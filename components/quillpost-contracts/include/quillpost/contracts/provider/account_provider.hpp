#pragma once
// The base interface behind which every account kind's provider sits, and its facets.
//
// Provider kinds and facets (the "enabled" conditions are flags fixed when the provider object is built):
//   JmapProvider     Ruzuvir         mail, calendar, contacts, tasks
//   EwsProvider      ExchangeEws     mail, calendar, contacts, tasks, mailbox services
//   GraphProvider    MicrosoftGraph  mail, calendar when calendar access is enabled
//   ImapProvider     Imap            mail
//   CalDavProvider   CalDav          calendar
//   Pop3Provider     Pop3            mail
//   GmailProvider    Gmail           mail, calendar, contacts, tasks when task access is enabled
//   LocalProvider    Local           mail, calendar, contacts
//
// A facet accessor returns the same object seen through the facet interface, or null when the account has no
// such data. A caller asks the base object each time it needs a facet and keeps no facet apart from the object
// (the pointer lives as long as the provider object). See result.hpp for how operations run and fail.
//
// The checkpoint of sync_folder, sync_folder_bounded, sync_events, sync_contacts and sync_tasks is opaque text
// that only the provider understands. The sync engine stores it per folder or collection exactly as received and
// hands it back unchanged; it never parses or compares it. An absent checkpoint means a first run from an empty
// state. A provider accepts every checkpoint it produced itself and may answer Protocol for one it cannot read.

#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::contracts {

class MailProvider;
class CalendarProvider;
class ContactsProvider;
class TasksProvider;
class MailboxServicesProvider;

// Operations in contract order; every implementation lists them in this order too.
class AccountProvider {
  public:
    virtual ~AccountProvider() = default;

    // Plain call: the kind stored in the account's row.
    virtual AccountKind account_kind() const = 0;
    // The host name of the service endpoint, where the provider knows one. Never fails. Default: none.
    virtual std::optional<std::string> server_host(const CancelToken& cancel);
    // Plain call: bytes received by the provider's transport since it was built, where it counts them.
    virtual std::optional<std::uint64_t> received_bytes() const = 0;
    // Signs in against the settings' endpoints and probes the service.
    [[nodiscard]] virtual ProviderResult<ConnectionCheck> check_connection(const Credentials& credentials,
                                                                           const AccountSettings& settings,
                                                                           const CancelToken& cancel) = 0;
    // The settings to keep, once they work end to end. Default: check_connection, then a copy of `settings`.
    [[nodiscard]] virtual ProviderResult<AccountSettings> verify_account(const Credentials& credentials,
                                                                         const AccountSettings& settings,
                                                                         const CancelToken& cancel);
    [[nodiscard]] virtual ProviderResult<CapabilitySet> capabilities(const CancelToken& cancel) = 0;
    // Plain calls.
    virtual MailProvider* mail() = 0;
    virtual CalendarProvider* calendar() = 0;
    virtual ContactsProvider* contacts() = 0;
    virtual TasksProvider* tasks() = 0;
    virtual MailboxServicesProvider* mailbox_services() = 0;
};

}  // namespace quillpost::contracts
