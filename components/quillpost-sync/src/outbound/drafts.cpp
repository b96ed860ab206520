// Draft uploads, and the flag push a draft's new server copy gets.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbound/handlers.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::outbound {

namespace rt = contracts::runtime;
using contracts::RemoteRef;

rt::Awaitable<SyncResult<void>> push_message_flags(RoundContext& round, RemoteRef message,
                                                   std::optional<contracts::Flags> flags) {
    if (!flags) co_return SyncResult<void>{};
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    contracts::FlagsPatch patch;
    patch.seen = flags->seen;
    patch.flagged = flags->flagged;
    patch.answered = flags->answered;
    patch.forwarded = flags->forwarded;
    patch.draft = flags->draft;
    patch.deleted = flags->deleted;
    patch.junk = flags->junk;
    auto provider = round.provider;
    auto target = std::make_shared<const std::vector<RemoteRef>>(1, std::move(message));
    auto call = [provider, target, patch](const contracts::CancelToken& cancel) {
        return provider->mail()->set_flags(*target, patch, cancel);
    };
    co_return co_await call_provider<void>(round.calls, std::move(call));
}

rt::Awaitable<Handled> replay_draft_upload(RoundContext& round, OutboundSession session,
                                           store::claimed::DraftUpload op) {
    const store::DraftUploadContext& upload = op.upload;
    auto bytes = co_await read_draft_bytes_step(round.worker, std::move(session), upload.blob_ref);
    if (!bytes) co_return std::unexpected(bytes.error());
    session = std::move(bytes->first);
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));

    std::optional<RemoteRef> existing;
    if (upload.remote_id) existing = RemoteRef{upload.account_id, *upload.remote_id, upload.remote_rev};
    auto provider = round.provider;
    auto message =
        std::make_shared<const contracts::MessageBytes>(std::string(bytes->second->begin(), bytes->second->end()));
    auto call = [provider, folder = upload.folder, message, existing](const contracts::CancelToken& cancel) {
        return provider->mail()->save_draft(folder, *message, existing, cancel);
    };
    auto saved = co_await call_provider<RemoteRef>(round.calls, std::move(call));
    if (!saved) co_return std::unexpected(saved.error());
    auto pushed = co_await push_message_flags(round, *saved, upload.flags);
    if (!pushed) co_return std::unexpected(pushed.error());
    co_return co_await complete_draft_upload_step(round.worker, std::move(session), std::move(*saved));
}

}  // namespace quillpost::sync::outbound
