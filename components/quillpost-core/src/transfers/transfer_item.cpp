// The verified transfer of one message: staged into the blob store under its digest, imported at the destination,
// fetched back and compared byte for byte with the staged content, entered into the local store, and for a move
// the source removed only then (and only while it still holds the staged content, or is already gone). Each step
// is recorded in the item's journal row before the next begins.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/sync/body_steps.hpp"
#include "transfers/engine_steps.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;
using store::JournalStep;
using store::TransferItemStep;
using store::TransferJournalEntry;
using transfer_steps::protocol_failure;
using transfer_steps::provider_step;
using transfer_steps::provider_step_on;
using transfer_steps::store_step;

namespace transfer_steps {

// The span points into the memory behind `bytes` and copies nothing, so `bytes` must outlive every
// use of it. The store steps below therefore capture the content by value and call this inside the
// step.
std::span<const std::uint8_t> bytes_of(const contracts::MessageBytes& bytes) {
    const auto view = bytes.view();
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

// The string is built from the whole range, not up to a terminator, so zero bytes inside a message
// are kept and the digest of the result matches that of the blob.
contracts::MessageBytes message_bytes(store::Bytes bytes) {
    return contracts::MessageBytes(std::string(bytes.begin(), bytes.end()));
}

// Serves three callers: staging from a cached body, the import, and the comparison of a copy that
// differs. Each has only a digest in hand, so an item resumed after a restart reads its content
// the same way as one staged a moment ago.
rt::Awaitable<TransferResult<contracts::MessageBytes>> read_staged(const Core& core, contracts::Fingerprint digest) {
    auto read = store_step(core, [digest](store::Store& store) {
        return store::read_blob_limited(store, digest, kTransferContentLimit);
    });
    auto bytes = co_await std::move(read);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return message_bytes(std::move(*bytes));
}

rt::Awaitable<TransferResult<ParsedTransfer>> parse_transfer_message(const Core& core, contracts::RemoteRef reference,
                                                                     contracts::MessageMeta meta,
                                                                     contracts::MessageBytes content) {
    // Refused before any parsing is started. The bound is inclusive: 104857600 bytes pass,
    // 104857601 do not.
    if (content.size() > kTransferContentLimit)
        co_return std::unexpected(TransferFailure(ProviderError(ProviderError::TooLarge{kTransferContentLimit})));
    // The parse runs as a provider step because its failure is a ProviderError. It ignores the
    // stop token, so once begun it runs to its end.
    auto parse = provider_step(core, [reference = std::move(reference), meta = std::move(meta),
                                      content](std::stop_token) -> contracts::ProviderResult<ParsedTransfer> {
        const contracts::MessageState state{content, meta.received_at, meta.flags, meta.keywords};
        auto parsed = mime::parse_mime_message(content.bytes(), reference, state);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // The envelope is taken from the summary first; after that only the text is moved out of
        // `parsed`. The fingerprint is that of the raw bytes, not of anything parsed, since
        // verify_destination compares it with the digest of the staged bytes.
        const auto envelope = store::envelope_headers(parsed->summary);
        return ParsedTransfer{contracts::Fingerprint::of(content.bytes()),
                              store::build_search_document(envelope, std::move(parsed->text))};
    });
    co_return co_await std::move(parse);
}

// Best effort: a missing row, a body that could not be stored and a failed step are all dropped,
// because the transfer works from the staged blob and needs nothing from this write. A caller
// cannot learn from it whether the body was kept.
rt::Awaitable<void> keep_source_body(const Core& core, LocalId message_id, contracts::MessageBytes content) {
    auto keep = store_step(core, [message_id, content](store::Store& store) -> std::expected<void, store::StoreError> {
        auto row = store::get_message_row(store, message_id);
        if (!row) return std::unexpected(std::move(row.error()));
        auto kept = sync::store_message_body(store, *row, bytes_of(content));
        (void)kept;
        return {};
    });
    auto ignored = co_await std::move(keep);
    (void)ignored;
}

}  // namespace transfer_steps

using transfer_steps::bytes_of;
using transfer_steps::keep_source_body;
using transfer_steps::parse_transfer_message;
using transfer_steps::read_staged;

namespace {

TransferFailure too_large() {
    return ProviderError(ProviderError::TooLarge{kTransferContentLimit});
}

// Writes the step to the journal row only. The `entry` in memory keeps its old step, so a caller
// that goes on must reload it or set the step itself. A receipt is passed only for the change from
// Staged to Imported; the later changes pass none.
[[nodiscard]] rt::Awaitable<TransferResult<void>> record_transfer_step(const Core& core, LocalId job_id,
                                                                       std::uint32_t seq, TransferItemStep from,
                                                                       TransferItemStep to,
                                                                       std::optional<contracts::RemoteRef> receipt) {
    auto step = store_step(core, [job_id, seq, from, to, receipt = std::move(receipt)](store::Store& store) {
        return store::record_destination_receipt(store, job_id, seq, from, to, receipt);
    });
    co_return co_await std::move(step);
}

// The server's own moves answer nothing, so where the message now is, and under which identity, is read back
// from the destination folder: exactly the message's own reference must answer there. Anything else fails with
// `changed` before the move is recorded.
[[nodiscard]] rt::Awaitable<TransferResult<contracts::RemoteRef>> moved_with_identity(
    const Core& core, std::shared_ptr<contracts::AccountProvider> provider, contracts::RemoteRef target,
    contracts::RemoteRef message, contracts::Text changed) {
    // The provider is captured by value, so it stays alive for as long as the call may run,
    // whatever becomes of the caller.
    auto list = provider_step(core, [provider, target, id = message.remote_id](std::stop_token stop) {
        const std::vector<std::string> ids{id};
        return provider->mail()->fetch_summaries(target, ids, stop);
    });
    auto summaries = co_await std::move(list);
    if (!summaries) co_return std::unexpected(std::move(summaries.error()));
    // An empty answer means the target folder does not list the message under its old id. As the
    // move was already asked for, this counts as a protocol failure, where destination_summary
    // answers NotFound for the same count.
    if (summaries->size() != 1) co_return std::unexpected(protocol_failure(changed));
    const contracts::RemoteRef& answered = summaries->front().remote;
    if (answered.account_id != target.account_id || answered.remote_id != message.remote_id)
        co_return std::unexpected(protocol_failure(changed));
    // The server's own reference is returned, not the one passed in; move_on_server records it as
    // the item's receipt.
    co_return answered;
}

// What every step of one item's transfer works with: the item's source as the transfer began, and `entry`, the
// item's journal row as the last step left it.
struct ItemTransfer {
    // Both references point at parameters of transfer_one_message, which live in the same
    // coroutine frame as the item. An ItemTransfer must not be kept beyond that call.
    const Core& core;
    const TransferPlan& plan;
    std::shared_ptr<contracts::AccountProvider> source;
    std::shared_ptr<contracts::AccountProvider> destination;
    LocalId job_id;
    bool move = false;
    std::uint32_t seq = 0;
    // A copy of its own, apart from `entry.source`: the steps hold references to it across their
    // waits, and reload_entry replaces the whole of `entry` in the meantime.
    contracts::TransferSource source_record;
    // Its `step` decides which branch of transfer_one_message runs next, so it has to follow the
    // journal row after each recorded step.
    TransferJournalEntry entry;
    AccountTurns* turns = nullptr;  // given up around each call on one of the two accounts
};

// Replaces the whole row, so that a digest, receipt or step written by the store is seen by the
// steps that follow. When the read fails, the old entry stays as it was and the error ends the
// transfer of the item.
[[nodiscard]] rt::Awaitable<TransferResult<void>> reload_entry(ItemTransfer& item) {
    auto reload = load_journal_entry(item.core, item.job_id, item.seq);
    auto reloaded = co_await std::move(reload);
    if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));
    item.entry = std::move(*reloaded);
    co_return TransferResult<void>{};
}

