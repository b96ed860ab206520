// A draft save runs under the operation lock and claims its content's key before it uploads, so one content is
// uploaded once. A claim left behind by an attempt that stopped after it (a lost answer, a crash) is settled on the
// server: the draft that attempt made is adopted, found in the mailbox history when search does not show it yet;
// only when there is none is the key taken over (pending_writes.hpp).

#include "drafts.hpp"

#include "message_fetch.hpp"
#include "paging.hpp"
#include "pending_writes.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "send.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

[[nodiscard]] ProviderResult<std::string> drafts_id_of(const JsonValue& draft) {
    const auto* id = draft.find("id");
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    return *id->if_string();
}

JsonValue drafts_record(const RemoteRef& remote, std::string draft_id) {
    return JsonValue(JsonValue::Object{{"draft_id", std::move(draft_id)}, {"remote", remote_ref_to_json(remote)}});
}

[[nodiscard]] ProviderResult<std::vector<JsonValue>> drafts_list(GmailProvider& provider,
                                                                 const contracts::CancelToken& cancel) {
    return google_list_all(provider.transport(), GoogleApi::Gmail, {"drafts"}, {{"maxResults", "500"}}, "drafts",
                           cancel);
}

// The record of a draft found in Drafts holding this content: the draft of the listing that holds that message.
[[nodiscard]] ProviderResult<RemoteRef> drafts_adopt(GmailProvider& provider, const std::string& key,
                                                     const RemoteRef& copy, const std::vector<JsonValue>& drafts) {
    const auto* draft = find_draft_by_message_id(drafts, copy.remote_id);
    // The content is in Drafts but as no draft of the listing (a message filed there by hand).
    if (draft == nullptr) return std::unexpected(ProviderError::Conflict{});
    auto draft_id = drafts_id_of(*draft);
    if (!draft_id) return std::unexpected(draft_id.error());
    if (auto kept = provider.state().save_state(key, drafts_record(copy, std::move(*draft_id))); !kept) {
        return std::unexpected(kept.error());
    }
    return copy;
}

[[nodiscard]] ProviderResult<std::pair<RemoteRef, std::string>> drafts_send(GmailProvider& provider,
                                                                            const GoogleRequest& request,
                                                                            const contracts::CancelToken& cancel) {
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(answer.error());
    const auto* message = answer->find("message");
    const auto* message_id = message != nullptr ? message->find("id") : nullptr;
    auto draft_id = drafts_id_of(*answer);
    if (message_id == nullptr || message_id->if_string() == nullptr || message_id->if_string()->empty() || !draft_id) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    return std::pair(gmail_remote_ref(provider, *message_id->if_string()), std::move(*draft_id));
}

[[nodiscard]] ProviderResult<RemoteRef> drafts_upload(GmailProvider& provider, const std::string& key,
                                                      const contracts::MessageBytes& raw, const JsonValue* target,
                                                      const std::vector<JsonValue>& drafts,
                                                      const contracts::CancelToken& cancel) {
    GoogleRequest request;
    request.method = "POST";
    request.path = {"drafts"};
    if (target != nullptr) {
        auto draft_id = drafts_id_of(*target);
        if (!draft_id) return std::unexpected(draft_id.error());
        request.method = "PUT";
        request.path.push_back(std::move(*draft_id));
    }
    auto claimed = gmail_claim_write(provider, key, raw, {.label = "DRAFT"}, cancel);
    if (!claimed) return std::unexpected(claimed.error());
    if (const auto* copy = std::get_if<RemoteRef>(&*claimed)) return drafts_adopt(provider, key, *copy, drafts);
    const auto& claim = std::get<GmailWriteClaim>(*claimed);
    request.send_by = claim.send_by;
    request.body =
        JsonValue(JsonValue::Object{{"message", JsonValue::Object{{"raw", gmail_encode_base64url(raw.view())}}}});
    auto saved = drafts_send(provider, request, cancel);
    if (!saved) {
        (void)gmail_settle_write(provider, claim, std::nullopt);
        return std::unexpected(saved.error());
    }
    if (auto kept = gmail_settle_write(provider, claim, drafts_record(saved->first, std::move(saved->second))); !kept) {
        return std::unexpected(kept.error());
    }
    return saved->first;
}

}  // namespace

std::string gmail_draft_key(std::string_view raw) {
    return "draft:" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(raw));
}

ProviderResult<RemoteRef> gmail_save_draft(GmailProvider& provider, const RemoteRef& folder,
                                           const contracts::MessageBytes& raw, const std::optional<RemoteRef>& previous,
                                           const contracts::CancelToken& cancel) {
    if (!check_google_ref(provider, folder)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
    }
    if (folder.remote_id != "DRAFT") return std::unexpected(contracts::unsupported(texts::kSaveDraftsInDrafts));
    if (raw.size() > kGmailMaxMessageSize) return std::unexpected(ProviderError::TooLarge{kGmailMaxMessageSize});
    if (previous && !check_google_ref(provider, *previous)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
    }
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    const auto key = gmail_draft_key(raw.view());
    auto drafts = drafts_list(provider, cancel);
    if (!drafts) return std::unexpected(drafts.error());
    auto existing = gmail_find_existing_copy(provider, raw, folder, cancel);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return drafts_adopt(provider, key, **existing, *drafts);
    // The record of an earlier save of this content names its message, found in the listing where Gmail's search may
    // not show it yet.
    auto recorded = provider.state().load_state(key);
    if (!recorded) return std::unexpected(recorded.error());
    const auto* remote = *recorded ? (*recorded)->find("remote") : nullptr;
    if (auto saved = remote != nullptr ? remote_ref_from_json(*remote) : std::nullopt;
        saved && saved->account_id == provider.account_id() && find_draft_by_message_id(*drafts, saved->remote_id)) {
        return drafts_adopt(provider, key, *saved, *drafts);
    }
    const JsonValue* target = previous ? find_draft_by_message_id(*drafts, previous->remote_id) : nullptr;
    // The draft this one replaces is gone from the server: saving a new one would resurrect what was discarded.
    if (previous && target == nullptr) return std::unexpected(ProviderError::Conflict{});
    return drafts_upload(provider, key, raw, target, *drafts, cancel);
}

ProviderResult<void> gmail_delete_drafts(GmailProvider& provider, std::span<const RemoteRef> messages,
                                         const contracts::CancelToken& cancel) {
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    for (const auto& message : messages) {
        if (!check_google_ref(provider, message)) {
            return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
        }
    }
    auto drafts = drafts_list(provider, cancel);
    if (!drafts) return std::unexpected(drafts.error());
    for (const auto& message : messages) {
        const auto* draft = find_draft_by_message_id(*drafts, message.remote_id);
        if (draft == nullptr) continue;
        auto draft_id = drafts_id_of(*draft);
        if (!draft_id) return std::unexpected(draft_id.error());
        GoogleRequest request;
        request.method = "DELETE";
        request.path = {"drafts", std::move(*draft_id)};
        auto answer = google_send_request(provider.transport(), request, cancel);
        if (!answer && answer.error().kind() != contracts::ProviderErrorKind::NotFound) {
            return std::unexpected(answer.error());
        }
    }
    return {};
}

}  // namespace quillpost::gmail
