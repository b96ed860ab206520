#pragma once
// The answers of commands whose records belong to the bridge alone: no lower layer hands them on. Light header.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::ipc {

// Where one part of a message was written as a local file ("messages.part").
struct PartPath {
    std::string path;
    friend bool operator==(const PartPath&, const PartPath&) = default;
};
QUILLPOST_RECORD(PartPath, (path))

// The outcome of accepting the invitation a message carries ("messages.accept_invitation").
struct InvitationAcceptance {
    // This action imported an event that was not in the calendar.
    bool added = false;
    // The provider accepted the answer, or the event was accepted already.
    bool accepted = false;
    friend bool operator==(const InvitationAcceptance&, const InvitationAcceptance&) = default;
};
QUILLPOST_RECORD(InvitationAcceptance, (added, accepted))

// The state of the desktop's search index ("ossearch.status"). This build has no desktop-search integration, so
// the command always answers an error; the record is what the page's bindings are given.
struct OsSearchStatus {
    std::uint32_t indexed = 0;
    std::uint32_t pending = 0;
    std::optional<contracts::DateTime> last_run;
    friend bool operator==(const OsSearchStatus&, const OsSearchStatus&) = default;
};
QUILLPOST_RECORD(OsSearchStatus, (indexed, pending, last_run))

}  // namespace quillpost::ipc

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::ipc::InvitationAcceptance> {
    static constexpr std::array<FieldDoc, 2> field_docs{{
        {"added", " True when this action imported an event that was not in the calendar."},
        {"accepted", " True only after the provider accepted the RSVP or the event was already accepted."},
    }};
};
