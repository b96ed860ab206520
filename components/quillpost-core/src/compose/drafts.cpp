/*
 * Opens stored drafts for editing and saves edited ones. A save checks limits, account, sender,
 * folder and revision, gathers the attachments, builds a MIME message, parses it again and stores
 * the outcome as one snapshot. Opening and a completed save both end in draft_from_stored_message,
 * so the editor receives what the message really holds rather than what it sent. Id and revision
 * belong together: the caller has to send back the pair it last received, or the save ends in a
 * conflict.
 */
#include <algorithm>
#include <utility>

#include "compose/compose_steps.hpp"
#include "core/store_results.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/compose_html.hpp"
#include "quillpost/mime/outgoing.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/mail/search_documents.hpp"

namespace quillpost::core::compose {

using contracts::CoreError;
using contracts::Draft;
using contracts::LocalId;
using contracts::protocol_core_error;

namespace {

std::unexpected<CoreError> refuse(contracts::Text message) {
    return std::unexpected(protocol_core_error(message));
}

// The pointer leads into the account's own list and is valid only as long as that account is. Null
// means that no identity has the address.
const contracts::Identity* matching_identity(const contracts::Account& account, std::string_view address) {
    for (const auto& identity : account.identities)
        if (contracts::addresses_match(identity.email, address)) return &identity;
    return nullptr;
}

// The first shared Drafts folder of the identity's mailbox, else the account's own.
const contracts::Folder* drafts_folder(const std::vector<contracts::Folder>& folders, std::string_view identity) {
    // A shared folder is recognised by its shared role and its owner, an own folder by its plain
    // role. An empty identity skips the shared ones, so a draft without a sender goes to the
    // account's own folder.
    for (const auto& folder : folders) {
        if (!identity.empty() && folder.is_shared && folder.shared_role == contracts::FolderRole::Drafts &&
            folder.owner && contracts::addresses_match(*folder.owner, identity)) {
            return &folder;
        }
    }
    for (const auto& folder : folders)
        if (!folder.is_shared && folder.role == contracts::FolderRole::Drafts) return &folder;
    return nullptr;
}

std::string address_local_part(std::string_view address) {
    // Without an at sign, find gives npos and the whole address is returned.
    return std::string(address.substr(0, address.find('@')));
}

std::optional<std::string> non_empty(std::string_view name) {
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// The body as the editor holds it: line breaks as "\n" (the message carries them as CR LF).
std::string editor_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before a LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR
        // stays. The index test keeps the look ahead inside the text when a CR comes last.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

[[nodiscard]] std::expected<void, CoreError> check_counts(const Draft& draft) {
    const std::size_t recipients = draft.to.size() + draft.cc.size() + draft.bcc.size();
    // Exactly the limit is still accepted for each count. To, cc and bcc share one limit, so
    // moving recipients between them does not help.
    if (draft.attachments.size() > kMaxDraftAttachments || recipients > kMaxDraftRecipients ||
        draft.references.size() > kMaxDraftReferences) {
        return refuse(texts::kTooManyDraftItems);
    }
    const std::uint64_t content = draft.text.size() + (draft.html ? draft.html->size() : 0);
    if (content > kMaxEditorContentBytes) return refuse(texts::kEditorContentTooLarge);
    // The save later reads the revision whenever there is an id, without testing it again, so this
    // check has to come first.
    if (draft.id.has_value() != draft.revision.has_value()) return refuse(texts::kDraftIdAndRevisionTogether);
    return {};
}

[[nodiscard]] std::expected<void, CoreError> check_sender_mode(store::Store& store, const contracts::Account& account,
                                                               const contracts::Identity& identity,
                                                               const contracts::ComposeOptions& options) {
    if (options.sender_mode == contracts::SenderMode::Own) {
        // Leftover delegation fields are refused rather than ignored, so a draft cannot claim to
        // be the user's own and still name another mailbox.
        if (options.delegated_owner || options.delegated_identity) return refuse(texts::kClearDelegatedSender);
        return {};
    }
    if (!options.delegated_owner) return refuse(texts::kChooseDelegatedMailbox);
    // This is an exact comparison, unlike the address matching used to find the identity, so the
    // option must be spelled as the identity is. A missing value is unequal too and is refused.
    if (options.delegated_identity != identity.email ||
        !is_shared_mailbox_address(store, account, *options.delegated_owner)) {
        return refuse(texts::kDelegationUnavailable);
    }
    return {};
}

}  // namespace

// Decides both whether Local Folders can be chosen for a new draft and whether a draft may lack a
// sender, so a change here affects composing, opening and saving.
bool takes_local_drafts(const contracts::Account& account) {
    return account.kind == contracts::AccountKind::Local && account.capabilities.mail;
}

std::expected<Draft, CoreError> draft_from_stored_message(const store::ManagedDraft& draft,
                                                          const mime::ParsedMessage& parsed, bool sender_optional) {
    const auto& summary = parsed.summary;
    if (summary.from.empty() && !sender_optional) return refuse(texts::kDraftHasNoSender);
    Draft out;
    out.id = draft.id;
    out.revision = draft.revision;
    out.account_id = draft.record.account_id;
    // In a delegated draft From holds the mailbox owner, so the user's identity has to come from
    // the options. The fallback is evaluated in either case, which is why it tests for an empty
    // From before taking the first entry.
    out.identity_email =
        parsed.options.delegated_identity.value_or(summary.from.empty() ? std::string() : summary.from.front().email);
    out.to = summary.to;
    out.cc = summary.cc;
    out.bcc = summary.bcc;
    out.subject = summary.subject;
    out.text = editor_text(parsed.text);
    out.in_reply_to = parsed.in_reply_to;
    out.references = parsed.references;
    out.options = parsed.options;
    out.attachments = copy_attachment_list(draft.record, parsed);
    if (parsed.html) {
        // Pictures in the HTML can refer only to attachments the draft really has, so the allowed
        // ids are taken from the list just copied.
        std::vector<std::string> allowed;
        for (const auto& attachment : out.attachments)
            if (attachment.content_id) allowed.push_back(*attachment.content_id);
        out.html = mime::mark_quoted_html(*parsed.html, allowed);
    }
    return out;
}

std::expected<Draft, CoreError> open_editable_draft(store::Store& store, LocalId draft_id) {
    auto stored = to_core(store::get_editable_draft(store, draft_id));
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto parsed = load_message_mime(store, stored->record);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    bool sender_optional = false;
    // The accounts are read only when From is missing. If the draft's account is no longer in the
    // list, or is not one for local drafts, the missing sender is an error.
    if (parsed->summary.from.empty()) {
        auto accounts = to_core(store::list_account_records(store));
        if (!accounts) return std::unexpected(std::move(accounts.error()));
        sender_optional = std::any_of(accounts->begin(), accounts->end(), [&](const contracts::Account& account) {
            return account.id == stored->record.account_id && takes_local_drafts(account);
        });
    }
    return draft_from_stored_message(*stored, *parsed, sender_optional);
}

std::expected<Draft, CoreError> save_draft_locally(store::Store& store, const ComposeContext& context,
                                                   const Draft& draft, std::span<const std::string> paths,
                                                   const std::optional<std::string>& inline_path) {
    // Limits come first because they need nothing from the store.
    if (auto counted = check_counts(draft); !counted) return std::unexpected(std::move(counted.error()));

    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto account = std::find_if(accounts->begin(), accounts->end(),
                                [&](const contracts::Account& a) { return a.id == draft.account_id; });
    if (account == accounts->end()) return std::unexpected(not_found_core_error());
    // A Local Folders draft without an identity is written without a sender.
    const bool local_drafts = takes_local_drafts(*account);
    if (!local_drafts && (!account->capabilities.mail || !account->capabilities.drafts_on_server)) {
        return std::unexpected(unsupported_core_error(texts::kDraftsNeedServerDrafts));
    }
    // Stays null only for a Local Folders draft with an empty sender address, and the steps below
    // read null as "no sender". A local draft that does name an address is checked like any other.
    const contracts::Identity* identity = nullptr;
    if (!local_drafts || !draft.identity_email.empty()) {
        identity = matching_identity(*account, draft.identity_email);
        if (identity == nullptr) return refuse(texts::kChooseAccountIdentity);
        if (auto mode = check_sender_mode(store, *account, *identity, draft.options); !mode) {
            return std::unexpected(std::move(mode.error()));
        }
    } else if (draft.options.sender_mode != contracts::SenderMode::Own) {
        return refuse(texts::kDelegationUnavailable);
    } else if (draft.options.delegated_owner || draft.options.delegated_identity) {
        return refuse(texts::kClearDelegatedSender);
    }
    auto folders = to_core(store::list_folder_records(store, account->id));
    if (!folders) return std::unexpected(std::move(folders.error()));
    const contracts::Folder* target = drafts_folder(*folders, identity ? std::string_view(identity->email) : "");
    if (target == nullptr || target->is_virtual || !target->can_add_items)
        return refuse(contracts::kSynchronizeDraftsFolderFirst);

    std::optional<store::ManagedDraft> stored;
    if (draft.id) {
        auto read = to_core(store::get_editable_draft(store, *draft.id));
        if (!read) return std::unexpected(std::move(read.error()));
        // Catches a stale draft before attachments are read and the message is built. The account
        // is compared as well, so saving cannot move a draft from one account to another.
        if (read->revision != *draft.revision || read->id != *draft.id || read->record.account_id != draft.account_id) {
            return std::unexpected(new_core_error("Conflict", texts::kDraftChangedReopen, false));
        }
        stored = std::move(*read);
    }
    const std::uint64_t limit = message_size_limit(*account);

    auto resolved = resolve_draft_attachments(store, draft.attachments, limit);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!paths.empty()) {
        auto changed = append_attachment_files(context.chosen, *resolved, paths, limit);
        if (!changed) return std::unexpected(std::move(changed.error()));
        // When no file was added nothing is saved, and the caller's draft comes back with its
        // edits as they were. The second read makes sure that the draft was not changed while
        // files were being attached; a new draft has no stored version to compare.
        if (!*changed) {
            if (!draft.id) return draft;
            auto again = to_core(store::get_editable_draft(store, *draft.id));
            if (!again) return std::unexpected(std::move(again.error()));
            if (again->revision != *draft.revision || again->id != *draft.id) {
                return std::unexpected(new_core_error("Conflict", texts::kDraftChangedWhileAttaching, false));
            }
            return draft;
        }
    }
    if (inline_path) {
        if (auto added = add_inline_image(context.chosen, *resolved, *inline_path, limit); !added) {
            return std::unexpected(std::move(added.error()));
        }
    }

