/*
 * Turns a stored message into what a reader sees: its record, text, sanitised HTML and the counts
 * of its remote images. read_message_detail checks that the body is cached, loads record, bytes
 * and folder, then renders them; read_message_text takes a shorter way to the text alone. The
 * parse needs both the cached bytes and the stored state, since flags, keywords and the time of
 * receipt come from the record. The remaining functions serve callers that need a parsed message,
 * its attachments as draft entries, or facts about an account's addresses.
 */
#include "quillpost/core/message_detail.hpp"

#include <algorithm>

#include "core/store_results.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/content_cache/message_images.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// A view, not a copy: the bytes must outlive whatever is parsed from the result.
mime::RawBytes raw_of(const store::Bytes& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

// Hands the parser the values it takes from the record, so a parse of the same bytes reflects the
// message's present flags and keywords.
contracts::MessageState stored_state(const contracts::Message& message) {
    contracts::MessageState state;
    state.received_at = message.received_at;
    state.flags = message.flags;
    state.keywords = message.keywords;
    return state;
}

struct CachedBody {
    contracts::Message record;
    store::Bytes raw;
};

// The cached bytes of the message whose record was read, with the one write of a reading (the body's last use).
[[nodiscard]] std::expected<CachedBody, CoreError> load_cached_bytes(store::Store& store, contracts::Message record) {
    // The last use is recorded before the bytes are read, and a failure here ends the reading even
    // if the blob could have been read.
    if (auto touched = to_core(store::touch_content_access(store, record.id)); !touched)
        return std::unexpected(std::move(touched.error()));
    auto raw = to_core(store::read_blob(store, record.blob_ref));
    if (!raw) return std::unexpected(std::move(raw.error()));
    // The record is moved only now, after its blob_ref has been used for the read.
    return CachedBody{std::move(record), std::move(*raw)};
}

// The message's record and its cached bytes.
[[nodiscard]] std::expected<CachedBody, CoreError> load_cached_body(store::Store& store, LocalId message_id) {
    auto record = to_core(store::get_message_record(store, message_id));
    if (!record) return std::unexpected(std::move(record.error()));
    return load_cached_bytes(store, std::move(*record));
}

// Owns everything render takes from outside the image tables, so its views of the bytes stay valid
// for the whole rendering.
struct LoadedMessage {
    contracts::Message record;
    store::Bytes raw;
    contracts::Folder folder;
};

// The read-only reads and the one write (the body's last use) before rendering.
[[nodiscard]] std::expected<LoadedMessage, CoreError> load_for_display(store::Store& store, LocalId message_id) {
    auto body = load_cached_body(store, message_id);
    if (!body) return std::unexpected(std::move(body.error()));
    auto folder = to_core(store::get_folder_record(store, body->record.folder_id));
    if (!folder) return std::unexpected(std::move(folder.error()));
    return LoadedMessage{std::move(body->record), std::move(body->raw), std::move(*folder)};
}

// Besides what was loaded, this reads the message's cached remote images from the store, so it has
// to run inside a storage step as well.
[[nodiscard]] std::expected<contracts::MessageDetail, CoreError> render(store::Store& store,
                                                                        const LoadedMessage& loaded) {
    auto parsed = mime::parse_mime_message(raw_of(loaded.raw), loaded.folder.remote, stored_state(loaded.record));
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));

    contracts::MessageDetail detail;
    // Headers and attachments come from the stored record, not from the fresh parse; the parse
    // supplies only the text and the HTML.
    detail.headers = loaded.record;
    detail.body_text = parsed->text;
    detail.attachments = loaded.record.attachments;
    // A message without HTML reads no images, and its image counts stay at their defaults.
    if (parsed->html) {
        auto rows = to_core(store::list_message_images(store, loaded.record.id, loaded.record.blob_ref));
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<mime::CachedRemoteImage> cached;
        cached.reserve(rows->size());
        for (const auto& row : *rows) {
            // Each image is read under a size limit, and one that cannot be read fails the whole
            // detail rather than being left out.
            auto bytes = to_core(store::read_blob_limited(store, row.image_blob_hash, kCachedImageReadLimit));
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            cached.push_back({row.media_type, std::string(bytes->begin(), bytes->end()), row.source_hash});
        }
        auto sanitized = mime::sanitize_message_html(*parsed->html, std::move(cached),
                                                     inline_image_previews(raw_of(loaded.raw), *parsed));
        // When the sanitiser chose the text form, or left nothing, no HTML is set and no inline
        // part is reported as shown, so the attachments stay listed as ordinary ones beside
        // body_text.
        if (!sanitized.shown_as_text && !sanitized.html.empty()) {
            detail.body_html_sanitised = std::move(sanitized.html);
            // Maps the content ids that the HTML displays back to part ids. The binary search
            // relies on inline_images_shown being sorted.
            for (const auto& attachment : detail.attachments) {
                if (attachment.content_id &&
                    std::binary_search(sanitized.inline_images_shown.begin(), sanitized.inline_images_shown.end(),
                                       *attachment.content_id))
                    detail.inline_parts_shown.push_back(attachment.part_id);
            }
        }
        // Set even when the HTML itself was dropped above, so the summary still tells of the
        // remote images found in it.
        detail.image_summary.total = static_cast<std::uint32_t>(sanitized.remote_images.size());
        detail.image_summary.cached = sanitized.cached_image_count;
    }
    // True while at least one remote image is not cached: 3 cached of 5 gives true, 5 of 5 and 0
    // of 0 give false.
    detail.remote_content_blocked = detail.image_summary.cached < detail.image_summary.total;
    return detail;
}

}  // namespace

