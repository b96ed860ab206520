/*
 * Turns deletions, moves and flag changes into lists of labels to add and remove, and hands both
 * lists to gmail_batch_modify in one call per operation. A permanent deletion takes a path of its
 * own: it renews the sign-in, holds the provider's operations, checks the references, confirms
 * that the messages are in Trash and then sends one batch delete for those still there. The Trash
 * check weighs quota cost to choose between listing the Trash and reading messages singly. Each
 * step returns its error at once, so a failed check ends an operation before the request that
 * would change messages.
 */
#include "deletion.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

#include "labels.hpp"
#include "paging.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/texts.hpp"
#include "readers.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

ProviderError deletion_invalid_ref() {
    return contracts::protocol_error(texts::kInvalidResourceReference);
}

// A missing labelIds, or one that is not an array, counts as not having the label, and entries
// that are not strings are passed over. The Trash check therefore ends in Conflict for a message
// that reports no labels, and the draft check takes such a message for no draft.
bool deletion_has_label(const JsonValue& resource, std::string_view label) {
    const auto* labels = resource.find("labelIds");
    if (labels == nullptr || labels->if_array() == nullptr) return false;
    return std::ranges::any_of(*labels->if_array(), [&](const JsonValue& item) {
        return item.if_string() != nullptr && *item.if_string() == label;
    });
}

constexpr std::uint64_t kTrashPageUnits = 5;
constexpr std::uint64_t kTrashPageIds = 500;
constexpr std::uint64_t kMessageCheckUnits = 20;

// The ids in Trash now, where listing them costs fewer quota units than a read of each of `count` messages (5 units
// a page of 500 against 20 a message); none where it costs more.
[[nodiscard]] ProviderResult<std::optional<std::set<std::string>>> deletion_trash_listing(
    GmailProvider& provider, std::size_t count, const contracts::CancelToken& cancel) {
    const std::uint64_t reads = kMessageCheckUnits * count;
    // Even the cheapest listing costs 6 units, 1 for reading the label and 5 for one page. With no
    // messages the reads cost 0, so the answer is none and no request is made; a single message,
    // at 20 units, already makes the label worth reading.
    if (1 + kTrashPageUnits >= reads) return std::optional<std::set<std::string>>();
    auto label = gmail_get_label(provider, gmail_remote_ref(provider, "TRASH"), false, cancel);
    if (!label) return std::unexpected(std::move(label.error()));
    const auto* total = label->find("messagesTotal");
    // Without a numeric total the cost cannot be estimated, and the listing goes ahead. The clamp
    // to zero keeps a negative number from being cast to an unsigned type.
    if (total != nullptr && total->if_number() != nullptr) {
        const auto messages = static_cast<std::uint64_t>(std::max(0.0, total->if_number()->as_double()));
        // Rounded up, and at least one page, because listing an empty Trash still takes a request.
        // A Trash of 1200 messages makes 3 pages, so 1 + 15 = 16 units, and the listing beats one
        // read at 20. With 1501 messages it is 4 pages and 21 units, so a single message is read
        // directly, while two messages (40 units) still use the listing.
        const std::uint64_t pages = std::max<std::uint64_t>(1, (messages + kTrashPageIds - 1) / kTrashPageIds);
        if (1 + kTrashPageUnits * pages >= reads) return std::optional<std::set<std::string>>();
    }
    auto items = google_list_all(provider.transport(), GoogleApi::Gmail, {"messages"},
                                 {{"labelIds", "TRASH"},
                                  {"includeSpamTrash", "true"},
                                  {"maxResults", std::to_string(kTrashPageIds)}},
                                 "messages", cancel);
    if (!items) return std::unexpected(std::move(items.error()));
    auto ids = json_item_ids(*items);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return std::optional<std::set<std::string>>(std::in_place, std::make_move_iterator(ids->begin()),
                                                std::make_move_iterator(ids->end()));
}

