// The mail facet of JmapProvider: folder list, synchronisation, message reads and changes of existing messages.
#include <algorithm>
#include <optional>
#include <map>

#include "blob_downloads.hpp"
#include "connections.hpp"
#include "errors.hpp"
#include "folders.hpp"
#include "identifiers.hpp"
#include "mail_changes.hpp"
#include "mail_import.hpp"
#include "mail_reads.hpp"
#include "mail_search.hpp"
#include "mail_sync.hpp"
#include "method_errors.hpp"
#include "push.hpp"
#include "server_placement.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "texts.hpp"
#include "validation.hpp"

namespace quillpost::jmap {

using contracts::CancelToken;
using contracts::JsonValue;
using contracts::ProviderResult;
using contracts::RemoteRef;

namespace {

// What a mailbox change's SetError without words refused, in a sentence of ours, for the types that say it; none
// for a type that names nothing the user could act on.
std::optional<contracts::Text> mailbox_refusal_reason(std::string_view type, const JsonValue& set_error) {
    // The types up to "rateLimit" stand for one cause each. Only "invalidProperties" needs a look
    // at the rest of the SetError, and any type not listed returns none, so that the caller keeps
    // the error it already has.
    if (type == "mailboxHasChild") return contracts::kServerKeepsFolderWithSubfolders;
    if (type == "mailboxHasEmail") return contracts::kServerKeepsFolderWithMessages;
    if (type == "singleton") return contracts::kServerKeepsOneSuchFolder;
    if (type == "overQuota") return contracts::kServerStorageFull;
    if (type == "rateLimit") return contracts::kServerTakesNoChangesNow;
    if (type != "invalidProperties") return std::nullopt;
    // The "properties" member comes from the server and may be missing, of another type or hold
    // entries that are not strings. All of these count as not naming the property, so a malformed
    // list ends in the general sentence about folder settings.
    const auto names = [&](std::string_view property) {
        const JsonValue* properties = set_error.find("properties");
        if (properties == nullptr || properties->if_array() == nullptr) return false;
        return std::ranges::any_of(*properties->if_array(), [&](const JsonValue& each) {
            return each.if_string() != nullptr && *each.if_string() == property;
        });
    };
    // The name is asked about first, so a refusal that lists both "name" and "parentId" is
    // reported as one of the name.
    if (names("name")) return contracts::kServerRefusesFolderName;
    if (names("parentId")) return contracts::kServerRefusesFolderPlace;
    return contracts::kServerRefusesFolderSettings;
}

// A mailbox change the server refuses for a reason of its own (a mailbox that still holds children or messages, a
// name it will not take) carries its SetError's description: those words are what the user is shown, where the
// general sentence said nothing of why. Without a description (Cyrus gives none for a mailbox with children, or a
// name it keeps for itself), a sentence of ours says what the type refused. The kinds the callers act on (missing,
// forbidden, conflicting) stay as they are, and so do the Protocol ones: only their text changes.
// A "serverFail" of the one mailbox with words is such a refusal too, not a server in trouble: Cyrus answers so a
// name it will not take ("Invalid mailbox name"), which asked again would be refused again.
[[nodiscard]] ProviderResult<void> check_mailbox_set_answer(const JsonValue& answer, std::string_view confirm_key,
                                                            std::string_view refusal_key, std::string_view id,
                                                            bool tolerate_not_found) {
    // The shared check decides whether the change succeeded and of which kind a failure is. What
    // follows runs only on a failure, and each exit without better words returns that first
    // result.
    auto checked = check_set_answer(answer, confirm_key, refusal_key, id, tolerate_not_found);
    if (checked) return checked;
    const JsonValue* refusals = answer.find(refusal_key);
    // Looks up the SetError of this one id, testing the type at each level because the answer is
    // the server's. A failure without such an entry, for example an answer that mentions the id
    // nowhere, keeps the error of the shared check.
    const JsonValue* set_error = refusals != nullptr && refusals->if_object() != nullptr ? refusals->find(id) : nullptr;
    if (set_error == nullptr || set_error->if_object() == nullptr) return checked;
    const JsonValue* type_member = set_error->find("type");
    const std::string_view type =
        type_member != nullptr && type_member->if_string() != nullptr ? std::string_view(*type_member->if_string())
                                                                      : std::string_view();
    const bool server_fail = type == "serverFail";
    // Lets two cases pass: errors of kind Protocol and the type "serverFail", whatever kind the
    // shared check gave it. Other kinds leave here untouched, as callers branch on them.
    if (checked.error().kind() != contracts::ProviderErrorKind::Protocol && !server_fail) return checked;
    const JsonValue* description = set_error->find("description");
    // A description of nothing but white space counts as none, since it would show the user an
    // empty message. Trimming serves this test only; the words are passed on exactly as the server
    // wrote them.
    if (description != nullptr && description->if_string() != nullptr &&
        !contracts::text::trim_ascii_whitespace(*description->if_string()).empty()) {
        return std::unexpected(contracts::protocol_error(contracts::UserText::verbatim(*description->if_string())));
    }
    // Stops a "serverFail" without words, if its kind isn't Protocol: with no description nothing
    // says that the mailbox itself was refused, so it stays the failure it was. A "serverFail"
    // that reads "Invalid mailbox name" has already left above as a Protocol error.
    if (checked.error().kind() != contracts::ProviderErrorKind::Protocol) return checked;
    if (auto reason = mailbox_refusal_reason(type, *set_error)) return std::unexpected(contracts::refusal_for(*reason));
    return checked;
}

// One Mailbox/set create of `mailbox` in `account`, answered with the new mailbox as the folder list reads it.
[[nodiscard]] ProviderResult<contracts::RemoteFolder> create_mailbox(contracts::LocalId local_account,
                                                                     const JmapConnection& c,
                                                                     const std::string& account,
                                                                     JsonValue::Object mailbox,
                                                                     const CancelToken& cancel) {
    // "qp" is the creation id that ties the request to its answer: the same key is looked up under
    // "created" or "notCreated" below. It need only be unique within the request, which creates a
    // single mailbox.
    JsonValue::Object create{{"qp", JsonValue(std::move(mailbox))}};
    auto answer = jmap_api_call(c, account, "Mailbox/set",
                                JsonValue(JsonValue::Object{{"create", JsonValue(std::move(create))}}), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    if (auto confirmed = check_mailbox_set_answer(*answer, "created", "notCreated", "qp", false); !confirmed) {
        return std::unexpected(confirmed.error());
    }
    // Going straight through "created" is allowed only because the check above succeeded, so the
    // two must stay in this order. The "id" is still tested, as it is needed to find the new
    // folder.
    const JsonValue* created = answer->find("created")->find("qp");
    const JsonValue* id = created != nullptr ? created->find("id") : nullptr;
    if (id == nullptr || id->if_string() == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));
    // The create answer isn't turned into a folder directly. Reading the list again gives the
    // caller the new folder in the same form that list_folders returns.
    auto folders = jmap_read_mailboxes(local_account, c, cancel);
    if (!folders) return std::unexpected(folders.error());
    // Folders in the list carry ids qualified by their JMAP account, so the bare id from the
    // server has to be qualified the same way before the comparison. The NotFound after the loop
    // means that the mailbox was created but the list read afterwards doesn't show it.
    const std::string wanted = qualified_jmap_id(account, *id->if_string());
    for (auto& folder : *folders) {
        if (folder.remote.remote_id == wanted) return std::move(folder);
    }
    return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
}

}  // namespace

// Identifies the source by the API address together with the account id, so two accounts on one
// server differ, and so does one account id on two servers. Writing them as a JSON array keeps the
// border between the two strings unambiguous, which plain joining would not.
ProviderResult<std::optional<std::string>> JmapProvider::source_identity(const CancelToken&) {
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    const JmapSession& s = (*connection)->session;
    return contracts::json::write_json(std::vector<std::string>{s.api_url.href(), s.account_id});
}

ProviderResult<std::vector<contracts::RemoteFolder>> JmapProvider::list_folders(const CancelToken& cancel) {
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_read_mailboxes(account_id(), **connection, cancel);
}

// Creates the folder in the account of its parent, which may be a shared one, or at the top level
// of the session's own account when no parent is given. The name and the form of the parent
// reference are checked before a session is asked for, so bad input costs no connection.
ProviderResult<contracts::RemoteFolder> JmapProvider::create_folder(const std::optional<RemoteRef>& parent,
                                                                    std::string_view name, const CancelToken& cancel) {
    if (auto valid = validate_folder_name(name); !valid) return std::unexpected(valid.error());
    if (parent) {
        if (auto checked = check_remote_item_id(account_id(), *parent); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    std::string account = c.session.account_id;
    // A null "parentId" is how JMAP says top level. It stays null unless a parent was given and
    // resolved.
    JsonValue parent_id(nullptr);
    if (parent) {
        auto resolved = resolve_remote_item(account_id(), c.session, *parent);
        if (!resolved) return std::unexpected(resolved.error());
        // The account and the parent id must change together: a mailbox id has meaning only inside
        // its own JMAP account.
        account = resolved->account_id;
        parent_id = JsonValue(std::string(resolved->object_id));
    }
    JsonValue::Object mailbox{
        {"name", JsonValue(std::string(name))}, {"parentId", std::move(parent_id)}, {"isSubscribed", JsonValue(true)}};
    return create_mailbox(account_id(), c, account, std::move(mailbox), cancel);
}

ProviderResult<contracts::RemoteFolder> JmapProvider::create_role_folder(contracts::FolderRole role,
                                                                         std::string_view name,
                                                                         const CancelToken& cancel) {
    if (auto valid = validate_folder_name(name); !valid) return std::unexpected(valid.error());
    // A role that JMAP has no name for can't be asked of the server, so it is refused as
    // Unsupported before any session is opened.
    const auto role_name = jmap_role_name(role);
    if (!role_name) {
        return std::unexpected(
            contracts::ProviderError(contracts::ProviderError::Unsupported{contracts::kSynchronizeDraftsFolderFirst}));
    }
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    // Unlike create_folder this takes no parent: a role folder is created at the top level of the
    // session's own account, never in a shared one. The role travels in the create itself, so
    // there is no moment at which the folder exists without it.
    JsonValue::Object mailbox{{"name", JsonValue(std::string(name))},
                              {"parentId", JsonValue(nullptr)},
                              {"role", JsonValue(std::string(*role_name))},
                              {"isSubscribed", JsonValue(true)}};
    return create_mailbox(account_id(), c, c.session.account_id, std::move(mailbox), cancel);
}

ProviderResult<void> JmapProvider::rename_folder(const RemoteRef& folder, std::string_view name,
                                                 const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    if (auto valid = validate_folder_name(name); !valid) return std::unexpected(valid.error());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    auto mailbox = resolve_remote_item(account_id(), (*connection)->session, folder);
    if (!mailbox) return std::unexpected(mailbox.error());
    // The patch names only "name", so the folder keeps its parent, its role and its messages.
    JsonValue::Object update{
        {std::string(mailbox->object_id), JsonValue(JsonValue::Object{{"name", JsonValue(std::string(name))}})}};
    auto answer = jmap_api_call(**connection, mailbox->account_id, "Mailbox/set",
                                JsonValue(JsonValue::Object{{"update", JsonValue(std::move(update))}}), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    // The final false means that a folder the server no longer has is an error here, where
    // delete_folder accepts it.
    return check_mailbox_set_answer(*answer, "updated", "notUpdated", mailbox->object_id, false);
}

// Reads the folder list before it destroys anything, because the reference alone doesn't tell
// whether the folder has a role. A folder missing from that list is NotFound, while one that
// vanishes between the list and the destroy counts as deleted, through the true passed to the last
// check.
ProviderResult<void> JmapProvider::delete_folder(const RemoteRef& folder, const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    auto mailbox = resolve_remote_item(account_id(), c.session, folder);
    if (!mailbox) return std::unexpected(mailbox.error());
    auto folders = jmap_read_mailboxes(account_id(), c, cancel);
    if (!folders) return std::unexpected(folders.error());
    // Compares the remote id as text, so the reference has to carry the id in the form in which
    // the folder list gives it.
    auto found = std::ranges::find(*folders, folder.remote_id, [](const auto& f) { return f.remote.remote_id; });
    if (found == folders->end()) return std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{}));
    // Both fields are asked, so that the role folders of shared accounts are protected like the
    // user's own.
    if (found->role || found->shared_role) return std::unexpected(protocol(contracts::kRoleFolderDelete));
    // Only an empty mailbox is destroyed: the server refuses one that still holds messages.
    JsonValue::Object arguments{{"destroy", JsonValue(JsonValue::Array{JsonValue(std::string(mailbox->object_id))})},
                                {"onDestroyRemoveEmails", JsonValue(false)}};
    auto answer = jmap_api_call(c, mailbox->account_id, "Mailbox/set", JsonValue(std::move(arguments)), {}, cancel);
    if (!answer) return std::unexpected(answer.error());
    return check_mailbox_set_answer(*answer, "destroyed", "notDestroyed", mailbox->object_id, true);
}

ProviderResult<contracts::MailDelta> JmapProvider::sync_folder(const RemoteRef& folder,
                                                               const std::optional<std::string>& checkpoint,
                                                               const contracts::SyncWindow& window,
                                                               const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    // The empty optional stands where sync_folder_bounded passes its cutoff: this synchronisation
    // is limited by the window alone.
    return jmap_mailbox_sync(account_id(), **connection, folder, checkpoint, window, std::nullopt, cancel);
}

ProviderResult<contracts::MailDelta> JmapProvider::sync_folder_bounded(const RemoteRef& folder,
                                                                       const std::optional<std::string>& checkpoint,
                                                                       const contracts::BoundedWindow& window,
                                                                       const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    // Splits the bounded window in two: its days become an ordinary SyncWindow and its cutoff
    // travels beside it. Both kinds of synchronisation thus run through the same
    // jmap_mailbox_sync.
    return jmap_mailbox_sync(account_id(), **connection, folder, checkpoint,
                             contracts::SyncWindow(contracts::SyncWindowDays{window.days}), window.cutoff, cancel);
}

// Returns summaries only for emails that the server still has and that still lie in `folder`. The
// result can therefore be shorter than `remote_ids`, and a caller must match by id and not by
// position.
ProviderResult<std::vector<contracts::MessageSummary>> JmapProvider::fetch_summaries(
    const RemoteRef& folder, std::span<const std::string> remote_ids, const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    auto mailbox = resolve_remote_item(account_id(), c.session, folder);
    if (!mailbox) return std::unexpected(mailbox.error());
    std::vector<std::string> ids;
    ids.reserve(remote_ids.size());
    for (const auto& remote_id : remote_ids) {
        auto name = parse_jmap_remote_id(remote_id, c.session.account_id);
        if (!name) return std::unexpected(name.error());
        // All ids are fetched with one account's calls, so an id of another account is refused
        // here. Sent along, its bare object id could name a different email in the folder's
        // account.
        if (name->account_id != mailbox->account_id) return std::unexpected(permission_denied());
        ids.emplace_back(name->object_id);
    }
    auto emails = jmap_email_get_chunks(account_id(), c, mailbox->account_id, ids, cancel);
    if (!emails) return std::unexpected(emails.error());
    std::vector<contracts::MessageSummary> summaries;
    for (auto& email : *emails) {
        // An email can exist and yet have left this mailbox since the caller learned its id. Its
        // summary would place it in a folder it is no longer in, so it is skipped without an
        // error.
        if (email.in_mailbox(mailbox->object_id)) {
            summaries.push_back(jmap_message_summary(std::move(email), folder, mailbox->account_id));
        }
    }
    return summaries;
}

ProviderResult<contracts::MessageBytes> JmapProvider::fetch_raw_message(const RemoteRef& message,
                                                                        const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    // The download needs the blob id and size, which the reference doesn't hold, so the email's
    // record is read first. The blob is then asked for in the account that the reference names,
    // which for a shared mailbox isn't the session's own.
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return contracts::MessageBytes(std::move(*bytes));
}

namespace {

// Positions in `messages` by JMAP account and email id; a message named twice is asked for once for both.
using EmailPositions = std::map<std::string, std::map<std::string, std::vector<std::size_t>>>;

// Inverts the list so that answers, which come by id, find their way back to the caller's
// positions. For the messages x, y, x of account a the result is a: {x: [0, 2], y: [1]}. One
// reference that doesn't resolve fails the whole list.
[[nodiscard]] ProviderResult<EmailPositions> email_positions(contracts::LocalId account, const JmapConnection& c,
                                                             std::span<const RemoteRef> messages) {
    EmailPositions wanted;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto name = resolve_remote_item(account, c.session, messages[i]);
        if (!name) return std::unexpected(name.error());
        wanted[std::string(name->account_id)][std::string(name->object_id)].push_back(i);
    }
    return wanted;
}

}  // namespace

// Reports each message through `deliver` under its position in `messages`. The order of the calls
// isn't that of the list: emails that are missing are reported while the records are read, the
// bytes only after the records of all accounts are in. An error returned as a whole can thus
// follow some deliveries.
ProviderResult<void> JmapProvider::fetch_raw_messages(std::span<const RemoteRef> messages,
                                                     const contracts::RawMessageSink& deliver,
                                                     const CancelToken& cancel) {
    for (const auto& message : messages) {
        if (auto checked = check_remote_item_id(account_id(), message); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    auto positions = email_positions(account_id(), c, messages);
    if (!positions) return std::unexpected(positions.error());
    // The map is consumed below: entries are erased as their records arrive, so what is left of an
    // account afterwards is what the server didn't return.
    EmailPositions& wanted = *positions;
    std::vector<BlobDownload> downloads;
    downloads.reserve(messages.size());
    for (auto& [account, emails] : wanted) {
        std::vector<std::string> ids;
        ids.reserve(emails.size());
        for (const auto& [id, positions] : emails) ids.push_back(id);
        auto records = jmap_email_blob_chunks(account_id(), c, account, ids, cancel);
        if (!records) return std::unexpected(records.error());
        for (const auto& email : *records) {
            auto found = emails.find(email.id);
            // Skips a record that wasn't asked for, and also a second record of the same email,
            // whose entry is already erased. Without this a repeated record would queue its
            // downloads twice.
            if (found == emails.end()) continue;
            // A message named twice gets one download entry per position, so that each position
            // receives its own result.
            for (const auto position : found->second) {
                downloads.push_back(BlobDownload{position, account, email.blob_id, email.size});
            }
            emails.erase(found);
        }
        // Runs after the records of this account are all handled; before that, an id still in the
        // map would only mean that its record had not come yet. A missing email is told to its own
        // positions and doesn't stop the others.
        for (const auto& [id, positions] : emails) {
            for (const auto position : positions) {
                deliver(position, std::unexpected(contracts::ProviderError(contracts::ProviderError::NotFound{})));
            }
        }
    }
    // Starts once for all accounts together, so the limit on parallel downloads holds across them.
    // The failure of one blob goes to the sink under its position like any other result.
    return jmap_download_blobs(
        c, downloads, jmap_parallel_downloads(c.session),
        [&deliver](std::size_t position, ProviderResult<std::string> bytes) {
            if (!bytes) {
                deliver(position, std::unexpected(std::move(bytes.error())));
            } else {
                deliver(position, contracts::MessageBytes(std::move(*bytes)));
            }
        },
        cancel);
}

// Answers one standing per message, in the order of the input. Being found by id is the whole
// test: the content of a JMAP email can't change under its id, so no bytes are compared, and a
// change of mailbox or keywords doesn't count.
ProviderResult<std::vector<contracts::SourceStanding>> JmapProvider::check_sources_unchanged(
    std::span<const RemoteRef> messages, const CancelToken& cancel) {
    for (const auto& message : messages) {
        if (auto checked = check_remote_item_id(account_id(), message); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    auto wanted = email_positions(account_id(), c, messages);
    if (!wanted) return std::unexpected(wanted.error());
    // Everything starts as Gone and is raised only by an email that the server returns, so ids
    // missing from the answer need no step of their own.
    std::vector<contracts::SourceStanding> standing(messages.size(), contracts::SourceStanding::Gone);
    for (const auto& [account, emails] : *wanted) {
        std::vector<std::string> ids;
        ids.reserve(emails.size());
        for (const auto& [id, positions] : emails) ids.push_back(id);
        auto found = jmap_email_placement_chunks(account_id(), c, account, ids, cancel);
        if (!found) return std::unexpected(found.error());
        for (const auto& email : *found) {
            auto asked = emails.find(email.id);
            if (asked == emails.end()) continue;
            // A message listed twice has two positions, and both must be raised; the one left out
            // would read as Gone.
            for (const auto position : asked->second) standing[position] = contracts::SourceStanding::Unchanged;
        }
    }
    return standing;
}

ProviderResult<contracts::MessageBytes> JmapProvider::fetch_partial_message(const RemoteRef& message,
                                                                            std::string_view part_id,
                                                                            const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    // One error serves three cases below: an email without an attachment list, a part id that
    // isn't in the list, and a part without a blob to download.
    const contracts::ProviderError not_found{contracts::ProviderError::NotFound{}};
    if (!email->attachments) return std::unexpected(not_found);
    // Only the attachment list is searched, so the id of a text body that isn't listed there ends
    // as NotFound. The part id is itself optional and is tested before it is compared.
    const auto part = std::ranges::find_if(*email->attachments,
                                           [&](const WirePart& p) { return p.part_id && *p.part_id == part_id; });
    if (part == email->attachments->end() || !part->blob_id) return std::unexpected(not_found);
    // Downloads the blob of the part with the size of the part, not those of the whole email.
    auto bytes = jmap_download_message(**connection, name->account_id, *part->blob_id, part->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    return contracts::MessageBytes(std::move(*bytes));
}

ProviderResult<std::unique_ptr<contracts::PushStream>> JmapProvider::open_push(std::span<const RemoteRef> folders,
                                                                               const CancelToken& cancel) {
    // The folders are checked for belonging to this account but not passed on: the stream is
    // opened for the connection and isn't narrowed to them.
    for (const auto& folder : folders) {
        if (auto checked = check_remote_item_id(account_id(), folder); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_open_push(**connection, cancel);
}

ProviderResult<void> JmapProvider::set_flags(std::span<const RemoteRef> messages, const contracts::FlagsPatch& patch,
                                             const CancelToken& cancel) {
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_update_emails(account_id(), **connection, messages, jmap_flags_patch(patch), cancel);
}

ProviderResult<void> JmapProvider::set_keywords(std::span<const RemoteRef> messages, std::span<const std::string> add,
                                                std::span<const std::string> remove, const CancelToken& cancel) {
    // Built before the session is asked for, so an invalid keyword fails without a connection and
    // without any message changed.
    auto patch = jmap_keywords_patch(add, remove);
    if (!patch) return std::unexpected(patch.error());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_update_emails(account_id(), **connection, messages, *patch, cancel);
}

ProviderResult<void> JmapProvider::move_messages(std::span<const RemoteRef> messages, const RemoteRef& target,
                                                 const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), target); !checked) return std::unexpected(checked.error());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_file_emails(account_id(), **connection, messages, target, MailboxChange::Move, cancel);
}

ProviderResult<void> JmapProvider::copy_messages(std::span<const RemoteRef> messages, const RemoteRef& target,
                                                 const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), target); !checked) return std::unexpected(checked.error());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_file_emails(account_id(), **connection, messages, target, MailboxChange::Copy, cancel);
}

ProviderResult<std::vector<contracts::ServerPlacement>> JmapProvider::place_on_server(
    std::span<const contracts::ServerPlacementRequest> messages, const RemoteRef& target, bool move,
    std::span<const std::string> claimed, const CancelToken& cancel) {
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_place_on_server(account_id(), **connection, messages, target, move, claimed, cancel);
}

// Permanent deletion destroys the emails wherever they lie; otherwise they are moved to Trash,
// which takes them out of all other mailboxes. An email that is already in Trash simply stays
// there.
ProviderResult<void> JmapProvider::delete_messages(std::span<const RemoteRef> messages, bool permanent,
                                                   const CancelToken& cancel) {
    for (const auto& message : messages) {
        if (auto checked = check_remote_item_id(account_id(), message); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    if (permanent) return jmap_destroy_emails(account_id(), c, messages, cancel);
    // Each JMAP account's messages go to that account's own Trash.
    std::map<std::string, std::vector<RemoteRef>, std::less<>> by_account;
    // Grouping is needed because jmap_file_emails refuses a list that spans accounts. Every
    // reference is resolved in this loop, before the first move, so a bad one leaves all messages
    // where they were.
    for (const auto& message : messages) {
        auto name = resolve_remote_item(account_id(), c.session, message);
        if (!name) return std::unexpected(name.error());
        by_account[std::string(name->account_id)].push_back(message);
    }
    // Accounts are handled one after the other, and the first failure ends the loop. Messages of
    // accounts that were done before it stay in their Trash, for instance when a later account has
    // no mailbox with that role.
    for (const auto& [jmap_account, refs] : by_account) {
        auto trash = jmap_find_role_mailbox(account_id(), c, jmap_account, contracts::FolderRole::Trash, cancel);
        if (!trash) return std::unexpected(trash.error());
        auto moved = jmap_file_emails(account_id(), c, refs, *trash, MailboxChange::Move, cancel);
        if (!moved) return moved;
    }
    return {};
}

ProviderResult<RemoteRef> JmapProvider::save_draft(const RemoteRef& drafts, const contracts::MessageBytes& message,
                                                   const std::optional<RemoteRef>& replaces,
                                                   const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), drafts); !checked) return std::unexpected(checked.error());
    if (replaces) {
        if (auto checked = check_remote_item_id(account_id(), *replaces); !checked) {
            return std::unexpected(checked.error());
        }
    }
    // Taken before the session is asked for and held until the draft is saved. import_message and
    // import_messages take the same connect_lock(), so those writes and this one run one at a
    // time.
    contracts::MutexLock writing(connect_lock());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_save_draft(account_id(), **connection, drafts, message, replaces, cancel);
}

// Sends in a fixed order: checks that need no writing, the lookup of Drafts and Sent, storing the
// message as a draft, submitting it, and last the filing or removal of the stored copy. Whatever
// can fail without touching the server's data comes before the store, so such a failure leaves no
// draft behind.
ProviderResult<contracts::SendReceipt> JmapProvider::send_message(const contracts::MessageBytes& message,
                                                                  const contracts::SmtpEnvelope& envelope,
                                                                  bool save_to_sent, const CancelToken& cancel) {
    if (!valid_send_envelope(envelope)) return std::unexpected(protocol(texts::kInvalidSendEnvelope));
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    const JmapConnection& c = **connection;
    if (!session_supports_capability(c.session, capability::kSubmission)) {
        return std::unexpected(unsupported_capability(texts::kSubmissionNotOffered));
    }
    // A receipt that was asked for but can't be promised refuses the send, rather than letting the
    // message go out without one.
    if (envelope.request_delivery_receipt && !jmap_submission_capability(c.session)) {
        return std::unexpected(unsupported_capability(texts::kNoDsn));
    }
    auto identities = jmap_read_identities(c, cancel);
    if (!identities) return std::unexpected(identities.error());
    // The identity must match the envelope's sender, ignoring ASCII case, because its id is what
    // the submission names. Without one the send is refused before the message is stored.
    const auto identity = std::ranges::find_if(
        *identities, [&](const WireIdentity& i) { return contracts::text::iequals_ascii(i.email, envelope.from); });
    if (identity == identities->end()) return std::unexpected(permission_denied());
    // Sending as a shared mailbox keeps the message in that mailbox's own account.
    std::string store_account = c.session.account_id;
    // Looks for a shared account whose name is the sender's address and takes the first. If none
    // matches, the session's own account chosen above stays: a sender that is merely another
    // identity of the user is stored there.
    for (const auto& account : c.session.accounts) {
        if (!account.personal && contracts::text::iequals_ascii(account.name, envelope.from)) {
            store_account = account.id;
            break;
        }
    }
    // Decides who tidies up after the send. The "onSuccess" arguments of a submission act on
    // emails of the account the call names, which below is the session's own, so a copy stored in
    // another account needs a call of its own afterwards.
    const bool primary = store_account == c.session.account_id;
    auto drafts = jmap_find_role_mailbox(account_id(), c, store_account, contracts::FolderRole::Drafts, cancel);
    if (!drafts) return std::unexpected(drafts.error());
    std::optional<RemoteRef> sent;
    // Sent is looked up before anything is stored or submitted, so a missing Sent folder stops the
    // send instead of turning up once the message is out.
    if (save_to_sent) {
        auto found = jmap_find_role_mailbox(account_id(), c, store_account, contracts::FolderRole::Sent, cancel);
        if (!found) return std::unexpected(found.error());
        sent = std::move(*found);
    }
    // A send that the sync engine prepared finds its copy in Drafts here by its bytes, so that one email is
    // submitted and filed in Sent, never a second.
    auto stored = save_draft(*drafts, message, std::nullopt, cancel);
    // save_draft takes connect_lock() itself and has released it by now, so the submission below
    // doesn't hold up other writers.
    if (!stored) return std::unexpected(stored.error());
    auto email = resolve_remote_item(account_id(), c.session, *stored);
    if (!email) return std::unexpected(email.error());

    // The change that turns the stored draft into a sent message. Clearing "$draft" is part of it
    // in each case; with a Sent folder the whole "mailboxIds" is replaced too, which takes the
    // email out of Drafts in the same step.
    JsonValue::Object sent_patch{{"keywords/$draft", JsonValue(nullptr)}};
    if (sent) {
        auto mailbox = resolve_remote_item(account_id(), c.session, *sent);
        if (!mailbox) return std::unexpected(mailbox.error());
        sent_patch.emplace("mailboxIds",
                           JsonValue(JsonValue::Object{{std::string(mailbox->object_id), JsonValue(true)}}));
    }
    JsonValue::Object mail_from{{"email", JsonValue(envelope.from)}};
    // "RET" with "HDRS" is the SMTP delivery-status option that asks for reports with the headers
    // only, not the full message. It belongs to the sender, whereas "NOTIFY" is set for each
    // recipient below.
    if (envelope.request_delivery_receipt) {
        mail_from.emplace("parameters", JsonValue(JsonValue::Object{{"RET", JsonValue(std::string("HDRS"))}}));
    }
    JsonValue::Array rcpt_to;
    // The recipients come from the envelope and not from the message's headers, so blind copies
    // are reached without being named in the message. Each is its own object, because the delivery
    // options are given per recipient.
    for (const auto& to : envelope.to) {
        JsonValue::Object rcpt{{"email", JsonValue(to)}};
        if (envelope.request_delivery_receipt) {
            rcpt.emplace("parameters",
                         JsonValue(JsonValue::Object{{"NOTIFY", JsonValue(std::string("SUCCESS,FAILURE,DELAY"))}}));
        }
        rcpt_to.emplace_back(std::move(rcpt));
    }
    JsonValue::Object submission{
        {"emailId", JsonValue(std::string(email->object_id))},
        {"envelope", JsonValue(JsonValue::Object{{"mailFrom", JsonValue(std::move(mail_from))},
                                                 {"rcptTo", JsonValue(std::move(rcpt_to))}})},
        {"identityId", JsonValue(identity->id)}};
    // The creation id "qp" is referred to as "#qp" in the success arguments below, and found again
    // as "qp" in the answer. All three must change together.
    JsonValue::Object arguments{{"create", JsonValue(JsonValue::Object{{"qp", JsonValue(std::move(submission))}})}};
    // The server carries out these arguments only for a submission that succeeded, so a refused
    // message isn't filed as sent. With a copy wanted the draft becomes the sent message, without
    // one it is destroyed; for a shared account neither is added and the last step of this method
    // does the work.
    if (primary && save_to_sent) {
        arguments.emplace("onSuccessUpdateEmail", JsonValue(JsonValue::Object{{"#qp", JsonValue(sent_patch)}}));
    } else if (primary) {
        arguments.emplace("onSuccessDestroyEmail", JsonValue(JsonValue::Array{JsonValue(std::string("#qp"))}));
    }
    auto answer = jmap_api_call(c, c.session.account_id, "EmailSubmission/set", JsonValue(std::move(arguments)),
                                {capability::kSubmission}, cancel);
    if (!answer) {
        // The request may have reached the server: sending again on our own could deliver the message twice.
        if (answer.error().kind() == contracts::ProviderErrorKind::Network) {
            return std::unexpected(protocol(texts::kSubmissionUnknown));
        }
        return std::unexpected(answer.error());
    }
    // The call can succeed while the submission inside it was refused, so the entry of "qp" is
    // checked on its own.
    if (auto accepted = check_set_answer(*answer, "created", "notCreated", "qp", false); !accepted) {
        // Only the refusal of the sender removes the stored copy; after other refusals it stays in
        // Drafts. The result of the removal is dropped on purpose, so that the caller hears of the
        // refusal and not of a failed clean-up.
        if (accepted.error().kind() == contracts::ProviderErrorKind::SenderForbidden) {
            // The refused message must not linger in Drafts to be sent by mistake later.
            (void)delete_messages(std::span(&*stored, 1), true, cancel);
        }
        return std::unexpected(accepted.error());
    }
    // The counterpart of the "onSuccess" arguments for a copy in a shared account: the same patch
    // when it is to be kept, permanent deletion when not. It must come after the accepted
    // submission, which needs the email to exist.
    if (!primary) {
        auto follow_up = save_to_sent
                             ? jmap_update_emails(account_id(), c, std::span(&*stored, 1), sent_patch, cancel)
                             : delete_messages(std::span(&*stored, 1), true, cancel);
        if (!follow_up) return std::unexpected(follow_up.error());
    }
    // Filing changes the mailboxes and keywords of an email but not its id, so the reference to
    // the stored draft also names the copy in Sent.
    return contracts::SendReceipt{std::nullopt, std::move(*stored)};
}

ProviderResult<std::vector<RemoteRef>> JmapProvider::search_messages(const contracts::SearchRequest& request,
                                                                     const CancelToken& cancel) {
    // A limit of 0 can have only one answer, so it is given before a session is needed.
    if (std::min(request.limit, kMaxSearchResults) == 0) return std::vector<RemoteRef>{};
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_search_emails(account_id(), **connection, request, cancel);
}

ProviderResult<contracts::InventoryPage> JmapProvider::migration_inventory(const RemoteRef& folder,
                                                                           const std::optional<std::string>& cursor,
                                                                           const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_migration_inventory(account_id(), **connection, folder, cursor, cancel);
}

ProviderResult<contracts::MessageState> JmapProvider::fetch_message_states(const RemoteRef& message,
                                                                           const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    // Bytes, received time, flags and the user's own keywords make up one state. All but the bytes
    // come from the single record read above, so they belong to the same moment.
    return contracts::MessageState{contracts::MessageBytes(std::move(*bytes)), email->received_at,
                                   flags_from_keywords(*email), custom_keywords(*email)};
}

// Tells which of the given folders hold the message, and returns its full state along with them.
// The folders are answered in the order given, and none matching is an empty list, not an error.
ProviderResult<contracts::MessagePlacement> JmapProvider::fetch_summaries_by_ref(const RemoteRef& message,
                                                                                 std::span<const RemoteRef> folders,
                                                                                 const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), message); !checked) {
        return std::unexpected(checked.error());
    }
    for (const auto& folder : folders) {
        if (auto checked = check_remote_item_id(account_id(), folder); !checked) {
            return std::unexpected(checked.error());
        }
    }
    auto connection = session();
    if (!connection) return std::unexpected(connection.error());
    auto name = resolve_remote_item(account_id(), (*connection)->session, message);
    if (!name) return std::unexpected(name.error());
    auto email = jmap_get_email(account_id(), **connection, message, cancel);
    if (!email) return std::unexpected(email.error());
    contracts::MessagePlacement placement;
    for (const auto& folder : folders) {
        auto mailbox = resolve_remote_item(account_id(), (*connection)->session, folder);
        // The accounts are compared because mailbox ids are unique only within one: a folder with
        // id "m1" in a shared account must not match an email in the "m1" of the user's own. A
        // folder that doesn't resolve is passed over and doesn't fail the call.
        if (mailbox && mailbox->account_id == name->account_id && email->in_mailbox(mailbox->object_id)) {
            placement.folders.push_back(folder);
        }
    }
    // Fetched once, after the folders are sorted out, since the content is the same in each of
    // them.
    auto bytes = jmap_download_message(**connection, name->account_id, email->blob_id, email->size, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    placement.state = contracts::MessageState{contracts::MessageBytes(std::move(*bytes)), email->received_at,
                                              flags_from_keywords(*email), custom_keywords(*email)};
    return placement;
}

ProviderResult<contracts::ImportOutcome> JmapProvider::import_message(const RemoteRef& folder,
                                                                      const contracts::ImportRequest& request,
                                                                      const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    // As in save_draft, the lock comes before the session and lasts until the import is done, so a
    // draft being saved and an import don't overlap.
    contracts::MutexLock writing(connect_lock());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_import_email(account_id(), **connection, folder, request, std::nullopt, false, cancel);
}

ProviderResult<std::vector<contracts::ImportOutcome>> JmapProvider::import_messages(
    const RemoteRef& folder, std::span<const contracts::ImportRequest> requests, const CancelToken& cancel) {
    if (auto checked = check_remote_item_id(account_id(), folder); !checked) return std::unexpected(checked.error());
    // Held for the whole batch, not per message: a draft or a single import that comes meanwhile
    // waits until the last of `requests` is through.
    contracts::MutexLock writing(connect_lock());
    auto connection = writable_session();
    if (!connection) return std::unexpected(connection.error());
    return jmap_import_emails(account_id(), **connection, folder, requests, cancel);
}

}  // namespace quillpost::jmap
