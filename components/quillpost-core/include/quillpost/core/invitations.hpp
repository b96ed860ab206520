#pragma once
// Meeting invitations that received mail carries: which calendar object of a message is an invitation to the
// message's account, and whether a stored appointment is that invitation. Brings in Boost.Asio.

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

// A calendar object of at most 4 MiB that parses and whose METHOD is REQUEST in any letter case.
[[nodiscard]] bool is_request_calendar(std::string_view text);

// The first SEQUENCE line of the text that holds an unsigned 32-bit number, or 0.
[[nodiscard]] std::uint32_t calendar_text_sequence(std::string_view text);

}  // namespace quillpost::core
