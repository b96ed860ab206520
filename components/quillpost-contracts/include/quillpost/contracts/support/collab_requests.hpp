#pragma once
// What passes through the account, calendar, contacts, tasks and mailbox-service operations of a provider (see
// provider/*.hpp): the connection probe's answer, collection listings, the change sets of one synchronisation step,
// directory entries and automatic-reply settings.
//
// DirectoryEntry and OofSettings cross the bridge as JSON (DateRange too, declared with the calendar records); the
// others live only in memory between a provider and its caller.

#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/provider_error.hpp"

namespace quillpost::contracts {

// What a successful connection check learned.
struct ConnectionCheck {
    CapabilitySet capabilities;
    std::vector<Identity> identities;  // in the server's order; empty when the service reports none

    friend bool operator==(const ConnectionCheck&, const ConnectionCheck&) = default;
};

// One calendar as the server lists it: the server-side fields of a Calendar.
struct RemoteCalendar {
    RemoteRef remote;
    std::string name;
    std::string colour;  // empty when the server gives none
    bool is_default = false;
    bool can_write = false;
    bool is_shared = false;
    std::optional<std::string> owner;  // absent for the user's own calendars

    friend bool operator==(const RemoteCalendar&, const RemoteCalendar&) = default;
};

// One address book as the server lists it.
struct RemoteAddressBook {
    RemoteRef remote;
    std::string name;
    bool is_default = false;
    bool can_write = false;
    AddressBookKind kind = AddressBookKind::Personal;

    friend bool operator==(const RemoteAddressBook&, const RemoteAddressBook&) = default;
};

// One task list as the server lists it.
struct RemoteTaskList {
    RemoteRef remote;
    std::string name;
    std::string colour;
    bool can_write = false;

    friend bool operator==(const RemoteTaskList&, const RemoteTaskList&) = default;
};

// One changed calendar object or contact as the server holds it now.
struct ResourceChange {
    RemoteRef remote;  // remote_rev (entity tag or change key) always present
    // A calendar object's UID, carried by every component of body; a contact's vCard UID, or "urn:sha256:" and the
    // lower-case hex digest of the vCard text when it has none.
    std::string uid;
    std::string body;  // an iCalendar object or a vCard

    friend bool operator==(const ResourceChange&, const ResourceChange&) = default;
};

// One changed task as the server holds it now.
struct TaskChange {
    RemoteRef remote;  // remote_rev always present
    std::string body;  // an iCalendar VTODO

    friend bool operator==(const TaskChange&, const TaskChange&) = default;
};

// A resource that a sync step left out because it cannot be read (a malformed calendar object, an entity tag that
// cannot be tracked), so that the rest of its collection still synchronises; the caller reports it.
struct SkippedResource {
    std::string remote_id;
    ProviderError error;
    // What the user knows it by (an appointment's summary) where its text still tells; empty where it does not.
    std::string name;

    friend bool operator==(const SkippedResource&, const SkippedResource&) = default;
};

// The change set of one sync_events or sync_contacts step. A provider that cannot tell new items from changed
// ones puts every changed item in `created`; callers apply `created` then `updated` as one list.
struct ResourceDelta {
    std::vector<ResourceChange> created;
    std::vector<ResourceChange> updated;
    std::vector<std::string> removed;  // remote ids
    std::string checkpoint;            // opaque; handed back unchanged on the next step
    // Left out of this step and not recorded as synchronised in `checkpoint`: reported, and asked for again by the
    // next run (a resource whose tag cannot be tracked, by the next run's listing).
    std::vector<SkippedResource> skipped;
    // The step stopped at a bound of the provider's own before the end of the collection: the caller stores what it
    // brought and calls again with `checkpoint` to go on (in the same round). Each step's changes are whole in
    // themselves; the last step of such a run (more false) is the one after which the collection is complete.
    bool more = false;

    friend bool operator==(const ResourceDelta&, const ResourceDelta&) = default;
};

// The change set of one sync_tasks step, with the same rules as ResourceDelta.
struct TaskDelta {
    std::vector<TaskChange> created;
    std::vector<TaskChange> updated;
    std::vector<std::string> removed;
    std::string checkpoint;
    std::vector<SkippedResource> skipped;

    friend bool operator==(const TaskDelta&, const TaskDelta&) = default;
};

// One person found in an organisation directory.
struct DirectoryEntry {
    std::string display_name;
    std::vector<std::string> emails;  // in the directory's order
    std::vector<std::string> phones;
    std::optional<std::string> org;  // organisation or department

    friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};
QUILLPOST_RECORD(DirectoryEntry, (display_name, emails, phones, org))
QUILLPOST_MODULE(DirectoryEntry, "quillpost_contracts::support")

// The automatic-reply settings of a mailbox. `from` and `to` bound the scheduled window; both absent when the
// replies are not scheduled.
struct OofSettings {
    bool enabled = false;
    std::optional<DateTime> from;
    std::optional<DateTime> to;
    std::string subject;
    std::string text;  // the reply as plain text
    std::optional<std::string> html;

    friend bool operator==(const OofSettings&, const OofSettings&) = default;
};
QUILLPOST_RECORD(OofSettings, (enabled, from, to, subject, text, html))
QUILLPOST_MODULE(OofSettings, "quillpost_contracts::support")

}  // namespace quillpost::contracts
