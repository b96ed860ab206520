// The provider's operations on messages: synchronisation, reading, flags and categories, deletion, drafts,
// sending and import.

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "app_properties.hpp"
#include "ews_provider.hpp"
#include "folder_requests.hpp"
#include "item_readers.hpp"
#include "mail_sync.hpp"
#include "message_readers.hpp"
#include "push.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/mime/message.hpp"
#include "requests.hpp"
#include "response.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace {

using contracts::protocol_error;
using contracts::ProviderError;
using contracts::ProviderResult;

// Entries asked for in one FindItem page of search_messages. Together with the page cap below, one
// folder is walked through 1024 × 256 = 262,144 entries at most when the server fills each page.
constexpr std::uint32_t kSearchPage = 256;
// Counted afresh for each folder. Reaching it makes the search fail instead of returning a
// shortened list.
constexpr std::uint32_t kSearchPages = 1024;
// Serves twice in migration_inventory: as the page size asked for, and as the largest page
// accepted in the answer.
constexpr std::uint32_t kMigrationPage = 200;
// Deletions in one DeleteItem: an id each, so a batch's whole clean-up goes in one request.
constexpr std::size_t kDeleteItemBatch = 256;
// The item shape fetch_raw_messages asks for: the id and the whole MIME content, with no other
// properties, so flags and categories can't be read from such an answer.
constexpr std::string_view kMimeShape =
    "<t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>true</t:IncludeMimeContent>";

// A failure that concerns the whole request rather than one of its items: the connection, the sign-in, a busy
// server. Anything else an item's response message gives is that item's own.
bool fails_the_call(const ProviderError& error) {
    // Used by fetch_raw_messages to choose between ending the call and handing the error to the
    // sink for one message. A NotFound or TooLarge error falls to the default and stays with its
    // message, while a Throttled one would meet the next message as well and so stops the batch.
    switch (error.kind()) {
        case contracts::ProviderErrorKind::Auth:
        case contracts::ProviderErrorKind::Network:
        case contracts::ProviderErrorKind::Tls:
        case contracts::ProviderErrorKind::UnencryptedConnection:
        case contracts::ProviderErrorKind::Throttled:
            return true;
        default:
            return false;
    }
}

// The shared answer for a reference that belongs to another account or has an empty id. The
// operations return it before they read the session, so a bad reference costs no request.
ProviderError permission_denied() {
    return ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

// Base64 output has no character that XML reserves, so the message bytes need no escaping here.
std::string mime_content_xml(std::string_view bytes) {
    return "<t:MimeContent CharacterSet=\"UTF-8\">" + contracts::text::encode_base64(bytes) + "</t:MimeContent>";
}

// The property's URI has to appear twice: first to name the field being set, then inside the
// message beside its new value. The property holds a single number, so a message can't record both
// an answer and a forward through it.
std::string last_verb_update(int verb) {
    constexpr std::string_view uri = "<t:ExtendedFieldURI PropertyTag=\"0x1081\" PropertyType=\"Integer\"/>";
    return "<t:SetItemField>" + std::string(uri) + "<t:Message><t:ExtendedProperty>" + std::string(uri) + "<t:Value>" +
           std::to_string(verb) + "</t:Value></t:ExtendedProperty></t:Message></t:SetItemField>";
}

// Used both for an update in set_flags and for the new item in import_message, so a cleared flag
// is written out as NotFlagged and not left out.
std::string flag_xml(bool flagged) {
    return std::string("<t:Flag><t:FlagStatus>") + (flagged ? "Flagged" : "NotFlagged") + "</t:FlagStatus></t:Flag>";
}

// Folds A to Z alone and leaves other bytes as they are. The length therefore stays the same,
// which lets send_message compare sizes before it folds, and multi-byte UTF-8 sequences survive
// intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Two spellings of one address that differ in ASCII case become one entry, so the recipient checks
// in send_message compare people reached and not spellings or repeats.
std::set<std::string> lowercase_address_set(std::span<const contracts::Address> list) {
    std::set<std::string> out;
    for (const auto& address : list) out.insert(lower_ascii(address.email));
    return out;
}

// The reference to update: the caller's when it carries a change key, else the item's as just read.
[[nodiscard]] ProviderResult<contracts::RemoteRef> update_target(contracts::LocalId account,
                                                                 const contracts::RemoteRef& given,
                                                                 const EwsElement& item) {
    // A change key from the caller wins over the one just read, so the update names the version
    // the caller knew. A reference without one, such as those search_messages returns, takes the
    // key of the fresh item.
    if (given.remote_rev) return given;
    return single_response_item(account, item);
}

// Values other than Low and High become Normal, so the element built from this text has a valid
// value for each input.
std::string importance_text(contracts::Importance importance) {
    switch (importance) {
        case contracts::Importance::Low:
            return "Low";
        case contracts::Importance::High:
            return "High";
        default:
            return "Normal";
    }
}

}  // namespace

// The cutoff is worked out from the window and the current time on each call, so a window counted
// back from now moves forward between calls. The checkpoint goes to the sync as it came and the
// delta's new one is returned unwrapped, unlike in sync_folder_bounded.
ProviderResult<contracts::MailDelta> EwsProvider::sync_folder(const contracts::RemoteRef& folder,
                                                              const std::optional<std::string>& checkpoint,
                                                              const contracts::SyncWindow& window,
                                                              const contracts::CancelToken& cancel) {
    // A clock given in the options takes the place of the system clock, which makes the cutoff
    // repeatable when time has to be controlled.
    const auto& clock = options_.clock ? *options_.clock : contracts::system_clock();
    auto cutoff = contracts::sync_window_cutoff(window, contracts::DateTime::from_sys(clock.now()));
    if (!cutoff) return std::unexpected(cutoff.error());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    return ews_sync_mail_folder(account_id(), **connection, folder, checkpoint, *cutoff, cancel);
}

