// Tasks v1: task lists, and tasks with due dates (kept as a date at midnight UTC, as Google keeps them), completion,
// notes, subtasks (parent) and order (position), deleted tasks kept with deleted=true; a change or deletion sent with
// If-Match is refused with 412 when the tag is no longer the task's.

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "fakes/fake_google_state.hpp"

namespace quillpost::gmail::fakes {

using namespace detail;
using testing::TestReply;
using testing::TestRequest;
using Item = FakeGoogleData::Item;
using TaskList = FakeGoogleData::TaskList;

namespace {

// Both limits are compared with std::string::size(), so they count bytes, not characters. A title
// of exactly 1024 bytes passes and one of 1025 is refused.
constexpr std::size_t kFakeTaskTitleLimit = 1024;
constexpr std::size_t kFakeTaskNotesLimit = 8192;

// A missing member and an empty one both come back as "", so callers can't tell them apart. The
// parent checks rely on this: "" stands for the top level.
std::string gtasks_text(const Object& object, std::string_view key) {
    const auto* value = fake_string_member(object, key);
    return value ? *value : std::string();
}

// The quotes are part of the tag, because If-Match is compared with the whole stored text.
// Different serials give different tags: serial 1 gives "LTE1830000037" and serial 2 gives
// "LTE1830000074", quotes included.
std::string gtasks_etag(std::uint64_t serial) {
    return "\"LTE" + std::to_string(1830000000ULL + serial * 37ULL) + "\"";
}

// The refusal for a task the API would not store, if any; `task` is made what Google keeps: the due time dropped
// to midnight UTC, the completion time set or cleared with the status.
std::optional<TestReply> gtasks_normalise(Object& task, std::chrono::system_clock::time_point now) {
    // `task` is edited in place and may be half changed when a refusal is returned, so callers
    // pass a working copy and store it only on success. After this loop each of the five fields is
    // either absent or a string, which the checks below rely on.
    for (const char* key : {"title", "notes", "status", "due", "completed"}) {
        const auto found = task.find(key);
        if (found != task.end() && !found->second.is_null() && !found->second.if_string()) {
            return fake_bad_request(std::string("Invalid value for: ") + key);
        }
        // A null means "clear this field": a PATCH with {"notes": null} first copies the null into
        // the merged task, and it is this line that removes the member.
        if (found != task.end() && found->second.is_null()) task.erase(found);
    }
    if (gtasks_text(task, "title").size() > kFakeTaskTitleLimit) return fake_bad_request("Invalid value for: title");
    if (gtasks_text(task, "notes").size() > kFakeTaskNotesLimit) return fake_bad_request("Invalid value for: notes");
    std::string status = gtasks_text(task, "status");
    // A task without a status counts as open. A PUT that leaves the status out therefore reopens a
    // completed task, and its completion time is erased below.
    if (status.empty()) status = "needsAction";
    if (status != "needsAction" && status != "completed") return fake_bad_request("Invalid value for: status");
    task["status"] = status;
    if (task.contains("due")) {
        const auto due = fake_parse_rfc3339(gtasks_text(task, "due"));
        // The instant is turned into UTC first and then cut to its ten date characters, so an
        // offset can shift the day: "2026-12-18T23:30:00-05:00" is 04:30 UTC on the 19th and is
        // kept as "2026-12-19T00:00:00.000Z".
        if (!due) return fake_bad_request("Invalid value for: due");
        // Only the date is kept: the time of day is dropped, whatever the offset said.
        task["due"] = fake_rfc3339(*due).substr(0, 10) + "T00:00:00.000Z";
    }
    if (status == "completed") {
        // A completion time already present is kept and only rewritten in UTC form, so a later
        // PATCH of the title of a completed task does not move it. The current time is used only
        // when there is none.
        if (task.contains("completed")) {
            const auto completed = fake_parse_rfc3339(gtasks_text(task, "completed"));
            if (!completed) return fake_bad_request("Invalid value for: completed");
            task["completed"] = fake_rfc3339(*completed);
        } else {
            task["completed"] = fake_rfc3339(now);
        }
    } else {
        task.erase("completed");
    }
    return std::nullopt;
}

// Text that is no number yields 0, which is also what the callers substitute for a missing key, so
// "maxResults=abc" is handled like no maxResults at all.
std::optional<std::size_t> gtasks_number(const FakeQuery& query, std::string_view key) {
    const auto text = query.first(key);
    if (!text) return std::nullopt;
    return static_cast<std::size_t>(std::strtoul(text->c_str(), nullptr, 10));
}

// The list's tasks in Google's order: each parent before its subtasks, siblings by position.
std::vector<std::string> gtasks_in_order(const TaskList& list) {
    std::vector<std::string> out;
    // `order` may mix families; this filter picks one parent's children while keeping their
    // relative order. With A1 under A, the order [A, B, A1] comes out as A, A1, B. Deleted tasks
    // are included, so callers filter them. Each id in `order` must have an entry in `tasks`, or
    // at() throws.
    const auto children = [&](const std::string& parent) {
        std::vector<std::string> found;
        for (const auto& id : list.order) {
            if (gtasks_text(*list.tasks.at(id).json.if_object(), "parent") == parent) found.push_back(id);
        }
        return found;
    };
    for (const auto& top : children("")) {
        out.push_back(top);
        for (const auto& child : children(top)) out.push_back(child);
    }
    return out;
}

// Positions follow the order among siblings, zero-padded so that they sort as text.
void gtasks_renumber(TaskList& list) {
    // Each parent has its own counter, starting at 0, and "" is the key for the top level. The
    // order [A, A1, B, A2], with A1 and A2 under A, gives A 0, A1 0, B 1, A2 1.
    std::map<std::string, std::size_t> next_by_parent;
    for (const auto& id : list.order) {
        Object& task = *list.tasks.at(id).json.if_object();
        // Deleted tasks take no number and keep their last position, so the remaining siblings are
        // numbered without gaps.
        if (fake_bool_member(task, "deleted").value_or(false)) continue;
        const std::size_t position = next_by_parent[gtasks_text(task, "parent")]++;
        // Without the padding "10" would sort before "2" as text. Only the position is written: a
        // sibling that shifts here keeps its etag, serial and update time.
        task["position"] = fake_printf("%020zu", position);
    }
}

// Puts the task after `previous` among its siblings, or first when there is none.
void gtasks_place(TaskList& list, const std::string& id, const std::string& previous) {
    // The task must already be in `tasks` with its final parent, since both are looked up below.
    // It is taken out of the order before any iterator is made, because erasing from the vector
    // would invalidate one, and so that it can't be found as its own sibling.
    std::erase(list.order, id);
    auto at = list.order.begin();
    if (!previous.empty()) {
        const auto found = std::ranges::find(list.order, previous);
        // Placing C after A in [A, B, C] first leaves [A, B], then inserts at index 1 and gives
        // [A, C, B]. When `previous` is not in the order, `at` stays at the very front.
        if (found != list.order.end()) at = found + 1;
    } else {
        const std::string parent = gtasks_text(*list.tasks.at(id).json.if_object(), "parent");
        // The first sibling in the order marks the place, deleted ones included. When the parent
        // has no other child the search ends at end() and the task is appended.
        at = std::ranges::find_if(list.order, [&](const std::string& other) {
            return gtasks_text(*list.tasks.at(other).json.if_object(), "parent") == parent;
        });
    }
    list.order.insert(at, id);
    gtasks_renumber(list);
}

JsonValue gtasks_list_json(const TaskList& list, const std::string& origin) {
    return JsonValue(Object{{"kind", "tasks#taskList"},
                            {"id", list.id},
                            {"etag", gtasks_etag(list.id.size())},
                            {"title", list.title},
                            {"updated", list.updated},
                            {"selfLink", origin + "/tasks/v1/users/@me/lists/" + list.id}});
}

}  // namespace

// "@default" names the first list, whatever its id. The pointer goes into the `task_lists` vector,
// so it must not be used after another list is added. An unknown id gives null.
TaskList* FakeGoogleData::task_list_by_id(std::string_view id) {
    for (auto& list : task_lists) {
        if (list.id == id || (id == "@default" && &list == &task_lists.front())) return &list;
    }
    return nullptr;
}

// Serves both the POST request and add_task. All checks come before the serial is taken and
// anything is stored, so a refusal leaves the data untouched. The parent counts only as an
// argument; a "parent" member inside `task` is overwritten or erased.
std::variant<std::string, TestReply> FakeGoogleData::insert_task(TaskList& list, Object task,
                                                                 const std::optional<std::string>& parent,
                                                                 const std::optional<std::string>& previous) {
    // An absent parent and an empty one both mean the top level. Otherwise the parent must be in
    // this same list and not deleted.
    if (parent && !parent->empty()) {
        const auto found = list.tasks.find(*parent);
        if (found == list.tasks.end() || fake_bool_member(*found->second.json.if_object(), "deleted").value_or(false)) {
            return fake_bad_request("Invalid parent.");
        }
        // Google nests one level only.
        if (!gtasks_text(*found->second.json.if_object(), "parent").empty()) return fake_bad_request("Invalid parent.");
    }
    if (previous && !previous->empty() && !list.tasks.contains(*previous)) return fake_bad_request("Invalid previous.");
    if (auto bad = gtasks_normalise(task, now())) return *bad;
    // One serial feeds the id, the etag and the stored item. Serial 1 gives the id
    // Z3dfaGtU731000000001.
    const std::uint64_t serial = next_serial();
    const std::string id = fake_printf("Z3dfaGtU%012llu", 731000000000ULL + serial);
    // These are set after the caller's members were accepted, so values sent for them are
    // overwritten. The position is filled in later by gtasks_place.
    task["kind"] = "tasks#task";
    task["id"] = id;
    task["etag"] = gtasks_etag(serial);
    task["updated"] = fake_rfc3339(now());
    task["selfLink"] = origin + "/tasks/v1/lists/" + list.id + "/tasks/" + id;
    task["webViewLink"] = "https://tasks.google.com/task/" + id;
    task.erase("deleted");
    task.erase("hidden");
    if (parent && !parent->empty())
        task["parent"] = *parent;
    else
        task.erase("parent");
    // The item must be in the map before gtasks_place runs, which reads its parent and renumbers
    // through `tasks`.
    list.tasks[id] = Item{JsonValue(std::move(task)), serial};
    list.order.push_back(id);
    gtasks_place(list, id, previous.value_or(""));
    return id;
}

// Answers by the shape of the path first and the method second: users/@me/lists for the lists,
// then lists/{id}/tasks for a list's tasks, then a single task with an optional "move". The
// references into the stored data taken here hold only while the caller keeps the mutex.
TestReply FakeGoogleData::tasks_api(const TestRequest& request, const std::vector<std::string>& segments) {
    const FakeQuery query(request.target);
    const std::string& method = request.method;
    const auto not_allowed = [] {
        return fake_google_error(405, "METHOD_NOT_ALLOWED", "notAllowed", "Method not allowed.");
    };

    // ---- task lists ----
    if (segments.size() >= 3 && segments[0] == "users" && segments[1] == "@me" && segments[2] == "lists") {
        if (segments.size() == 4) {
            TaskList* list = task_list_by_id(segments[3]);
            // The list is looked up before the method is judged, so an unknown list answers 404
            // even to a method that would get 405.
            if (!list) return fake_not_found();
            if (method != "GET") return not_allowed();
            return fake_json_reply(200, gtasks_list_json(*list, origin));
        }
        if (segments.size() != 3) return fake_not_found();
        if (method == "POST") {
            const auto body = fake_json_object(request.body);
            if (!body || gtasks_text(*body, "title").empty()) return fake_bad_request("Invalid value for: title");
            // The id is built from the shared serial: serial 1 gives MTA4NzQ120000001. Adding to
            // the vector may move the lists, so TaskList pointers obtained earlier must not be
            // reused.
            task_lists.push_back(TaskList{fake_printf("MTA4NzQ%09llu", 120000000ULL + next_serial()),
                                          gtasks_text(*body, "title"),
                                          fake_rfc3339(now()),
                                          {},
                                          {}});
            return fake_json_reply(200, gtasks_list_json(task_lists.back(), origin));
        }
        if (method != "GET") return not_allowed();
        std::size_t offset = 0;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            const auto decoded = fake_page_offset("tasklists", *token);
            if (!decoded) return fake_bad_request("Invalid page token.");
            offset = *decoded;
        }
        const std::size_t size = page_size(gtasks_number(query, "maxResults").value_or(0), 20, 1000);
        Array items;
        // An offset beyond the last list gives an empty page without a next token. With 45 lists
        // and a size of 20 the pages start at 0, 20 and 40, and the last one holds 5.
        for (std::size_t i = offset; i < task_lists.size() && items.size() < size; ++i) {
            items.push_back(gtasks_list_json(task_lists[i], origin));
        }
        Object out{{"kind", "tasks#taskLists"}, {"etag", gtasks_etag(serial)}, {"items", JsonValue(std::move(items))}};
        if (offset + size < task_lists.size()) out["nextPageToken"] = fake_page_token("tasklists", offset + size);
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    // ---- tasks ----
    if (segments.size() < 3 || segments[0] != "lists" || segments[2] != "tasks") return fake_not_found();
    TaskList* list = task_list_by_id(segments[1]);
    if (!list) return fake_not_found();

    if (segments.size() == 3 && method == "GET") {
        // Without these flags completed tasks are listed, while hidden and deleted ones are not. A
        // task must pass every filter below to be listed.
        const bool show_completed = query.flag("showCompleted", true);
        const bool show_hidden = query.flag("showHidden", false);
        const bool show_deleted = query.flag("showDeleted", false);
        std::optional<std::chrono::system_clock::time_point> due_min, due_max, updated_min;
        for (auto [key, target] :
             {std::pair{"dueMin", &due_min}, std::pair{"dueMax", &due_max}, std::pair{"updatedMin", &updated_min}}) {
            if (const auto text = query.first(key)) {
                *target = fake_parse_rfc3339(*text);
                // A bound that can't be parsed refuses the whole request instead of being ignored.
                if (!*target) return fake_bad_request(std::string("Invalid value for: ") + key);
            }
        }
        std::vector<const JsonValue*> matching;
        for (const auto& id : gtasks_in_order(*list)) {
            const Object& task = *list->tasks.at(id).json.if_object();
            if (fake_bool_member(task, "deleted").value_or(false) && !show_deleted) continue;
            if (fake_bool_member(task, "hidden").value_or(false) && !show_hidden) continue;
            if (gtasks_text(task, "status") == "completed" && !show_completed) continue;
            if (due_min || due_max) {
                const auto due = fake_parse_rfc3339(gtasks_text(task, "due"));
                // The lower bound is inclusive and the upper one exclusive: dueMin=2026-12-18 with
                // dueMax=2026-12-19 keeps only tasks due on the 18th. As soon as either bound is
                // given, tasks without a readable due date drop out.
                if (!due || (due_min && *due < *due_min) || (due_max && *due >= *due_max)) continue;
            }
            // The parsed time is dereferenced unchecked, so every stored task must carry a valid
            // "updated". Inserting, moving, deleting and changing all write it last from
            // fake_rfc3339.
            if (updated_min && *fake_parse_rfc3339(gtasks_text(task, "updated")) < *updated_min) continue;
            matching.push_back(&list->tasks.at(id).json);
        }
        std::size_t offset = 0;
        if (const auto token = query.first("pageToken"); token && !token->empty()) {
            // The list's id is part of the token's kind, so a token is checked against the list it
            // is used on. The offset counts tasks after filtering, so it only lines up when the
            // next request repeats the same filters.
            const auto decoded = fake_page_offset("tasks:" + list->id, *token);
            if (!decoded) return fake_bad_request("Invalid page token.");
            offset = *decoded;
        }
        const std::size_t size = page_size(gtasks_number(query, "maxResults").value_or(0), 20, 100);
        Array items;
        for (std::size_t i = offset; i < matching.size() && items.size() < size; ++i) items.push_back(*matching[i]);
        Object out{{"kind", "tasks#tasks"}, {"etag", gtasks_etag(serial)}};
        // An empty page has no "items" member at all, unlike the reply for task lists, which sends
        // an empty array. A client has to cope with the missing key.
        if (!items.empty()) out["items"] = JsonValue(std::move(items));
        if (offset + size < matching.size()) out["nextPageToken"] = fake_page_token("tasks:" + list->id, offset + size);
        return fake_json_reply(200, JsonValue(std::move(out)));
    }

    if (segments.size() == 3 && method == "POST") {
        auto body = fake_json_object(request.body);
        if (!body) return fake_bad_request("Invalid JSON payload received.");
        auto inserted = insert_task(*list, std::move(*body), query.first("parent"), query.first("previous"));
        if (auto* reply = std::get_if<TestReply>(&inserted)) return *reply;
        // The stored task is read back instead of the request's body, so the reply carries the id,
        // etag and position given during the insert.
        return fake_json_reply(200, list->tasks.at(std::get<std::string>(inserted)).json);
    }

    // Only the collection path with a method other than GET or POST ends here. Past this line
    // segments[3] exists.
    if (segments.size() < 4) return not_allowed();
    const auto found = list->tasks.find(segments[3]);
    if (found == list->tasks.end()) return fake_not_found();
    // This refers to the stored task itself, so the move and delete branches below take effect as
    // they write. Their checks must come before the first write.
    Object& task = *found->second.json.if_object();
    const bool deleted = fake_bool_member(task, "deleted").value_or(false);

    if (segments.size() == 5 && segments[4] == "move" && method == "POST") {
        if (deleted) return fake_not_found();
        const auto parent = query.first("parent").value_or("");
        if (!parent.empty()) {
            const auto parent_task = list->tasks.find(parent);
            // A task can't be its own parent, and the new parent must exist in this list and be at
            // the top level. All of this is checked before `task` is touched.
            if (parent == found->first || parent_task == list->tasks.end() ||
                !gtasks_text(*parent_task->second.json.if_object(), "parent").empty()) {
                return fake_bad_request("Invalid parent.");
            }
            task["parent"] = parent;
        } else {
            task.erase("parent");
        }
        found->second.serial = next_serial();
        task["etag"] = gtasks_etag(found->second.serial);
        task["updated"] = fake_rfc3339(now());
        // The new parent has to be set by now, since gtasks_place finds the siblings by it. The
        // position it assigns is already in the reply below.
        gtasks_place(*list, found->first, query.first("previous").value_or(""));
        return fake_json_reply(200, found->second.json);
    }
    if (segments.size() != 4) return fake_not_found();

    // A deleted task can still be read, with deleted=true in its body; moving, changing or
    // deleting it again answers 404.
    if (method == "GET") return fake_json_reply(200, found->second.json);
    if (deleted) return fake_not_found();
    // A change made under an entity tag that is no longer the task's is refused.
    if (const auto if_match = request.header("if-match");
        if_match && *if_match != "*" && *if_match != gtasks_text(task, "etag")) {
        // A client that read the task at serial 5 holds "LTE1830000185"; if a change has since
        // stored serial 6, the tag is "LTE1830000222" and the old one is refused with nothing
        // changed. Without If-Match, or with "*", the request goes through whatever the tag.
        return fake_precondition_failed();
    }
    if (method == "DELETE") {
        // The task is only marked: it stays in `tasks` and `order`, so that a listing with
        // showDeleted can still return it.
        task["deleted"] = true;
        found->second.serial = next_serial();
        task["etag"] = gtasks_etag(found->second.serial);
        task["updated"] = fake_rfc3339(now());
        // Its subtasks go with it.
        for (auto& [id, other] : list->tasks) {
            if (gtasks_text(*other.json.if_object(), "parent") == found->first)
                (*other.json.if_object())["deleted"] = true;
        }
        // Closes the gap: after A is deleted from A, B, C, B moves to position 0 and C to 1.
        gtasks_renumber(*list);
        return fake_empty_reply(204);
    }
    if (method != "PUT" && method != "PATCH") return not_allowed();
    auto body = fake_json_object(request.body);
    if (!body) return fake_bad_request("Invalid JSON payload received.");
    Object next;
    if (method == "PATCH") {
        // PATCH lays the sent members over a copy of the stored task, while PUT starts from the
        // body alone, so fields it leaves out are lost. Either way the work is done on `next`, and
        // a refusal leaves the stored task as it was.
        next = task;
        for (const auto& [key, value] : *body) next[key] = value;
    } else {
        next = std::move(*body);
    }
    // The server owns these; parent and position change only through move.
    for (const char* key : {"kind", "id", "selfLink", "webViewLink", "parent", "position", "links"}) {
        // The stored value wins, and a member the stored task lacks is dropped from the request: a
        // "parent" sent for a top-level task has no effect.
        if (const auto kept = task.find(key); kept != task.end())
            next[key] = kept->second;
        else
            next.erase(key);
    }
    if (auto bad = gtasks_normalise(next, now())) return *bad;
    // The serial is taken only after the last possible refusal, so a refused change keeps the
    // task's tag valid. Any etag or update time in the body is overwritten.
    found->second.serial = next_serial();
    next["etag"] = gtasks_etag(found->second.serial);
    next["updated"] = fake_rfc3339(now());
    task = std::move(next);
    return fake_json_reply(200, found->second.json);
}

// ---- the test's side ----

std::string FakeGoogleApi::add_task_list(const std::string& title) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    data.task_lists.push_back(FakeGoogleData::TaskList{
        fake_printf("MTA4NzQ%09llu", 120000000ULL + data.next_serial()), title, fake_rfc3339(data.now()), {}, {}});
    return data.task_lists.back().id;
}

