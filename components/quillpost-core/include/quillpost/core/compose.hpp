#pragma once
// Composing and sending. A draft lives in the store as a message of the account's Drafts folder whose MIME is the
// draft; the editable record (contracts::Draft) is always rebuilt from that stored MIME. Every operation runs its
// database and file work as one storage closure; its one write is a draft snapshot or a queued submission, and
// after a change the server must learn of, the account's synchronisation is woken (a failed wake-up never fails
// the change: the account shows it in its status instead). Nothing here talks to a server. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/outbound/submissions.hpp"

namespace quillpost::core {

enum class ComposeKind { New, Reply, ReplyAll, Forward };
QUILLPOST_ENUM(ComposeKind, New, Reply, ReplyAll, Forward)

// A send request: with `send_at` the message goes out no earlier than then (rounded up to whole seconds).
struct SendOptions {
    std::optional<contracts::DateTime> send_at;
    friend bool operator==(const SendOptions&, const SendOptions&) = default;
};
QUILLPOST_RECORD(SendOptions, (send_at))

// One inline picture of a stored message, ready for the editor.
struct ComposeImagePreview {
    std::string content_id;
    std::string data_url;
    friend bool operator==(const ComposeImagePreview&, const ComposeImagePreview&) = default;
};
QUILLPOST_RECORD(ComposeImagePreview, (content_id, data_url))

// Limits of one draft.
inline constexpr std::size_t kMaxDraftAttachments = 256;
inline constexpr std::size_t kMaxDraftRecipients = 1000;
inline constexpr std::size_t kMaxDraftReferences = 1000;
inline constexpr std::uint64_t kMaxEditorContentBytes = 16'777'216;
inline constexpr std::uint64_t kMaxComposeMessageBytes = 104'857'600;
inline constexpr std::size_t kMaxQuotedBodyBytes = 5'592'405;
inline constexpr std::size_t kMaxAttachPaths = 256;

// A new message, a reply, a reply to all or a forward of a stored message, or (kind New with a source) a stored
// draft reopened. Writes nothing: the result has no id until it is saved.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> create_draft(
    const Core& core, ComposeKind kind, std::optional<contracts::LocalId> source_id,
    std::optional<contracts::LocalId> account_id);

// The accounts the composer offers, each with the identities it may write as.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Account>, contracts::CoreError>>
sending_accounts(const Core& core);

// Saves the draft as a new draft or as the next revision of the stored one; answers the draft as stored.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> save_draft(
    const Core& core, contracts::Draft draft);

// Adds 1 to 256 files the user chose to the stored draft (not to unsaved edits of the page). When every file is
// already attached the stored draft is answered unchanged.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> attach_files(
    const Core& core, contracts::LocalId draft_id, std::vector<std::string> paths);

// As attach_files, for files the Core staged itself (a copy downloaded from the drive), which the page never chose.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> attach_staged_files(
    const Core& core, contracts::LocalId draft_id, std::vector<std::string> paths);

// Adds a picture the user chose to the stored draft as an inline part; the same picture again moves it last.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Draft, contracts::CoreError>> attach_inline_image(
    const Core& core, contracts::LocalId draft_id, std::string path);

// Queues the stored draft for sending. With `approved_revision` (an approval given for one revision) a draft or
// submission of another revision is refused. The same request again only wakes the synchronisation.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> send_draft(
    const Core& core, contracts::LocalId draft_id, SendOptions options, std::optional<std::uint32_t> approved_revision);

// Discards the stored draft under the revision the editor holds.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> discard_draft(
    const Core& core, contracts::LocalId draft_id, std::uint32_t expected_revision);

// A message waiting in the Outbox as the window shows it: how its send stands, and why a failed one stopped.
struct OutboxItem {
    contracts::LocalId draft_id;
    contracts::LocalOpState state = contracts::LocalOpState::Pending;
    std::optional<std::string> reason;  // the server's or provider's own words for a send set aside
    std::uint32_t attempts = 0;
    bool can_retry = false;    // failed, or left between two attempts
    bool can_discard = false;  // the account can discard drafts
    // The catalogue id of the reason's text and the values of its places, as CoreError carries them; both empty
    // for a server's own words.
    std::string reason_text;
    std::vector<contracts::JsonValue> reason_args;
    friend bool operator==(const OutboxItem&, const OutboxItem&) = default;
};
QUILLPOST_RECORD(OutboxItem, (draft_id, state, reason, attempts, can_retry, can_discard, reason_text, reason_args))

// The message's send while it waits in the Outbox; none when it is not waiting there.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<OutboxItem>, contracts::CoreError>>
outbox_item(const Core& core, contracts::LocalId draft_id);
// Takes the message out of the Outbox as an editable draft (a send not yet begun is cancelled). Answers the draft.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> reopen_outbox_item(
    const Core& core, contracts::LocalId draft_id);
// Sends a failed message of the Outbox again, and wakes the account's synchronisation.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> retry_outbox_item(
    const Core& core, contracts::LocalId draft_id);
// Takes the message out of the Outbox and discards it as a draft. Refused, changing nothing, on an account that
// cannot discard drafts.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> discard_outbox_item(
    const Core& core, contracts::LocalId draft_id);

// The inline pictures of a stored message as data URLs, for the editor.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<ComposeImagePreview>, contracts::CoreError>>
compose_image_previews(const Core& core, contracts::LocalId message_id);

// The visible messages of the message's conversation, oldest first; none for a missing message.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::MessageRow>, contracts::CoreError>>
thread_history(const Core& core, contracts::LocalId message_id);

// Results of finished sends from `cursor` (an operation id, inclusive) in id order, 1 to 256 a page.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<store::SendResultRow>, contracts::CoreError>>
page_send_results(const Core& core, std::int64_t cursor, std::uint32_t page_size);
// The result of one send operation, none while it is not finished.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<store::SendResultRow>, contracts::CoreError>>
get_send_result(const Core& core, contracts::LocalId operation_id);

}  // namespace quillpost::core

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::SendOptions> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"send_at"};
};

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::core::OutboxItem> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"reason_text", "reason_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"reason_text", "reason_args"};
};
