#include "mail_sync.hpp"

#include <algorithm>
#include <map>

#include "labels.hpp"
#include "paging.hpp"
#include "provider_state.hpp"
#include "readers.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError sync_protocol(contracts::Text text) {
    return ProviderError::Protocol{text};
}

JsonValue sync_id_array(const std::set<std::string>& ids) {
    JsonValue::Array array;
    array.reserve(ids.size());
    for (const auto& id : ids) array.emplace_back(id);
    return array;
}

[[nodiscard]] ProviderResult<std::set<std::string>> sync_load_baseline(const GmailProvider& provider, const std::string& key) {
    auto stored = provider.state().load_state(key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::set<std::string> ids;
    if (!*stored) return ids;
    const auto* array = (*stored)->if_array();
    if (array == nullptr) return std::unexpected(sync_protocol(texts::kInvalidBaseline));
    for (const auto& item : *array) {
        if (item.if_string() == nullptr) return std::unexpected(sync_protocol(texts::kInvalidBaseline));
        ids.insert(*item.if_string());
    }
    return ids;
}

// The ids every history record names under "messages".
[[nodiscard]] ProviderResult<std::set<std::string>> sync_touched_ids(const std::vector<JsonValue>& records) {
    std::set<std::string> touched;
    for (const auto& record : records) {
        for (const auto& message : json_array_member(record, "messages")) {
            const auto* id = message.find("id");
            if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
                return std::unexpected(sync_protocol(texts::kIncompleteResponse));
            }
            touched.insert(*id->if_string());
        }
    }
    return touched;
}

// The labels a message carries after the history's last record of it, for each message whose every record is a
// label change that gives them (labelsAdded, labelsRemoved): such a message needs no read to be brought up to date.
[[nodiscard]] std::map<std::string, JsonValue> sync_relabelled(const std::vector<JsonValue>& records) {
    std::map<std::string, JsonValue> relabelled;
    std::set<std::string> other;
    for (const auto& record : records) {
        std::set<std::string> labelled_here;
        for (const char* kind : {"labelsAdded", "labelsRemoved"}) {
            for (const auto& change : json_array_member(record, kind)) {
                const auto* message = change.find("message");
                const auto* labels = message == nullptr ? nullptr : message->find("labelIds");
                const std::string id = message == nullptr ? std::string() : json_str_field(*message, "id");
                if (id.empty()) continue;
                if (labels == nullptr || labels->if_array() == nullptr) {
                    other.insert(id);
                    continue;
                }
                labelled_here.insert(id);
                relabelled.insert_or_assign(id, JsonValue(JsonValue::Object{{"labelIds", *labels}}));
            }
        }
        for (const auto& message : json_array_member(record, "messages")) {
            const std::string id = json_str_field(message, "id");
            if (!labelled_here.contains(id)) other.insert(id);
        }
    }
    for (const auto& id : other) relabelled.erase(id);
    return relabelled;
}

// The ids the history names as deleted for good (a purge, "Empty Trash", a delete past the Trash). Gmail never gives
// such an id to another message, so the deleted message is gone from every folder: a read of it would only answer
// 404, at 20 quota units each, in every folder the history pass runs for.
[[nodiscard]] std::set<std::string> sync_deleted_ids(const std::vector<JsonValue>& records) {
    std::set<std::string> deleted;
    for (const auto& record : records) {
        for (const auto& change : json_array_member(record, "messagesDeleted")) {
            const auto* message = change.find("message");
            const std::string id = message == nullptr ? std::string() : json_str_field(*message, "id");
            if (!id.empty()) deleted.insert(id);
        }
    }
    return deleted;
}

// One page of the folder's listing: the ids to fetch, with `page`, `scanning` and `ids` of the checkpoint moved on.
[[nodiscard]] ProviderResult<std::vector<std::string>> sync_listing_page(const GmailProvider& provider, Checkpoint& next,
                                                           const contracts::CancelToken& cancel) {
    const std::string& folder = next.folder;
    GoogleQuery query{{"maxResults", std::to_string(kGmailSyncPageSize)}, {"includeSpamTrash", "true"}};
    if (folder != kGmailAllMail) query.emplace_back("labelIds", folder);
    std::string q = folder == "SPAM" || folder == "TRASH" || folder == kGmailAnyLabel ? "" : "-in:trash -in:spam";
    if (next.after) q += " after:" + std::to_string(*next.after);
    if (!q.empty()) query.emplace_back("q", std::move(q));
    if (next.page) query.emplace_back("pageToken", *next.page);
    auto answer = google_send_request(provider.transport(),
                                      {.api = GoogleApi::Gmail, .method = "GET", .path = {"messages"}, .query = query},
                                      cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto ids = json_item_ids(json_array_member(*answer, "messages"));
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->size() > kGmailMaxSyncPageIds) return std::unexpected(sync_protocol(texts::kOversizedSyncPage));
    next.ids.insert(ids->begin(), ids->end());
    if (next.ids.size() > kGmailMaxFolderIds) return std::unexpected(sync_protocol(texts::kFolderTooLarge));
    const auto token = json_str_field(*answer, "nextPageToken");
    if (!token.empty() && next.page && token == *next.page) {
        return std::unexpected(sync_protocol(texts::kPaginationDidNotAdvance));
    }
    next.page = token.empty() ? std::nullopt : std::optional<std::string>(token);
    next.scanning = next.page.has_value();
    return std::move(*ids);
}

}  // namespace

