// An import runs under the operation lock: receipt, then a search of the folder and of the whole mailbox, then a
// claim and the upload. A claim that an earlier attempt left (its answer lost, the process stopped) is settled on the
// server: the copy that attempt stored is adopted, found in the mailbox history when search does not show it yet;
// only when there is none is the key taken over (pending_writes.hpp), so the message is stored once.

#include "import.hpp"

#include <algorithm>

#include "deletion.hpp"
#include "labels.hpp"
#include "message_fetch.hpp"
#include "pending_writes.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/mime/message.hpp"
#include "send.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::ImportExisting;
using contracts::ImportOutcome;
using contracts::ImportRequest;
using contracts::ImportStored;
using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

bool import_is_claimed(const ImportRequest& request, const RemoteRef& copy) {
    return std::ranges::find(request.claimed, copy.remote_id) != request.claimed.end();
}

[[nodiscard]] ProviderResult<void> import_add_folder_label(GmailProvider& provider, const RemoteRef& folder,
                                                           const RemoteRef& copy,
                                                           const contracts::CancelToken& cancel) {
    if (folder.remote_id == kGmailAllMail) return {};
    const RemoteRef copies[] = {copy};
    const std::string add[] = {folder.remote_id};
    return gmail_batch_modify(provider, copies, add, {}, cancel);
}

[[nodiscard]] ProviderResult<void> import_keep_receipt(GmailProvider& provider, const std::string& key,
                                                       const RemoteRef& copy) {
    return provider.state().save_state(key, remote_ref_to_json(copy));
}

// The receipt of an earlier import of these bytes into this folder, checked against the server's copy.
[[nodiscard]] ProviderResult<std::optional<RemoteRef>> import_replay(GmailProvider& provider, const RemoteRef& folder,
                                                                     const ImportRequest& request,
                                                                     const std::string& key,
                                                                     const contracts::CancelToken& cancel) {
    auto stored = provider.state().load_state(key);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<RemoteRef>();
    auto receipt = remote_ref_from_json(**stored);
    if (!receipt || import_is_claimed(request, *receipt)) return std::optional<RemoteRef>();
    auto copy = provider.fetch_raw_message(*receipt, cancel);
    if (!copy) return std::unexpected(copy.error());
    if (!mime::is_gmail_api_received_header(request.mime.bytes(), copy->bytes())) {
        return std::unexpected(ProviderError::Conflict{});
    }
    if (auto labelled = import_add_folder_label(provider, folder, *receipt, cancel); !labelled) {
        return std::unexpected(labelled.error());
    }
    return std::optional<RemoteRef>(*receipt);
}

// The same bytes already in the folder, or elsewhere in the mailbox (then filed into the folder too).
[[nodiscard]] ProviderResult<std::optional<RemoteRef>> import_search(GmailProvider& provider, const RemoteRef& folder,
                                                                     const ImportRequest& request,
                                                                     const contracts::CancelToken& cancel) {
    auto in_folder = gmail_find_existing_copy(provider, request.mime, folder, cancel);
    if (!in_folder) return std::unexpected(in_folder.error());
    if (*in_folder && !import_is_claimed(request, **in_folder)) return in_folder;
    if (folder.remote_id == kGmailAllMail) return std::optional<RemoteRef>();
    auto anywhere =
        gmail_find_existing_copy(provider, request.mime, gmail_remote_ref(provider, kGmailAnyLabel), cancel);
    if (!anywhere) return std::unexpected(anywhere.error());
    if (!*anywhere || import_is_claimed(request, **anywhere)) return std::optional<RemoteRef>();
    if (auto labelled = import_add_folder_label(provider, folder, **anywhere, cancel); !labelled) {
        return std::unexpected(labelled.error());
    }
    return anywhere;
}

