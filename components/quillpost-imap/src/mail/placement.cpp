#include "mail/placement.hpp"

#include <map>

#include "mail/content.hpp"
#include "mail/folders.hpp"
#include "mail/import.hpp"
#include "mail/mailbox.hpp"
#include "mail/search.hpp"
#include "protocol/fetch.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

// Each mailbox selected once, its messages marked deleted and expunged by UID sets. A UID another client removed
// already is passed over by both, so a message already gone counts as deleted.
[[nodiscard]] ProviderResult<void> delete_permanently(const ImapAccount& account,
                                                      std::span<const contracts::RemoteRef> messages,
                                                      const contracts::CancelToken& cancel) {
    const auto expunge = [](ImapClient& client, std::span<const std::uint32_t> uids) -> ProviderResult<void> {
        for (const std::string& set : compact_uid_sets(uids)) {
            if (auto stored = client.run("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"); !stored) {
                return std::unexpected(imap_error_to_provider(stored.error()));
            }
            // UID EXPUNGE removes these UIDs only: messages that another client marked deleted stay.
            if (auto expunged = client.run("UID EXPUNGE " + set); !expunged) {
                return std::unexpected(imap_error_to_provider(expunged.error()));
            }
        }
        return {};
    };
    return for_each_mailbox(account, messages, cancel, expunge);
}

[[nodiscard]] ProviderResult<void> delete_to_trash(const ImapAccount& account,
                                                   std::span<const contracts::RemoteRef> messages,
                                                   const contracts::CancelToken& cancel) {
    auto folders = imap_list_folders(account, cancel);
    if (!folders) return std::unexpected(folders.error());
    // The user's own messages first (no owner sorts first), then each owner's, in byte order of the owner.
    std::map<std::optional<std::string>, std::vector<contracts::RemoteRef>> groups;
    for (const auto& message : messages) {
        auto ref = decode_imap_ref(message.remote_id);
        if (!ref) return std::unexpected(ref.error());
        groups[shared_owner(ref->mailbox)].push_back(message);
    }
    for (const auto& [owner, group] : groups) {
        const auto trash = std::ranges::find_if(*folders, [&owner](const contracts::RemoteFolder& folder) {
            if (!owner) return folder.role == contracts::FolderRole::Trash;
            return folder.owner == owner && folder.shared_role == contracts::FolderRole::Trash;
        });
        if (trash == folders->end()) return std::unexpected(contracts::protocol_error(texts::kNoTrashFolder));
        if (auto moved = imap_move_messages(account, group, trash->remote, cancel); !moved) {
            return std::unexpected(moved.error());
        }
    }
    return {};
}


// The earlier copies of a draft whose reference a new UIDVALIDITY of their folder left naming nothing: every other
// message of that folder carrying the Message-ID of the copy just stored. A draft without one keeps its earlier copy:
// two copies of a draft lose nothing, a guess could.
[[nodiscard]] ProviderResult<void> remove_renumbered_copies(const ImapAccount& account,
                                                            const contracts::RemoteRef& folder,
                                                            const contracts::RemoteRef& saved,
                                                            const contracts::RemoteRef& replaced,
                                                            const contracts::CancelToken& cancel) {
    auto earlier = decode_imap_ref(replaced.remote_id);
    if (!earlier) return std::unexpected(earlier.error());
    auto stored = imap_fetch_summaries(account, folder, std::span(&saved.remote_id, 1), cancel);
    if (!stored) return std::unexpected(stored.error());
    if (stored->size() != 1 || !stored->front().message_id) return {};
    const contracts::RemoteRef mailbox = earlier->mailbox == folder.remote_id
                                             ? folder
                                             : contracts::RemoteRef{folder.account_id, earlier->mailbox, std::nullopt};
    auto found = imap_find_in_folder_by_message_id(account, mailbox, *stored->front().message_id, cancel);
    if (!found) return std::unexpected(found.error());
    std::erase_if(*found, [&saved](const contracts::RemoteRef& ref) { return ref.remote_id == saved.remote_id; });
    if (found->empty()) return {};
    return delete_permanently(account, *found, cancel);
}

}  // namespace