// Only the content of the answer is used. The flags, keywords and received time of an import come
// from the source record in the journal, not from this call. Staging, the Gmail move and the check
// before removal all read the source through here.
[[nodiscard]] rt::Awaitable<TransferResult<contracts::MessageBytes>> fetch_source_content(const ItemTransfer& item) {
    auto fetch =
        provider_step_on(item.core, item.turns, item.source_record.remote.account_id,
                         [source = item.source, remote = item.source_record.remote](std::stop_token stop) {
                             return source->mail()->fetch_message_states(remote, stop);
                         });
    auto state = co_await std::move(fetch);
    if (!state) co_return std::unexpected(std::move(state.error()));
    co_return std::move(state->mime);
}

// Staging: the content, from the source's cached body or its server, into the blob store under its digest.
[[nodiscard]] rt::Awaitable<TransferResult<void>> stage_item(ItemTransfer& item) {
    const contracts::TransferSource& source_record = item.source_record;
    contracts::MessageBytes content;
    const bool from_server = !source_record.cached.has_value();
    if (!from_server) {
        // A cached body that cannot be read ends the step with that error; the server is not asked
        // in its place.
        auto read = read_staged(item.core, *source_record.cached);
        auto cached = co_await std::move(read);
        if (!cached) co_return std::unexpected(std::move(cached.error()));
        content = std::move(*cached);
    } else {
        auto fetch = fetch_source_content(item);
        auto fetched = co_await std::move(fetch);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        content = std::move(*fetched);
    }
    // Checked before the content reaches the blob store, so an oversized message leaves the item
    // at the pending step with nothing staged.
    if (content.size() > kTransferContentLimit) co_return std::unexpected(too_large());
    // The step takes its own copy of `content`, which is needed again below to keep the source's
    // body.
    auto staging = store_step(item.core, [job_id = item.job_id, seq = item.seq, content](store::Store& store) {
        return store::stage_transfer_item(store, job_id, seq, bytes_of(content));
    });
    if (auto staged = co_await std::move(staging); !staged) co_return std::unexpected(std::move(staged.error()));
    // A body fetched from the server is also kept for the source message, sparing a later fetch of
    // it. This comes after the staging succeeded, and a cached body needs no such step, having
    // come from the blob store itself.
    if (from_server) {
        auto keep = keep_source_body(item.core, source_record.id, content);
        co_await std::move(keep);
    }
    // Brings in the staged step and the digest. With the old entry still at Pending, none of the
    // later branches of transfer_one_message would match, and the item would end as a success
    // without having been placed.
    auto reload = reload_entry(item);
    co_return co_await std::move(reload);
}

