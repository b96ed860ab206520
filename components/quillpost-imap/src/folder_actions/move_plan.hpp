#pragma once
// Folder moves that survive interruption. Before anything changes, a MovePlan names the source, the target, the
// Trash, the delimiter and one witness per folder of the moved subtree (name before, name after, UIDVALIDITY); it
// travels as JSON in the folder reference's remote_rev to the store and back. After the RENAME the plan is proven
// from the server alone (the source gone, every witness listed under its new name with its UIDVALIDITY), and the
// store's references are relocated from the witnesses.
//
// Version 1 moves a folder into the Trash under its own name, or a unique one when that is taken there (how folders
// are deleted); version 2 renames a folder within its parent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

// The text between the unique name's base and its random part.
inline constexpr std::string_view kMovePlanMarker = "_quillpost_";

struct MoveWitness {
    std::string before;
    std::string after;
    std::uint32_t validity = 0;

    friend bool operator==(const MoveWitness&, const MoveWitness&) = default;
};

struct MovePlan {
    int version = 0;  // 1: into the Trash; 2: renamed within the parent
    std::string source;
    std::string target;
    std::string trash;  // version 2: empty
    std::string delimiter;
    std::vector<MoveWitness> witnesses;

    friend bool operator==(const MovePlan&, const MovePlan&) = default;
};

// Compact JSON, keys in the order version, source, target, trash, delimiter, witnesses; each witness an array.
[[nodiscard]] std::string write_move_plan(const MovePlan& plan);
// Exactly the six keys with their types (others are skipped); none otherwise.
[[nodiscard]] std::optional<MovePlan> parse_move_plan(std::string_view text);

// Whether `name` lies below `folder`: it begins with the folder's name and the delimiter.
[[nodiscard]] bool lies_below(std::string_view name, std::string_view folder, std::string_view delimiter);
// The text after the last delimiter, or all of it.
[[nodiscard]] std::string_view last_component(std::string_view name, std::string_view delimiter);

// The folder reference with a freshly written plan in remote_rev: version 1 without a new name, 2 with one.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> imap_plan_folder_move(
    const ImapAccount& account, const contracts::RemoteRef& folder, const std::optional<std::string_view>& new_name,
    const contracts::CancelToken& cancel);

// The plan carried by the reference, checked for consistency; Conflict for a missing or inconsistent one.
[[nodiscard]] contracts::ProviderResult<MovePlan> imap_move_plan(const ImapAccount& account,
                                                                const contracts::RemoteRef& folder);

// Proof from the server that the plan's RENAME happened; Conflict when it did not (or not entirely).
[[nodiscard]] contracts::ProviderResult<void> check_move_completed(const ImapAccount& account, const MovePlan& plan,
                                                                   const contracts::CancelToken& cancel);

// The new references of the given folder and message references after a carried-out plan.
[[nodiscard]] contracts::ProviderResult<contracts::FolderRelocation> imap_resume_folder_rename(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::span<const contracts::RemoteRef> folders,
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