// Looks at the row first, so a message whose body is not cached gets the retryable "waiting" error
// and neither its last use nor its blob is touched.
std::expected<contracts::MessageDetail, CoreError> read_message_detail(store::Store& store, LocalId message_id) {
    auto row = to_core(store::get_message_row(store, message_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->body_cached)
        return std::unexpected(new_core_error(texts::kBodyNotCachedCode, texts::kBodyWaitingForDownload, true));
    auto loaded = load_for_display(store, message_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return render(store, *loaded);
}

// For a caller that already holds the record and folder: it reads only the blob and writes the
// last use. The record is taken by value and handed back with the text.
std::expected<MessageText, CoreError> read_message_text(store::Store& store, contracts::Message record,
                                                       const contracts::Folder& folder) {
    if (!record.body_cached)
        return std::unexpected(new_core_error(texts::kBodyNotCachedCode, texts::kBodyWaitingForDownload, true));
    auto body = load_cached_bytes(store, std::move(record));
    if (!body) return std::unexpected(std::move(body.error()));
    // The view's text without the rest of its parse (the summary, the HTML, the fingerprint): a message that is one
    // plain text part is read from its bytes, any other is parsed for its body text alone.
    const mime::RawBytes raw = raw_of(body->raw);
    // The quick reader's own error is not reported. On failure the full parse decides: its error
    // is returned if it fails too, and its text is used if it succeeds.
    auto text = mime::read_message_body_text(raw);
    if (!text) {
        // Refused as the view's parse refuses it.
        auto parsed = mime::parse_mime_message(raw, folder.remote, stored_state(body->record));
        if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));
        return MessageText{std::move(body->record), std::move(parsed->text)};
    }
    return MessageText{std::move(body->record), std::move(text->text)};
}

rt::Awaitable<std::expected<contracts::MessageDetail, CoreError>> load_message_detail(const Core& core,
                                                                                      LocalId message_id) {
    // One storage step for the check, the reads and the rendering: each step of its own waited for a pool thread
    // and then for the runtime again, which cost a message's opening more than its reads.
    auto task = core.run_storage([message_id](store::Store& store) { return read_message_detail(store, message_id); });
    co_return co_await std::move(task);
}

// Works from the record it is given and does not look at body_cached or record a use of the body;
// the blob and the folder are read afresh, and either failing ends the load.
std::expected<mime::ParsedMessage, CoreError> load_message_mime(store::Store& store,
                                                                const contracts::Message& message) {
    auto raw = to_core(store::read_blob(store, message.blob_ref));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto folder = to_core(store::get_folder_record(store, message.folder_id));
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto parsed = mime::parse_mime_message(raw_of(*raw), folder->remote, stored_state(message));
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));
    return std::move(*parsed);
}

