// Draft uploads with their receipts.
//
// A receipt is pending from just before the upload until its answer is read. A pending receipt found later means
// the outcome of that upload is unknown: the draft is looked up in the target folder by its Message-ID, adopted
// when it is there and uploaded again when it is not, so that a lost answer neither duplicates the draft nor blocks
// that content for good. An upload that Graph refused with a status created nothing, and its receipt is cleared.

#include <mutex>
#include <variant>

#include "errors.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/mime/message.hpp"
#include "readers.hpp"
#include "request.hpp"
#include "status.hpp"
#include "submission.hpp"
#include "urls.hpp"
#include "writes.hpp"

namespace quillpost::graph {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

std::string digest_hex(std::string_view mime) {
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(mime));
}

JsonValue pending_receipt(const std::string& folder) {
    return JsonValue(JsonValue::Object{{"folder", folder}, {"pending", true}});
}
JsonValue cleared_receipt(const std::string& folder) {
    return JsonValue(JsonValue::Object{{"folder", folder}, {"cleared", true}});
}
JsonValue confirmed_receipt(const std::string& folder, const std::string& id) {
    return JsonValue(JsonValue::Object{{"folder", folder}, {"id", id}});
}

bool is_true(const JsonValue& object, std::string_view name) {
    const auto* member = object.if_object() != nullptr ? object.find(name) : nullptr;
    return member != nullptr && member->if_bool() != nullptr && *member->if_bool();
}

enum class Lookup { Absent, Ambiguous };

// The draft an upload of unknown outcome left in the folder: a draft with the content's Message-ID, other than the
// version it replaces. Absent when there is none; Ambiguous when the bytes carry no Message-ID or several drafts
// answer to it.
[[nodiscard]] ProviderResult<std::variant<std::string, Lookup>> find_uploaded_draft(
    const GraphProvider& provider, const std::string& folder, std::string_view mime,
    const std::optional<contracts::RemoteRef>& replaces, const contracts::CancelToken& cancel) {
    using Found = std::variant<std::string, Lookup>;
    auto message_id = graph_internet_message_id(mime);
    if (!message_id) return Found(Lookup::Ambiguous);
    auto listed = graph_messages_with_message_id(provider, folder, *message_id, cancel);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::string> drafts;
    for (auto& item : *listed) {
        if (replaces && item.id == replaces->remote_id) continue;
        if (item.is_draft) drafts.push_back(std::move(item.id));
    }
    if (drafts.empty()) return Found(Lookup::Absent);
    if (drafts.size() > 1) return Found(Lookup::Ambiguous);
    return Found(std::move(drafts.front()));
}