ProviderResult<contracts::MailDelta> gmail_sync_mail(const GmailProvider& provider, const contracts::RemoteRef& folder,
                                                     const std::optional<std::string>& token,
                                                     std::optional<std::uint16_t> window,
                                                     std::optional<contracts::DateTime> cutoff,
                                                     const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, folder); !checked) return std::unexpected(checked.error());
    const std::string mode = cutoff ? "mail-bounded" : "mail";
    const std::string scope = mode + ":" + folder.remote_id;
    const std::string baseline_key = mode + "-baseline:" + folder.remote_id;

    auto loaded = load_google_checkpoint(provider.state(), scope, token);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::optional<Checkpoint> checkpoint;
    if (*loaded) {
        checkpoint = checkpoint_from_json(**loaded);
        if (!checkpoint) return std::unexpected(sync_protocol(texts::kInvalidGmailCheckpoint));
    }
    if (cutoff && checkpoint &&
        (checkpoint->folder != folder.remote_id || checkpoint->window != window || !checkpoint->cutoff ||
         *cutoff < *checkpoint->cutoff)) {
        return std::unexpected(ProviderError::Conflict{});
    }
    checkpoint = retain_matching_checkpoint(std::move(checkpoint), folder.remote_id, window);

    auto profile = google_send_request(provider.transport(),
                                       {.api = GoogleApi::Gmail, .method = "GET", .path = {"profile"}}, cancel);
    if (!profile) return std::unexpected(std::move(profile.error()));
    const std::string history = json_str_field(*profile, "historyId");
    if (history.empty()) return std::unexpected(sync_protocol(texts::kIncompleteResponse));

    if (checkpoint && !checkpoint->scanning && checkpoint->history == history) {
        if (!token) return std::unexpected(sync_protocol(texts::kMissingCheckpointToken));
        return contracts::MailDelta{.messages = {}, .changes = {}, .removed = {}, .checkpoint = *token, .more = false};
    }

    const std::int64_t now = gmail_unix_now(provider);
    const auto fresh = [&](std::set<std::string> known, bool scanning) {
        Checkpoint next;
        next.folder = folder.remote_id;
        next.history = history;
        next.old_ids = std::move(known);
        next.window = window;
        next.cutoff = cutoff;
        next.scanning = scanning;
        if (cutoff) {
            next.after = checkpoint && checkpoint->after ? *checkpoint->after : cutoff->unix_seconds() - 1;
        } else if (window) {
            next.after = now - static_cast<std::int64_t>(*window) * 86400;
        }
        return next;
    };

    Checkpoint next;
    std::vector<std::string> to_fetch;
    // Known messages whose labels alone changed (a flag, a move, often this program's own bulk change): brought up to
    // date from the history's labels, where a read of each would cost 20 quota units.
    std::map<std::string, JsonValue> relabelled;
    std::set<std::string> deleted;
    if (checkpoint && checkpoint->scanning) {
        next = *checkpoint;
        next.window = window;
        next.cutoff = cutoff;
        next.scanning = true;
        auto page = sync_listing_page(provider, next, cancel);
        if (!page) return std::unexpected(std::move(page.error()));
        to_fetch = std::move(*page);
    } else {
        bool scan = !checkpoint.has_value();
        std::set<std::string> known;
        std::set<std::string> touched;
        if (scan) {
            auto baseline = sync_load_baseline(provider, baseline_key);
            if (!baseline) return std::unexpected(std::move(baseline.error()));
            known = std::move(*baseline);
        } else {
            if (auto saved = provider.state().save_state(baseline_key, sync_id_array(checkpoint->ids)); !saved) {
                return std::unexpected(std::move(saved.error()));
            }
            known = checkpoint->ids;
            auto records = google_list_all(provider.transport(), GoogleApi::Gmail, {"history"},
                                           {{"startHistoryId", checkpoint->history}, {"maxResults", "500"}}, "history",
                                           cancel);
            if (!records && records.error().kind() == contracts::ProviderErrorKind::NotFound) {
                // The server no longer knows the history id: list the folder again, removals against what was known.
                scan = true;
            } else if (!records) {
                return std::unexpected(std::move(records.error()));
            } else {
                auto ids = sync_touched_ids(*records);
                if (!ids) return std::unexpected(std::move(ids.error()));
                touched = std::move(*ids);
                relabelled = sync_relabelled(*records);
                deleted = sync_deleted_ids(*records);
            }
        }
        next = fresh(std::move(known), scan);
        if (scan) {
            auto page = sync_listing_page(provider, next, cancel);
            if (!page) return std::unexpected(std::move(page.error()));
            to_fetch = std::move(*page);
        } else {
            next.ids = next.old_ids;
            to_fetch.assign(touched.begin(), touched.end());
        }
    }

    std::optional<contracts::DateTime> effective = cutoff;
    if (!effective && window) {
        effective = contracts::DateTime::from_unix(now - static_cast<std::int64_t>(*window) * 86400);
    }
    const contracts::RemoteRef folder_ref = gmail_remote_ref(provider, folder.remote_id);
    contracts::MailDelta delta;
    std::set<std::string> accepted;
    for (const auto& id : to_fetch) {
        // Deleted for good: not accepted, so a known one is answered as removed, as a read answering 404 would be.
        if (deleted.contains(id)) continue;
        std::optional<ProviderResult<JsonValue>> message;
        if (const auto labels = relabelled.find(id); labels != relabelled.end()) {
            // The history gives the message's labels: one they leave out of this folder is not read (known, it has
            // left the folder; new, it never came), and a known one they keep here is brought up to date from them.
            if (!gmail_message_has_label(labels->second, folder.remote_id)) continue;
            if (next.old_ids.contains(id)) {
                auto state = gmail_label_state(provider, labels->second);
                if (!state) return std::unexpected(std::move(state.error()));
                accepted.insert(id);
                next.ids.insert(id);
                delta.changes.push_back(contracts::MessageChange{.remote = gmail_remote_ref(provider, id),
                                                                 .flags = state->flags,
                                                                 .keywords = std::move(state->keywords)});
                continue;
            }
            // New here by a label change (a flag, a move): a message read before under another history id is the
            // same message, its labels those the history gives.
            if (auto kept = provider.metadata().find_content(id); kept && kept->if_object() != nullptr) {
                kept->if_object()->insert_or_assign("labelIds", *labels->second.find("labelIds"));
                message.emplace(std::move(*kept));
            }
        }
        if (!message) message.emplace(gmail_get_metadata_under(provider, history, id, cancel));
        if (!*message && message->error().kind() == contracts::ProviderErrorKind::NotFound) continue;
        if (!*message) return std::unexpected(std::move(message->error()));
        if (!gmail_message_has_label(**message, folder.remote_id)) continue;
        auto summary = gmail_read_message(provider, **message, folder_ref);
        if (!summary) return std::unexpected(std::move(summary.error()));
        // A message already known keeps being brought up to date whatever its date: only new ones are held to the
        // window, so label and flag changes of older stored messages are never lost.
        if (effective && summary->received_at < *effective && !next.old_ids.contains(id)) continue;
        accepted.insert(id);
        next.ids.insert(id);
        delta.messages.push_back(std::move(*summary));
    }
    if (next.ids.size() > kGmailMaxFolderIds) return std::unexpected(sync_protocol(texts::kFolderTooLarge));
    for (const auto& id : to_fetch) {
        if (!accepted.contains(id)) next.ids.erase(id);
    }

    if (!next.scanning) {
        std::set_difference(next.old_ids.begin(), next.old_ids.end(), next.ids.begin(), next.ids.end(),
                            std::back_inserter(delta.removed));
        std::set<std::string> baseline = next.old_ids;
        baseline.insert(next.ids.begin(), next.ids.end());
        if (auto saved = provider.state().save_state(baseline_key, sync_id_array(baseline)); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        next.old_ids.clear();
    }
    auto saved = save_google_checkpoint(provider.state(), scope, token, checkpoint_to_json(next));
    if (!saved) return std::unexpected(std::move(saved.error()));
    delta.checkpoint = std::move(*saved);
    delta.more = next.scanning;
    return delta;
}

}  // namespace quillpost::gmail
