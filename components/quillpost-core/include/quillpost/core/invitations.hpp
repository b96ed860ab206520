#pragma once
// Meeting invitations that received mail carries: which calendar object of a message is an invitation to the
// message's account, whether a stored appointment is that invitation, and answering it. Brings in Boost.Asio.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/mime/shared_records.hpp"

namespace quillpost::core {

// A message whose raw bytes exceed this is not read for invitations (the store answers its size error).
inline constexpr std::uint64_t kMaxInvitationMessageBytes = 33'554'432;

// The invitation a message carries: the event read from the calendar object, the object's text and its SEQUENCE
// (0 when the text has none).
struct FoundInvitation {
    ical::NormalizedEvent event;
    std::string calendar_text;
    std::uint32_t sequence = 0;
};

// The invitation with the account it was addressed to.
struct MailInvitationSource {
    contracts::Account account;
    FoundInvitation invitation;
};

// How a stored appointment relates to an invitation's organizer, as the invitation commands rank them.
enum class OrganizerMatch : std::uint8_t {
    None = 0,
    // Neither organizer nor attendees: an appointment the user made, or one whose details were not read.
    WithoutOrganizer = 1,
    // Same organizer, and the account is among the attendees.
    Verified = 2,
};

// At most this many overlapping appointments are listed with an invitation (all are counted), and availability is
// not checked over more visible calendars than this.
inline constexpr std::size_t kListedInvitationConflicts = 5;
inline constexpr std::size_t kMaxInvitationCheckedCalendars = 256;
// An answer's comment holds at most this many bytes.
inline constexpr std::size_t kMaxInvitationCommentBytes = 16'384;

// The invitation the message carries for its account; none when its body is not downloaded, the account cannot
// schedule, or the message has no usable or an ambiguous invitation. Only store failures are errors.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<MailInvitationSource>, contracts::CoreError>>
read_mail_invitation(const Core& core, contracts::LocalId message_id);

// Whether the text is the account's own address or one of its identities' (whole text, A-Z folded, no trimming).
// The stored series masters and single events of the account with the invitation's UID (at most 32), those of
// its default calendar first.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Event>, contracts::CoreError>>
stored_invitation_events(const Core& core, contracts::LocalId account, std::string uid);

[[nodiscard]] bool account_has_address(const contracts::Account& account, std::string_view address);

// The one invitation of the message that is addressed to the account (organised by someone else, with the
// account among the attendees); the latest SEQUENCE wins, later texts on ties. None for invitations to two
// different meetings, or for bytes that are no message.
[[nodiscard]] std::optional<FoundInvitation> find_invitation_for_account(mime::RawBytes raw,
                                                                         const contracts::Account& account);

[[nodiscard]] OrganizerMatch organizer_matches(const contracts::Event& event, const contracts::Account& account,
                                               std::string_view organizer);

// The invitation of the message as the message view shows it: whether it is in the calendar (and accepted) already,
// whether the user can answer it, and the busy appointments of the visible calendars it overlaps (none when that
// cannot be checked). None when the message carries no invitation for its account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<contracts::MailInvitation>, contracts::CoreError>>
describe_mail_invitation(const Core& core, contracts::LocalId message_id);

// Accepts the message's invitation: answers the organizer about the stored copy when the calendar has it, else
// imports the invitation into the account's writable personal calendar (the default one first) and answers about
// the import, under the account's outbound lock; then asks the account to synchronise. A failed answer after a
// fresh import keeps the import (the answer can be sent again from it).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::InvitationAcceptance, contracts::CoreError>>
accept_mail_invitation(const Core& core, contracts::LocalId message_id);

// Sends the user's answer to a stored appointment's organizer through the account's server, under the account's
// outbound lock. The stored appointment is not touched: the next synchronisation brings the answered copy back,
// and a refused sync request does not turn the delivered answer into a failure.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> respond_to_invitation(
    const Core& core, contracts::LocalId event_id, contracts::PartStat partstat, std::optional<std::string> comment);

// A calendar object of at most 4 MiB that parses and whose METHOD is REQUEST in any letter case.
[[nodiscard]] bool is_request_calendar(std::string_view text);

// The first SEQUENCE line of the text that holds an unsigned 32-bit number, or 0.
[[nodiscard]] std::uint32_t calendar_text_sequence(std::string_view text);

}  // namespace quillpost::core