// None leads to import_at_destination; the other two lead to move_on_server, which never sends the
// content.
enum class ServerMove { None, Gmail, Graph };

// A move between two folders of one Gmail or Microsoft 365 account is the server's own move, which keeps the
// message's identity; everything else is a new message imported at the destination.
ServerMove server_move_of(const ItemTransfer& item) {
    // A copy is an import even within one account, and so is a move between two accounts of the
    // same kind: Gmail account 3 to Gmail account 5 gives None.
    if (!item.move || item.source_record.remote.account_id != item.plan.target.account_id) return ServerMove::None;
    const auto from = item.source->account_kind();
    const auto to = item.destination->account_kind();
    if (from == contracts::AccountKind::Gmail && to == contracts::AccountKind::Gmail) return ServerMove::Gmail;
    if (from == contracts::AccountKind::MicrosoftGraph && to == contracts::AccountKind::MicrosoftGraph)
        return ServerMove::Graph;
    return ServerMove::None;
}

// Gmail's move only relabels the server's copy, so that copy must still be the staged content. False when the job
// may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> relabel_on_gmail(const ItemTransfer& item) {
    const contracts::TransferSource& source_record = item.source_record;
    // The source is fetched anew even if it was staged a moment ago, because the staged content
    // may come from a cached body or from an earlier run, and the server's copy may have changed
    // since.
    auto current = fetch_source_content(item);
    auto content = co_await std::move(current);
    if (!content) co_return std::unexpected(std::move(content.error()));
    // The digest can be dereferenced here because move_on_server has already refused an item
    // without one. A difference ends in a conflict before anything is changed at the server.
    if (contracts::Fingerprint::of(content->bytes()) != *item.entry.destination_digest)
        co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Conflict{})));
    // Asked a second time because the job may have been cancelled or paused during the fetch. The
    // answer is handed on as it is, carrying either the failure or the false that stops the item.
    auto again = transfer_may_continue(item.core, item.job_id);
    auto may_move = co_await std::move(again);
    if (!may_move || !*may_move) co_return may_move;
    // The source record names its folder by local id alone. The server needs the folder's remote
    // reference to know which one the message is taken out of.
    auto read_folder = store_step(item.core, [folder = source_record.folder_id](store::Store& store) {
        return store::get_folder_record(store, folder);
    });
    auto folder = co_await std::move(read_folder);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto relabel =
        provider_step(item.core, [destination = item.destination, from = folder->remote, target = item.plan.target,
                                  remote = source_record.remote](std::stop_token stop) {
            // The span covers the one reference captured by the step, so it stays valid for the
            // whole call.
            return destination->mail()->move_messages_from(std::span(&remote, 1), from, target, stop);
        });
    if (auto moved = co_await std::move(relabel); !moved) co_return std::unexpected(std::move(moved.error()));
    co_return true;
}

