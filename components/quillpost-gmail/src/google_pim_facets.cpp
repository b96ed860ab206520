// The calendar, contacts and tasks facets of the Gmail provider, each operation handed to its Google routine.

#include "google_calendars.hpp"
#include "google_contacts.hpp"
#include "google_task_lists.hpp"
#include "google_tasks.hpp"
#include "gmail_provider.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "task_writes.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::CancelToken;
using contracts::ProviderResult;
using contracts::RemoteRef;

// Shared by `write_task` and `import_task`. It returns the whole result, outcome included, since
// the import needs to know whether the task was already there.
[[nodiscard]] ProviderResult<GoogleTaskWrite> facet_write_task(GmailProvider& provider, const RemoteRef& list,
                                                               std::string_view item,
                                                               const std::optional<RemoteRef>& existing,
                                                               const CancelToken& cancel) {
    // The body is made first, so an item that cannot become a Google task ends here, before the
    // upsert. The item text still goes along with the body.
    auto body = google_task_body(item);
    if (!body) return std::unexpected(std::move(body.error()));
    return google_upsert_task(provider, list, item, *body, existing, cancel);
}

// The task methods below call this first, because a caller can reach them on the provider itself
// without passing through `tasks()`. With tasks off, they fail as unsupported before their Google
// routine runs.
[[nodiscard]] ProviderResult<void> facet_tasks_allowed(const GmailProvider& provider) {
    if (!provider.tasks_enabled()) return std::unexpected(contracts::unsupported(texts::kGoogleTasksCapability));
    return {};
}

}  // namespace

// Null means that this account has no tasks facet, so a caller must test the pointer. Otherwise it
// points to this same object, seen as its TasksProvider base, and is valid as long as the provider
// lives.
contracts::TasksProvider* GmailProvider::tasks() {
    return tasks_enabled_ ? static_cast<contracts::TasksProvider*>(this) : nullptr;
}

// ---- CalendarProvider ----

ProviderResult<std::vector<contracts::RemoteCalendar>> GmailProvider::list_calendars(const CancelToken& cancel) {
    return google_list_calendars(*this, cancel);
}

// Google offers no listing of series within a window, so the window is not used: every step lists the calendar.
ProviderResult<contracts::ResourceDelta> GmailProvider::sync_events(const RemoteRef& calendar,
                                                                    const std::optional<std::string>& checkpoint,
                                                                    const contracts::DateRange&,
                                                                    const CancelToken& cancel) {
    return google_sync_events(*this, calendar, checkpoint, cancel);
}

ProviderResult<std::string> GmailProvider::fetch_event(const RemoteRef& event, const CancelToken& cancel) {
    return google_fetch_event(*this, event, cancel);
}

ProviderResult<RemoteRef> GmailProvider::write_event(const RemoteRef& collection, std::string_view item,
                                                     const std::optional<RemoteRef>& existing,
                                                     bool send_scheduling_messages, const CancelToken& cancel) {
    auto written = google_upsert_event(*this, collection, item, existing, send_scheduling_messages, false, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::move(written->event);
}

ProviderResult<void> GmailProvider::delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                                 const CancelToken& cancel) {
    return google_delete_event(*this, event, send_scheduling_messages, cancel);
}

ProviderResult<void> GmailProvider::respond_to_invitation(const RemoteRef& event, contracts::PartStat answer,
                                                          const std::optional<std::string>& comment,
                                                          const CancelToken& cancel) {
    return google_respond_to_invitation(*this, event, answer, comment, cancel);
}

// Fails whatever the arguments, without a request; the parameters are unnamed because nothing
// reads them. The error means that the feature is missing, which differs from an empty answer: it
// does not say that the people asked about are free.
ProviderResult<std::vector<contracts::FreeBusy>> GmailProvider::free_busy(std::span<const std::string>,
                                                                          const contracts::DateRange&,
                                                                          const CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kFreeBusyNotEnabled));
}

// An export is the same text as `fetch_event` gives, so a change to the fetch routine changes
// exports as well.
ProviderResult<std::string> GmailProvider::export_event(const RemoteRef& event, const CancelToken& cancel) {
    return google_fetch_event(*this, event, cancel);
}

ProviderResult<contracts::ImportOutcome> GmailProvider::import_event(const RemoteRef& collection, std::string_view item,
                                                                     std::string_view uid, const CancelToken& cancel) {
    return google_import_event(*this, collection, item, uid, cancel);
}

// ---- ContactsProvider ----

ProviderResult<std::vector<contracts::RemoteAddressBook>> GmailProvider::list_address_books(const CancelToken&) {
    return google_address_books(*this);
}

