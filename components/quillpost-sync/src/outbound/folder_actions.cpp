// Folder removals, moves into the Trash (or to a prepared name) and Trash emptying, carried to the server.

#include <memory>
#include <optional>
#include <utility>

#include "outbound/handlers.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::outbound {

namespace rt = contracts::runtime;
using contracts::ProviderErrorKind;

namespace {

// The server refused the action for good: a system folder, no permission, or a change it cannot make.
bool refused_for_good(const contracts::ProviderError& error) {
    return permission_denied(error) || error.kind() == ProviderErrorKind::Conflict ||
           error.kind() == ProviderErrorKind::Unsupported || error.kind() == ProviderErrorKind::Protocol;
}

}  // namespace

rt::Awaitable<Handled> replay_folder_action(RoundContext& round, OutboundSession session, store::claimed::Trash op) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto action = std::make_shared<const store::records::TrashOperation>(std::move(op.operation));
    auto call = [provider, action](const contracts::CancelToken& cancel) -> contracts::ProviderResult<void> {
        auto* mail = provider->mail();
        if (action->rename_to) return mail->rename_folder(action->folder, *action->rename_to, cancel);
        if (action->move_to_trash) return mail->delete_folder(action->folder, cancel);
        if (action->delete_root) return mail->delete_folder_permanently(action->folder, cancel);
        return mail->empty_trash_recursive(action->folder, cancel);
    };
    auto answer = co_await call_provider<void>(round.calls, std::move(call));
    // A folder the server no longer has is removed already; an emptying that finds no Trash may be retried.
    const bool gone = !answer && action->delete_root && answer.error().is_provider(ProviderErrorKind::NotFound);
    if (!answer && !gone) {
        const contracts::ProviderError* error = answer.error().provider();
        if (error == nullptr || !refused_for_good(*error)) co_return std::unexpected(answer.error());
        auto restored = co_await complete_trash_emptying_step(round.worker, std::move(session), true, std::nullopt);
        if (!restored) co_return std::unexpected(restored.error());
        // The server's own words say why (a folder its storage will not let go, say), or a sentence of ours where
        // it named its reason by a code alone; without either the general sentence stands.
        if (const auto* said = server_words(*error))
            co_return std::unexpected(notice(contracts::text::fill(texts::kFolderActionRefusedTemplate, *said)));
        if (const auto reason = contracts::refusal_reason(*error)) {
            co_return std::unexpected(notice(contracts::text::fill(texts::kFolderActionRefusedForReasonTemplate, *reason)));
        }
        co_return std::unexpected(notice(texts::kFolderActionRejected));
    }

    std::optional<contracts::FolderRelocation> receipt;
    if (action->move_to_trash || action->rename_to) {
        auto scope = co_await read_folder_action_refs_step(round.worker, std::move(session));
        if (!scope) co_return std::unexpected(scope.error());
        session = std::move(scope->first);
        auto refs = std::make_shared<const FolderActionRefs>(std::move(scope->second));
        auto resume = [provider, action, refs](const contracts::CancelToken& cancel) {
            return provider->mail()->resume_folder_rename(action->folder, refs->folders, refs->messages, cancel);
        };
        auto relocated =
            co_await call_provider<std::optional<contracts::FolderRelocation>>(round.calls, std::move(resume));
        if (!relocated) co_return std::unexpected(relocated.error());
        receipt = std::move(*relocated);
    }
    co_return co_await complete_trash_emptying_step(round.worker, std::move(session), false, std::move(receipt));
}

}  // namespace quillpost::sync::outbound
