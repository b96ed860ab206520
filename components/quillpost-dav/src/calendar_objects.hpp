#pragma once
// What the CalDAV provider checks in the iCalendar text of an event resource: its one UID, and whether a stored
// copy says the same as the text that was written; and the title a warning names an item by, of an event, a task
// or a card alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::dav {

// The UID that every VEVENT of the text carries: "Invalid calendar resource" when the reader refuses the text,
// "Calendar resource has no event" without a VEVENT, "Calendar resource contains mixed UIDs" for an empty or a
// second UID.
[[nodiscard]] contracts::ProviderResult<std::string> caldav_event_uid(std::string_view text);

// The SUMMARY of the first VEVENT of a text that the event reader may refuse (one that ends before it starts, say),
// so that a warning can name the appointment; empty when the text cannot be split into components or gives none.
[[nodiscard]] std::string caldav_event_summary(std::string_view text);

// The item an item's title is read from: the first VEVENT's SUMMARY of an appointment, the first VTODO's SUMMARY of
// a task, the FN of a card.
enum class TitledItem { Event, Task, Card };

// The title of an item's text read in pieces, for one too large to keep or one the readers refuse: only the line
// being read is kept (its first kMaxKeptLineBytes), so a text of any size costs little; servers write the properties
// in an order of their own (Radicale writes them sorted, a long DESCRIPTION before the SUMMARY), so the title may
// come late.
class TitleScanner {
  public:
    static constexpr std::size_t kMaxKeptLineBytes = 64 * 1024;

    explicit TitleScanner(TitledItem item = TitledItem::Event);

    // Reads more of the text; false once the title is known (or known to be absent), when nothing more is needed.
    bool feed(std::string_view bytes);
    // At the end of the text: reads the line it ends with.
    void finish();
    // The title; empty while unknown or when the item has none.
    [[nodiscard]] const std::string& title() const noexcept { return title_; }

  private:
    void take_line();

    std::string_view component_;  // whose property names the item
    std::size_t depth_;           // how deep that component stands: 2 inside VCALENDAR, 1 for a card
    std::string_view property_;
    std::string line_;          // the logical line so far, unfolded, line ends left out
    bool line_end_ = false;     // a line feed came; the next byte says whether the line goes on
    bool first_line_ = true;    // whose byte order mark is passed over
    bool done_ = false;
    std::vector<std::string> open_;  // the components open, outermost first
    std::string title_;
};

// The title of a whole text that a reader refused, as TitleScanner reads it.
[[nodiscard]] std::string item_title(std::string_view text, TitledItem item);

// Whether a server's copy holds the same calendar object as the text that was sent: the same components with the
// same properties, whatever the folding, line ends, order of properties, components and parameters, and the quoting
// of parameter values, and leaving out the properties a server stamps on what it stores (PRODID, DTSTAMP, CREATED,
// LAST-MODIFIED). A text that cannot be read is the same only when the bytes are.
[[nodiscard]] bool same_calendar_object(std::string_view sent, std::string_view stored);

}  // namespace quillpost::dav
