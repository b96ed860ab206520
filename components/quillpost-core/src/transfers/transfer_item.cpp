// The verified transfer of one message: staged into the blob store under its digest, imported at the destination,
// fetched back and compared byte for byte with the staged content, entered into the local store, and for a move
// the source removed only then (and only while it still holds the staged content, or is already gone). Each step
// is recorded in the item's journal row before the next begins.

#include <optional>
#include <span>
#include <string>
#include <vector>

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
using transfer_steps::store_step;

namespace {

std::span<const std::uint8_t> bytes_of(const contracts::MessageBytes& bytes) {
    const auto view = bytes.view();
    return {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()};
}

contracts::MessageBytes message_bytes(store::Bytes bytes) {
    return contracts::MessageBytes(std::string(bytes.begin(), bytes.end()));
}

TransferFailure too_large() {
    return ProviderError(ProviderError::TooLarge{kTransferContentLimit});
}

[[nodiscard]] rt::Awaitable<TransferResult<void>> record_transfer_step(const Core& core, LocalId job_id,
                                                                       std::uint32_t seq, TransferItemStep from,
                                                                       TransferItemStep to,
                                                                       std::optional<contracts::RemoteRef> receipt) {
    auto step = store_step(core, [job_id, seq, from, to, receipt = std::move(receipt)](store::Store& store) {
        return store::record_destination_receipt(store, job_id, seq, from, to, receipt);
    });
    co_return co_await std::move(step);
}

[[nodiscard]] rt::Awaitable<TransferResult<contracts::MessageBytes>> read_staged(const Core& core,
                                                                                 contracts::Fingerprint digest) {
    auto read = store_step(core, [digest](store::Store& store) {
        return store::read_blob_limited(store, digest, kTransferContentLimit);
    });
    auto bytes = co_await std::move(read);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    co_return message_bytes(std::move(*bytes));
}

struct ParsedTransfer {
    contracts::Fingerprint fingerprint;
    store::records::SearchDocument document;
};

// The content's digest and search document, parsed on the blocking pool.
[[nodiscard]] rt::Awaitable<TransferResult<ParsedTransfer>> parse_transfer_message(const Core& core,
                                                                                   contracts::RemoteRef reference,
                                                                                   contracts::MessageMeta meta,
                                                                                   contracts::MessageBytes content) {
    if (content.size() > kTransferContentLimit) co_return std::unexpected(too_large());
    auto parse = provider_step(core, [reference = std::move(reference), meta = std::move(meta),
                                      content](std::stop_token) -> contracts::ProviderResult<ParsedTransfer> {
        const contracts::MessageState state{content, meta.received_at, meta.flags, meta.keywords};
        auto parsed = mime::parse_mime_message(content.bytes(), reference, state);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const auto envelope = store::envelope_headers(parsed->summary);
        return ParsedTransfer{contracts::Fingerprint::of(content.bytes()),
                              store::build_search_document(envelope, std::move(parsed->text))};
    });
    co_return co_await std::move(parse);
}

// Keeps content fetched from the source's server as the source message's body; a body that cannot be kept (the
// row changed meanwhile, the content budget is spent) does not stop the transfer.
[[nodiscard]] rt::Awaitable<void> keep_source_body(const Core& core, LocalId message_id,
                                                   contracts::MessageBytes content) {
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

// The server's own moves answer nothing, so where the message now is, and under which identity, is read back
// from the destination folder: exactly the message's own reference must answer there. Anything else fails with
// `changed` before the move is recorded.
[[nodiscard]] rt::Awaitable<TransferResult<contracts::RemoteRef>> moved_with_identity(
    const Core& core, std::shared_ptr<contracts::AccountProvider> provider, contracts::RemoteRef target,
    contracts::RemoteRef message, contracts::Text changed) {
    auto list = provider_step(core, [provider, target, id = message.remote_id](std::stop_token stop) {
        const std::vector<std::string> ids{id};
        return provider->mail()->fetch_summaries(target, ids, stop);
    });
    auto summaries = co_await std::move(list);
    if (!summaries) co_return std::unexpected(std::move(summaries.error()));
    if (summaries->size() != 1) co_return std::unexpected(protocol_failure(changed));
    const contracts::RemoteRef& answered = summaries->front().remote;
    if (answered.account_id != target.account_id || answered.remote_id != message.remote_id)
        co_return std::unexpected(protocol_failure(changed));
    co_return answered;
}

}  // namespace

rt::Awaitable<TransferResult<void>> transfer_one_message(Core core, TransferPlan plan,
                                                         std::shared_ptr<contracts::AccountProvider> source,
                                                         std::shared_ptr<contracts::AccountProvider> destination,
                                                         LocalId job_id, bool move, std::uint32_t seq,
                                                         TransferJournalEntry entry) {
    contracts::MailProvider* source_mail = source->mail();
    contracts::MailProvider* destination_mail = destination->mail();
    if (!source_mail || !destination_mail)
        co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Unsupported{texts::kMailTransfer})));
    const contracts::TransferSource source_record = entry.source;

    // Staging. Content staged by this call was never placed before, so no copy at the destination is its own.
    bool staged_now = false;
    if (entry.step == JournalStep::Pending) {
        staged_now = true;
        contracts::MessageBytes content;
        const bool from_server = !source_record.cached.has_value();
        if (!from_server) {
            auto read = read_staged(core, *source_record.cached);
            auto cached = co_await std::move(read);
            if (!cached) co_return std::unexpected(std::move(cached.error()));
            content = std::move(*cached);
        } else {
            auto fetch = provider_step(core, [source, remote = source_record.remote](std::stop_token stop) {
                return source->mail()->fetch_message_states(remote, stop);
            });
            auto state = co_await std::move(fetch);
            if (!state) co_return std::unexpected(std::move(state.error()));
            content = std::move(state->mime);
        }
        if (content.size() > kTransferContentLimit) co_return std::unexpected(too_large());
        auto staging = store_step(core, [job_id, seq, content](store::Store& store) {
            return store::stage_transfer_item(store, job_id, seq, bytes_of(content));
        });
        if (auto staged = co_await std::move(staging); !staged) co_return std::unexpected(std::move(staged.error()));
        if (from_server) {
            auto keep = keep_source_body(core, source_record.id, content);
            co_await std::move(keep);
        }
        auto reload = load_journal_entry(core, job_id, seq);
        auto reloaded = co_await std::move(reload);
        if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));
        entry = std::move(*reloaded);
    }

    // Placing: a move between two folders of one Gmail or Microsoft 365 account is the server's own move, which
    // keeps the message's identity; everything else is a new message imported at the destination.
    const bool same_account = source_record.remote.account_id == plan.target.account_id;
    const bool gmail_move = move && same_account && source->account_kind() == contracts::AccountKind::Gmail &&
                            destination->account_kind() == contracts::AccountKind::Gmail;
    const bool graph_move = move && same_account &&
                            source->account_kind() == contracts::AccountKind::MicrosoftGraph &&
                            destination->account_kind() == contracts::AccountKind::MicrosoftGraph;
    if (entry.step == JournalStep::Staged && (gmail_move || graph_move)) {
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return TransferResult<void>{};
        if (!entry.destination_digest) co_return std::unexpected(protocol_failure(texts::kMissingStagedMime));
        if (gmail_move) {
            // Gmail's move only relabels the server's copy, so that copy must still be the staged content.
            auto current = provider_step(core, [source, remote = source_record.remote](std::stop_token stop) {
                return source->mail()->fetch_message_states(remote, stop);
            });
            auto state = co_await std::move(current);
            if (!state) co_return std::unexpected(std::move(state.error()));
            if (contracts::Fingerprint::of(state->mime.bytes()) != *entry.destination_digest)
                co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Conflict{})));
            auto again = transfer_may_continue(core, job_id);
            auto may_move = co_await std::move(again);
            if (!may_move) co_return std::unexpected(std::move(may_move.error()));
            if (!*may_move) co_return TransferResult<void>{};
            auto read_folder = store_step(core, [folder = source_record.folder_id](store::Store& store) {
                return store::get_folder_record(store, folder);
            });
            auto folder = co_await std::move(read_folder);
            if (!folder) co_return std::unexpected(std::move(folder.error()));
            auto relabel = provider_step(core, [destination, from = folder->remote, target = plan.target,
                                                remote = source_record.remote](std::stop_token stop) {
                return destination->mail()->move_messages_from(std::span(&remote, 1), from, target, stop);
            });
            if (auto moved = co_await std::move(relabel); !moved) co_return std::unexpected(std::move(moved.error()));
        } else {
            auto server_move = provider_step(core, [destination, target = plan.target,
                                                    remote = source_record.remote](std::stop_token stop) {
                return destination->mail()->move_messages(std::span(&remote, 1), target, stop);
            });
            if (auto moved = co_await std::move(server_move); !moved)
                co_return std::unexpected(std::move(moved.error()));
        }
        auto confirm = moved_with_identity(core, destination, plan.target, source_record.remote,
                                           gmail_move ? texts::kGmailMoveChangedIdentity
                                                      : texts::kMicrosoftMoveChangedIdentity);
        auto receipt = co_await std::move(confirm);
        if (!receipt) co_return std::unexpected(std::move(receipt.error()));
        auto record = record_transfer_step(core, job_id, seq, TransferItemStep::Staged, TransferItemStep::Imported,
                                           std::move(*receipt));
        if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
        auto reload = load_journal_entry(core, job_id, seq);
        auto reloaded = co_await std::move(reload);
        if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));
        entry = std::move(*reloaded);
    }
    if (entry.step == JournalStep::Staged) {
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return TransferResult<void>{};
        if (!entry.destination_digest) co_return std::unexpected(protocol_failure(texts::kMissingStagedMime));
        auto read = read_staged(core, *entry.destination_digest);
        auto staged = co_await std::move(read);
        if (!staged) co_return std::unexpected(std::move(staged.error()));
        contracts::ImportRequest request{std::move(*staged), *entry.destination_digest,
                                         source_record.meta.received_at, source_record.meta.flags,
                                         source_record.meta.keywords};
        request.may_exist = !staged_now;
        if (request.may_exist) {
            // A copy that another item's receipt names stands for that item's message, however alike the two are.
            auto read_claims =
                store_step(core, [job_id](store::Store& store) { return store::read_transfer_journal(store, job_id); });
            auto journal = co_await std::move(read_claims);
            if (!journal) co_return std::unexpected(std::move(journal.error()));
            for (std::uint32_t other = 0; other < journal->size(); ++other) {
                const auto& receipt = (*journal)[other].destination;
                if (other != seq && receipt) request.claimed.push_back(receipt->remote_id);
            }
        }
        auto place = provider_step(core, [destination, target = plan.target,
                                          request = std::move(request)](std::stop_token stop) {
            return destination->mail()->import_message(target, request, stop);
        });
        auto imported = co_await std::move(place);
        if (!imported) co_return std::unexpected(std::move(imported.error()));
        auto record = record_transfer_step(core, job_id, seq, TransferItemStep::Staged, TransferItemStep::Imported,
                                           imported->remote());
        if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
        auto reload = load_journal_entry(core, job_id, seq);
        auto reloaded = co_await std::move(reload);
        if (!reloaded) co_return std::unexpected(std::move(reloaded.error()));
        entry = std::move(*reloaded);
    }

    // Verification, also of an item resumed at the verified step.
    if (entry.step == JournalStep::Imported || entry.step == JournalStep::Verified) {
        auto check = transfer_may_continue(core, job_id);
        auto may = co_await std::move(check);
        if (!may) co_return std::unexpected(std::move(may.error()));
        if (!*may) co_return TransferResult<void>{};
        if (!entry.destination) co_return std::unexpected(protocol_failure(texts::kMissingDestinationReceipt));
        if (!entry.destination_digest) co_return std::unexpected(protocol_failure(texts::kMissingStagedMime));
        const contracts::RemoteRef receipt = *entry.destination;
        auto list = provider_step(core, [destination, target = plan.target, receipt](std::stop_token stop) {
            const std::vector<std::string> ids{receipt.remote_id};
            return destination->mail()->fetch_summaries(target, ids, stop);
        });
        auto summaries = co_await std::move(list);
        if (!summaries) co_return std::unexpected(std::move(summaries.error()));
        if (summaries->size() != 1)
            co_return std::unexpected(TransferFailure(ProviderError(ProviderError::NotFound{})));
        contracts::MessageSummary summary = std::move(summaries->front());
        if (summary.remote.account_id != receipt.account_id || summary.remote.remote_id != receipt.remote_id ||
            summary.folder.account_id != plan.target.account_id || summary.folder.remote_id != plan.target.remote_id)
            co_return std::unexpected(protocol_failure(texts::kDestinationOwnershipMismatch));
        auto fetch = provider_step(core, [destination, receipt](std::stop_token stop) {
            return destination->mail()->fetch_message_states(receipt, stop);
        });
        auto fetched = co_await std::move(fetch);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        const contracts::MessageBytes content = fetched->mime;
        const auto kind = destination->account_kind();
        const bool size_reported_loosely =
            kind == contracts::AccountKind::ExchangeEws || kind == contracts::AccountKind::MicrosoftGraph;
        if (content.size() > kTransferContentLimit || (!size_reported_loosely && content.size() != summary.size))
            co_return std::unexpected(protocol_failure(texts::kDestinationSizeMismatch));
        summary.size = content.size();
        auto parse = parse_transfer_message(core, plan.target,
                                            contracts::MessageMeta{summary.received_at, summary.flags, summary.keywords},
                                            content);
        auto parsed = co_await std::move(parse);
        if (!parsed) co_return std::unexpected(std::move(parsed.error()));
        if (parsed->fingerprint != *entry.destination_digest) {
            const bool in_account_gmail_move = move && source->account_kind() == contracts::AccountKind::Gmail &&
                                               source_record.remote.account_id == plan.target.account_id;
            bool accepted = false;
            if (kind == contracts::AccountKind::Gmail && !in_account_gmail_move) {
                auto read = read_staged(core, *entry.destination_digest);
                auto staged = co_await std::move(read);
                if (!staged) co_return std::unexpected(std::move(staged.error()));
                accepted = mime::is_gmail_api_received_header(staged->bytes(), content.bytes());
            }
            if (!accepted) co_return std::unexpected(protocol_failure(texts::kDestinationFingerprintMismatch));
        }
        auto verify = store_step(core, [job_id, seq, content, fingerprint = parsed->fingerprint, summary,
                                        document = std::move(parsed->document)](store::Store& store)
                                           -> std::expected<void, store::StoreError> {
            const store::FetchedDestination destination_copy{bytes_of(content), fingerprint, summary};
            auto verified = store::verify_transfer_destination(store, job_id, seq, destination_copy, document);
            if (!verified) return std::unexpected(std::move(verified.error()));
            return {};
        });
        if (auto verified = co_await std::move(verify); !verified) co_return std::unexpected(std::move(verified.error()));
        if (entry.step == JournalStep::Imported) {
            auto record =
                record_transfer_step(core, job_id, seq, TransferItemStep::Imported, TransferItemStep::Verified, {});
            if (auto recorded = co_await std::move(record); !recorded)
                co_return std::unexpected(std::move(recorded.error()));
            entry.step = JournalStep::Verified;
        }
        auto again = transfer_may_continue(core, job_id);
        auto may_again = co_await std::move(again);
        if (!may_again) co_return std::unexpected(std::move(may_again.error()));
        if (!*may_again) co_return TransferResult<void>{};
        if (!move) {
            auto record = record_transfer_step(core, job_id, seq, TransferItemStep::Verified, TransferItemStep::Done, {});
            co_return co_await std::move(record);
        }

        // Source removal: only while the source holds the staged content, or is gone already.
        const bool identity_kept =
            receipt.account_id == source_record.remote.account_id && receipt.remote_id == source_record.remote.remote_id;
        bool source_gone = false;
        auto current = provider_step(core, [source, remote = source_record.remote](std::stop_token stop) {
            return source->mail()->fetch_message_states(remote, stop);
        });
        auto state = co_await std::move(current);
        if (state) {
            if (state->mime.size() > kTransferContentLimit ||
                contracts::Fingerprint::of(state->mime.bytes()) != *entry.destination_digest)
                co_return std::unexpected(TransferFailure(ProviderError(ProviderError::Conflict{})));
        } else {
            const auto* error = std::get_if<ProviderError>(&state.error());
            const bool not_found = error && std::holds_alternative<ProviderError::NotFound>(error->variant());
            if (!not_found || identity_kept) co_return std::unexpected(std::move(state.error()));
            source_gone = true;
        }
        auto before_removal = transfer_may_continue(core, job_id);
        auto may_remove = co_await std::move(before_removal);
        if (!may_remove) co_return std::unexpected(std::move(may_remove.error()));
        if (!*may_remove) co_return TransferResult<void>{};
        if (identity_kept) {
            // The copy is the source itself. Where one server message can sit in several folders (a JMAP email),
            // the import only filed it in the destination as well: the move ends by taking it out of its source
            // folder, or the message would stay where the user moved it from.
            auto read_folder = store_step(core, [folder = source_record.folder_id](store::Store& store) {
                return store::get_folder_record(store, folder);
            });
            auto folder = co_await std::move(read_folder);
            if (!folder) co_return std::unexpected(std::move(folder.error()));
            const contracts::RemoteRef from = folder->remote;
            if (from.account_id != plan.target.account_id || from.remote_id != plan.target.remote_id) {
                auto refile = provider_step(core, [source, from, target = plan.target,
                                                   remote = source_record.remote](std::stop_token stop) {
                    return source->mail()->move_messages_from(std::span(&remote, 1), from, target, stop);
                });
                if (auto refiled = co_await std::move(refile); !refiled)
                    co_return std::unexpected(std::move(refiled.error()));
                auto confirm = moved_with_identity(core, source, plan.target, receipt,
                                                   texts::kMoveReturnedUnexpectedIdentity);
                if (auto confirmed = co_await std::move(confirm); !confirmed)
                    co_return std::unexpected(std::move(confirmed.error()));
            }
        } else if (source->account_kind() == contracts::AccountKind::Local) {
            if (!source_gone) {
                auto remove = store_step(core, [job_id, seq](store::Store& store) {
                    return store::delete_transfer_source(store, job_id, seq);
                });
                if (auto removed = co_await std::move(remove); !removed)
                    co_return std::unexpected(std::move(removed.error()));
            }
        } else {
            auto remove = provider_step(core, [source, remote = source_record.remote](std::stop_token stop) {
                return source->mail()->delete_source_message(remote, stop);
            });
            auto removed = co_await std::move(remove);
            if (!removed) {
                const auto* error = std::get_if<ProviderError>(&removed.error());
                if (!error || !std::holds_alternative<ProviderError::NotFound>(error->variant()))
                    co_return std::unexpected(std::move(removed.error()));
            }
        }
        auto record =
            record_transfer_step(core, job_id, seq, TransferItemStep::Verified, TransferItemStep::SourceDeleted, {});
        if (auto recorded = co_await std::move(record); !recorded) co_return std::unexpected(std::move(recorded.error()));
        entry.step = JournalStep::SourceDeleted;
    }

    // Local clean-up of a source removed at its server.
    if (entry.step == JournalStep::SourceDeleted) {
        auto cleanup = store_step(core, [job_id, seq](store::Store& store) {
            return store::cleanup_transfer_source(store, job_id, seq);
        });
        if (auto cleaned = co_await std::move(cleanup); !cleaned) co_return std::unexpected(std::move(cleaned.error()));
        auto record =
            record_transfer_step(core, job_id, seq, TransferItemStep::SourceDeleted, TransferItemStep::Done, {});
        co_return co_await std::move(record);
    }
    co_return TransferResult<void>{};
}

}  // namespace quillpost::core