// Runs the same sync as sync_folder but with a start fixed by the caller. The sync's own token is
// wrapped together with the folder id, the days and the start it was made for, and a later call
// must match these before the token is used again.
ProviderResult<contracts::MailDelta> EwsProvider::sync_folder_bounded(const contracts::RemoteRef& folder,
                                                                      const std::optional<std::string>& checkpoint,
                                                                      const contracts::BoundedWindow& window,
                                                                      const contracts::CancelToken& cancel) {
    // The token of the inner sync, taken out of the wrapper. It stays empty without a checkpoint,
    // which starts the folder from the beginning.
    std::optional<std::string> inner;
    if (checkpoint) {
        // A checkpoint of another folder or window, or of a later window start, cannot be continued: the engine
        // starts the folder again.
        auto stored = decode_bounded_checkpoint(*checkpoint);
        // A checkpoint that can't be decoded is treated like one for another folder or another
        // number of days: the caller gets Conflict and no request is sent.
        if (!stored || stored->folder != folder.remote_id || stored->days != window.days)
            return std::unexpected(ProviderError::Conflict{});
        auto stored_cutoff = contracts::parse_rfc3339(stored->cutoff);
        // The window start may stay or move forward, but not back. With a stored start of 8 March,
        // a window from 8 or 15 March continues, while one from 1 March is refused, because the
        // token was not made for the week before.
        if (!stored_cutoff || window.cutoff < *stored_cutoff) return std::unexpected(ProviderError::Conflict{});
        inner = std::move(stored->token);
    }
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto delta = ews_sync_mail_folder(account_id(), **connection, folder, inner, window.cutoff, cancel);
    if (!delta) return std::unexpected(delta.error());
    // The start stored is the one of this call, not the one from the old checkpoint, so each round
    // raises the earliest start the next round may ask for.
    delta->checkpoint = encode_bounded_checkpoint(
        BoundedCheckpoint{folder.remote_id, window.days, contracts::format_rfc3339(window.cutoff), delta->checkpoint});
    return delta;
}

// The result is not aligned with the ids: entries can be missing, so callers must match by the
// reference in each summary and not by position. A failed request or an unreadable summary ends
// the call and drops the summaries gathered so far.
ProviderResult<std::vector<contracts::MessageSummary>> EwsProvider::fetch_summaries(
    const contracts::RemoteRef& folder, std::span<const std::string> remote_ids, const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    std::vector<contracts::MessageSummary> out;
    for (std::size_t at = 0; at < remote_ids.size(); at += kGetItemBatch) {
        // The last chunk takes what is left. With a batch of 32, 70 ids go out as 32, 32 and 6.
        const auto chunk = remote_ids.subspan(at, std::min(kGetItemBatch, remote_ids.size() - at));
        auto items = ews_get_message_items((*connection)->transport, chunk, cancel);
        if (!items) return std::unexpected(items.error());
        for (const auto& item : *items) {
            // An id the server no longer has, or one that names something other than a message, is
            // skipped without an error.
            if (!item || !ews_is_message_item(item->name)) continue;
            auto summary = ews_read_message_summary(account_id(), folder, *item);
            if (!summary) return std::unexpected(summary.error());
            out.push_back(std::move(*summary));
        }
    }
    return out;
}

// Reads the MIME bytes of one message. It also serves as the fallback for batches that are too
// large, as the source for fetch_partial_message and as the byte comparison in import_message, so
// its errors reach all of those.
ProviderResult<contracts::MessageBytes> EwsProvider::fetch_raw_message(const contracts::RemoteRef& message,
                                                                       const contracts::CancelToken& cancel) {
    if (!owns(message) || message.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto request = ews_mime_request(message.remote_id);
    if (!request) return std::unexpected(request.error());
    auto body = ews_soap_call((*connection)->transport, *request, cancel);
    if (!body) return std::unexpected(body.error());
    // The response body is moved in, since a message can be large and the text is not needed
    // afterwards.
    auto mime = ews_read_mime_response(std::move(*body));
    if (!mime) return std::unexpected(mime.error());
    return contracts::MessageBytes(std::move(*mime));
}

// Results go to the sink one by one, each with the message's position in the input and in input
// order. When the call returns an error, messages before that point may already have been
// delivered and those after it have not, so the caller has to keep track of the positions it
// received.
ProviderResult<void> EwsProvider::fetch_raw_messages(std::span<const contracts::RemoteRef> messages,
                                                    const contracts::RawMessageSink& deliver,
                                                    const contracts::CancelToken& cancel) {
    // The whole list is checked first, so a bad reference at the end can't stop the call after
    // some messages were delivered.
    for (const auto& ref : messages)
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // A reference into the connection, which the local variable keeps alive until the method
    // returns.
    const auto& session = (*connection)->transport;
    // One GetItem with the MIME content of up to 32 messages, each answered in its own response message.
    for (std::size_t at = 0; at < messages.size(); at += kGetItemBatch) {
        const std::size_t count = std::min(kGetItemBatch, messages.size() - at);
        std::vector<std::string> ids;
        ids.reserve(count);
        for (std::size_t k = 0; k < count; ++k) ids.push_back(messages[at + k].remote_id);
        // An error here concerns the request as a whole. Errors of single messages sit inside the
        // answers and are taken apart further down.
        auto answers = ews_get_items(session, kMimeShape, ids, cancel);
        if (!answers && answers.error().kind() == contracts::ProviderErrorKind::TooLarge && count > 1) {
            // Together past what one answer may carry: each on its own, so only a message too large by itself fails.
            for (std::size_t k = 0; k < count; ++k) {
                auto one = fetch_raw_message(messages[at + k], cancel);
                // A dropped connection would fail the remaining messages too, so the call stops.
                // Any other error travels inside the result handed to the sink, and the loop goes
                // on to the next message.
                if (!one && fails_the_call(one.error())) return std::unexpected(one.error());
                deliver(at + k, std::move(one));
            }
            continue;
        }
        if (!answers) return std::unexpected(answers.error());
        for (std::size_t k = 0; k < count; ++k) {
            // Each answer is checked against the id asked for at the same position, so bytes are
            // not delivered under another message's index.
            auto item = ews_batch_response_item((*answers)[k], ids[k]);
            if (!item) {
                if (fails_the_call(item.error())) return std::unexpected(item.error());
                // One message ends in one of four ways: its own error, an absent item reported as
                // NotFound, MIME content that can't be read, or the bytes. In each case the sink
                // is called once for its position.
                deliver(at + k, std::unexpected(item.error()));
            } else if (!*item) {
                deliver(at + k, std::unexpected(ProviderError(ProviderError::NotFound{})));
            } else if (auto mime = ews_item_mime_content(**item); !mime) {
                deliver(at + k, std::unexpected(mime.error()));
            } else {
                deliver(at + k, contracts::MessageBytes(std::move(*mime)));
            }
        }
    }
    return {};
}

// Compares stored change keys with the server's without loading content. The result has one entry
// for each input message, in the same order. Unknown covers both a message without a stored key
// and one whose key now differs, so a caller should take Unchanged alone as proof that nothing
// changed.
ProviderResult<std::vector<contracts::SourceStanding>> EwsProvider::check_sources_unchanged(
    std::span<const contracts::RemoteRef> messages, const contracts::CancelToken& cancel) {
    // An answer of ids alone is small: many go to one GetItem.
    constexpr std::size_t kKeysPerRequest = 256;
    for (const auto& ref : messages)
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
    std::vector<contracts::SourceStanding> standing(messages.size(), contracts::SourceStanding::Unknown);
    // Positions of the messages that have a key to compare. If messages 1 and 3 of four have one,
    // this holds 1 and 3, and the answer at index 1 is written to standing 3. Positions 0 and 2
    // stay Unknown.
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].remote_rev && !messages[i].remote_rev->empty()) keyed.push_back(i);
    // Without a key there is nothing to ask, so no session is needed and the call succeeds even
    // offline.
    if (keyed.empty()) return standing;
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    for (std::size_t at = 0; at < keyed.size(); at += kKeysPerRequest) {
        const std::size_t count = std::min(kKeysPerRequest, keyed.size() - at);
        std::vector<std::string> ids;
        ids.reserve(count);
        for (std::size_t k = 0; k < count; ++k) ids.push_back(messages[keyed[at + k]].remote_id);
        auto items = ews_get_item_list(session, kIdOnlyShape, ids, cancel, kKeysPerRequest);
        if (!items) return std::unexpected(items.error());
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = keyed[at + k];
            // An empty entry means that the server has no item for this id, which differs from a
            // failed request: that one ends the whole call.
            if (!(*items)[k]) {
                standing[i] = contracts::SourceStanding::Gone;
                continue;
            }
            const auto* item_id = xml_find_child(*(*items)[k], "ItemId");
            const auto* key = item_id ? item_id->attribute("ChangeKey") : nullptr;
            // A missing ItemId or ChangeKey is treated like a different key and leaves the entry
            // at Unknown.
            if (key && *key == *messages[i].remote_rev) standing[i] = contracts::SourceStanding::Unchanged;
        }
    }
    return standing;
}