std::string FakeGoogleApi::add_task(const std::string& list_id, contracts::JsonValue task) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    TaskList* list = data.task_list_by_id(list_id);
    // A mistake in a test's setup throws instead of returning a reply. The insert's refusal below
    // does the same, with the error body in the exception's text.
    if (!list || !task.if_object()) throw std::invalid_argument("add_task: no such list, or no object");
    Object body = std::move(*task.if_object());
    std::optional<std::string> parent;
    // insert_task ignores a parent inside the body, so it is copied out here, before the body is
    // moved away.
    if (const auto* value = fake_string_member(body, "parent")) parent = *value;
    auto inserted = data.insert_task(*list, std::move(body), parent, std::nullopt);
    if (auto* reply = std::get_if<TestReply>(&inserted)) throw std::invalid_argument("add_task: " + reply->body);
    // Tasks a test adds keep their order of adding.
    const std::string id = std::get<std::string>(inserted);
    // Without a previous task insert_task puts the new one before its siblings, so adding A and
    // then B would give B, A. Moving it to the end gives A, B, and the positions have to be
    // numbered again.
    std::erase(list->order, id);
    list->order.push_back(id);
    gtasks_renumber(*list);
    return id;
}

std::optional<contracts::JsonValue> FakeGoogleApi::task(const std::string& list_id, const std::string& task_id) const {
    contracts::MutexLock lock(state_->mutex);
    TaskList* list = state_->data.task_list_by_id(list_id);
    if (!list) return std::nullopt;
    const auto found = list->tasks.find(task_id);
    if (found == list->tasks.end()) return std::nullopt;
    // Returns a copy, which stays usable after the lock is released. Deleted tasks are returned
    // too, so a test can look at their flag.
    return found->second.json;
}