// Placing by the server's own move, confirmed by the identity the destination folder answers. False when the job
// may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> move_on_server(ItemTransfer& item, ServerMove kind) {
    auto check = transfer_may_continue(item.core, item.job_id);
    auto may = co_await std::move(check);
    if (!may || !*may) co_return may;
    // An item at the staged step must have a digest. This has to stay ahead of the Gmail branch,
    // which reads the digest without testing it.
    if (!item.entry.destination_digest) co_return std::unexpected(protocol_failure(store::texts::kMissingStagedMime));
    const contracts::TransferSource& source_record = item.source_record;
    if (kind == ServerMove::Gmail) {
        auto relabel = relabel_on_gmail(item);
        auto relabelled = co_await std::move(relabel);
        if (!relabelled || !*relabelled) co_return relabelled;
    } else {
        auto server_move = provider_step(item.core, [destination = item.destination, target = item.plan.target,
                                                     remote = source_record.remote](std::stop_token stop) {
            return destination->mail()->move_messages(std::span(&remote, 1), target, stop);
        });
        if (auto moved = co_await std::move(server_move); !moved) co_return std::unexpected(std::move(moved.error()));
    }
    // Confirming comes before recording. If the process ends in between, the row still says staged
    // and the next run takes the server move again from its start, rather than trusting a place
    // nobody has read back.
    auto confirm = moved_with_identity(
        item.core, item.destination, item.plan.target, source_record.remote,
        kind == ServerMove::Gmail ? texts::kGmailMoveChangedIdentity : texts::kMicrosoftMoveChangedIdentity);
    auto receipt = co_await std::move(confirm);
    if (!receipt) co_return std::unexpected(std::move(receipt.error()));
    auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::Staged,
                                       TransferItemStep::Imported, std::move(*receipt));
    if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
    // Without the reload the entry would still say Staged, and transfer_one_message would go on to
    // import a second copy of a message the server has already moved.
    auto reload = reload_entry(item);
    if (auto reloaded = co_await std::move(reload); !reloaded) co_return std::unexpected(std::move(reloaded.error()));
    co_return true;
}

// The remote ids other items' receipts name: a copy at the destination that one of them names stands for that
// item's message, however alike the two are.
[[nodiscard]] rt::Awaitable<TransferResult<std::vector<std::string>>> claimed_by_other_items(const ItemTransfer& item) {
    auto read_claims = store_step(
        item.core, [job_id = item.job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
    auto journal = co_await std::move(read_claims);
    if (!journal) co_return std::unexpected(std::move(journal.error()));
    std::vector<std::string> claimed;
    // The position in the journal is taken as the item's seq. For item 2, with receipts "a" on
    // item 0, "b" on item 2 and none on item 3, the result is just "a".
    for (std::uint32_t other = 0; other < journal->size(); ++other) {
        const auto& receipt = (*journal)[other].destination;
        if (other != item.seq && receipt) claimed.push_back(receipt->remote_id);
    }
    co_return claimed;
}

// Placing by import: the staged content becomes a new message at the destination. Content staged by this call was
// never placed before, so no copy at the destination is its own. False when the job may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> import_at_destination(ItemTransfer& item, bool staged_now) {
    // Asked right before the placing, the first step that changes the destination. A job stopped
    // during staging leaves its item staged, with nothing written at the server.
    auto check = transfer_may_continue(item.core, item.job_id);
    auto may = co_await std::move(check);
    if (!may || !*may) co_return may;
    if (!item.entry.destination_digest) co_return std::unexpected(protocol_failure(store::texts::kMissingStagedMime));
    const contracts::TransferSource& source_record = item.source_record;
    // The content is read back from the blob store even when this call staged it, so fresh and
    // resumed items take one path and what is sent is what the digest names.
    auto read = read_staged(item.core, *item.entry.destination_digest);
    auto staged = co_await std::move(read);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    contracts::ImportRequest request{std::move(*staged), *item.entry.destination_digest, source_record.meta.received_at,
                                     source_record.meta.flags, source_record.meta.keywords};
    // An item found already staged may have been imported by an earlier run that ended before its
    // receipt was recorded, so the provider is told that a copy may exist. An item that entered
    // this call as pending gives false.
    request.may_exist = !staged_now;
    if (request.may_exist) {
        // The claims matter only where an existing copy could be taken for this item's. Without
        // them, two identical messages in one job could both settle on the same copy, and a move
        // would then remove two sources for one copy.
        auto read_claims = claimed_by_other_items(item);
        auto claimed = co_await std::move(read_claims);
        if (!claimed) co_return std::unexpected(std::move(claimed.error()));
        request.claimed = std::move(*claimed);
    }
    auto place = provider_step_on(
        item.core, item.turns, item.plan.target.account_id, [destination = item.destination, target = item.plan.target, request = std::move(request)](
                       std::stop_token stop) { return destination->mail()->import_message(target, request, stop); });
    auto imported = co_await std::move(place);
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    // Recorded straight after the import. Until this write succeeds the row says staged, and the
    // next run imports again with `may_exist` set.
    auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::Staged,
                                       TransferItemStep::Imported, imported->remote());
    if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
    auto reload = reload_entry(item);
    if (auto reloaded = co_await std::move(reload); !reloaded) co_return std::unexpected(std::move(reloaded.error()));
    co_return true;
}

