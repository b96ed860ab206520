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
#include "quillpost/contracts/runtime/select.hpp"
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

// The longest a replay waits for a change of the user's announced while it is written (a write of 100,000 messages
// takes a second or two); past it the replay claims as it would without one.
constexpr std::chrono::seconds kAnnouncedChangeWait{5};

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

// Where one target of a queued change is now, found again by its Message-ID.
enum class Whereabouts {
    InPlace,    // still at its queued reference
    Moved,      // at one other place, `place`
    Nowhere,    // at no place but those that stored rows of their own hold: the message itself is gone
    Unknown,    // no stored Message-ID to look for
    Ambiguous,  // at several places (or at one that does not fit where that is asked) that cannot be told apart
};
struct Located {
    Whereabouts where = Whereabouts::Unknown;
    std::optional<contracts::RemoteRef> place;
};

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

// Looks through the account once for every target by its stored Message-ID. A place that a stored row holds is
// another copy of the message (filed in Archive, received twice), never where the target went; of the places left,
// the target is at the only one, or, where several are left or `verify` asks it for an operation that cannot be
// undone, at the one whose size and received time are those stored.
[[nodiscard]] ProviderResult<std::vector<Located>> locate_targets(contracts::MailProvider& mail,
                                                                  const std::vector<contracts::RemoteRef>& targets,
                                                                  const std::vector<store::StoredMessageIdentity>& stored,
                                                                  bool verify, const contracts::CancelToken& cancel) {
    std::vector<Located> located(targets.size());
    std::vector<std::string> wanted;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < targets.size() && i < stored.size(); ++i) {
        if (!stored[i].message_id) continue;
        wanted.push_back(*stored[i].message_id);
        asked.push_back(i);
    }
    if (wanted.empty()) return located;
    auto places = mail.find_by_message_ids(wanted, cancel);
    if (!places) return std::unexpected(std::move(places.error()));
    if (places->size() != wanted.size()) return located;  // an answer that does not fit the question
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const std::size_t i = asked[k];
        auto& found = (*places)[k];
        const auto at = [&](const std::string& remote_id) {
            return std::ranges::any_of(found, [&](const contracts::RemoteRef& ref) { return ref.remote_id == remote_id; });
        };
        if (at(targets[i].remote_id)) {
            located[i].where = Whereabouts::InPlace;
            continue;
        }
        std::erase_if(found, [&](const contracts::RemoteRef& ref) {
            return std::ranges::find(stored[i].stored_places, ref.remote_id) != stored[i].stored_places.end();
        });
        if (found.empty()) {
            located[i].where = Whereabouts::Nowhere;
            continue;
        }
        if (found.size() == 1 && !verify) {
            located[i] = Located{Whereabouts::Moved, std::move(found.front())};
            continue;
        }
        auto copy = matching_copy(mail, found, stored[i], cancel);
        if (!copy) return std::unexpected(std::move(copy.error()));
        located[i] = *copy ? Located{Whereabouts::Moved, std::move(**copy)} : Located{Whereabouts::Ambiguous, {}};
    }
    return located;
}

[[nodiscard]] bool any_is(const std::vector<Located>& located, Whereabouts where) {
    return std::ranges::any_of(located, [where](const Located& one) { return one.where == where; });
}

// How following the targets of a flag change ended; Unmoved: no target was found elsewhere (each is still where it
// was queued, or has no Message-ID to look for).
enum class Followed { Applied, Gone, Ambiguous, Unmoved };

