// A creation claims the list-and-UID key before it posts, and the claim notes when it was made. Google keeps no UID,
// so a claim left by an attempt that stopped after it (a lost answer, a crash) is resolved by looking the list over
// for the task that attempt made: one that no record links to a UID, that no sync step has handed the engine yet,
// that Google last changed after the claim, and whose title, notes, due date and status are those being written.
// It is adopted (and linked now) only when it is the one such task: a task the user made in Google's own app is
// never taken over for a UID of ours. When the list holds none, the claim is taken over and the task created.
// A receipt whose task is gone from Google (deleted there since) no longer stands for the UID: under the operation
// lock it is set back to a claim, and the task is created again.

#include "task_writes.hpp"

#include <chrono>
#include <set>
#include <vector>

#include "paging.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/datetime.hpp"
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

// How far Google's clock may lag the provider's when a task made right after a claim is told from an older one.
constexpr std::chrono::seconds kTaskClaimClockSlack{120};

ProviderError task_invalid_ref() {
    return contracts::protocol_error(texts::kInvalidResourceReference);
}

std::string task_canonical_key(std::string_view task_remote_id) {
    return "task-canonical:" + std::string(task_remote_id);
}

JsonValue task_canonical_value(std::string_view uid) {
    return JsonValue(JsonValue::Object{{"uid", std::string(uid)}});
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

// {"pending": true, "claimed": the provider's time of the claim}.
JsonValue task_claim(const GmailProvider& provider) {
    const auto now = std::chrono::floor<std::chrono::seconds>(provider.transport().wall_clock().now());
    return JsonValue(JsonValue::Object{
        {"pending", true},
        {"claimed", contracts::format_rfc3339(contracts::DateTime::from_unix(now.time_since_epoch().count()))}});
}

// A claim whose attempt's outcome is unknown, with when it was made (none for a claim that does not say).
struct TaskClaim {
    std::optional<contracts::DateTime> claimed;
};

std::optional<TaskClaim> task_claim_of(const std::optional<JsonValue>& stored) {
    if (!stored || remote_ref_from_json(*stored)) return std::nullopt;
    TaskClaim claim;
    const auto* claimed = stored->find("claimed");
    if (claimed != nullptr && claimed->if_string() != nullptr) {
        if (auto at = contracts::parse_rfc3339(*claimed->if_string())) claim.claimed = *at;
    }
    return claim;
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

// Google last changed the task at or after the claim (allowing for its clock lagging the provider's).
bool task_changed_since(const JsonValue& task, const contracts::DateTime& claimed) {
    const auto* updated = task.find("updated");
    if (updated == nullptr || updated->if_string() == nullptr) return false;
    const auto at = contracts::parse_rfc3339(*updated->if_string());
    return at && at->unix_seconds() >= claimed.unix_seconds() - kTaskClaimClockSlack.count();
}

struct TaskFound {
    JsonValue task;
    bool linked = true;  // false: the task of an interrupted creation, its UID not yet recorded
};

// The list's task with this UID; with an interrupted creation's claim, else the one task that creation can have
// made. Two such tasks are a Conflict: neither is taken for the other.
[[nodiscard]] ProviderResult<std::optional<TaskFound>> task_find(GmailProvider& provider, std::string_view list_id,
                                                                 std::string_view uid,
                                                                 const std::optional<TaskClaim>& claim,
                                                                 const JsonValue& body,
                                                                 const contracts::CancelToken& cancel) {
    auto tasks = google_list_all(
        provider.transport(), GoogleApi::Tasks, {"lists", std::string(list_id), "tasks"},
        {{"maxResults", "100"}, {"showCompleted", "true"}, {"showHidden", "true"}, {"showDeleted", "false"}}, "items",
        cancel);
    if (!tasks) return std::unexpected(tasks.error());
    const bool searching = claim && claim->claimed;
    std::set<std::string> known;
    if (searching) {
        auto delivered = load_google_checkpointed_ids(provider.state(), "tasks:" + std::string(list_id));
        if (!delivered) return std::unexpected(std::move(delivered.error()));
        known = std::move(*delivered);
    }
    std::vector<const JsonValue*> made;
    for (const auto& task : *tasks) {
        const auto* id = task.find("id");
        if (id == nullptr || id->if_string() == nullptr || id->if_string()->empty()) {
            return std::unexpected(contracts::protocol_error(texts::kIncompleteResponse));
        }
        const auto remote_id = json_string_pair(list_id, *id->if_string());
        auto record = google_task_record(provider, remote_id);
        if (!record) return std::unexpected(record.error());
        if (task_uid_of(*record, remote_id) == uid) return std::optional<TaskFound>(TaskFound{task, true});
        if (searching && !*record && !known.contains(remote_id) && task_changed_since(task, *claim->claimed) &&
            task_same_content(task, body)) {
            made.push_back(&task);
        }
    }
    if (made.size() > 1) return std::unexpected(ProviderError::Conflict{});
    if (made.empty()) return std::optional<TaskFound>();
    return std::optional<TaskFound>(TaskFound{*made.front(), false});
}

// Records the task as the UID's: its canonical record and the receipt. Google holds the task already, so neither
// failure undoes the write: the UID is then kept in memory until the record can be saved, and the receipt (a
// shortcut for a repeated creation) stays as it was.
void task_link(GmailProvider& provider, std::string_view uid, const std::string& key, const RemoteRef& ref) {
    if (provider.state().save_state(task_canonical_key(ref.remote_id), task_canonical_value(uid))) {
        provider.task_links().forget(ref.remote_id);
    } else {
        provider.task_links().remember(ref.remote_id, std::string(uid));
    }
    (void)provider.state().save_state(key, remote_ref_to_json(ref));
}

// A receipt of an earlier creation that still names a task of the server: that task is the answer (and its record
// is made again when it was lost). None when there is no receipt, or when its task is gone from Google: the receipt
// is then set back to a claim, so that the UID can be created in the list again.
[[nodiscard]] ProviderResult<std::optional<GoogleTaskWrite>> task_replay(GmailProvider& provider, std::string_view uid,
                                                                         const std::string& key,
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
    if (!task && task.error().kind() != contracts::ProviderErrorKind::NotFound) return std::unexpected(task.error());
    const auto* deleted = task ? task->find("deleted") : nullptr;
    if (!task || (deleted != nullptr && deleted->if_bool() != nullptr && *deleted->if_bool())) {
        if (auto released = provider.state().save_state(key, task_claim(provider)); !released) {
            return std::unexpected(released.error());
        }
        return std::optional<GoogleTaskWrite>();
    }
    auto record = google_task_record(provider, receipt->remote_id);
    if (!record) return std::unexpected(record.error());
    if (!*record) task_link(provider, uid, key, *receipt);
    return std::optional<GoogleTaskWrite>(GoogleTaskWrite{GoogleTaskOutcome::AlreadyPresent, std::move(*receipt)});
}

}  // namespace

void GoogleTaskLinks::remember(std::string task_remote_id, std::string uid) {
    contracts::MutexLock lock(mutex_);
    links_.insert_or_assign(std::move(task_remote_id), std::move(uid));
}

std::optional<std::string> GoogleTaskLinks::find(std::string_view task_remote_id) const {
    contracts::MutexLock lock(mutex_);
    const auto found = links_.find(task_remote_id);
    if (found == links_.end()) return std::nullopt;
    return found->second;
}

void GoogleTaskLinks::forget(std::string_view task_remote_id) {
    contracts::MutexLock lock(mutex_);
    if (const auto found = links_.find(task_remote_id); found != links_.end()) links_.erase(found);
}

std::string google_task_import_key(std::string_view list_id, std::string_view uid) {
    return "task-import:" + std::string(list_id) + ":" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(uid));
}

