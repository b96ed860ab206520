#pragma once
// Deletion, moves and flags of Gmail messages. Gmail keeps one copy of a message and expresses folders, flags and
// the Trash as labels, so all but the permanent deletion are label changes.

#include <span>

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kGmailMaxPermanentDeletion = 256;
// The user labels that stand for the two flags Gmail has no system label for; created on first use.
inline constexpr std::string_view kGmailAnsweredLabel = "Quillpost/Answered";
inline constexpr std::string_view kGmailForwardedLabel = "Quillpost/Forwarded";

// `permanent` false: to Trash by label. True: deletes for good, and only messages that are in Trash when checked
// just before (a message restored meanwhile fails the whole call with Conflict before anything is deleted).
[[nodiscard]] contracts::ProviderResult<void> gmail_delete_messages(GmailProvider& provider,
                                                                    std::span<const contracts::RemoteRef> messages,
                                                                    bool permanent,
                                                                    const contracts::CancelToken& cancel);

// The labels a move from `source` to `target` removes and adds. Folder ids are Gmail label ids or "quillpost:all".
struct GmailLabelChange {
    std::vector<std::string> add;
    std::vector<std::string> remove;

    friend bool operator==(const GmailLabelChange&, const GmailLabelChange&) = default;
};
[[nodiscard]] GmailLabelChange gmail_move_label_change(std::string_view source, std::string_view target);

// Answers the moved messages' references without revisions, in the given order.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteRef>> gmail_move_messages_from(
    GmailProvider& provider, const contracts::RemoteRef& source, const contracts::RemoteRef& target,
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel);

// The draft member is only confirmed (Gmail makes drafts through its drafts resource, never by a label): a patch
// that would change it fails with Unsupported before anything changes.
[[nodiscard]] contracts::ProviderResult<void> gmail_set_flags(GmailProvider& provider,
                                                              std::span<const contracts::RemoteRef> messages,
                                                              const contracts::FlagsPatch& patch,
                                                              const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