// The whole message is downloaded and the part is cut out locally, so asking for a small part
// costs as much transfer as the full message. Reading several parts is cheaper from one
// fetch_raw_message.
ProviderResult<contracts::MessageBytes> EwsProvider::fetch_partial_message(const contracts::RemoteRef& message,
                                                                           std::string_view part_id,
                                                                           const contracts::CancelToken& cancel) {
    auto raw = fetch_raw_message(message, cancel);
    if (!raw) return std::unexpected(raw.error());
    auto part = mime::read_mime_part(raw->bytes(), part_id);
    if (!part) return std::unexpected(part.error());
    return contracts::MessageBytes(std::move(*part));
}

ProviderResult<std::unique_ptr<contracts::PushStream>> EwsProvider::open_push(
    std::span<const contracts::RemoteRef> folders, const contracts::CancelToken& cancel) {
    // The ids are copied because the caller's span is borrowed for this call, while the stream
    // needs its own list.
    std::vector<std::string> folder_ids;
    for (const auto& ref : folders) {
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
        folder_ids.push_back(ref.remote_id);
    }
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // The connection is handed over together with the ids, so nothing in this method may use it
    // after this line.
    return ews_open_push(std::move(*connection), std::move(folder_ids), cancel);
}

// Messages are handled one after another, each with a read and, if needed, an update. A failure in
// the middle returns at once and leaves the earlier messages changed, so a repeated call writes
// those again with the same values.
ProviderResult<void> EwsProvider::set_flags(std::span<const contracts::RemoteRef> messages,
                                            const contracts::FlagsPatch& patch, const contracts::CancelToken& cancel) {
    for (const auto& ref : messages)
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
    // A patch that sets deleted or junk is refused before any message is touched. The same fields
    // given as false pass, and no update is built for them.
    if (patch.deleted.value_or(false) || patch.junk.value_or(false))
        return std::unexpected(contracts::unsupported(texts::kFlagsNeedOperations));
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    for (const auto& ref : messages) {
        // The fresh item supplies three things: the draft state to compare, the current answered
        // and forwarded state, and a change key for references that came without one.
        auto item = ews_get_item(session, ref.remote_id, false, cancel);
        if (!item) return std::unexpected(item.error());
        // The draft state can be confirmed but not changed. A patch equal to the current state
        // passes without an update, a different one is refused, and an item without IsDraft counts
        // as not a draft.
        if (patch.draft) {
            const auto* draft = xml_find_child(*item, "IsDraft");
            const bool current = draft && draft->text == "true";
            if (*patch.draft != current) return std::unexpected(contracts::unsupported(texts::kDraftStateChange));
        }
        std::string updates;
        if (patch.seen)
            updates +=
                ews_set_item_field_xml("Message", "message:IsRead",
                                       std::string("<t:IsRead>") + (*patch.seen ? "true" : "false") + "</t:IsRead>");
        if (patch.flagged) updates += ews_set_item_field_xml("Message", "item:Flag", flag_xml(*patch.flagged));
        // Both flags share one number, so the half the patch leaves open is taken from the item,
        // or it would be lost. Forwarded is tested first: setting answered on a message read as
        // forwarded writes 104, and clearing forwarded on one read as answered writes 102. With
        // both false the value is 0.
        if (patch.answered || patch.forwarded) {
            auto state = ews_read_item_state(*item);
            if (!state) return std::unexpected(state.error());
            const bool forwarded = patch.forwarded.value_or(state->flags.forwarded);
            const bool answered = patch.answered.value_or(state->flags.answered);
            updates += last_verb_update(forwarded ? 104 : answered ? 102 : 0);
        }
        // Happens when the patch merely confirms the draft state or holds nothing to write. The
        // message then gets no UpdateItem.
        if (updates.empty()) continue;
        auto target = update_target(account_id(), ref, *item);
        if (!target) return std::unexpected(target.error());
        auto updated = ews_update_item(session, *target, updates, false, cancel);
        if (!updated) return std::unexpected(updated.error());
    }
    return {};
}