// Gives the record without reading the bytes. The error code is the same as in
// read_message_detail, but the wording differs, as the caller here needs the body for an action of
// its own.
std::expected<contracts::Message, CoreError> load_cached_message(store::Store& store, LocalId message_id) {
    auto row = to_core(store::get_message_row(store, message_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->body_cached)
        return std::unexpected(new_core_error(texts::kBodyNotCachedCode, texts::kDownloadMessageFirst, true));
    return to_core(store::get_message_record(store, message_id));
}

// Lists the parsed attachments in their order in the message. Each entry names the source message
// and blob plus a part id, so no attachment bytes are copied here.
std::vector<contracts::DraftAttachment> copy_attachment_list(const contracts::Message& message,
                                                             const mime::ParsedMessage& parsed) {
    std::vector<contracts::DraftAttachment> out;
    out.reserve(parsed.summary.attachments.size());
    for (const auto& attachment : parsed.summary.attachments) {
        out.push_back({message.id, message.blob_ref, attachment.part_id, attachment.filename, attachment.mime_type,
                       attachment.size, attachment.content_id});
    }
    return out;
}

// The first identity whose address matches the account's own; none when no identity does, so
// callers must handle an empty result.
std::optional<contracts::Identity> primary_identity(const contracts::Account& account) {
    for (const auto& identity : account.identities)
        if (contracts::addresses_match(identity.email, account.email)) return identity;
    return std::nullopt;
}

// Answers true only on positive evidence: another kind of account, an address that is one of the
// account's own identities, or a folder list that cannot be read all give false.
bool is_shared_mailbox_address(store::Store& store, const contracts::Account& account, std::string_view address) {
    if (account.kind != contracts::AccountKind::Ruzuvir && account.kind != contracts::AccountKind::Imap) return false;
    for (const auto& identity : account.identities)
        if (contracts::addresses_match(address, identity.email)) return false;
    auto folders = store::list_folder_records(store, account.id);
    if (!folders) return false;
    // One folder has to meet all the conditions itself: a shared, non-virtual inbox, owned by that
    // address, from which the user may submit. An inbox without the right does not combine with
    // another folder that has it.
    return std::any_of(folders->begin(), folders->end(), [&](const contracts::Folder& folder) {
        return folder.is_shared && !folder.is_virtual && folder.shared_role == contracts::FolderRole::Inbox &&
               folder.owner && contracts::addresses_match(*folder.owner, address) && folder.can_submit;
    });
}

// Collects the images that the HTML can refer to by content id, within limits on each image, on
// their number and on their total size. Whatever does not qualify is skipped, so the result may be
// empty but there is no error to handle.
std::vector<mime::InlineImage> inline_image_previews(mime::RawBytes raw, const mime::ParsedMessage& parsed) {
    std::vector<mime::InlineImage> out;
    std::optional<mime::MimeMessage> message;
    std::uint64_t total = 0;
    // Sizes are judged by what the message declares before any part is decoded; a part skipped for its size does
    // not end the walk.
    for (const auto& attachment : parsed.summary.attachments) {
        if (!attachment.content_id || attachment.content_id->empty()) continue;
        if (attachment.size > kMaxInlineImageBytes || out.size() >= kMaxInlineImages) continue;
        // A later, smaller part may still fit: with a limit of 10 and 8 taken, a part of 3 is
        // skipped and a following part of 2 is accepted.
        if (total + attachment.size > kMaxInlineImagesBytes) continue;
        // The message is parsed at most once, and only when a part has passed the checks above;
        // one without inline candidates costs no second parse.
        if (!message) {
            auto parsed_once = mime::MimeMessage::parse(raw);
            if (!parsed_once) return out;
            message.emplace(std::move(*parsed_once));
        }
        auto bytes = message->part(attachment.part_id);
        if (!bytes) continue;
        // The type is detected from the decoded bytes and not taken from the part's declared type;
        // bytes that are not recognised are left out.
        auto type = detect_inline_image(*bytes);
        if (!type) continue;
        // Reached only by accepted images, so skipped parts use up neither the total nor the
        // count.
        total += bytes->size();
        out.push_back({*attachment.content_id, std::string(*type), std::move(*bytes)});
    }
    return out;
}

}  // namespace quillpost::core