// Applies `patch` where the targets that can no longer be changed as queued are now: Applied when every target is
// either still in place or found again at one other place, which is changed too (with `again`, the targets still in
// place are changed again, for a first call that may have stopped before them). A target found at no place that no
// stored row holds is Gone (a copy the store keeps as a row of its own is another message and keeps its flags); one
// whose places cannot be told apart is Ambiguous: the change then ends as not made, saying which.
[[nodiscard]] ProviderResult<Followed> follow_moved_targets(contracts::MailProvider& mail,
                                                            const std::vector<contracts::RemoteRef>& targets,
                                                            const std::vector<store::StoredMessageIdentity>& stored,
                                                            const contracts::FlagsPatch& patch, bool again,
                                                            const contracts::CancelToken& cancel) {
    auto located = locate_targets(mail, targets, stored, false, cancel);
    if (!located) return std::unexpected(std::move(located.error()));
    if (any_is(*located, Whereabouts::Ambiguous)) return Followed::Ambiguous;
    if (any_is(*located, Whereabouts::Nowhere)) return Followed::Gone;
    if (any_is(*located, Whereabouts::Unknown)) return Followed::Unmoved;  // nothing to look for it by
    std::vector<contracts::RemoteRef> changing;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if ((*located)[i].where == Whereabouts::Moved) changing.push_back(*(*located)[i].place);
        if ((*located)[i].where == Whereabouts::InPlace && again) changing.push_back(targets[i]);
    }
    if (!any_is(*located, Whereabouts::Moved)) return Followed::Unmoved;
    auto changed = mail.set_flags(changing, patch, cancel);
    if (!changed && changed.error().kind() == ProviderErrorKind::NotFound) return Followed::Gone;
    if (!changed && changed.error().kind() == ProviderErrorKind::Conflict) return Followed::Gone;
    if (!changed) return std::unexpected(std::move(changed.error()));
    return Followed::Applied;
}

// Sends a claimed flag change and settles it by the server's answer. One handed on while the write that queued it
// still ran (`written`) is sent at once and settled only once that write has ended: committed with its claim, as any
// claimed change; else nothing of it is this session's to settle, and the session comes back idle. Operations left
// pending then go with the next claim, and a change that the store did not come to hold at all (its write failed)
// is disowned before the lock is let go, so that the folder's next read brings the server's flags in.
rt::Awaitable<Handled> replay_flag_change(RoundContext& round, OutboundSession session, store::claimed::FlagChange op,
                                          std::shared_ptr<store::FlagWriteOutcome> written = nullptr) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto targets = std::make_shared<const std::vector<contracts::RemoteRef>>(std::move(op.targets));
    auto call = [provider, targets, patch = op.patch](const contracts::CancelToken& cancel) {
        return provider->mail()->set_stored_flags(*targets, patch, cancel);
    };
    auto answer = co_await call_provider<void>(round.calls, std::move(call));
    if (written) {
        auto ending = co_await written->ended();
        if (ending.end != store::FlagWriteEnd::Claimed) {
            if (ending.end == store::FlagWriteEnd::Failed) provider->mail()->disown_stored_flags(*targets);
            if (!answer) co_return std::unexpected(answer.error());
            co_return std::move(session);
        }
        session.held() = std::move(ending.held);
    }
    std::optional<store::FlagReplayFailure> refusal;
    bool renewed = false;
    if (!answer) {
        const ProviderError* error = answer.error().provider();
        if (error != nullptr) refusal = flag_refusal(*error, op.created_at, round.calls.timers->clock());
        // A folder given a new UIDVALIDITY no longer knows the queued references; its messages are found again.
        renewed = error != nullptr && error->kind() == ProviderErrorKind::Conflict;
        if (!refusal && !renewed) co_return std::unexpected(answer.error());
    }
    // Another client may have moved a message away: the change follows it where the server has it now.
    if (refusal == store::FlagReplayFailure::NotFound || renewed) {
        auto read = co_await read_stored_message_ids_step(round.worker, std::move(session), targets);
        if (!read) co_return std::unexpected(read.error());
        session = std::move(read->first);
        auto ids = std::make_shared<const std::vector<store::StoredMessageIdentity>>(std::move(read->second));
        auto follow = [provider, targets, ids, patch = op.patch, renewed](const contracts::CancelToken& cancel) {
            return follow_moved_targets(*provider->mail(), *targets, *ids, patch, renewed, cancel);
        };
        auto followed = co_await call_provider<Followed>(round.calls, std::move(follow));
        if (!followed) co_return std::unexpected(followed.error());
        switch (*followed) {
            case Followed::Applied: refusal.reset(); break;
            case Followed::Ambiguous: refusal = store::FlagReplayFailure::Ambiguous; break;
            // Found nowhere it could be changed: not tried again every round.
            case Followed::Gone:
                if (renewed) refusal = store::FlagReplayFailure::Conflict;
                break;
            // Nothing moved: a conflict that is not about the references waits as before.
            case Followed::Unmoved:
                if (!refusal) co_return std::unexpected(answer.error());
                break;
        }
    }
    auto completed = co_await complete_flag_step(round.worker, std::move(session), refusal);
    if (!completed) co_return std::unexpected(completed.error());
    if (refusal) co_return std::unexpected(notice(flag_refusal_text(*refusal)));
    co_return std::move(*completed);
}