    const bool own = draft.options.sender_mode == contracts::SenderMode::Own;
    std::string expected_sender;
    mime::OutgoingMessage message;
    if (identity == nullptr) {
        // No From header at all: the message builder leaves out a sender without an address.
    } else if (own) {
        expected_sender = identity->email;
        message.from = {non_empty(identity->name), identity->email};
    } else {
        // On behalf of a mailbox, From is its owner, shown under the part before the at sign, and
        // Sender names the user. The owner is therefore the address expected when the message is
        // parsed again.
        expected_sender = *draft.options.delegated_owner;
        message.from = {address_local_part(*draft.options.delegated_owner), *draft.options.delegated_owner};
        message.sender = contracts::Address{non_empty(identity->name), identity->email};
    }
    if (identity != nullptr && identity->reply_to) message.reply_to.push_back({std::nullopt, *identity->reply_to});
    message.to = draft.to;
    message.cc = draft.cc;
    message.bcc = draft.bcc;
    message.subject = draft.subject;
    message.text = draft.text;
    message.in_reply_to = draft.in_reply_to;
    message.references = draft.references;
    message.options = draft.options;
    // Keeps the message id the same from one save to the next.
    if (stored) message.message_id = stored->record.message_id;
    // Has to follow both attachment steps, since the pictures in the HTML are checked against the
    // complete list.
    if (draft.html) message.html = check_referenced_inline_images(*resolved, *draft.html);
    for (const auto& entry : *resolved) {
        // The data is passed as a span, not a copy, so the resolved attachments must stay
        // untouched until the message has been built.
        message.attachments.push_back({entry.filename, entry.mime_type,
                                       std::as_bytes(std::span(entry.data.data(), entry.data.size())),
                                       entry.content_id});
    }
    auto built = mime::build_draft_message(message, limit, context.clock, context.random);
    if (!built) return std::unexpected(contracts::core_error_from_provider(std::move(built.error())));

