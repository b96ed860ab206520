#pragma once
// Changes of existing emails: keywords (flags and the user's own), the mailboxes an email lies in, and destruction.
// Only ids and patches travel; no email is read or uploaded again, so a move or a copy keeps the email's id.
//
// Keyword and mailbox patches name the final value of every path they touch, so sending one twice, or after
// another client's unrelated change, ends the same: they carry no "ifInState" guard, and a delivery to the account
// between the user's action and its replay does not make the change fail.

#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

// The patch of the keywords of the present flags ("$qp_deleted" for deleted; junk also writes "$notjunk" the
// other way round).
[[nodiscard]] contracts::JsonValue::Object jmap_flags_patch(const contracts::FlagsPatch& flags);

// Keywords of `add` set, then those of `remove` cleared (a keyword in both ends cleared), each normalised and
// escaped as a path; a keyword that is not one is Protocol "Invalid mail keyword".
[[nodiscard]] contracts::ProviderResult<contracts::JsonValue::Object> jmap_keywords_patch(
    std::span<const std::string> add, std::span<const std::string> remove);

// Applies `patch` to every email of `messages` with Email/set, by JMAP account (ascending ids) and chunks of
// maxObjectsInSet, each email confirmed in "updated" or failing with the error of its "notUpdated" entry. Every
// chunk is guarded by "ifInState" with the Email state read just before it (a state that moved meanwhile is a
// Conflict); a server that rejects the guard as an argument gets the chunk again without it. Every reference is
// resolved before anything is sent. What the server confirmed before a failure stays changed.
[[nodiscard]] contracts::ProviderResult<void> jmap_update_emails(contracts::LocalId local_account,
                                                                 const JmapConnection& connection,
                                                                 std::span<const contracts::RemoteRef> messages,
                                                                 const contracts::JsonValue::Object& patch,
                                                                 const contracts::CancelToken& cancel);

// Destroys the emails, by account and chunk as above; an email the server no longer has counts as destroyed.
[[nodiscard]] contracts::ProviderResult<void> jmap_destroy_emails(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  std::span<const contracts::RemoteRef> messages,
                                                                  const contracts::CancelToken& cancel);

enum class MailboxChange { Move, Copy };

// Puts the emails into `target` only (Move) or into `target` as well (Copy). Every email must be of the target's
// JMAP account, else Unsupported "Move between JMAP mail accounts" / "Copy between JMAP mail accounts" before
// anything is sent.
[[nodiscard]] contracts::ProviderResult<void> jmap_file_emails(contracts::LocalId local_account,
                                                               const JmapConnection& connection,
                                                               std::span<const contracts::RemoteRef> messages,
                                                               const contracts::RemoteRef& target, MailboxChange change,
                                                               const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