// The destination's copy as its server answers it: the one message of the receipt, in the target folder.
[[nodiscard]] rt::Awaitable<TransferResult<contracts::MessageSummary>> destination_summary(
    const ItemTransfer& item, const contracts::RemoteRef& receipt) {
    auto list = provider_step_on(
        item.core, item.turns, item.plan.target.account_id,
        [destination = item.destination, target = item.plan.target, receipt](std::stop_token stop) {
            const std::vector<std::string> ids{receipt.remote_id};
            return destination->mail()->fetch_summaries(target, ids, stop);
        });
    auto summaries = co_await std::move(list);
    if (!summaries) co_return std::unexpected(std::move(summaries.error()));
    // The receipt's message is not listed in the target folder. NotFound here concerns the
    // destination's copy; the source has not been touched yet.
    if (summaries->size() != 1) co_return std::unexpected(TransferFailure(ProviderError(ProviderError::NotFound{})));
    contracts::MessageSummary summary = std::move(summaries->front());
    const auto& target = item.plan.target;
    // Both halves are compared: the message must be the one in the receipt, and the folder it
    // reports must be the plan's target. A right message in another folder is refused.
    if (summary.remote.account_id != receipt.account_id || summary.remote.remote_id != receipt.remote_id ||
        summary.folder.account_id != target.account_id || summary.folder.remote_id != target.remote_id)
        co_return std::unexpected(protocol_failure(texts::kDestinationOwnershipMismatch));
    co_return summary;
}

// Whether a copy whose digest differs from the staged content is still the message: Gmail's API adds a Received
// header to what it imports (not to what its own move relabels).
[[nodiscard]] rt::Awaitable<TransferResult<bool>> differing_copy_accepted(const ItemTransfer& item,
                                                                          const contracts::MessageBytes& content) {
    // The same account and move conditions as in server_move_of. A copy within one Gmail account
    // is not covered, since it is imported and may gain the header: `move` is false there, so its
    // differing copy is still examined.
    const bool in_account_gmail_move = item.move && item.source->account_kind() == contracts::AccountKind::Gmail &&
                                       item.source_record.remote.account_id == item.plan.target.account_id;
    if (item.destination->account_kind() != contracts::AccountKind::Gmail || in_account_gmail_move) co_return false;
    auto read = read_staged(item.core, *item.entry.destination_digest);
    auto staged = co_await std::move(read);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    co_return mime::is_gmail_api_received_header(staged->bytes(), content.bytes());
}