// The server's category list is written as a whole, so each message is read first and the change
// is applied to what it holds now. Messages updated before a failure keep their new categories.
ProviderResult<void> EwsProvider::set_keywords(std::span<const contracts::RemoteRef> messages,
                                               std::span<const std::string> add, std::span<const std::string> remove,
                                               const contracts::CancelToken& cancel) {
    for (const auto& ref : messages)
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    for (const auto& ref : messages) {
        auto item = ews_get_item(session, ref.remote_id, false, cancel);
        if (!item) return std::unexpected(item.error());
        auto state = ews_read_item_state(*item);
        if (!state) return std::unexpected(state.error());
        // The set drops repeated words and gives a fixed order. Words are compared byte for byte,
        // so two spellings that differ in case are two categories.
        std::set<std::string> categories(state->keywords.begin(), state->keywords.end());
        categories.insert(add.begin(), add.end());
        // Removal runs after the additions, so a word in both lists ends up absent. Starting from
        // A and B, adding C and removing A and C leaves B.
        for (const auto& keyword : remove) categories.erase(keyword);
        const std::vector<std::string> sorted(categories.begin(), categories.end());
        // An empty list is expressed by deleting the field, since there is no category left to
        // set.
        const std::string update =
            sorted.empty() ? "<t:DeleteItemField>" + ews_field_uri_xml("item:Categories") + "</t:DeleteItemField>"
                           : ews_set_item_field_xml("Message", "item:Categories", ews_categories_xml(sorted));
        auto target = update_target(account_id(), ref, *item);
        if (!target) return std::unexpected(target.error());
        auto updated = ews_update_item(session, *target, update, false, cancel);
        if (!updated) return std::unexpected(updated.error());
    }
    return {};
}

