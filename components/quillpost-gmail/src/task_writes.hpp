#pragma once
// Writing one task into a Google task list: an update under the task's entity tag, or a creation that happens at
// most once per list and UID. Google Tasks keeps no UID, so the UID of every task written is kept in a
// "task-canonical:" record of the provider state.

#include <optional>
#include <string>
#include <string_view>

#include "gmail_provider.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::gmail {

enum class GoogleTaskOutcome {
    Written,         // this call created or updated the task
    AlreadyPresent,  // an earlier creation was found: by its receipt, or by the UID among the list's tasks
};

struct GoogleTaskWrite {
    GoogleTaskOutcome outcome = GoogleTaskOutcome::Written;
    contracts::RemoteRef task;  // remote id: the JSON pair [list id, task id]; revision: the task's etag

    friend bool operator==(const GoogleTaskWrite&, const GoogleTaskWrite&) = default;
};

// "task-import:" + list id + ":" + the SHA-256 of the UID in hexadecimal.
[[nodiscard]] std::string google_task_import_key(std::string_view list_id, std::string_view uid);

// The task's "task-canonical:" record, or, for a task whose record could not be saved when Google created it, the
// record the provider still keeps in memory (saved now, when the state takes it); none when the task has neither.
[[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> google_task_record(
    GmailProvider& provider, std::string_view task_remote_id);

// The UID a Google task stands for: the one its record keeps, else the SHA-256 of its remote id in hexadecimal
// followed by "@google-tasks".
[[nodiscard]] contracts::ProviderResult<std::string> google_task_uid(GmailProvider& provider,
                                                                     std::string_view task_remote_id);

// Writes the VTODO, whose Google task body the caller has already made from it (`body`), into the list: an update
// of `existing` when given (with If-Match when it has a revision), else a creation unless the list already holds
// the UID. Once Google has written the task the write counts, whatever the provider state then refuses: the task's
// UID is then kept in memory until its record can be saved.
[[nodiscard]] contracts::ProviderResult<GoogleTaskWrite> google_upsert_task(
    GmailProvider& provider, const contracts::RemoteRef& list, std::string_view vtodo, const contracts::JsonValue& body,
    const std::optional<contracts::RemoteRef>& existing, const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
