#include "deletion.hpp"

#include <algorithm>

#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "texts.hpp"
#include "transport.hpp"
#include "writes_texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

ProviderError deletion_invalid_ref() {
    return contracts::protocol_error(texts::kInvalidResourceReference);
}

bool deletion_has_label(const JsonValue& resource, std::string_view label) {
    const auto* labels = resource.find("labelIds");
    if (labels == nullptr || labels->if_array() == nullptr) return false;
    return std::ranges::any_of(*labels->if_array(), [&](const JsonValue& item) {
        return item.if_string() != nullptr && *item.if_string() == label;
    });
}

// A message that is no longer there is left out; one that is not in Trash (restored meanwhile) stops everything.
ProviderResult<std::vector<std::string>> deletion_verify_in_trash(const GmailWriteContext& context,
                                                                  std::span<const RemoteRef> messages,
                                                                  const contracts::CancelToken& cancel) {
    std::vector<std::string> kept;
    for (const auto& message : messages) {
        GoogleRequest request;
        request.path = {"messages", message.remote_id};
        request.query = {{"format", "minimal"}, {"fields", "id,labelIds"}};
        auto answer = google_send_request(context.transport, request, cancel);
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

ProviderResult<void> deletion_delete_permanently(const GmailWriteContext& context,
                                                 std::span<const RemoteRef> messages,
                                                 const contracts::CancelToken& cancel) {
    if (messages.empty() || messages.size() > kGmailMaxPermanentDeletion) {
        return std::unexpected(contracts::protocol_error(texts::kSelectMessagesToDelete));
    }
    if (auto renewed = google_renew_token(context.transport, cancel); !renewed) {
        return std::unexpected(renewed.error());
    }
    auto held = context.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    for (const auto& message : messages) {
        if (!gmail_write_ref_is_valid(context, message)) return std::unexpected(deletion_invalid_ref());
    }
    auto kept = deletion_verify_in_trash(context, messages, cancel);
    if (!kept) return std::unexpected(kept.error());
    for (const auto& id : *kept) {
        GoogleRequest request;
        request.method = "DELETE";
        request.path = {"messages", id};
        auto answer = google_send_request(context.transport, request, cancel);
        if (!answer && answer.error().kind() != contracts::ProviderErrorKind::NotFound) {
            return std::unexpected(answer.error());
        }
    }
    return {};
}

// The flag labels of the patch that need no lookup, in the order the change lists them.
void flags_add_system_labels(const contracts::FlagsPatch& patch, GmailLabelChange& change) {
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

ProviderResult<void> flags_confirm_draft(const GmailWriteContext& context, std::span<const RemoteRef> messages,
                                         bool draft, const contracts::CancelToken& cancel) {
    for (const auto& message : messages) {
        if (!gmail_write_ref_is_valid(context, message)) return std::unexpected(deletion_invalid_ref());
        auto resource = context.get_message_metadata(message.remote_id, cancel);
        if (!resource) return std::unexpected(resource.error());
        if (deletion_has_label(*resource, "DRAFT") != draft) {
            return std::unexpected(contracts::unsupported(texts::kChangingDraftFlag));
        }
    }
    return {};
}

}  // namespace

bool gmail_write_ref_is_valid(const GmailWriteContext& context, const RemoteRef& ref) {
    return ref.account_id == context.account && !ref.remote_id.empty() &&
           ref.remote_id.size() <= kGoogleMaxSegmentBytes;
}

RemoteRef gmail_write_ref(const GmailWriteContext& context, std::string_view id) {
    return RemoteRef{context.account, std::string(id), std::nullopt};
}

ProviderResult<void> gmail_delete_messages(const GmailWriteContext& context, std::span<const RemoteRef> messages,
                                           bool permanent, const contracts::CancelToken& cancel) {
    if (permanent) return deletion_delete_permanently(context, messages, cancel);
    const std::string trash[] = {"TRASH"};
    return context.batch_modify(messages, trash, {}, cancel);
}

GmailLabelChange gmail_move_label_change(std::string_view source, std::string_view target) {
    GmailLabelChange change;
    if (target == "quillpost:all") {
        change.remove.emplace_back("INBOX");
        if (source == "SPAM" || source == "TRASH") change.remove.emplace_back(source);
    } else if (target == "TRASH" || target == "SPAM") {
        change.remove.emplace_back("INBOX");
        change.add.emplace_back(target);
    } else {
        if (source != "quillpost:all" && source != target) change.remove.emplace_back(source);
        change.add.emplace_back(target);
    }
    return change;
}

ProviderResult<std::vector<RemoteRef>> gmail_move_messages_from(const GmailWriteContext& context,
                                                                const RemoteRef& source, const RemoteRef& target,
                                                                std::span<const RemoteRef> messages,
                                                                const contracts::CancelToken& cancel) {
    if (!gmail_write_ref_is_valid(context, source) || !gmail_write_ref_is_valid(context, target)) {
        return std::unexpected(deletion_invalid_ref());
    }
    const auto change = gmail_move_label_change(source.remote_id, target.remote_id);
    if (auto sent = context.batch_modify(messages, change.add, change.remove, cancel); !sent) {
        return std::unexpected(sent.error());
    }
    std::vector<RemoteRef> moved;
    moved.reserve(messages.size());
    for (const auto& message : messages) moved.push_back(gmail_write_ref(context, message.remote_id));
    return moved;
}

ProviderResult<void> gmail_set_flags(const GmailWriteContext& context, std::span<const RemoteRef> messages,
                                     const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    if (patch.draft) {
        if (auto confirmed = flags_confirm_draft(context, messages, *patch.draft, cancel); !confirmed) {
            return confirmed;
        }
    }
    GmailLabelChange change;
    flags_add_system_labels(patch, change);
    for (const auto& [value, name] : {std::pair{patch.answered, kGmailAnsweredLabel},
                                      std::pair{patch.forwarded, kGmailForwardedLabel}}) {
        if (!value) continue;
        // Removing a flag whose label was never made needs no label: only setting one creates it.
        const std::string names[] = {std::string(name)};
        auto ids = context.label_ids_for_names(names, *value, cancel);
        if (!ids) return std::unexpected(ids.error());
        auto& list = *value ? change.add : change.remove;
        list.insert(list.end(), ids->begin(), ids->end());
    }
    return context.batch_modify(messages, change.add, change.remove, cancel);
}

}  // namespace quillpost::gmail
