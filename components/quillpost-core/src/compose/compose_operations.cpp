/*
 * Offers the compose and outbox operations as awaitables, each running its blocking work in a
 * closure on the Core's storage. Operations that change a draft follow one path: check the
 * arguments, open and save the draft in storage, then wake synchronisation for its account. The
 * wake comes after the local change has succeeded, and its failure is shown on the account, not
 * returned to the caller. Coroutines here take the Core by const reference and use it after
 * suspending, so the caller must keep it alive until they finish. Outbox operations read and alter
 * the queued send that belongs to a draft, addressed by the draft's id.
 */
#include <algorithm>
#include <utility>

#include "compose/compose_steps.hpp"
#include "compose/role_folders.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/model/account_status.hpp"
#include "quillpost/core/agent_mail.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/message_html.hpp"
#include "quillpost/store/accounts/account_status.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using compose::ComposeContext;
using contracts::CoreError;
using contracts::Draft;
using contracts::LocalId;

namespace {

// After a local change the server must learn of: synchronisation is woken; when it cannot be, the account shows
// `failure` as its error and the change waits for its next round. Never fails.
rt::Awaitable<void> wake_sync_for_draft(Core core, LocalId account, std::string_view failure) {
    // `core` is a by-value parameter, so the coroutine holds its own copy across the suspension
    // below. A false result covers both a wake that was not attempted and one that did not
    // succeed.
    auto woken = core.while_sync_enabled([&] { return core.account_sync().wake_account_sync(account, false); });
    if (woken) co_return;
    // The text is copied out of the view because the status travels into the storage closure.
    contracts::AccountStatus status{contracts::AccountError{std::string(failure)}};
    auto work = [account, status](store::Store& store) {
        return to_core(store::set_account_status(store, account, status));
    };
    auto task = core.run_storage(std::move(work));
    auto shown = co_await std::move(task);
    (void)shown;  // the change stands whether or not the account could show why it waits
}

// The attach of the draft tools, which name the revision they read; kept beside the operation because no other
// path of the Core can answer it.

// Exactly the paths a caller wrote for one attach.
class StagedFiles final : public ChosenFiles {
  public:
    // Keeps a reference, not a copy: the vector must outlive this object and stay unchanged while
    // it is in use.
    explicit StagedFiles(const std::vector<std::string>& paths) : paths_(paths) {}
    [[nodiscard]] bool allows(const std::filesystem::path& path) const override {
        // Compares native strings exactly, so a path passes only in the spelling the caller wrote.
        return std::find(paths_.begin(), paths_.end(), path.native()) != paths_.end();
    }

  private:
    const std::vector<std::string>& paths_;
};

// The context is made of references. Copying it into a closure copies no clock, random source or
// file set, so those objects must live until the closure has run.
ComposeContext context_of(const Core& core) {
    return ComposeContext{core.timers().clock(), core.random(), core.chosen_files()};
}

// Passes the save's result through unchanged, error or draft. Waking is an extra step for a
// successful save, so a caller sees the stored draft even when synchronisation could not start.
rt::Awaitable<std::expected<Draft, CoreError>> saved_with_sync(Core core, std::expected<Draft, CoreError> saved) {
    // Local Folders' drafts have no server to tell.
    if (!saved || saved->account_id == core.local_account_id()) co_return saved;
    auto woken = wake_sync_for_draft(core, saved->account_id, texts::kDraftSavedSyncNotStarted);
    co_await std::move(woken);
    co_return saved;
}

}  // namespace

// A plain function, not a coroutine: the labels are looked up during the call and moved into the
// closure, which therefore needs nothing from the Core. Unlike saving, creating a draft wakes no
// synchronisation here.
rt::Awaitable<std::expected<Draft, CoreError>> create_draft(const Core& core, ComposeKind kind,
                                                            std::optional<LocalId> source_id,
                                                            std::optional<LocalId> account_id) {
    // The tables of the interface language are the program's; the Core is handed their texts.
    compose::QuoteLabels labels{core.in_user_language(texts::kQuoteFrom), core.in_user_language(texts::kQuoteSent),
                                core.in_user_language(texts::kQuoteTo), core.in_user_language(texts::kQuoteCc),
                                core.in_user_language(texts::kQuoteSubject)};
    return core.run_storage([kind, source_id, account_id, labels = std::move(labels)](store::Store& store) {
        return compose::create_draft_now(store, kind, source_id, account_id, labels);
    });
}

rt::Awaitable<std::expected<std::vector<contracts::Account>, CoreError>> sending_accounts(const Core& core) {
    return core.run_storage([](store::Store& store) { return compose::sending_accounts_now(store); });
}

