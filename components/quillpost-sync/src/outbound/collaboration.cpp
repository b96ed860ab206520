// Appointment, contact and task changes carried to the server through the facet of their kind.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "outbound/handlers.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::outbound {

namespace rt = contracts::runtime;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;
using store::records::CollaborationOperation;

namespace {

contracts::Text facet_name(const CollaborationOperation& change) {
    if (change.events) return texts::kCalendarFacet;
    return change.tasks ? store::texts::kTaskProvider : store::texts::kContactProvider;
}

bool has_facet(contracts::AccountProvider& provider, const CollaborationOperation& change) {
    if (change.events) return provider.calendar() != nullptr;
    return change.tasks ? provider.tasks() != nullptr : provider.contacts() != nullptr;
}

// The upload of the item's text; answers the server's identity of the stored item.
[[nodiscard]] contracts::ProviderResult<RemoteRef> write_item(contracts::AccountProvider& provider,
                                                              const CollaborationOperation& change,
                                                              std::string_view text,
                                                              const contracts::CancelToken& cancel) {
    if (change.events) {
        return provider.calendar()->write_event(change.collection, text, change.existing,
                                                change.send_scheduling_messages, cancel);
    }
    if (change.tasks) return provider.tasks()->write_task(change.collection, text, change.existing, cancel);
    return provider.contacts()->write_contact(change.collection, text, change.existing, cancel);
}

[[nodiscard]] contracts::ProviderResult<void> delete_item(contracts::AccountProvider& provider,
                                                          const CollaborationOperation& change,
                                                          const RemoteRef& existing,
                                                          const contracts::CancelToken& cancel) {
    if (change.events) return provider.calendar()->delete_event(existing, change.send_scheduling_messages, cancel);
    if (change.tasks) return provider.tasks()->delete_task(existing, cancel);
    return provider.contacts()->delete_contact(existing, cancel);
}

}  // namespace

rt::Awaitable<Handled> replay_collaboration(RoundContext& round, OutboundSession session,
                                            store::claimed::Collaboration op) {
    auto change = std::make_shared<const CollaborationOperation>(std::move(op.target));
    auto text = co_await read_change_text_step(round.worker, std::move(session), change->blob);
    if (!text) co_return std::unexpected(text.error());
    session = std::move(text->first);
    if (!has_facet(*round.provider, *change)) co_return std::unexpected(missing_facet(facet_name(*change)));

    // An item deleted before it ever reached the server leaves the server with nothing to remove.
    if (change->is_delete && !change->existing) {
        co_return co_await complete_collaboration_step(round.worker, std::move(session), std::nullopt);
    }

    auto provider = round.provider;
    SyncResult<std::optional<RemoteRef>> answer;
    if (change->is_delete) {
        auto call = [provider, change](const contracts::CancelToken& cancel) {
            return delete_item(*provider, *change, *change->existing, cancel);
        };
        auto deleted = co_await call_provider<void>(round.calls, std::move(call));
        if (deleted) {
            answer = std::optional<RemoteRef>();
        } else {
            answer = std::unexpected(std::move(deleted.error()));
        }
    } else {
        auto body = std::make_shared<const std::string>(std::move(text->second));
        auto call = [provider, change, body](const contracts::CancelToken& cancel) {
            return write_item(*provider, *change, *body, cancel);
        };
        auto written = co_await call_provider<RemoteRef>(round.calls, std::move(call));
        if (written) {
            answer = std::optional<RemoteRef>(std::move(*written));
        } else {
            answer = std::unexpected(std::move(written.error()));
        }
    }

    if (!answer) {
        // The server holds another version: the local content stays as the user left it, the change is set aside
        // for the user to resolve, and inbound sync is no longer held back by it.
        if (!answer.error().is_provider(ProviderErrorKind::Conflict)) co_return std::unexpected(answer.error());
        auto failed = co_await fail_collaboration_step(round.worker, std::move(session));
        if (!failed) co_return std::unexpected(failed.error());
        co_return std::unexpected(notice(texts::kCollaborationConflict));
    }
    co_return co_await complete_collaboration_step(round.worker, std::move(session), std::move(*answer));
}

}  // namespace quillpost::sync::outbound
