/*
 * Lists a Google account's task lists and tasks, and fetches and deletes single tasks, with task
 * content handed out as VTODO text. A task is named by a remote id that pairs its list id with its
 * own id; sync hands these ids out, and fetch and delete take them apart again with
 * `parse_google_ref`. Conversion also uses the record the provider keeps for the task, if there is
 * one. Sync stores the ids it saw as a checkpoint, and the next sync compares its own listing with
 * them to find removals.
 */
#include "google_task_lists.hpp"

#include <algorithm>
#include <set>

#include "google_tasks.hpp"
#include "paging.hpp"
#include "provider_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "readers.hpp"
#include "task_writes.hpp"
#include "texts.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError task_incomplete() {
    return contracts::protocol_error(texts::kIncompleteResponse);
}

std::string task_etag(const JsonValue& task) {
    return json_str_field(task, "etag");
}

}  // namespace

// Expects a task's remote id, a JSON array of two non-empty strings: ["L1","T7"] gives container
// L1 and item T7. Text that is no such array or has an empty part is refused, so request paths
// built from the result have no blank segment.
ProviderResult<GoogleItemRef> parse_google_ref(const GmailProvider& provider, const contracts::RemoteRef& ref) {
    if (auto checked = check_google_ref(provider, ref); !checked) return std::unexpected(checked.error());
    auto value = contracts::json::parse_json_value(ref.remote_id);
    const auto* pair = value ? value->if_array() : nullptr;
    if (pair == nullptr || pair->size() != 2 || (*pair)[0].if_string() == nullptr ||
        (*pair)[1].if_string() == nullptr || (*pair)[0].if_string()->empty() || (*pair)[1].if_string()->empty()) {
        return std::unexpected(contracts::protocol_error(texts::kInvalidResourceReference));
    }
    return GoogleItemRef{*(*pair)[0].if_string(), *(*pair)[1].if_string()};
}

// Finds the record for a task just read, then calls the overload that does the conversion. Having
// no record is no error and is passed on as null; a failed lookup is an error.
ProviderResult<std::string> google_task_to_vtodo(GmailProvider& provider, std::string_view list_id,
                                                 const JsonValue& task) {
    const auto id = json_str_field(task, "id");
    if (id.empty()) return std::unexpected(task_incomplete());
    auto record = google_task_record(provider, json_string_pair(list_id, id));
    if (!record) return std::unexpected(std::move(record.error()));
    return google_task_to_vtodo(list_id, task, record->has_value() ? &**record : nullptr);
}

ProviderResult<std::vector<contracts::RemoteTaskList>> google_list_task_lists(GmailProvider& provider,
                                                                              const contracts::CancelToken& cancel) {
    auto items = google_list_all(provider.transport(), GoogleApi::Tasks, {"users", "@me", "lists"},
                                 {{"maxResults", "100"}}, "items", cancel);
    if (!items) return std::unexpected(std::move(items.error()));
    std::vector<contracts::RemoteTaskList> lists;
    for (const auto& item : *items) {
        const auto id = json_str_field(item, "id");
        // One list without an id fails the whole listing, as no reference to it could be made.
        if (id.empty()) return std::unexpected(task_incomplete());
        contracts::RemoteTaskList list;
        list.remote = remote_ref_new(provider.account_id(), id, task_etag(item));
        list.name = json_str_field(item, "title");
        list.can_write = true;
        lists.push_back(std::move(list));
    }
    return lists;
}

// Completed and hidden tasks are asked for because sync takes a known task missing from this list
// as removed. Deleted ones are left out for the same reason: they then show up as removals.
ProviderResult<std::vector<JsonValue>> google_list_tasks(GmailProvider& provider, std::string_view list_id,
                                                         const contracts::CancelToken& cancel) {
    return google_list_all(
        provider.transport(), GoogleApi::Tasks, {"lists", std::string(list_id), "tasks"},
        {{"maxResults", "100"}, {"showCompleted", "true"}, {"showHidden", "true"}, {"showDeleted", "false"}}, "items",
        cancel);
}

