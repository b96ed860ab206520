// A creation claims the list-and-UID key before it posts. A claim left by an attempt that stopped after it (a lost
// answer, a crash) no longer blocks the UID for good. Google keeps no UID, and the attempt that stopped never wrote
// the task's canonical record, so its task is looked for by content instead: a task of the list that no record
// links to a UID and whose title, notes, due date and status are those being written is that attempt's task and is
// adopted (and linked now). Only when the list holds no such task is the claim taken over and the task created.

#include "task_writes.hpp"

#include "paging.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/ical/task.hpp"
#include "readers.hpp"
#include "texts.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;
using contracts::RemoteRef;

ProviderError task_invalid_ref() {
    return contracts::protocol_error(texts::kInvalidResourceReference);
}

// The two ids of a task's remote id.
std::optional<std::pair<std::string, std::string>> task_read_pair(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::nullopt;
    const auto* array = value->if_array();
    if (array == nullptr || array->size() != 2 || (*array)[0].if_string() == nullptr ||
        (*array)[1].if_string() == nullptr) {
        return std::nullopt;
    }
    return std::pair{*(*array)[0].if_string(), *(*array)[1].if_string()};
}

[[nodiscard]] ProviderResult<RemoteRef> task_ref_of(GmailProvider& provider, std::string_view list_id,
                                                    const JsonValue& task) {
    const auto* id = task.find("id");
    if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
    }
    const auto* etag = task.find("etag");
    return RemoteRef{provider.account_id(), json_string_pair(list_id, *id->if_string()),
                     etag != nullptr && etag->if_string() != nullptr ? *etag->if_string() : std::string()};
}

std::string task_uid_of(const std::optional<JsonValue>& record, std::string_view task_remote_id) {
    const auto* uid = record ? record->find("uid") : nullptr;
    if (uid != nullptr && uid->if_string() != nullptr) return *uid->if_string();
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(task_remote_id)) + "@google-tasks";
}

// Compared as Google keeps them: a status it was not given is "needsAction", an empty text is no text, and a due
// date keeps only its day.
std::string task_member_text(const JsonValue& task, std::string_view member) {
    const auto* value = task.find(member);
    std::string text = value != nullptr && value->if_string() != nullptr ? *value->if_string() : std::string();
    if (member == "status" && text.empty()) return "needsAction";
    if (member == "due") return text.substr(0, 10);
    return text;
}

bool task_same_content(const JsonValue& task, const JsonValue& body) {
    for (const auto* member : {"title", "notes", "due", "status"}) {
        if (task_member_text(task, member) != task_member_text(body, member)) return false;
    }
    return true;
}

struct TaskFound {
    JsonValue task;
    bool linked = true;  // false: found by content, its UID not yet recorded
};

// The list's task with this UID; after an interrupted creation (`interrupted_body` given), else an unlinked task
// with the content being written.
[[nodiscard]] ProviderResult<std::optional<TaskFound>> task_find(GmailProvider& provider, std::string_view list_id,
                                                                 std::string_view uid,
                                                                 const JsonValue* interrupted_body,
                                                                 const contracts::CancelToken& cancel) {
    auto tasks = google_list_all(
        provider.transport(), GoogleApi::Tasks, {"lists", std::string(list_id), "tasks"},
        {{"maxResults", "100"}, {"showCompleted", "true"}, {"showHidden", "true"}, {"showDeleted", "false"}}, "items",
        cancel);
    if (!tasks) return std::unexpected(tasks.error());
    std::optional<TaskFound> unlinked;
    for (const auto& task : *tasks) {
        const auto* id = task.find("id");
        if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
            return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
        }
        const auto remote_id = json_string_pair(list_id, *id->if_string());
        auto record = provider.state().load_state("task-canonical:" + remote_id);
        if (!record) return std::unexpected(record.error());
        if (task_uid_of(*record, remote_id) == uid) return std::optional<TaskFound>(TaskFound{task, true});
        if (interrupted_body != nullptr && !*record && !unlinked && task_same_content(task, *interrupted_body)) {
            unlinked = TaskFound{task, false};
        }
    }
    return unlinked;
}

// A receipt of an earlier creation still names a task of the server: that task is the answer.
[[nodiscard]] ProviderResult<std::optional<GoogleTaskWrite>> task_replay(GmailProvider& provider,
                                                                         const std::optional<JsonValue>& stored,
                                                                         const contracts::CancelToken& cancel) {
    if (!stored) return std::optional<GoogleTaskWrite>();
    auto receipt = remote_ref_from_json(*stored);
    if (!receipt) return std::optional<GoogleTaskWrite>();
    auto pair = task_read_pair(receipt->remote_id);
    if (!pair) return std::optional<GoogleTaskWrite>();
    GoogleRequest request;
    request.api = GoogleApi::Tasks;
    request.path = {"lists", pair->first, "tasks", pair->second};
    auto task = google_send_request(provider.transport(), request, cancel);
    if (!task) return std::unexpected(task.error());
    return std::optional<GoogleTaskWrite>(GoogleTaskWrite{GoogleTaskOutcome::AlreadyPresent, std::move(*receipt)});
}

