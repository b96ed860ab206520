/*
 * Builds sample mail and folders for tests and writes them to a store. apply_folders comes first,
 * because deliver and import_local take the stored Folder it returns, or one read from the store.
 * Both parse the raw text through the same helper; deliver then wraps the summary in a one-message
 * sync delta, while import_local hands over content, envelope and search document in one import.
 * Both return the local row's id, looked up by remote id. Failures are reported with EXPECT
 * because gtest's ASSERT macros cannot be used in functions that return a value.
 */
#include "mail_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quillpost/mime/message.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/body_steps.hpp"

namespace quillpost::core::testing {

using contracts::LocalId;

// The body exercises decoding and escaping: =C3=A9 is quoted-printable for the two UTF-8 bytes of
// é, and <bring> and & are plain text that would need escaping in HTML. The Received header is
// folded, its second line starting with a tab.
const std::string_view kPlainMessage =
    "Return-Path: <ann@example.org>\r\n"
    "Received: from mail.example.org (mail.example.org [192.0.2.10])\r\n"
    "\tby mx.example.net with ESMTPS id 4F1A2; Tue, 03 Mar 2026 09:14:02 +0000\r\n"
    "From: Ann Example <ann@example.org>\r\n"
    "To: Bob <bob@example.net>\r\n"
    "Subject: Lunch on Friday\r\n"
    "Date: Tue, 03 Mar 2026 09:14:00 +0000\r\n"
    "Message-ID: <lunch-1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Shall we meet at the caf=C3=A9 at noon? <bring> the & notes.\r\n";

// The encoded subject decodes to "Spring sale – 20% off": underscores stand for spaces, =E2=80=93
// for the dash and =25 for the percent sign. The HTML part differs from the plain one and carries
// a script, an onclick handler and two remote images, only the first with alt text.
const std::string_view kHtmlMessage =
    "From: \"Newsletter\" <news@shop.example>\r\n"
    "To: bob@example.net\r\n"
    "Subject: =?UTF-8?Q?Spring_sale_=E2=80=93_20=25_off?=\r\n"
    "Date: Wed, 04 Mar 2026 07:00:00 +0100\r\n"
    "Message-ID: <sale-2026@shop.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Spring sale: 20% off everything.\r\n"
    "--b1\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><head><script>alert(1)</script></head><body>"
    "<p onclick=\"steal()\">Spring sale</p>"
    "<img src=\"https://img.shop.example/banner.png\" alt=\"banner\">"
    "<img src=\"https://img.shop.example/logo.png\">"
    "</body></html>\r\n"
    "--b1--\r\n";

// Two multiparts are nested: "outer" holds the "rel" part and the PDF, and "rel" holds the HTML
// and its image. The cid: URL in the HTML must equal the image's Content-ID without its angle
// brackets, or the two no longer belong together.
const std::string_view kInlineImageMessage =
    "From: Carol <carol@example.com>\r\n"
    "To: bob@example.net\r\n"
    "Subject: Photo and invoice\r\n"
    "Date: Thu, 05 Mar 2026 18:30:00 -0500\r\n"
    "Message-ID: <photo-5@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/related; boundary=\"rel\"\r\n"
    "\r\n"
    "--rel\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Look:</p><img src=\"cid:dot@example.com\">\r\n"
    "--rel\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <dot@example.com>\r\n"
    "Content-Disposition: inline; filename=\"dot.png\"\r\n"
    "\r\n"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
    "--rel--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf; name=\"invoice.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDw+PgplbmRvYmoKdHJhaWxlcgo8PD4+CiUlRU9GCg==\r\n"
    "--outer--\r\n";

std::string simple_message(std::string_view subject, std::string_view body, int day) {
    std::string out;
    out += "From: Dan <dan@example.org>\r\nTo: bob@example.net\r\nSubject: ";
    out += subject;
    out += "\r\nDate: ";
    out += std::to_string(day);
    out += " Feb 2026 10:00:00 +0000\r\nMessage-ID: <m";
    out += std::to_string(day);
    // The doubled CRLF ends the headers; whatever follows it is body.
    out += "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    out += body;
    out += "\r\n";
    return out;
}

// The id doubles as name and full path, so a test can find the applied folder by the same string.
// A role of nullopt makes an ordinary folder.
contracts::RemoteFolder remote_folder(LocalId account, std::string_view id, std::optional<contracts::FolderRole> role) {
    contracts::RemoteFolder folder;
    folder.remote = {account, std::string(id), std::nullopt};
    folder.name = std::string(id);
    folder.full_path = std::string(id);
    folder.role = role;
    return folder;
}

std::vector<contracts::Folder> apply_folders(store::Store& store, LocalId account,
                                             const std::vector<contracts::RemoteFolder>& folders) {
    auto applied = store::apply_remote_folder_tree(store, account, folders);
    // A failed apply is recorded but does not stop the test here; the caller then gets an empty
    // list.
    EXPECT_TRUE(applied) << (applied ? "" : store::to_string(applied.error()));
    return applied.value_or(std::vector<contracts::Folder>{});
}

// Returns the first match as a reference into the caller's vector, so that vector must outlive the
// result. With no match there is nothing to refer to, and the test process aborts.
const contracts::Folder& folder_with_role(const std::vector<contracts::Folder>& folders, contracts::FolderRole role) {
    auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.role == role; });
    if (found == folders.end()) std::abort();
    return *found;
}

