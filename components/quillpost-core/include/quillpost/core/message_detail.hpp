#pragma once
// The reading-pane view of one stored message, and the small operations on stored messages and addresses that
// compose, calendar and agent code share. Only local data is read: a body not yet downloaded is refused. Opening a
// message marks nothing read; it records the last use of its cached body. Brings in Boost.Asio.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_html.hpp"

namespace quillpost::core {

// Each cached remote image is read up to this size.
inline constexpr std::uint64_t kCachedImageReadLimit = 2'097'152;

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MessageDetail, contracts::CoreError>>
load_message_detail(const Core& core, contracts::LocalId message_id);
// Its check, reads and rendering on the calling thread, for a caller that checks the message itself in the same
// storage step. Blocking.
[[nodiscard]] std::expected<contracts::MessageDetail, contracts::CoreError> read_message_detail(
    store::Store& store, contracts::LocalId message_id);

// The headers and plain text of the view alone, for a reader that shows no HTML: the message's record and the
// folder it is shown in were read by the caller (in the read transaction of its own checks). Records the body's use
// as the view does; "BodyNotCached" for a body not cached. The text is the view's, read without the rest of the
// view's parse. Blocking.
struct MessageText {
    contracts::Message record;
    std::string text;
};
[[nodiscard]] std::expected<MessageText, contracts::CoreError> read_message_text(store::Store& store,
                                                                               contracts::Message record,
                                                                               const contracts::Folder& folder);

// The message's raw MIME parsed with its folder and stored state. Blocking.
[[nodiscard]] std::expected<mime::ParsedMessage, contracts::CoreError> load_message_mime(
    store::Store& store, const contracts::Message& message);
// The full record of a message whose body is cached; "BodyNotCached" otherwise. Blocking.
[[nodiscard]] std::expected<contracts::Message, contracts::CoreError> load_cached_message(
    store::Store& store, contracts::LocalId message_id);
// One draft attachment per attachment of the parsed message, in order, addressed through the message's raw MIME.
[[nodiscard]] std::vector<contracts::DraftAttachment> copy_attachment_list(const contracts::Message& message,
                                                                           const mime::ParsedMessage& parsed);
// The first identity whose address matches the account's own.
[[nodiscard]] std::optional<contracts::Identity> primary_identity(const contracts::Account& account);
// Whether the address is that of a shared mailbox the account may send from (a JMAP or IMAP account's subscribed
// shared inbox granting submission). Never fails: a failed read answers false. Blocking.
[[nodiscard]] bool is_shared_mailbox_address(store::Store& store, const contracts::Account& account,
                                             std::string_view address);

// The message's inline pictures, in part order: parts with a Content-ID that decode as a PNG, JPEG, GIF or WebP
// picture, at most 32 of at most 2 MiB each and 8 MiB together (by their declared sizes). Never fails.
[[nodiscard]] std::vector<mime::InlineImage> inline_image_previews(mime::RawBytes raw,
                                                                   const mime::ParsedMessage& parsed);

}  // namespace quillpost::core