// Verification, also of an item resumed at the verified step: the destination's copy fetched back, compared with
// the staged content and entered into the local store. False when the job may not go on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> verify_destination(ItemTransfer& item) {
    auto check = transfer_may_continue(item.core, item.job_id);
    auto may = co_await std::move(check);
    if (!may || !*may) co_return may;
    // Both values are dereferenced further down, here and in remove_source, which runs only after
    // this method has answered true.
    if (!item.entry.destination) co_return std::unexpected(protocol_failure(store::texts::kMissingDestinationReceipt));
    if (!item.entry.destination_digest) co_return std::unexpected(protocol_failure(store::texts::kMissingStagedMime));
    const contracts::RemoteRef receipt = *item.entry.destination;
    auto answer = destination_summary(item, receipt);
    auto answered = co_await std::move(answer);
    if (!answered) co_return std::unexpected(std::move(answered.error()));
    contracts::MessageSummary summary = std::move(*answered);
    auto fetch = provider_step_on(item.core, item.turns, item.plan.target.account_id,
                                  [destination = item.destination, receipt](std::stop_token stop) {
                                      return destination->mail()->fetch_message_states(receipt, stop);
                                  });
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    const contracts::MessageBytes content = fetched->mime;
    const auto kind = item.destination->account_kind();
    // For these two kinds the listed size is not compared with the fetched one. With 5000 listed
    // and 5120 fetched, a Gmail copy fails at once, while a Microsoft 365 copy goes on and is
    // judged by its digest.
    const bool size_reported_loosely =
        kind == contracts::AccountKind::ExchangeEws || kind == contracts::AccountKind::MicrosoftGraph;
    if (content.size() > kTransferContentLimit || (!size_reported_loosely && content.size() != summary.size))
        co_return std::unexpected(protocol_failure(texts::kDestinationSizeMismatch));
    // The summary entered into the local store carries the length actually fetched, also where the
    // server listed another.
    summary.size = content.size();
    // The received time, flags and keywords are those the destination reports for its copy, not
    // those of the source.
    auto parse =
        parse_transfer_message(item.core, item.plan.target,
                               contracts::MessageMeta{summary.received_at, summary.flags, summary.keywords}, content);
    auto parsed = co_await std::move(parse);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    // Equal digests settle the comparison at once. Only a differing copy costs another read of the
    // staged blob, and it passes only if differing_copy_accepted says so.
    if (parsed->fingerprint != *item.entry.destination_digest) {
        auto accept = differing_copy_accepted(item, content);
        auto accepted = co_await std::move(accept);
        if (!accepted) co_return std::unexpected(std::move(accepted.error()));
        if (!*accepted) co_return std::unexpected(protocol_failure(texts::kDestinationFingerprintMismatch));
    }
    auto verify = store_step(
        item.core,
        [job_id = item.job_id, seq = item.seq, content, fingerprint = parsed->fingerprint, summary,
         document = std::move(parsed->document)](store::Store& store) -> std::expected<void, store::StoreError> {
            // The fingerprint is that of the fetched copy, which for an accepted Gmail import
            // differs from the staged digest. The span points into the `content` captured by this
            // step.
            const store::FetchedDestination destination_copy{bytes_of(content), fingerprint, summary};
            auto verified = store::verify_transfer_destination(store, job_id, seq, destination_copy, document);
            if (!verified) return std::unexpected(std::move(verified.error()));
            return {};
        });
    if (auto verified = co_await std::move(verify); !verified) co_return std::unexpected(std::move(verified.error()));
    // An item resumed at the verified step goes through the whole check again, but its row has
    // already made this change. Only the step changes here, so it is set in memory without a
    // reload.
    if (item.entry.step == JournalStep::Imported) {
        auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::Imported,
                                           TransferItemStep::Verified, {});
        if (auto recorded = co_await std::move(record); !recorded)
            co_return std::unexpected(std::move(recorded.error()));
        item.entry.step = JournalStep::Verified;
    }
    // This answer decides what follows. A job stopped during the verification keeps its verified
    // copy, and its source stays where it is.
    auto again = transfer_may_continue(item.core, item.job_id);
    co_return co_await std::move(again);
}

// Whether the source may be removed: it still holds the staged content, or it is gone already (answered as gone).
// A source whose identity the copy kept cannot be gone.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> source_gone_or_unchanged(const ItemTransfer& item,
                                                                           bool identity_kept) {
    auto current = fetch_source_content(item);
    auto content = co_await std::move(current);
    if (content) {
        // The source was changed after it was staged, so the copy no longer stands for it. The
        // conflict keeps both: the destination's copy stays and the source is not removed.
        if (content->size() > kTransferContentLimit ||
            contracts::Fingerprint::of(content->bytes()) != *item.entry.destination_digest)
            co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Conflict{})));
        co_return false;
    }
    // Only a provider's NotFound proves that the source is gone. A network failure, a store error
    // or a stopped step says nothing about the source and is passed on as a failure.
    const auto* error = std::get_if<ProviderError>(&content.error());
    const bool not_found = error && std::holds_alternative<ProviderError::NotFound>(error->variant());
    if (!not_found || identity_kept) co_return std::unexpected(std::move(content.error()));
    co_return true;
}