    contracts::MessageState state;
    state.received_at = contracts::DateTime::from_sys(context.clock.now());
    state.flags.seen = true;
    state.flags.draft = true;
    // The summary, the search document and the returned draft all come from this second parse, so
    // they agree with the stored bytes.
    auto parsed = mime::parse_mime_message(built->bytes(), target->remote, state);
    if (!parsed) return std::unexpected(contracts::core_error_from_provider(std::move(parsed.error())));
    // A sender that did not survive building is caught here: the message must have exactly one
    // From address, the expected one, or none at all for a draft without an identity.
    const bool sender_as_built =
        identity == nullptr ? parsed->summary.from.empty()
                            : parsed->summary.from.size() == 1 &&
                                  contracts::addresses_match(parsed->summary.from.front().email, expected_sender);
    if (!sender_as_built) return refuse(texts::kIdentityInvalidSender);

    store::DraftSnapshot snapshot;
    snapshot.target_folder_id = target->id;
    // Names the version this save replaces. Left unset for a draft that has not been stored
    // before.
    if (stored) snapshot.existing = store::DraftSave::Existing{stored->id, stored->revision};
    snapshot.projection.received_at = state.received_at;
    snapshot.projection.flags = state.flags;
    const std::string_view view = built->view();
    snapshot.projection.raw.assign(view.begin(), view.end());
    // Taken from the same bytes that are stored as the raw message, so the two must be set from
    // one view.
    snapshot.projection.fingerprint = contracts::Fingerprint::of(view);
    snapshot.composed.summary = parsed->summary;
    snapshot.composed.summary.folder = target->remote;
    snapshot.composed.summary.size = view.size();
    snapshot.composed.complete = true;
    snapshot.document = store::build_search_document(store::envelope_headers(parsed->summary), parsed->text);
    auto saved = to_core(store::save_draft_snapshot(store, std::move(snapshot)));
    if (!saved) return std::unexpected(std::move(saved.error()));
    // The id and revision come from the saved record, not from the draft passed in; the next save
    // has to use them.
    return draft_from_stored_message(*saved, *parsed, identity == nullptr);
}

}  // namespace quillpost::core::compose
