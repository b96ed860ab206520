// Reading local messages and enumerating a folder step by step.

#include <set>

#include "mail/message_records.hpp"
#include "quillpost/contracts/provider/defaults.hpp"
#include "quillpost/local/local_provider.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "snapshots.hpp"
#include "store_errors.hpp"

namespace quillpost::local {

using contracts::ProviderResult;

namespace {

[[nodiscard]] std::expected<contracts::MessageBytes, contracts::ProviderError> read_content(
    store::Store& store, const contracts::Message& message) {
    // The message record holds only a reference to its content, so the raw bytes are fetched
    // separately and copied unchanged into a string.
    auto bytes = store::read_blob(store, message.blob_ref);
    if (!bytes) return store_failure(bytes.error());
    return contracts::MessageBytes(std::string(bytes->begin(), bytes->end()));
}

}  // namespace

ProviderResult<contracts::MailDelta> LocalProvider::sync_folder(const contracts::RemoteRef& folder,
                                                                const std::optional<std::string>& checkpoint,
                                                                const contracts::SyncWindow& window,
                                                                const contracts::CancelToken&) {
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    // The clock is read once, so all records of this step are measured against the same cutoff.
    const auto now = contracts::DateTime::from_sys(clock_->now());
    auto cutoff = contracts::sync_window_cutoff(window, now);
    if (!cutoff) return std::unexpected(std::move(cutoff.error()));
    auto stored = store::get_folder_by_remote_id(*store_, folder);
    if (!stored) return store_failure(stored.error());
    // One read transaction: a message moving in or out meanwhile is seen on one side of the move only.
    auto records = store::list_folder_message_records(*store_, stored->id);
    if (!records) return store_failure(records.error());

    std::vector<contracts::MessageSummary> summaries;  // newest first
    std::vector<SnapshotEntry> entries;
    for (const auto& record : *records) {
        // The outer result has already been checked; the inner optional is empty when the window
        // sets no limit, and then nothing is skipped. A message received exactly at the cutoff
        // stays. One that has aged past it gets no entry, so if the previous snapshot held it, the
        // diff lists it as removed although it is still stored.
        if (*cutoff && record.received_at < **cutoff) continue;
        summaries.push_back(summary_from_message(record, folder));
        // The digest is taken from the summary just appended, so what is compared is exactly what
        // would be reported.
        entries.push_back(SnapshotEntry{record.remote.remote_id, summary_digest(summaries.back())});
    }
    // The folder's row id is part of the scope, which gives each folder its own snapshots and
    // history. A checkpoint is therefore only meaningful for the folder that issued it. The
    // summaries are kept aside because the diff answers with ids alone.
    auto diff = diff_local_snapshot(*store_, "local-mail-" + stored->id.to_string(), checkpoint, std::move(entries));
    if (!diff) return std::unexpected(std::move(diff.error()));

    // The diff orders ids by their bytes, while the summaries are newest first. Looking ids up in
    // sets lets the loop below walk the summaries and keep their order in the delta.
    const std::set<std::string> added(diff->added.begin(), diff->added.end());
    const std::set<std::string> changed(diff->changed.begin(), diff->changed.end());
    contracts::MailDelta delta;
    // A summary found in neither set is unchanged and is left out of the delta. With three
    // messages of which one is new and one has a new flag, the delta holds one message and one
    // change.
    for (auto& summary : summaries) {
        if (added.contains(summary.remote.remote_id)) {
            delta.messages.push_back(std::move(summary));
        } else if (changed.contains(summary.remote.remote_id)) {
            // Any difference in the digest leads here, but the entry carries just the reference,
            // flags and keywords.
            delta.changes.push_back(contracts::MessageChange{summary.remote, summary.flags, summary.keywords});
        }
    }
    delta.removed = std::move(diff->removed);
    delta.checkpoint = std::move(diff->checkpoint);
    return delta;
}

ProviderResult<std::vector<contracts::MessageSummary>> LocalProvider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken&) {
    if (!owns(folder)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = store::get_folder_by_remote_id(*store_, folder);
    if (!stored) return store_failure(stored.error());
    std::vector<contracts::MessageSummary> out;
    for (const auto& id : remote_ids) {
        auto message = store::get_message_by_remote_id(*store_, account_id(), id);
        if (!message) {
            // An id that no longer exists is skipped rather than failing the batch, while other
            // store errors end the call. The answer can thus be shorter than the request: for
            // three ids with one deleted, two summaries come back in the order asked. Match them
            // by remote id, not by position.
            if (message.error().kind() == store::StoreErrorKind::NotFound) continue;
            return store_failure(message.error());
        }
        // A message of another folder is not listed here: the placement of a message is asked folder by folder.
        if (message->folder_id != stored->id) continue;
        out.push_back(summary_from_message(*message, folder));
    }
    return out;
}

ProviderResult<contracts::MessageBytes> LocalProvider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                         const contracts::CancelToken&) {
    if (!owns(message)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = find_message(*store_, message);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return read_content(*store_, *stored);
}

ProviderResult<contracts::MessageBytes> LocalProvider::fetch_partial_message(const contracts::RemoteRef& message,
                                                                             std::string_view part_id,
                                                                             const contracts::CancelToken& cancel) {
    // The ownership check and the lookup happen inside this call, so they are not repeated. The
    // whole message is loaded even when a single small part is wanted.
    auto raw = fetch_raw_message(message, cancel);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto part = mime::read_mime_part(raw->bytes(), part_id);
    if (!part) return std::unexpected(std::move(part.error()));
    return contracts::MessageBytes(std::move(*part));
}

ProviderResult<contracts::MessageState> LocalProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                            const contracts::CancelToken&) {
    if (!owns(message)) return std::unexpected(contracts::foreign_reference_error());
    auto stored = find_message(*store_, message);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // State is returned only together with the content; if the content cannot be read, the call
    // fails as a whole.
    auto content = read_content(*store_, *stored);
    if (!content) return std::unexpected(std::move(content.error()));
    std::vector<std::string> keywords = stored->keywords;
    // Same ascending order as in a summary, so keywords from both sources can be compared
    // directly.
    std::sort(keywords.begin(), keywords.end());
    return contracts::MessageState{std::move(*content), stored->received_at, stored->flags, std::move(keywords)};
}

}  // namespace quillpost::local
