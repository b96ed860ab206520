/*
 * Turns an agent's checked call into queued flag changes, queued moves and draft sends. Flag
 * changes and moves first load the addressed message through the grant, then read the remaining
 * arguments, and only then queue the work in core; the send tools hand the grant and the journal
 * on to `agent_mail_send` and `agent_mail_send_status`. The first failure ends a call and is
 * returned as it came, so nothing is queued after a refused argument. The tools are coroutines
 * that keep their reference parameters as references: core, grant, journal and arguments must
 * outlive the awaited answer.
 */
#include "tools/mail_changes.hpp"

#include <algorithm>
#include <optional>

#include "access/sending.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "tools/arguments.hpp"

namespace quillpost::agents {

namespace {

using contracts::CoreError;
using contracts::FolderRole;
using contracts::JsonValue;
using contracts::LocalId;
using Answer = std::expected<JsonValue, CoreError>;

std::unexpected<CoreError> protocol(contracts::Text message) {
    return std::unexpected(contracts::protocol_core_error(message));
}

// Absent or null leaves the flag as it is; anything but a boolean is refused.
[[nodiscard]] std::expected<std::optional<bool>, CoreError> read_optional_flag(const JsonValue& arguments,
                                                                               std::string_view name) {
    // The outer expected carries a refusal, the inner optional a missing value: true gives an
    // engaged optional, null an empty one, and the string "true" an error.
    const JsonValue* value = arguments.find(name);
    if (value == nullptr || value->is_null()) return std::optional<bool>();
    const bool* flag = value->if_bool();
    if (flag == nullptr) return protocol(texts::kInvalidRequestFields);
    return std::optional<bool>(*flag);
}

// Absent or null sends as soon as possible; a date-time with an offset is taken as that instant.
[[nodiscard]] std::expected<std::optional<contracts::DateTime>, CoreError> read_optional_date_time(
    const JsonValue& arguments, std::string_view name) {
    const JsonValue* value = arguments.find(name);
    if (value == nullptr || value->is_null()) return std::optional<contracts::DateTime>();
    const std::string* text = value->if_string();
    if (text == nullptr) return protocol(texts::kInvalidRequestFields);
    auto time = contracts::parse_rfc3339(*text);
    // Text that does not parse is refused rather than treated as absent, since an absent time
    // would send the draft at once.
    if (!time) return protocol(texts::kInvalidRequestFields);
    return std::optional<contracts::DateTime>(*time);
}

// The account's first real folder of the role, in the store's folder order.
Awaitable<std::expected<contracts::Folder, CoreError>> folder_by_role(const core::Core& core, const Grant& grant,
                                                                      LocalId account, FolderRole role) {
    auto listing = core::list_folders(core, account);
    auto folders = co_await std::move(listing);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    const auto found = std::find_if(folders->begin(), folders->end(), [&](const contracts::Folder& folder) {
        // A virtual folder can carry the same role but cannot take a moved message, so the search
        // passes over it.
        return folder.role == role && !folder.is_virtual;
    });
    // No such folder in the listing is an error asking for a synchronisation; nothing is created
    // here.
    if (found == folders->end()) co_return protocol(texts::kSynchronizeTargetFolder);
    // The listing is not filtered by the grant, so the folder found is loaded again through it
    // before anyone may use it as a target.
    auto loading = load_agent_folder(core, grant, found->id);
    co_return co_await std::move(loading);
}

}  // namespace

Awaitable<Answer> mail_set_flags_tool(const core::Core& core, const Grant& grant, const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto loading = load_agent_message(core, grant, *id);
    // Only the success of this load matters, as the row is dropped. It comes before the flags are
    // read, so a message that cannot be loaded gives its own error even when the flags are
    // malformed too.
    if (auto row = co_await std::move(loading); !row) co_return std::unexpected(std::move(row.error()));
    auto seen = read_optional_flag(arguments, "seen");
    if (!seen) co_return std::unexpected(std::move(seen.error()));
    auto flagged = read_optional_flag(arguments, "flagged");
    if (!flagged) co_return std::unexpected(std::move(flagged.error()));
    contracts::FlagsPatch patch;
    // With only "seen": true in the arguments, seen is set to true and flagged stays empty, which
    // leaves the star untouched.
    patch.seen = *seen;
    patch.flagged = *flagged;
    auto changing = core::queue_flag_changes(core, {*id}, patch);
    if (auto changed = co_await std::move(changing); !changed) co_return std::unexpected(std::move(changed.error()));
    co_return JsonValue(JsonValue::Object{{"id", JsonValue(id->to_string())}, {"status", JsonValue("saved")}});
}

Awaitable<Answer> mail_move_tool(const core::Core& core, const Grant& grant, std::string_view name,
                                 const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto loading = load_agent_message(core, grant, *id);
    auto row = co_await std::move(loading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    // A placeholder, because an expected folder needs a value or an error from the start; both
    // branches below replace it or return.
    std::expected<contracts::Folder, CoreError> target = protocol(texts::kSynchronizeTargetFolder);
    if (name == "mail_move") {
        auto folder_id = read_local_id_argument(arguments, "folder_id");
        if (!folder_id) co_return std::unexpected(std::move(folder_id.error()));
        auto folder_loading = load_agent_folder(core, grant, *folder_id);
        target = co_await std::move(folder_loading);
    } else {
        // Any name other than `mail_move` and `mail_archive` ends in the Trash, so a new tool name
        // routed here needs its own case.
        const FolderRole role = name == "mail_archive" ? FolderRole::Archive : FolderRole::Trash;
        // The folder is sought in the message's own account, so archiving never crosses accounts.
        auto finding = folder_by_role(core, grant, row->account_id, role);
        target = co_await std::move(finding);
    }
    if (!target) co_return std::unexpected(std::move(target.error()));
    // Matters above all for `mail_move`, where the agent chooses the folder: a message of account
    // 3 sent to a folder of account 5 is refused even if the grant covers both.
    if (target->account_id != row->account_id || target->is_virtual) co_return protocol(texts::kMoveWithinAccount);
    auto moving = core::queue_message_move(core, {*id}, target->id);
    auto job = co_await std::move(moving);
    if (!job) co_return std::unexpected(std::move(job.error()));
    co_return JsonValue(JsonValue::Object{{"id", JsonValue(id->to_string())},
                                          {"status", JsonValue("queued")},
                                          {"job_id", *job ? JsonValue((*job)->id.to_string()) : JsonValue(nullptr)}});
}

Awaitable<Answer> mail_send_tool(const core::Core& core, const Grant& grant, sqlite3& journal,
                                 std::optional<std::string_view> request_id, const JsonValue& arguments) {
    auto send_at = read_optional_date_time(arguments, "send_at");
    if (!send_at) co_return std::unexpected(std::move(send_at.error()));
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto revision = read_draft_revision(arguments);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    // Checked last, so a malformed time, identifier or revision is reported before a missing
    // request identifier. Without one, nothing is handed to the journal.
    if (!request_id) co_return protocol(texts::kMissingRequestId);
    // The request identifier arrives as a view and is copied into a string of its own for the
    // send.
    auto sending = agent_mail_send(core, grant, journal, std::string(*request_id), *id, *revision, std::move(*send_at));
    co_return co_await std::move(sending);
}

Awaitable<Answer> mail_send_status_tool(const core::Core& core, const Grant& grant, sqlite3& journal,
                                        const JsonValue& arguments) {
    auto id = read_local_id_argument(arguments, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto status = agent_mail_send_status(core, grant, journal, *id);
    co_return co_await std::move(status);
}

}  // namespace quillpost::agents