// The copy is the source itself. Where one server message can sit in several folders (a JMAP email), the import
// only filed it in the destination as well: the move ends by taking it out of its source folder, or the message
// would stay where the user moved it from.
[[nodiscard]] rt::Awaitable<TransferResult<void>> refile_out_of_source(const ItemTransfer& item,
                                                                       const contracts::RemoteRef& receipt) {
    const contracts::TransferSource& source_record = item.source_record;
    auto read_folder = store_step(item.core, [folder = source_record.folder_id](store::Store& store) {
        return store::get_folder_record(store, folder);
    });
    auto folder = co_await std::move(read_folder);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    const contracts::RemoteRef from = folder->remote;
    // The source folder is the target itself, so there is nothing to take the message out of and
    // no call is made.
    if (from.account_id == item.plan.target.account_id && from.remote_id == item.plan.target.remote_id)
        co_return TransferResult<void>{};
    auto refile = provider_step(item.core, [source = item.source, from, target = item.plan.target,
                                            remote = source_record.remote](std::stop_token stop) {
        return source->mail()->move_messages_from(std::span(&remote, 1), from, target, stop);
    });
    if (auto refiled = co_await std::move(refile); !refiled) co_return std::unexpected(std::move(refiled.error()));
    // The source's provider can be asked about the target folder because this path is taken only
    // when the receipt and the source share one account.
    auto confirm =
        moved_with_identity(item.core, item.source, item.plan.target, receipt, texts::kMoveReturnedUnexpectedIdentity);
    if (auto confirmed = co_await std::move(confirm); !confirmed)
        co_return std::unexpected(std::move(confirmed.error()));
    co_return TransferResult<void>{};
}

// Source removal: only while the source holds the staged content, or is gone already. False when the job may not go
// on.
[[nodiscard]] rt::Awaitable<TransferResult<bool>> remove_source(ItemTransfer& item) {
    const contracts::TransferSource& source_record = item.source_record;
    const contracts::RemoteRef receipt = *item.entry.destination;
    // True for an item placed by the server's own move, whose receipt was checked against the
    // source's id, and for an import that answered the source's own reference. Deleting the source
    // would then delete the only copy, so such an item is refiled instead.
    const bool identity_kept =
        receipt.account_id == source_record.remote.account_id && receipt.remote_id == source_record.remote.remote_id;
    auto look = source_gone_or_unchanged(item, identity_kept);
    auto source_gone = co_await std::move(look);
    if (!source_gone) co_return std::unexpected(std::move(source_gone.error()));
    // The fetch above may have taken long, so the job is asked again right before the one step
    // that cannot be undone.
    auto before_removal = transfer_may_continue(item.core, item.job_id);
    auto may_remove = co_await std::move(before_removal);
    if (!may_remove || !*may_remove) co_return may_remove;
    if (identity_kept) {
        auto refile = refile_out_of_source(item, receipt);
        if (auto refiled = co_await std::move(refile); !refiled) co_return std::unexpected(std::move(refiled.error()));
    } else if (item.source->account_kind() == contracts::AccountKind::Local) {
        // A local source has no server call. If it is gone already there is nothing to delete, and
        // only the step is recorded.
        if (!*source_gone) {
            auto remove = store_step(item.core, [job_id = item.job_id, seq = item.seq](store::Store& store) {
                return store::delete_transfer_source(store, job_id, seq);
            });
            if (auto removed = co_await std::move(remove); !removed)
                co_return std::unexpected(std::move(removed.error()));
        }
    } else {
        auto remove =
            provider_step_on(item.core, item.turns, source_record.remote.account_id,
                             [source = item.source, remote = source_record.remote](std::stop_token stop) {
                                 return source->mail()->delete_source_message(remote, stop);
                             });
        auto removed = co_await std::move(remove);
        if (!removed) {
            // A source that has vanished counts as removed. This lets a run that ended between the
            // deletion and its record be repeated: the next one finds the source gone, gets
            // NotFound again here and records the step.
            const auto* error = std::get_if<ProviderError>(&removed.error());
            if (!error || !std::holds_alternative<ProviderError::NotFound>(error->variant()))
                co_return std::unexpected(std::move(removed.error()));
        }
    }
    // All three ways of removal meet here. Until this is recorded, a restart finds the item
    // verified and repeats the verification and the removal.
    auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::Verified,
                                       TransferItemStep::SourceDeleted, {});
    if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
    item.entry.step = JournalStep::SourceDeleted;
    co_return true;
}

