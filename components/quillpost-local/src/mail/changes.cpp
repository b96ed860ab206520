// Changing local messages: flags, keywords, moves, copies, deletions, imports and drafts. Each change is made in
// the store at once; nothing waits for a server.

#include <algorithm>

#include "mail/message_records.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

using contracts::ProviderError;
using contracts::ProviderResult;

// Ownership of all references is checked before the first change, but the changes themselves go
// message by message: if the third of five fails, the first two keep their new flags.
ProviderResult<void> LocalProvider::set_flags(std::span<const contracts::RemoteRef> messages,
                                              const contracts::FlagsPatch& patch, const contracts::CancelToken&) {
    if (!owns(messages)) return std::unexpected(contracts::foreign_reference_error());
    for (const auto& ref : messages) {
        auto message = find_message(*store_, ref);
        if (!message) return std::unexpected(std::move(message.error()));
        // The store call takes a span of ids, so the single id needs a named variable for the span
        // to point at.
        const contracts::LocalId id = message->id;
        if (auto set = store::set_message_flags(*store_, std::span(&id, 1), patch, false); !set)
            return store_failure(set.error());
    }
    return {};
}

// Works message by message like set_flags, so a failure leaves the earlier messages changed. With
// no messages it succeeds and does nothing.
ProviderResult<void> LocalProvider::set_keywords(std::span<const contracts::RemoteRef> messages,
                                                 std::span<const std::string> add, std::span<const std::string> remove,
                                                 const contracts::CancelToken&) {
    if (!owns(messages)) return std::unexpected(contracts::foreign_reference_error());
    for (const auto& ref : messages) {
        auto message = find_message(*store_, ref);
        if (!message) return std::unexpected(std::move(message.error()));
        if (auto set = store::set_message_keywords(*store_, message->id, add, remove); !set)
            return store_failure(set.error());
    }
    return {};
}

ProviderResult<void> LocalProvider::move_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target, const contracts::CancelToken&) {
    if (!owns(target) || !owns(messages)) return std::unexpected(contracts::foreign_reference_error());
    // The target is resolved even when there are no messages to move, so an unknown folder fails
    // in that case too.
    auto folder = store::get_folder_by_remote_id(*store_, target);
    if (!folder) return store_failure(folder.error());
    // All ids are gathered before the store changes anything, so one message that cannot be found
    // fails the whole move with every message still in place.
    std::vector<contracts::LocalId> ids;
    ids.reserve(messages.size());
    for (const auto& ref : messages) {
        auto message = find_message(*store_, ref);
        if (!message) return std::unexpected(std::move(message.error()));
        ids.push_back(message->id);
    }
    // All or none, in one transaction; a message already in the target stays as it is.
    if (auto moved = store::move_local_messages(*store_, ids, folder->id); !moved) return store_failure(moved.error());
    return {};
}

ProviderResult<void> LocalProvider::copy_messages(std::span<const contracts::RemoteRef> messages,
                                                  const contracts::RemoteRef& target,
                                                  const contracts::CancelToken& cancel) {
    if (!owns(target) || !owns(messages)) return std::unexpected(contracts::foreign_reference_error());
    // One after the other; the copies made before a failure stay. Two identical messages are two copies: a copy
    // made for one never stands for the next.
    std::vector<std::string> claimed;
    for (const auto& ref : messages) {
        // A copy is an import of the message's own bytes with its received time, flags and
        // keywords, so copies and imports are parsed and indexed along the same path.
        auto state = fetch_message_states(ref, cancel);
        if (!state) return std::unexpected(std::move(state.error()));
        contracts::ImportRequest request{state->mime, contracts::Fingerprint::of(state->mime.bytes()),
                                         state->received_at, state->flags, state->keywords};
        // For two identical messages the list is empty on the first pass. If that import answers
        // r1, the second pass sends r1 as claimed, so r1 is not taken as the second message's
        // copy.
        request.claimed = claimed;
        auto imported = import_message(target, request, cancel);
        if (!imported) return std::unexpected(std::move(imported.error()));
        // Recorded whether the import stored a new message or answered with one already there,
        // since either now stands for a source message.
        claimed.push_back(imported->remote().remote_id);
    }
    return {};
}