// Uploads the MIME as a new draft of the folder; the receipt under `key` is pending when it starts. Answers the
// new draft's id.
[[nodiscard]] ProviderResult<std::string> upload_draft(const GraphProvider& provider, GraphStateStore& store,
                                                       const std::string& key, const std::string& folder,
                                                       std::string_view mime, const contracts::CancelToken& cancel) {
    auto url = graph_url(provider.base_url(), {"me", "mailFolders", folder, "messages"});
    if (!url) return std::unexpected(std::move(url.error()));
    const std::string body = contracts::text::encode_base64(mime);
    // A status proves the upload created nothing unless it is a success: the receipt is cleared for the next try.
    const auto refused = [&](ProviderError error) -> ProviderResult<std::string> {
        if (auto cleared = store.put(key, cleared_receipt(folder)); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
        return std::unexpected(std::move(error));
    };
    for (int attempt = 1;; ++attempt) {
        auto token = provider.tokens().access_token(cancel);
        if (!token) return refused(std::move(token.error()));
        GraphExchange request{.method = "POST",
                              .url = *url,
                              .token = *token,
                              .prefer = R"(IdType="ImmutableId")",
                              .content_type = "text/plain",
                              .if_match = {},
                              .body = body,
                              .limit = kMaxJsonBytes};
        auto answer = graph_exchange(provider, request, cancel);
        if (!answer) {
            if (answer.error() == GraphExchangeFailure::Unsent) {
                return refused(contracts::protocol_error(texts::kDraftUploadUnconfirmed));
            }
            if (answer.error() == GraphExchangeFailure::TooLarge) return std::unexpected(invalid_graph_response());
            return std::unexpected(contracts::protocol_error(texts::kDraftUploadUnconfirmed));
        }
        if (answer->status == 401) {
            // A refused token created nothing: one more attempt with a fresh one, as every read does.
            provider.tokens().reject_token(*token);
            if (attempt < 2) continue;
            return refused(ProviderError::Auth{contracts::AuthReason::SignInRequired});
        }
        if (answer->status == 429) return refused(graph_write_status_error(429, answer->retry_after));
        if (answer->status < 200 || answer->status > 299) {
            return refused(contracts::protocol_error(texts::kDraftUploadRefused));
        }
        auto parsed = read_graph_json(answer->body);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        auto id = graph_string_field(*parsed, "id");
        if (!id || !is_true(*parsed, "isDraft")) return std::unexpected(invalid_graph_response());
        if (auto stored = store.put(key, confirmed_receipt(folder, *id)); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
        return std::move(*id);
    }
}

// The candidate must be a draft of the target folder.
[[nodiscard]] ProviderResult<void> verify_draft(const GraphProvider& provider, const std::string& id,
                                                const std::string& folder, const contracts::CancelToken& cancel) {
    auto state = graph_get_message_state(provider, id, cancel);
    if (!state) return std::unexpected(std::move(state.error()));
    const auto* parent = state->if_object() != nullptr ? state->find("parentFolderId") : nullptr;
    if (!is_true(*state, "isDraft") || parent == nullptr || parent->if_string() == nullptr ||
        *parent->if_string() != folder) {
        return std::unexpected(ProviderError::Conflict{});
    }
    return {};
}

// The version the new draft replaces goes to Deleted Items when it is still a draft of the same folder.
[[nodiscard]] ProviderResult<void> remove_replaced(const GraphProvider& provider, const contracts::RemoteRef& replaced,
                                                   const std::string& folder, const contracts::CancelToken& cancel) {
    auto state = graph_get_message_state(provider, replaced.remote_id, cancel);
    if (!state) {
        if (state.error().get_if<ProviderError::NotFound>() != nullptr) return {};
        return std::unexpected(std::move(state.error()));
    }
    if (!is_true(*state, "isDraft")) return std::unexpected(ProviderError::Conflict{});
    const auto* parent = state->find("parentFolderId");
    if (parent == nullptr || parent->if_string() == nullptr || *parent->if_string() != folder) return {};
    return graph_delete_messages(provider, std::span(&replaced, 1), false, cancel);
}

}  // namespace

std::optional<std::string> graph_internet_message_id(std::string_view mime) {
    auto parsed = mime::parse_mime_message(mime::as_raw(mime), contracts::RemoteRef{}, contracts::MessageState{});
    if (!parsed || !parsed->summary.message_id) return std::nullopt;
    auto bare = trim_message_id_brackets(*parsed->summary.message_id);
    if (bare.empty()) return std::nullopt;
    return "<" + bare + ">";
}

std::string graph_message_id_filter(std::string_view message_id) {
    std::string filter = "internetMessageId eq '";
    for (const char c : message_id) {
        filter += c;
        if (c == '\'') filter += '\'';
    }
    return filter + "'";
}

ProviderResult<std::vector<ListedCopy>> graph_messages_with_message_id(const GraphProvider& provider,
                                                                      const std::string& folder,
                                                                      std::string_view message_id,
                                                                      const contracts::CancelToken& cancel) {
    auto listing = graph_url(provider.base_url(), {"me", "mailFolders", folder, "messages"});
    if (!listing) return std::unexpected(std::move(listing.error()));
    const std::string filter = graph_message_id_filter(message_id);
    auto url = with_query(*listing, {{"$filter", filter}, {"$select", "id,isDraft,parentFolderId"}, {"$top", "10"}});
    if (!url) return std::unexpected(std::move(url.error()));
    auto items = graph_page(provider, *url, cancel);
    if (!items) return std::unexpected(std::move(items.error()));
    std::vector<ListedCopy> listed;
    for (const auto& item : *items) {
        auto id = graph_string_field(item, "id");
        if (!id) return std::unexpected(invalid_graph_response());
        listed.push_back(ListedCopy{std::move(*id), is_true(item, "isDraft")});
    }
    return listed;
}

std::string draft_receipt_key(std::string_view mime) {
    return "draft:" + digest_hex(mime);
}

std::string submission_receipt_key(std::string_view mime) {
    return "submission:" + digest_hex(mime);
}

bool has_control_character(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x20U || c == 0x7FU) return true;
            // U+0080 to U+009F are "\xC2\x80" to "\xC2\x9F" in UTF-8.
            if (c == 0xC2U && i + 1 < text.size()) {
                const auto next = static_cast<unsigned char>(text[i + 1]);
                if (next >= 0x80U && next <= 0x9FU) return true;
            }
        }
    }
    return false;
}

