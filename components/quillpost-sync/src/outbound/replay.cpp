#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/sync/outbound_replay.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbound/handlers.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {
namespace {

namespace rt = contracts::runtime;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::ProviderResult;

using outbound::Handled;
using outbound::missing_facet;
using outbound::notice;
using outbound::permission_denied;

// The final refusal a flag change's failure stands for, if it is one; a conflict is final only for a change queued
// a minute or more ago, when the server's state has had time to settle.
std::optional<store::FlagReplayFailure> flag_refusal(const ProviderError& error, contracts::DateTime queued_at,
                                                     const contracts::Clock& clock) {
    if (error.kind() == ProviderErrorKind::NotFound) return store::FlagReplayFailure::NotFound;
    if (permission_denied(error)) return store::FlagReplayFailure::Forbidden;
    if (error.kind() == ProviderErrorKind::Unsupported) return store::FlagReplayFailure::Unsupported;
    if (error.kind() == ProviderErrorKind::Conflict) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
        if (now - queued_at.unix_seconds() > 59) return store::FlagReplayFailure::Conflict;
    }
    return std::nullopt;
}

contracts::Text flag_refusal_text(store::FlagReplayFailure failure) {
    switch (failure) {
        case store::FlagReplayFailure::Conflict: return store::texts::kFlagConflict;
        case store::FlagReplayFailure::NotFound: return store::texts::kFlagNotFound;
        case store::FlagReplayFailure::Forbidden: return store::texts::kFlagForbidden;
        case store::FlagReplayFailure::Unsupported: return store::texts::kFlagUnsupported;
        case store::FlagReplayFailure::Ambiguous: return store::texts::kFlagTargetsAmbiguous;
    }
    return store::texts::kFlagUnsupported;
}

// How following the moved targets of a flag change ended.
enum class Followed { Applied, Gone, Ambiguous };

// Among several places of one Message-ID (a message filed twice, a list's copy), the one copy whose size and
// received time are those the store keeps of the target; none when no copy or more than one fits. A move keeps both,
// a list's copy has bytes of its own and a copy filed later its own received time.
[[nodiscard]] ProviderResult<std::optional<contracts::RemoteRef>> matching_copy(
    contracts::MailProvider& mail, std::vector<contracts::RemoteRef>& places,
    const store::StoredMessageIdentity& stored, const contracts::CancelToken& cancel) {
    if (!stored.size || !stored.received_at) return std::optional<contracts::RemoteRef>();
    std::optional<contracts::RemoteRef> match;
    for (auto& place : places) {
        auto state = mail.fetch_message_states(place, cancel);
        if (!state && state.error().kind() == ProviderErrorKind::NotFound) continue;
        if (!state) return std::unexpected(std::move(state.error()));
        if (state->mime.size() != *stored.size || state->received_at.unix_seconds() != *stored.received_at) continue;
        if (match) return std::optional<contracts::RemoteRef>();
        match = std::move(place);
    }
    return match;
}