[[nodiscard]] ProviderResult<GoogleTaskWrite> task_record(GmailProvider& provider, std::string_view list_id,
                                                          std::string_view uid, const std::string& key,
                                                          const JsonValue& answer) {
    auto ref = task_ref_of(provider, list_id, answer);
    if (!ref) return std::unexpected(ref.error());
    if (auto kept = provider.state().save_state("task-canonical:" + ref->remote_id,
                                                JsonValue(JsonValue::Object{{"uid", std::string(uid)}}));
        !kept) {
        return std::unexpected(kept.error());
    }
    if (auto kept = provider.state().save_state(key, remote_ref_to_json(*ref)); !kept) {
        return std::unexpected(kept.error());
    }
    return GoogleTaskWrite{GoogleTaskOutcome::Written, std::move(*ref)};
}

}  // namespace

std::string google_task_import_key(std::string_view list_id, std::string_view uid) {
    return "task-import:" + std::string(list_id) + ":" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid));
}

ProviderResult<std::string> google_task_uid(GmailProvider& provider, std::string_view task_remote_id) {
    auto record = provider.state().load_state("task-canonical:" + std::string(task_remote_id));
    if (!record) return std::unexpected(record.error());
    return task_uid_of(*record, task_remote_id);
}

ProviderResult<GoogleTaskWrite> google_upsert_task(GmailProvider& provider, const RemoteRef& list,
                                                   std::string_view vtodo, const JsonValue& body,
                                                   const std::optional<RemoteRef>& existing,
                                                   const contracts::CancelToken& cancel) {
    if (!check_google_ref(provider, list)) return std::unexpected(task_invalid_ref());
    auto held = provider.hold_operations(cancel);
    if (!held) return std::unexpected(held.error());
    auto task = ical::parse_task_ical(vtodo);
    if (!task) return std::unexpected(task.error());
    const auto key = google_task_import_key(list.remote_id, task->uid);
    GoogleRequest request;
    request.api = GoogleApi::Tasks;
    request.body = body;
    if (existing) {
        if (!check_google_ref(provider, *existing)) return std::unexpected(task_invalid_ref());
        auto pair = task_read_pair(existing->remote_id);
        if (!pair) return std::unexpected(task_invalid_ref());
        // Moving a task between lists is a deletion and a creation, not an update.
        if (pair->first != list.remote_id) return std::unexpected(ProviderError::Conflict{});
        request.method = "PATCH";
        request.path = {"lists", pair->first, "tasks", pair->second};
        if (existing->remote_rev && !existing->remote_rev->empty()) request.if_match = existing->remote_rev;
    } else {
        auto stored = provider.state().load_state(key);
        if (!stored) return std::unexpected(stored.error());
        auto replayed = task_replay(provider, *stored, cancel);
        if (!replayed) return std::unexpected(replayed.error());
        if (*replayed) return std::move(**replayed);
        // A value that is no receipt is the claim of an attempt whose outcome is unknown.
        auto found = task_find(provider, list.remote_id, task->uid, *stored ? &body : nullptr, cancel);
        if (!found) return std::unexpected(found.error());
        if (*found && (*found)->linked) {
            auto ref = task_ref_of(provider, list.remote_id, (*found)->task);
            if (!ref) return std::unexpected(ref.error());
            return GoogleTaskWrite{GoogleTaskOutcome::AlreadyPresent, std::move(*ref)};
        }
        if (*found) {
            auto linked = task_record(provider, list.remote_id, task->uid, key, (*found)->task);
            if (!linked) return std::unexpected(linked.error());
            linked->outcome = GoogleTaskOutcome::AlreadyPresent;
            return linked;
        }
        const JsonValue pending = google_pending_marker();
        auto claimed = provider.state().claim_state(key, pending);
        if (!claimed) return std::unexpected(claimed.error());
        if (!*claimed) {
            if (auto taken = provider.state().save_state(key, pending); !taken) return std::unexpected(taken.error());
        }
        request.method = "POST";
        request.path = {"lists", list.remote_id, "tasks"};
    }
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(answer.error());
    return task_record(provider, list.remote_id, task->uid, key, *answer);
}

}  // namespace quillpost::gmail