// The label names an upload resolves: the keywords, then the two own labels of the flags Gmail has none for, so that
// the copy is marked answered or forwarded as set_flags would mark it.
std::vector<std::string> import_label_names(const ImportRequest& request) {
    std::vector<std::string> names = request.keywords;
    for (const auto& [set, name] : {std::pair{request.flags.answered, kGmailAnsweredLabel},
                                    std::pair{request.flags.forwarded, kGmailForwardedLabel}}) {
        if (set && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
    }
    return names;
}

[[nodiscard]] ProviderResult<ImportOutcome> import_upload(GmailProvider& provider, const RemoteRef& folder,
                                                          const ImportRequest& request, const std::string& key,
                                                          const contracts::CancelToken& cancel) {
    auto keyword_ids = gmail_label_ids_for_names(provider, import_label_names(request), true, cancel);
    if (!keyword_ids) return std::unexpected(keyword_ids.error());
    JsonValue::Array labels;
    for (auto& id : gmail_import_label_ids(std::move(*keyword_ids), folder.remote_id, request.flags)) {
        labels.emplace_back(std::move(id));
    }
    GmailCopyPlace place{.claimed = request.claimed};
    if (folder.remote_id != kGmailAllMail) place.label = folder.remote_id;
    auto claimed = gmail_claim_write(provider, key, request.mime, place, cancel);
    if (!claimed) return std::unexpected(claimed.error());
    if (const auto* copy = std::get_if<RemoteRef>(&*claimed)) {
        if (auto kept = import_keep_receipt(provider, key, *copy); !kept) return std::unexpected(kept.error());
        return ImportOutcome(ImportExisting{*copy});
    }
    const auto& claim = std::get<GmailWriteClaim>(*claimed);
    GoogleRequest upload;
    upload.method = "POST";
    upload.path = {"messages"};
    upload.query = {{"internalDateSource", "dateHeader"}};
    upload.body = JsonValue(
        JsonValue::Object{{"labelIds", std::move(labels)}, {"raw", gmail_encode_base64url(request.mime.view())}});
    upload.send_by = claim.send_by;
    auto answer = google_send_request(provider.transport(), upload, cancel);
    const auto* id = answer ? answer->find("id") : nullptr;
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        (void)gmail_settle_write(provider, claim, std::nullopt);
        if (!answer) return std::unexpected(answer.error());
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    auto created = gmail_remote_ref(provider, *id->if_string());
    if (auto kept = gmail_settle_write(provider, claim, remote_ref_to_json(created)); !kept) {
        return std::unexpected(kept.error());
    }
    return ImportOutcome(ImportStored{std::move(created)});
}

}  // namespace

std::string gmail_import_key(std::string_view folder_id, const contracts::Fingerprint& digest) {
    return "mail-import:" + std::string(folder_id) + ":" + contracts::fingerprint_to_hex(digest);
}

std::vector<std::string> gmail_import_label_ids(std::vector<std::string> keyword_ids, std::string_view folder_id,
                                                const contracts::Flags& flags) {
    auto labels = std::move(keyword_ids);
    if (folder_id != kGmailAllMail) labels.emplace_back(folder_id);
    if (!flags.seen) labels.emplace_back("UNREAD");
    if (flags.flagged) labels.emplace_back("STARRED");
    if (flags.junk) labels.emplace_back("SPAM");
    if (flags.deleted) labels.emplace_back("TRASH");
    return labels;
}

ProviderResult<ImportOutcome> gmail_import_message(GmailProvider& provider, const RemoteRef& folder,
                                                   const ImportRequest& request, const contracts::CancelToken& cancel) {
    if (!check_google_ref(provider, folder)) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
    }
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    const auto digest = contracts::Fingerprint::of(request.mime.view());
    if (digest != request.fingerprint)
        return std::unexpected(contracts::protocol_error(contracts::kMimeFingerprintMismatch));
    if (request.mime.size() > kGmailMaxMessageSize) {
        return std::unexpected(ProviderError::TooLarge{kGmailMaxMessageSize});
    }
    const auto key = gmail_import_key(folder.remote_id, digest);
    auto replayed = import_replay(provider, folder, request, key, cancel);
    if (!replayed) return std::unexpected(replayed.error());
    if (*replayed) return ImportOutcome(ImportExisting{std::move(**replayed)});
    auto found = import_search(provider, folder, request, cancel);
    if (!found) return std::unexpected(found.error());
    if (*found) {
        if (auto kept = import_keep_receipt(provider, key, **found); !kept) return std::unexpected(kept.error());
        return ImportOutcome(ImportExisting{std::move(**found)});
    }
    return import_upload(provider, folder, request, key, cancel);
}

}  // namespace quillpost::gmail
