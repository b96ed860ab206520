#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// A task list of an account.
struct TaskList {
    LocalId id;
    LocalId account_id;
    RemoteRef remote;
    std::string name;
    std::string colour;
    bool can_write = false;
    std::optional<std::string> sync_token;
    friend bool operator==(const TaskList&, const TaskList&) = default;
};
QUILLPOST_RECORD(TaskList, (id, account_id, remote, name, colour, can_write, sync_token))
QUILLPOST_MODULE(TaskList, "quillpost_contracts::model")

// A calendar day without a time of day. The text's form is fixed by the code that creates it, not checked here.
struct TaskDateDay {
    static constexpr std::string_view json_name = "Date";
    std::string value;
    friend bool operator==(const TaskDateDay&, const TaskDateDay&) = default;
};

// Read like the times of an event edit.
struct TaskDateInstant {
    static constexpr std::string_view json_name = "Instant";
    RelaxedDateTime value;
    friend bool operator==(const TaskDateInstant&, const TaskDateInstant&) = default;
};

// When a task starts or is due.
struct TaskDate : std::variant<TaskDateDay, TaskDateInstant> {
    using variant::variant;
};
QUILLPOST_NAMED(TaskDate)
QUILLPOST_MODULE(TaskDate, "quillpost_contracts::model")

enum class TaskStatus { NeedsAction, InProgress, Completed, Cancelled };
QUILLPOST_ENUM(TaskStatus, NeedsAction, InProgress, Completed, Cancelled)
QUILLPOST_MODULE(TaskStatus, "quillpost_contracts::model")

// A task in a task list; also the form of the store's task data column.
struct Task {
    LocalId id;
    LocalId list_id;
    std::string uid;
    RemoteRef remote;
    Fingerprint vtodo_blob_ref;
    std::string title;
    std::string description;
    std::optional<TaskDate> start;
    std::optional<TaskDate> due;
    std::optional<std::string> tz;
    TaskStatus status{};
    std::uint8_t percent_complete = 0;
    std::uint8_t priority = 0;
    std::optional<DateTime> completed_at;
    friend bool operator==(const Task&, const Task&) = default;
};
QUILLPOST_RECORD(Task, (id, list_id, uid, remote, vtodo_blob_ref, title, description, start, due, tz, status,
                        percent_complete, priority, completed_at))
QUILLPOST_MODULE(Task, "quillpost_contracts::model")

// A task with the revision that a later edit or deletion must name.
struct TaskDetail {
    Task task;
    Fingerprint revision;
    std::string sync_state;
    friend bool operator==(const TaskDetail&, const TaskDetail&) = default;
};
QUILLPOST_RECORD(TaskDetail, (task, revision, sync_state))
QUILLPOST_MODULE(TaskDetail, "quillpost_contracts::model")

// A task edit handed in by the page; read only.
struct TaskDraft {
    std::optional<LocalId> id;
    LocalId list_id;
    std::optional<Fingerprint> expected_revision;
    std::optional<std::string> creation_token;
    std::string title;
    std::string description;
    std::optional<TaskDate> start;
    std::optional<TaskDate> due;
    std::optional<std::string> tz;
    TaskStatus status{};
    std::uint8_t percent_complete = 0;
    std::uint8_t priority = 0;
    friend bool operator==(const TaskDraft&, const TaskDraft&) = default;
};
QUILLPOST_RECORD(TaskDraft, (id, list_id, expected_revision, creation_token, title, description, start, due, tz, status,
                             percent_complete, priority))
QUILLPOST_MODULE(TaskDraft, "quillpost_contracts::model")

}  // namespace quillpost::contracts