// Without `permanent` this is a move to the Trash folder, with the all-or-none behaviour of
// move_messages; a message already in Trash therefore stays there. With it, the messages are
// removed from the store.
ProviderResult<void> LocalProvider::delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                    const contracts::CancelToken& cancel) {
    if (!owns(messages)) return std::unexpected(contracts::foreign_reference_error());
    if (!permanent) {
        auto folders = list_folders(cancel);
        if (!folders) return std::unexpected(std::move(folders.error()));
        const auto trash = std::find_if(folders->begin(), folders->end(), [](const contracts::RemoteFolder& f) {
            return f.role == contracts::FolderRole::Trash;
        });
        // Without a Trash folder the call fails. It does not fall back to permanent deletion,
        // which the caller did not ask for.
        if (trash == folders->end()) return std::unexpected(ProviderError::NotFound{});
        return move_messages(messages, trash->remote, cancel);
    }
    // As in a move, each reference is resolved before the deletion starts, so an unknown one means
    // that nothing is deleted.
    std::vector<contracts::LocalId> ids;
    ids.reserve(messages.size());
    for (const auto& ref : messages) {
        auto message = find_message(*store_, ref);
        if (!message) return std::unexpected(std::move(message.error()));
        ids.push_back(message->id);
    }
    // The index entries go with the terms the store kept when they were made, so the content is not needed: a
    // message whose content file was lost can still be deleted.
    if (auto deleted = store::delete_local_messages(*store_, ids); !deleted) return store_failure(deleted.error());
    return {};
}

// Parses the message for its envelope and searchable text, while the raw bytes are handed to the
// store as they came. A message that does not parse is refused before the import.
ProviderResult<contracts::ImportOutcome> LocalProvider::import_message(const contracts::RemoteRef& folder,
                                                                       const contracts::ImportRequest& request,
                                                                       const contracts::CancelToken&) {
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = store::get_folder_by_remote_id(*store_, folder);
    if (!stored) return store_failure(stored.error());
    const contracts::MessageState state{{}, request.received_at, request.flags, request.keywords};
    auto parsed = mime::parse_mime_message(request.mime.bytes(), folder, state);
    if (!parsed) return std::unexpected(std::move(parsed.error()));

    store::MessageProjection projection;
    projection.keywords = contracts::make_keyword_set(request.keywords);
    projection.received_at = request.received_at;
    projection.flags = request.flags;
    const auto view = request.mime.view();
    projection.raw.assign(view.begin(), view.end());
    projection.fingerprint = request.fingerprint;  // the store compares it with the bytes
    const store::MessageEnvelope envelope = store::envelope_headers(parsed->summary);
    // Moves the text out of the parse result, so nothing below may read parsed->text again. The
    // envelope is built first because the search document is made from it as well.
    const auto document = store::build_search_document(envelope, std::move(parsed->text));

    // Carries the caller's two hints about copies already in the folder: whether one may exist,
    // and which remote ids are taken by other messages.
    const store::EarlierCopy earlier{request.may_exist, request.claimed};
    auto imported = store::import_message_into_folder(*store_, stored->id, projection, envelope, document, earlier);
    if (!imported) return store_failure(imported.error());
    contracts::RemoteRef remote{stored->account_id, std::move(imported->remote_id), std::nullopt};
    // Both outcomes carry a usable reference; callers such as copy_messages and save_draft read it
    // without asking which one they got.
    if (imported->already_present) return contracts::ImportOutcome(contracts::ImportExisting{std::move(remote)});
    return contracts::ImportOutcome(contracts::ImportStored{std::move(remote)});
}

