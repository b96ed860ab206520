#pragma once
// The checkpoints the JMAP provider hands the sync engine, which stores them as opaque text and gives them back.
// Both are written through the shared JSON encoding (members in declared order, compact) and read strictly: a
// repeated member, a value of the wrong type or text after the value makes the token unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/provider/result.hpp"

namespace quillpost::jmap {

// Where one mailbox's synchronisation stands: the query and Email states the next delta starts from, and the
// window that fixed its filter.
struct MailSyncToken {
    std::uint8_t version = 1;
    std::string account;  // the JMAP account of the mailbox
    std::string folder;   // the folder's stored remote id
    contracts::SyncWindow window{contracts::SyncWindowAll{}};
    std::optional<contracts::DateTime> after;   // the start of the query filter
    std::string query;                          // the Email query state
    std::string email;                          // the Email type state
    std::optional<contracts::DateTime> cutoff;  // the bound of a bounded step
};

inline constexpr std::size_t kMaxMailSyncTokenBytes = 16384;

// None when the text is longer than kMaxMailSyncTokenBytes or cannot be read.
[[nodiscard]] std::optional<MailSyncToken> read_mail_sync_token(std::string_view text);
[[nodiscard]] std::string write_mail_sync_token(const MailSyncToken& token);

// Where one calendar's synchronisation stands.
struct CalendarSyncToken {
    std::uint8_t version = 2;
    std::string account;       // the JMAP account of the calendar
    std::string calendar;      // the calendar's stored remote id
    contracts::DateTime from;  // the range the step covered
    contracts::DateTime to;
    std::string state;             // the CalendarEvent type state
    std::vector<std::string> ids;  // the events of the range the previous step listed
};

inline constexpr std::size_t kMaxCalendarSyncTokenBytes = 4194304;
inline constexpr std::size_t kMaxCalendarSyncTokenIds = 10000;

// None when the text is longer than kMaxCalendarSyncTokenBytes or cannot be read.
[[nodiscard]] std::optional<CalendarSyncToken> read_calendar_sync_token(std::string_view text);
// The ids are written in ascending byte order, each once.
[[nodiscard]] std::string write_calendar_sync_token(CalendarSyncToken token);
// No checkpoint: none. A checkpoint that cannot be read, or was written for another mail account, calendar or range
// (to the nanosecond), or holds more than kMaxCalendarSyncTokenIds ids: Conflict.
[[nodiscard]] contracts::ProviderResult<std::optional<CalendarSyncToken>> accept_calendar_sync_token(
    const std::optional<std::string>& checkpoint, std::string_view mail_account, std::string_view calendar,
    const contracts::DateTime& from, const contracts::DateTime& to);

// "j1:" stored ids of objects of another JMAP account, in the same order.
[[nodiscard]] std::vector<std::string> qualify_remote_ids(const std::vector<std::string>& ids,
                                                          std::string_view account_id);

QUILLPOST_RECORD(MailSyncToken, (version, account, folder, window, after, query, email, cutoff))
QUILLPOST_RECORD(CalendarSyncToken, (version, account, calendar, from, to, state, ids))

}  // namespace quillpost::jmap

namespace quillpost {
template <>
struct contracts::json::RecordTraits<jmap::MailSyncToken> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"after", "cutoff"};
};
}  // namespace quillpost