// The sentence of a deletion the server refused for good, if it did: in Google's words where it gave some.
std::optional<contracts::UserText> deletion_refusal(const ProviderError& error, contracts::AccountKind kind) {
    if (permission_denied(error) || error.kind() == ProviderErrorKind::Unsupported) return texts::kDeletionRejected;
    if (kind == contracts::AccountKind::Gmail &&
        (error.kind() == ProviderErrorKind::Conflict || error.kind() == ProviderErrorKind::Protocol)) {
        if (const auto* said = outbound::server_words(error)) {
            return contracts::text::fill(texts::kGmailDeletionRefusedTemplate, *said);
        }
        return texts::kGmailDeletionRejected;
    }
    return std::nullopt;
}

// Where the targets of a permanent deletion that can no longer be made as queued are now (their folder was given a
// new UIDVALIDITY, say): the places to delete, or none when a target cannot be found again for certain. A target
// still in place is deleted too (the first call may have stopped before it); one found nowhere but at copies the
// store holds as rows of their own is gone already, and those copies stay; one found elsewhere must have the size
// and received time stored, since nothing deleted can be brought back.
[[nodiscard]] ProviderResult<std::optional<std::vector<contracts::RemoteRef>>> relocate_deletion(
    contracts::MailProvider& mail, const std::vector<contracts::RemoteRef>& targets,
    const std::vector<store::StoredMessageIdentity>& stored, const contracts::CancelToken& cancel) {
    auto located = locate_targets(mail, targets, stored, true, cancel);
    if (!located) return std::unexpected(std::move(located.error()));
    std::vector<contracts::RemoteRef> places;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        switch ((*located)[i].where) {
            case Whereabouts::InPlace: places.push_back(targets[i]); break;
            case Whereabouts::Moved: places.push_back(*(*located)[i].place); break;
            case Whereabouts::Nowhere: break;
            case Whereabouts::Unknown:
            case Whereabouts::Ambiguous: return std::optional<std::vector<contracts::RemoteRef>>();
        }
    }
    return std::optional(std::move(places));
}

// The notice of a deletion set aside because its messages could not be found again, naming the folder where known.
contracts::UserText deletion_set_aside(const std::vector<store::StoredMessageIdentity>& stored) {
    const auto named = std::ranges::find_if(stored, [](const auto& one) { return one.folder_name.has_value(); });
    if (named == stored.end()) return texts::kDeletionNotFoundAgain;
    return contracts::text::fill(texts::kDeletionInFolderNotFoundAgainTemplate,
                                 contracts::UserText::verbatim(*named->folder_name));
}