// A message that is no longer there is left out; one that is not in Trash (restored meanwhile) stops everything.
// The Trash's listing answers for the messages it names where it is the cheaper check; each other message is read.
[[nodiscard]] ProviderResult<std::vector<std::string>> deletion_verify_in_trash(GmailProvider& provider,
                                                                                std::span<const RemoteRef> messages,
                                                                                const contracts::CancelToken& cancel) {
    // An empty optional here means that listing was not worth its cost, which is different from a
    // listing that found nothing. In both cases the loop below reads the messages one by one.
    auto listed = deletion_trash_listing(provider, messages.size(), cancel);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::string> kept;
    for (const auto& message : messages) {
        if (*listed && (*listed)->contains(message.remote_id)) {
            kept.push_back(message.remote_id);
            continue;
        }
        // Absence from the listing does not tell whether a message is gone or was restored, and
        // the two need different outcomes. This read tells them apart: NotFound drops the message,
        // a missing TRASH label stops the call.
        GoogleRequest request;
        request.path = {"messages", message.remote_id};
        request.query = {{"format", "minimal"}, {"fields", "id,labelIds"}};
        auto answer = google_send_request(provider.transport(), request, cancel);
        if (!answer) {
            if (answer.error().kind() == contracts::ProviderErrorKind::NotFound) continue;
            return std::unexpected(answer.error());
        }
        const auto* id = answer->find("id");
        if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
            return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
        }
        if (*id->if_string() != message.remote_id || !deletion_has_label(*answer, "TRASH")) {
            return std::unexpected(ProviderError::Conflict{});
        }
        kept.push_back(message.remote_id);
    }
    return kept;
}

[[nodiscard]] ProviderResult<void> deletion_delete_permanently(GmailProvider& provider,
                                                               std::span<const RemoteRef> messages,
                                                               const contracts::CancelToken& cancel) {
    // The batch must hold 1 to 256 messages; an empty one is refused with the same error as one
    // that is too large, before any request is sent.
    if (messages.empty() || messages.size() > kGmailMaxPermanentDeletion) {
        return std::unexpected(contracts::protocol_error(contracts::kMessageBatchSize));
    }
    if (auto renewed = google_renew_token(provider.transport(), cancel); !renewed) {
        return std::unexpected(renewed.error());
    }
    // The result is kept in a local that lives until the function returns, so the Trash check and
    // the batch delete both run while it exists. Narrowing its scope would separate the two.
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    for (const auto& message : messages) {
        if (!check_google_ref(provider, message)) return std::unexpected(deletion_invalid_ref());
    }
    auto kept = deletion_verify_in_trash(provider, messages, cancel);
    if (!kept) return std::unexpected(kept.error());
    // Every message was already gone, which is what the caller wanted, so this succeeds without
    // sending an empty id list.
    if (kept->empty()) return {};
    // One messages.batchDelete for all (50 units, where a messages.delete costs 10 each).
    GoogleRequest request;
    request.method = "POST";
    request.path = {"messages", "batchDelete"};
    JsonValue::Array ids;
    for (const auto& id : *kept) ids.emplace_back(id);
    request.body = JsonValue::Object{{"ids", std::move(ids)}};
    // The user asked for this deletion (or the Trash's emptying): a refusal is shown in Google's words. The engine
    // treats a Gmail conflict and a refusal alike here, so a 409 read for its words loses nothing.
    request.refused_in_server_words = true;
    auto answer = google_send_request(provider.transport(), request, cancel);
    // NotFound counts as success, as it does in the check before: what was to be deleted is no
    // longer there.
    if (!answer && answer.error().kind() != contracts::ProviderErrorKind::NotFound) {
        return std::unexpected(answer.error());
    }
    return {};
}

// The flag labels of the patch that need no lookup, in the order the change lists them.
void flags_add_system_labels(const contracts::FlagsPatch& patch, GmailLabelChange& change) {
    // An unset member leaves its label alone. Otherwise the label is added when the value equals
    // add_when_true and removed when it differs. UNREAD is the inverse of seen, hence its false:
    // seen = true gives true == false, so UNREAD is removed, and seen = false adds it.
    const auto put = [&](const std::optional<bool>& value, std::string_view label, bool add_when_true) {
        if (!value) return;
        auto& list = *value == add_when_true ? change.add : change.remove;
        list.emplace_back(label);
    };
    put(patch.seen, "UNREAD", false);
    put(patch.flagged, "STARRED", true);
    put(patch.deleted, "TRASH", true);
    put(patch.junk, "SPAM", true);
}