ProviderResult<contracts::RemoteRef> GraphProvider::save_draft(const contracts::RemoteRef& folder,
                                                               const contracts::MessageBytes& mime,
                                                               const std::optional<contracts::RemoteRef>& replaces,
                                                               const contracts::CancelToken& cancel) {
    if (!full_access()) return std::unexpected(read_only_refusal());
    if (auto ok = check_reference(folder); !ok) return std::unexpected(std::move(ok.error()));
    if (replaces) {
        if (auto ok = check_reference(*replaces); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (mime.size() > kMaxDraftBytes) return std::unexpected(ProviderError::TooLarge{kMaxDraftBytes});
    GraphStateStore* store = state_store();
    if (store == nullptr) return std::unexpected(invalid_graph_response());
    contracts::MutexLock lock(submission_lock());

    const std::string key = draft_receipt_key(mime.view());
    const std::string& target = folder.remote_id;
    auto receipt = store->get(key);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    std::string candidate;
    if (*receipt) {
        const auto* recorded = (*receipt)->if_object() != nullptr ? (*receipt)->find("folder") : nullptr;
        const bool cleared = is_true(**receipt, "cleared");
        if (!cleared && (recorded == nullptr || recorded->if_string() == nullptr || *recorded->if_string() != target)) {
            return std::unexpected(ProviderError::Conflict{});
        }
        if (const auto* id = (*receipt)->find("id"); id != nullptr && id->if_string() != nullptr) {
            candidate = *id->if_string();
        } else if (!cleared) {
            auto found = find_uploaded_draft(*this, target, mime.view(), replaces, cancel);
            if (!found) return std::unexpected(std::move(found.error()));
            if (std::holds_alternative<Lookup>(*found) && std::get<Lookup>(*found) == Lookup::Ambiguous) {
                return std::unexpected(contracts::protocol_error(texts::kDraftUploadPending));
            }
            if (auto* found_id = std::get_if<std::string>(&*found)) {
                candidate = std::move(*found_id);
                if (auto stored = store->put(key, confirmed_receipt(target, candidate)); !stored) {
                    return std::unexpected(std::move(stored.error()));
                }
            }
        }
        if (candidate.empty()) {
            if (auto stored = store->put(key, pending_receipt(target)); !stored) {
                return std::unexpected(std::move(stored.error()));
            }
        }
    } else {
        auto claimed = store->put_if_absent(key, pending_receipt(target));
        if (!claimed) return std::unexpected(std::move(claimed.error()));
        if (!*claimed) return std::unexpected(ProviderError::Conflict{});
    }
    if (candidate.empty()) {
        auto uploaded = upload_draft(*this, *store, key, target, mime.view(), cancel);
        if (!uploaded) return std::unexpected(std::move(uploaded.error()));
        candidate = std::move(*uploaded);
    }
    if (auto ok = verify_draft(*this, candidate, target, cancel); !ok) return std::unexpected(std::move(ok.error()));
    if (replaces && replaces->remote_id != candidate) {
        if (auto ok = remove_replaced(*this, *replaces, target, cancel); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    return contracts::RemoteRef{account_id(), std::move(candidate), std::nullopt};
}

}  // namespace quillpost::graph
