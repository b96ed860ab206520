#pragma once
// The tasks facet of a provider. See result.hpp for how operations run and fail.
//
// A list or task reference of another account is refused with Auth and PermissionDenied before anything is sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::contracts {

// Operations in contract order; every implementation lists them in this order too.
class TasksProvider {
  public:
    virtual ~TasksProvider() = default;

    // In the server's order.
    [[nodiscard]] virtual ProviderResult<std::vector<RemoteTaskList>> list_task_lists(const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<TaskDelta> sync_tasks(const RemoteRef& list,
                                                               const std::optional<std::string>& checkpoint,
                                                               const CancelToken& cancel) = 0;
    // The task as an iCalendar VTODO, as the server holds it now.
    [[nodiscard]] virtual ProviderResult<std::string> fetch_tasks(const RemoteRef& task, const CancelToken& cancel) = 0;
    // Keeps the task's identity by the UID inside `item`: a task with that UID already in the list answers
    // Existing and nothing is stored; otherwise it is stored as write_task does with no existing reference.
    [[nodiscard]] virtual ProviderResult<ImportOutcome> import_task(const RemoteRef& list, std::string_view item,
                                                                    const CancelToken& cancel) = 0;
    // `existing` absent creates the task.
    [[nodiscard]] virtual ProviderResult<RemoteRef> write_task(const RemoteRef& list, std::string_view item,
                                                               const std::optional<RemoteRef>& existing,
                                                               const CancelToken& cancel) = 0;
    [[nodiscard]] virtual ProviderResult<void> delete_task(const RemoteRef& task, const CancelToken& cancel) = 0;
};

}  // namespace quillpost::contracts
