// Summaries of given messages, the quick view of a folder, the account-wide membership of a batch, the bounded
// synchronisation entry and server-side search.

#include <set>

#include "labels.hpp"
#include "mail_sync.hpp"
#include "gmail_provider.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {

using contracts::ProviderError;
using contracts::ProviderResult;

// Bounds the page size asked of Gmail and also the count handed to the reader of the answer, so a
// larger limit is lowered rather than refused.
inline constexpr std::uint32_t kGmailMaxPreview = 100;
// A batch above this size is refused with a Protocol error; the preview and search limits around
// it lower the caller's number instead.
inline constexpr std::size_t kGmailMaxReconciliation = 200;
inline constexpr std::uint32_t kGmailMaxSearchResults = 1000;

namespace {

// The summaries of the messages of `remote_ids` in the folder; with a history id, each resource is taken from those
// the provider kept under it where it holds one.
[[nodiscard]] ProviderResult<std::vector<contracts::MessageSummary>> summaries_of(
    const GmailProvider& provider, const contracts::RemoteRef& folder, std::span<const std::string> remote_ids,
    const std::optional<std::string>& history, const contracts::CancelToken& cancel) {
    // The folder is checked once, before the first request, because every summary below is read
    // against it.
    if (auto checked = check_google_ref(provider, folder); !checked) return std::unexpected(checked.error());
    std::vector<contracts::MessageSummary> summaries;
    for (const auto& id : remote_ids) {
        // fetch_summaries passes no history id and so reads each message by itself;
        // recent_inbox_preview passes the id it took from the profile.
        auto message = history ? gmail_get_metadata_under(provider, *history, id, cancel)
                               : gmail_get_message(provider, id, "metadata", cancel);
        // A message can vanish between the listing of its id and this read, so NotFound skips it
        // and the answer may be shorter than the ids given. This test has to come before the
        // general one below, which gives up the whole list.
        if (!message && message.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!message) return std::unexpected(std::move(message.error()));
        // A message that no longer carries the folder's label is left out, even though the caller
        // named its id.
        if (!gmail_message_has_label(*message, folder.remote_id)) continue;
        auto summary = gmail_read_message(provider, *message, folder);
        if (!summary) return std::unexpected(std::move(summary.error()));
        summaries.push_back(std::move(*summary));
    }
    return summaries;
}

}  // namespace

ProviderResult<std::vector<contracts::MessageSummary>> GmailProvider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken& cancel) {
    return summaries_of(*this, folder, remote_ids, std::nullopt, cancel);
}

ProviderResult<std::vector<contracts::MessageSummary>> GmailProvider::recent_inbox_preview(
    const contracts::RemoteRef& inbox, std::uint32_t limit, const contracts::SyncWindow& window,
    const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(*this, inbox); !checked) return std::unexpected(checked.error());
    // A limit of 0 still asks Gmail for one message, but the id reader further down is given
    // min(0, 100) = 0. A limit of 250 becomes 100 in both places.
    const std::uint32_t asked = limit == 0 ? 1 : std::min(limit, kGmailMaxPreview);
    GoogleQuery query{{"maxResults", std::to_string(asked)}, {"labelIds", inbox.remote_id}};
    // A window of 30 days gives an "after:" bound 30 * 86400 = 2592000 seconds before the
    // provider's present time. The cast comes before the multiplication so that the product is
    // formed in 64 bits. A window without a day count sends no "q" at all.
    if (const auto days = contracts::sync_window_days_column(window)) {
        query.emplace_back("q", "after:" + std::to_string(gmail_unix_now(*this) - static_cast<std::int64_t>(*days) * 86400));
    }
    auto answer = google_send_request(transport(),
                                      {.api = GoogleApi::Gmail, .method = "GET", .path = {"messages"}, .query = query},
                                      cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto ids = json_take_item_ids(json_array_member(*answer, "messages"), std::min(limit, kGmailMaxPreview));
    if (!ids) return std::unexpected(std::move(ids.error()));
    // The mailbox's history id (one unit) lets the Inbox's first synchronisation step take these resources again
    // rather than read each once more at 20.
    auto profile = google_send_request(transport(), {.api = GoogleApi::Gmail, .method = "GET", .path = {"profile"}},
                                       cancel);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // An answer without a history id is no error: the value stays empty and the messages are then
    // read one by one. A failed profile request, by contrast, fails the preview although the ids
    // are already known.
    std::optional<std::string> history;
    if (auto id = json_str_field(*profile, "historyId"); !id.empty()) history = std::move(id);
    return summaries_of(*this, inbox, *ids, history, cancel);
}