// Saves the editor's draft as given, with no files or picture to add. The role folders are ensured
// first, and if that fails nothing has been saved yet.
rt::Awaitable<std::expected<Draft, CoreError>> save_draft(const Core& core, Draft draft) {
    auto role_folders = ensure_role_folders(core, draft.account_id);
    if (auto ensured = co_await std::move(role_folders); !ensured)
        co_return std::unexpected(std::move(ensured.error()));
    // The draft is moved into the closure here, so its account id had to be read for the folder
    // step before this line.
    auto work = [context = context_of(core), draft = std::move(draft)](store::Store& store) {
        return compose::save_draft_locally(store, context, draft, {}, std::nullopt);
    };
    auto task = core.run_storage(std::move(work));
    auto saved = co_await std::move(task);
    auto synced = saved_with_sync(core, std::move(saved));
    co_return co_await std::move(synced);
}

rt::Awaitable<std::expected<Draft, CoreError>> attach_files(const Core& core, LocalId draft_id,
                                                            std::vector<std::string> paths) {
    // The count is checked before any storage work, so an empty or overlong selection leaves the
    // draft untouched. The limit is on paths per call, repeats included; the number of attachments
    // on the draft is limited separately.
    if (paths.empty() || paths.size() > kMaxAttachPaths) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectFilesCount));
    }
    auto work = [context = context_of(core), draft_id,
                 paths = std::move(paths)](store::Store& store) -> std::expected<Draft, CoreError> {
        // Files are added to the draft as stored, not to a copy held by the caller. Edits not yet
        // saved in an editor are therefore not part of the result.
        auto opened = compose::open_editable_draft(store, draft_id);
        if (!opened) return opened;
        // The context carries the Core's chosen files, so a path the user did not choose is
        // refused when it is opened.
        return compose::save_draft_locally(store, context, *opened, paths, std::nullopt);
    };
    auto task = core.run_storage(std::move(work));
    auto saved = co_await std::move(task);
    auto synced = saved_with_sync(core, std::move(saved));
    co_return co_await std::move(synced);
}

// Works like attach_files with two differences: the caller's own path list serves as the set of
// allowed files, and the draft must still be at the revision the caller read.
rt::Awaitable<std::expected<Draft, CoreError>> stage_agent_draft_attachment(const Core& core,
                                                                            std::vector<std::string> paths,
                                                                            LocalId draft_id,
                                                                            std::uint32_t expected_revision) {
    if (paths.empty() || paths.size() > kMaxAttachPaths) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectFilesCount));
    }
    // Clock and random source are captured singly because the context also needs the staged file
    // set, which can only be built inside the closure from its own `paths`.
    auto work = [&clock = core.timers().clock(), &random = core.random(), draft_id, expected_revision,
                 paths = std::move(paths)](store::Store& store) -> std::expected<Draft, CoreError> {
        auto opened = compose::open_editable_draft(store, draft_id);
        if (!opened) return opened;
        // Compared in the same closure that saves, against the draft just opened. If the caller
        // read revision 3 and the editor has since saved revision 4, the answer is a conflict and
        // nothing is attached.
        if (opened->revision != expected_revision) {
            return std::unexpected(new_core_error("Conflict", texts::kSelectedRevisionChanged, false));
        }
        // The caller staged these files itself: they pass the gate that keeps the page to the dialog's paths.
        const StagedFiles staged(paths);
        // `context` refers to `staged`, which refers to the closure's `paths`; declared in this
        // order, all of them outlive the save.
        const ComposeContext context{clock, random, staged};
        return compose::save_draft_locally(store, context, *opened, paths, std::nullopt);
    };
    auto task = core.run_storage(std::move(work));
    auto saved = co_await std::move(task);
    auto synced = saved_with_sync(core, std::move(saved));
    co_return co_await std::move(synced);
}

// Accepts the caller's own paths as stage_agent_draft_attachment does, but without an expected
// revision: the files go onto whichever revision is stored when the closure runs.
rt::Awaitable<std::expected<Draft, CoreError>> attach_staged_files(const Core& core, LocalId draft_id,
                                                                   std::vector<std::string> paths) {
    if (paths.empty() || paths.size() > kMaxAttachPaths) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectFilesCount));
    }
    auto work = [&clock = core.timers().clock(), &random = core.random(), draft_id,
                 paths = std::move(paths)](store::Store& store) -> std::expected<Draft, CoreError> {
        auto opened = compose::open_editable_draft(store, draft_id);
        if (!opened) return opened;
        // Built from the closure's `paths`, not from the function's parameter, which has been
        // moved from by now.
        const StagedFiles staged(paths);
        const ComposeContext context{clock, random, staged};
        return compose::save_draft_locally(store, context, *opened, paths, std::nullopt);
    };
    auto task = core.run_storage(std::move(work));
    auto saved = co_await std::move(task);
    auto synced = saved_with_sync(core, std::move(saved));
    co_return co_await std::move(synced);
}