ProviderResult<std::optional<JsonValue>> google_task_record(GmailProvider& provider, std::string_view task_remote_id) {
    auto record = provider.state().load_state(task_canonical_key(task_remote_id));
    if (!record) return std::unexpected(record.error());
    if (*record) return record;
    const auto kept = provider.task_links().find(task_remote_id);
    if (!kept) return record;
    auto value = task_canonical_value(*kept);
    if (provider.state().save_state(task_canonical_key(task_remote_id), value)) {
        provider.task_links().forget(task_remote_id);
    }
    return std::optional<JsonValue>(std::move(value));
}

ProviderResult<std::string> google_task_uid(GmailProvider& provider, std::string_view task_remote_id) {
    auto record = google_task_record(provider, task_remote_id);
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
        auto replayed = task_replay(provider, task->uid, key, *stored, cancel);
        if (!replayed) return std::unexpected(replayed.error());
        if (*replayed) return std::move(**replayed);
        auto claim_now = provider.state().load_state(key);
        if (!claim_now) return std::unexpected(claim_now.error());
        auto found = task_find(provider, list.remote_id, task->uid, task_claim_of(*claim_now), body, cancel);
        if (!found) return std::unexpected(found.error());
        if (*found) {
            auto ref = task_ref_of(provider, list.remote_id, (*found)->task);
            if (!ref) return std::unexpected(ref.error());
            if (!(*found)->linked || *claim_now) task_link(provider, task->uid, key, *ref);
            return GoogleTaskWrite{GoogleTaskOutcome::AlreadyPresent, std::move(*ref)};
        }
        const JsonValue claim = task_claim(provider);
        auto claimed = provider.state().claim_state(key, claim);
        if (!claimed) return std::unexpected(claimed.error());
        if (!*claimed) {
            if (auto taken = provider.state().save_state(key, claim); !taken) return std::unexpected(taken.error());
        }
        request.method = "POST";
        request.path = {"lists", list.remote_id, "tasks"};
    }
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(answer.error());
    auto ref = task_ref_of(provider, list.remote_id, *answer);
    if (!ref) return std::unexpected(ref.error());
    task_link(provider, task->uid, key, *ref);
    return GoogleTaskWrite{GoogleTaskOutcome::Written, std::move(*ref)};
}

}  // namespace quillpost::gmail
