/*
 * Answers an agent's read calls with JSON built from the local store, the attachment cache and,
 * for an explicit download, core's fetch. Each tool follows one path: read the identifier, check
 * it against the grant, load, then shape the answer with the conversion helpers; listing accounts
 * has no identifier and filters the result instead. Limits from the header bound the text, the
 * thread rows, the download and the attachment. The first error ends the call and is passed on,
 * except for single thread rows, which are skipped. As coroutines, the tools need core, grant and
 * arguments alive until the answer is ready.
 */
#include "tools/mail_reading.hpp"

#include <algorithm>
#include <cerrno>

#include "access/handler.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/regular_file.hpp"
#include "quillpost/contracts/text/encodings.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/message_detail.hpp"
#include "tools/arguments.hpp"
#include "tools/item_access.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;
using Object = JsonValue::Object;
using Array = JsonValue::Array;
using Answer = std::expected<JsonValue, CoreError>;

JsonValue id_text(LocalId id) {
    return JsonValue(id.to_string());
}

JsonValue role_text(const std::optional<contracts::FolderRole>& role) {
    if (!role) return JsonValue(nullptr);
    auto name = contracts::json::to_json_value(*role);
    // An encoding that is not a string would give an empty role rather than a failure.
    std::string text = name.if_string() != nullptr ? *name.if_string() : std::string();
    // Lowers ASCII letters only, independent of the locale: a role encoded as "Archive" goes out
    // as "archive".
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return JsonValue(std::move(text));
}

}  // namespace

Array accounts_to_json(const std::vector<contracts::Account>& accounts, const Grant& grant) {
    Array out;
    for (const auto& account : accounts) {
        // Accounts outside the grant are left out silently, so the agent is not told that they
        // exist.
        if (!grant_covers_account(grant, account.id)) continue;
        out.emplace_back(Object{{"id", id_text(account.id)},
                                {"email", JsonValue(account.email)},
                                {"display_name", JsonValue(account.display_name)},
                                {"capabilities", contracts::json::to_json_value(account.capabilities)}});
    }
    return out;
}

Array folders_to_json(const std::vector<contracts::Folder>& folders, const Grant& grant) {
    Array out;
    for (const auto& folder : folders) {
        // Looks at the folder list alone, not at the account, so the caller must have checked the
        // account first, as `mail_folders_tool` does.
        if (!grant_covers_folder(grant, folder.id)) continue;
        out.emplace_back(Object{{"id", id_text(folder.id)},
                                {"account_id", id_text(folder.account_id)},
                                {"name", JsonValue(folder.name)},
                                {"role", role_text(folder.role)},
                                {"parent_id", folder.parent_id ? id_text(*folder.parent_id) : JsonValue(nullptr)},
                                {"is_virtual", JsonValue(folder.is_virtual)}});
    }
    return out;
}

Array message_rows_to_json(const std::vector<contracts::MessageRow>& rows) {
    Array out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(contracts::json::to_json_value(row));
    return out;
}

Array attachment_meta_to_json(const std::vector<contracts::AttachmentMeta>& attachments) {
    Array out;
    out.reserve(attachments.size());
    for (const auto& attachment : attachments) out.push_back(contracts::json::to_json_value(attachment));
    return out;
}

std::pair<std::string, bool> cut_text(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    std::size_t count = 0;
    // Counts scalar values but cuts at a byte position, so a character is never split. With limit
    // 2, "aéb" (four bytes) moves pos to 1 and then to 3, giving "aé" and true. A text of exactly
    // `limit` values ends with pos at its size and counts as uncut; limit 0 cuts any text that is
    // not empty.
    while (pos < text.size() && count < limit) {
        // A malformed sequence is stepped over by hand and counts as one value, so the loop goes
        // on; its bytes stay in the result unchanged.
        if (!contracts::text::decode_utf8(text, pos)) ++pos;
        ++count;
    }
    return {std::string(text.substr(0, pos)), pos < text.size()};
}

Awaitable<Answer> mail_accounts_tool(const core::Core& core, const Grant& grant) {
    auto accounts = co_await core::list_accounts(core);
    if (!accounts) co_return std::unexpected(std::move(accounts.error()));
    co_return JsonValue(Object{{"accounts", accounts_to_json(*accounts, grant)}});
}

Awaitable<Answer> mail_folders_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto account = read_local_id_argument(arguments, "account_id");
    if (!account) co_return std::unexpected(std::move(account.error()));
    // Refused before the listing is read, with the general error that does not say whether the
    // account exists.
    if (!grant_covers_account(grant, *account)) co_return std::unexpected(agent_forbidden_error());
    auto folders = co_await core::list_folders(core, *account);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    co_return JsonValue(folders_to_json(*folders, grant));
}