ProviderResult<contracts::TaskDelta> google_sync_tasks(GmailProvider& provider, const contracts::RemoteRef& list,
                                                       const std::optional<std::string>& token,
                                                       const contracts::CancelToken& cancel) {
    if (auto checked = check_google_ref(provider, list); !checked) return std::unexpected(checked.error());
    // The list id is part of the scope, so each list has its own stored ids. Comparing L1 with the
    // ids of L2 would report the tasks of L2 as removed.
    const std::string scope = "tasks:" + list.remote_id;
    auto previous = load_google_checkpoint(provider.state(), scope, token);
    if (!previous) return std::unexpected(std::move(previous.error()));
    std::set<std::string> known;
    // With no stored list `known` stays empty, and this sync reports no removals.
    if (*previous) {
        const auto* ids = (*previous)->if_array();
        if (ids == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
        for (const auto& id : *ids) {
            if (id.if_string() == nullptr) return std::unexpected(contracts::protocol_error(texts::kInvalidCheckpoint));
            known.insert(*id.if_string());
        }
    }
    auto tasks = google_list_tasks(provider, list.remote_id, cancel);
    if (!tasks) return std::unexpected(std::move(tasks.error()));

    contracts::TaskDelta delta;
    std::set<std::string> seen;
    for (const auto& task : *tasks) {
        const auto id = json_str_field(task, "id");
        if (id.empty()) return std::unexpected(task_incomplete());
        auto remote_id = json_string_pair(list.remote_id, id);
        seen.insert(remote_id);
        auto record = google_task_record(provider, remote_id);
        // A failed record lookup ends the sync, while a failed conversion below skips just the one
        // task.
        if (!record) return std::unexpected(std::move(record.error()));
        auto ical = google_task_to_vtodo(list.remote_id, task, record->has_value() ? &**record : nullptr);
        if (!ical) {
            // Kept in the seen set, so the stored copy stays until the task can be read again.
            delta.skipped.push_back({remote_id, std::move(ical.error())});
            continue;
        }
        // A converted task goes into `created` whether or not an earlier sync delivered it.
        delta.created.push_back({remote_ref_new(provider.account_id(), remote_id, task_etag(task)), std::move(*ical)});
    }
    // Both sets are in order, as `set_difference` requires. Known {T1, T2} and seen {T2, T3} give
    // the removal T1.
    std::set_difference(known.begin(), known.end(), seen.begin(), seen.end(), std::back_inserter(delta.removed));
    JsonValue::Array ids;
    for (const auto& id : seen) ids.emplace_back(id);
    auto saved = save_google_checkpoint(provider.state(), scope, token, JsonValue(std::move(ids)));
    if (!saved) return std::unexpected(std::move(saved.error()));
    delta.checkpoint = std::move(*saved);
    return delta;
}

ProviderResult<std::string> google_fetch_task(GmailProvider& provider, const contracts::RemoteRef& task,
                                              const contracts::CancelToken& cancel) {
    auto ref = parse_google_ref(provider, task);
    if (!ref) return std::unexpected(std::move(ref.error()));
    GoogleRequest request;
    request.api = GoogleApi::Tasks;
    request.path = {"lists", ref->container, "tasks", ref->item};
    auto answer = google_send_request(provider.transport(), request, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // This overload looks up the record itself, so a fetched task is converted from the same
    // inputs as in a sync.
    return google_task_to_vtodo(provider, ref->container, *answer);
}

ProviderResult<void> google_delete_task(GmailProvider& provider, const contracts::RemoteRef& task,
                                        const contracts::CancelToken& cancel) {
    auto ref = parse_google_ref(provider, task);
    if (!ref) return std::unexpected(std::move(ref.error()));
    GoogleRequest request;
    request.api = GoogleApi::Tasks;
    request.method = "DELETE";
    request.path = {"lists", ref->container, "tasks", ref->item};
    // With a revision, Google deletes the task only if its tag still matches; without one the
    // delete is unconditional.
    if (task.remote_rev && !task.remote_rev->empty()) request.if_match = *task.remote_rev;
    auto answer = google_send_request(provider.transport(), request, cancel);
    // NotFound falls through to success, so a delete can be repeated.
    if (!answer && answer.error().kind() != contracts::ProviderErrorKind::NotFound) {
        return std::unexpected(std::move(answer.error()));
    }
    return {};
}

}  // namespace quillpost::gmail