// Applies `patch` where the targets that the server no longer has went, found again by their Message-ID in the
// same account: Applied when every target is either still in place (the first call changed it) or now at exactly
// one other place, or at several of which exactly one has the target's stored size and received time; that place is
// changed too. A target without a stored Message-ID or found nowhere is Gone; one whose copies cannot be told apart
// is Ambiguous: the change then ends as not made, saying which.
[[nodiscard]] ProviderResult<Followed> follow_moved_targets(contracts::MailProvider& mail,
                                                            const std::vector<contracts::RemoteRef>& targets,
                                                            const std::vector<store::StoredMessageIdentity>& stored,
                                                            const contracts::FlagsPatch& patch,
                                                            const contracts::CancelToken& cancel) {
    // One look through the account for every target, not one per target.
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i >= stored.size() || !stored[i].message_id) return Followed::Gone;
        wanted.push_back(*stored[i].message_id);
    }
    auto places = mail.find_by_message_ids(wanted, cancel);
    if (!places) return std::unexpected(std::move(places.error()));
    if (places->size() != targets.size()) return Followed::Gone;  // an answer that does not fit the question
    std::vector<contracts::RemoteRef> moved;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto& found = (*places)[i];
        const bool in_place = std::ranges::any_of(
            found, [&](const contracts::RemoteRef& ref) { return ref.remote_id == targets[i].remote_id; });
        if (in_place) continue;
        if (found.empty()) return Followed::Gone;
        if (found.size() > 1) {
            auto copy = matching_copy(mail, found, stored[i], cancel);
            if (!copy) return std::unexpected(std::move(copy.error()));
            if (!*copy) return Followed::Ambiguous;
            moved.push_back(std::move(**copy));
            continue;
        }
        moved.push_back(std::move(found.front()));
    }
    if (moved.empty()) return Followed::Gone;
    auto changed = mail.set_flags(moved, patch, cancel);
    if (!changed && changed.error().kind() == ProviderErrorKind::NotFound) return Followed::Gone;
    if (!changed) return std::unexpected(std::move(changed.error()));
    return Followed::Applied;
}

rt::Awaitable<Handled> replay_flag_change(RoundContext& round, OutboundSession session, store::claimed::FlagChange op) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto targets = std::make_shared<const std::vector<contracts::RemoteRef>>(std::move(op.targets));
    auto call = [provider, targets, patch = op.patch](const contracts::CancelToken& cancel) {
        return provider->mail()->set_flags(*targets, patch, cancel);
    };
    auto answer = co_await call_provider<void>(round.calls, std::move(call));
    std::optional<store::FlagReplayFailure> refusal;
    if (!answer) {
        const ProviderError* error = answer.error().provider();
        if (error != nullptr) refusal = flag_refusal(*error, op.created_at, round.calls.timers->clock());
        if (!refusal) co_return std::unexpected(answer.error());
    }
    // Another client may have moved a message away: the change follows it where the server has it now.
    if (refusal == store::FlagReplayFailure::NotFound) {
        auto read = co_await read_stored_message_ids_step(round.worker, std::move(session), targets);
        if (!read) co_return std::unexpected(read.error());
        session = std::move(read->first);
        auto ids = std::make_shared<const std::vector<store::StoredMessageIdentity>>(std::move(read->second));
        auto follow = [provider, targets, ids, patch = op.patch](const contracts::CancelToken& cancel) {
            return follow_moved_targets(*provider->mail(), *targets, *ids, patch, cancel);
        };
        auto followed = co_await call_provider<Followed>(round.calls, std::move(follow));
        if (!followed) co_return std::unexpected(followed.error());
        if (*followed == Followed::Applied) refusal.reset();
        if (*followed == Followed::Ambiguous) refusal = store::FlagReplayFailure::Ambiguous;
    }
    auto completed = co_await complete_flag_step(round.worker, std::move(session), refusal);
    if (!completed) co_return std::unexpected(completed.error());
    if (refusal) co_return std::unexpected(notice(flag_refusal_text(*refusal)));
    co_return std::move(*completed);
}

// The sentence of a deletion the server refused for good, if it did.
std::optional<contracts::Text> deletion_refusal(const ProviderError& error, contracts::AccountKind kind) {
    if (permission_denied(error) || error.kind() == ProviderErrorKind::Unsupported) return texts::kDeletionRejected;
    if (kind == contracts::AccountKind::Gmail &&
        (error.kind() == ProviderErrorKind::Conflict || error.kind() == ProviderErrorKind::Protocol)) {
        return texts::kGmailDeletionRejected;
    }
    return std::nullopt;
}