ProviderResult<std::vector<contracts::ImportOutcome>> LocalProvider::import_messages(
    const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
    const contracts::CancelToken& cancel) {
    // The batch call below has no way to pass an EarlierCopy, so one request with may_exist among
    // ten sends all ten to the base class. Fewer than two requests gain nothing from a batch.
    if (requests.size() < 2 || std::ranges::any_of(requests, [](const auto& r) { return r.may_exist; }))
        return MailProvider::import_messages(folder, requests, cancel);
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = store::get_folder_by_remote_id(*store_, folder);
    if (!stored) return store_failure(stored.error());
    std::vector<store::MessageImport> batch;
    batch.reserve(requests.size());
    for (const auto& request : requests) {
        // A message that does not read goes on its own import, which answers why; the batch stops before it.
        const contracts::MessageState state{{}, request.received_at, request.flags, request.keywords};
        auto parsed = mime::parse_mime_message(request.mime.bytes(), folder, state);
        // If the third of five requests does not parse, the batch holds the first two and the last
        // three are not looked at in this call.
        if (!parsed) break;
        store::MessageImport message;
        message.projection.keywords = contracts::make_keyword_set(request.keywords);
        message.projection.received_at = request.received_at;
        message.projection.flags = request.flags;
        const auto view = request.mime.view();
        message.projection.raw.assign(view.begin(), view.end());
        message.projection.fingerprint = request.fingerprint;  // the store compares it with the bytes
        message.envelope = store::envelope_headers(parsed->summary);
        message.document = store::build_search_document(message.envelope, std::move(parsed->text));
        batch.push_back(std::move(message));
    }
    // Reached when the very first request does not parse; the base class then takes the whole
    // list.
    if (batch.empty()) return MailProvider::import_messages(folder, requests, cancel);
    auto imported = store::import_new_messages_into_folder(*store_, stored->id, batch);
    if (!imported) return store_failure(imported.error());
    // Each id from the store becomes one outcome, in the store's order. When the batch stopped
    // early there are fewer outcomes than requests, so a caller must go by the size of the answer.
    std::vector<contracts::ImportOutcome> outcomes;
    for (auto& remote_id : *imported)
        outcomes.push_back(contracts::ImportStored{contracts::RemoteRef{stored->account_id, std::move(remote_id), std::nullopt}});
    return outcomes;
}

// Stores the new version first and deletes the previous one afterwards, so a failed import leaves
// the earlier draft in place. The folder's ownership is checked in import_message, so only
// `replaces` is checked here.
ProviderResult<contracts::RemoteRef> LocalProvider::save_draft(const contracts::RemoteRef& folder,
                                                               const contracts::MessageBytes& mime,
                                                               const std::optional<contracts::RemoteRef>& replaces,
                                                               const contracts::CancelToken& cancel) {
    if (replaces && !owns(*replaces)) return std::unexpected(contracts::foreign_reference_error());
    contracts::Flags flags;
    flags.draft = true;
    const contracts::ImportRequest request{
        mime, contracts::Fingerprint::of(mime.bytes()), contracts::DateTime::from_sys(clock_->now()), flags, {}};
    auto imported = import_message(folder, request, cancel);
    if (!imported) return std::unexpected(std::move(imported.error()));
    const contracts::RemoteRef saved = imported->remote();
    // Saving unchanged bytes can be answered with the very draft being replaced: if `replaces`
    // names r5 and the import answers r5, this is true, and both the conflict check and the
    // deletion are skipped. Deleting then would remove the only copy.
    const bool is_previous = replaces && replaces->remote_id == saved.remote_id;
    if (!imported->stored() && !is_previous) {
        // The folder already holds these bytes as another message. Only a draft may stand for this one (the copy a
        // repeated save made): the caller names the answer as the previous version next time, and deleting a
        // message that is not a draft would lose it.
        auto existing = find_message(*store_, saved);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (!existing->flags.draft) return std::unexpected(ProviderError::Conflict{});
    }
    // If `replaces` names r5 and the new version is r6, r5 is deleted permanently and does not
    // pass through Trash, so repeated saves do not fill that folder with old versions.
    if (replaces && !is_previous) {
        if (auto deleted = delete_messages(std::span(&*replaces, 1), true, cancel); !deleted)
            return std::unexpected(std::move(deleted.error()));
    }
    return saved;
}

}  // namespace quillpost::local