rt::Awaitable<std::expected<Draft, CoreError>> attach_inline_image(const Core& core, LocalId draft_id,
                                                                   std::string path) {
    auto work = [context = context_of(core), draft_id,
                 path = std::move(path)](store::Store& store) -> std::expected<Draft, CoreError> {
        auto opened = compose::open_editable_draft(store, draft_id);
        if (!opened) return opened;
        // The picture goes in the last argument and the list of ordinary files stays empty; that
        // is what makes it an inline part instead of an attachment.
        return compose::save_draft_locally(store, context, *opened, {}, path);
    };
    auto task = core.run_storage(std::move(work));
    auto saved = co_await std::move(task);
    auto synced = saved_with_sync(core, std::move(saved));
    co_return co_await std::move(synced);
}

// Runs in three stages: find the draft's account, ensure its role folders, then prepare and queue
// the send. Success means that the send is queued, not that the message has been delivered.
rt::Awaitable<std::expected<void, CoreError>> send_draft(const Core& core, LocalId draft_id, SendOptions options,
                                                         std::optional<std::uint32_t> approved_revision) {
    // A draft saved before its account had a Sent folder gets that folder now.
    auto account_read = core.run_storage([draft_id](store::Store& store) -> std::expected<LocalId, CoreError> {
        auto draft = to_core(store::get_editable_draft(store, draft_id));
        if (!draft) return std::unexpected(std::move(draft.error()));
        return draft->record.account_id;
    });
    // A failed lookup is not reported here. The folder step is skipped and prepare_and_queue_send,
    // which is given the same draft id, decides the result. A failure to ensure the folders does
    // stop the send.
    if (auto account = co_await std::move(account_read); account) {
        auto role_folders = ensure_role_folders(core, *account);
        if (auto ensured = co_await std::move(role_folders); !ensured)
            co_return std::unexpected(std::move(ensured.error()));
    }
    auto work = [context = context_of(core), draft_id, send_at = options.send_at,
                 approved_revision](store::Store& store) {
        return compose::prepare_and_queue_send(store, context, draft_id, send_at, approved_revision);
    };
    auto task = core.run_storage(std::move(work));
    auto queued = co_await std::move(task);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    // The queueing step decides whether synchronisation is needed now. If the wake fails, the send
    // stays queued and the call still succeeds.
    if (queued->wake) {
        auto woken = wake_sync_for_draft(core, queued->account_id, texts::kSendQueuedSyncNotStarted);
        co_await std::move(woken);
    }
    co_return std::expected<void, CoreError>{};
}

// The store receives the revision the caller saw along with the id, so the discard is tied to that
// state of the draft.
rt::Awaitable<std::expected<void, CoreError>> discard_draft(const Core& core, LocalId draft_id,
                                                            std::uint32_t expected_revision) {
    // A stored draft starts at revision 1: 0 names an editor that never saved.
    if (expected_revision == 0)
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseSavedDraftToDiscard));
    auto work = [draft_id, expected_revision](store::Store& store) {
        return to_core(store::discard_draft(store, draft_id, expected_revision));
    };
    auto task = core.run_storage(std::move(work));
    auto discarded = co_await std::move(task);
    if (!discarded) co_return std::unexpected(std::move(discarded.error()));
    // The result has two layers: the outer one is success, the inner one an optional account. An
    // empty inner value means there is no account to wake, and the discard is complete as it is.
    if (*discarded) {
        auto woken = wake_sync_for_draft(core, **discarded, texts::kDiscardQueuedSyncNotStarted);
        co_await std::move(woken);
    }
    co_return std::expected<void, CoreError>{};
}

rt::Awaitable<std::expected<std::optional<OutboxItem>, CoreError>> outbox_item(const Core& core, LocalId draft_id) {
    return core.run_storage([draft_id](store::Store& store) -> std::expected<std::optional<OutboxItem>, CoreError> {
        auto queued = to_core(store::get_queued_submission(store, draft_id));
        if (!queued) return std::unexpected(std::move(queued.error()));
        // Nothing queued and a finished send give the same answer, an empty optional, so a caller
        // cannot tell them apart here. Neither is an error.
        if (!*queued || (*queued)->state == contracts::LocalOpState::Done) return std::optional<OutboxItem>();
        const store::QueuedSubmission& send = **queued;
        auto discards = to_core(store::account_discards_drafts(store, send.account_id));
        if (!discards) return std::unexpected(std::move(discards.error()));
        // Between two attempts a send carries the reason its last one failed with; one in its attempt now has none
        // of this round yet and is not stopped.
        const bool stopped = send.state == contracts::LocalOpState::Failed ||
                             (send.state == contracts::LocalOpState::InFlight && send.attempts > 0 && send.reason);
        OutboxItem item{draft_id, send.state, std::nullopt, send.attempts, stopped, *discards};
        // The reason is given both as English text and as an id with arguments. Without a reason
        // these fields keep their defaults.
        if (send.reason) {
            item.reason = send.reason->english();
            item.reason_text = send.reason->id();
            item.reason_args = contracts::text_args(*send.reason);
        }
        return item;
    });
}