// The checkpoint is the one an earlier delta carried. The routine loads the names stored for it
// and compares them with the present listing to work out removals.
ProviderResult<contracts::ResourceDelta> GmailProvider::sync_contacts(const RemoteRef& address_book,
                                                                      const std::optional<std::string>& checkpoint,
                                                                      const CancelToken& cancel) {
    return google_sync_contacts(*this, address_book, checkpoint, cancel);
}

ProviderResult<std::string> GmailProvider::fetch_contacts(const RemoteRef& contact, const CancelToken& cancel) {
    return google_fetch_contact(*this, contact, cancel);
}

// With `existing` the call updates that person, and a stale revision is a Conflict; without it the
// call is a creation guarded by the card's UID.
ProviderResult<RemoteRef> GmailProvider::write_contact(const RemoteRef& collection, std::string_view item,
                                                       const std::optional<RemoteRef>& existing,
                                                       const CancelToken& cancel) {
    auto written = google_upsert_contact(*this, collection, item, existing, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    // `adopted` is dropped here. When a creation meets a person that already carries the UID, the
    // caller gets that person's reference although the card was not written. `import_contact`
    // keeps the two cases apart.
    return std::move(written->contact);
}

// The reference should carry the revision last read: the routine compares it with the server's,
// and a reference without one is a Conflict unless the person is already gone.
ProviderResult<void> GmailProvider::delete_contact(const RemoteRef& contact, const CancelToken& cancel) {
    return google_delete_contact(*this, contact, cancel);
}

// Fails as unsupported for any search text, without a request; the user's own contacts are not
// searched in its place.
ProviderResult<std::vector<contracts::DirectoryEntry>> GmailProvider::directory_search(std::string_view, std::uint32_t,
                                                                                       const CancelToken&) {
    return std::unexpected(contracts::unsupported(texts::kGoogleDirectoryCapability));
}

ProviderResult<std::string> GmailProvider::export_contact(const RemoteRef& contact, const CancelToken& cancel) {
    return google_fetch_contact(*this, contact, cancel);
}

// `uid` must equal the UID inside the card, or the import fails before anything is sent. The
// outcome tells a card that was stored from a person that already carried the UID.
ProviderResult<contracts::ImportOutcome> GmailProvider::import_contact(const RemoteRef& collection,
                                                                       std::string_view item, std::string_view uid,
                                                                       const CancelToken& cancel) {
    return google_import_contact(*this, collection, item, uid, cancel);
}

// ---- TasksProvider ----

ProviderResult<std::vector<contracts::RemoteTaskList>> GmailProvider::list_task_lists(const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    return google_list_task_lists(*this, cancel);
}

// Stored ids are kept per task list, so a checkpoint has to come back with the list it was given
// for.
ProviderResult<contracts::TaskDelta> GmailProvider::sync_tasks(const RemoteRef& list,
                                                               const std::optional<std::string>& checkpoint,
                                                               const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    return google_sync_tasks(*this, list, checkpoint, cancel);
}

ProviderResult<std::string> GmailProvider::fetch_tasks(const RemoteRef& task, const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    return google_fetch_task(*this, task, cancel);
}

ProviderResult<contracts::ImportOutcome> GmailProvider::import_task(const RemoteRef& list, std::string_view item,
                                                                    const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    // No existing reference is passed, so it is left to the upsert to notice a task that is
    // already there.
    auto written = facet_write_task(*this, list, item, std::nullopt, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    // AlreadyPresent becomes ImportExisting; any other outcome counts as stored.
    if (written->outcome == GoogleTaskOutcome::AlreadyPresent) {
        return contracts::ImportOutcome(contracts::ImportExisting{std::move(written->task)});
    }
    return contracts::ImportOutcome(contracts::ImportStored{std::move(written->task)});
}

ProviderResult<RemoteRef> GmailProvider::write_task(const RemoteRef& list, std::string_view item,
                                                    const std::optional<RemoteRef>& existing,
                                                    const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    auto written = facet_write_task(*this, list, item, existing, cancel);
    if (!written) return std::unexpected(std::move(written.error()));
    // The outcome is dropped, as with contacts: a caller that must tell a stored task from one
    // already present uses `import_task`.
    return std::move(written->task);
}

// A task already gone counts as deleted. A revision in the reference makes the delete conditional;
// without one the task is deleted whatever its present state.
ProviderResult<void> GmailProvider::delete_task(const RemoteRef& task, const CancelToken& cancel) {
    if (auto allowed = facet_tasks_allowed(*this); !allowed) return std::unexpected(allowed.error());
    return google_delete_task(*this, task, cancel);
}

}  // namespace quillpost::gmail