// A permanent deletion of messages or of a discarded draft's server copy; a target already gone counts as deleted.
rt::Awaitable<Handled> replay_deletion(RoundContext& round, contracts::AccountKind kind, OutboundSession session,
                                       std::vector<contracts::RemoteRef> refs, bool draft) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto targets = std::make_shared<const std::vector<contracts::RemoteRef>>(std::move(refs));
    auto call = [provider, targets, draft](const contracts::CancelToken& cancel) {
        return draft ? provider->mail()->delete_drafts(*targets, cancel)
                     : provider->mail()->delete_messages(*targets, true, cancel);
    };
    auto answer = co_await call_provider<void>(round.calls, std::move(call));
    if (!answer && !answer.error().is_provider(ProviderErrorKind::NotFound)) {
        const ProviderError* error = answer.error().provider();
        const auto refusal = error != nullptr ? deletion_refusal(*error, kind) : std::nullopt;
        if (!refusal) co_return std::unexpected(answer.error());
        auto failed = co_await fail_deletion_step(round.worker, std::move(session));
        if (!failed) co_return std::unexpected(failed.error());
        co_return std::unexpected(notice(*refusal));
    }
    co_return co_await complete_deletion_step(round.worker, std::move(session));
}

rt::Awaitable<Handled> replay_one(RoundContext& round, contracts::AccountKind kind, OutboundSession session,
                                  store::ClaimedLocalOp op) {
    if (auto* flags = std::get_if<store::claimed::FlagChange>(&op)) {
        co_return co_await replay_flag_change(round, std::move(session), std::move(*flags));
    }
    if (auto* deletion = std::get_if<store::claimed::Deletion>(&op)) {
        co_return co_await replay_deletion(round, kind, std::move(session), std::move(deletion->targets), false);
    }
    if (auto* discard = std::get_if<store::claimed::DraftDiscard>(&op)) {
        co_return co_await replay_deletion(round, kind, std::move(session), std::move(discard->targets), true);
    }
    if (auto* change = std::get_if<store::claimed::Collaboration>(&op)) {
        co_return co_await outbound::replay_collaboration(round, std::move(session), std::move(*change));
    }
    if (auto* action = std::get_if<store::claimed::Trash>(&op)) {
        co_return co_await outbound::replay_folder_action(round, std::move(session), std::move(*action));
    }
    if (auto* upload = std::get_if<store::claimed::DraftUpload>(&op)) {
        co_return co_await outbound::replay_draft_upload(round, std::move(session), std::move(*upload));
    }
    if (auto* send = std::get_if<store::claimed::Submission>(&op)) {
        co_return co_await outbound::submit_queued_send(round, std::move(session), std::move(*send));
    }
    co_return std::unexpected(notice(store::texts::kDeliveryNotConfirmed));
}

}  // namespace

rt::Awaitable<SyncResult<std::uint64_t>> outbound_replay(RoundContext& round, std::uint64_t limit) {
    if (limit < 1 || limit > kMaxOutboundBatch) {
        co_return std::unexpected(SyncError(store::StoreError::invalid(texts::kInvalidOutboundBatch)));
    }
    const contracts::AccountKind kind = round.provider->account_kind();
    auto opened = co_await open_outbound_session(round.worker, round.account_id, kind);
    if (!opened) co_return std::unexpected(opened.error());
    if (!*opened) co_return std::uint64_t{0};
    std::optional<OutboundSession> session(std::move(**opened));
    auto set_aside = std::make_shared<std::vector<contracts::UserText>>();
    std::uint64_t taken = 0;
    for (; taken < limit; ++taken) {
        auto claimed = co_await claim_outbound_step(round.worker, std::move(*session), set_aside);
        if (!claimed) co_return std::unexpected(claimed.error());
        if (!claimed->second) break;
        auto handled = co_await replay_one(round, kind, std::move(claimed->first), std::move(*claimed->second));
        if (!handled) co_return std::unexpected(handled.error());
        session.emplace(std::move(*handled));
    }
    // The queue went on past rows it can never carry; the user learns of the first one in the account's status.
    if (!set_aside->empty()) {
        const contracts::UserText& reason = set_aside->front();
        co_return std::unexpected(notice(contracts::text::fill(texts::kChangeSetAsideTemplate, reason)));
    }
    co_return taken;
}

}  // namespace quillpost::sync