ProviderResult<std::optional<std::vector<contracts::MessageMembership>>> GmailProvider::reconcile_account(
    std::span<const contracts::RemoteRef> folders, std::span<const std::string> remote_ids,
    const contracts::CancelToken& cancel) {
    // Duplicates show as a set smaller than the batch: "a", "b", "a" gives 2 against 3. The size
    // is tested first, so an oversized batch never has its set built. The set holds views into
    // remote_ids and lives only for this expression.
    if (remote_ids.size() > kGmailMaxReconciliation ||
        std::set<std::string_view>(remote_ids.begin(), remote_ids.end()).size() != remote_ids.size()) {
        return std::unexpected(ProviderError::Protocol{texts::kInvalidReconciliationBatch});
    }
    // All folders are checked before the first message is read, so a bad reference costs no
    // request.
    for (const auto& folder : folders) {
        if (auto checked = check_google_ref(*this, folder); !checked) return std::unexpected(checked.error());
    }
    std::vector<contracts::MessageMembership> entries;
    for (const auto& id : remote_ids) {
        // Ids are checked as the loop reaches them, so earlier messages may have been read by
        // then. Their entries are dropped with the error: the caller gets the whole batch or none
        // of it.
        if (id.empty() || id.size() > kGoogleMaxSegmentBytes) {
            return std::unexpected(ProviderError::Protocol{texts::kInvalidResourceReference});
        }
        auto message = gmail_get_message(*this, id, "metadata", cancel);
        // A message that is gone still gets an entry, with no summaries. A successful answer
        // therefore holds one entry for each id asked, in the order given.
        if (!message && message.error().kind() == contracts::ProviderErrorKind::NotFound) {
            entries.push_back({.remote_id = id, .summaries = {}});
            continue;
        }
        if (!message) return std::unexpected(std::move(message.error()));
        // The entry is filed under the id that was asked for, so the resource has to name that
        // same id; otherwise another message's membership would be recorded for it.
        const auto answered = json_str_field(*message, "id");
        if (answered.empty()) return std::unexpected(ProviderError::Protocol{texts::kIncompleteResponse});
        if (answered != id) {
            return std::unexpected(ProviderError::Protocol{texts::kInvalidReconciliationIdentity});
        }
        auto summaries = gmail_summaries_in_folders(*this, *message, folders);
        if (!summaries) return std::unexpected(std::move(summaries.error()));
        // The message exists but lies in none of the given folders. An empty entry would read as
        // "gone", which is what the NotFound case above means by it, so this is a Conflict
        // instead.
        if (summaries->empty()) return std::unexpected(ProviderError::Conflict{});
        entries.push_back({.remote_id = id, .summaries = std::move(*summaries)});
    }
    return std::optional(std::move(entries));
}

ProviderResult<contracts::MailDelta> GmailProvider::sync_folder_bounded(const contracts::RemoteRef& folder,
                                                                        const std::optional<std::string>& checkpoint,
                                                                        const contracts::BoundedWindow& window,
                                                                        const contracts::CancelToken& cancel) {
    return gmail_sync_mail(*this, folder, checkpoint, window.days, window.cutoff, cancel);
}

ProviderResult<std::vector<contracts::RemoteRef>> GmailProvider::search_messages(const contracts::SearchRequest& request,
                                                                                 const contracts::CancelToken& cancel) {
    std::vector<std::string> folders = request.folders;
    // A request that names no folder searches all mail.
    if (folders.empty()) folders.emplace_back(kGmailAllMail);
    // A message can carry several labels and so turn up in more than one folder. The set keeps its
    // first appearance, and the results stay in the order of the folders and of the ids within
    // each.
    std::set<std::string> seen;
    std::vector<contracts::RemoteRef> found;
    for (const auto& folder : folders) {
        // No date window is applied, and the ids of all folders are gathered before the page is
        // cut: the offset counts positions in the merged list, not in one folder. Each call
        // therefore lists the folders again, whatever page it wants.
        auto ids = gmail_list_message_ids(*this, gmail_remote_ref(*this, folder), request.query,
                                          contracts::SyncWindowAll{}, cancel);
        if (!ids) return std::unexpected(std::move(ids.error()));
        for (auto& id : *ids) {
            if (seen.insert(id).second) found.push_back(gmail_remote_ref(*this, id));
        }
    }
    // Clamping the offset first keeps the subtraction in the next line from wrapping below zero.
    // With 30 found, offset 20 and limit 25 give skip 20 and keep 10; offset 50 gives skip 30 and
    // keep 0, an empty page.
    const std::size_t skip = std::min<std::size_t>(request.offset, found.size());
    const std::size_t keep = std::min<std::size_t>(std::min(request.limit, kGmailMaxSearchResults), found.size() - skip);
    return std::vector<contracts::RemoteRef>(found.begin() + static_cast<std::ptrdiff_t>(skip),
                                             found.begin() + static_cast<std::ptrdiff_t>(skip + keep));
}

}  // namespace quillpost::gmail
