#pragma once
// The tasks facet of a Google account, read side: task lists, the full listing of a list, one task, deletion.
// Creates and updates go through the receipt-guarded task write.

#include <optional>
#include <string>
#include <vector>

#include "gmail_provider.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::gmail {

[[nodiscard]] contracts::ProviderResult<std::vector<contracts::RemoteTaskList>> google_list_task_lists(
    GmailProvider& provider, const contracts::CancelToken& cancel);
// Every task resource of the list (completed and hidden ones too, deleted ones not), all pages, as received.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::JsonValue>> google_list_tasks(
    GmailProvider& provider, std::string_view list_id, const contracts::CancelToken& cancel);
// Every task of the list is reported as created (the engine compares with what it holds); tasks gone since the last
// step are removed. A task that cannot be read is skipped and reported, so the rest of the list still syncs.
[[nodiscard]] contracts::ProviderResult<contracts::TaskDelta> google_sync_tasks(
    GmailProvider& provider, const contracts::RemoteRef& list, const std::optional<std::string>& token,
    const contracts::CancelToken& cancel);
[[nodiscard]] contracts::ProviderResult<std::string> google_fetch_task(GmailProvider& provider,
                                                                       const contracts::RemoteRef& task,
                                                                       const contracts::CancelToken& cancel);
// A task already gone counts as deleted.
[[nodiscard]] contracts::ProviderResult<void> google_delete_task(GmailProvider& provider,
                                                                 const contracts::RemoteRef& task,
                                                                 const contracts::CancelToken& cancel);

// The task's VTODO text, its UID as recorded at its last write (or derived from its remote id).
[[nodiscard]] contracts::ProviderResult<std::string> google_task_to_vtodo(GmailProvider& provider,
                                                                          std::string_view list_id,
                                                                          const contracts::JsonValue& task);

// A container/item reference ([container id, item id] as JSON text) of this account.
struct GoogleItemRef {
    std::string container;
    std::string item;
};
[[nodiscard]] contracts::ProviderResult<GoogleItemRef> parse_google_ref(const GmailProvider& provider,
                                                                        const contracts::RemoteRef& ref);

}  // namespace quillpost::gmail