// A permanent deletion of messages or of a discarded draft's server copy; a target already gone counts as deleted.
rt::Awaitable<Handled> replay_deletion(RoundContext& round, contracts::AccountKind kind, OutboundSession session,
                                       std::vector<contracts::RemoteRef> refs, bool draft) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto targets = std::make_shared<const std::vector<contracts::RemoteRef>>(std::move(refs));
    const auto remove = [provider, draft](const std::vector<contracts::RemoteRef>& places,
                                          const contracts::CancelToken& cancel) {
        return draft ? provider->mail()->delete_drafts(places, cancel)
                     : provider->mail()->delete_messages(places, true, cancel);
    };
    auto call = [remove, targets](const contracts::CancelToken& cancel) { return remove(*targets, cancel); };
    auto answer = co_await call_provider<void>(round.calls, std::move(call));
    // The references no longer name the messages (a new UIDVALIDITY): the deletion goes where they are found again,
    // or is set aside saying so; either way the queue goes on.
    if (!answer && answer.error().is_provider(ProviderErrorKind::Conflict) && kind != contracts::AccountKind::Gmail) {
        auto read = co_await read_stored_message_ids_step(round.worker, std::move(session), targets);
        if (!read) co_return std::unexpected(read.error());
        session = std::move(read->first);
        auto ids = std::make_shared<const std::vector<store::StoredMessageIdentity>>(std::move(read->second));
        auto relocate = [provider, targets, ids](const contracts::CancelToken& cancel) {
            return relocate_deletion(*provider->mail(), *targets, *ids, cancel);
        };
        auto places = co_await call_provider<std::optional<std::vector<contracts::RemoteRef>>>(round.calls,
                                                                                             std::move(relocate));
        if (!places) co_return std::unexpected(places.error());
        if (!*places) {
            auto failed = co_await fail_deletion_step(round.worker, std::move(session));
            if (!failed) co_return std::unexpected(failed.error());
            co_return std::unexpected(notice(deletion_set_aside(*ids)));
        }
        auto found = std::make_shared<const std::vector<contracts::RemoteRef>>(std::move(**places));
        auto again = [remove, found](const contracts::CancelToken& cancel) -> contracts::ProviderResult<void> {
            if (found->empty()) return {};
            return remove(*found, cancel);
        };
        answer = co_await call_provider<void>(round.calls, std::move(again));
    }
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
    std::optional<OutboundSession> session;
    std::uint64_t taken = 0;
    // A flag change claimed by the write that queued it goes first, under the guard it was claimed under: nothing
    // of the account's was due before it.
    // A change of the user's being written is waited for: its write may hand it on before its commit, under the lock
    // that a claim of the round's own would take from it. A write that never comes to it withdraws it as it ends.
    if (round.handed != nullptr && round.handed->announced()) {
        auto handed_on = round.handed->handed_or_withdrawn();
        auto waited = round.calls.timers->sleep_for(kAnnouncedChangeWait);
        (void)co_await rt::first_of(std::move(handed_on), std::move(waited));
    }
    // One whose write ended before it went out, without its claim, is not sent: what that write stored goes with
    // the claim below.
    auto handed = round.handed != nullptr ? round.handed->take() : std::nullopt;
    const auto ended_unclaimed = [](const std::shared_ptr<store::FlagWriteOutcome>& written) {
        const auto ending = written ? written->ending() : std::nullopt;
        return ending && ending->end != store::FlagWriteEnd::Claimed;
    };
    if (handed && handed->guard.account_id() == round.account_id && ended_unclaimed(handed->written)) {
        session.emplace(std::move(handed->guard));
    } else if (handed && handed->guard.account_id() == round.account_id) {
        auto sent = co_await replay_flag_change(round, std::move(handed->guard), std::move(handed->change),
                                                std::move(handed->written));
        if (!sent) co_return std::unexpected(sent.error());
        session.emplace(std::move(*sent));
        ++taken;
    }
    handed.reset();
    if (!session) {
        auto opened = co_await open_outbound_session(round.worker, round.account_id, kind);
        if (!opened) co_return std::unexpected(opened.error());
        if (!*opened) co_return std::uint64_t{0};
        session.emplace(std::move(**opened));
    }
    auto set_aside = std::make_shared<std::vector<contracts::UserText>>();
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