// Takes the send back out of the queue through the store and reports only success or failure; what
// the store returns beyond that is dropped. Synchronisation is not woken.
rt::Awaitable<std::expected<void, CoreError>> reopen_outbox_item(const Core& core, LocalId draft_id) {
    auto task = core.run_storage([draft_id](store::Store& store) -> std::expected<void, CoreError> {
        auto reopened = to_core(store::reopen_queued_send(store, draft_id));
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        return {};
    });
    co_return co_await std::move(task);
}

// The store answers with the account of the retried send, which is the one to wake. An error from
// the store ends the call before any wake.
rt::Awaitable<std::expected<void, CoreError>> retry_outbox_item(const Core& core, LocalId draft_id) {
    auto task = core.run_storage([draft_id](store::Store& store) {
        return to_core(store::retry_queued_send(store, draft_id));
    });
    auto account = co_await std::move(task);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto woken = wake_sync_for_draft(core, *account, texts::kSendQueuedSyncNotStarted);
    co_await std::move(woken);
    co_return std::expected<void, CoreError>{};
}

// Discards in two steps, because a queued message must become an editable draft again before
// discard_draft can take it. The first closure checks and reopens, and the second step runs as its
// own storage task. If that second step fails, the message has already left the queue and remains
// as a draft.
rt::Awaitable<std::expected<void, CoreError>> discard_outbox_item(const Core& core, LocalId draft_id) {
    auto task = core.run_storage([draft_id](store::Store& store) -> std::expected<std::uint32_t, CoreError> {
        auto queued = to_core(store::get_queued_submission(store, draft_id));
        if (!queued) return std::unexpected(std::move(queued.error()));
        // A draft without a queued send is a conflict here, whereas outbox_item answers the same
        // case with an empty value.
        if (!*queued) return std::unexpected(storage_error_to_core(store::StoreError::conflict(store::texts::kNotInOutbox)));
        // Refused before anything changes, so the message stays where the user saw it.
        auto discards = to_core(store::account_discards_drafts(store, (*queued)->account_id));
        if (!discards) return std::unexpected(std::move(discards.error()));
        if (!*discards) {
            return std::unexpected(
                storage_error_to_core(store::StoreError::unsupported(store::texts::kDraftDiscardProvider)));
        }
        auto reopened = to_core(store::reopen_queued_send(store, draft_id));
        if (!reopened) return std::unexpected(std::move(reopened.error()));
        // Read after reopening, so the revision is that of the reopened draft. It is also what
        // ties the two steps together: discard_draft passes it to the store as the expected
        // revision.
        auto draft = to_core(store::get_editable_draft(store, draft_id));
        if (!draft) return std::unexpected(std::move(draft.error()));
        return draft->revision;
    });
    auto revision = co_await std::move(task);
    if (!revision) co_return std::unexpected(std::move(revision.error()));
    auto discard = discard_draft(core, draft_id, *revision);
    co_return co_await std::move(discard);
}

// Builds previews of a cached message's inline pictures as data URLs, which carry the image bytes
// themselves, so showing them needs no further read from the store.
rt::Awaitable<std::expected<std::vector<ComposeImagePreview>, CoreError>> compose_image_previews(const Core& core,
                                                                                                 LocalId message_id) {
    return core.run_storage(
        [message_id](store::Store& store) -> std::expected<std::vector<ComposeImagePreview>, CoreError> {
            auto message = load_cached_message(store, message_id);
            if (!message) return std::unexpected(std::move(message.error()));
            auto raw = to_core(store::read_blob(store, message->blob_ref));
            if (!raw) return std::unexpected(std::move(raw.error()));
            auto parsed = load_message_mime(store, *message);
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            // A view of the blob without a copy: `raw` must stay alive and unchanged until the
            // loop below has finished with the bytes.
            const mime::RawBytes bytes(reinterpret_cast<const std::byte*>(raw->data()), raw->size());
            std::vector<ComposeImagePreview> out;
            for (const auto& image : inline_image_previews(bytes, *parsed))
                out.push_back({image.content_id, mime::image_data_url(image.media_type, image.bytes)});
            return out;
        });
}

}  // namespace quillpost::core