// Local clean-up of a source removed at its server.
[[nodiscard]] rt::Awaitable<TransferResult<void>> clean_up_source(const ItemTransfer& item) {
    // The removal at the server is already in the journal, so an item resumed here makes no server
    // call. If the clean-up fails, the row stays at SourceDeleted and the next run tries it again.
    auto cleanup = store_step(item.core, [job_id = item.job_id, seq = item.seq](store::Store& store) {
        return store::cleanup_transfer_source(store, job_id, seq);
    });
    if (auto cleaned = co_await std::move(cleanup); !cleaned) co_return std::unexpected(std::move(cleaned.error()));
    auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::SourceDeleted,
                                       TransferItemStep::Done, {});
    co_return co_await std::move(record);
}

}  // namespace

// A chain of separate tests, not a switch: each looks at the step the one before it left, so one
// call can take an item from Pending through Staged, Imported, Verified and SourceDeleted to Done,
// and a restart enters at the recorded step. The order of the tests must follow the order of the
// steps.
rt::Awaitable<TransferResult<void>> transfer_one_message(Core core, TransferPlan plan,
                                                         std::shared_ptr<contracts::AccountProvider> source,
                                                         std::shared_ptr<contracts::AccountProvider> destination,
                                                         LocalId job_id, bool move, std::uint32_t seq,
                                                         TransferJournalEntry entry, AccountTurns* turns) {
    // Tested once for both sides, since the steps below call through `mail()` without looking.
    if (!source->mail() || !destination->mail())
        co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Unsupported{texts::kMailTransfer})));
    // The members are initialised in their declared order, so `source_record` is copied from
    // `entry.source` before `entry` is moved away. Swapping those two members would leave the
    // source record empty or undefined.
    ItemTransfer item{.core = core,
                      .plan = plan,
                      .source = std::move(source),
                      .destination = std::move(destination),
                      .job_id = job_id,
                      .move = move,
                      .seq = seq,
                      .source_record = entry.source,
                      .entry = std::move(entry),
                      .turns = turns};

    // Set only for an item that came in as pending; it tells the import that no earlier attempt
    // can have left a copy at the destination.
    bool staged_now = false;
    if (item.entry.step == JournalStep::Pending) {
        staged_now = true;
        auto staging = stage_item(item);
        if (auto staged = co_await std::move(staging); !staged) co_return std::unexpected(std::move(staged.error()));
    }

    const ServerMove server_move = server_move_of(item);
    if (item.entry.step == JournalStep::Staged && server_move != ServerMove::None) {
        auto moving = move_on_server(item, server_move);
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        // False means that the job was paused, cancelled or otherwise may not go on. That is a
        // success for the item: its row keeps the last recorded step and a later run continues
        // from there.
        if (!*moved) co_return TransferResult<void>{};
    }
    if (item.entry.step == JournalStep::Staged) {
        auto importing = import_at_destination(item, staged_now);
        auto imported = co_await std::move(importing);
        if (!imported) co_return std::unexpected(std::move(imported.error()));
        if (!*imported) co_return TransferResult<void>{};
    }

    if (item.entry.step == JournalStep::Imported || item.entry.step == JournalStep::Verified) {
        auto verifying = verify_destination(item);
        auto verified = co_await std::move(verifying);
        if (!verified) co_return std::unexpected(std::move(verified.error()));
        if (!*verified) co_return TransferResult<void>{};
        // A copy ends here, with its source untouched. For a move, the source is removed only
        // after the verification above has passed in this same call.
        if (!item.move) {
            auto record = record_transfer_step(item.core, item.job_id, item.seq, TransferItemStep::Verified,
                                               TransferItemStep::Done, {});
            co_return co_await std::move(record);
        }
        auto removing = remove_source(item);
        auto removed = co_await std::move(removing);
        if (!removed) co_return std::unexpected(std::move(removed.error()));
        if (!*removed) co_return TransferResult<void>{};
    }

    if (item.entry.step == JournalStep::SourceDeleted) {
        auto cleaning = clean_up_source(item);
        co_return co_await std::move(cleaning);
    }
    // Reached when no later step applies, as for an item whose row already says it is done.
    co_return TransferResult<void>{};
}

}  // namespace quillpost::core
