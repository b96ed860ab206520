#pragma once
// The calendar facet of a provider. See result.hpp for how operations run and fail.
//
// A calendar, collection or event reference of another account is refused with Auth and PermissionDenied before
// anything is sent. A provider that cannot schedule refuses send_scheduling_messages true with Unsupported.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::contracts {

// Operations in contract order; every implementation lists them in this order too.
class CalendarProvider {
  public:
    virtual ~CalendarProvider() = default;

    // In the server's order.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteCalendar>> list_calendars(const CancelToken& cancel) = 0;
    // The changes of the calendar's events that lie in the window. Conflict means the checkpoint can no longer be
    // continued from; the caller then repeats the step once without one.
    [[nodiscard]] virtual ProviderResult<ResourceDelta> sync_events(const RemoteRef& calendar,
                                                                    const std::optional<std::string>& checkpoint,
                                                                    const DateRange& window,
                                                                    const CancelToken& cancel) = 0;
    // The event's iCalendar object as the server holds it now.
    [[nodiscard]] virtual ProviderResult<std::string> fetch_event(const RemoteRef& event,
                                                                  const CancelToken& cancel) = 0;
    // `existing` absent creates the event. Answers only the stored event's reference.
    [[nodiscard]] virtual ProviderResult<RemoteRef> write_event(const RemoteRef& collection, std::string_view item,
                                                                const std::optional<RemoteRef>& existing,
                                                                bool send_scheduling_messages,
                                                                const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> delete_event(const RemoteRef& event, bool send_scheduling_messages,
                                                            const CancelToken& cancel) = 0;
    // `answer` is Accepted, Declined or Tentative; the comment goes with the reply as its body text.
    [[nodiscard]] virtual ProviderResult<void> respond_to_invitation(const RemoteRef& event, PartStat answer,
                                                                     const std::optional<std::string>& comment,
                                                                     const CancelToken& cancel) = 0;
    // `attendees` are mail addresses.
    [[nodiscard]] virtual ProviderResult<std::vector<FreeBusy>> free_busy(std::span<const std::string> attendees,
                                                                          const DateRange& window,
                                                                          const CancelToken& cancel) = 0;
    // iCalendar text for a transfer.
    [[nodiscard]] virtual ProviderResult<std::string> export_event(const RemoteRef& event,
                                                                   const CancelToken& cancel) = 0;
    // Keeps the event's identity: the UID inside `item` must equal `uid`. An event with that UID already in the
    // calendar answers Existing and nothing is stored.
    [[nodiscard]] virtual ProviderResult<ImportOutcome> import_event(const RemoteRef& collection, std::string_view item,
                                                                     std::string_view uid,
                                                                     const CancelToken& cancel) = 0;
    // Replaces a stored event's content; the event's reference after the change. Default: none (the provider does
    // not store calendar objects this way).
    [[nodiscard]] virtual ProviderResult<std::optional<RemoteRef>> store_calendar_object(const RemoteRef& calendar,
                                                                                         const RemoteRef& event,
                                                                                         std::string_view item,
                                                                                         const CancelToken& cancel);
};

}  // namespace quillpost::contracts
