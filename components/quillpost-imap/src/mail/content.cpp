#include "mail/content.hpp"

#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "quillpost/mime/message.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError not_found() { return ProviderError::NotFound{}; }

// The items that the server sent for `uid`, merged over its responses; none when it sent nothing for it. Other
// UIDs and responses without a UID are passed over.
[[nodiscard]] ProviderResult<std::optional<FetchItems>> fetch_one(ImapSession& session, std::uint32_t uid,
                                                                  std::string_view items) {
    auto answer = session.client().run("UID FETCH " + std::to_string(uid) + " " + std::string(items));
    if (!answer) return std::unexpected(imap_error_to_provider(answer.error()));
    std::optional<FetchItems> found;
    for (auto& response : answer->untagged) {
        auto read = read_fetch(response);
        if (!read || read->uid != uid) continue;
        if (found) {
            found->merge(std::move(*read));
        } else {
            found = std::move(*read);
        }
    }
    return found;
}

contracts::DateTime received_or_now(const ImapAccount& account, const FetchItems& items) {
    if (items.internal_date) {
        if (auto parsed = parse_internal_date(*items.internal_date)) return *parsed;
    }
    return account.now();
}

[[nodiscard]] ProviderResult<ImapRef> checked_ref(const ImapAccount& account, const contracts::RemoteRef& message) {
    if (auto checked = check_folder_ref(account, message); !checked) return std::unexpected(checked.error());
    return decode_imap_ref(message.remote_id);
}

}  // namespace

ProviderResult<contracts::MessageBytes> fetch_uid_body(ImapSession& session, std::uint32_t uid) {
    auto items = fetch_one(session, uid, "(UID BODY.PEEK[])");
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(not_found());
    if (!(*items)->body) return std::unexpected(contracts::protocol_error(texts::kOmittedBody));
    return contracts::MessageBytes(std::move(*(*items)->body));
}

ProviderResult<contracts::MessageBytes> imap_fetch_raw_message(const ImapAccount& account,
                                                               const contracts::RemoteRef& message,
                                                               const contracts::CancelToken& cancel) {
    auto ref = checked_ref(account, message);
    if (!ref) return std::unexpected(ref.error());
    auto selected = open_selected_folder(account, ref->mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    if (selected->validity != ref->validity) return std::unexpected(not_found());
    return fetch_uid_body(selected->session, ref->uid);
}

ProviderResult<contracts::MessageBytes> imap_fetch_partial_message(const ImapAccount& account,
                                                                   const contracts::RemoteRef& message,
                                                                   std::string_view part_id,
                                                                   const contracts::CancelToken& cancel) {
    auto whole = imap_fetch_raw_message(account, message, cancel);
    if (!whole) return std::unexpected(whole.error());
    auto part = mime::read_mime_part(whole->bytes(), part_id);
    if (!part) return std::unexpected(part.error());
    return contracts::MessageBytes(std::move(*part));
}

ProviderResult<contracts::MessageState> imap_fetch_message_states(const ImapAccount& account,
                                                                  const contracts::RemoteRef& message,
                                                                  const contracts::CancelToken& cancel) {
    auto bytes = imap_fetch_raw_message(account, message, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    auto ref = decode_imap_ref(message.remote_id);
    if (!ref) return std::unexpected(ref.error());
    auto selected = open_selected_folder(account, ref->mailbox, cancel);
    if (!selected) return std::unexpected(selected.error());
    // The bytes were read a moment ago under the reference's UIDVALIDITY: a change now is a race, not a loss.
    if (selected->validity != ref->validity) return std::unexpected(ProviderError(ProviderError::Conflict{}));
    auto items = fetch_one(selected->session, ref->uid, "(UID FLAGS INTERNALDATE)");
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(not_found());
    auto reading = read_flags((*items)->flags);
    contracts::MessageState state;
    state.mime = std::move(*bytes);
    state.received_at = received_or_now(account, **items);
    state.flags = reading.flags;
    state.keywords = std::move(reading.keywords);
    return state;
}

ProviderResult<std::vector<contracts::MessageSummary>> imap_fetch_summaries(const ImapAccount& account,
                                                                           const contracts::RemoteRef& folder,
                                                                           std::span<const std::string> remote_ids,
                                                                           const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    auto selected = open_selected_folder(account, folder.remote_id, cancel);
    if (!selected) return std::unexpected(selected.error());
    std::vector<contracts::MessageSummary> summaries;
    for (const std::string& remote_id : remote_ids) {
        auto ref = decode_imap_ref(remote_id);
        if (!ref) return std::unexpected(ref.error());
        if (ref->mailbox != folder.remote_id || ref->validity != selected->validity) continue;
        auto items = fetch_one(selected->session, ref->uid, "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])");
        if (!items) return std::unexpected(items.error());
        if (!*items) continue;  // gone from the server
        auto reading = read_flags((*items)->flags);
        contracts::MessageState state;
        state.received_at = received_or_now(account, **items);
        state.flags = reading.flags;
        state.keywords = std::move(reading.keywords);
        if (!(*items)->header) return std::unexpected(contracts::protocol_error(texts::kOmittedHeaders));
        auto parsed = mime::parse_mime_message(mime::as_raw(*(*items)->header), folder, state);
        if (!parsed) return std::unexpected(parsed.error());
        if (!(*items)->size) return std::unexpected(contracts::protocol_error(texts::kOmittedSize));
        parsed->summary.remote = contracts::RemoteRef{account.id(), remote_id, std::nullopt};
        parsed->summary.size = *(*items)->size;
        summaries.push_back(std::move(parsed->summary));
    }
    return summaries;
}

}  // namespace quillpost::imap