// Changes nothing: it reads each message's labels and fails at the first one whose DRAFT label
// disagrees with the wanted value. This costs one request per message.
[[nodiscard]] ProviderResult<void> flags_confirm_draft(GmailProvider& provider, std::span<const RemoteRef> messages,
                                                       bool draft, const contracts::CancelToken& cancel) {
    for (const auto& message : messages) {
        if (!check_google_ref(provider, message)) return std::unexpected(deletion_invalid_ref());
        auto resource = gmail_get_message(provider, message.remote_id, "metadata", cancel);
        if (!resource) return std::unexpected(resource.error());
        if (deletion_has_label(*resource, "DRAFT") != draft) {
            return std::unexpected(contracts::unsupported(texts::kChangingDraftFlag));
        }
    }
    return {};
}

}  // namespace

ProviderResult<void> gmail_delete_messages(GmailProvider& provider, std::span<const RemoteRef> messages, bool permanent,
                                           const contracts::CancelToken& cancel) {
    if (permanent) return deletion_delete_permanently(provider, messages, cancel);
    const std::string trash[] = {"TRASH"};
    return gmail_batch_modify(provider, messages, trash, {}, cancel);
}

// Computes the change from the two folder ids alone, without looking at any message.
// "quillpost:all" is not a Gmail label, so it must never land in either list; moving there adds
// nothing and takes the message out of the inbox. From INBOX to a label X the result is add X,
// remove INBOX; from "quillpost:all" to X it is add X alone.
GmailLabelChange gmail_move_label_change(std::string_view source, std::string_view target) {
    GmailLabelChange change;
    if (target == "quillpost:all") {
        // A user label given as the source stays on the message, here and in a move to Trash or
        // Spam; just INBOX and, where it applies, SPAM or TRASH come off.
        change.remove.emplace_back("INBOX");
        if (source == "SPAM" || source == "TRASH") change.remove.emplace_back(source);
    } else if (target == "TRASH" || target == "SPAM") {
        change.remove.emplace_back("INBOX");
        // Out of Spam into the Trash (and back): a message in both would show in both.
        if ((source == "SPAM" || source == "TRASH") && source != target) change.remove.emplace_back(source);
        change.add.emplace_back(target);
    } else {
        // When source and target are equal the label must not be removed, or it would stand in
        // both lists of one change.
        if (source != "quillpost:all" && source != target) change.remove.emplace_back(source);
        change.add.emplace_back(target);
    }
    return change;
}

ProviderResult<std::vector<RemoteRef>> gmail_move_messages_from(GmailProvider& provider, const RemoteRef& source,
                                                                const RemoteRef& target,
                                                                std::span<const RemoteRef> messages,
                                                                const contracts::CancelToken& cancel) {
    if (!check_google_ref(provider, source) || !check_google_ref(provider, target)) {
        return std::unexpected(deletion_invalid_ref());
    }
    const auto change = gmail_move_label_change(source.remote_id, target.remote_id);
    if (auto sent = gmail_batch_modify(provider, messages, change.add, change.remove, cancel); !sent) {
        return std::unexpected(sent.error());
    }
    std::vector<RemoteRef> moved;
    moved.reserve(messages.size());
    for (const auto& message : messages) moved.push_back(gmail_remote_ref(provider, message.remote_id));
    return moved;
}

// Collects the whole change before sending it, so a failure in the draft check or in a label
// lookup leaves the messages' labels untouched. A label created for the first flag does remain if
// the lookup for the second one fails.
ProviderResult<void> gmail_set_flags(GmailProvider& provider, std::span<const RemoteRef> messages,
                                     const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    if (patch.draft) {
        if (auto confirmed = flags_confirm_draft(provider, messages, *patch.draft, cancel); !confirmed) {
            return confirmed;
        }
    }
    GmailLabelChange change;
    flags_add_system_labels(patch, change);
    for (const auto& [value, name] :
         {std::pair{patch.answered, kGmailAnsweredLabel}, std::pair{patch.forwarded, kGmailForwardedLabel}}) {
        if (!value) continue;
        // Removing a flag whose label was never made needs no label: only setting one creates it.
        const std::string names[] = {std::string(name)};
        auto ids = gmail_label_ids_for_names(provider, names, *value, cancel);
        if (!ids) return std::unexpected(ids.error());
        auto& list = *value ? change.add : change.remove;
        // Clearing a flag may yield no ids when its label does not exist; the insert then adds
        // nothing and the other changes still go out.
        list.insert(list.end(), ids->begin(), ids->end());
    }
    return gmail_batch_modify(provider, messages, change.add, change.remove, cancel);
}

}  // namespace quillpost::gmail