std::optional<std::string> shared_owner(std::string_view mailbox) {
    if (!mailbox.starts_with(kSharedFoldersPrefix)) return std::nullopt;
    const auto rest = mailbox.substr(kSharedFoldersPrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, slash));
}

ProviderResult<std::vector<contracts::RemoteRef>> imap_copy_messages(const ImapAccount& account,
                                                                    std::span<const contracts::RemoteRef> messages,
                                                                    const contracts::RemoteRef& target,
                                                                    const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, target); !checked) return std::unexpected(checked.error());
    std::vector<contracts::RemoteRef> copies;
    copies.reserve(messages.size());
    // Two identical messages are two copies: a copy made for one never stands for the next.
    std::vector<std::string> claimed;
    for (const auto& message : messages) {
        auto state = imap_fetch_message_states(account, message, cancel);
        if (!state) return std::unexpected(state.error());
        contracts::ImportRequest request;
        request.fingerprint = contracts::Fingerprint::of(state->mime.view());
        request.mime = std::move(state->mime);
        request.received_at = state->received_at;
        request.flags = state->flags;
        request.keywords = std::move(state->keywords);
        request.claimed = claimed;
        auto outcome = imap_import_message(account, target, request, cancel);
        if (!outcome) return std::unexpected(outcome.error());
        claimed.push_back(outcome->remote().remote_id);
        copies.push_back(outcome->remote());
    }
    return copies;
}

ProviderResult<std::vector<contracts::RemoteRef>> imap_move_messages(const ImapAccount& account,
                                                                    std::span<const contracts::RemoteRef> messages,
                                                                    const contracts::RemoteRef& target,
                                                                    const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, target); !checked) return std::unexpected(checked.error());
    std::size_t in_target = 0;
    for (const auto& message : messages) {
        if (auto checked = check_folder_ref(account, message); !checked) return std::unexpected(checked.error());
        auto ref = decode_imap_ref(message.remote_id);
        if (!ref) return std::unexpected(ref.error());
        if (ref->mailbox == target.remote_id) ++in_target;
    }
    if (in_target == 0) {
        auto copies = imap_copy_messages(account, messages, target, cancel);
        if (!copies) return std::unexpected(copies.error());
        if (auto deleted = delete_permanently(account, messages, cancel); !deleted)
            return std::unexpected(deleted.error());
        return copies;
    }
    if (in_target != messages.size()) return std::unexpected(contracts::protocol_error(texts::kMixedMoveSources));
    return std::vector<contracts::RemoteRef>(messages.begin(), messages.end());
}

ProviderResult<void> imap_delete_messages(const ImapAccount& account, std::span<const contracts::RemoteRef> messages,
                                          bool permanent, const contracts::CancelToken& cancel) {
    if (!permanent) return delete_to_trash(account, messages, cancel);
    return delete_permanently(account, messages, cancel);
}

ProviderResult<contracts::RemoteRef> imap_save_draft(const ImapAccount& account, const contracts::RemoteRef& folder,
                                                     const contracts::MessageBytes& mime,
                                                     const std::optional<contracts::RemoteRef>& replaces,
                                                     const contracts::CancelToken& cancel) {
    contracts::ImportRequest request;
    request.mime = mime;
    request.fingerprint = contracts::Fingerprint::of(mime.view());
    request.received_at = account.now();
    request.flags.draft = true;
    auto outcome = imap_import_message(account, folder, request, cancel);
    if (!outcome) return std::unexpected(outcome.error());
    contracts::RemoteRef saved = outcome->remote();
    if (replaces && *replaces != saved) {
        auto deleted = delete_permanently(account, std::span(&*replaces, 1), cancel);
        // The folder was given a new UIDVALIDITY since the copy was stored, so its reference names nothing: the copy
        // is found again by the Message-ID the draft keeps from save to save, where the upload failed every round
        // and stored one more copy at each.
        if (!deleted && deleted.error().kind() == contracts::ProviderErrorKind::Conflict) {
            deleted = remove_renumbered_copies(account, folder, saved, *replaces, cancel);
        }
        if (!deleted) return std::unexpected(deleted.error());
    }
    return saved;
}

}  // namespace quillpost::imap