namespace {

mime::ParsedMessage parse(std::string_view raw, const contracts::RemoteRef& folder, contracts::Flags flags) {
    contracts::MessageState state;
    state.flags = flags;
    auto parsed = mime::parse_mime_message(mime::as_raw(raw), folder, state);
    EXPECT_TRUE(parsed);
    return *parsed;
}

// A view without a copy: the text must stay alive while the span is used.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

LocalId deliver(store::Store& store, const contracts::Clock& clock, const contracts::Folder& folder,
                std::string_view remote_id, std::string_view raw, bool cache_body, contracts::Flags flags) {
    auto parsed = parse(raw, folder.remote, flags);
    // The raw text does not carry the server's id for the message, so it is set here; the lookup
    // of the new row further down depends on it.
    parsed.summary.remote = {folder.account_id, std::string(remote_id), std::nullopt};
    parsed.summary.folder = folder.remote;
    parsed.summary.flags = flags;
    store::FolderSyncItem item;
    item.folder_id = folder.id;
    item.delta.messages.push_back(parsed.summary);
    // Each remote id gives its own checkpoint, such as "c-42" for "42".
    item.delta.checkpoint = "c-" + std::string(remote_id);
    item.expected_token = folder.sync_token;
    // The caller's folder is a snapshot whose token may be older than the row, for instance when
    // several messages are delivered with the same Folder. The expected token is therefore read
    // from the store just before the delta is applied. The inner optional is empty when the column
    // is NULL.
    auto token =
        store::read_with(store, [&](sqlite3& db) -> std::expected<std::optional<std::string>, store::StoreError> {
            auto value = store::query_value<std::optional<std::string>>(
                db, "SELECT sync_token FROM folders WHERE id=?1", {folder.id});
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
    EXPECT_TRUE(token);
    item.expected_token = token.value_or(std::nullopt);
    auto applied = store::apply_remote_mail_delta(store, clock, folder.account_id, std::span(&item, 1),
                                                  store::MailDeltaMode::Commit);
    EXPECT_TRUE(applied) << (applied ? "" : store::to_string(applied.error()));
    auto found = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value = store::query_value<std::int64_t>(
            db, "SELECT id FROM messages WHERE account_id=?1 AND remote_id=?2", {folder.account_id, remote_id});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    EXPECT_TRUE(found);
    if (!found) return LocalId();
    const LocalId id(*found);
    // The delta carries only the summary. The body is stored in a second step that needs the row
    // the delta created, so it must come after the lookup.
    if (cache_body) {
        auto row = store::get_message_row(store, id);
        EXPECT_TRUE(row);
        auto stored = sync::store_message_body(store, *row, bytes_of(raw));
        EXPECT_TRUE(stored);
    }
    return id;
}

// The parsed message feeds both sides of the import: its summary gives the envelope and received
// time, its text the search document, while the projection keeps the raw bytes unchanged beside
// their fingerprint. The import answers with a remote id, which is turned into the local id; on
// failure the result is a default LocalId.
LocalId import_local(store::Store& store, const contracts::Folder& folder, std::string_view raw,
                     contracts::Flags flags) {
    auto parsed = parse(raw, folder.remote, flags);
    store::MessageProjection projection;
    projection.received_at = parsed.summary.received_at;
    projection.flags = flags;
    projection.raw.assign(raw.begin(), raw.end());
    projection.fingerprint = parsed.fingerprint;
    auto envelope = store::envelope_headers(parsed.summary);
    auto document = store::build_search_document(envelope, parsed.text);
    auto remote = store::import_message_into_folder(store, folder.id, projection, envelope, document);
    EXPECT_TRUE(remote) << (remote ? "" : store::to_string(remote.error()));
    if (!remote) return LocalId();
    auto message = store::get_message_by_remote_id(store, folder.account_id, *remote);
    EXPECT_TRUE(message);
    return message ? message->id : LocalId();
}

}  // namespace quillpost::core::testing