std::vector<std::string> FakeGoogleApi::task_ids(const std::string& list_id) const {
    contracts::MutexLock lock(state_->mutex);
    TaskList* list = state_->data.task_list_by_id(list_id);
    // An unknown list looks the same as an empty one here. Completed and hidden tasks are included
    // in the result; only deleted ones are left out.
    if (!list) return {};
    std::vector<std::string> out;
    for (const auto& id : gtasks_in_order(*list)) {
        if (!fake_bool_member(*list->tasks.at(id).json.if_object(), "deleted").value_or(false)) out.push_back(id);
    }
    return out;
}

void FakeGoogleApi::change_task(const std::string& list_id, const std::string& task_id, contracts::JsonValue patch,
                                bool checked) {
    contracts::MutexLock lock(state_->mutex);
    auto& data = state_->data;
    TaskList* list = data.task_list_by_id(list_id);
    // With no list the iterator is only value-initialised; the check below tests `list` first, so
    // it is never compared.
    const auto found = list ? list->tasks.find(task_id) : decltype(list->tasks.end()){};
    if (!list || found == list->tasks.end() || !patch.if_object()) {
        throw std::invalid_argument("change_task: no such task, or no object");
    }
    // The patch is applied to a copy, so a refused change throws with the stored task intact.
    Object next = *found->second.json.if_object();
    fake_apply_change(next, *patch.if_object());
    // Without `checked` the patched task is stored as it is, which lets a test keep values the API
    // would refuse.
    if (auto bad = checked ? gtasks_normalise(next, data.now()) : std::nullopt) {
        throw std::invalid_argument("change_task: " + bad->body);
    }
    // The new tag makes this count as a change from elsewhere: a client that sends the earlier one
    // in If-Match gets 412. The list's order is not touched, and no positions are renumbered.
    found->second.serial = data.next_serial();
    next["etag"] = gtasks_etag(found->second.serial);
    next["updated"] = fake_rfc3339(data.now());
    found->second.json = JsonValue(std::move(next));
}

}  // namespace quillpost::gmail::fakes
