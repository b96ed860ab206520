#pragma once
// The blocking steps behind the compose operations, each run inside one storage closure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::core::compose {

// What a compose step needs besides the store: the time and random source of the message it builds, and the files
// the user chose.
struct ComposeContext {
    const contracts::Clock& clock;
    contracts::RandomSource& random;
    const ChosenFiles& chosen;
};

// One attachment of the message being built, its content in memory.
struct ResolvedAttachment {
    std::string filename;
    std::string mime_type;
    std::string data;
    std::optional<std::string> content_id;  // of an inline picture
};

// The last component of a path as a file name: valid UTF-8 without control characters, else none.
[[nodiscard]] std::optional<std::string> usable_file_name(const std::string& path);
// "TooLarge", naming the limit.
[[nodiscard]] contracts::CoreError too_large_error(std::uint64_t limit);

// The account's message size limit, never above 100 MiB.
[[nodiscard]] std::uint64_t message_size_limit(const contracts::Account& account);

// The bodies of the parts the draft references, in the draft's order, read once per source message.
[[nodiscard]] std::expected<std::vector<ResolvedAttachment>, contracts::CoreError> resolve_draft_attachments(
    store::Store& store, std::span<const contracts::DraftAttachment> attachments, std::uint64_t limit);
// Appends the chosen files as ordinary attachments; a file already attached (same name and bytes) is skipped.
// Answers whether anything was appended.
[[nodiscard]] std::expected<bool, contracts::CoreError> append_attachment_files(const ChosenFiles& chosen,
                                                                                std::vector<ResolvedAttachment>& list,
                                                                                std::span<const std::string> paths,
                                                                                std::uint64_t limit);
// Appends a chosen picture as an inline part, or moves the same picture last.
[[nodiscard]] std::expected<void, contracts::CoreError> add_inline_image(const ChosenFiles& chosen,
                                                                         std::vector<ResolvedAttachment>& list,
                                                                         const std::string& path, std::uint64_t limit);
// The draft's HTML cleaned for storing, referring only to usable inline pictures of the list.
[[nodiscard]] std::string check_referenced_inline_images(std::span<const ResolvedAttachment> list,
                                                         std::string_view html);

// Local Folders keeps drafts written before any email account exists: they carry no sender, and sending them
// is refused until they are written from an account that can send.
bool takes_local_drafts(const contracts::Account& account);

// The stored draft as the editor opens it. Only a draft of Local Folders may lack a sender (`sender_optional`).
[[nodiscard]] std::expected<contracts::Draft, contracts::CoreError> draft_from_stored_message(
    const store::ManagedDraft& draft, const mime::ParsedMessage& parsed, bool sender_optional);
[[nodiscard]] std::expected<contracts::Draft, contracts::CoreError> open_editable_draft(store::Store& store,
                                                                                        contracts::LocalId draft_id);
// Checks, builds and stores the draft (with the files and picture added), answering it as stored.
[[nodiscard]] std::expected<contracts::Draft, contracts::CoreError> save_draft_locally(
    store::Store& store, const ComposeContext& context, const contracts::Draft& draft,
    std::span<const std::string> paths, const std::optional<std::string>& inline_path);

struct QueuedSend {
    contracts::LocalId account_id;
    bool wake = false;
};
[[nodiscard]] std::expected<QueuedSend, contracts::CoreError> prepare_and_queue_send(
    store::Store& store, const ComposeContext& context, contracts::LocalId draft_id,
    std::optional<contracts::DateTime> send_at, std::optional<std::uint32_t> approved_revision);

// The quote header's labels in the interface language, colon included ("Von:", "De :").
struct QuoteLabels {
    std::string from;
    std::string sent;
    std::string to;
    std::string cc;
    std::string subject;
};

[[nodiscard]] std::expected<contracts::Draft, contracts::CoreError> create_draft_now(
    store::Store& store, ComposeKind kind, std::optional<contracts::LocalId> source_id,
    std::optional<contracts::LocalId> account_id, const QuoteLabels& labels);
[[nodiscard]] std::expected<std::vector<contracts::Account>, contracts::CoreError> sending_accounts_now(
    store::Store& store);

}  // namespace quillpost::core::compose