Awaitable<Answer> mail_read_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    // The identifier is copied into the storage step below together with the grant, so that step
    // holds no reference to this call's arguments.
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The page's message view without its HTML, which an agent is never given: a body not cached is refused at
    // once, retryably; nothing is marked read and no remote image is loaded. The grant's check and the view's reads
    // are one storage step, the check's row and folder and the message's record one read transaction.
    auto reading =
        core.run_storage([grant, id = *id](store::Store& store) -> std::expected<core::MessageText, CoreError> {
            auto found = read_agent_message_record(store, grant, id);
            // A message the grant does not cover ends the step here, before any of its text is
            // read.
            if (!found) return std::unexpected(std::move(found.error()));
            return core::read_message_text(store, std::move(found->record), found->folder);
        });
    auto message = co_await std::move(reading);
    if (!message) co_return std::unexpected(std::move(message.error()));
    // The text is cut after the storage step, and the flag goes into the answer so that the agent
    // can tell a shortened text from a complete one.
    auto [text, truncated] = cut_text(message->text, kReadTextLimit);
    co_return object_of("headers", message_to_json(message->record), "text", JsonValue(std::move(text)),
                        "text_truncated", JsonValue(truncated), "attachments",
                        JsonValue(attachment_meta_to_json(message->record.attachments)), "content_is_untrusted",
                        JsonValue(true), "remote_images_loaded", JsonValue(false));
}

Awaitable<Answer> mail_thread_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    // Authorises the message the thread is asked for; the row itself is not used further.
    auto row_loading = load_agent_message(core, grant, *id);
    auto row = co_await std::move(row_loading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    auto thread = co_await core::load_thread_rows(core, *id);
    if (!thread) co_return std::unexpected(std::move(thread.error()));
    std::vector<contracts::MessageRow> kept;
    // Two bounds work together: in a thread of 1,500 rows only the first 1,000 are looked at, and
    // the loop stops sooner once 100 have been kept. The first caps the number of loads when the
    // grant covers few of the rows.
    const std::size_t examined = std::min(thread->size(), kThreadRowsExamined);
    for (std::size_t i = 0; i < examined && kept.size() < kThreadRowsAnswered; ++i) {
        // Every row is authorised on its own; one that fails for any reason is left out, not an error.
        auto authorised_loading = load_agent_message(core, grant, (*thread)[i].id);
        auto authorised = co_await std::move(authorised_loading);
        // Keeps the row just loaded under the grant, not the one from the thread listing, and
        // preserves the thread's order.
        if (authorised) kept.push_back(std::move(*authorised));
    }
    // "limit" states the cap of 100 whether or not it was reached; the number of rows is the
    // length of "rows".
    co_return object_of("rows", JsonValue(message_rows_to_json(kept)), "limit",
                        JsonValue(static_cast<std::uint64_t>(kThreadRowsAnswered)), "coverage",
                        JsonValue(texts::kThreadCoverage));
}

Awaitable<Answer> mail_download_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto row_loading = load_agent_message(core, grant, *id);
    auto row = co_await std::move(row_loading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    // The limit is 100 MiB. The answer confirms the caching only and carries no content, which the
    // agent reads with a separate call.
    auto downloaded = co_await core::download_message_within(core, *id, kAgentDownloadLimit);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    co_return JsonValue(Object{{"id", id_text(*id)}, {"status", JsonValue("cached")}});
}

Awaitable<Answer> attachment_read_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto row_loading = load_agent_message(core, grant, *id);
    auto row = co_await std::move(row_loading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    auto part_id = check_string_limit(arguments, "part_id", kPartIdLimit);
    if (!part_id) co_return std::unexpected(std::move(part_id.error()));
    auto message = co_await core::load_message_record(core, *id);
    if (!message) co_return std::unexpected(std::move(message.error()));
    // Only a part listed in the message's own record can be extracted; the identifier must match
    // exactly.
    const auto part = std::find_if(message->attachments.begin(), message->attachments.end(),
                                   [&](const contracts::AttachmentMeta& meta) { return meta.part_id == *part_id; });
    // An unknown part gets the same error as an item outside the grant, so the answer does not
    // reveal which parts exist.
    if (part == message->attachments.end()) co_return std::unexpected(agent_forbidden_error());
    // The recorded size turns away a large part before any extraction. Exactly 4,194,304 bytes (4
    // MiB) still pass. The read below applies the limit again to the file itself, whose size may
    // differ from the record.
    if (part->size > kAgentAttachmentLimit)
        co_return std::unexpected(contracts::protocol_core_error(texts::kAttachmentOverAgentLimit));
    const contracts::AttachmentMeta meta = *part;
    // Only materialised, never opened: an agent receives the bytes of any type.
    auto extracting = core::extract_part_to_cache(core, *id, *part_id, false);
    auto path = co_await std::move(extracting);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // At most the limit and one byte are read; a FIFO or folder planted in the cache is refused, never waited on.
    auto bytes = contracts::read_regular_file(*path, kAgentAttachmentLimit);
    // Too large has its own message, the same as for the recorded size; any other read failure is
    // reported as unavailable.
    if (!bytes && bytes.error() == std::errc::file_too_large)
        co_return std::unexpected(contracts::protocol_core_error(texts::kAttachmentOverAgentLimit));
    if (!bytes) co_return std::unexpected(contracts::protocol_core_error(texts::kAttachmentUnavailable));
    // Raw bytes cannot stand in a JSON string, hence base64, which makes the answer about a third
    // larger: 4 MiB become roughly 5.6 million characters. A part without a filename answers null.
    co_return object_of("filename", meta.filename ? JsonValue(*meta.filename) : JsonValue(nullptr), "mime_type",
                        JsonValue(meta.mime_type), "data_base64", JsonValue(contracts::text::encode_base64(*bytes)),
                        "content_is_untrusted", JsonValue(true));
}

}  // namespace quillpost::agents