// Batches are independent requests: if the second fails, the messages of the first stay deleted.
// Because an absent message counts as success, the caller can repeat the whole list after an
// error.
ProviderResult<void> EwsProvider::delete_messages(std::span<const contracts::RemoteRef> messages, bool permanent,
                                                  const contracts::CancelToken& cancel) {
    for (const auto& ref : messages)
        if (!owns(ref) || ref.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    // Up to 256 in one DeleteItem, each answered in its own response message; one already gone counts as deleted.
    for (std::size_t at = 0; at < messages.size(); at += kDeleteItemBatch) {
        // 300 messages make two requests, one with 256 ids and one with 44.
        const std::size_t count = std::min(kDeleteItemBatch, messages.size() - at);
        std::vector<std::string> ids;
        ids.reserve(count);
        for (std::size_t k = 0; k < count; ++k) ids.push_back(messages[at + k].remote_id);
        auto body = ews_soap_call((*connection)->transport, ews_envelope(ews_delete_items_body(ids, permanent)), cancel);
        if (!body) return std::unexpected(body.error());
        auto envelope = parse_soap_response(std::move(*body));
        if (!envelope) return std::unexpected(envelope.error());
        const auto answers = xml_find_descendants(*envelope, "DeleteItemResponseMessage");
        // One response message is expected for each id. With another number, the outcome of some
        // deletion would be unknown, so the batch is reported as failed even though the server may
        // have carried it out.
        if (answers.size() != count)
            return std::unexpected(protocol_error(contracts::text::fill(
                texts::kWriteFailed, "DeleteItemResponseMessage", contracts::UserText(texts::kMissingResponse))));
        for (const auto* answer : answers) {
            // The first error other than NotFound is returned, although other messages in the same
            // batch may have been deleted.
            auto checked = ews_response_code(*answer);
            if (!checked && checked.error().kind() != contracts::ProviderErrorKind::NotFound)
                return std::unexpected(checked.error());
        }
    }
    return {};
}

// Stores a draft so that repeating the call with the same bytes makes no second copy. The digest
// of the bytes is kept on the item as DraftFingerprint. send_message looks for the same property,
// so its name and the way it is computed must stay equal in both methods.
ProviderResult<contracts::RemoteRef> EwsProvider::save_draft(const contracts::RemoteRef& folder,
                                                             const contracts::MessageBytes& mime,
                                                             const std::optional<contracts::RemoteRef>& replaces,
                                                             const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    if (replaces && (!owns(*replaces) || replaces->remote_id.empty())) return std::unexpected(permission_denied());
    // Held until the method returns, across look-up and creation. Otherwise two threads saving the
    // same draft could both find nothing and both create it. send_message and import_message take
    // the same mutex.
    contracts::MutexLock creation(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    const std::string hex = contracts::fingerprint_to_hex(contracts::Fingerprint::of(mime.view()));
    // A new draft. An earlier call may have created the item and then lost the answer, so the
    // folder is searched for the digest first and a match is returned as the result.
    if (!replaces) {
        auto found = ews_find_item_by_property(session, folder.remote_id, ews_app_property_uri_xml("DraftFingerprint"),
                                               hex, cancel);
        if (!found) return std::unexpected(found.error());
        if (!found->empty()) return single_response_item(account_id(), found->front());
        auto created = ews_create_item(
            session, folder.remote_id, "Message",
            mime_content_xml(mime.view()) + ews_app_property_value_xml("DraftFingerprint", hex), false, cancel);
        if (!created) return std::unexpected(created.error());
        return single_response_item(account_id(), *created);
    }
    // A replacement rewrites the existing item where it lies. The folder argument is checked for
    // ownership but doesn't move the draft.
    auto item = ews_get_item(session, replaces->remote_id, false, cancel);
    if (!item) return std::unexpected(item.error());
    // The stored digest equals the new one, so the item already has these bytes. The fresh
    // reference is returned without an update.
    if (extended_property_value(item->children, "DraftFingerprint") == hex)
        return single_response_item(account_id(), *item);
    auto target = update_target(account_id(), *replaces, *item);
    if (!target) return std::unexpected(target.error());
    // Content and digest change in one request. Written apart, a failure between them would leave
    // a digest that belongs to other bytes, and later look-ups would match the wrong draft.
    auto updated =
        ews_update_item(session, *target,
                        ews_set_item_field_xml("Message", "item:MimeContent", mime_content_xml(mime.view())) +
                            ews_set_extended_property_xml("Message", "DraftFingerprint", hex),
                        false, cancel);
    if (!updated) return std::unexpected(updated.error());
    return single_response_item(account_id(), *updated);
}

// All checks on sender and recipients run before the lock and before the first request that
// changes anything. After that the message takes one of two ways: a saved draft with the same
// bytes is sent as that item, and any other message is created and sent in one request.
ProviderResult<contracts::SendReceipt> EwsProvider::send_message(const contracts::MessageBytes& mime,
                                                                 const contracts::SmtpEnvelope& envelope,
                                                                 bool save_to_sent,
                                                                 const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    // The envelope must have a recipient, and its sender must be the mailbox of this session,
    // apart from ASCII case. Sending under an alias is refused here.
    if (envelope.to.empty() || envelope.from.size() != (*connection)->mailbox.size() ||
        lower_ascii(envelope.from) != lower_ascii((*connection)->mailbox))
        return std::unexpected(protocol_error(texts::kSendNeedsSender));
    // The parse is wanted for the header addresses, the message id and the options. The message
    // has no place on the server yet, so an empty reference and state are passed.
    auto parsed = mime::parse_mime_message(mime.bytes(), contracts::RemoteRef{}, contracts::MessageState{});
    if (!parsed) return std::unexpected(parsed.error());
    const auto& summary = parsed->summary;
    std::set<std::string> header = lowercase_address_set(summary.to);
    header.merge(lowercase_address_set(summary.cc));
    header.merge(lowercase_address_set(summary.bcc));
    std::set<std::string> enveloped;
    for (const auto& to : envelope.to) enveloped.insert(lower_ascii(to));
    // Each address in the headers must also be in the envelope, but not the other way round. With
    // A and B in the headers, an envelope of A, B and C passes and C becomes a blind copy, while
    // an envelope of A alone is refused because B would be left out. A Bcc header is refused
    // outright.
    if (!summary.bcc.empty() ||
        std::any_of(header.begin(), header.end(), [&](const auto& a) { return !enveloped.contains(a); }))
        return std::unexpected(protocol_error(texts::kRecipientsDiffer));
    // Exactly one From address is accepted, and it must match the envelope sender, which was
    // compared with the mailbox above.
    if (summary.from.size() != 1 || summary.from.front().email.size() != envelope.from.size() ||
        lower_ascii(summary.from.front().email) != lower_ascii(envelope.from))
        return std::unexpected(protocol_error(texts::kSenderDiffers));

    // Envelope-only recipients are the message's blind copies: they travel as properties, never as a header.
    std::string bcc;
    // The set holds folded addresses without repeats, so a blind copy is written once and in lower
    // case however the envelope spelled it.
    for (const auto& address : enveloped)
        if (!header.contains(address))
            bcc += "<t:Mailbox><t:EmailAddress>" + xml_escape(address) + "</t:EmailAddress></t:Mailbox>";
    // Without blind copies the string stays empty and no BccRecipients element is written. The
    // draft path below also reads the empty string as nothing to add.
    if (!bcc.empty()) bcc = "<t:BccRecipients>" + bcc + "</t:BccRecipients>";
    const auto importance = parsed->options.priority;
    const std::string importance_xml = "<t:Importance>" + importance_text(importance) + "</t:Importance>";
    const bool read_receipt = parsed->options.request_read_receipt;
    const std::string read_xml =
        std::string("<t:IsReadReceiptRequested>") + (read_receipt ? "true" : "false") + "</t:IsReadReceiptRequested>";
    const std::string delivery_xml = std::string("<t:IsDeliveryReceiptRequested>") +
                                     (envelope.request_delivery_receipt ? "true" : "false") +
                                     "</t:IsDeliveryReceiptRequested>";
    // Left out when no copy is wanted, to agree with SendOnly and with SaveItemToFolder set to
    // false in the two requests below.
    const std::string saved_folder =
        save_to_sent ? "<m:SavedItemFolderId>" + ews_distinguished_folder_xml((*connection)->mailbox, "sentitems") +
                           "</m:SavedItemFolderId>"
                     : std::string();

    // Covers the look-up and the sending, so a save_draft on another thread can't add or rewrite
    // the draft between the two.
    contracts::MutexLock creation(creation_mutex_);
    // Needed even for a message that was not saved as a draft, because that is known after the
    // look-up and not before. A session without a drafts folder therefore can't send.
    const auto drafts = (*connection)->folders.find("drafts");
    if (drafts == (*connection)->folders.end()) return std::unexpected(protocol_error(texts::kNoDraftsFolder));
    const std::string hex = contracts::fingerprint_to_hex(contracts::Fingerprint::of(mime.view()));
    // Matches on the exact bytes. A draft that differs in a single byte has another digest, is not
    // found, and stays in Drafts while the message goes out through CreateItem.
    auto found =
        ews_find_item_by_property(session, drafts->second, ews_app_property_uri_xml("DraftFingerprint"), hex, cancel);
    if (!found) return std::unexpected(found.error());
    if (!found->empty()) {
        // The very message is a saved draft: sending the draft moves it to Sent Items, so the Sent copy is that
        // one and the Drafts folder keeps no stale copy.
        auto draft = single_response_item(account_id(), found->front());
        if (!draft) return std::unexpected(draft.error());
        // These settings are not part of the stored bytes' digest check, so they are written to
        // the draft before sending. If one of them is set, importance and both receipt fields are
        // written together. A plain message skips the update and its extra request.
        if (!bcc.empty() || read_receipt || envelope.request_delivery_receipt ||
            importance != contracts::Importance::Normal) {
            std::string updates =
                ews_set_item_field_xml("Message", "item:Importance", importance_xml) +
                ews_set_item_field_xml("Message", "message:IsDeliveryReceiptRequested", delivery_xml) +
                ews_set_item_field_xml("Message", "message:IsReadReceiptRequested", read_xml);
            if (!bcc.empty()) updates += ews_set_item_field_xml("Message", "message:BccRecipients", bcc);
            auto updated = ews_update_item(session, *draft, updates, false, cancel);
            if (!updated) return std::unexpected(updated.error());
            // The update gives the item a new change key, and SendItem names the draft by id and
            // key, so the reference has to be replaced by the one from the update's answer.
            auto after = single_response_item(account_id(), *updated);
            if (!after) return std::unexpected(after.error());
            draft = std::move(after);
        }
        auto sent = ews_call(session, "SendItem",
                             std::string("<m:SendItem SaveItemToFolder=\"") + (save_to_sent ? "true" : "false") +
                                 "\"><m:ItemIds>" + ews_item_id_xml(draft->remote_id, draft->remote_rev) +
                                 "</m:ItemIds>" + saved_folder + "</m:SendItem>",
                             cancel);
        if (!sent) return std::unexpected(sent.error());
    } else {
        // Creates and sends in one step, so no item waits in Drafts if the request fails. Within
        // the message, the EWS schema fixes the order: MIME content, importance, blind copies,
        // read receipt, delivery receipt.
        auto sent = ews_call(session, "CreateItem",
                             std::string("<m:CreateItem MessageDisposition=\"") +
                                 (save_to_sent ? "SendAndSaveCopy" : "SendOnly") + "\">" + saved_folder +
                                 "<m:Items><t:Message>" + mime_content_xml(mime.view()) + importance_xml + bcc +
                                 read_xml + delivery_xml + "</t:Message></m:Items></m:CreateItem>",
                             cancel);
        if (!sent) return std::unexpected(sent.error());
    }
    contracts::SendReceipt receipt;
    // Taken from the message's own header and not from the server's answer, so it is empty when
    // the message carries no id.
    receipt.message_id = summary.message_id;
    return receipt;
}

// Bytes, time, flags and categories come from one read of the item, so they describe the same
// moment. Separate requests could mix the content of one version with the flags of another.
ProviderResult<contracts::MessageState> EwsProvider::fetch_message_states(const contracts::RemoteRef& message,
                                                                          const contracts::CancelToken& cancel) {
    if (!owns(message) || message.remote_id.empty()) return std::unexpected(permission_denied());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto item = ews_get_item((*connection)->transport, message.remote_id, true, cancel);
    if (!item) return std::unexpected(item.error());
    // The content is read ahead of the state, and a failure of either ends the call, so a result
    // without bytes is not returned.
    auto mime = ews_item_mime_content(*item);
    if (!mime) return std::unexpected(mime.error());
    auto state = ews_read_item_state(*item);
    if (!state) return std::unexpected(state.error());
    contracts::MessageState out;
    out.mime = contracts::MessageBytes(std::move(*mime));
    out.received_at = state->received_at;
    out.flags = state->flags;
    out.keywords = std::move(state->keywords);
    return out;
}

}  // namespace quillpost::ews

namespace quillpost::ews {
namespace {

// The value is escaped, but the tag and type go into the attributes as given. Callers must pass
// plain constants there, as import_message does.
std::string tagged_value_xml(std::string_view tag, std::string_view type, std::string_view value) {
    return "<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"" + std::string(tag) + "\" PropertyType=\"" +
           std::string(type) + "\"/><t:Value>" + xml_escape(value) + "</t:Value></t:ExtendedProperty>";
}

}  // namespace

// Stores a message unless the folder already has it. Look-ups go from cheap to costly: first by
// the stored digest, then by message id with a comparison of the bytes, and after both the item is
// created. The outcome tells the caller whether the reference names an existing copy or a new one.
ProviderResult<contracts::ImportOutcome> EwsProvider::import_message(const contracts::RemoteRef& folder,
                                                                     const contracts::ImportRequest& request,
                                                                     const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    // The digest is stored on the item and decides later look-ups, so one that doesn't belong to
    // these bytes is refused before anything is read or written.
    if (contracts::Fingerprint::of(request.mime.view()) != request.fingerprint)
        return std::unexpected(protocol_error(contracts::kMimeFingerprintMismatch));
    // Keeps look-up and creation together, so two imports of the same message through this
    // provider can't both miss it and store it twice. It stays held during the downloads in the
    // comparison below.
    contracts::MutexLock creation(creation_mutex_);
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const auto& session = (*connection)->transport;
    const std::string hex = contracts::fingerprint_to_hex(request.fingerprint);
    // Leaves out items the caller has already assigned. If a folder holds two messages with equal
    // bytes and the first was matched to item X, X is listed as claimed, and the second must find
    // another copy or be created instead of pointing at X too.
    auto unclaimed = [&](const contracts::RemoteRef& ref) {
        return std::find(request.claimed.begin(), request.claimed.end(), ref.remote_id) == request.claimed.end();
    };
    // When the caller rules out an earlier copy, both look-ups are skipped and the message is
    // created directly.
    if (request.may_exist) {
        auto found =
            ews_find_item_by_property(session, folder.remote_id, ews_app_property_uri_xml("Fingerprint"), hex, cancel);
        if (!found) return std::unexpected(found.error());
        for (const auto& element : *found) {
            auto ref = single_response_item(account_id(), element);
            if (!ref) return std::unexpected(ref.error());
            if (unclaimed(*ref)) return contracts::ImportOutcome(contracts::ImportExisting{std::move(*ref)});
        }
    }
    // Only after the look-up by fingerprint: a copy the server already holds is found whether or not its bytes
    // parse.
    auto parsed = mime::parse_mime_message(request.mime.bytes(), folder, contracts::MessageState{});
    if (!parsed) return std::unexpected(parsed.error());
    if (request.may_exist) {
        if (const auto& id = parsed->summary.message_id; id && !id->empty()) {
            // The id may come with or without angle brackets. They are stripped from both ends and
            // one pair is put back, so each spelling leads to the same search value.
            std::string_view bare = *id;
            while (!bare.empty() && (bare.front() == '<' || bare.front() == '>')) bare.remove_prefix(1);
            while (!bare.empty() && (bare.back() == '<' || bare.back() == '>')) bare.remove_suffix(1);
            auto same_id =
                ews_find_item_by_property(session, folder.remote_id, ews_field_uri_xml("message:InternetMessageId"),
                                          "<" + std::string(bare) + ">", cancel);
            if (!same_id) return std::unexpected(same_id.error());
            for (const auto& element : *same_id) {
                auto ref = single_response_item(account_id(), element);
                if (!ref) return std::unexpected(ref.error());
                if (!unclaimed(*ref)) continue;
                // Equal message ids don't prove equal messages, so each unclaimed candidate is
                // downloaded and its digest compared. This finds copies that have no Fingerprint
                // property. A candidate that can't be read ends the import, since creating the
                // item anyway could make a duplicate.
                auto raw = fetch_raw_message(*ref, cancel);
                if (!raw) return std::unexpected(raw.error());
                if (contracts::Fingerprint::of(raw->view()) == request.fingerprint)
                    return contracts::ImportOutcome(contracts::ImportExisting{std::move(*ref)});
            }
        }
    }
    const auto& flags = request.flags;
    // The pieces are joined in the order the EWS schema gives an item's fields: MIME content,
    // categories, extended properties, flag. A new field has to be put in its schema position.
    std::string content = mime_content_xml(request.mime.view());
    content += ews_categories_xml(request.keywords);
    // The number adds 1 for seen and 8 for draft: a read message gives 1, an unread draft 8, a
    // read draft 9. It is sent even when 0, because EWS marks a newly saved message as a draft
    // unless this property says otherwise at creation.
    content += tagged_value_xml("0x0E07", "Integer", std::to_string((flags.seen ? 1 : 0) + (flags.draft ? 8 : 0)));
    // Keeps the time the message was first received. Otherwise the copy would show the time of the
    // import and fall into the wrong place in sorted lists and sync windows.
    content += tagged_value_xml("0x0E06", "SystemTime", contracts::format_rfc3339(request.received_at));
    // The same numbers and the same precedence as in set_flags: a message both forwarded and
    // answered is stored as forwarded.
    content += tagged_value_xml("0x1081", "Integer", flags.forwarded ? "104" : flags.answered ? "102" : "0");
    // This is what the first look-up searches for, so a repeated import of the same bytes finds
    // the item without downloading it.
    content += ews_app_property_value_xml("Fingerprint", hex);
    content += flag_xml(flags.flagged);
    auto created = ews_create_item(session, folder.remote_id, "Message", content, false, cancel);
    if (!created) return std::unexpected(created.error());
    auto ref = single_response_item(account_id(), *created);
    if (!ref) return std::unexpected(ref.error());
    return contracts::ImportOutcome(contracts::ImportStored{std::move(*ref)});
}

}  // namespace quillpost::ews

namespace quillpost::ews {

namespace {

// The RootFolder of a FindItem answer and its Items.
[[nodiscard]] ProviderResult<std::pair<const EwsElement*, const EwsElement*>> find_item_root(
    const EwsElement& message) {
    // The two pointers lead into the message passed in, so that message must outlive them. Both
    // callers keep it in a local variable while they read the items.
    auto root = xml_require_child(message, "RootFolder");
    if (!root) return std::unexpected(root.error());
    auto items = xml_require_child(**root, "Items");
    if (!items) return std::unexpected(items.error());
    return std::pair{*root, *items};
}

// A missing ItemId element is an error, while an ItemId without its Id attribute gives an empty
// string.
[[nodiscard]] ProviderResult<std::string> item_id_of(const EwsElement& item) {
    auto id = xml_require_child(item, "ItemId");
    if (!id) return std::unexpected(id.error());
    const auto* value = (*id)->attribute("Id");
    return value ? *value : std::string();
}

}  // namespace

// Walks the folders in order and page by page. Offset and limit count across all folders together
// and not for each one, so the order of the folder list decides which hits fall into the window.
ProviderResult<std::vector<contracts::RemoteRef>> EwsProvider::search_messages(const contracts::SearchRequest& request,
                                                                               const contracts::CancelToken& cancel) {
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    std::vector<std::string> folders = request.folders;
    // An empty list in the request means all folders that list_folders returns, at the price of
    // that extra call.
    if (folders.empty()) {
        auto listed = list_folders(cancel);
        if (!listed) return std::unexpected(listed.error());
        for (const auto& folder : *listed) folders.push_back(folder.remote.remote_id);
    }
    std::vector<contracts::RemoteRef> out;
    // Hits still to pass over, carried from folder to folder. With an offset of 300 and 280 hits
    // in the first folder, 20 remain and the result starts at the second folder's 21st hit. The
    // skipped hits are still fetched from the server.
    std::uint64_t skip = request.offset;
    // The server refuses an empty query string; a blank search lists every item, which no query string asks.
    const std::string query = ews_name_is_blank(request.query)
                                  ? std::string()
                                  : "<m:QueryString>" + xml_escape(request.query) + "</m:QueryString>";
    for (const auto& folder : folders) {
        std::uint32_t offset = 0;
        for (std::uint32_t page_number = 0;; ++page_number) {
            // Hits cut off without a word would look like the complete answer.
            if (page_number == kSearchPages) return std::unexpected(protocol_error(texts::kSearchTruncated));
            const std::string body =
                "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
                "<m:IndexedPageItemView MaxEntriesReturned=\"" +
                std::to_string(kSearchPage) + "\" Offset=\"" + std::to_string(offset) +
                "\" BasePoint=\"Beginning\"/><m:ParentFolderIds><t:FolderId Id=\"" + xml_escape(folder) +
                "\"/></m:ParentFolderIds>" + query + "</m:FindItem>";
            auto message = ews_call((*connection)->transport, "FindItem", body, cancel);
            if (!message) return std::unexpected(message.error());
            auto found = find_item_root(*message);
            if (!found) return std::unexpected(found.error());
            const auto [root, items] = *found;
            // An answer without this attribute counts as unfinished, so the walk goes on instead
            // of stopping early.
            const auto* last = root->attribute("IncludesLastItemInRange");
            const bool finished = last && *last == "true";
            // The server's own position is preferred. Without it, the next page starts after the
            // items received: offset 256 with 256 items leads to 512.
            const std::uint32_t next = xml_unsigned32(root->attribute("IndexedPagingOffset"))
                                           .value_or(offset + static_cast<std::uint32_t>(items->children.size()));
            // An unfinished page must move the position forward, or the same page would be asked
            // for again until the cap. An empty page without a position from the server ends here
            // too.
            if (!finished && next <= offset) return std::unexpected(protocol_error(texts::kSearchStuck));
            for (const auto& item : items->children) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                // Tested after skipping and before the item is read, so the search stops at the
                // first hit beyond the limit and sends no more requests. A limit of 0 gives an
                // empty list.
                if (out.size() >= request.limit) return out;
                auto ref = single_response_item(account_id(), item);
                if (!ref) return std::unexpected(ref.error());
                // Hits are returned without a change key. A later set_flags or set_keywords on
                // such a reference then uses the key it reads at that time.
                ref->remote_rev.reset();
                out.push_back(std::move(*ref));
            }
            if (finished) break;
            offset = next;
        }
    }
    return out;
}

// Takes two steps: the server sorts by received time and returns the newest ids, then
// fetch_summaries loads them. The window is applied last, so fewer than the limit can come back,
// but no older message is fetched to fill the gap.
ProviderResult<std::vector<contracts::MessageSummary>> EwsProvider::recent_inbox_preview(
    const contracts::RemoteRef& inbox, std::uint32_t limit, const contracts::SyncWindow& window,
    const contracts::CancelToken& cancel) {
    if (!owns(inbox) || inbox.remote_id.empty()) return std::unexpected(permission_denied());
    // The range is checked before any request, since the limit goes into the request as the page
    // size.
    if (limit < 1 || limit > 100) return std::unexpected(protocol_error(texts::kPreviewLimit));
    const auto& clock = options_.clock ? *options_.clock : contracts::system_clock();
    auto cutoff = contracts::sync_window_cutoff(window, contracts::DateTime::from_sys(clock.now()));
    if (!cutoff) return std::unexpected(cutoff.error());
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    const std::string body =
        "<m:FindItem Traversal=\"Shallow\"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>"
        "<m:IndexedPageItemView MaxEntriesReturned=\"" +
        std::to_string(limit) +
        "\" Offset=\"0\" BasePoint=\"Beginning\"/><m:SortOrder><t:FieldOrder Order=\"Descending\">"
        "<t:FieldURI FieldURI=\"item:DateTimeReceived\"/></t:FieldOrder></m:SortOrder><m:ParentFolderIds>"
        "<t:FolderId Id=\"" +
        xml_escape(inbox.remote_id) + "\"/></m:ParentFolderIds></m:FindItem>";
    auto message = ews_call((*connection)->transport, "FindItem", body, cancel);
    if (!message) return std::unexpected(message.error());
    auto found = find_item_root(*message);
    if (!found) return std::unexpected(found.error());
    const auto* items = found->second;
    // More items than asked for means the server ignored the limit, and the answer is refused
    // instead of being cut.
    if (items->children.size() > limit) return std::unexpected(protocol_error(texts::kPreviewExceeded));
    std::vector<std::string> ids;
    for (const auto& item : items->children) {
        auto id = item_id_of(item);
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
    auto summaries = fetch_summaries(inbox, ids, cancel);
    if (!summaries) return std::unexpected(summaries.error());
    // A window without a start has no cutoff and keeps everything. A message received exactly at
    // the cutoff is kept.
    if (*cutoff) std::erase_if(*summaries, [&](const auto& summary) { return summary.received_at < **cutoff; });
    // Makes the order depend on the times in the summaries themselves. Messages with equal times
    // keep the order in which the server listed them.
    std::stable_sort(summaries->begin(), summaries->end(),
                     [](const auto& a, const auto& b) { return a.received_at > b.received_at; });
    return summaries;
}

// Returns one page for each call. The caller passes the returned next value back as the cursor and
// stops when there is none. No state is kept in the provider between the calls.
ProviderResult<contracts::InventoryPage> EwsProvider::migration_inventory(const contracts::RemoteRef& folder,
                                                                          const std::optional<std::string>& cursor,
                                                                          const contracts::CancelToken& cancel) {
    if (!owns(folder) || folder.remote_id.empty()) return std::unexpected(permission_denied());
    std::uint32_t offset = 0;
    if (cursor) {
        // The cursor is ["<folder id>",<offset>].
        auto value = contracts::json::parse_json_value(*cursor);
        const auto* array = value ? value->if_array() : nullptr;
        // A cursor that doesn't parse or has another shape gives Conflict, the same answer as one
        // from another folder, so the caller needs one way of starting again.
        if (!array || array->size() != 2) return std::unexpected(ProviderError::Conflict{});
        const auto* id = (*array)[0].if_string();
        const auto* number = (*array)[1].if_number();
        const auto* at = number ? std::get_if<std::uint64_t>(&number->storage()) : nullptr;
        // The position must be stored as an unsigned whole number and fit in 32 bits. The range is
        // tested before the cast below, which would otherwise wrap 4,294,967,296 to 0 and restart
        // the folder unnoticed.
        if (!id || !at || *at > std::numeric_limits<std::uint32_t>::max() || *id != folder.remote_id)
            return std::unexpected(ProviderError::Conflict{});
        offset = static_cast<std::uint32_t>(*at);
    }
    auto connection = ews_session_read();
    if (!connection) return std::unexpected(connection.error());
    auto page = ews_find_items((*connection)->transport, folder.remote_id, {}, offset, kMigrationPage, cancel);
    if (!page) return std::unexpected(page.error());
    if (page->items.size() > kMigrationPage) return std::unexpected(protocol_error(contracts::kMigrationPageSize));
    contracts::InventoryPage out;
    for (const auto& item : page->items) {
        auto id = item_id_of(item);
        if (!id) return std::unexpected(id.error());
        // Other kinds of items are left out, so a page can hold fewer than 200 entries or none and
        // still be followed by another. The end is marked by a missing next value, not by an empty
        // page.
        if (!ews_is_message_item(item.name)) continue;
        out.items.push_back(contracts::RemoteRef{account_id(), std::move(*id), std::nullopt});
    }
    if (!page->includes_last_item) {
        // The folder id is written as a JSON string, so quotes or backslashes in it survive the
        // way back. For folder F with the next position 200, the cursor is ["F",200], which is the
        // form the check above expects.
        out.next = "[" + contracts::json::write_json(folder.remote_id) + "," + std::to_string(page->next_offset) + "]";
    }
    return out;
}

}  // namespace quillpost::ews
